/*
 * Builds the main window's Connection page and the combo box it uses to pick registry entries.
 * TLookupCombo lists a table's rows under an empty first entry, keeps its shown item in step with
 * one settings field and writes the user's choice back to that field; m_Filling stops its own
 * index changes from writing back. TConnectionPage lays out the mode bar, the password editor, a
 * row of module, server and identifier editors for each of the QIV, Kestrel and VarnApi modes, a
 * UDP address row and the remoter event grid. ShowMode decides which rows are seen and
 * ApplyFormMode which groups are enabled. Choosing a module asks the registry for it and keeps or
 * restores the module setting through a backup field, while typing an identifier clears both
 * fields.
 */
#include "Main.Connection.h"

#include "ApplicationManager.h"
#include "Common.Messages.h"
#include "Connection.Connector.h"
#include "Connection.QivIdentifiers.h"
#include "DataModules.h"
#include "FieldEdit.h"
#include "Main.Actions.h"
#include "Main.h"
#include "MainDM.h"
#include "MessageDlg.h"
#include "ModuleManagerDM.h"
#include "Settings.h"

#include <QAction>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Characters the administrator password editor refuses to take.
const char* const kForbiddenPasswordCharacters = "~<>=|&$%\",^'";
// Six two-digit hex groups joined by colons, such as "00:1A:2B:3C:4D:5E": 17 characters, which is
// the Kestrel and VarnApi identifier length set in BuildModeEditors.
const QString kIdentifierMac = QStringLiteral("([0-9a-fA-F]{2}\\:){5}([0-9a-fA-F]){2}");
} // namespace

// ---------------------------------------------------------------------------------------------
// TLookupCombo

TLookupCombo::TLookupCombo(TMemTable* list, const QString& keyField, const QString& captionField, TSettings* settings,
                           const QString& settingsField, QWidget* parent)
    : QComboBox(parent), m_List(list), m_KeyField(keyField), m_CaptionField(captionField), m_Settings(settings),
      m_SettingsField(settingsField)
{
    // The object name comes from the settings field without underscores: "QIV_MODULE" gives
    // "cbQIVMODULE".
    setObjectName(QStringLiteral("cb") + QString(settingsField).remove(QLatin1Char('_')));
    setMinimumWidth(260);
    if (list) {
        // Any reset, insertion or removal in the list rebuilds every item.
        connect(list, &TMemTable::Reset, this, &TLookupCombo::Refill);
        connect(list, &TMemTable::RowsInserted, this, &TLookupCombo::Refill);
        connect(list, &TMemTable::RowsRemoved, this, &TLookupCombo::Refill);
    }
    // A change to the settings record reselects the item matching the field, so values written
    // elsewhere are shown.
    if (settings)
        connect(settings->mdSettings(), &TMemTable::RowChanged, this, [this] { ShowSetting(); });
    connect(this, &QComboBox::activated, this, [this](int index) {
        // Index changes made by Refill or ShowSetting are not choices, and without settings there
        // is no field to write.
        if (m_Filling || !m_Settings)
            return;
        // The item data is the row's key. The empty first item gives an empty key, which
        // ModuleChosen ignores.
        const QString key = itemData(index).toString();
        m_Settings->SetValue(m_SettingsField, key);
        emit Chosen(key);
    });
    // Fills the list once at construction, since no table signal has fired yet.
    Refill();
}

void TLookupCombo::Refill()
{
    // Set before clear() so the removals and additions are not taken as choices.
    m_Filling = true;
    clear();
    // Index 0 stands for "nothing chosen" and is shown whenever the stored key matches no row.
    addItem(QString(), QString());
    // An inactive list, or one already destroyed (the QPointer is then null), leaves only the
    // empty item.
    if (m_List && m_List->Active()) {
        const int key = m_List->FieldByName(m_KeyField).Index();
        const int caption = m_List->FieldByName(m_CaptionField).Index();
        const TField* identifier = m_List->FindField(QStringLiteral("IDENTIFIER"));
        const TField* server = m_List->FindField(QStringLiteral("SERVER_NAME"));
        for (int r = 0; r < m_List->RecordCount(); ++r) {
            QString text = m_List->RowValue(r, caption).toString();
            // Only lists that have both fields get them appended: caption "Hall", identifier "ABC"
            // and server "S1" show as "Hall  (ABC, S1)".
            if (identifier && server)
                text += QStringLiteral("  (") + m_List->RowValue(r, identifier->Index()).toString() + QStringLiteral(", ")
                        + m_List->RowValue(r, server->Index()).toString() + QLatin1Char(')');
            addItem(text, m_List->RowValue(r, key).toString());
        }
    }
    m_Filling = false;
    // clear() dropped the selection, so the stored key is matched again.
    ShowSetting();
}

