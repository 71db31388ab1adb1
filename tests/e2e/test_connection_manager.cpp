// The connection manager over the production USB link against the simulated module: the
// connect sequence, refusals, the goodbye and a lost link in the middle of a read.

#include "Common.Messages.h"
#include "Connection.Manager.h"
#include "link/LinkSimFixture.h"

#include <gtest/gtest.h>

namespace {

// A stand-in for the main controller that records what the manager asked of it.
struct TClientLog {
    QStringList Events;
    QStringList Uids;
    QStringList Privileges;
    int FcfgChecks = 0;
    int Reads = 0;
    int AfterDisconnects = 0;
    bool Pro = false, Wifi = false;
    QStringList ReadLines;
    bool ReadDone = false;
    bool ReadFailed = false;
};

class ConnectionManagerTest : public ::testing::Test {
protected:
    void Start(const char* overrides = "{}")
    {
        TSimScenario scenario;
        QString error;
        ASSERT_TRUE(MakeFastScenario(overrides, &scenario, &error)) << error.toStdString();
        module = std::make_unique<TSimModule>(scenario);
        manager = std::make_unique<TConnectionManager>([this](TConnectionMode mode) -> std::shared_ptr<TConnector> {
            if (mode != cmUSB)
                return nullptr;
            return std::make_shared<THIDConnector>(std::make_unique<TDeviceRef>(module->Device()));
        });
        TConnectionManagerClient client;
        client.AddRemoterEvent = [this](const QString& t) { log.Events << t; };
        client.SetEdition = [this](bool pro, bool wifi) { log.Pro = pro; log.Wifi = wifi; };
        client.InitUID = [this] { log.Uids << manager->DataSlot()->ResultText(); };
        client.SetAdminPrivileges = [this] { log.Privileges << manager->DataSlot()->ResultText(); };
        client.FcfgChecked = [this] { ++log.FcfgChecks; manager->DataSlot()->ResultText(); };
        client.AfterDisconnect = [this] { ++log.AfterDisconnects; };
        client.SlogChannels = [] { return QStringLiteral("STATE,DEBUG,MSG,GSMA"); };
        client.EnabledSlogTags = [] { return QStringLiteral("STATE,DBEV,DEBUG,MSG,GSMA"); };
        client.EventsFollow = [] { return false; };
        client.ReadTables = [this] {
            ++log.Reads;
            TJob job;
            job.JobType = jtMultiSelect;
            for (const char* t : {"CFG", "INCF", "INEV", "REPSCH", "MSCL"})
                job.Todos << QStringLiteral("SELECT") + Commands::ETX + QLatin1String(t) + Commands::ETX;
            job.CallbackProcedure = [this] { log.ReadLines = manager->DataSlot()->Result(); log.ReadDone = true; };
            job.CallbackProcedureCaseOfFailure = [this] { log.ReadFailed = true; };
            while (!manager->DataSlot()->CreateJob(job))
                QThread::msleep(10);
        };
        manager->SetClient(client);
        manager->Start();
    }

    void TearDown() override
    {
        manager.reset();
        module.reset();
    }

    bool SequenceEnded(int timeoutMs = 10000)
    {
        return PumpUntil([&] { return !manager->Connecting() && manager->ProgressbarTransferMode() == tmNone
                                      && manager->IsIdentifiedModuleType() != miNone; },
                         timeoutMs);
    }

