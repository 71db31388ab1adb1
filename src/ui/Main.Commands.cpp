/*
 * Runs the main-window commands that need dialogs, files or several modules. Execute maps an
 * action's name to one handler and passes unknown names to RowCommand, which returns false for any
 * it does not handle either. File commands share Choose, WorkFolder and StoreWorkFolder, and wrap
 * their work in DisableActions and EnableActions on the main window, pairing every disable with an
 * enable on each return path. The object also owns two popup menus: the event count (last 10, last
 * 20, all), read by CountText, and the configurator choice, read by ConfiguratorAsNext. Dialogs
 * are created on first use and kept.
 */
#include "Main.Commands.h"

#include "AppidsDM.h"
#include "CfgDM.h"
#include "ConfigBackup.h"
#include "ChangePasswordDlg.h"
#include "Common.AES.h"
#include "Common.Logger.h"
#include "Common.Messages.h"
#include "Connection.Manager.h"
#include "DataModules.h"
#include "DebugLogDM.h"
#include "EventsDM.h"
#include "GridView.h"
#include "IncfDM.h"
#include "IncfDlg.h"
#include "InevDM.h"
#include "Main.Actions.h"
#include "Main.Events.h"
#include "Main.Page.h"
#include "Main.Program.h"
#include "Main.h"
#include "MainDM.h"
#include "MessageDlg.h"
#include "ModuleManagerDM.h"
#include "Page.Output.h"
#include "ProgressbarDlg.h"
#include "RpEditorDlg.h"
#include "Settings.h"
#include "WUX.Next.Client.h"
#include "WuxNextAuthParamsDlg.h"
#include "WuxNextDevicesDlg.h"
#include "WuxNextConnection.h"

#include <QAction>
#include <QActionGroup>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QPointer>
#include <QSaveFile>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

namespace {
// Indexed like m_Count: entry i is both the count text sent to the modules and part of the i-th
// menu action's object name.
const char* const kCountTexts[3] = {"10", "20", "all"};

// Tags a log sender with the window, e.g. "actSaveToFileExecute" becomes "actSaveToFileExecute
// (frmMain)".
QString Sender(const QString& operation) { return operation + QStringLiteral(" (frmMain)"); }

// A field is quoted only when it contains the separator, a quote or a line break, and inner quotes
// are doubled. For example, ab"c becomes "ab""c", and with ';' as separator 1;2 becomes "1;2".
QString CsvField(const QString& text, QChar separator)
{
    if (!text.contains(separator) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))
        && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// Data rows of the grid in the order shown, group rows skipped (their rows are below them).
void CollectRows(const QAbstractItemModel& model, const QModelIndex& parent, const TGridModel& grid, QList<QModelIndex>& rows)
{
    // Rows are collected depth first, so each group's data rows appear where the group stands in
    // the view; the group rows themselves are left out.
    for (int r = 0; r < model.rowCount(parent); ++r) {
        const QModelIndex i = model.index(r, 0, parent);
        if (grid.IsGroupRow(i))
            CollectRows(model, i, grid, rows);
        else
            rows << i;
    }
}
} // namespace

TMainCommands::TMainCommands(TfrmMain& main) : QObject(&main), m_Main(main)
{
    // The three count entries sit in one exclusive group with "last 10" checked, so CountText
    // normally finds exactly one checked entry.
    m_CountMenu = new QMenu(&main);
    m_CountMenu->setObjectName(QStringLiteral("pmCount"));
    m_CountGroup = new QActionGroup(this);
    m_CountGroup->setExclusive(true);
    for (int i = 0; i < 3; ++i) {
        m_Count[i] = m_CountMenu->addAction(QString());
        m_Count[i]->setObjectName(QStringLiteral("actCount%1").arg(QLatin1String(kCountTexts[i])));
        m_Count[i]->setCheckable(true);
        m_CountGroup->addAction(m_Count[i]);
    }
    m_Count[0]->setChecked(true);

    // Each configurator entry is checkable and exclusive. Choosing one also triggers
    // actConfigurator, so the menu both selects the mode and runs the command.
    m_ConfiguratorMenu = new QMenu(&main);
    m_ConfiguratorMenu->setObjectName(QStringLiteral("pmConfigurator"));
    m_ConfiguratorGroup = new QActionGroup(this);
    m_ConfiguratorGroup->setExclusive(true);
    m_ConfiguratorNext = m_ConfiguratorMenu->addAction(QString());
    m_ConfiguratorNext->setObjectName(QStringLiteral("actConfiguratorNext"));
    m_ConfiguratorInstaller = m_ConfiguratorMenu->addAction(QString());
    m_ConfiguratorInstaller->setObjectName(QStringLiteral("actConfiguratorNextInstaller"));
    for (QAction* a : {m_ConfiguratorNext, m_ConfiguratorInstaller}) {
        a->setCheckable(true);
        m_ConfiguratorGroup->addAction(a);
        // Choosing an entry also runs the command, through the window's one handler.
        connect(a, &QAction::triggered, this, [this] { m_Main.Actions()->Get(QStringLiteral("actConfigurator"))->trigger(); });
    }
    m_ConfiguratorNext->setChecked(true);
    Localize();
}

