// The headless core doing the tool's main job against the simulated module over the USB link:
// connect, identify, read every table, edit, write back exactly the changes.

#include "ApplicationManager.h"
#include "CfgDM.h"
#include "Common.Messages.h"
#include "Connection.Commands.h"
#include "Connection.Manager.h"
#include "DBHelper.h"
#include "DataModules.h"
#include "EvcfgexDM.h"
#include "HmusrDM.h"
#include "HmusrgDM.h"
#include "IncfDM.h"
#include "RemoteMonitoringDM.h"
#include "MainDM.h"
#include "ModuleManagerDM.h"
#include "StatusDM.h"
#include "ControllerSimFixture.h"
#include "TestEnvironment.h"
#include "link/LinkSimFixture.h"

#include <gtest/gtest.h>

namespace {

// Drives the tool's data modules and its connection manager against a simulated module over the
// USB link. The helpers compare the tool's input table with the module's INCF rows as "uid=name"
// strings, read the data slot's pending message, build one-shot faults, and edit inputs the way
// the input editor does.
class MainControllerTest : public ControllerSimTest {
protected:
    // Waits for both flags to fall, not just Connected, so that the next ConnectAndRead does not
    // start while the goodbye is still going out. Returns false if PumpUntil gives up before that.
    bool Disconnect()
    {
        link->Disconnect();
        return PumpUntil([&] { return !link->Connected() && !link->Disconnecting(); });
    }

    // The module's inputs by identifier and name, and the tool's.
    QStringList ModuleInputs() const
    {
        QStringList out;
        // Column 0 of a module row is the uid and column 2 is the name. For example, the factory
        // row with uid INCF000001, id IN1 and name "Factory loop" gives "INCF000001=Factory loop",
        // as the factory reset test expects.
        for (const QStringList& row : module->Rows("INCF"))
            out << row.value(0) + "=" + row.value(2);
        return out;
    }
    // Whether the tool holds every input of the module, as the module has it (inputs the module
    // lacks are filled in by the tool).
    bool HoldsModuleInputs() const
    {
        // The check is one-way. Each module input must appear, with the same name, in the tool's
        // list, while extra tool inputs are allowed. A module with no inputs always passes.
        const QStringList tool = ToolInputs();
        // Scanning a QStringList with contains makes this quadratic, which is fine for the few
        // dozen inputs these scenarios hold.
        for (const QString& input : ModuleInputs())
            if (!tool.contains(input))
                return false;
        return true;
    }
    QStringList ToolInputs() const
    {
        QStringList out;
        // The loop moves the tool table's own cursor and leaves it at Eof. A caller that holds a
        // row position must locate the row again afterwards.
        TMemTable* t = modules->Incf->mdIncf();
        for (t->First(); !t->Eof(); t->Next())
            out << t->FieldByName("UID").AsString() + "=" + t->FieldByName("NAME").AsString();
        return out;
    }
    QStringList RemoterEvents() const
    {
        QStringList out;
        // Collects the EVENT text of each row in the main module's remote event log. Like
        // ToolInputs, it leaves that table's cursor at Eof.
        TMemTable* re = modules->Main->mdRemoterEvents();
        for (re->First(); !re->Eof(); re->Next())
            out << re->FieldByName("EVENT").AsString();
        return out;
    }
    QString PendingMessage()
    {
        TMessageType type = mtNone;
        QString text;
        // The type is thrown away and only the text counts. Tests that call this without using the
        // result do so to get the message from an earlier step out of the way, before the step
        // whose message they check.
        link->DataSlot()->TakeMessage(type, text);
        return text;
    }
    // Builds a fault with Times set to 1. Arguments left out stay as empty strings.
    static TSimFault Fault(TSimFaultType type, const char* table, const char* onKey = "", const char* text = "")
    {
        TSimFault f;
        f.Type = type;
        f.Table = QLatin1String(table);
        f.OnKey = QLatin1String(onKey);
        f.Text = QLatin1String(text);
        f.Times = 1;
        return f;
    }

