// The connect sequence's waiting requests against a queued table read on the simulated module:
// what the sequence does while the read is paused must never change what the read delivers,
// and the read's fate must never change the sequence's own steps.

#include "Common.Messages.h"
#include "Connection.Manager.h"
#include "LinkSimFixture.h"

#include <QDateTime>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

const char* const ReadList[] = {"CFG", "INCF", "INEV", "REPSCH", "MSCL"};

// The USB connector, except that a link it has just made counts as up only NoticeMs later: the
// moment between a link that works and the manager's round that sees it, stretched so that an
// exchange surely falls into it.
class TLateNoticeConnector : public THIDConnector {
public:
    static constexpr int NoticeMs = 150;
    using THIDConnector::THIDConnector;
    bool Usable() { return THIDConnector::GetIsConnected(); }
    bool GetIsConnected() override
    {
        if (!THIDConnector::GetIsConnected()) {
            m_UpSince = -1;
            return false;
        }
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        qint64 expected = -1;
        m_UpSince.compare_exchange_strong(expected, now);
        return now - m_UpSince.load() >= NoticeMs;
    }

private:
    std::atomic<qint64> m_UpSince{-1};
};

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
    // Run by the table read hook before it queues the read.
    std::function<void()> beforeRead;
    QStringList events;
    int afterDisconnects = 0;

    void Start(const char* overrides, bool follow, bool lateNotice = false)
    {
        TSimScenario scenario;
        QString error;
        ASSERT_TRUE(MakeFastScenario(overrides, &scenario, &error)) << error.toStdString();
        module = std::make_unique<TSimModule>(scenario);
        manager = std::make_unique<TConnectionManager>([this, lateNotice](TConnectionMode mode) -> std::shared_ptr<TConnector> {
            if (mode != cmUSB)
                return nullptr;
            if (lateNotice) {
                lateConnector = std::make_shared<TLateNoticeConnector>(std::make_unique<TDeviceRef>(module->Device()));
                return lateConnector;
            }
            return std::make_shared<THIDConnector>(std::make_unique<TDeviceRef>(module->Device()));
        });
        TConnectionManagerClient client;
        client.AddRemoterEvent = [this](const QString& text) { events << text; };
        client.AfterDisconnect = [this] { ++afterDisconnects; };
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
            if (beforeRead)
                beforeRead();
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
        lateConnector.reset();
        module.reset();
    }

    TDataSlot* Slot() const { return manager->DataSlot(); }

    // What the window does when the person cancels the Connecting progress.
    void CancelLikeTheWindow()
    {
        Slot()->SetCancel(true);
        manager->SetCancel(true);
        manager->Disconnect();
    }

    bool LinkUp() const
    {
        const std::shared_ptr<TConnector> connector = manager->CurrentConnector();
        return connector && connector->IsConnected();
    }

    // Nothing runs, nothing is shown, nothing waits for a link.
    bool AtRest() const
    {
        return !manager->Connecting() && !manager->Connected() && !manager->Disconnecting() && !LinkUp()
               && manager->ProgressbarTransferMode() == tmNone && !Slot()->HasJob() && Slot()->Progress().Mode == tmNone;
    }

    int TypeQuestions() const { return module->Journal().filter(QStringLiteral("Version:HW_Description?")).size(); }

    void ExpectEveryTableAsTheModuleHasIt() const
    {
        for (const char* t : ReadList)
            EXPECT_EQ(LinesOf(readLines, QLatin1String(t)), SimRows(*module, QLatin1String(t))) << t;
    }

    TLogCapture capture;
    std::unique_ptr<TSimModule> module;
    std::unique_ptr<TConnectionManager> manager;
    std::shared_ptr<TLateNoticeConnector> lateConnector;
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

// A type reply without a value (the module was busy, or another exchange's late reply took its
// place) is asked again; a module that never tells its type ends the attempt with a message
// instead of leaving the Connecting progress up for good.
TEST_F(ConnectSequenceTest, AModuleTypeLeftUndecidedIsAskedAgainThenEndsTheAttempt)
{
    struct Case {
        const char* name;
        const char* overrides;
        bool identified;
        int questions;
    };
    const Case cases[] = {
        {"no value once", R"({"faults": [{"type": "reply", "onKey": "Version:HW_Description", "text": "Version:HW_Description=", "times": 1}]})",
         true, 2},
        {"no answer once", R"({"faults": [{"type": "silence", "onKey": "Version:HW_Description", "times": 1}]})", true, 2},
        {"refused every time", R"({"faults": [{"type": "error", "onKey": "Version:HW_Description", "times": 0}]})", false,
         TConnectionManager::ModuleTypeQuestions},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        uids.clear();
        afterDisconnects = readsDone = reads = 0;
        Start(c.overrides, false);
        manager->Connect(Digest("9876"), TConnectorConfig());
        if (c.identified) {
            ASSERT_TRUE(PumpUntil([&] { return readsDone == 1 && !manager->Connecting() && manager->ProgressbarTransferMode() == tmNone; }, 15000))
                << "connected " << manager->Connected() << ", connecting " << manager->Connecting();
            EXPECT_EQ(manager->IsIdentifiedModuleType(), miYes);
            EXPECT_EQ(uids.size(), 1);
        } else {
            ASSERT_TRUE(PumpUntil([&] { return afterDisconnects > 0 && AtRest(); }, 15000))
                << "connected " << manager->Connected() << ", connecting " << manager->Connecting();
            TMessageType type = mtNone;
            QString text;
            ASSERT_TRUE(Slot()->TakeMessage(type, text));
            EXPECT_EQ(type, mtError);
            EXPECT_EQ(text, Msg(QStringLiteral("ModuleTypeNotAnswered")));
            EXPECT_TRUE(events.contains(Msg(QStringLiteral("ReConnectionFailed")))) << events.join('|').toStdString();
            EXPECT_EQ(afterDisconnects, 1);
            EXPECT_TRUE(uids.isEmpty());
            EXPECT_EQ(reads, 0);
        }
        EXPECT_EQ(TypeQuestions(), c.questions);
        TearDown();
    }
}

