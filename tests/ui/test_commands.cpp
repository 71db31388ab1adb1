// The window's commands against the simulated module: the enabling table on the real actions,
// packages, firmware files, CSV lists, following, the configurator and direct connect.

#include "CfgDM.h"
#include "ConfigBackup.h"
#include "EventsDM.h"
#include "FieldEdit.h"
#include "GridView.h"
#include "AppidsDM.h"
#include "IncfDM.h"
#include "IncfDlg.h"
#include "Main.Actions.h"
#include "Main.Commands.h"
#include "Main.Connection.h"
#include "Main.Events.h"
#include "Main.Navigation.h"
#include "ModuleManagerDM.h"
#include "Qiv.Connector.h"
#include "Sim.Qiv.h"
#include "Kestrel.Connector.h"
#include "Sim.Kestrel.h"
#include "Sim.Relay.h"
#include "Sim.Udp.h"
#include "TCP.Connector.h"
#include "UDP.Connector.h"
#include "UiTestSupport.h"

#include <QAction>
#include <QBuffer>
#include <QFile>
#include <QHeaderView>
#include <QMenu>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

// Looks up an action by its object name in the window's registry. The tests use the result without
// a null check, so each name they pass must be one the window registers.
QAction* Action(TfrmMain* w, const QString& name) { return w->Actions()->Get(name); }

// Every row of a table as text, for comparing contents.
QStringList Snapshot(const TMemTable* t)
{
    // Each row becomes its field texts joined by '|', so a row holding 7 and "Door" reads
    // "7|Door". Two snapshots are equal only when both the row order and every value match.
    QStringList out;
    for (int r = 0; r < t->RecordCount(); ++r) {
        QStringList row;
        for (int c = 0; c < t->FieldCount(); ++c)
            row << t->RowValue(r, c).toString();
        out << row.join(QLatin1Char('|'));
    }
    return out;
}

class CommandsTest : public MainWindowTest {
protected:
    // Start must run first, because the window's Commands object only exists after it. The chooser
    // is replaced afterwards, and from then on every file request is recorded and answered from
    // the temporary folder.
    void StartWithFiles(const char* overrides = "{}")
    {
        Start(overrides);
        window->Commands()->ChooseFile = [this](const TFileRequest& r) {
            requests.push_back(r);
            // An empty chosen name answers with an empty path, which the commands treat as a
            // cancelled dialog. Otherwise the answer is the name inside the temporary folder, with
            // no extension added here.
            return chosen.isEmpty() ? QString() : dir.filePath(chosen);
        };
    }
    // A command has given the window back only when it is neither disabled nor showing a modal
    // window. The tests check this after each command, including the ones that fail.
    bool WindowUsable() const { return !window->Disabled() && !window->HasModalWindow(); }

    // Removed with the fixture, so exported packages and CSV files never outlive a test.
    QTemporaryDir dir;
    // A file name relative to the folder. It is set before each command that opens a file dialog.
    QString chosen;
    // Every file request in the order the commands made them. Tests read the first or the last one
    // for its proposed name, suffix and save flag.
    std::vector<TFileRequest> requests;
};

// One row of the expected enabling table: the connection state, the page shown, the action's name,
// whether it is visible and whether it is enabled.
struct TEnablingCase {
    bool Connected;
    TPage Page;
    const char* Action;
    bool Shown;
    bool Enabled;
};

// The rows are checked in order. All disconnected rows come before the connected ones because the
// loop connects once and never disconnects.
TEST_F(CommandsTest, TheEnablingTableHoldsOnTheRealActions)
{
    TMessageRecorder messages;
    StartWithFiles();
    // USB, super administrator after the read; the registry of a fresh installation is empty.
    const TEnablingCase cases[] = {
        {false, pgConnection, "actConnect", true, true},
        {false, pgConnection, "actDisconnect", true, false},
        {false, pgConnection, "actRead", false, false},
        {false, pgConnection, "actConfigurator", true, true},
        {false, pgConnection, "actRestartModule", false, true},
        {false, pgConnection, "actFactoryReset", false, false},
        {false, pgConnection, "actChangeAdminPassword", false, false},
        {false, pgModuleManager, "actRefresh", true, true},
        {false, pgModuleManager, "actAppend", true, true},
        {false, pgModuleManager, "actDirectConnect", true, false},
        {false, pgModuleManager, "actModify", true, false},
        {false, pgModuleManager, "actExport", false, false},
        {false, pgServers, "actClone", true, true},
        {false, pgServers, "actDirectConnect", false, false},
        {true, pgConnection, "actConnect", true, false},
        {true, pgConnection, "actDisconnect", true, true},
        {true, pgConnection, "actChangeAdminPassword", true, true},
        {true, pgConnection, "actChangeSuperAdminPassword", true, true},
        {true, pgConnection, "actRestartModule", true, true},
        {true, pgConnection, "actFactoryReset", true, true},
        {true, pgConnection, "actConfigurator", false, true},
        {true, pgGeneral, "actRead", true, true},
        {true, pgGeneral, "actWrite", true, true},
        {true, pgGeneral, "actExport", true, true},
        {true, pgGeneral, "actImport", true, true},
        {true, pgGeneral, "actFirmwareUpload", true, true},
        {true, pgGeneral, "actSaveToFile", false, true},
        {true, pgInputs, "actModify", true, true},
        {true, pgInputs, "actRead", true, true},
        {true, pgInputs, "actExport", false, true},
        {true, pgEvents, "actFollowEvents", true, true},
        {true, pgEvents, "actStopFollowEvents", true, false},
        {true, pgEvents, "actEventStatus", false, true},
        {true, pgEvents, "actManualCancelAlarms", true, true},
        {true, pgEvents, "actSaveToFile", true, true},
        {true, pgDebugLog, "actEventStatus", true, true},
        {true, pgDebugLog, "actSaveToFile", true, true},
        {true, pgStatus, "actGetStatus", false, true},
        {true, pgStatus, "actATLog", true, true},
        {true, pgStatus, "actOutputManualControl", true, true},
        {true, pgSettings, "actResetLayout", true, true},
    };
    // Tracks whether the one connect-and-read has happened yet.
    bool connected = false;
    for (const TEnablingCase& c : cases) {
        // The first connected row triggers the connect. A disconnected row placed after it would
        // be checked while connected.
        if (c.Connected && !connected) {
            ASSERT_TRUE(ConnectAndRead());
            connected = true;
        }
        // Visibility and enabling depend on the page, so the page is shown before the action is
        // read.
        window->ShowPage(c.Page);
        QAction* a = Action(window, QLatin1String(c.Action));
        const std::string where = std::string(c.Action) + " on page " + std::to_string(int(c.Page))
                                  + (c.Connected ? " connected" : " disconnected");
        // The page number and state go into the failure text so that a failing row can be
        // identified.
        EXPECT_EQ(a->isVisible(), c.Shown) << where;
        // Enabling is asserted only for visible actions. Rows with Shown false carry an Enabled
        // value that is never checked, such as the restart action while disconnected.
        if (c.Shown)
            EXPECT_EQ(a->isEnabled(), c.Enabled) << where;
    }
    // Any dialog raised while pages were switched or the read ran would have been answered and
    // recorded by the recorder, so an empty list shows none appeared.
    EXPECT_TRUE(messages.Shown().empty()) << messages.Texts().join('|').toStdString();
}

