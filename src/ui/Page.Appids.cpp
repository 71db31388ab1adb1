/*
 * Builds the mobile devices page. The left column holds the registration QR code with its save and
 * print buttons and the registration password, then the notification check boxes bound to the user
 * group table. The right side holds the grid of registered applications. The QR code is redrawn
 * from the status table's TID row and the configuration's address and port fields whenever the
 * configuration reports changed registration data, the module identifier changes, or layout rules
 * are applied. Saving and printing go through AskSaveFileName and PrintPicture, which the
 * constructor sets to the desktop's dialogs and callers may replace.
 */
#include "Page.Appids.h"

#include "ApplicationManager.h"
#include "AppidsDM.h"
#include "CfgDM.h"
#include "Common.Logger.h"
#include "Common.QRCode.h"
#include "DataModules.h"
#include "HmusrgDM.h"
#include "Main.h"
#include "Settings.h"
#include "StatusDM.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPrintDialog>
#include <QPrinter>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// AskSaveFileName writes one of these strings back as the chosen filter, so QrCodeSaveToFile
// compares against them to pick an extension.
const QString kBitmapFilter = QStringLiteral("Bitmap (*.bmp)");
const QString kPngFilter = QStringLiteral("PNG (*.png)");
const QString kSvgFilter = QStringLiteral("SVG (*.svg)");
} // namespace

