// The data slot against a scripted module: the exchange primitive, the job record and hand-over,
// and the job rules that are easiest to show with replies chosen per command.

#include "Common.Messages.h"
#include "Connection.DataSlot.h"
#include "LinkTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace std::chrono_literals;

// Each test gets a fresh slot bound to a scripted connector through a fake host. The connector
// answers nothing until a test sets its Respond callback, so a command sent without a script waits
// out its timeout.
class DataSlotTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        connector = std::make_shared<TScriptedConnector>();
        host.SetConnector(connector);
        slot = std::make_unique<TDataSlot>(DataChannelIndex, smData, &host);
        // These short timeouts keep the unanswered exchanges of the reply cases brief. Tests that
        // must still be waiting when they act raise them to 20000 first.
        slot->SetBindingTimeouts(TLinkTimeouts{300, 300, 100, 100});
        slot->Start();
        // Start does not bind at once, so SetUp waits for the channel before any test writes a
        // command.
        ASSERT_TRUE(PumpUntil([&] { return slot->Channel() != nullptr; }));
    }
    void TearDown() override
    {
        // Shutdown of the hand-over begins before Stop and ends only after the slot is gone, so
        // the pair brackets the whole teardown.
        TUiHandOver::BeginShutdown();
        slot->Stop();
        // The delayed helpers are joined before the slot is destroyed, so no late Deliver reaches
        // a slot that no longer exists.
        for (std::thread& t : helpers)
            t.join();
        slot.reset();
        TUiHandOver::EndShutdown();
    }
    // The module answers each command with the reply the map gives for the first key it
    // contains; commands not in the map get no answer.
    void Answer(QList<QPair<QString, QByteArray>> replies)
    {
        // The search stops at the first matching key, so order matters.
        // WriteStopsAtTheFirstRefusedItem lists "B=2" before "PROP =>" because every written item
        // contains "PROP =>", and the wider key would otherwise always win.
        connector->Respond = [replies](TScriptedConnector& c, const QByteArray& command) {
            for (const auto& r : replies)
                if (QString::fromUtf8(command).contains(r.first)) {
                    c.Deliver(r.second);
                    return;
                }
        };
    }
    // Runs a job through the queue; true when it ended in time (cleared and, when it has
    // callbacks, one of them has run: the hand-over comes after the clearing).
    bool RunQueued(const TJob& job, int timeoutMs = 5000)
    {
        // The flag is shared because the wrapped callbacks are copies stored in the job; each copy
        // still sets the same flag the wait below reads.
        auto done = std::make_shared<std::atomic<bool>>(false);
        TJob wrapped = job;
        // This is judged on the caller's job, so a job without callbacks only waits for the slot
        // to clear.
        const bool hasCallback = job.CallbackProcedure || job.CallbackProcedureCaseOfFailure;
        if (job.CallbackProcedure)
            wrapped.CallbackProcedure = [done, f = job.CallbackProcedure] { f(); *done = true; };
        if (job.CallbackProcedureCaseOfFailure)
            wrapped.CallbackProcedureCaseOfFailure = [done, f = job.CallbackProcedureCaseOfFailure] { f(); *done = true; };
        // A refused job never runs, so the result is false without any wait.
        if (!slot->CreateJob(wrapped))
            return false;
        return PumpUntil([&] { return !slot->HasJob() && (!hasCallback || *done); }, timeoutMs);
    }
    // Each delayed action runs on its own thread and is kept in helpers, which TearDown joins, so
    // the action may capture this.
    void Later(int ms, std::function<void()> f)
    {
        helpers.emplace_back([ms, f] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            f();
        });
    }

    // The capture lives as long as the test, and tests count its lines to check what was logged.
    TLogCapture log;
    TFakeHost host;
    std::shared_ptr<TScriptedConnector> connector;
    std::unique_ptr<TDataSlot> slot;
    std::vector<std::thread> helpers;
};

// wire is the whole byte stream the module sends for any command. success and reply are what Run
// must return and leave in its text.
struct RunCase {
    const char* name;
    const char* command;
    QByteArray wire;
    bool success;
    const char* reply;
};

