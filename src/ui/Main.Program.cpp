/*
 * Builds three pages. The Settings page edits the skin and a few check boxes bound to fields of
 * the settings table. The About page shows the version, a link to the maker's site and a link to
 * the application data folder. The Debug log page is a two-column grid. Widgets with translatable
 * captions store a "captionConstant" property, and Localize turns each one into text. The About
 * page fills all its text in Localize.
 */
#include "Main.Program.h"

#include "ApplicationManager.h"
#include "Common.Messages.h"
#include "DataModules.h"
#include "DebugLogDM.h"
#include "FieldEdit.h"
#include "Main.h"
#include "Settings.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QFormLayout>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

// ---------------------------------------------------------------------------------------------
// Settings

TSettingsPage::TSettingsPage(TfrmMain& main) : TMainPage(pgSettings, main)
{
    TSettings* settings = main.Settings();
    auto* ui = new TLayoutGroup(QStringLiteral("GroupInterface"), true, this);
    ui->setObjectName(QStringLiteral("lgInterface"));
    auto* uiForm = new QFormLayout(ui);
    m_Skins = new QComboBox(ui);
    m_Skins->setObjectName(QStringLiteral("cbSkin"));
    m_Skins->addItems(TfrmMain::SkinNames());
    auto* skinLabel = new QLabel(ui);
    skinLabel->setProperty("captionConstant", QStringLiteral("Skin"));
    skinLabel->setBuddy(m_Skins);
    m_Captioned << skinLabel;
    uiForm->addRow(skinLabel, m_Skins);
    // activated fires only on a choice made by the user, not when ShowSkin sets the index. The
    // name is stored under SKIN_NAME first and the skin applied afterwards.
    connect(m_Skins, &QComboBox::activated, this, [this, settings](int index) {
        const QString name = m_Skins->itemText(index);
        settings->SetValue(QStringLiteral("SKIN_NAME"), name);
        m_Main.ApplySkin(name);
    });
    Body()->addWidget(ui);

    auto* log = new TLayoutGroup(QStringLiteral("GroupEventLog"), true, this);
    log->setObjectName(QStringLiteral("lgEventLog"));
    auto* logLayout = new QVBoxLayout(log);
    auto* logDebug = new TFieldCheckBox(settings->mdSettings(), QStringLiteral("LOG_DEBUG"), log);
    logDebug->setProperty("captionConstant", QStringLiteral("LogDebug"));
    m_Captioned << logDebug;
    logLayout->addWidget(logDebug);
    Body()->addWidget(log);

    m_Further = new TLayoutGroup(QStringLiteral("GroupFurtherSettings"), true, this);
    m_Further->setObjectName(QStringLiteral("lgFurther"));
    auto* fl = new QVBoxLayout(m_Further);
    // Each pair gives a settings field and the caption constant of the check box bound to it.
    for (auto [field, caption] : {std::pair<const char*, const char*>{"STATUS_TID_QRCODE", "StatusTidQrCode"},
                                  {"SUPPORT_WUX_NEXT", "SupportWuxNext"}}) {
        auto* box = new TFieldCheckBox(settings->mdSettings(), QLatin1String(field), m_Further);
        box->setProperty("captionConstant", QLatin1String(caption));
        m_Captioned << box;
        fl->addWidget(box);
    }
    Body()->addWidget(m_Further);
    // The trailing stretch keeps the groups packed at the top of the page.
    Body()->addStretch(1);
}

void TSettingsPage::ShowSkin(const QString& name)
{
    const int i = m_Skins->findText(name);
    // A name that is not in the list selects the first skin. Setting the index from code does not
    // save or apply the skin.
    m_Skins->setCurrentIndex(i < 0 ? 0 : i);
}

// The further-settings group is shown only for power users or in production mode.
void TSettingsPage::ApplyLayoutRules(const TRuleState& s) { m_Further->setVisible(s.PowerUser || s.Production); }