void TLookupCombo::ShowSetting()
{
    if (!m_Settings)
        return;
    // findData returns -1 for a key that is not listed, and then the empty item is shown.
    const int i = findData(m_Settings->AsString(m_SettingsField));
    m_Filling = true;
    setCurrentIndex(i < 0 ? 0 : i);
    m_Filling = false;
}

// ---------------------------------------------------------------------------------------------
// TConnectionPage

TConnectionPage::TConnectionPage(TfrmMain& main) : TMainPage(pgConnection, main)
{
    TSettings* settings = main.Settings();
    TMainActions& actions = *main.Actions();

    m_ModeBar = new QWidget(this);
    m_ModeBar->setObjectName(QStringLiteral("ModeBar"));
    m_ModeBar->setMinimumHeight(44);
    // Button i stands for mode i + 1 in ShowMode and ModeButton, so this order must follow the
    // mode numbering.
    const char* const modeActions[4] = {"actSetConnectionModeUSB", "actSetConnectionModeQiv", "actSetConnectionModeKestrel",
                                        "actSetConnectionModeVarnApi"};
    for (int i = 0; i < 4; ++i) {
        auto* b = new QToolButton(m_ModeBar);
        b->setObjectName(QStringLiteral("btnMode%1").arg(i + 1));
        b->setDefaultAction(actions.Get(QLatin1String(modeActions[i])));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setIconSize(QSize(24, 24));
        b->setAutoRaise(false);
        m_ModeButtons[i] = b;
    }
    // The buttons are placed by LayoutModeBar, not by a layout, so resizes of the bar are caught
    // here.
    m_ModeBar->installEventFilter(this);
    Body()->addWidget(m_ModeBar);

    auto* top = new QHBoxLayout();
    m_General = new TLayoutGroup(QStringLiteral("GroupGeneral"), true, this);
    m_General->setObjectName(QStringLiteral("lgGeneral"));
    auto* gl = new QFormLayout(m_General);
    m_Password = new TFieldLineEdit(settings->mdSettings(), QStringLiteral("ADMIN_PASSWORD"), m_General);
    m_Password->setEchoMode(QLineEdit::Password);
    // The stored administrator password is at most 8 characters long.
    m_Password->setMaxLength(8);
    m_Password->SetForbiddenCharacters(QLatin1String(kForbiddenPasswordCharacters));
    auto* pl = new QLabel(m_General);
    pl->setProperty("captionConstant", QStringLiteral("AdminPassword"));
    pl->setBuddy(m_Password);
    m_Labels << pl;
    gl->addRow(pl, m_Password);
    // The filter handles Enter in the password before the editor sees it.
    m_Password->installEventFilter(this);
    // Stretch factors 1 and 2 give the internet group twice the general group's share of extra
    // width.
    top->addWidget(m_General, 1);

    m_Internet = new TLayoutGroup(QStringLiteral("GroupInternetConnection"), true, this);
    m_Internet->setObjectName(QStringLiteral("lgInternet"));
    auto* il = new QVBoxLayout(m_Internet);
    // The widget pointers stay null until BuildModeEditors fills them. VarnApi has no WUX field,
    // so ModuleChosen never disables its server and identifier.
    m_Qiv = {nullptr, nullptr, nullptr, nullptr, QStringLiteral("QIV_MODULE"), QStringLiteral("QIV_MODULE_BACKUP"),
             QStringLiteral("QIV_WUX_NEXT")};
    m_Kestrel = {nullptr, nullptr, nullptr, nullptr, QStringLiteral("KESTREL_MODULE"), QStringLiteral("KESTREL_MODULE_BACKUP"),
                 QStringLiteral("KESTREL_WUX_NEXT")};
    m_Cloud = {nullptr, nullptr, nullptr, nullptr, QStringLiteral("VARNAPI_MODULE"), QStringLiteral("VARNAPI_MODULE_BACKUP"),
               QString()};
    // Editors are built only for these three modes, and Editors returns null for any other mode.
    for (int mode : {int(cmQIV), int(cmKestrel), int(cmVarnApi)}) {
        BuildModeEditors(mode, m_Internet);
        il->addWidget(Editors(mode)->Row);
    }
    m_UdpRow = new QWidget(m_Internet);
    m_UdpRow->setObjectName(QStringLiteral("ModeEditorsUdp"));
    auto* uf = new QFormLayout(m_UdpRow);
    uf->setContentsMargins(0, 0, 0, 0);
    m_UdpAddress = new TFieldLineEdit(settings->mdSettings(), QStringLiteral("UDP_ADDRESS"), m_UdpRow);
    m_UdpAddress->setObjectName(QStringLiteral("edtUdpAddress"));
    // Spaces and angle brackets are refused in the "IP" or "IP:PORT" text.
    m_UdpAddress->SetForbiddenCharacters(QStringLiteral(" <>"));
    auto* ul = new QLabel(m_UdpRow);
    ul->setProperty("captionConstant", QStringLiteral("ModuleIpAddress"));
    ul->setBuddy(m_UdpAddress);
    m_Labels << ul;
    uf->addRow(ul, m_UdpAddress);
    il->addWidget(m_UdpRow);
    top->addWidget(m_Internet, 2);
    Body()->addLayout(top);

    auto* detailsTitle = new QLabel(this);
    detailsTitle->setProperty("captionConstant", QStringLiteral("ConnectionDetails"));
    m_Labels << detailsTitle;
    Body()->addWidget(detailsTitle);
    m_RemoterEvents = AddGrid(QStringLiteral("tvRemoterEvents"), main.Modules()->Main->mdRemoterEvents());
    m_RemoterEvents->SetColumns({{QStringLiteral("TIMESTAMP"), QStringLiteral("ColTimestamp"), 160},
                                 {QStringLiteral("EVENT"), QStringLiteral("ColEvent"), 500}});
    // Newest events first.
    m_RemoterEvents->SetSorting(QStringLiteral("TIMESTAMP"), Qt::DescendingOrder);
    m_RemoterEvents->SetWordWrap(true);
    Body()->addWidget(m_RemoterEvents, 1);
    // USB is shown until the window sets the real mode.
    ShowMode(cmUSB);
}