class RunExchange : public DataSlotTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(RunExchange, JudgesTheReply)
{
    const RunCase& c = GetParam();
    const QByteArray wire = c.wire;
    connector->Respond = [wire](TScriptedConnector& con, const QByteArray&) { con.Deliver(wire); };
    // The reply starts non-empty so the cases prove that Run overwrites it, including the failing
    // ones, which expect an empty text.
    QString reply = QStringLiteral("stale");
    EXPECT_EQ(slot->Run(true, QString::fromLatin1(c.command), reply, true, true), c.success);
    EXPECT_EQ(reply, QString::fromLatin1(c.reply));
}

// A reply is a message closed by OK or ERROR. Messages that do not match the queried key are
// skipped until a matching one arrives. A Version:HW_Description reply counts only when it was
// itself asked for. A set command takes an empty message as its answer. Line ends collapse from
// "\r\n" to "\r": "<0><A>\r\n<1><B>\r\n\r\nOK" becomes "<0><A>\r<1><B>\r". Silence and unrelated
// answers both fail.
INSTANTIATE_TEST_SUITE_P(
    Replies, RunExchange,
    ::testing::Values(
        RunCase{"QueryAnswered", "PROP => ID:UID?\r\n", "ID:UID=NSP1\r\nOK\r\n", true, "ID:UID=NSP1"},
        RunCase{"UnrelatedMessageSkipped", "PROP => ID:UID?\r\n", "GSMState:CSQ=9\r\nOK\r\nID:UID=NSP1\r\nOK\r\n", true, "ID:UID=NSP1"},
        RunCase{"TypeReplyDroppedForOtherKey", "PROP => ID:UID?\r\n",
                "Version:HW_Description=NovaSet_PRO\r\nOK\r\nID:UID=NSP1\r\nOK\r\n", true, "ID:UID=NSP1"},
        RunCase{"TypeReplyDroppedForSet", "PROP => REM:STATE=1\r\n", "Version:HW_Description=N\r\nOK\r\n\r\nOK\r\n", true, ""},
        RunCase{"TypeReplyTakenForItsOwnQuery", "PROP => Version:HW_Description?\r\n",
                "Version:HW_Description=NovaSet_PRO*#1\r\nOK\r\n", true, "Version:HW_Description=NovaSet_PRO*#1"},
        RunCase{"SetWithEmptyReply", "PROP => REM:STATE=1\r\n", "\r\nOK\r\n", true, ""},
        RunCase{"SetAnsweredError", "PROP => REM:STATE=1\r\n", "\r\nERROR\r\n", false, ""},
        RunCase{"QueryAnsweredError", "PROP => ID:UID?\r\n", "\r\nERROR\r\n", false, ""},
        RunCase{"LineFeedsRemoved", "INCF::::[+0,4]::{<__INDEXL()?><()?>}\r\n", "<0><A>\r\n<1><B>\r\n\r\nOK\r\n", true, "<0><A>\r<1><B>\r"},
        RunCase{"NoAnswer", "PROP => ID:UID?\r\n", "", false, ""},
        RunCase{"OnlyUnrelatedAnswers", "PROP => ID:UID?\r\n", "X=1\r\nOK\r\n", false, ""}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

TEST_F(DataSlotTest, ExchangeEndsAsSoonAsTheReplyIsComplete)
{
    slot->SetBindingTimeouts(TLinkTimeouts{20000, 20000, 1000, 1000});
    // The reply arrives in two parts 20 ms and 40 ms after the command. With 20-second timeouts,
    // finishing within a second shows Run returns at the closing OK.
    connector->Respond = [this](TScriptedConnector&, const QByteArray&) {
        Later(20, [this] { connector->Deliver("ID:UID=1\r\n"); });
        Later(40, [this] { connector->Deliver("OK\r\n"); });
    };
    const auto start = std::chrono::steady_clock::now();
    QString reply;
    EXPECT_TRUE(slot->Run(true, QStringLiteral("PROP => ID:UID?\r\n"), reply, true, true));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(DataSlotTest, TableCommandWaitsAHundredTimesTheTableTimeout)
{
    // Here the first timeout is 5 ms. ResetTable still succeeds on an answer that takes 250 ms, so
    // table commands wait longer than that timeout.
    slot->SetBindingTimeouts(TLinkTimeouts{5, 5000, 100, 100});
    connector->Respond = [this](TScriptedConnector&, const QByteArray&) { Later(250, [this] { connector->Deliver(Ok("")); }); };
    EXPECT_TRUE(slot->ResetTable(true, QStringLiteral("INEV")));
    EXPECT_EQ(connector->Written().last(), QStringLiteral("INEV::RESET\r\n"));

    // With no responder, DeleteRecord gets no answer. It takes between 490 ms and 2 s, which fits
    // 100 × 5 ms = 500 ms and is far below the 5000 of the second field. The failure is logged
    // with the whole table command.
    connector->Respond = nullptr;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(slot->DeleteRecord(true, QStringLiteral("HMUSR"), QStringLiteral("<uid=U1>")));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 490ms);
    EXPECT_LT(took, 2s);
    EXPECT_EQ(log.Count(QStringLiteral("Error, command = HMUSR::<uid=U1>::[*]::{<DEL>}")), 1);
}

TEST_F(DataSlotTest, CancelEndsAWaitingExchangeAtOnce)
{
    slot->SetBindingTimeouts(TLinkTimeouts{20000, 20000, 1000, 1000});
    bool success = false;
    bool failure = false;
    TJob job;
    job.JobType = jtRead;
    job.Todo = QStringLiteral("ID:UID?\rGSMState:IMEI?");
    job.CallbackProcedure = [&] { success = true; };
    job.CallbackProcedureCaseOfFailure = [&] { failure = true; };
    ASSERT_TRUE(slot->CreateJob(job));
    // The cancel must hit an exchange that is already waiting, not a job that has not yet sent
    // anything.
    ASSERT_TRUE(PumpUntil([&] { return !connector->Written().isEmpty(); }));
    const auto start = std::chrono::steady_clock::now();
    slot->SetCancel(true);
    ASSERT_TRUE(PumpUntil([&] { return failure; }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_FALSE(success);
    EXPECT_EQ(connector->Written().size(), 1);   // nothing after the cancel
    TMessageType type;
    QString text;
    EXPECT_FALSE(slot->TakeMessage(type, text));   // a cancel is no failure to report
}

TEST_F(DataSlotTest, SecondJobIsRefusedWhileOneIsQueued)
{
    // The long timeouts keep the first job waiting for its answer while the second is offered.
    slot->SetBindingTimeouts(TLinkTimeouts{20000, 20000, 1000, 1000});
    TJob first;
    first.JobType = jtRead;
    first.Todo = QStringLiteral("ID:UID?");
    ASSERT_TRUE(slot->CreateJob(first));
    ASSERT_TRUE(PumpUntil([&] { return !connector->Written().isEmpty(); }));   // running, no answer
    TJob second;
    second.JobType = jtWrite;
    EXPECT_FALSE(slot->CreateJob(second));
    // The refusal leaves the queued job untouched.
    EXPECT_EQ(slot->JobType(), jtRead);
    slot->SetCancel(true);
    ASSERT_TRUE(PumpUntil([&] { return !slot->HasJob(); }));
    EXPECT_FALSE(slot->Cancel());   // the loop took the cancel back
    // JobType reads back as jtNone once the job has been cleared.
    EXPECT_EQ(slot->JobType(), jtNone);
}

TEST_F(DataSlotTest, CallbackRunsOnTheUiThreadAndMayQueueTheNextJob)
{
    Answer({{QStringLiteral("ID:UID?"), Ok("ID:UID=NSP7")}, {QStringLiteral("REM:STATE=1"), Ok("")}});
    const auto uiThread = std::this_thread::get_id();
    std::thread::id ranOn;
    QString result;
    bool queued = false;
    bool secondDone = false;
    TJob second;
    second.JobType = jtWrite;
    second.Todo = QStringLiteral("REM:STATE=1");
    second.CallbackProcedure = [&] { secondDone = true; };
    TJob first;
    first.JobType = jtRead;
    first.Todo = QStringLiteral("ID:UID?");
    first.CallbackProcedure = [&] {
        ranOn = std::this_thread::get_id();
        result = slot->ResultText();
        // The slot is cleared before the hand-over, so a callback may read ResultText and queue
        // the next job. The test waits for that second job's own callback.
        queued = slot->CreateJob(second);
    };
    ASSERT_TRUE(slot->CreateJob(first));
    ASSERT_TRUE(PumpUntil([&] { return secondDone; }));
    EXPECT_EQ(ranOn, uiThread);
    EXPECT_EQ(result, QStringLiteral("ID:UID=NSP7"));
    EXPECT_TRUE(queued);
}

TEST_F(DataSlotTest, AJobQueuedByTheCallbackOfACancelledJobIsKept)
{
    // The first query stays unanswered until the cancel; its failure callback queues the next.
    Answer({{QStringLiteral("REM:STATE=1"), Ok("")}});
    bool queued = false;
    bool secondDone = false;
    TJob second;
    second.JobType = jtWrite;
    second.Todo = QStringLiteral("REM:STATE=1");
    second.CallbackProcedure = [&] { secondDone = true; };
    TJob first;
    first.JobType = jtRead;
    first.Todo = QStringLiteral("ID:UID?");
    // The next job is queued from the failure callback of a cancelled job. It must survive,
    // because the cancel flag is taken back before that callback runs.
    first.CallbackProcedureCaseOfFailure = [&] { queued = slot->CreateJob(second); };
    ASSERT_TRUE(slot->CreateJob(first));
    ASSERT_TRUE(PumpUntil([&] { return !connector->Written().isEmpty(); }));
    slot->SetCancel(true);
    ASSERT_TRUE(PumpUntil([&] { return secondDone; }, 3000));
    EXPECT_TRUE(queued);
    EXPECT_FALSE(slot->Cancel());
    // A write item goes out as "PROP => " followed by the item and "\r\n".
    EXPECT_EQ(connector->Written().last(), QStringLiteral("PROP => REM:STATE=1\r\n"));
}

struct WriteMessageCase {
    const char* name;
    const char* todo;
    bool moduleAccepts;
    bool silent;
    TMessageType type;
    const char* constant;   // empty: no message
};

class WriteMessages : public DataSlotTest, public ::testing::WithParamInterface<WriteMessageCase> {};

TEST_P(WriteMessages, RestartAndFactoryResetAreReportedEvenWhenSilent)
{
    const WriteMessageCase& c = GetParam();
    // Every write item contains "PROP =>", so this one reply accepts or refuses all of them.
    Answer({{QStringLiteral("PROP =>"), c.moduleAccepts ? Ok("") : ErrorReply()}});
    bool success = false;
    bool failure = false;
    TJob job;
    job.JobType = jtWrite;
    job.Todo = QString::fromLatin1(c.todo);
    job.SilentMode = c.silent;
    job.CallbackProcedure = [&] { success = true; };
    job.CallbackProcedureCaseOfFailure = [&] { failure = true; };
    ASSERT_TRUE(RunQueued(job));
    EXPECT_EQ(success, c.moduleAccepts);
    EXPECT_EQ(failure, !c.moduleAccepts);
    TMessageType type = mtNone;
    QString text;
    const bool has = slot->TakeMessage(type, text);
    // An empty constant string means the case expects no message at all.
    if (*c.constant) {
        ASSERT_TRUE(has);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(text, Msg(QString::fromLatin1(c.constant)));
    } else {
        EXPECT_FALSE(has) << text.toStdString();
    }
}

// SilentMode hides the plain writing failure only. Writes of IPState:SRTime and REM:FRESET report
// their own outcome even when silent, except an accepted factory reset, which reports nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteMessages,
    ::testing::Values(WriteMessageCase{"PlainFails", "GSM:PIN=1234\rGSM:APN=x", false, false, mtError, "WritingFailure"},
                      WriteMessageCase{"PlainFailsSilently", "GSM:PIN=1234", false, true, mtNone, ""},
                      WriteMessageCase{"PlainSucceeds", "GSM:PIN=1234", true, false, mtNone, ""},
                      WriteMessageCase{"RestartSucceedsSilent", "IPState:SRTime=86395", true, true, mtInformation, "ModuleRestartSuccess"},
                      WriteMessageCase{"RestartFailsSilent", "IPState:SRTime=86395", false, true, mtError, "ModuleRestartFailed"},
                      WriteMessageCase{"FactoryResetRefused", "REM:FRESET=1", false, true, mtError, "FactoryResestModuleDisabled"},
                      WriteMessageCase{"FactoryResetDone", "REM:FRESET=1", true, false, mtNone, ""}),
    [](const ::testing::TestParamInfo<WriteMessageCase>& info) { return std::string(info.param.name); });

TEST_F(DataSlotTest, WriteStopsAtTheFirstRefusedItem)
{
    Answer({{QStringLiteral("B=2"), ErrorReply()}, {QStringLiteral("PROP =>"), Ok("")}});
    TJob job;
    job.JobType = jtWrite;
    job.Todo = QStringLiteral("A=1\rB=2\rC=3");
    ASSERT_TRUE(RunQueued(job));
    // C=3 is never sent, because the write ends at the refused B=2.
    EXPECT_EQ(connector->Written(), (QStringList{"PROP => A=1\r\n", "PROP => B=2\r\n"}));
}

TEST_F(DataSlotTest, QuestionsAreRefused)
{
    // The slot refuses question messages by throwing std::logic_error.
    EXPECT_THROW(slot->SetMessage(mtQuestion, QStringLiteral("?")), std::logic_error);
}

TEST_F(DataSlotTest, PageWithoutRowsIsAskedAgainFromTheSameStartUntilCancelled)
{
    // The row count says there are 3 rows, but each page comes back empty. The select keeps asking
    // for the page that starts at row 0 and never advances.
    Answer({{QStringLiteral("__ROWCNT"), Ok("__ROWCNT=3,__ROWMAX=10")}, {QStringLiteral("[+"), Ok("")}});
    bool success = false;
    bool failure = false;
    TJob job;
    job.JobType = jtSelect;
    job.Table = QStringLiteral("INCF");
    job.Filter = QStringLiteral("<uid=X>");
    job.CallbackProcedure = [&] { success = true; };
    job.CallbackProcedureCaseOfFailure = [&] { failure = true; };
    ASSERT_TRUE(slot->CreateJob(job));
    ASSERT_TRUE(PumpUntil([&] { return connector->Written().size() >= 6; }));
    slot->SetCancel(true);
    ASSERT_TRUE(PumpUntil([&] { return failure; }));
    // The first written command is the row count; every later one must be the same first page,
    // with the filter inside it.
    const QStringList pages = connector->Written().mid(1);
    for (const QString& p : pages)
        EXPECT_EQ(p, QStringLiteral("INCF::<uid=X>::[+0,4]::{<__INDEXL()?><()?>}\r\n"));
    EXPECT_FALSE(success);
    EXPECT_TRUE(failure);
}

TEST_F(DataSlotTest, SelectResultTextIsAllPageReplies)
{
    // STATEX reports 5 rows. The page from row 0 returns 4 rows and the page from row 4 returns
    // the last row. The result joins both replies, with each "\r\n" turned into "\r".
    Answer({{QStringLiteral("STATEX"), Ok("TABLE= INCF\r\nV= 1\r\nMAXROWS= 9\r\nS= 1\r\nROWS= 5\r\n")},
            {QStringLiteral("[+0,"), Ok("<0><I1>\r\n<1><I2>\r\n<2><I3>\r\n<3><I4>\r\n")},
            {QStringLiteral("[+4,"), Ok("<4><I5>\r\n")}});
    QString result;
    TJob job;
    job.JobType = jtSelect;
    job.Table = QStringLiteral("INCF");
    job.CallbackProcedure = [&] { result = slot->ResultText(); };
    ASSERT_TRUE(RunQueued(job));
    EXPECT_EQ(result, QStringLiteral("<0><I1>\r<1><I2>\r<2><I3>\r<3><I4>\r<4><I5>\r"));
}

TEST_F(DataSlotTest, StatusContinuationIsCompletedInOneResult)
{
    // A status value ending in "<cntd.>" makes the job ask for REM:STS2. The value after
    // "REM:STS2=" then replaces the marker: "GSM=1;CSQ=20;" plus "PWR=13.8;".
    Answer({{QStringLiteral("REM:STS1?"), Ok("REM:STS1=GSM=1;CSQ=20;<cntd.>")}, {QStringLiteral("REM:STS2?"), Ok("REM:STS2=PWR=13.8;")}});
    QString result;
    TJob job;
    job.JobType = jtGetStatus;
    job.Todo = QStringLiteral("REM:STS1?");
    job.CallbackProcedure = [&] { result = slot->ResultText(); };
    ASSERT_TRUE(RunQueued(job));
    EXPECT_EQ(result, QStringLiteral("REM:STS1=GSM=1;CSQ=20;PWR=13.8;"));
}

TEST_F(DataSlotTest, FactoryFlagZeroReadsNoList)
{
    Answer({{QStringLiteral("VARN:FCFF?"), Ok("VARN:FCFF=0")}, {QStringLiteral("VARN:FCFG?"), Ok("VARN:FCFG=a,b")}});
    // The result starts as "x", so an empty result shows the callback ran and set it.
    QString result = QStringLiteral("x");
    TJob job;
    job.JobType = jtFcfgChecking;
    job.CallbackProcedure = [&] { result = slot->ResultText(); };
    ASSERT_TRUE(RunQueued(job));
    EXPECT_TRUE(result.isEmpty());
    // When FCFF is 0, the list query is never sent.
    EXPECT_EQ(connector->Written().size(), 1);

    Answer({{QStringLiteral("VARN:FCFF?"), Ok("VARN:FCFF=1")}, {QStringLiteral("VARN:FCFG?"), Ok("VARN:FCFG=a,b")}});
    ASSERT_TRUE(RunQueued(job));
    EXPECT_EQ(result, QStringLiteral("VARN:FCFG=a,b"));
}

TEST_F(DataSlotTest, DebugLogHandsOverEveryPageAndEndsWithTheFailureCallback)
{
    // STATEX reports 5 rows. The log is read backwards two rows at a time from row 5: -5, -3, -1.
    // The success callback fires for each of the three pages, and the failure callback marks the
    // end.
    Answer({{QStringLiteral("DEBLOG::STATEX"), Ok("T= D\r\nV= 1\r\nM= 99\r\nS= 1\r\nR= 5\r\n")},
            {QStringLiteral("DEBLOG::::[-"), Ok("<0><line>\r\n")}});
    QStringList pages;
    bool ended = false;
    TJob job;
    job.JobType = jtGetDebugLog;
    job.Filter = QStringLiteral("all");
    job.CallbackProcedure = [&] { pages << slot->ResultText(); };
    job.CallbackProcedureCaseOfFailure = [&] { ended = true; };
    ASSERT_TRUE(RunQueued(job));
    EXPECT_TRUE(ended);
    EXPECT_EQ(pages.size(), 3);
    EXPECT_EQ(connector->Written().mid(1),
              (QStringList{"DEBLOG::::[-5,2]::{<__INDEXL()?><()?>}\r\n", "DEBLOG::::[-3,2]::{<__INDEXL()?><()?>}\r\n",
                           "DEBLOG::::[-1,2]::{<__INDEXL()?><()?>}\r\n"}));
}

TEST_F(DataSlotTest, FirmwareFileWithPartialChunkIsRefusedBeforeAnythingIsSent)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("odd.vf4"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The file is one whole 2048-byte block plus 1000 bytes. The job refuses it before writing
    // anything and leaves FirmwareFileInvalid as its message.
    f.write(QByteArray(2048 + 1000, 'f'));
    f.close();
    TJob job;
    job.JobType = jtFirmwareUpload;
    job.Todo = file;
    ASSERT_TRUE(RunQueued(job));
    EXPECT_TRUE(connector->Written().isEmpty());
    TMessageType type = mtNone;
    QString text;
    ASSERT_TRUE(slot->TakeMessage(type, text));
    EXPECT_EQ(text, Msg(QStringLiteral("FirmwareFileInvalid")));
}

TEST_F(DataSlotTest, PasswordsNeverReachTheLog)
{
    Answer({{QStringLiteral("PERM:AP2="), Ok("")}});
    TJob job;
    job.JobType = jtCheckPassword;
    // The 32-character value must appear only masked as "PERM:AP2=***" in the log. An accepted
    // check sets the result text SUPER_ADMIN_PASSWORD_ACCEPTED.
    job.Todo = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
    ASSERT_TRUE(RunQueued(job));
    EXPECT_EQ(slot->ResultText(), QStringLiteral("SUPER_ADMIN_PASSWORD_ACCEPTED"));
    EXPECT_GE(log.Count(QStringLiteral("PERM:AP2=***")), 1);
    EXPECT_EQ(log.Count(QStringLiteral("0123456789ABCDEF0123456789ABCDEF")), 0);
}

} // namespace