void TSettingsPage::Localize()
{
    TMainPage::Localize();
    for (QWidget* w : std::as_const(m_Captioned)) {
        const QString text = Msg(w->property("captionConstant").toString());
        // Labels get a trailing colon and buttons get the bare text. Any other widget type in the
        // list is skipped.
        if (auto* l = qobject_cast<QLabel*>(w))
            l->setText(text + QStringLiteral(":"));
        else if (auto* b = qobject_cast<QAbstractButton*>(w))
            b->setText(text);
    }
    // The layout groups are prepared after their captions are set.
    TfrmBase::PrepareLayoutGroups(this);
}

// ---------------------------------------------------------------------------------------------
// About

TAboutPage::TAboutPage(TfrmMain& main) : TMainPage(pgAbout, main)
{
    m_Version = new QLabel(this);
    m_Version->setObjectName(QStringLiteral("lblVersion"));
    QFont f = m_Version->font();
    // The version line is drawn at 1.6 times the default point size.
    f.setPointSizeF(f.pointSizeF() * 1.6);
    m_Version->setFont(f);
    m_Maker = new QLabel(this);
    m_Maker->setObjectName(QStringLiteral("lblMaker"));
    m_Folder = new QLabel(this);
    m_Folder->setObjectName(QStringLiteral("lblAppdataFolder"));
    for (QLabel* l : {m_Maker, m_Folder}) {
        l->setTextFormat(Qt::RichText);
        l->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        // Links are not opened by QLabel itself. linkActivated hands both the web address and the
        // file URL to QDesktopServices.
        l->setOpenExternalLinks(false);
        connect(l, &QLabel::linkActivated, this, [](const QString& link) { QDesktopServices::openUrl(QUrl(link)); });
    }
    Body()->addSpacing(12);
    Body()->addWidget(m_Version);
    Body()->addSpacing(12);
    Body()->addWidget(m_Maker);
    Body()->addWidget(m_Folder);
    Body()->addStretch(1);
}

void TAboutPage::Localize()
{
    TMainPage::Localize();
    const auto* m = TApplicationManager::Instance();
    // With no application manager instance, the version line ends in " v" with nothing after it.
    m_Version->setText(Msg(QStringLiteral("NovaSet_Pro")) + QStringLiteral(" v") + (m ? m->m_Full : QString()));
    const QString site = Msg(QStringLiteral("MakerWebSite"));
    // The site address and the maker name are HTML-escaped before they go into the rich-text
    // anchor.
    m_Maker->setText(QStringLiteral("<a href=\"") + site.toHtmlEscaped() + QStringLiteral("\">")
                     + Msg(QStringLiteral("MakerName")).toHtmlEscaped() + QStringLiteral("</a>"));
    const QString folder = m ? m->m_AppdataPath : QString();
    // The link target is the folder turned into a file URL, and the visible text is the escaped
    // folder path.
    m_Folder->setText(Msg(QStringLiteral("AppdataFolder")) + QStringLiteral(": <a href=\"")
                      + QUrl::fromLocalFile(folder).toString() + QStringLiteral("\">") + folder.toHtmlEscaped()
                      + QStringLiteral("</a>"));
}

// ---------------------------------------------------------------------------------------------
// Debug log

TDebugLogPage::TDebugLogPage(TfrmMain& main) : TMainPage(pgDebugLog, main)
{
    m_Grid = AddGrid(QStringLiteral("tvDebugLog"), main.Modules()->DebugLog->mdDebugLog());
    m_Grid->SetColumns({{QStringLiteral("TIMESTAMP"), QStringLiteral("ColTimestamp"), 170},
                        {QStringLiteral("TEXT"), QStringLiteral("ColText"), 600}});
    // Word wrap lets long log texts span several lines inside the wide text column.
    m_Grid->SetWordWrap(true);
    Body()->addWidget(m_Grid, 1);
}