TConnectionPage::TModeEditors* TConnectionPage::Editors(int mode)
{
    // USB, UDP and unknown modes have no editors, so callers must handle null.
    return mode == cmQIV ? &m_Qiv : mode == cmKestrel ? &m_Kestrel : mode == cmVarnApi ? &m_Cloud : nullptr;
}
const TConnectionPage::TModeEditors* TConnectionPage::Editors(int mode) const
{
    return const_cast<TConnectionPage*>(this)->Editors(mode);
}

void TConnectionPage::BuildModeEditors(int mode, QWidget* parent)
{
    TSettings* settings = m_Main.Settings();
    TdmModuleManager* registry = m_Main.Modules()->ModuleManager.get();
    TModeEditors& e = *Editors(mode);
    e.Row = new QWidget(parent);
    e.Row->setObjectName(QStringLiteral("ModeEditors%1").arg(mode));
    auto* form = new QFormLayout(e.Row);
    form->setContentsMargins(0, 0, 0, 0);
    // Any mode other than QIV and Kestrel falls to the cloud tables and the "VARNAPI_" prefix.
    TMemTable* modules = mode == cmQIV ? registry->mdQivModule() : mode == cmKestrel ? registry->mdKestrelModule() : registry->mdCloudModule();
    TMemTable* servers = mode == cmQIV ? registry->mdQiv() : mode == cmKestrel ? registry->mdKestrel() : registry->mdCloud();
    const QString prefix = mode == cmQIV ? QStringLiteral("QIV_") : mode == cmKestrel ? QStringLiteral("KESTREL_") : QStringLiteral("VARNAPI_");
    e.Module = new TLookupCombo(modules, QStringLiteral("UID"), QStringLiteral("NAME"), settings, prefix + QStringLiteral("MODULE"), e.Row);
    e.Server = new TLookupCombo(servers, QStringLiteral("UID"), QStringLiteral("NAME"), settings, prefix + QStringLiteral("SERVER"), e.Row);
    e.Identifier = new TFieldLineEdit(settings->mdSettings(), prefix + QStringLiteral("IDENTIFIER"), e.Row);
    e.Identifier->SetUpperCase(true);
    // QIV identifiers take at most 3 characters, the others 17, the length of the MAC pattern.
    e.Identifier->setMaxLength(mode == cmQIV ? 3 : 17);
    // Every refusal, whether by the validator or by the mask, shows the same warning.
    const auto refuse = [this] { TfrmMessageDlg::ShowWarning(&m_Main, Msg(QStringLiteral("WrongModuleIdentifierWarning"))); };
    if (mode == cmQIV) {
        // The same check as wherever else a QIV identifier arrives; empty is Connect's to name.
        e.Identifier->Validate = [refuse](const QString& text) {
            if (text.isEmpty() || IsQivModuleIdentifier(text))
                return true;
            refuse();
            return false;
        };
    } else {
        e.Identifier->SetMask(kIdentifierMac);
        e.Identifier->OnMaskRefused = [refuse](const QString&) { refuse(); };
    }
    // The latest check of any identifier editor sets both window flags, so a later valid check
    // clears an earlier failure.
    e.Identifier->OnChecked = [this](bool ok) {
        m_Main.m_HasValidationError = !ok;
        m_Main.SetCheckConnectionParametersFailed(!ok);
    };
    // textEdited fires only for user edits, so reloading the editor from settings does not clear
    // the module.
    connect(e.Identifier, &QLineEdit::textEdited, this, [this, mode] { IdentifierTyped(mode); });
    connect(e.Module, &TLookupCombo::Chosen, this, [this, mode](const QString& uid) { ModuleChosen(mode, uid); });
    // Each label keeps its caption constant, and Localize translates it.
    for (auto [widget, caption] : {std::pair<QWidget*, const char*>{e.Module, "ModuleName"}, {e.Server, "ServerName"},
                                   {e.Identifier, "ModuleIdentifier"}}) {
        auto* l = new QLabel(e.Row);
        l->setProperty("captionConstant", QLatin1String(caption));
        l->setBuddy(widget);
        m_Labels << l;
        form->addRow(l, widget);
    }
}

