// Live debug messages with the module logger, and the stored debug log.

#include "Common.Messages.h"
#include "DebugDM.h"
#include "DebugLogDM.h"
#include "LiveTestSupport.h"

#include <QDir>
#include <QTemporaryDir>

namespace {

class DebugTest : public LiveTest {
protected:
    void SetUp() override
    {
        LiveTest::SetUp();
        // The temporary directory is declared before the data module, so it is created first and
        // still exists when the module is destroyed; its path is where the module logger writes.
        debug = std::make_unique<TdmDebug>(nullptr, logs.path());
        debug->Init();
    }
    void TearDown() override
    {
        // The data module goes first, while the settings and the link callbacks that LiveTest set
        // up are still in place.
        debug.reset();
        LiveTest::TearDown();
    }

    TMemTable& D() { return *debug->mdDebug(); }
    // The module logger's lines without its time column.
    QStringList ModuleLog()
    {
        // Buffered lines are flushed first; otherwise the file read below could miss the newest
        // messages.
        debug->ModuleLogger()->FlushNow();
        QFile f(debug->ModuleLogger()->CurrentFileName());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList out;
        // Lines end in CRLF; section(" | ", 1) drops the first column and keeps everything after
        // it, so "<time> | GSMA: (3)AT+CSQ" becomes "GSMA: (3)AT+CSQ".
        for (const QString& line : QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
            out << line.section(QStringLiteral(" | "), 1);
        return out;
    }
    // Reads by row position, not through the current record, so checking a value never moves the
    // cursor.
    QVariant Value(int row, const char* field) { return D().RowValue(row, D().FieldByName(QLatin1String(field)).Index()); }

    QTemporaryDir logs;
    std::unique_ptr<TdmDebug> debug;
};

TEST_F(DebugTest, MessageIdentifierAndText)
{
    struct Case {
        const char* information;
        int identifier;
        const char* event;
    };
    // The cases show the identifier being read between the parentheses, with 0 when that text is
    // not a number or no closing one follows. The event is the text after the first ")", for
    // example " after" from "before (5) after".
    const Case cases[] = {{"(17)Login level 2", 17, "Login level 2"},
                          {"(x7)Login level 2", 0, "Login level 2"},
                          {"no parentheses", 0, "no parentheses"},
                          {"(12 no close", 0, "(12 no close"},
                          {"before (5) after", 5, " after"},
                          {"a) then (3)", 0, " then (3)"},
                          {"()", 0, ""}};
    for (const Case& c : cases) {
        debug->ReceiveDebugInformation("DEBUG", QLatin1String(c.information));
        // Each message appends a row, so the newest one is last.
        const int last = D().RecordCount() - 1;
        EXPECT_EQ(Value(last, "IDENTIFIER").toInt(), c.identifier) << c.information;
        EXPECT_EQ(Value(last, "EVENT").toString(), QLatin1String(c.event)) << c.information;
    }
}

TEST_F(DebugTest, KindArrivalAndTheModuleLogger)
{
    // One second of slack, so an arrival time stored with coarser precision still compares as not
    // earlier.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    debug->ReceiveDebugInformation("GSMA", "(3)AT+CSQ");
    debug->ReceiveDebugInformation("MSG", "(4)hello");
    debug->ReceiveDebugInformation("DEBUG", "(5)x");
    debug->ReceiveDebugInformation("OTHER", "(6)y");
    const QDateTime given(QDate(2026, 1, 2), QTime(3, 4, 5));
    debug->ReceiveDebugInformation("MSG", "(7)z", false, 7, given);
    ASSERT_EQ(D().RecordCount(), 5);
    // GSMA gives 2, MSG 1, and DEBUG or an unknown kind 0. The fifth call passes 7 and its own
    // arrival time, and both are stored as given.
    const int kinds[] = {2, 1, 0, 0, 7};
    for (int r = 0; r < 5; ++r)
        EXPECT_EQ(Value(r, "TYPE").toInt(), kinds[r]) << r;
    EXPECT_GE(Value(0, "ARRIVED").toDateTime(), before);
    EXPECT_EQ(Value(4, "ARRIVED").toDateTime(), given);
    // Only message lines contain ": (", so any other lines the logger writes are left out.
    EXPECT_EQ(ModuleLog().filter(QStringLiteral(": (")),
              QStringList({"GSMA: (3)AT+CSQ", "MSG: (4)hello", "DEBUG: (5)x", "OTHER: (6)y", "MSG: (7)z"}));
    EXPECT_TRUE(debug->ModuleLogger()->CurrentFileName().endsWith(QStringLiteral("_module.log")));
    // Only three kinds are listed; "OTHER" was logged but adds no kind of its own.
    EXPECT_EQ(Column(*debug->mdDebugTypes(), "KEY"), QStringList({"DEBUG", "MSG", "GSMA"}));
}

TEST_F(DebugTest, WithoutAdministratorRightsNothingIsKeptOrLogged)
{
    // A level of 0 stops both the list and the module logger.
    Set("ADMIN_PASSWORD_LEVEL", 0);
    debug->ReceiveDebugInformation("GSMA", "(3)AT+CSQ");
    EXPECT_EQ(D().RecordCount(), 0);
    EXPECT_TRUE(ModuleLog().filter(QStringLiteral("AT+CSQ")).isEmpty());
}

TEST_F(DebugTest, ListKeepsTheLatestThousandUnlessUnlimited)
{
    // One more line than the limit, so the oldest one, identifier 1, must be dropped.
    for (int i = 1; i <= TdmDebug::MaxRows + 1; ++i)
        debug->ReceiveDebugInformation("DEBUG", QStringLiteral("(%1)line").arg(i));
    EXPECT_EQ(D().RecordCount(), TdmDebug::MaxRows);
    EXPECT_EQ(Value(0, "IDENTIFIER").toInt(), 2);
    // RecNo counts from one, so MaxRows is the last row.
    EXPECT_EQ(D().RecNo(), TdmDebug::MaxRows);   // the newest is current
    // The third argument lifts the limit: the row is added without trimming the oldest.
    debug->ReceiveDebugInformation("DEBUG", "(5000)kept", true);
    EXPECT_EQ(D().RecordCount(), TdmDebug::MaxRows + 1);
    EXPECT_EQ(Value(0, "IDENTIFIER").toInt(), 2);
}

// ---------------------------------------------------------------------------------------------

class DebugLogTest : public LiveTest {
protected:
    void SetUp() override
    {
        LiveTest::SetUp();
        log_ = std::make_unique<TdmDebugLog>();
        log_->Init();
    }
    void TearDown() override
    {
        log_.reset();
        LiveTest::TearDown();
    }
    TMemTable& L() { return *log_->mdDebugLog(); }
    QStringList Texts()
    {
        QStringList out;
        // Column 0 holds the time and column 1 the text, joined with "|" for comparison.
        for (int r = 0; r < L().RecordCount(); ++r)
            out << L().RowValue(r, 0).toString() + "|" + L().RowValue(r, 1).toString();
        return out;
    }
    std::unique_ptr<TdmDebugLog> log_;
};

TEST_F(DebugLogTest, ReadFillsTheTableExchangeByExchange)
{
    // A row is put in before reading, so the empty table at the check below shows that GetDebugLog
    // clears it.
    log_->ApplyDebugLogText("<9><old><entry>\r");
    log_->GetDebugLog("20");
    ASSERT_EQ(jobs.size(), 1u);
    const TJob& job = jobs[0];
    EXPECT_EQ(job.JobType, jtGetDebugLog);
    EXPECT_EQ(job.Filter, "20");
    EXPECT_EQ(job.ProgressbarText, Msg("GetDebugLog"));
    EXPECT_EQ(L().RecordCount(), 0);
    // The grid stays disabled through every exchange and is released only by the end notice.
    EXPECT_TRUE(L().ControlsDisabled());

    // Two rows per exchange; the piece after the last CR is no row; a malformed entry is skipped.
    Succeed(job, "<0><2026-12-12 08:00:01><(1)Start>\r<1><2026-12-12 08:00:02><(2)Modem on>\r");
    // The cursor is moved to the first row so the check below shows that later appends do not move
    // it.
    L().First();
    Succeed(job, "<2><2026-12-12 08:00:03><(3)Login>\rgarbage\r<4><2026-12-12 08:00:05><(5)Event>\r");
    EXPECT_EQ(Texts(), QStringList({"2026-12-12 08:00:01|(1)Start", "2026-12-12 08:00:02|(2)Modem on",
                                    "2026-12-12 08:00:03|(3)Login", "2026-12-12 08:00:05|(5)Event"}));
    EXPECT_EQ(L().RecNo(), 1);   // the row the user is on stays current
    EXPECT_TRUE(L().ControlsDisabled());
    job.CallbackProcedureCaseOfFailure();   // the end notice
    EXPECT_FALSE(L().ControlsDisabled());
}

TEST_F(DebugLogTest, ResultSplitting)
{
    struct Case {
        const char* text;
        int rows;
    };
    // A trailing piece without CR is no row, an entry with missing fields is skipped, and an empty
    // third field still counts.
    const Case cases[] = {{"<0><a><b>\r<1><c><d>\r<2><e><f>\r", 3},
                          {"<0><a><b>\r<1><c><d>\r<2><e><f>", 2},
                          {"", 0},
                          {"\r\r", 0},
                          {"<0><cut short\r", 0},
                          {"<0><a><>\r", 1}};
    for (const Case& c : cases) {
        // Init before each case, so counts do not add up across cases.
        log_->Init();
        log_->ApplyDebugLogText(QLatin1String(c.text));
        EXPECT_EQ(L().RecordCount(), c.rows) << c.text;
    }
}

TEST_F(DebugLogTest, BusySlotDelaysTheReadAndInitReleasesTheGrid)
{
    // The first offer is refused, so the read must be retried later through the event loop, which
    // PumpUntil drives for up to 2000 ms.
    refuseJobs = 1;
    log_->GetDebugLog("all");
    EXPECT_TRUE(jobs.empty());
    ASSERT_TRUE(PumpUntil([&] { return jobs.size() == 1; }, 2000));
    EXPECT_EQ(jobs[0].Filter, "all");
    // A read that never reports its end (the job was cancelled before it ran) cannot freeze the
    // grid for good: the next Init lets it go.
    log_->Init();
    EXPECT_FALSE(L().ControlsDisabled());
}

} // namespace