    // What the input editor does: edit the row, post it as modified.
    void RenameInput(const char* uid, const char* name)
    {
        TMemTable* incf = modules->Incf->mdIncf();
        // A fatal assertion here returns only from this helper, not from the test. A missing uid
        // therefore shows as a failure, and the test goes on.
        ASSERT_TRUE(incf->Locate("UID", uid));
        incf->Edit();
        incf->FieldByName("NAME").SetAsString(name);
        // PostIncf with ssModified marks the row as changed. That mark is what HasModifications
        // reports and what Write sends.
        modules->Incf->PostIncf(ssModified);
    }

};

// After a connect with the super administrator password, the tool holds level 2 and may write. It
// has read as many inputs as the module holds, with matching names, and has exactly one CFG
// record. It starts with no modifications and no messages.
TEST_F(MainControllerTest, SuperAdministratorConnectReadsEveryTable)
{
    Start();
    ASSERT_TRUE(ConnectAndRead("9876")) << module->Journal().join('|').toStdString();
    EXPECT_EQ(Settings().AsInteger("ADMIN_PASSWORD_LEVEL"), 2);
    EXPECT_TRUE(Settings().AsBoolean("ENABLE_WRITE"));
    EXPECT_FALSE(Settings().AsString("UID_NEW").isEmpty());
    EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
    TMemTable* incf = modules->Incf->mdIncf();
    EXPECT_EQ(incf->RecordCount(), module->Rows("INCF").size());
    ASSERT_TRUE(incf->Locate("UID", "INCF000001"));
    // Rows("INCF")[0] is the module's first row, INCF000001, and column 2 holds its name.
    EXPECT_EQ(incf->FieldByName("NAME").AsString(), module->Rows("INCF")[0].value(2));
    EXPECT_EQ(modules->Cfg->mdCfg()->RecordCount(), 1);
    EXPECT_FALSE(modules->Main->HasModifications());
    // Same walk as RemoterEvents. It looks for the event that says super administrator rights were
    // granted.
    QStringList events;
    TMemTable* re = modules->Main->mdRemoterEvents();
    for (re->First(); !re->Eof(); re->Next())
        events << re->FieldByName("EVENT").AsString();
    EXPECT_TRUE(events.contains(Msg("ReSuperAdminAllowed"))) << events.join('|').toStdString();
}

// One renamed input makes exactly one line that names its uid. The module's second row (index 1,
// INCF000002) then carries the new name, and the row's mark is cleared. A second write therefore
// sends no INCF line at all.
TEST_F(MainControllerTest, AChangedInputIsWrittenAsOneLineAndTheNextWriteSendsNothing)
{
    Start();
    ASSERT_TRUE(ConnectAndRead("9876"));
    RenameInput("INCF000002", "Back window");
    EXPECT_TRUE(modules->Main->HasModifications());
    // The journal is cleared before each write, so it holds only the lines that this write sent.
    module->ClearJournal();
    ASSERT_TRUE(Write());
    EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
    const QStringList journal = module->Journal();
    EXPECT_FALSE(journal.filter("Back window").isEmpty()) << journal.join('|').toStdString();
    EXPECT_EQ(journal.filter("INCF000002").size(), 1) << journal.join('|').toStdString();
    EXPECT_EQ(module->Rows("INCF")[1].value(2), "Back window");
    EXPECT_FALSE(modules->Main->HasModifications());
    module->ClearJournal();
    ASSERT_TRUE(Write());
    EXPECT_TRUE(module->Journal().filter("INCF").isEmpty()) << module->Journal().join('|').toStdString();
}

// With IMPORT set, the write begins with one RESET line per entry of TdmMain::ResetList, in the
// list's order. It then sends every input, so afterwards the module has as many INCF rows as the
// tool.
TEST_F(MainControllerTest, ImportModeWriteStartsWithTheResetsInOrder)
{
    Start();
    ASSERT_TRUE(ConnectAndRead("9876"));
    Settings().SetValue("IMPORT", true);
    module->ClearJournal();
    ASSERT_TRUE(Write());
    const QStringList journal = module->Journal();
    // This guard keeps journal[i] in range inside the loop below.
    ASSERT_GE(journal.size(), TdmMain::ResetList.size());
    for (qsizetype i = 0; i < TdmMain::ResetList.size(); ++i)
        EXPECT_TRUE(journal[i].startsWith(TdmMain::ResetList[i] + "::RESET")) << i << " " << journal[i].toStdString();
    EXPECT_EQ(module->Rows("INCF").size(), modules->Incf->mdIncf()->RecordCount());
}

// A wrong password still connects and reads, but with level 0. After a disconnect, a connect with
// no password also gets level 0 and sends no SELECT. The values streamed after each ConnectAndRead
// only describe the link state if it fails.
TEST_F(MainControllerTest, WrongPasswordGivesNoRightsAndNoPasswordConnectsReadOnly)
{
    Start();
    ASSERT_TRUE(ConnectAndRead("0000")) << link->Connected() << link->Connecting() << int(link->ProgressbarTransferMode())
                                        << Settings().AsInteger("READ_WRITE_OPERATION_STATUS") << link->DataSlot()->HasJob()
                                        << module->Journal().join('|').toStdString();
    EXPECT_EQ(Settings().AsInteger("ADMIN_PASSWORD_LEVEL"), 0);
    EXPECT_FALSE(Settings().AsBoolean("AUTHENTICATION_FAILED"));   // USB never sets it
    // This waits only for Connected to fall. The ConnectAndRead that follows is relied on to cope
    // with a goodbye still in progress.
    link->Disconnect();
    ASSERT_TRUE(PumpUntil([&] { return !link->Connected(); }));
    module->ClearJournal();
    ASSERT_TRUE(ConnectAndRead(nullptr)) << link->Connected() << link->Connecting() << int(link->ProgressbarTransferMode())
                                         << Settings().AsInteger("READ_WRITE_OPERATION_STATUS") << link->DataSlot()->HasJob()
                                         << module->Journal().join('|').toStdString();
    EXPECT_EQ(Settings().AsInteger("ADMIN_PASSWORD_LEVEL"), 0);
    EXPECT_TRUE(module->Journal().filter("SELECT").isEmpty());
}

// The incf pointer is taken before the disconnect and used after the reconnect. The test thus
// relies on the input table object outliving the connection. The rename made before the disconnect
// must still be there, still marked as a modification, once the same module is read back.
TEST_F(MainControllerTest, TheSameModuleReconnectedKeepsUnsavedChanges)
{
    Start();
    ASSERT_TRUE(ConnectAndRead("9876"));
    TMemTable* incf = modules->Incf->mdIncf();
    RenameInput("INCF000003", "Unsaved");
    link->Disconnect();
    ASSERT_TRUE(PumpUntil([&] { return !link->Connected(); }));
    ASSERT_TRUE(ConnectAndRead("9876"));
    ASSERT_TRUE(incf->Locate("UID", "INCF000003"));
    EXPECT_EQ(incf->FieldByName("NAME").AsString(), "Unsaved");
    EXPECT_TRUE(modules->Main->HasModifications());
}

} // namespace