    TLogCapture capture;
    TClientLog log;
    std::unique_ptr<TSimModule> module;
    std::unique_ptr<TConnectionManager> manager;
};

TEST(ModuleTypeDecision, GenerationEditionAndRefusals)
{
    struct Case { const char* reply; int major; TModuleIdentification id; int generation; bool pro, wifi; const char* event; };
    const Case cases[] = {
        {"Version:HW_Description=NovaSet_PRO_LTE*#1", 1, miYes, 1, true, false, ""},
        {"Version:HW_Description=NovaSet_Pro_W*#1", 1, miYes, 1, false, true, ""},
        {"Version:HW_Description=NovaSet_Pro_3G*#1", 2, miNo, 1, false, false, "version 1.x"},
        {"Version:HW_Description=NovaSet_PRO_LTE", 1, miNo, 2, false, false, "newer version 2.x"},
        {"Version:HW_Description=NovaSet_PRO_LTE", 2, miYes, 2, true, false, ""},
        {"Version:HW_Description=GateKeeper_X*#1", 1, miNo, 0, false, false, "unknown module type"},
        {"Version:HW_Description=", 1, miNone, 0, false, false, ""},
        {"garbage", 1, miNone, 0, false, false, ""},
    };
    for (const Case& c : cases) {
        const auto d = TConnectionManager::DecideModuleType(QString::fromLatin1(c.reply), c.major);
        EXPECT_EQ(d.Identification, c.id) << c.reply;
        EXPECT_EQ(d.Generation, c.generation) << c.reply;
        EXPECT_EQ(d.Pro, c.pro) << c.reply;
        EXPECT_EQ(d.Wifi, c.wifi) << c.reply;
        EXPECT_TRUE(d.RemoterEvent.contains(QLatin1String(c.event))) << c.reply << " " << d.RemoterEvent.toStdString();
        EXPECT_EQ(d.RemoterEvent.isEmpty(), QLatin1String(c.event).isEmpty()) << c.reply;
    }
}

TEST_F(ConnectionManagerTest, WithoutPasswordTheModuleIsIdentifiedButNoTableIsRead)
{
    Start();
    manager->Connect(QString(), TConnectorConfig());
    ASSERT_TRUE(SequenceEnded());
    EXPECT_TRUE(manager->Connected());
    EXPECT_EQ(manager->IsIdentifiedModuleType(), miYes);
    EXPECT_TRUE(log.Pro);
    ASSERT_EQ(log.Uids.size(), 1);
    EXPECT_TRUE(log.Uids[0].startsWith("ID:UID=")) << log.Uids[0].toStdString();
    EXPECT_EQ(log.Privileges.size(), 1);
    EXPECT_EQ(log.FcfgChecks, 1);
    EXPECT_EQ(log.Reads, 0);
    const QStringList journal = module->Journal();
    EXPECT_TRUE(journal.filter("PERM:").isEmpty()) << journal.join('|').toStdString();
    EXPECT_FALSE(journal.filter("Version:HW_Description?").isEmpty());
    EXPECT_FALSE(journal.filter("SLOG:ENABLED=STATE,DEBUG,MSG,GSMA").isEmpty());
    EXPECT_FALSE(journal.filter("REM:STATE=1").isEmpty());
    EXPECT_TRUE(journal.filter("SELECT").isEmpty());
    EXPECT_TRUE(log.Events.contains(Msg("ReConnecting")));
    EXPECT_TRUE(log.Events.contains(Msg("ReConnected")));
}

TEST_F(ConnectionManagerTest, WithPasswordTheTablesAreReadOnceAndGoodbyeIsSaid)
{
    Start();
    manager->Connect(Digest("9876"), TConnectorConfig());
    ASSERT_TRUE(SequenceEnded());
    ASSERT_TRUE(PumpUntil([&] { return log.ReadDone || log.ReadFailed; }, 20000));
    EXPECT_TRUE(log.ReadDone);
    EXPECT_EQ(log.Reads, 1);
    ASSERT_EQ(log.Privileges.size(), 1);
    EXPECT_TRUE(log.Privileges[0].contains("SUPER_ADMIN_PASSWORD_ACCEPTED")) << log.Privileges[0].toStdString();
    EXPECT_FALSE(log.ReadLines.filter(QStringLiteral("INCF") + Commands::ETX).isEmpty());
    // The password never shows in the clear.
    for (const QString& line : capture.Lines())
        EXPECT_FALSE(line.contains(Digest("9876"))) << line.toStdString();

    module->ClearJournal();
    manager->Disconnect();
    ASSERT_TRUE(PumpUntil([&] { return !manager->Connected() && log.AfterDisconnects > 0; }));
    const QStringList journal = module->Journal();
    const qsizetype state = journal.indexOf(QRegularExpression(".*REM:STATE=0.*"));
    const qsizetype slog = journal.indexOf(QRegularExpression(".*SLOG:ENABLED=DEBUG,GSMA,GSMB.*"));
    const qsizetype stop = journal.indexOf(QRegularExpression(".*REM:STOP=1.*"));
    EXPECT_GE(state, 0) << journal.join('|').toStdString();
    EXPECT_GT(slog, state);
    EXPECT_GT(stop, slog);
    EXPECT_TRUE(log.Events.contains(Msg("ReDisconnecting")));
}

TEST_F(ConnectionManagerTest, ModuleOfAnotherGenerationIsRefusedAndDisconnected)
{
    Start(R"({"module": {"type": "NovaSet_PRO_3G", "generation": 0}})");
    manager->Connect(Digest("9876"), TConnectorConfig());
    ASSERT_TRUE(PumpUntil([&] { return manager->IsIdentifiedModuleType() == miNo && !manager->Connected(); }, 10000));
    EXPECT_TRUE(log.Events.filter("0.x").size() == 1) << log.Events.join('|').toStdString();
    EXPECT_TRUE(log.Uids.isEmpty());
    EXPECT_EQ(log.Reads, 0);
    EXPECT_TRUE(module->Journal().filter("ID:UID?").isEmpty());
}

TEST_F(ConnectionManagerTest, ALinkLostInTheMiddleOfAReadResumesWithoutASecondRead)
{
    // A slow link, so that the read is surely running when the cable is pulled.
    Start(R"({"link": {"latencyMs": 2, "reportsPerMs": 0}})");
    manager->Connect(Digest("9876"), TConnectorConfig());
    ASSERT_TRUE(PumpUntil([&] { return module->Journal().filter("INCF").size() > 0; }, 20000));
    module->DropLink(400);
    ASSERT_TRUE(PumpUntil([&] { return log.ReadDone || log.ReadFailed; }, 30000));
    EXPECT_TRUE(log.ReadDone);
    EXPECT_FALSE(log.ReadFailed);
    EXPECT_EQ(log.Reads, 1);
    EXPECT_GE(log.Uids.size(), 2);   // the sequence ran again after the link came back
    // Every input row arrived exactly once.
    const QStringList incf = log.ReadLines.filter(QRegularExpression("^INCF" + QString(Commands::ETX)));
    EXPECT_EQ(incf.size(), module->Rows("INCF").size());
}

// A link that drops and is back sooner than the manager looks (shorter than one of its rounds,
// or while it is busy with the connect sequence) has still cost the module its session: login,
// information stream and remote state are gone. The sequence must run again.
TEST_F(ConnectionManagerTest, ALinkBackSoonerThanTheManagerLooksRerunsTheConnectSequence)
{
    struct Case {
        const char* name;
        const char* overrides;
        bool restartCommand;   // the tool restarts the module; otherwise the link drops by itself
    };
    const Case cases[] = {
        // Dropped on the information stream set-up, back after 20 ms, while the sequence runs.
        {"replug during the connect sequence",
         R"({"faults": [{"type": "drop", "onKey": "SLOG:ENABLED=STATE", "downMs": 20}]})", false},
        // The restart command: the module answers, restarts at once and is back 20 ms later.
        {"restart command", R"({"timing": {"restartDelayMs": 0, "restartDownMs": 20}})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log = TClientLog();
        Start(c.overrides);
        manager->Connect(Digest("9876"), TConnectorConfig());
        ASSERT_TRUE(SequenceEnded());
        ASSERT_TRUE(PumpUntil([&] { return log.ReadDone || log.ReadFailed; }, 20000));
        if (c.restartCommand) {
            ASSERT_EQ(log.Uids.size(), 1);
            TJob restart;
            restart.JobType = jtWrite;
            restart.Todo = QStringLiteral("IPState:SRTime=86395");
            restart.SilentMode = true;
            ASSERT_TRUE(manager->DataSlot()->CreateJob(restart));
            ASSERT_TRUE(PumpUntil([&] { return module->RestartCount() == 1; }, 10000));
        }
        // Back to a module that knows this tool: logged in, streaming, in remote state.
        ASSERT_TRUE(PumpUntil([&] {
            return log.Uids.size() >= 2 && !manager->Connecting() && manager->ProgressbarTransferMode() == tmNone
                   && module->AccessLevel() == 2 && module->Property("REM:STATE") == "1"
                   && module->StreamTags().contains("STATE");
        }, 15000)) << "uids " << log.Uids.size() << ", level " << module->AccessLevel() << ", state "
                   << module->Property("REM:STATE").toStdString() << ", tags "
                   << module->StreamTags().join(',').toStdString();
        EXPECT_TRUE(manager->Connected());
        if (!c.restartCommand) {
            // The read queued in the lost session goes on and is not asked twice. Only when the
            // module was back before that read went out (the drop lasts 20 ms and the manager has
            // not looked yet) does its new session refuse the read, and the rerun sequence then
            // asks once more; either way the tables end read.
            EXPECT_TRUE(log.Reads == 1 || (log.Reads == 2 && log.ReadFailed))
                << "reads " << log.Reads << ", read failed " << log.ReadFailed;
            EXPECT_TRUE(PumpUntil([&] { return log.ReadDone; }, 20000));
        }
        TearDown();
    }
}

// Closing the program while the connect sequence runs: the sequence stops first, then the
// goodbye is said, and after it the module hears nothing more.
TEST_F(ConnectionManagerTest, ClosingDuringTheConnectSequenceStopsItBeforeTheGoodbye)
{
    Start(R"({"faults": [{"type": "delay", "onKey": "PERM:AP2", "delayMs": 400}]})");
    manager->Connect(Digest("9876"), TConnectorConfig());
    ASSERT_TRUE(PumpUntil([&] { return !module->Journal().filter("PERM:AP2").isEmpty(); }, 10000));
    manager.reset();
    const QStringList journal = module->Journal();
    const qsizetype bye = journal.indexOf(QRegularExpression(".*REM:STATE=0.*"));
    ASSERT_GE(bye, 0) << journal.join('|').toStdString();
    EXPECT_TRUE(journal.last().contains("REM:STOP=1")) << journal.join('|').toStdString();
    for (const char* step : {"SLOG:ENABLED=STATE", "REM:STATE=1", "VARN:", "SELECT", "__ROWCNT"})
        EXPECT_TRUE(journal.mid(bye).filter(QLatin1String(step)).isEmpty()) << step << ": " << journal.join('|').toStdString();
}

TEST_F(ConnectionManagerTest, ChoosingTheSameModeKeepsTheConnector)
{
    Start();
    const auto first = manager->CurrentConnector();
    manager->SetConnectionMode(cmUSB);
    EXPECT_EQ(manager->CurrentConnector(), first);
    manager->SetConnectionMode(cmUDP);   // no transport for it in this build of the test
    EXPECT_EQ(manager->CurrentConnector(), nullptr);
    EXPECT_EQ(manager->ConnectionMode(), cmUDP);
}

} // namespace