// Buttons are found through the toolbars' widgetForAction, so this must run after the toolbars
// hold these actions. MenuButtonPopup lets a click run the action while the arrow opens the menu.
void TMainCommands::AttachMenus()
{
    const auto attach = [this](const char* action, QMenu* menu) {
        QAction* a = m_Main.Actions()->Get(QLatin1String(action));
        a->setMenu(menu);
        const auto bars = m_Main.findChildren<QToolBar*>();
        for (QToolBar* bar : bars)
            if (auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(a)))
                button->setPopupMode(QToolButton::MenuButtonPopup);
    };
    // Follow and event status share one count menu, so a count chosen for one also applies to the
    // other.
    attach("actFollowEvents", m_CountMenu);
    attach("actEventStatus", m_CountMenu);
    attach("actConfigurator", m_ConfiguratorMenu);
}

void TMainCommands::AttachPages()
{
    // The relay operation editor is kept from start-up; the Output page's button opens it.
    TfrmRpEditorDlg::Instance();
    // When the Output page is not a TOutputPage, no editor callback is installed.
    if (auto* output = qobject_cast<TOutputPage*>(m_Main.PageWidget(pgOutput)))
        output->GetRpValue = [](QWidget* owner, const QString& type, const QString& decoded) {
            QString value;
            TfrmRpEditorDlg::GetRpValue(owner, type, value, decoded);
            return value;
        };
}

void TMainCommands::Localize()
{
    m_Count[0]->setText(Msg(QStringLiteral("CountLast10")));
    m_Count[1]->setText(Msg(QStringLiteral("CountLast20")));
    m_Count[2]->setText(Msg(QStringLiteral("CountAll")));
    m_ConfiguratorNext->setText(Msg(QStringLiteral("ConfiguratorNext")));
    m_ConfiguratorInstaller->setText(Msg(QStringLiteral("ConfiguratorNextInstaller")));
}

// Returns the first checked entry's text, or "10" when none is checked.
QString TMainCommands::CountText() const
{
    for (int i = 0; i < 3; ++i)
        if (m_Count[i]->isChecked())
            return QLatin1String(kCountTexts[i]);
    return QLatin1String(kCountTexts[0]);
}

// Next is the default: anything but a checked installer entry counts as Next.
bool TMainCommands::ConfiguratorAsNext() const { return !m_ConfiguratorInstaller->isChecked(); }