// The steps build on each other. The first export is the file that the import, the overwrite check
// and the restore all use.
TEST_F(CommandsTest, ExportAndImportRoundTripWithTheirMessagesAndTheWindowEnabledAgain)
{
    TMessageRecorder messages;
    StartWithFiles();
    ASSERT_TRUE(ConnectAndRead());
    window->ShowPage(pgGeneral);
    // The tables as read from the module, taken before any export, as the reference for the round
    // trip.
    const QStringList cfg = Snapshot(modules->Cfg->mdCfg());
    const QStringList incf = Snapshot(modules->Incf->mdIncf());
    // An empty configuration would make the later equality checks pass trivially.
    ASSERT_FALSE(cfg.isEmpty());

    // A name without the extension gets it; the proposed name carries the time and "_backup".
    chosen = QStringLiteral("site");
    // The stub answers with the folder path plus "site", and the package is expected as
    // "site.nspcfg", so the command adds the extension itself.
    Action(window, "actExport")->trigger();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].Save);
    EXPECT_TRUE(requests[0].ProposedName.endsWith("_backup.nspcfg"));
    // Both strings have 29 characters: an 8-digit date, an underscore, a 6-digit time, then
    // "_backup.nspcfg". This pins the proposed name to that shape.
    EXPECT_EQ(requests[0].ProposedName.size(), QString("yyyyMMdd_HHmmss_backup.nspcfg").size());
    const QString package = dir.filePath("site.nspcfg");
    ASSERT_TRUE(QFile::exists(package));
    // The work directory follows the folder of the chosen file and ends with a slash.
    EXPECT_EQ(Settings().AsString("WORK_DIRECTORY"), dir.path() + "/");
    EXPECT_TRUE(messages.Shown().empty()) << messages.Texts().join('|').toStdString();
    EXPECT_TRUE(WindowUsable());

    // An existing file is asked about; No leaves it as it was.
    QFile f(package);
    // The bytes of the first export, kept to prove that the refused overwrite wrote nothing.
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    chosen = QStringLiteral("site.nspcfg");
    // Queued before the trigger, so the recorder answers the overwrite question with No.
    messages.Answer(TfrmMessageDlg::mrNo);
    Action(window, "actExport")->trigger();
    EXPECT_TRUE(messages.Contains(Msg("FileOverwriteQuestion")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    f.close();
    EXPECT_TRUE(WindowUsable());
    EXPECT_TRUE(Action(window, "actExport")->isEnabled());

    // Import into emptied tables gives back exactly what was exported.
    modules->Main->Init(true);
    ASSERT_NE(Snapshot(modules->Cfg->mdCfg()), cfg);
    messages.Clear();
    // The chosen name is still "site.nspcfg", so the import reads the package from the first
    // export. The refused overwrite left that package unchanged.
    Action(window, "actImport")->trigger();
    EXPECT_FALSE(requests.back().Save);
    EXPECT_TRUE(messages.Contains(Msg("LoadCfgFromFileSuccessful"))) << messages.Texts().join('|').toStdString();
    EXPECT_EQ(Snapshot(modules->Cfg->mdCfg()), cfg);
    EXPECT_EQ(Snapshot(modules->Incf->mdIncf()), incf);
    // The import also sets the IMPORT setting.
    EXPECT_TRUE(Settings().AsBoolean("IMPORT"));
    EXPECT_TRUE(WindowUsable());

    // A package of the other edition is refused and changes nothing.
    const bool pro = Settings().AsBoolean("IS_PRO_VERSION");
    Settings().SetValue("IS_PRO_VERSION", !pro);
    chosen = QStringLiteral("other.nspcfg");
    Action(window, "actExport")->trigger();
    Settings().SetValue("IS_PRO_VERSION", pro);
    messages.Clear();
    Action(window, "actImport")->trigger();
    EXPECT_TRUE(messages.Contains(Msg("LoadCfgFromFileIncorrectVersion"))) << messages.Texts().join('|').toStdString();
    // The snapshot still equals the original because the earlier import restored it and the
    // refused import changed nothing.
    EXPECT_EQ(Snapshot(modules->Cfg->mdCfg()), cfg);
    EXPECT_TRUE(WindowUsable());

    // A damaged file: the controller's warning, and the window comes back.
    QFile bad(dir.filePath("bad.nspcfg"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    // The content starts with the four bytes of a ZIP local file header followed by plain text, so
    // it passes a first glance but cannot be read as a package.
    bad.write("PK\x03\x04 this is not a package");
    bad.close();
    chosen = QStringLiteral("bad.nspcfg");
    messages.Clear();
    Action(window, "actImport")->trigger();
    // The warning is awaited rather than checked at once, because it can arrive after the trigger
    // returns.
    ASSERT_TRUE(PumpUntil([&] { return !messages.Shown().empty(); }, 5000));
    EXPECT_EQ(messages.Shown().front().Type, mtWarning);
    EXPECT_TRUE(WindowUsable());
    EXPECT_TRUE(Action(window, "actImport")->isEnabled());

    // Cancelling the file dialog does nothing.
    chosen.clear();
    messages.Clear();
    Action(window, "actImport")->trigger();
    EXPECT_TRUE(messages.Shown().empty());
    EXPECT_TRUE(WindowUsable());
}

// A firmware file to try: its name, its bytes, whether the upload must reach the module, and
// whether the inadequate-file message must appear.
struct TFirmwareCase {
    const char* Name;
    QByteArray Content;
    bool Sent;
    bool Message;
};

// The header followed by filler bytes up to size. For example, an 8-byte header at size 512 gets
// 504 filler bytes.
QByteArray Image(const QByteArray& header, int size)
{
    QByteArray image = header;
    image.append(QByteArray(size - image.size(), '\x5A'));
    return image;
}

TEST_F(CommandsTest, FirmwareFilesAreCheckedByTheirHeaderBeforeAnythingIsSent)
{
    TMessageRecorder messages;
    StartWithFiles();
    ASSERT_TRUE(ConnectAndRead());
    window->ShowPage(pgGeneral);
    // "wrong" has no zero byte in its first 48 bytes, so its whole 48 bytes become the header.
    // "short" is 8 plus 39 bytes, only 47, below the 48 that FirmwareHeader needs, and is refused
    // without the message. "good" is last, so it is the only upload and makes the only backup.
    const TFirmwareCase cases[] = {
        {"wrong.vf4", Image(QByteArray("NovaSetX", 8), 512), false, true},
        {"short.vf4", QByteArray("NovaSet\0", 8) + QByteArray(39, '\0'), false, false},
        {"other.vf4", Image(QByteArray("Other\0", 6), 512), false, true},
        {"good.vf4", Image(QByteArray("NovaSet\0", 8), 512), true, false},
    };
    for (const TFirmwareCase& c : cases) {
        QFile f(dir.filePath(c.Name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.Content);
        f.close();
        chosen = QLatin1String(c.Name);
        messages.Clear();
        // Clearing the journal limits the later firmware check to this case's traffic.
        module->ClearJournal();
        Action(window, "actFirmwareUpload")->trigger();
        // The log line differs for a sent file and a refused one, and it must appear exactly once
        // per trigger.
        const QString line = QString(c.Sent ? "New firmware upload.. (" : "Invalid firmware .. (") + c.Name + ")";
        EXPECT_EQ(capture.Count(line), 1) << c.Name;
        EXPECT_EQ(messages.Contains(Msg("InadequateFirmwareFile")), c.Message) << c.Name;
        EXPECT_TRUE(WindowUsable()) << c.Name;
        if (c.Sent) {
            // The configuration was saved before the upload began, and the closing message names it.
            const QStringList backups = QDir(TConfigBackup::Folder()).entryList({"*.nspcfg"}, QDir::Files);
            ASSERT_EQ(backups.size(), 1) << backups.join('|').toStdString();
            const QString backup = TConfigBackup::Folder() + "/" + backups[0];
            // The upload runs in the background. It is finished when the module's received image
            // equals the file byte for byte.
            ASSERT_TRUE(PumpUntil([&] { return module->UploadedFirmware() == c.Content; }, 20000)) << c.Name;
            // The closing message carries the backup's full path as its argument.
            ASSERT_TRUE(PumpUntil([&] { return messages.Contains(Msg("FirmwareUploadedWithBackup").arg(backup)); }, 20000))
                << messages.Texts().join('|').toStdString();
        } else {
            // Pending events are processed so that a wrongly started upload would already show as
            // a firmware entry in the journal.
            QApplication::processEvents();
            EXPECT_TRUE(module->Journal().filter("FW:").isEmpty()) << c.Name;
        }
    }
    // The first request was made by the first case. Its default suffix is checked, while the
    // chosen names already carry the extension.
    EXPECT_EQ(requests.front().DefaultSuffix, "vf4");
}

// 47 bytes are too few. With a zero at index 7, the header is the 7 characters before it. With 48
// bytes and no zero, the header is all 48 characters.
TEST(FirmwareHeader, IsTheTextUpToTheFirstZeroOfFortyEightBytes)
{
    QString header;
    EXPECT_FALSE(TMainCommands::FirmwareHeader(QByteArray(47, 'A'), &header));
    ASSERT_TRUE(TMainCommands::FirmwareHeader(QByteArray("NovaSet\0", 8) + QByteArray(40, 'Q'), &header));
    EXPECT_EQ(header, "NovaSet");
    ASSERT_TRUE(TMainCommands::FirmwareHeader(QByteArray(48, 'B'), &header));
    EXPECT_EQ(header.size(), 48);
}

// A small grid: a hidden column, a moved column, and values that need quoting.
TEST(GridCsv, VisibleColumnsInTheirOrderWithQuotingAndUtf8)
{
    // Column C is hidden and B is moved in front of A. The output must follow what the view shows,
    // not the table's field order.
    TMemTable table(QStringLiteral("mdCsv"));
    table.AddField("A", TFieldType::ftString, 40);
    table.AddField("B", TFieldType::ftString, 40);
    table.AddField("C", TFieldType::ftString, 40);
    table.Open();
    const QStringList values[] = {{"plain", "semi;colon", "x"}, {"say \"hi\"", "two\nlines", "y"}, {"Árvíztűrő", "", "z"}};
    for (const QStringList& v : values) {
        table.Append();
        for (int c = 0; c < 3; ++c)
            table.Fields()[c]->SetAsString(v[c]);
        table.Post();
    }
    TGridView grid("tvCsv", &table);
    // Each column gives a field name, the message key of its title and a width. The header line is
    // built from the translated titles.
    grid.SetColumns({{"A", "ColName", 100}, {"B", "ColComment", 100}, {"C", "ColAddress", 100}});
    grid.SetColumnVisible("C", false);
    // The move changes only the visual order of the header sections.
    grid.Tree()->header()->moveSection(1, 0);   // B before A
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    ASSERT_TRUE(TMainCommands::WriteGridCsv(grid, out));
    const QString text = QString::fromUtf8(out.data());
    // Separator ';', records end in CR LF, and fields with ';', a line break or quotes are quoted,
    // with quotes doubled. The line break inside a quoted field stays a bare LF. The empty value
    // gives an empty field before ';'.
    const QString expected = Msg("ColComment") + ";" + Msg("ColName") + "\r\n"
                             + "\"semi;colon\";plain\r\n"
                             + "\"two\nlines\";\"say \"\"hi\"\"\"\r\n"
                             + ";Árvíztűrő\r\n";
    EXPECT_EQ(text, expected);
}

// One input going on and off gives the events that following must bring in. The count menu decides
// how many are followed.
TEST_F(CommandsTest, SaveToFileWritesTheEventListAndFollowUsesTheChosenCount)
{
    TMessageRecorder messages;
    StartWithFiles();
    ASSERT_TRUE(ConnectAndRead());
    // At least two events are awaited below, one for each change of the input.
    module->TriggerInput(1, true);
    module->TriggerInput(1, false);
    Action(window, "actEvents")->trigger();
    ASSERT_EQ(window->CurrentPage(), pgEvents);
    // The third entry of the count menu is the one that selects following all events, as the check
    // of the following count shows.
    window->Commands()->CountMenu()->actions().at(2)->trigger();   // all
    Action(window, "actFollowEvents")->trigger();
    // Following has started once the setting is on and its job has left the data slot.
    ASSERT_TRUE(PumpUntil([&] { return Settings().AsBoolean("EVENTS_FOLLOW") && !link->DataSlot()->HasJob(); }, 10000));
    EXPECT_EQ(modules->Events->FollowEventsCount(), "all");
    auto* events = static_cast<TEventsPage*>(window->PageWidget(pgEvents));
    ASSERT_TRUE(PumpUntil([&] { return events->EventsGrid()->Model()->DataRowCount() >= 2; }, 10000));
    // The row count is fixed here, before saving, and the file must hold exactly these rows.
    const int rows = events->EventsGrid()->Model()->DataRowCount();

    // Following holds the window for a moment after its job; a person clicks Save once it is free.
    ASSERT_TRUE(PumpUntil([&] { return WindowUsable(); }, 5000));
    chosen = QStringLiteral("events");
    Action(window, "actSaveToFile")->trigger();
    ASSERT_FALSE(requests.empty());
    EXPECT_TRUE(requests.back().ProposedName.endsWith("_backup.csv"));
    QFile f(dir.filePath("events.csv"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Splitting on CR LF with empty parts skipped leaves the header line plus one line per event
    // row.
    const QStringList lines = QString::fromUtf8(f.readAll()).split("\r\n", Qt::SkipEmptyParts);
    EXPECT_EQ(lines.size(), rows + 1);
    EXPECT_TRUE(WindowUsable());
    EXPECT_TRUE(messages.Shown().empty()) << messages.Texts().join('|').toStdString();
}

// Clearing ENABLE_WRITE leaves the window treating the tables as not read. Following then asks to
// read first, and a Yes restores the flag through the read.
TEST_F(CommandsTest, FollowWithoutReadTablesAsksReadsFirstThenFollows)
{
    TMessageRecorder messages;
    StartWithFiles();
    ASSERT_TRUE(ConnectAndRead());
    Action(window, "actEvents")->trigger();
    Settings().SetValue("ENABLE_WRITE", false);
    module->ClearJournal();
    messages.Answer(TfrmMessageDlg::mrNo);
    Action(window, "actFollowEvents")->trigger();
    EXPECT_TRUE(messages.Contains(Msg("ReadPropertiesQuestion")));
    EXPECT_FALSE(Settings().AsBoolean("EVENTS_FOLLOW"));
    // After the No the journal stays empty, so declining sends nothing to the module.
    EXPECT_TRUE(module->Journal().isEmpty()) << module->Journal().join('|').toStdString();

    messages.Answer(TfrmMessageDlg::mrYes);
    Action(window, "actFollowEvents")->trigger();
    ASSERT_TRUE(PumpUntil([&] { return Settings().AsBoolean("EVENTS_FOLLOW") && !link->DataSlot()->HasJob(); }, 20000));
    EXPECT_TRUE(Settings().AsBoolean("ENABLE_WRITE"));
    // The tables were read before following began.
    const QStringList journal = module->Journal();
    // The index of the first journal entry starting with "INCF" is at least zero only when the
    // inputs table was read.
    const int firstRead = int(journal.indexOf(QRegularExpression("^INCF.*")));
    EXPECT_GE(firstRead, 0) << journal.join('|').toStdString();
    // The read's hold is released by the window's read/write timer, one tick after the job ends.
    EXPECT_TRUE(PumpUntil([&] { return WindowUsable(); }, 5000));
}

// The configurator works without a module: No leaves the window as it was, and Yes fills default
// tables offline.
TEST_F(CommandsTest, TheConfiguratorFillsDefaultTablesAtTheChosenLevelAndExportsOffline)
{
    TMessageRecorder messages;
    StartWithFiles();
    messages.Answer(TfrmMessageDlg::mrNo);
    Action(window, "actConfigurator")->trigger();
    EXPECT_TRUE(messages.Contains(Msg("ReConfigureQuestion")));
    EXPECT_FALSE(window->Configurator());

    // The installer entry runs the command at level 1.
    messages.Answer(TfrmMessageDlg::mrYes);
    QMenu* menu = window->Commands()->ConfiguratorMenu();
    // The entry at index 1 is the installer entry, which the level-1 check confirms.
    menu->actions().at(1)->trigger();
    EXPECT_TRUE(window->Configurator());
    EXPECT_EQ(Settings().AsInteger("ADMIN_PASSWORD_LEVEL"), 1);
    // The module type is set even though nothing is connected, and it decides which tables and
    // pages appear.
    EXPECT_EQ(link->ConnectedModuleType(), "novaSet");
    EXPECT_GT(modules->Cfg->mdCfg()->RecordCount(), 0);
    EXPECT_TRUE(window->Navigation()->ItemShown(pgGeneral));

    window->ShowPage(pgGeneral);
    chosen = QStringLiteral("offline.nspcfg");
    // An export in configurator mode writes the package without a connection.
    Action(window, "actExport")->trigger();
    EXPECT_TRUE(QFile::exists(dir.filePath("offline.nspcfg")));
    EXPECT_TRUE(WindowUsable());
}

// The registry row must supply the mode, the server and the identifier, because the settings are
// cleared before the command runs.
TEST_F(CommandsTest, DirectConnectFillsTheModeFromTheRegistryRowAndConnects)
{
    TMessageRecorder messages;
    StartWithFiles();
    // A cloud module in the registry; the simulator is reachable over USB only, so the connect
    // ends with the mode's own failure, after the parameters were taken from the row.
    TdmModuleManager& registry = *modules->ModuleManager;
    // The identifier and the first cloud server are set first, because the new registry row takes
    // its values from these settings.
    Settings().SetValue("VARNAPI_IDENTIFIER", "8936000000000000001");
    Settings().SetValue("VARNAPI_SERVER", registry.mdCloud()->IsEmpty() ? QString()
                                                                          : registry.mdCloud()->FieldByName("UID").AsString());
    ASSERT_FALSE(Settings().AsString("VARNAPI_SERVER").isEmpty());
    const QString uid = registry.AddModuleToManager(cmVarnApi);
    ASSERT_FALSE(uid.isEmpty());
    // With the identifier cleared afterwards, a correct value later can only have come from the
    // row.
    Settings().SetValue("VARNAPI_IDENTIFIER", QString());
    Settings().SetValue("ADMIN_PASSWORD", "9876");
    // The refresh brings in the new row, and locating it makes it current, which the direct
    // connect reads.
    registry.Refresh();
    ASSERT_TRUE(registry.mdModule()->Locate("UID", uid));
    window->ShowPage(pgModuleManager);
    ASSERT_TRUE(Action(window, "actDirectConnect")->isEnabled());
    Action(window, "actDirectConnect")->trigger();
    EXPECT_EQ(window->CurrentPage(), pgConnection);
    EXPECT_EQ(window->ConnectionModeValue(), int(cmVarnApi));
    EXPECT_EQ(Settings().AsString("VARNAPI_IDENTIFIER"), "8936000000000000001");
    // The missing-identifier warning must not appear, because the identifier came from the row.
    EXPECT_FALSE(window->ModuleNameChange());
    EXPECT_FALSE(messages.Contains(Msg("MissingSimIdentifier")));
}

} // namespace

namespace {

// A connection mode, the settings filled before connecting, and the message key of the warning
// expected for the first parameter still missing.
struct TConnectCase {
    TConnectionMode Mode;
    std::vector<std::pair<const char*, const char*>> Filled;
    const char* Warning;
};

TEST_F(CommandsTest, ConnectNamesTheFirstMissingParameterOfTheModeAndSendsNothing)
{
    TMessageRecorder messages;
    StartWithFiles();
    // The order shows the checks: for QIV, server, then group (shown as the password), then
    // identifier; for Kestrel, receiver then identifier; for the cloud, server then SIM
    // identifier.
    const TConnectCase cases[] = {
        {cmQIV, {}, "MissingServerAddress"},
        {cmQIV, {{"QIV_SERVER", "S1"}}, "MissingQivServerPassword"},
        {cmQIV, {{"QIV_SERVER", "S1"}, {"QIV_GROUP", "A5"}}, "MissingModuleIdentifier"},
        {cmKestrel, {}, "MissingReceiverAddress"},
        {cmKestrel, {{"KESTREL_SERVER", "S2"}}, "MissingModuleIdentifier"},
        {cmVarnApi, {}, "MissingServerAddress"},
        {cmVarnApi, {{"VARNAPI_SERVER", "S3"}}, "MissingSimIdentifier"},
    };
    for (const TConnectCase& c : cases) {
        // Every parameter of every mode is cleared per case, so only the case's filled values are
        // present.
        for (const char* f : {"QIV_SERVER", "QIV_GROUP", "QIV_IDENTIFIER", "KESTREL_SERVER", "KESTREL_IDENTIFIER",
                              "VARNAPI_SERVER", "VARNAPI_IDENTIFIER"})
            Settings().SetValue(QLatin1String(f), QString());
        // With the password present, the only thing missing in each case is a connection
        // parameter.
        Settings().SetValue("ADMIN_PASSWORD", "9876");
        window->SetConnectionMode(c.Mode);
        for (const auto& [field, value] : c.Filled)
            Settings().SetValue(QLatin1String(field), QLatin1String(value));
        messages.Clear();
        Action(window, "actConnect")->trigger();
        // Exactly one warning per case means only the first missing parameter is named.
        ASSERT_EQ(messages.Shown().size(), 1u) << c.Warning;
        EXPECT_EQ(messages.Shown()[0].Type, mtWarning) << c.Warning;
        EXPECT_EQ(messages.Shown()[0].Text, Msg(QLatin1String(c.Warning))) << c.Warning;
        // A refused connect must leave the connect action available again.
        EXPECT_FALSE(link->Connecting()) << c.Warning;
        EXPECT_TRUE(Action(window, "actConnect")->isEnabled()) << c.Warning;
    }

    // USB without a password asks first; No sends nothing.
    window->SetConnectionMode(cmUSB);
    // An empty password on USB leads to the read-only question instead of a warning.
    Settings().SetValue("ADMIN_PASSWORD", QString());
    messages.Clear();
    messages.Answer(TfrmMessageDlg::mrNo);
    Action(window, "actConnect")->trigger();
    EXPECT_TRUE(messages.Contains(Msg("ReadOnlyConnectionQuestion")));
    EXPECT_FALSE(link->Connecting());
    // Declining the question leaves the module untouched.
    EXPECT_TRUE(module->Journal().isEmpty()) << module->Journal().join('|').toStdString();
}

} // namespace

namespace {

// Both edits are made locally first. The single write afterwards must carry the changed input and
// the deletion to the module.
TEST_F(CommandsTest, RowCommandsOfInputsAndMobileDevicesReachTheModuleOnWrite)
{
    TMessageRecorder messages;
    StartWithFiles();
    ASSERT_TRUE(ConnectAndRead());

    // Modify on the Inputs page opens the input editor on the current row; OK keeps the change.
    window->ShowPage(pgInputs);
    TMemTable* incf = modules->Incf->mdIncf();
    ASSERT_GT(incf->RecordCount(), 0);
    incf->First();
    const QString input = incf->FieldByName("UID").AsString();
    bool opened = false;
    // The timer is armed before the trigger because the editor runs modally, and the trigger
    // returns only after the editor is closed. It fires inside the editor's event loop and finds
    // the visible dialog among the window's children.
    QTimer::singleShot(50, window, [&] {
        for (TfrmIncfDlg* dlg : window->findChildren<TfrmIncfDlg*>())
            if (dlg->isVisible()) {
                opened = true;
                // The sensitivity is set and confirmed with OK, so the value must land in the ISEN
                // field of the same input.
                dlg->SensitivityBox()->setValue(1500);
                dlg->actOK()->trigger();
            }
    });
    ASSERT_TRUE(Action(window, "actModify")->isEnabled());
    Action(window, "actModify")->trigger();
    ASSERT_TRUE(opened);
    // The row is located again by UID rather than assuming the current record stayed put.
    ASSERT_TRUE(incf->Locate("UID", input));
    EXPECT_EQ(incf->FieldByName("ISEN").AsInteger(), 1500);

    // Delete on the Mobile devices page asks first; Yes removes the current device.
    window->ShowPage(pgAppids);
    TMemTable* appids = modules->Appids->mdAppids();
    const int devices = appids->RecordCount();
    ASSERT_GT(devices, 0);
    // No keeps the count, and Yes removes exactly one device.
    messages.Answer(TfrmMessageDlg::mrNo);
    Action(window, "actDelete")->trigger();
    EXPECT_TRUE(messages.Contains(Msg("DeleteAppidQuestion")));
    EXPECT_EQ(appids->RecordCount(), devices);
    messages.Answer(TfrmMessageDlg::mrYes);
    Action(window, "actDelete")->trigger();
    EXPECT_EQ(appids->RecordCount(), devices - 1);

    module->ClearJournal();
    window->ShowPage(pgGeneral);
    window->Write();
    // The write is finished when the status is back to 0, the data slot has no job, and the window
    // is enabled again.
    ASSERT_TRUE(PumpUntil([&] {
        return Settings().AsInteger("READ_WRITE_OPERATION_STATUS") == 0 && !link->DataSlot()->HasJob() && !window->Disabled();
    }, 20000));
    const QStringList journal = module->Journal();
    // The inputs entry must name this input's UID and carry the new sensitivity.
    EXPECT_FALSE(journal.filter(QRegularExpression("^INCF::<uid=" + input + ">::.*<isen=1500>")).isEmpty())
        << journal.join('|').toStdString();
    // The deleted device goes out as an APPIDS entry with the delete marker for a record.
    EXPECT_FALSE(journal.filter(QRegularExpression("^APPIDS::<uid=.*>::\\[\\*\\]::\\{<DEL>\\}$")).isEmpty())
        << journal.join('|').toStdString();
}

} // namespace

namespace {

// The direct-IP mode: the module's address typed on the Connection mode page, the module
// served over UDP by the simulator.
TEST_F(CommandsTest, TheWindowConnectsAndReadsOverDirectUdp)
{
    TMessageRecorder messages;
    // Only direct UDP gets a connector. Other network modes would get none.
    networkConnectors = [](TConnectionMode mode) -> std::shared_ptr<TConnector> {
        return mode == cmUDP ? std::make_shared<TUDPConnector>() : nullptr;
    };
    StartWithFiles();
    // The server is created after Start, because the module it serves exists only then.
    TSimUdpServer udp(*module);
    QString error;
    // Port 0 leaves the choice of port to the system, and Port() reports the result for the
    // address below.
    ASSERT_TRUE(udp.Listen(0, &error)) << error.toStdString();
    window->SetConnectionMode(cmUDP);
    EXPECT_TRUE(window->ConnectionPage()->UdpAddressEditor()->isVisible());
    Settings().SetValue("ADMIN_PASSWORD", "9876");
    Action(window, "actConnect")->trigger();
    // With no address typed, the connect stops at the missing-address warning.
    EXPECT_TRUE(messages.Contains(Msg("MissingModuleIpAddress")));
    EXPECT_FALSE(link->Connecting());

    Settings().SetValue("UDP_ADDRESS", QString("127.0.0.1:%1").arg(udp.Port()));
    ASSERT_TRUE(ConnectAndRead()) << messages.Texts().join('|').toStdString();
    EXPECT_EQ(window->FormMode(), fmConnected);
    EXPECT_GT(modules->Incf->mdIncf()->RecordCount(), 0);
    // One connect, read included, made exactly one key exchange with the server.
    EXPECT_EQ(udp.KeyExchanges(), 1);
    Action(window, "actDisconnect")->trigger();
    ASSERT_TRUE(PumpUntil([&] { return !window->Connected() && !link->Connected(); }, 10000));
}

} // namespace

namespace {

// The cloud mode: the relay service in front of the simulated module, reached through the
// registry's cloud server entry.
TEST_F(CommandsTest, TheWindowConnectsAndReadsOverTheCloudRelay)
{
    TMessageRecorder messages;
    // Only the cloud mode gets a connector, a TCP one that reaches the relay.
    networkConnectors = [](TConnectionMode mode) -> std::shared_ptr<TConnector> {
        return mode == cmVarnApi ? std::make_shared<TTCPConnector>() : nullptr;
    };
    StartWithFiles();
    TSimRelayServer relay(*module);
    QString error;
    ASSERT_TRUE(relay.Listen(0, &error)) << error.toStdString();
    TdmModuleManager& registry = *modules->ModuleManager;
    // The first cloud server of a fresh registry is pointed at the local relay through its server
    // configuration row.
    ASSERT_FALSE(registry.mdCloud()->IsEmpty());
    const QString server = registry.mdCloud()->FieldByName("UID").AsString();
    ASSERT_TRUE(registry.mdServer()->Locate("UID", server));
    const QString config = registry.mdServer()->FieldByName("UID_SERVER_CONFIG").AsString();
    TMemTable* configs = registry.mdServerConfigCloud();
    ASSERT_TRUE(configs->Locate("UID", config));
    configs->Edit();
    configs->FieldByName("ADDRESS").SetAsString("127.0.0.1");
    configs->FieldByName("PORT").SetValue(int(relay.Port()));
    configs->Post();
    // The registry's parameter lookup already returns the relay's port, so the connect will use
    // the edited row.
    ASSERT_EQ(registry.GetServerParameters(server).Port, int(relay.Port()));

    window->SetConnectionMode(cmVarnApi);
    Settings().SetValue("VARNAPI_SERVER", server);
    // A non-empty identifier is required, or the connect would stop at the missing-SIM warning.
    Settings().SetValue("VARNAPI_IDENTIFIER", "8936304419071234567");
    ASSERT_TRUE(ConnectAndRead()) << messages.Texts().join('|').toStdString();
    EXPECT_EQ(window->FormMode(), fmConnected);
    EXPECT_GT(modules->Incf->mdIncf()->RecordCount(), 0);
    Action(window, "actDisconnect")->trigger();
    ASSERT_TRUE(PumpUntil([&] { return !window->Connected() && !link->Connected(); }, 10000));
}

} // namespace

namespace {

// The QIV mode: the simulated module behind the simulator's QIV server, reached through a
// receiving server of the registry with its group (the server password) and the module's
// identifier; then the same server refusing the program, which the window tells the user.
TEST_F(CommandsTest, TheWindowConnectsAndReadsThroughAQivServerAndShowsARefusal)
{
    TMessageRecorder messages;
    // Only the QIV mode gets a connector.
    networkConnectors = [](TConnectionMode mode) -> std::shared_ptr<TConnector> {
        return mode == cmQIV ? std::make_shared<TQivConnector>() : nullptr;
    };
    StartWithFiles();
    TSimQivOptions options;
    options.ModuleIdentifier = 0x0BA123;   // group "A5" gives the prefix 0BA
    TSimQivServer qiv(*module, options);
    QString error;
    ASSERT_TRUE(qiv.Listen(0, &error)) << error.toStdString();
    TdmModuleManager& registry = *modules->ModuleManager;
    // The receiving server is stored with its settings in the Kestrel configuration table.
    // PROTOCOL 1 marks this entry, while the Kestrel fixture uses 0. The password holds the group.
    registry.AppendServer();
    registry.mdServer()->FieldByName("NAME").SetAsString("Alarm centre");
    registry.mdServerConfigKestrel()->FieldByName("PROTOCOL").SetValue(1);
    registry.mdServerConfigKestrel()->FieldByName("ADDRESS").SetAsString("127.0.0.1");
    registry.mdServerConfigKestrel()->FieldByName("PORT").SetValue(int(qiv.Port()));
    registry.mdServerConfigKestrel()->FieldByName("PASSWORD").SetAsString("A5");
    const QString server = registry.mdServer()->FieldByName("UID").AsString();
    registry.PostServer();

    window->SetConnectionMode(cmQIV);
    Settings().SetValue("QIV_SERVER", server);
    Settings().SetValue("QIV_GROUP", "A5");
    // The group "A5" and the identifier "123" together must give the identifier set on the
    // simulated server.
    Settings().SetValue("QIV_IDENTIFIER", "123");
    ASSERT_TRUE(ConnectAndRead()) << messages.Texts().join('|').toStdString();
    EXPECT_EQ(window->FormMode(), fmConnected);
    EXPECT_GT(modules->Incf->mdIncf()->RecordCount(), 0);
    // The first line the server received records the login that the connector made.
    EXPECT_EQ(qiv.Received().value(0), "AUTH 0BAFFE>0BA123 ok");
    Action(window, "actDisconnect")->trigger();
    ASSERT_TRUE(PumpUntil([&] { return !window->Connected() && !link->Connected(); }, 10000));

    // The same running server now refuses. The refusal must reach the user as a message and leave
    // no connection.
    options.Refuse = true;
    qiv.SetOptions(options);
    Settings().SetValue("ADMIN_PASSWORD", "9876");
    // The password is set again before connecting, since the earlier read may have changed it.
    window->Connect();
    ASSERT_TRUE(PumpUntil([&] { return messages.Contains(Msg("BlockedByServer")); }, 10000)) << messages.Texts().join('|').toStdString();
    ASSERT_TRUE(PumpUntil([&] { return !link->Connecting() && !link->Connected(); }, 10000));
    EXPECT_FALSE(window->Connected());
}

// The Kestrel mode: the simulator's Kestrel server in front of the module, registered as a
// receiving server; a refusal reaches the window as its message.
class KestrelWindowTest : public CommandsTest {
protected:
    // Builds the fixture, starts a Kestrel server on a free port, registers it as a receiving
    // server and sets the Kestrel mode with its server and identifier. Tests call this instead of
    // StartWithFiles.
    void StartKestrel(const TSimKestrelOptions& options)
    {
        networkConnectors = [](TConnectionMode mode) -> std::shared_ptr<TConnector> {
            if (mode != cmKestrel)
                return nullptr;
            auto client = std::make_unique<TKestrelClient>();
            TKestrelTimings timings;
            // A short retry interval keeps the refusal cases within the waits below.
            timings.RetryInterval = std::chrono::milliseconds(100);
            client->SetTimings(timings);
            return std::make_shared<TKestrelConnector>(std::move(client));
        };
        StartWithFiles();
        // The server is created only after Start, because the module exists only then.
        server = std::make_unique<TSimKestrelServer>(*module, options);
        QString error;
        ASSERT_TRUE(server->Listen(0, &error)) << error.toStdString();
        TdmModuleManager& registry = *modules->ModuleManager;
        registry.AppendServer();
        registry.mdServer()->FieldByName("NAME").SetAsString("Kestrel centre");
        // PROTOCOL 0 marks this entry as a Kestrel receiver.
        registry.mdServerConfigKestrel()->FieldByName("PROTOCOL").SetValue(0);
        registry.mdServerConfigKestrel()->FieldByName("ADDRESS").SetAsString("127.0.0.1");
        registry.mdServerConfigKestrel()->FieldByName("PORT").SetValue(int(server->Port()));
        const QString uid = registry.mdServer()->FieldByName("UID").AsString();
        registry.PostServer();
        // This confirms that posting the row made its port visible to the lookup the connect will
        // use.
        ASSERT_EQ(registry.GetServerParameters(uid).Port, int(server->Port()));
        window->SetConnectionMode(cmKestrel);
        Settings().SetValue("KESTREL_SERVER", uid);
        Settings().SetValue("KESTREL_IDENTIFIER", "0A:1B:2C:3D:4E:5F");
    }
    void TearDown() override
    {
        // The server must go before the base teardown releases the module it holds.
        server.reset();   // it holds the module
        CommandsTest::TearDown();
    }
    // Empty until StartKestrel. The teardown resets it first.
    std::unique_ptr<TSimKestrelServer> server;
};

TEST_F(KestrelWindowTest, TheWindowConnectsAndReadsOverAKestrelServer)
{
    TMessageRecorder messages;
    StartKestrel({});
    ASSERT_TRUE(ConnectAndRead()) << messages.Texts().join('|').toStdString();
    EXPECT_EQ(window->FormMode(), fmConnected);
    EXPECT_GT(modules->Incf->mdIncf()->RecordCount(), 0);
    // The server confirms it linked the program to the module.
    EXPECT_TRUE(server->ModuleLinked());
    Action(window, "actDisconnect")->trigger();
    ASSERT_TRUE(PumpUntil([&] { return !window->Connected() && !link->Connected(); }, 10000));
}

TEST_F(KestrelWindowTest, ARefusalReachesTheWindowsMessage)
{
    // Each refusal text the server sends, with the message key the window must show for it.
    const struct {
        const char* Refusal;
        const char* Message;
    } cases[] = {{"ACCESS DENIED", "BlockedByServer"}, {"DEVICE OFFLINE", "ModuleOfflineOrBusy"}, {"BUSY", "ModuleOfflineOrBusy"}};
    // Each case builds a whole fixture and tears it down itself, with its own recorder. The
    // framework's later TearDown then finds the window and the link already gone, and skips them
    // by its null checks.
    for (const auto& k : cases) {
        TMessageRecorder messages;
        TSimKestrelOptions options;
        options.LinkRefusal = QString::fromLatin1(k.Refusal);
        StartKestrel(options);
        Settings().SetValue("ADMIN_PASSWORD", "9876");
        window->Connect();
        ASSERT_TRUE(PumpUntil([&] { return messages.Contains(Msg(QString::fromLatin1(k.Message))); }, 15000))
            << k.Refusal << ": " << messages.Texts().join('|').toStdString();
        ASSERT_TRUE(PumpUntil([&] { return !link->Connecting() && !window->Connected(); }, 10000)) << k.Refusal;
        // The refusal came before any traffic, so the module's journal stays empty.
        EXPECT_TRUE(module->Journal().isEmpty()) << k.Refusal;
        // The next StartKestrel begins from a clean fixture after this teardown.
        TearDown();
    }
}

} // namespace
