// The connect sequence's waiting requests against a queued table read on the simulated module:
// what the sequence does while the read is paused must never change what the read delivers,
// and the read's fate must never change the sequence's own steps.

#include "Connection.Manager.h"
#include "LinkSimFixture.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

const char* const ReadList[] = {"CFG", "INCF", "INEV", "REPSCH", "MSCL"};

class ConnectSequenceTest : public ::testing::Test {
protected:
    // What a main controller stand-in saw of the manager.
    QStringList uids;
    QStringList privileges;
    int fcfgChecks = 0;
    int reads = 0;
    int readsDone = 0;
    int readsFailed = 0;
    QStringList readLines;
    // Run by the read's failure callback, on the user-interface thread.
    std::function<void()> onReadFailed;
    // Run by the identifier step's callback after recording the identifier.
    std::function<void()> onUid;

    void Start(const char* overrides, bool follow)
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
        client.InitUID = [this] {
            uids << Slot()->ResultText();
            if (onUid)
                onUid();
        };
        client.SetAdminPrivileges = [this] { privileges << Slot()->ResultText(); };
        client.FcfgChecked = [this] {
            ++fcfgChecks;
            Slot()->ResultText();
        };
        client.SlogChannels = [] { return QStringLiteral("STATE,DEBUG,MSG,GSMA"); };
        client.EnabledSlogTags = [] { return QStringLiteral("STATE,DBEV,DEBUG,MSG,GSMA"); };
        client.EventsFollow = [follow] { return follow; };
        client.ReadTables = [this] {
            ++reads;
            TJob job;
            job.JobType = jtMultiSelect;
            for (const char* t : ReadList)
                job.Todos << QStringLiteral("SELECT") + Commands::ETX + QLatin1String(t) + Commands::ETX;
            job.CallbackProcedure = [this] {
                readLines = Slot()->Result();
                ++readsDone;
            };
            job.CallbackProcedureCaseOfFailure = [this] {
                ++readsFailed;
                if (onReadFailed)
                    onReadFailed();
            };
            while (!Slot()->CreateJob(job))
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

    TDataSlot* Slot() const { return manager->DataSlot(); }

    void ExpectEveryTableAsTheModuleHasIt() const
    {
        for (const char* t : ReadList)
            EXPECT_EQ(LinesOf(readLines, QLatin1String(t)), SimRows(*module, QLatin1String(t))) << t;
    }

    TLogCapture capture;
    std::unique_ptr<TSimModule> module;
    std::unique_ptr<TConnectionManager> manager;
};

TEST_F(ConnectSequenceTest, ALinkLostInAReadWithEventFollowingOnKeepsTheRowsReadBeforeTheLoss)
{
    // A slow link, so that the read is surely under way (rows of CFG gathered, INCF paging)
    // when the cable is pulled.
    Start(R"({"link": {"latencyMs": 2, "reportsPerMs": 0}})", true);
    manager->Connect(Digest("9876"), TConnectorConfig());
    ASSERT_TRUE(PumpUntil([&] { return !module->Journal().filter(QStringLiteral("INCF::::[+")).isEmpty(); }, 20000));
    module->DropLink(400);
    ASSERT_TRUE(PumpUntil([&] { return readsDone + readsFailed > 0; }, 30000));
    EXPECT_EQ(readsDone, 1);
    EXPECT_EQ(reads, 1);
    EXPECT_GE(uids.size(), 2);   // the sequence ran again after the link came back ...
    // ... with its event-follow step, twice in all.
    EXPECT_EQ(module->Journal().filter(QStringLiteral("TAB => EVQM<00>EVREP_ADD=1")).size(), 2);
    ExpectEveryTableAsTheModuleHasIt();
}

TEST_F(ConnectSequenceTest, CancellingTheQueuedReadOfAnotherModuleLeavesThePasswordCheckAlone)
{
    Start(R"({"link": {"latencyMs": 2, "reportsPerMs": 0}})", false);
    // The main controller's answer to a different module behind the reconnected link: the
    // tables it was reading belong to the module that is gone.
    onUid = [this] {
        if (uids.size() == 2)
            Slot()->CancelQueued();
    };
    // The slot thread sits in the cancelled read's callback until the sequence has decided the
    // privileges: the order in which a busy slot thread loses the race, forced.
    onReadFailed = [this] { PumpUntil([this] { return privileges.size() >= 2; }, 5000); };
    manager->Connect(Digest("9876"), TConnectorConfig());
    ASSERT_TRUE(PumpUntil([&] { return !module->Journal().filter(QStringLiteral("INCF::::[+")).isEmpty(); }, 20000));
    module->DropLink(400);
    ASSERT_TRUE(PumpUntil([&] { return readsDone + readsFailed >= 2; }, 30000));
    EXPECT_EQ(readsFailed, 1);   // the old read, cancelled
    EXPECT_EQ(reads, 2);         // the new module's tables are read
    ASSERT_EQ(privileges.size(), 2);
    EXPECT_EQ(privileges[1], QStringLiteral("SUPER_ADMIN_PASSWORD_ACCEPTED"));
    EXPECT_EQ(fcfgChecks, 2);
    EXPECT_EQ(module->AccessLevel(), 2);
    ExpectEveryTableAsTheModuleHasIt();
}

} // namespace