TFieldLineEdit* TConnectionPage::IdentifierEditor(int mode) const { return Editors(mode) ? Editors(mode)->Identifier : nullptr; }
TLookupCombo* TConnectionPage::ModuleCombo(int mode) const { return Editors(mode) ? Editors(mode)->Module : nullptr; }
TLookupCombo* TConnectionPage::ServerCombo(int mode) const { return Editors(mode) ? Editors(mode)->Server : nullptr; }
// Valid modes map to button index mode - 1. Anything outside the range gives null.
QToolButton* TConnectionPage::ModeButton(int mode) const { return mode >= cmUSB && mode <= cmVarnApi ? m_ModeButtons[mode - 1] : nullptr; }
QWidget* TConnectionPage::FirstFocus() const { return m_Password; }

void TConnectionPage::Localize()
{
    TMainPage::Localize();
    for (QLabel* l : std::as_const(m_Labels))
        l->setText(Msg(l->property("captionConstant").toString()) + (l->buddy() ? QStringLiteral(":") : QString()));
    // Runs after the captions change, so the groups are prepared with the new texts.
    TfrmBase::PrepareLayoutGroups(this);
}

void TConnectionPage::ShowMode(int mode)
{
    // Editors is not null for these three modes, so Row can be used directly.
    for (int m : {int(cmQIV), int(cmKestrel), int(cmVarnApi)})
        Editors(m)->Row->setVisible(m == mode);
    // USB shows the QIV editors disabled, so the group keeps its place.
    if (mode == cmUSB)
        m_Qiv.Row->setVisible(true);
    m_UdpRow->setVisible(mode == cmUDP);
    for (int i = 0; i < 4; ++i) {
        QToolButton* b = m_ModeButtons[i];
        const bool down = i + 1 == mode;
        QFont f = b->font();
        f.setBold(down);
        b->setFont(f);
        // The buttons of the other modes are drawn greyed.
        QPalette p = m_ModeBar->palette();
        if (!down)
            p.setColor(QPalette::ButtonText, p.color(QPalette::Disabled, QPalette::ButtonText));
        b->setPalette(p);
    }
}

void TConnectionPage::ApplyFormMode(int effectiveMode, int connectionMode)
{
    // Only effective form mode 2 enables the groups. The internet group also stays disabled in USB
    // mode, where ShowMode shows the QIV row anyway.
    const bool disconnected = effectiveMode == 2;
    m_General->setEnabled(disconnected);
    m_Internet->setEnabled(disconnected && connectionMode != cmUSB);
}