TAppidsPage::TAppidsPage(TfrmMain& main) : TSettingsPageBase(pgAppids, main)
{
    TDataModules& modules = *main.Modules();
    TMemTable* group = modules.Hmusrg->mdHmusrg();

    auto* columns = new QHBoxLayout();
    columns->setSpacing(8);
    auto* left = new QVBoxLayout();
    columns->addLayout(left, 0);
    ContentLayout()->addLayout(columns, 1);

    m_Settings = AddGroup(QStringLiteral("GroupAppidSettings"), false, left);
    QWidget* body = GroupBody(m_Settings);
    m_SettingsRows = new TEditorRows(body);
    m_Qr = new QLabel(body);
    m_Qr->setObjectName(QStringLiteral("imgQrCodeAppidReg"));
    // The label is fixed at 180 by 180, and GenerateQRCodeAppidReg scales the picture to exactly
    // this size.
    m_Qr->setFixedSize(180, 180);
    m_Qr->setScaledContents(true);
    m_Qr->setFrameShape(QFrame::Box);
    auto* save = new QToolButton(body);
    save->setObjectName(QStringLiteral("actQrCodeSaveToFile"));
    save->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    save->setProperty("captionConstant", QStringLiteral("CmdQrCodeSaveToFile"));
    save->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(save, &QToolButton::clicked, this, [this] { QrCodeSaveToFile(); });
    auto* print = new QToolButton(body);
    print->setObjectName(QStringLiteral("actQrCodePrint"));
    print->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    print->setProperty("captionConstant", QStringLiteral("CmdQrCodePrint"));
    print->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(print, &QToolButton::clicked, this, [this] { QrCodePrint(); });
    auto* qrBox = new QWidget(body);
    auto* qrLayout = new QGridLayout(qrBox);
    qrLayout->setContentsMargins(0, 0, 0, 0);
    qrLayout->addWidget(m_Qr, 0, 0, 3, 1);
    qrLayout->addWidget(TipButton(QStringLiteral("actQrcodePicture"), qrBox), 0, 1, Qt::AlignLeft | Qt::AlignTop);
    qrLayout->addWidget(save, 1, 1, Qt::AlignLeft | Qt::AlignBottom);
    qrLayout->addWidget(print, 2, 1, Qt::AlignLeft | Qt::AlignTop);
    qrLayout->setColumnStretch(2, 1);
    m_SettingsRows->Add(QStringLiteral("CapRegistrationQrCode"), qrBox);

    auto* separator = new QFrame(body);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    m_SettingsRows->AddWide(separator);
    // The password accepts 4 to 8 letters or digits. The rule refuses empty text with a blocking
    // message, which sets the main form's validation error flag.
    TFieldLineEdit* password = Pattern(group, QStringLiteral("PWH.DISPLAY"), QStringLiteral("[a-zA-Z0-9]{4,8}"), body);
    password->setMaximumWidth(140);
    Rule(password, [](const QString& t) { return t.isEmpty(); }, QStringLiteral("RegistrationPinCodeRequired"), true);
    // The index is taken before Add, so it names the password row that ApplyLayoutRules later
    // shows or hides.
    m_PasswordRow = m_SettingsRows->Count();
    m_SettingsRows->Add(QStringLiteral("CapRegistrationPassword"), password, {TipButton(QStringLiteral("actQrcodePassword"), body)});
    m_Separator = separator;

    m_Permissions = AddGroup(QStringLiteral("GroupAppidPermissions"), false, left);
    body = GroupBody(m_Permissions);
    auto* checks = new QGridLayout(body);
    checks->setColumnStretch(2, 1);
    int row = 0;
    // The boxes appear in the order 1, 2, 4, 3, 5, and each binds TMASK.DISPLAY with its own
    // number, so a caption, its tip and its number must stay in one tuple.
    for (const auto& [box, caption, tip] : {std::tuple{1, "CapArmDisarm", "actArmDisarm"}, std::tuple{2, "CapAlarm", "actAlarm"},
                                           std::tuple{4, "CapOtherSignals", "actOtherSignals"},
                                           std::tuple{3, "CapInputEvents", "actInevents"},
                                           std::tuple{5, "CapIncomingSms", "actIncomingSms"}}) {
        TFieldCheckBox* c = Check(group, QStringLiteral("TMASK.DISPLAY.%1").arg(box), QLatin1String(caption), body);
        checks->addWidget(c, row, 0);
        checks->addWidget(TipButton(QLatin1String(tip), body), row, 1);
        ++row;
    }
    left->addStretch(1);

    TLayoutGroup* devices = AddGroup(QStringLiteral("GroupRegisteredApps"), false, columns);
    columns->setStretchFactor(devices, 1);
    body = GroupBody(devices);
    auto* dl = new QVBoxLayout(body);
    dl->setContentsMargins(0, 0, 0, 0);
    // The grid is bound to the applications table and reparented into the group body, so it sits
    // inside the registered applications group.
    m_Grid = AddGrid(QStringLiteral("tvAppids"), modules.Appids->mdAppids());
    m_Grid->setParent(body);
    m_Grid->SetColumns({{QStringLiteral("NAME"), QStringLiteral("ColName"), 170},
                        {QStringLiteral("INFO"), QStringLiteral("ColInfo"), 150},
                        {QStringLiteral("TMASK.DISPLAY.1"), QStringLiteral("ColArmDisarm"), 60, Qt::AlignCenter},
                        {QStringLiteral("TMASK.DISPLAY.2"), QStringLiteral("ColAlarms"), 60, Qt::AlignCenter},
                        {QStringLiteral("TMASK.DISPLAY.8"), QStringLiteral("ColInputEvents"), 60, Qt::AlignCenter},
                        {QStringLiteral("TMASK.DISPLAY.16"), QStringLiteral("ColOtherEvents"), 60, Qt::AlignCenter},
                        {QStringLiteral("TMASK.DISPLAY.32"), QStringLiteral("ColIncomingSms"), 60, Qt::AlignCenter}});
    m_Grid->SetFooter(true);
    m_Grid->SetColumnAutoWidth(true);
    m_Grid->setMinimumHeight(260);
    dl->addWidget(m_Grid);

    TdmCfg* cfg = modules.Cfg.get();
    // There are two triggers for a redraw: the configuration reporting changed registration data,
    // and the status module announcing a new module identifier.
    cfg->OnRegistrationDataChanged = [this] { GenerateQRCodeAppidReg(); };
    connect(modules.Status.get(), &TdmStatus::ModuleIdentifierChanged, this, [this] { GenerateQRCodeAppidReg(); });

    // The default save dialog opens at the proposed name inside the folder and offers bitmap, PNG
    // and SVG. The chosen filter is written back through filter.
    AskSaveFileName = [](QWidget* owner, const QString& folder, const QString& proposed, QString* filter) {
        return QFileDialog::getSaveFileName(owner, QString(), QDir(folder).filePath(proposed),
                                            kBitmapFilter + QStringLiteral(";;") + kPngFilter + QStringLiteral(";;") + kSvgFilter,
                                            filter);
    };
    // The default print path shows a print dialog for a high-resolution printer; cancelling
    // returns false and prints nothing.
    PrintPicture = [](QWidget* owner, const QImage& picture) {
        QPrinter printer(QPrinter::HighResolution);
        QPrintDialog dialog(&printer, owner);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        return TQRCodeGenerator::PrintPicture(picture, printer);
    };
}

TMemTable* TAppidsPage::RowsTable() const { return m_Grid->Table(); }

QString TAppidsPage::ModuleIdentifier() const
{
    // Scans the key column for the TID row and returns its value. The result is empty when the
    // table is missing, inactive or has no ITEM.KEY field, or when no TID row exists.
    const TMemTable* status = m_Main.Modules()->Status->mdModuleStatus2();
    if (!status || !status->Active() || !status->FindField(QStringLiteral("ITEM.KEY")))
        return {};
    const int key = status->FieldByName(QStringLiteral("ITEM.KEY")).Index();
    const int value = status->FieldByName(QStringLiteral("ITEM.VALUE")).Index();
    for (int r = 0; r < status->RecordCount(); ++r)
        if (status->RowValue(r, key).toString() == QLatin1String("TID"))
            return status->RowValue(r, value).toString();
    return {};
}