// A job queued just as the link comes up, before the connect sequence has begun, waits for the
// sequence: its exchange (a count that a session without login refuses, answered late) never
// meets the module type check, and the job runs afterwards on the logged-in session.
TEST_F(ConnectSequenceTest, AJobQueuedAsTheLinkComesUpWaitsForTheConnectSequence)
{
    Start(R"({"faults": [{"type": "delay", "onKey": "INCF::", "delayMs": 300, "times": 1}]})", false, true);
    manager->Connect(Digest("9876"), TConnectorConfig());
    ASSERT_TRUE(PumpUntil([&] { return lateConnector && lateConnector->Usable(); }, 5000));
    bool done = false;
    bool failed = false;
    QString rows;
    TJob job;
    job.JobType = jtSelect;
    job.Table = QStringLiteral("INCF");
    job.CallbackProcedure = [&] {
        done = true;
        rows = Slot()->ResultText();
    };
    job.CallbackProcedureCaseOfFailure = [&] { failed = true; };
    ASSERT_TRUE(Slot()->CreateJob(job));
    ASSERT_TRUE(PumpUntil([&] { return manager->IsIdentifiedModuleType() != miNone && !manager->Connecting()
                                       && manager->ProgressbarTransferMode() == tmNone; }, 10000))
        << "connected " << manager->Connected() << ", connecting " << manager->Connecting();
    EXPECT_EQ(manager->IsIdentifiedModuleType(), miYes);
    ASSERT_TRUE(PumpUntil([&] { return done || failed; }, 10000));
    EXPECT_TRUE(done);
    EXPECT_EQ(reads, 0);   // the queued job goes on instead of a table read
    for (const QString& row : SimRows(*module, QStringLiteral("INCF")))
        EXPECT_TRUE(rows.contains(row)) << row.toStdString();
    EXPECT_EQ(TypeQuestions(), 1);
}

// A disconnect of a link that is already down has nothing to wait for: it ends at once, and the
// window hears of it once.
TEST_F(ConnectSequenceTest, ADisconnectOfALinkThatIsDownEndsAtOnce)
{
    struct Case {
        const char* name;
        const char* overrides;
        bool refusedFirst;   // a connect to a module of another generation went before
    };
    const Case cases[] = {
        {"never connected", "{}", false},
        {"after a refused module", R"({"module": {"generation": 0}})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        afterDisconnects = 0;
        Start(c.overrides, false);
        if (c.refusedFirst) {
            manager->Connect(Digest("9876"), TConnectorConfig());
            ASSERT_TRUE(PumpUntil([&] { return manager->IsIdentifiedModuleType() == miNo && afterDisconnects == 1 && AtRest(); }, 10000));
        }
        const int before = afterDisconnects;
        manager->Disconnect();
        EXPECT_TRUE(PumpUntil([&] { return !manager->Disconnecting() && AtRest(); }, 2000)) << "disconnecting " << manager->Disconnecting();
        // Once, also when the loop has had time for a few more rounds.
        PumpUntil([] { return false; }, 200);
        EXPECT_EQ(afterDisconnects, before + 1);
        TearDown();
    }
}

// The person connects and cancels again and again, at different points of the attempt. Every
// attempt ends, and a job that arrives after the cancel, with the link down and nobody bringing
// it up, fails with its message at once instead of staying queued with its progress.
TEST_F(ConnectSequenceTest, ConnectAndCancelOverAndOverLeavesNoJobWithoutALink)
{
    Start(R"({"link": {"latencyMs": 1, "reportsPerMs": 0}})", false);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const int questions = TypeQuestions();
        const int readsBefore = reads;
        manager->Connect(Digest("9876"), TConnectorConfig());
        switch (i % 3) {
        case 0: break;   // at once, before the loop has seen the connect
        case 1: ASSERT_TRUE(PumpUntil([&] { return TypeQuestions() > questions; }, 5000)); break;
        case 2: ASSERT_TRUE(PumpUntil([&] { return reads > readsBefore; }, 10000)); break;
        }
        CancelLikeTheWindow();
        ASSERT_TRUE(PumpUntil([&] { return AtRest(); }, 5000))
            << "connecting " << manager->Connecting() << ", connected " << manager->Connected() << ", disconnecting "
            << manager->Disconnecting() << ", job " << Slot()->HasJob();
        bool failed = false;
        TJob status;
        status.JobType = jtRead;
        status.Todo = QStringLiteral("ID:UID?");
        status.CallbackProcedure = [] {};
        status.CallbackProcedureCaseOfFailure = [&] { failed = true; };
        ASSERT_TRUE(Slot()->CreateJob(status));
        EXPECT_TRUE(PumpUntil([&] { return failed && AtRest(); }, 1500)) << "job " << Slot()->HasJob();
        TMessageType type = mtNone;
        QString text;
        EXPECT_TRUE(Slot()->TakeMessage(type, text) && text == Msg(QStringLiteral("ReadFailure"))) << text.toStdString();
    }
    EXPECT_EQ(reads, readsDone + readsFailed);
}

} // namespace