namespace {

// Edit is called only from browse state. A table already in edit or insert keeps its state, and
// the value is posted into it. Unlike RenameInput, this posts with the table's own Post, with no
// status argument.
void EditField(TMemTable& t, const QString& field, const QVariant& value)
{
    if (t.State() == TDataSetState::dsBrowse)
        t.Edit();
    t.FieldByName(field).SetValue(value);
    t.Post();
}

// Changes in five tables (CFG, INCF, HMUSRG, MSSIA and EVCFGEX) must go out as exactly five lines.
// They go in the tool's own order, not the order of editing: MSSIA, HMUSRG, INCF, EVCFGEX, then
// the config property last. After that, nothing is left to write.
TEST_F(MainControllerTest, FiveKindsOfChangeAreWrittenInOrderAndTheModuleThenEqualsTheTool)
{
    Start();
    ASSERT_TRUE(ConnectAndRead("9876"));
    EditField(*modules->Cfg->mdCfg(), "GPRS:APN1.APN", QStringLiteral("new.apn"));
    TMemTable* incf = modules->Incf->mdIncf();
    ASSERT_TRUE(incf->Locate("UID", QStringLiteral("INCF000004")));
    // An INCF change goes through ModifyIncf and PostIncf(ssModified), as in the input editor.
    // Direct posting as in EditField is used only for the other tables.
    ASSERT_TRUE(modules->Incf->ModifyIncf());
    incf->FieldByName("ZONE").SetAsString(QStringLiteral("009"));
    modules->Incf->PostIncf(ssModified);
    EditField(*modules->Hmusrg->mdHmusrg(), "PWH.DISPLAY", QStringLiteral("4321"));
    // This guard ensures that there is an MSSIA row for EditField to edit.
    ASSERT_FALSE(modules->RemoteMonitoring->mdMsSia1()->IsEmpty());
    EditField(*modules->RemoteMonitoring->mdMsSia1(), "ADDR", QStringLiteral("10.20.30.41"));
    EditField(*modules->Evcfgex->mdEvcfgex(), "CMD.DISPLAY", QStringLiteral("switch"));
    EXPECT_TRUE(modules->Main->HasModifications());

    module->ClearJournal();
    ASSERT_TRUE(Write());
    EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
    const QStringList journal = module->Journal();
    // One line per change. A sixth line would mean that something unedited was also sent.
    ASSERT_EQ(journal.size(), 5) << journal.join('\n').toStdString();
    EXPECT_TRUE(journal[0].startsWith("MSSIA")) << journal[0].toStdString();
    EXPECT_TRUE(journal[1].startsWith("HMUSRG")) << journal[1].toStdString();
    EXPECT_TRUE(journal[2].startsWith("INCF")) << journal[2].toStdString();
    // Only the start of the EVCFGEX line is checked, up to the field name. The value's encoding is
    // not tested here.
    EXPECT_TRUE(journal[3].contains("EVCFGEX::<uid=EVCFGX0001>::cmd=")) << journal[3].toStdString();
    EXPECT_TRUE(journal[4].contains("GPRS:APN1.APN=new.apn")) << journal[4].toStdString();
    EXPECT_EQ(module->Property("GPRS:APN1.APN"), "new.apn");
    // Row index 3 is INCF000004, the row whose ZONE was edited. Column 7 is where the module keeps
    // that zone.
    EXPECT_EQ(module->Rows("INCF")[3].value(7), "009");

    // The next write sends nothing, and a fresh read gives back what the tool holds.
    EXPECT_FALSE(modules->Main->HasModifications());
    // The journal is cleared again, so an empty journal after the second write proves that it sent
    // nothing.
    module->ClearJournal();
    ASSERT_TRUE(Write());
    EXPECT_TRUE(module->Journal().isEmpty()) << module->Journal().join('\n').toStdString();
}

// Storing a value in DEVICE:VERSION.FCF other than the tool's own fingerprint turns the next write
// into a full rewrite. That write starts with the resets and then sends every input. Afterwards
// the stored fingerprint is the tool's again, and IMPORT is left off.
TEST_F(MainControllerTest, AFingerprintMismatchMakesTheWriteAFullRewrite)
{
    Start();
    ASSERT_TRUE(ConnectAndRead("9876"));
    EditField(*modules->Cfg->mdCfg(), "DEVICE:VERSION.FCF", QStringLiteral("00000000000000000000000000000000"));
    EXPECT_TRUE(modules->Main->HasModifications());
    module->ClearJournal();
    ASSERT_TRUE(Write());
    const QStringList journal = module->Journal();
    ASSERT_GE(journal.size(), TdmMain::ResetList.size());
    // Only the first reset is checked here. The full order is covered by the import-mode test.
    EXPECT_TRUE(journal[0].startsWith("REPSCH::RESET")) << journal[0].toStdString();
    EXPECT_EQ(module->Rows("INCF").size(), modules->Incf->mdIncf()->RecordCount());
    EXPECT_EQ(modules->Cfg->mdCfg()->FieldByName("DEVICE:VERSION.FCF").AsString(), TdmMain::ConfigurationFingerprint());
    EXPECT_FALSE(Settings().AsBoolean("IMPORT"));
}

} // namespace