QString TAppidsPage::RegistrationText() const
{
    const QString tid = ModuleIdentifier();
    if (tid.isEmpty())
        return {};
    const TMemTable* cfg = m_Main.Modules()->Cfg->mdCfg();
    if (!cfg->Active() || cfg->IsEmpty())
        return {};
    // Joins the address field, the port field and the identifier with commas; for example, address
    // A, port 8080 and identifier T give "A,8080,T". The result is empty without an identifier or
    // with an inactive or empty configuration table.
    return QStringLiteral("%1,%2,%3")
        .arg(cfg->FieldByName(QStringLiteral("REM:IPR1.IP")).AsString(), cfg->FieldByName(QStringLiteral("REM:IPR1.PORT")).AsString(),
             tid);
}

void TAppidsPage::GenerateQRCodeAppidReg()
{
    // Does nothing while the main window is in its start phase.
    if (m_Main.InitPhase())
        return;
    // m_QrPicture keeps the unscaled picture, which saving and printing use; only the label
    // receives the scaled copy, and a null picture clears the label.
    m_QrPicture = TQRCodeGenerator::GenerateQRCode(RegistrationText());
    // Whole pixels per module: a smoothed code is harder to scan from the screen.
    m_Qr->setPixmap(m_QrPicture.isNull() ? QPixmap()
                                         : QPixmap::fromImage(m_QrPicture.scaled(m_Qr->size(), Qt::IgnoreAspectRatio,
                                                                                 Qt::FastTransformation)));
    m_Qr->update();
}

QString TAppidsPage::ProposedFileName()
{
    // The timestamp has one-second resolution, so two requests within the same second propose the
    // same name.
    return QStringLiteral("QR-Code-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"))
           + QStringLiteral(".bmp");
}

void TAppidsPage::QrCodeSaveToFile()
{
    TSettings* settings = m_Main.Settings();
    QString filter = kBitmapFilter;
    // The dialog starts in the work folder with the bitmap filter preselected; filter is
    // overwritten with the user's choice.
    QString name = AskSaveFileName(&m_Main, settings->AsString(QStringLiteral("WORK_DIRECTORY")), ProposedFileName(), &filter);
    if (name.isEmpty())
        return;
    // The chosen folder becomes the next work folder, even if saving then fails.
    settings->SetValue(QStringLiteral("WORK_DIRECTORY"), QFileInfo(name).absolutePath());
    // An extension is added only when the name has none, taken from the chosen filter. A typed
    // extension is kept whatever the filter; for example, "code.png" chosen under the bitmap
    // filter stays code.png.
    if (QFileInfo(name).suffix().isEmpty())
        name += filter == kPngFilter ? QStringLiteral(".png") : filter == kSvgFilter ? QStringLiteral(".svg") : QStringLiteral(".bmp");
    QString error;
    // A failed save is only logged; no message is shown here.
    if (!TQRCodeGenerator::SavePicture(m_QrPicture, name, &error))
        LogMessage(ltError, QStringLiteral("QrCodeSaveToFile # Failed"), error);
}

void TAppidsPage::QrCodePrint()
{
    const auto* manager = TApplicationManager::Instance();
    // Falls back to the system temp folder when no application manager instance exists; mkpath
    // creates the QRCode subfolder when needed.
    const QString folder = (manager ? manager->m_AppdataPath : QDir::tempPath()) + QStringLiteral("/QRCode/");
    QDir().mkpath(folder);
    const QString file = folder + ProposedFileName();
    QString error;
    // If the bitmap cannot be written, nothing is printed.
    if (!TQRCodeGenerator::SavePicture(m_QrPicture, file, &error)) {
        LogMessage(ltError, QStringLiteral("QrCodeSaveToFile # Failed"), error);
        return;
    }
    // The kept file is what is printed, as the user may look for it later.
    QImage picture(file);
    // With PrintPicture unset, the file is still written; the print result is not used.
    if (PrintPicture)
        PrintPicture(&m_Main, picture);
}

void TAppidsPage::ApplyLayoutRules(const TRuleState& s)
{
    // Updates are suspended so the redraw and the visibility changes appear as one repaint.
    setUpdatesEnabled(false);
    GenerateQRCodeAppidReg();
    // The permissions group is shown to the super administrator or under flag 6; the password row
    // and its separator are shown to the super administrator or under flag 9.
    m_Permissions->setVisible(s.SuperAdmin || s.Flag(6));
    m_PasswordShown = s.SuperAdmin || s.Flag(9);
    m_Separator->setVisible(m_PasswordShown);
    m_SettingsRows->SetRowVisible(m_PasswordRow, m_PasswordShown);
    setUpdatesEnabled(true);
}