// True means a handler ran; false comes only from RowCommand, for names this class does not
// handle.
bool TMainCommands::Execute(const QString& action)
{
    if (action == QLatin1String("actExport"))
        Export();
    else if (action == QLatin1String("actImport"))
        Import();
    else if (action == QLatin1String("actFirmwareUpload"))
        FirmwareUpload();
    else if (action == QLatin1String("actSaveToFile"))
        SaveToFile();
    else if (action == QLatin1String("actConfigurator"))
        Configurator();
    else if (action == QLatin1String("actDirectConnect"))
        DirectConnect();
    else if (action == QLatin1String("actFollowEvents"))
        Follow(false);
    else if (action == QLatin1String("actEventStatus"))
        Follow(true);
    else if (action == QLatin1String("actChangeAdminPassword"))
        ChangePassword(false);
    else if (action == QLatin1String("actChangeSuperAdminPassword"))
        ChangePassword(true);
    else if (action == QLatin1String("actWuxNextAuthParams"))
        WuxNextAccount();
    else if (action == QLatin1String("actGetModulesFromWuxNext"))
        WuxNextDevices();
    else
        return RowCommand(action);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Files

QString TMainCommands::Choose(const TFileRequest& request)
{
    // When ChooseFile is set, it answers instead of the dialog, with the same request.
    if (ChooseFile)
        return ChooseFile(request);
    QFileDialog dialog(&m_Main, request.Caption, request.Folder, request.Filter);
    dialog.setAcceptMode(request.Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(request.Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    // Overwriting is asked by the command itself, where it asks at all.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    if (!request.DefaultSuffix.isEmpty())
        dialog.setDefaultSuffix(request.DefaultSuffix);
    if (!request.ProposedName.isEmpty())
        dialog.selectFile(request.ProposedName);
    // The modal flag is set around exec and cleared again when it returns, whichever way the
    // dialog closes.
    m_Main.SetHasModalWindow(true);
    const bool chosen = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    m_Main.SetHasModalWindow(false);
    // An empty string means cancelled; every caller returns on it.
    return chosen ? dialog.selectedFiles().constFirst() : QString();
}

QString TMainCommands::WorkFolder() const
{
    const QString folder = m_Main.Settings()->AsString(QStringLiteral("WORK_DIRECTORY"));
    // A stored folder that no longer exists falls back to the home folder.
    return QDir(folder).exists() ? folder : QDir::homePath();
}

// Stores the chosen file's folder with a trailing slash, e.g. /home/u/a.csv stores /home/u/. The
// check keeps the root from becoming //.
void TMainCommands::StoreWorkFolder(const QString& path)
{
    QString folder = QFileInfo(path).absolutePath();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    m_Main.Settings()->SetValue(QStringLiteral("WORK_DIRECTORY"), folder);
}

// Year, month and day, an underscore, then hours, minutes and seconds of the local time, each
// zero-padded, so names sort by time.
QString TMainCommands::TimeStampName() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")); }

void TMainCommands::Export()
{
    // Export and import do nothing on the module manager page.
    if (m_Main.CurrentPage() == pgModuleManager)
        return;
    TFileRequest request;
    request.Save = true;
    request.Caption = Msg(QStringLiteral("CmdExport"));
    request.Folder = WorkFolder();
    request.Filter = Msg(QStringLiteral("ConfigFiles")) + QStringLiteral(" (*.nspcfg)");
    request.ProposedName = TimeStampName() + QStringLiteral("_backup.nspcfg");
    QString path = Choose(request);
    if (path.isEmpty())
        return;
    // Any name that contains .nspcfg in any case is kept as it is; a plain "cfg" becomes
    // "cfg.nspcfg".
    if (!path.contains(QLatin1String(".nspcfg"), Qt::CaseInsensitive))
        path += QStringLiteral(".nspcfg");
    m_Main.DisableActions();
    StoreWorkFolder(path);
    // Refusing the overwrite question re-enables the actions before returning, since they were
    // disabled just above.
    if (QFileInfo::exists(path)
        && TfrmMessageDlg::ShowQuestion(&m_Main, Msg(QStringLiteral("FileOverwriteQuestion"))) != TfrmMessageDlg::mrYes) {
        m_Main.EnableActions();
        return;
    }
    // The package is written beside the old file and renamed over it, so a failed export keeps
    // the old file instead of deleting it first.
    if (!m_Main.Modules()->Main->SaveCfgToFile(path))
        TfrmMessageDlg::ShowWarning(&m_Main, Msg(QStringLiteral("SaveToFileError")));
    m_Main.EnableActions();
}

void TMainCommands::Import()
{
    if (m_Main.CurrentPage() == pgModuleManager)
        return;
    TFileRequest request;
    request.Caption = Msg(QStringLiteral("CmdImport"));
    request.Folder = WorkFolder();
    request.Filter = Msg(QStringLiteral("ConfigFiles")) + QStringLiteral(" (*.nspcfg)");
    const QString path = Choose(request);
    if (path.isEmpty())
        return;
    m_Main.DisableActions();
    StoreWorkFolder(path);
    // Codes 0, 2, 3 and 4 each have a message here; every other code shows nothing from this
    // method.
    switch (m_Main.Modules()->Main->LoadCfgFromFile(path)) {
    case 0:
        TfrmMessageDlg::ShowInformation(&m_Main, Msg(QStringLiteral("LoadCfgFromFileSuccessful")));
        break;
    case 2:
        TfrmMessageDlg::ShowError(&m_Main, Msg(QStringLiteral("LoadCfgFromFileIncorrectVersion")));
        break;
    case 3:
        TfrmMessageDlg::ShowWarning(&m_Main, Msg(QStringLiteral("LoadCfgFromFileUnknownVersion")));
        break;
    case 4:
        TfrmMessageDlg::ShowWarning(&m_Main, Msg(QStringLiteral("LoadCfgFromFileDifferentVersion")));
        break;
    default:
        break;   // the controller has already said what went wrong
    }
    m_Main.EnableActions();
}

// Fewer than 48 bytes returns false and leaves header unchanged. Otherwise each byte up to the
// first NUL becomes one Latin-1 character, so "NovaSet" followed by a NUL gives "NovaSet".
bool TMainCommands::FirmwareHeader(const QByteArray& first48, QString* header)
{
    if (first48.size() < 48)
        return false;
    QString text;
    for (int i = 0; i < 48 && first48[i] != '\0'; ++i)
        text += QChar(uchar(first48[i]));
    *header = text;
    return true;
}

void TMainCommands::FirmwareUpload()
{
    // Actions are disabled before the file dialog here, so a cancel also passes through the
    // EnableActions at the end.
    m_Main.DisableActions();
    TFileRequest request;
    request.Caption = Msg(QStringLiteral("CmdFirmwareUpload"));
    request.Folder = WorkFolder();
    request.Filter = Msg(QStringLiteral("Firmware")) + QStringLiteral(" (*.vf4);;") + Msg(QStringLiteral("AllFiles"))
                     + QStringLiteral(" (*)");
    request.DefaultSuffix = QStringLiteral("vf4");
    const QString path = Choose(request);
    if (!path.isEmpty() && QFileInfo(path).isFile()) {
        StoreWorkFolder(path);
        const QString name = QFileInfo(path).fileName();
        try {
            QFile file(path);
            // An open failure is thrown with Qt's error text and logged by the catch below, after
            // which the actions are still re-enabled.
            if (!file.open(QIODevice::ReadOnly))
                throw std::runtime_error(file.errorString().toStdString());
            QString header;
            if (!FirmwareHeader(file.read(48), &header)) {
                LogMessage(ltEvent, QStringLiteral("actFirmwareUploadExecute (Main)"),
                           QStringLiteral("Invalid firmware .. (") + name + QLatin1Char(')'));
            } else if (header == QLatin1String("NovaSet")) {
                LogMessage(ltInfo, Sender(QStringLiteral("actFirmwareUploadExecute")),
                           QStringLiteral("New firmware upload.. (") + name + QLatin1Char(')'));
                UploadWithBackup(path);
            } else {
                LogMessage(ltInfo, Sender(QStringLiteral("actFirmwareUploadExecute")),
                           QStringLiteral("Invalid firmware .. (") + name + QLatin1Char(')'));
                TfrmMessageDlg::ShowInformation(&m_Main, Msg(QStringLiteral("InadequateFirmwareFile")));
            }
        } catch (const std::exception& e) {
            LogError(Sender(QStringLiteral("actFirmwareUploadExecute")), e);
        }
    }
    m_Main.EnableActions();
}

void TMainCommands::UploadWithBackup(const QString& path)
{
    // New firmware may lose or convert the configuration: a copy of it comes first.
    m_Main.Progress()->Init(tmWrite, Msg(QStringLiteral("FirmwareBackupProgress")), false, 0, 0);
    const TConfigBackup::TResult backup = TConfigBackup::Save(*m_Main.Modules()->Main);
    m_Main.Progress()->HideAndRestoreOld();
    if (!backup.Ok()) {
        LogMessage(ltError, Sender(QStringLiteral("actFirmwareUploadExecute")), backup.Error);
        // When the backup fails, the user may still upload: yes uploads without the completion
        // message, and any other answer uploads nothing.
        if (TfrmMessageDlg::ShowQuestion(&m_Main, Msg(QStringLiteral("FirmwareBackupQuestion")).arg(backup.Error))
            != TfrmMessageDlg::mrYes)
            return;
        m_Main.Modules()->Main->FirmwareUpload(path);
        return;
    }
    LogMessage(ltInfo, Sender(QStringLiteral("actFirmwareUploadExecute")), QStringLiteral("Backup saved: ") + backup.FileName);
    // The completion callback may run after the window is gone. The QPointer becomes null then,
    // and the message is skipped.
    QPointer<TfrmMain> main(&m_Main);
    const QString file = backup.FileName;
    m_Main.Modules()->Main->FirmwareUpload(path, [main, file] {
        if (main)
            main->QueueMessage(mtInformation, Msg(QStringLiteral("FirmwareUploadedWithBackup")).arg(file));
    });
}

// Columns follow the header's visual order, with hidden sections left out. The output is one
// header line, then one line per data row, in UTF-8 with CRLF line ends. True only if a single
// write took every byte.
bool TMainCommands::WriteGridCsv(const TGridView& grid, QIODevice& out, QChar separator)
{
    const TGridModel& model = *grid.Model();
    const QHeaderView* header = grid.Tree()->header();
    QList<int> columns;
    for (int v = 0; v < header->count(); ++v) {
        const int logical = header->logicalIndex(v);
        if (logical >= 0 && !header->isSectionHidden(logical))
            columns << logical;
    }
    const QString sep(separator);
    QStringList line;
    for (int c : std::as_const(columns))
        line << CsvField(model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), separator);
    QByteArray text = line.join(sep).toUtf8() + "\r\n";
    QList<QModelIndex> rows;
    CollectRows(model, QModelIndex(), model, rows);
    for (const QModelIndex& row : std::as_const(rows)) {
        line.clear();
        for (int c : std::as_const(columns))
            line << CsvField(model.index(row.row(), c, row.parent()).data(Qt::DisplayRole).toString(), separator);
        text += line.join(sep).toUtf8() + "\r\n";
    }
    return out.write(text) == text.size();
}

void TMainCommands::SaveToFile()
{
    TGridView* grid = nullptr;
    // Only the events page and the debug log page have a grid to save; other pages return at once.
    if (m_Main.CurrentPage() == pgEvents)
        grid = static_cast<TEventsPage*>(m_Main.PageWidget(pgEvents))->EventsGrid();
    else if (m_Main.CurrentPage() == pgDebugLog)
        grid = static_cast<TDebugLogPage*>(m_Main.PageWidget(pgDebugLog))->Grid();
    if (!grid)
        return;
    m_Main.DisableActions();
    TFileRequest request;
    request.Save = true;
    request.Caption = Msg(QStringLiteral("CmdSaveToFile"));
    request.Folder = WorkFolder();
    request.Filter = Msg(QStringLiteral("CSVFiles")) + QStringLiteral(" (*.csv);;") + Msg(QStringLiteral("AllFiles"))
                     + QStringLiteral(" (*)");
    request.DefaultSuffix = QStringLiteral("csv");
    request.ProposedName = TimeStampName() + QStringLiteral("_backup.csv");
    QString path = Choose(request);
    if (!path.isEmpty()) {
        // A name with no suffix gets .csv, e.g. "log" becomes "log.csv", while "log.txt" is kept
        // as it is.
        if (QFileInfo(path).suffix().isEmpty())
            path += QStringLiteral(".csv");
        QSaveFile file(path);
        // QSaveFile replaces the target only on a successful commit, so a failed write leaves any
        // existing file as it was. No overwrite question is asked here, so an existing file is
        // replaced on success.
        const bool ok = file.open(QIODevice::WriteOnly) && WriteGridCsv(*grid, file) && file.commit();
        if (!ok) {
            LogMessage(ltError, Sender(QStringLiteral("actSaveToFileExecute")), file.errorString());
            TfrmMessageDlg::ShowWarning(&m_Main, Msg(QStringLiteral("CsvSaveError")).arg(path));
        }
    }
    m_Main.EnableActions();
}

// ---------------------------------------------------------------------------------------------
// Module commands

void TMainCommands::Configurator()
{
    if (TfrmMessageDlg::ShowQuestion(&m_Main, Msg(QStringLiteral("ReConfigureQuestion"))) != TfrmMessageDlg::mrYes)
        return;
    TDataModules& modules = *m_Main.Modules();
    TSettings* settings = m_Main.Settings();
    TMemTable* cfg = modules.Cfg->mdCfg();
    const QString rinfField = QStringLiteral("DEV:ACFG.RINF");
    // The RINF value is saved before the re-init, because Init and FillTables reload the
    // configuration tables.
    const QVariant rinf = cfg->Active() && cfg->FindField(rinfField) ? cfg->FieldByName(rinfField).Value() : QVariant();
    if (TConnectionManager* link = m_Main.Link())
        link->SetConnectedModuleType(QStringLiteral("novaSet"));
    // The Next configurator stores level 2, the installer level 1.
    settings->SetValue(QStringLiteral("ADMIN_PASSWORD_LEVEL"), ConfiguratorAsNext() ? 2 : 1);
    TdmMain* main = modules.Main.get();
    main->SetStandardVersion();
    main->SetModemVersion();
    main->Init(true);
    main->FillTables();
    // The saved RINF is written back only if the field still exists and the table has a row. Edit
    // and Post wrap the write only when the table was browsing; a row already in edit keeps its
    // state.
    if (cfg->Active() && cfg->FindField(rinfField) && !cfg->IsEmpty()) {
        const bool browsing = cfg->State() == TDataSetState::dsBrowse;
        if (browsing)
            cfg->Edit();
        cfg->FieldByName(rinfField).SetValue(rinf);
        if (browsing)
            cfg->Post();
    }
    m_Main.SetConfigurator(true);
    m_Main.SetActionsVisibilities();
    m_Main.ActualizepPrivileges();
}

void TMainCommands::DirectConnect()
{
    TdmModuleManager& registry = *m_Main.Modules()->ModuleManager;
    const TMemTable* modules = registry.mdModule();
    // The current row of an active, non-empty module table names the module to connect to.
    if (!modules->Active() || modules->IsEmpty())
        return;
    m_Main.ShowPage(pgConnection);
    m_Main.SetModuleNameChange(true);
    TConnectionMode mode = cmNone;
    const bool found = registry.GetModuleFromManager(modules->FieldByName(QStringLiteral("UID")).AsString(), mode);
    // Only QIV, Kestrel and VarnApi modules connect here. buttons is indexed by the mode's value,
    // and its first two entries are empty.
    if (found && (mode == cmQIV || mode == cmKestrel || mode == cmVarnApi)) {
        const char* const buttons[] = {"", "", "actSetConnectionModeQiv", "actSetConnectionModeKestrel",
                                       "actSetConnectionModeVarnApi"};
        m_Main.Actions()->Get(QLatin1String(buttons[mode]))->trigger();
        m_Main.Connect();
    }
    m_Main.SetModuleNameChange(false);
}

void TMainCommands::Follow(bool queryOnly)
{
    TSettings* settings = m_Main.Settings();
    TDataModules& modules = *m_Main.Modules();
    const QString count = CountText();
    // Event status only queries: on the debug log page it fetches the log, otherwise it starts
    // following with the chosen count.
    if (queryOnly) {
        if (m_Main.CurrentPage() == pgDebugLog) {
            modules.DebugLog->GetDebugLog(count);
        } else {
            modules.Events->SetFollowEventsCount(count);
            modules.Events->FollowEventsStart();
        }
        return;
    }
    // When ENABLE_WRITE is set, following starts at once; otherwise the user must agree to read
    // the module first.
    const bool read = settings->AsBoolean(QStringLiteral("ENABLE_WRITE"));
    if (!read && TfrmMessageDlg::ShowQuestion(&m_Main, Msg(QStringLiteral("ReadPropertiesQuestion"))) != TfrmMessageDlg::mrYes)
        return;
    modules.Events->SetFollowEventsCount(count);
    if (read) {
        modules.Events->FollowEventsStart();
        m_Main.SetActionsEnableds();
        return;
    }
    // Following needs the module's tables; the controller starts it after the read.
    m_Main.DisableActions();
    settings->SetValue(QStringLiteral("READ_WRITE_OPERATION_TYPE"), 0);
    settings->SetValue(QStringLiteral("READ_WRITE_OPERATION_STATUS"), 1);
    settings->SetValue(QStringLiteral("READ_WRITE_OPERATION_POST_OP"), 1);
    m_Main.StartReadWriteTimer();
}

// Needs a link with a data slot. The dialog is built on first use with that slot and settings, and
// is kept for later calls.
void TMainCommands::ChangePassword(bool superAdmin)
{
    TConnectionManager* link = m_Main.Link();
    if (!link || !link->DataSlot())
        return;
    if (!m_ChangePasswordDlg)
        m_ChangePasswordDlg = new TfrmChangePasswordDlg(link->DataSlot(), m_Main.Settings(), &m_Main);
    m_ChangePasswordDlg->SetRequiredPasswordLevel(superAdmin ? plSuperAdmin : plAdmin);
    m_ChangePasswordDlg->ShowModal(&m_Main);
    m_Main.SetActionsEnableds();
}

void TMainCommands::WuxNextAccount()
{
    if (!m_WuxNextAuthParamsDlg)
        m_WuxNextAuthParamsDlg = new TfrmWuxNextAuthParamsDlg(m_Main.Settings(), &m_Main);
    m_WuxNextAuthParamsDlg->ShowModal(&m_Main);
    m_Main.SetActionsEnableds();
}

void TMainCommands::WuxNextDevices()
{
    // No client or no settings means the command does nothing.
    TWuxNextClient* client = TWuxNextClient::Instance();
    TSettings* settings = m_Main.Settings();
    if (!client || !settings)
        return;
    // A chosen device rewrites the connection settings and the mode, which a live link (or one
    // being made) still stands on.
    const TConnectionManager* link = m_Main.Link();
    if (m_Main.Connected() || (link && (link->Connected() || link->Connecting()))) {
        TfrmMessageDlg::ShowInformation(&m_Main, Msg(QStringLiteral("WuxNextDisconnectFirst")));
        return;
    }
    TWuxNextAccount account = WuxNextStoredAccount(*settings);
    // Without an account there is nothing to ask the directory: the account comes first.
    if (account.Address.isEmpty() || account.User.isEmpty()) {
        WuxNextAccount();
        account = WuxNextStoredAccount(*settings);
        if (account.Address.isEmpty() || account.User.isEmpty())
            return;
    }
    const TConnectionMode mode = TfrmWuxNextDevicesDlg::Execute(&m_Main, *client, account, *settings, *m_Main.Modules()->ModuleManager);
    // cmNone means no device was chosen, and the mode and page stay as they were.
    if (mode != cmNone) {
        m_Main.SetConnectionMode(mode);
        m_Main.ChangePage(pgConnection);
    }
    m_Main.SetActionsEnableds();
}

bool TMainCommands::RowCommand(const QString& action)
{
    TDataModules& modules = *m_Main.Modules();
    if (m_Main.CurrentPage() == pgInputs && action == QLatin1String("actModify")) {
        // ModifyIncf puts the current row into edit; when it refuses, no dialog opens, but the
        // action states are still refreshed.
        if (modules.Incf->ModifyIncf()) {
            if (!m_IncfDlg)
                m_IncfDlg = new TfrmIncfDlg(*modules.Incf, modules.Inev.get(), &m_Main);
            m_IncfDlg->SetEditState(esModify);
            // The grid would redraw on every keystroke of the bound editors.
            const QList<TGridView*> grids = m_Main.PageWidget(pgInputs)->Grids();
            for (TGridView* g : grids)
                g->setUpdatesEnabled(false);
            // Updates are re-enabled after the modal dialog returns, whether it was posted or
            // cancelled.
            m_IncfDlg->ShowModal(&m_Main);
            for (TGridView* g : grids)
                g->setUpdatesEnabled(true);
        }
        m_Main.SetActionsEnableds();
        return true;
    }
    if (m_Main.CurrentPage() == pgAppids && action == QLatin1String("actDelete")) {
        if (TfrmMessageDlg::ShowQuestion(&m_Main, Msg(QStringLiteral("DeleteAppidQuestion"))) == TfrmMessageDlg::mrYes)
            modules.Appids->DeleteRecord();
        m_Main.SetActionsEnableds();
        return true;
    }
    // Other names, and these two commands on other pages, are left to the caller.
    return false;
}