namespace {

// Unsaved edits made before a factory reset are gone once the module is back. The tool rereads the
// module, which has the same uid but only the two factory inputs and the default APN. The module's
// fingerprint no longer matches the tool's, so the next write is counted as a modification.
TEST_F(MainControllerTest, AFactoryResetThenTheSameModuleReloadsTheTables)
{
    // The reset leaves inputs of its own, so the tool can only show them by reading again.
    Start(R"({"factory": {"tables": {"INCF": [{"uid": "INCF000001", "id": "IN1", "name": "Factory loop"},
                                              {"uid": "INCF000002", "id": "IN2", "name": "Factory tamper"}]}}})");
    ASSERT_TRUE(ConnectAndRead("9876"));
    TMemTable* incf = modules->Incf->mdIncf();
    RenameInput("INCF000003", "Unsaved");
    // The uid is kept so the test can show that the module that comes back is taken as the same
    // one.
    const QString uid = Settings().AsString("UID_NEW");

    modules->Main->FactoryResestModule();
    // The flag is up as soon as the reset is asked for, before any reply. The wait below ends only
    // once it is down again.
    EXPECT_TRUE(Settings().AsBoolean("ON_FACTORY_RESET"));
    // The module restarts: the link drops, comes back, and the connect sequence runs again.
    ASSERT_TRUE(PumpUntil([&] { return !link->Connected(); }, 20000));
    // "Settled" means connected, not connecting, the reset flag down, the read/write status at 0
    // and no job in the slot. Several tests wait for this same state.
    ASSERT_TRUE(PumpUntil([&] {
        return link->Connected() && !link->Connecting() && !Settings().AsBoolean("ON_FACTORY_RESET")
               && Settings().AsInteger("READ_WRITE_OPERATION_STATUS") == 0 && !link->DataSlot()->HasJob();
    }, 30000));
    EXPECT_EQ(Settings().AsString("UID_NEW"), uid);
    EXPECT_EQ(ModuleInputs(), (QStringList{"INCF000001=Factory loop", "INCF000002=Factory tamper"}));
    EXPECT_TRUE(HoldsModuleInputs()) << ToolInputs().join('|').toStdString();
    EXPECT_FALSE(incf->Locate("NAME", "Unsaved"));
    EXPECT_EQ(modules->Cfg->mdCfg()->FieldByName("GPRS:APN1.APN").AsString(), module->Property("GPRS:APN1.APN"));
    // "internet" is the APN that this scenario's module has after the reset. The tool's CFG must
    // show the same value.
    EXPECT_EQ(module->Property("GPRS:APN1.APN"), "internet");
    EXPECT_TRUE(Settings().AsBoolean("ENABLE_WRITE"));
    // The reset module has lost its configuration fingerprint, so the next write rewrites all.
    EXPECT_NE(modules->Cfg->mdCfg()->FieldByName("DEVICE:VERSION.FCF").AsString(), TdmMain::ConfigurationFingerprint());
    EXPECT_TRUE(modules->Main->HasModifications());
}