void TConnectionPage::ModuleChosen(int mode, const QString& uid)
{
    // ModuleNameChange stops this method and IdentifierTyped from reacting to the settings writes
    // made below. An empty uid comes from the blank entry.
    if (m_Main.ModuleNameChange() || uid.isEmpty())
        return;
    TModeEditors* e = Editors(mode);
    if (!e)
        return;
    TSettings* settings = m_Main.Settings();
    // No return follows this point, so the flag is always reset at the end.
    m_Main.SetModuleNameChange(true);
    TConnectionMode found = cmNone;
    const bool ok = m_Main.Modules()->ModuleManager->GetModuleFromManager(uid, found);
    if (ok) {
        // On success the new module value is copied to the backup field, so a later failed choice
        // can restore it.
        settings->SetValue(e->BackupField, settings->AsString(e->ModuleField));
        // When the mode's WUX setting is on, the server and identifier come from the module and
        // their editors are locked.
        const bool wux = !e->WuxField.isEmpty() && settings->AsBoolean(e->WuxField);
        e->Server->setEnabled(!wux);
        e->Identifier->setEnabled(!wux);
    } else if (m_Main.isVisible()) {
        settings->SetValue(e->ModuleField, settings->AsString(e->BackupField));
        TfrmMessageDlg::ShowInformation(&m_Main, Msg(QStringLiteral("MissingConnectionParametersInfo")));
        e->Server->setEnabled(true);
        e->Identifier->setEnabled(true);
    } else {
        // A failed lookup while the window is hidden clears both fields without a message.
        settings->SetValue(e->ModuleField, QString());
        settings->SetValue(e->BackupField, QString());
    }
    // Brings the combo and the identifier editor back in line with the settings just written.
    e->Module->ShowSetting();
    e->Identifier->Reload();
    m_Main.SetModuleNameChange(false);
}

void TConnectionPage::IdentifierTyped(int mode)
{
    // Edits made during start-up or while a module is being applied do not count as typing.
    if (m_Main.InitPhase() || m_Main.ModuleNameChange())
        return;
    // This is only connected for the three built modes, so e is never null here.
    TModeEditors* e = Editors(mode);
    TSettings* settings = m_Main.Settings();
    // Clearing both fields detaches the identifier from any registry module and leaves nothing to
    // restore.
    settings->SetValue(e->ModuleField, QString());
    settings->SetValue(e->BackupField, QString());
}

bool TConnectionPage::CheckIdentifier(int mode, const QString& text)
{
    const TModeEditors* e = Editors(mode);
    // This is the same rule the editors enforce, but without the warning.
    if (mode == cmQIV)
        return text.isEmpty() || IsQivModuleIdentifier(text);
    // Modes without editors reject every text.
    return e && e->Identifier->MaskAccepts(text);
}

void TConnectionPage::LayoutModeBar()
{
    const int w = m_ModeBar->width();
    const int h = m_ModeBar->height();
    // Each button gets a quarter of the width and the last one gets the rest: a width of 403 gives
    // buttons at 0, 100 and 200, each 100 wide, and the last at 300, 103 wide.
    const int quarter = w / 4;
    for (int i = 0; i < 3; ++i)
        m_ModeButtons[i]->setGeometry(i * quarter, 0, quarter, h);
    m_ModeButtons[3]->setGeometry(3 * quarter, 0, w - 3 * quarter, h);
}

void TConnectionPage::resizeEvent(QResizeEvent* event)
{
    TMainPage::resizeEvent(event);
    // A resize of the page lays the bar out again, as well as the bar's own resize caught in
    // eventFilter.
    LayoutModeBar();
}

bool TConnectionPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_ModeBar && event->type() == QEvent::Resize)
        LayoutModeBar();
    if (watched == m_Password && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Only a plain Enter counts, on either keyboard. Keypad Enter carries KeypadModifier,
        // which is masked out.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            // Enter belongs to the password: it connects when one is typed, and it never goes on
            // to the group around the editor, which would fold away and hide it.
            m_Password->Commit();
            if (!m_Password->text().isEmpty())
                m_Main.Actions()->Get(QStringLiteral("actConnect"))->trigger();
            // The key is consumed even when nothing is typed and no connect happens.
            return true;
        }
    }
    // All other events go on to the base page's filter.
    return TMainPage::eventFilter(watched, event);
}