// Only the module's error reply says a factory reset was refused: then the tool holds what it
// held, and the next connection to the module keeps the unsaved changes. An answer lost to the
// restart the reset starts is no refusal: nothing says "disabled", and the module comes back
// empty.
TEST_F(MainControllerTest, AFactoryResetIsTakenAsRefusedOnlyOnTheModulesErrorReply)
{
    // Each case gives the fault to put on the reset command and whether the tool should take the
    // outcome as a refusal.
    struct TCase {
        const char* Name;
        TSimFault Fault;
        bool Refused;
    };
    // The first case answers ERROR, which is the only reply that counts as a refusal. The second
    // replaces the answer with a line that does not say "disabled", so the tool must wait for the
    // restart.
    const TCase cases[] = {
        {"the module answers ERROR", Fault(ftError, "", "REM:FRESET"), true},
        {"the answer is lost to the restart", Fault(ftReply, "", "REM:FRESET", "REM:STATE=1\r\n"), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case starts a fresh module and manager and ends with TearDown. The first case's
        // disconnect and reconnect therefore cannot leak into the second.
        Start();
        ASSERT_TRUE(ConnectAndRead("9876"));
        RenameInput("INCF000003", "Unsaved");
        // Clears any message left by the connect, so the later check sees only the reset's
        // message.
        PendingMessage();
        // The fault is added after ConnectAndRead, so the connect sequence cannot use up its one
        // firing.
        module->AddFault(c.Fault);
        modules->Main->FactoryResestModule();
        if (c.Refused) {
            // The wait is for a message in the slot, not for the job to end. The order of those
            // two is checked just below.
            ASSERT_TRUE(PumpUntil([&] { return link->DataSlot()->MessageType() != mtNone; }, 10000));
            EXPECT_EQ(PendingMessage(), Msg("FactoryResestModuleDisabled"));
            // The slot is free before the job's callback has run on this thread.
            EXPECT_TRUE(PumpUntil([&] { return !link->DataSlot()->HasJob() && !Settings().AsBoolean("ON_FACTORY_RESET"); }, 5000));
            // A refused reset must not restart the module.
            EXPECT_EQ(module->RestartCount(), 0);
            ASSERT_TRUE(Disconnect());
            // This reconnects to the same module. The rename is expected to survive because the
            // refusal left the tables as they were.
            ASSERT_TRUE(ConnectAndRead("9876"));
            EXPECT_TRUE(modules->Incf->mdIncf()->Locate("NAME", "Unsaved")) << ToolInputs().join('|').toStdString();
            EXPECT_TRUE(modules->Main->HasModifications());
        } else {
            // Without the ERROR reply, the module restarts once, and the test waits for the same
            // settled state as after a normal factory reset.
            ASSERT_TRUE(PumpUntil([&] { return module->RestartCount() == 1; }, 20000));
            ASSERT_TRUE(PumpUntil([&] {
                return link->Connected() && !link->Connecting() && !Settings().AsBoolean("ON_FACTORY_RESET")
                       && Settings().AsInteger("READ_WRITE_OPERATION_STATUS") == 0 && !link->DataSlot()->HasJob();
            }, 30000));
            // Whatever message is waiting must not be the refusal.
            EXPECT_NE(PendingMessage(), Msg("FactoryResestModuleDisabled"));
            // The unsaved rename is gone, and the tool holds what the restarted module has.
            EXPECT_FALSE(modules->Incf->mdIncf()->Locate("NAME", "Unsaved"));
            EXPECT_TRUE(HoldsModuleInputs()) << ToolInputs().join('|').toStdString();
        }
        TearDown();
    }
}

} // namespace

namespace {

// A read that fails half-way leaves tables that are no module's configuration: nothing may be
// written from them, and the next connection to the same module reads it again.
TEST_F(MainControllerTest, AFailedReadLeavesNothingToWriteAndTheNextConnectReadsAgain)
{
    // Says how the read is stopped: by the fault itself, by Cancel on the data slot, or by a
    // disconnect of the link.
    enum TStop { stFault, stCancel, stDisconnect };
    struct Case {
        const char* name;
        TSimFault fault;
        TStop stop;
        bool message;   // "SelectFailure" shown
    };
    // The first two cases fail the read from the module's side and expect the SelectFailure
    // message. Cancel and disconnect both delay INCF's __INDEXL answer, so the test has time to
    // stop the read, and they expect no message.
    const Case cases[] = {
        {"a table answered ERROR", Fault(ftError, "APPIDS"), stFault, true},
        {"a malformed row", Fault(ftReply, "INCF", "__INDEXL", "<0><INCF000001><IN1>\r\n"), stFault, true},
        {"cancel during the read", Fault(ftDelay, "INCF", "__INDEXL"), stCancel, false},
        {"disconnect during the read", Fault(ftDelay, "INCF", "__INDEXL"), stDisconnect, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        // Every case starts from a good read with writing enabled. Only the failed reread can then
        // be what turns ENABLE_WRITE off.
        ASSERT_TRUE(ConnectAndRead("9876"));
        ASSERT_TRUE(Settings().AsBoolean("ENABLE_WRITE"));
        messages.clear();
        TSimFault fault = c.fault;
        // DelayMs is set on every fault. For the delay cases, these 600 ms keep the INCF answer
        // away long enough for the cancel or the disconnect to land mid-read.
        fault.DelayMs = 600;
        module->AddFault(fault);
        module->ClearJournal();
        Settings().SetValue("READ_WRITE_OPERATION_STATUS", 1);
        modules->Main->ReadTables();
        if (c.stop != stFault) {
            // An INCF line that asks __INDEXL in the journal shows the read has reached that
            // table, which is the moment to stop it.
            ASSERT_TRUE(PumpUntil([&] { return !module->Journal().filter("INCF::").filter("__INDEXL").isEmpty(); }, 10000));
            if (c.stop == stCancel)
                link->DataSlot()->SetCancel(true);
            else
                link->Disconnect();
        }
        ASSERT_TRUE(PumpUntil([&] { return Settings().AsInteger("READ_WRITE_OPERATION_STATUS") == 0 && !link->DataSlot()->HasJob(); },
                              20000));
        // A half-read table set must never be written, so writing stays disabled whatever stopped
        // the read.
        EXPECT_FALSE(Settings().AsBoolean("ENABLE_WRITE"));
        EXPECT_EQ(messages.contains(Msg("SelectFailure")), c.message) << messages.join('|').toStdString();
        // The module's first input name must not be in the tool. The tables from the earlier good
        // read are therefore not kept after a failed reread.
        EXPECT_FALSE(modules->Incf->mdIncf()->Locate("NAME", module->Rows("INCF")[0].value(2)));
        // The level stays at 2 whether the link is still up or has been dropped by the disconnect
        // case.
        EXPECT_EQ(Settings().AsInteger("ADMIN_PASSWORD_LEVEL"), 2);   // connected as super administrator, or offline

        // The same module again: read, not trusted.
        if (link->Connected())
            ASSERT_TRUE(Disconnect());
        module->ClearJournal();
        // Reconnecting to the same module must read INCF again, which shows as __INDEXL in the
        // journal, rather than trust the tables from before.
        ASSERT_TRUE(ConnectAndRead("9876"));
        EXPECT_FALSE(module->Journal().filter("INCF::").filter("__INDEXL").isEmpty()) << module->Journal().join('|').toStdString();
        EXPECT_TRUE(HoldsModuleInputs()) << ToolInputs().join('|').toStdString();
        EXPECT_TRUE(Settings().AsBoolean("ENABLE_WRITE"));
        TearDown();
    }
}

// A write that failed leaves the module in a state nobody knows: the next connection to it
// would read it again, but that would throw the user's changes away. They are kept, and the
// user is told.
TEST_F(MainControllerTest, AFailedWriteKeepsTheChangesAcrossAReconnectAndSaysSo)
{
    // A refused INCF line fails the write. The user's changes stay marked and are kept across a
    // reconnect, and the tool then tells the user with an UnsavedChangesKept message and event
    // instead of rereading.
    Start();
    ASSERT_TRUE(ConnectAndRead("9876"));
    RenameInput("INCF000003", "Unsaved");
    // The ERROR fault hits the first INCF line, which is the renamed INCF000003.
    module->AddFault(Fault(ftError, "INCF"));
    // Write still returns true. The failure is reported through the messages and settings below,
    // not through this return value.
    ASSERT_TRUE(Write());
    ASSERT_EQ(messages.size(), 1) << messages.join('|').toStdString();
    EXPECT_TRUE(messages[0].startsWith(Msg("ModifyFailure"))) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains("INCF::<uid=INCF000003>")) << messages[0].toStdString();   // the line refused
    EXPECT_FALSE(Settings().AsBoolean("ENABLE_WRITE"));
    EXPECT_TRUE(modules->Main->HasModifications());   // the rows keep their marks
    EXPECT_EQ(Settings().AsInteger("ADMIN_PASSWORD_LEVEL"), 2);
    EXPECT_EQ(Settings().AsInteger("READ_WRITE_OPERATION_STATUS"), 0);
    // Clears the failure message, so that after the reconnect only UnsavedChangesKept is waiting.
    PendingMessage();

    ASSERT_TRUE(Disconnect());
    module->ClearJournal();
    ASSERT_TRUE(ConnectAndRead("9876"));
    // No __INDEXL after the reconnect means the tables were not read again, which is how the
    // changes survive.
    EXPECT_TRUE(module->Journal().filter("__INDEXL").isEmpty()) << module->Journal().join('|').toStdString();
    ASSERT_TRUE(modules->Incf->mdIncf()->Locate("UID", "INCF000003"));
    EXPECT_EQ(modules->Incf->mdIncf()->FieldByName("NAME").AsString(), "Unsaved");
    EXPECT_TRUE(modules->Main->HasModifications());
    EXPECT_EQ(PendingMessage(), Msg("UnsavedChangesKept"));
    EXPECT_TRUE(RemoterEvents().contains(Msg("UnsavedChangesKept")));

}

// New firmware may store the configuration differently: the tables read before the upload are
// not trusted once the module is back, and with no unsaved change it is simply read again.
TEST_F(MainControllerTest, AfterAFirmwareUploadTheSameModuleIsReadAgain)
{
    Start();
    ASSERT_TRUE(ConnectAndRead("9876"));
    // The image is a short text header padded with zero bytes to 512 bytes. Afterwards the test
    // expects the module and the tool's CFG to show version V1.00.0.50.
    const QString file = inst.Root() + "/update.vf4";
    QByteArray image("NVFWV1.00.0.50");
    image.append(QByteArray(512 - image.size(), '\0'));
    TTestInstallation::WriteFile(file, image);
    module->ClearJournal();
    // The journal is cleared before the upload, so the __INDEXL looked for below can come only
    // from the reread after the restart.
    modules->Main->FirmwareUpload(file);
    ASSERT_TRUE(PumpUntil([&] { return module->RestartCount() == 1; }, 20000));
    // The test waits both for the reread and for the settled state. A reconnect alone would not
    // show that the tables were refreshed.
    ASSERT_TRUE(PumpUntil([&] {
        return !module->Journal().filter("__INDEXL").isEmpty() && link->Connected() && !link->Connecting()
               && Settings().AsInteger("READ_WRITE_OPERATION_STATUS") == 0 && !link->DataSlot()->HasJob();
    }, 30000)) << module->Journal().join('|').toStdString();
    EXPECT_EQ(module->FirmwareVersion(), "V1.00.0.50");
    EXPECT_EQ(modules->Cfg->mdCfg()->FieldByName("DEVICE:VERSION.DETAIL").AsString(), "V1.00.0.50");
    EXPECT_TRUE(HoldsModuleInputs()) << ToolInputs().join('|').toStdString();
    EXPECT_TRUE(Settings().AsBoolean("ENABLE_WRITE"));
}

TEST_F(MainControllerTest, AModuleWithoutIdentifierIsReadButCannotBeWritten)
{
    // When the uid query answers ERROR, the module is still read with full rights. The user gets
    // GetUIDFailure and a ReUnknownUID event, and writing stays disabled.
    Start(R"({"faults": [{"type": "error", "onKey": "ID:UID?"}]})");
    ASSERT_TRUE(ConnectAndRead("9876"));
    EXPECT_TRUE(messages.contains(Msg("GetUIDFailure"))) << messages.join('|').toStdString();
    EXPECT_TRUE(RemoterEvents().contains(Msg("ReUnknownUID")));
    EXPECT_EQ(Settings().AsInteger("ADMIN_PASSWORD_LEVEL"), 2);
    EXPECT_TRUE(HoldsModuleInputs()) << ToolInputs().join('|').toStdString();
    EXPECT_FALSE(Settings().AsBoolean("ENABLE_WRITE"));
}

// The default user the tool makes up for a module without users belongs to the module's
// group, whatever that group's identifier holds: a value the command language reserves is the
// module's own and must not fail (or end) a read that succeeded; only a write that would send
// it back refuses it, naming a table and field.
TEST_F(MainControllerTest, AGroupIdentifierTheCommandsCannotCarryIsReadAndOnlyItsWriteRefused)
{
    Start();
    // ApplyReadResult is called without any link. InitBeforeRead and status 2 prepare the tool as
    // a read in progress would.
    TdmMain& main = *modules->Main;
    main.InitBeforeRead();
    Settings().SetValue("READ_WRITE_OPERATION_STATUS", 2);
    const QString etx(QChar(Commands::ETX));
    // The two group uids test two values that cannot be sent back. One contains "::" and the other
    // contains a carriage return.
    for (const char* uid : {"HMUSRG::01", "HMUSRG\r001"}) {
        // The carriage return is shown as "\r" so the trace message stays on one line.
        SCOPED_TRACE(QString(uid).replace('\r', "\\r").toStdString());
        // One HMUSRG row, with the table name and the row separated by ETX, is applied as a
        // finished read result.
        main.ApplyReadResult({"HMUSRG" + etx + "<0><" + QString(uid) +
                              "><DEFAULT><438E2462108F4BFAB21F582DEE30C253><2147483647><11>"});
        // The status falls to 0 with no SelectFailure, so the read counts as a success even though
        // the value cannot be sent back.
        EXPECT_EQ(Settings().AsInteger("READ_WRITE_OPERATION_STATUS"), 0);
        EXPECT_FALSE(messages.contains(Msg("SelectFailure"))) << messages.join('|').toStdString();
        TMemTable* users = modules->Hmusr->mdHmusr();
        // The module sent only a group and no users, so the one user row is the default user the
        // tool adds to that group.
        ASSERT_EQ(users->RecordCount(), 1);
        users->First();
        EXPECT_EQ(users->FieldByName("GR_UID").AsString(), uid);
        try {
            // A write must throw TUnsafeValueError instead of returning. If it returns, that is a
            // failure, and the message must name the user table.
            main.WriteLines(true);
            ADD_FAILURE() << "the write took the group identifier";
        } catch (const TUnsafeValueError& e) {
            EXPECT_TRUE(QString(e.what()).contains("Table HMUSR")) << e.what();
        }
        // This resets the tool and the status, so that the second uid starts from the same state
        // as the first.
        main.InitBeforeRead();
        Settings().SetValue("READ_WRITE_OPERATION_STATUS", 2);
    }
}

TEST_F(MainControllerTest, CancelDuringTheConnectSequenceReadsNothing)
{
    // PERM:AP2 is delayed by 400 ms, so the cancel below lands while the connect sequence is still
    // waiting on the password step.
    Start(R"({"faults": [{"type": "delay", "onKey": "PERM:AP2", "delayMs": 400}]})");
    // DoBeforeConnect runs first, as the tool does before any connect, but here the test calls the
    // link's Connect itself.
    modules->Main->DoBeforeConnect();
    link->Connect(Digest("9876"), TConnectorConfig());
    ASSERT_TRUE(PumpUntil([&] { return !module->Journal().filter("PERM:AP2").isEmpty(); }, 10000));
    // What the progress dialog's Cancel does while connecting.
    link->DataSlot()->SetCancel(true);
    // Cancel is set on both the data slot and the link, and the status is reset before the
    // disconnect. These are the same four steps the progress dialog takes.
    link->SetCancel(true);
    modules->Main->ResetReadWriteOperationStatus();
    link->Disconnect();
    ASSERT_TRUE(PumpUntil([&] { return !link->Connected() && !link->Connecting() && !link->DataSlot()->HasJob(); }, 10000));
    // No table read starts. Writing stays off, the status is 0, and no message is shown or
    // waiting.
    EXPECT_TRUE(module->Journal().filter("__INDEXL").isEmpty()) << module->Journal().join('|').toStdString();
    EXPECT_FALSE(Settings().AsBoolean("ENABLE_WRITE"));
    EXPECT_EQ(Settings().AsInteger("READ_WRITE_OPERATION_STATUS"), 0);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
    EXPECT_EQ(PendingMessage(), QString());
    // The tool must not hold the module's first input name, since nothing was read.
    EXPECT_FALSE(modules->Incf->mdIncf()->Locate("NAME", module->Rows("INCF")[0].value(2)));
}

// Another module on the cable: the first one's tables and unsaved changes give way to it.
TEST_F(MainControllerTest, ADifferentModuleClearsTheTables)
{
    Start();
    ASSERT_TRUE(ConnectAndRead("9876"));
    RenameInput("INCF000003", "Unsaved");
    // The first module's uid is kept, to be checked later as UID_OLD once the second module is
    // recognised.
    const QString first = Settings().AsString("UID_NEW");
    ASSERT_TRUE(Disconnect());

    TSimScenario scenario;
    QString error;
    ASSERT_TRUE(MakeFastScenario(R"({"module": {"uid": "NSP00B00001"},
        "tables": {"INCF": [{"uid": "INCF000001", "id": "IN1", "name": "Garage"}]}})", &scenario, &error))
        << error.toStdString();
    // The connector is made anew on the other module's device.
    link->SetConnectionMode(cmUDP);
    // The mode moves to UDP before the module is replaced and back to USB after. Setting the same
    // mode again keeps the old connector, so this round trip is what makes the factory build a
    // connector on the new module's device.
    module = std::make_unique<TSimModule>(scenario);
    link->SetConnectionMode(cmUSB);
    // A connect to the second module. The test waits for UID_NEW to change, which is where the
    // tool takes it as a different module.
    modules->Main->DoBeforeConnect();
    link->Connect(Digest("9876"), TConnectorConfig());
    ASSERT_TRUE(PumpUntil([&] { return Settings().AsString("UID_NEW") == "NSP00B00001"; }, 20000));
    EXPECT_EQ(Settings().AsString("UID_OLD"), first);
    // The event gives the new uid after a colon and a space.
    EXPECT_TRUE(RemoterEvents().contains(Msg("ReNewUID") + ": NSP00B00001"));
    // Neither the unsaved rename nor "Front door", a name the new module's single Garage input
    // does not have, may be left in the tool.
    EXPECT_TRUE(ToolInputs().filter("Unsaved").isEmpty()) << ToolInputs().join('|').toStdString();
    EXPECT_TRUE(ToolInputs().filter("Front door").isEmpty()) << ToolInputs().join('|').toStdString();
}

// A module registered while one is connected takes that module's identifier and SIM number.
TEST_F(MainControllerTest, ANewRegistryModuleTakesTheConnectedModulesIdentifiers)
{
    Start();
    ASSERT_TRUE(ConnectAndRead("9876"));
    // GetStatus fills the status table. SIMID being non-empty shows that the status has arrived
    // and that the registry can take the SIM number from it.
    modules->Status->GetStatus();
    ASSERT_TRUE(PumpUntil([&] { return !modules->Status->mdModuleStatus()->FieldByName("SIMID").AsString().isEmpty(); }, 10000));
    TdmModuleManager& registry = *modules->ModuleManager;
    ASSERT_TRUE(registry.IsOpen());
    // A new registry entry made while connected gets the module's ID:UID as IDENTIFIER and the
    // ICCID that this scenario's module reports.
    registry.AppendModule();
    EXPECT_EQ(registry.mdModule()->FieldByName("IDENTIFIER").AsString(), module->Property("ID:UID"));
    EXPECT_EQ(registry.mdModule()->FieldByName("ICCID").AsString(), "89361100000012345678");
    // The entry is cancelled, so nothing is stored and the second AppendModule starts from
    // nothing.
    registry.CancelModule();

    ASSERT_TRUE(Disconnect());
    // Once the link is down, a new entry gets no identifier and no ICCID.
    registry.AppendModule();
    EXPECT_EQ(registry.mdModule()->FieldByName("IDENTIFIER").AsString(), QString());
    EXPECT_EQ(registry.mdModule()->FieldByName("ICCID").AsString(), QString());
    registry.CancelModule();
}

} // namespace
