/*
 * Tests the logger through the files it writes. Each case builds a TLogger under the fixture's
 * installation, logs some lines, forces a write with FlushNow or by destroying the logger, and
 * reads the file back line by line. Line formatting is checked on the static FormatLine alone. The
 * other cases reach the writer through its test seams: SetClock for the day and for flush timing,
 * SetWriteHook for a write that hangs, and SetParameters or a configuration file for the debug
 * switches. A case reads a file only after a flush or after destruction, because logged lines wait
 * in a buffer until the writer writes them.
 */
#include "Common.AES.h"
#include "Common.Logger.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// The fixture's installation gives the root under which every case writes its files into the Logs
// folder.
class LoggerTest : public ::testing::Test {
protected:
    QString LogsPath() const { return inst.Root() + QStringLiteral("/Logs/"); }
    QStringList FileLines(const QString& name) const
    {
        // Lines are split on CR LF and empty parts are skipped, so the final line break leaves no
        // empty last entry, and a message holding CR LF comes back as two entries.
        return QString::fromUtf8(TTestInstallation::ReadFile(name)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }
    QStringList LinesWith(const QString& file, const QString& needle) const
    {
        // This is a substring filter, not a whole-line match, so a needle such as "| line " counts
        // every line that contains it.
        return FileLines(file).filter(needle);
    }
    TTestInstallation inst;
};

TEST(LoggerFormat, LevelColumnSenderColumnAndLineBreaks)
{
    // 13:04:05 and 67 ms; the expected prefix pads the milliseconds to three digits after a colon,
    // giving "13:04:05:067".
    const QTime t(13, 4, 5, 67);
    struct Case { TLogType type; const char* level; };
    // The level column is six characters wide: short names are padded with spaces and "Warning" is
    // cut to "Warnin".
    const Case levels[] = {{ltInfo, "Info  "}, {ltWarning, "Warnin"}, {ltError, "Error "}, {ltDebug, "Debug "}, {ltEvent, "Event "}};
    for (const Case& c : levels)
        EXPECT_EQ(TLogger::FormatLine(t, c.type, "S", "x"),
                  QStringLiteral("13:04:05:067 | ") + c.level + " | " + QString("S").leftJustified(45) + " | x");

    const QString longSender = QString(60, 'a');
    // A sender longer than its 45-character column is cut rather than widening the column. Section
    // 2 of the " | "-separated line is the sender, and for 60 'a's it must hold exactly 45.
    EXPECT_EQ(TLogger::FormatLine(t, ltInfo, longSender, "x").section(" | ", 2, 2), QString(45, 'a'));

    // LF CR becomes four visible characters; CR LF stays a real line break.
    EXPECT_TRUE(TLogger::FormatLine(t, ltInfo, "S", "a\n\rb").endsWith("| a\\r\\nb"));
    // Only the LF CR order is turned into visible escapes. A CR LF inside a message reaches the
    // file as a real line break, which FileLines would then split into two entries.
    EXPECT_TRUE(TLogger::FormatLine(t, ltInfo, "S", "a\r\nb").endsWith("| a\r\nb"));
}

TEST_F(LoggerTest, WritesTheBannerAndEntriesToTheDailyFile)
{
    // No fixed file name is given, so the name is derived from the current day and the module name
    // "remoter".
    TLogger log(LogsPath(), QString(), QStringLiteral("remoter"), QString());
    log.Log(ltInfo, QStringLiteral("Run (DataSlot)"), QStringLiteral("hello"));
    log.LogSimple(QStringLiteral("plain"));
    log.FlushNow();
    // The derived name is the day as yyyyMMdd, an underscore, the module name and ".log", in the
    // Logs folder.
    const QString file = LogsPath() + QDate::currentDate().toString("yyyyMMdd") + "_remoter.log";
    EXPECT_EQ(log.CurrentFileName(), file);
    const QStringList lines = FileLines(file);
    ASSERT_FALSE(lines.isEmpty());
    // The banner opens the file with a Start line whose text is empty. The application version and
    // the MAC address lines must each follow exactly once.
    EXPECT_TRUE(lines.first().endsWith(" | Start  | "));
    EXPECT_EQ(lines.filter("Start  | Application version: ").size(), 1);
    EXPECT_EQ(lines.filter("Start  | System MAC address: ").size(), 1);
    EXPECT_EQ(lines.filter(QRegularExpression(" \\| Info   \\| Run \\(DataSlot\\) +\\| hello$")).size(), 1);
    // LogSimple writes only the time stamp and the text, with no level or sender column.
    EXPECT_EQ(lines.filter(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d:\\d{3} \\| plain$")).size(), 1);
}

TEST_F(LoggerTest, FixedFileNameIsUsedAsGiven)
{
    // A given file name replaces the dated name completely, so the module name plays no part in
    // it.
    TLogger log(LogsPath(), QStringLiteral("fixed.log"), QStringLiteral("module"), QString());
    log.LogSimple(QStringLiteral("x"));
    log.FlushNow();
    EXPECT_TRUE(QFileInfo::exists(LogsPath() + "fixed.log"));
}

TEST_F(LoggerTest, DebugLinesAreProtectedUnlessExpertModeAndDroppedWhenDebugLoggingIsOff)
{
    // No configuration file is given, so the switches keep their defaults; under them the test
    // expects debug lines to be written but protected.
    TLogger log(LogsPath(), QStringLiteral("d.log"), QString(), QString());
    log.Log(ltDebug, QStringLiteral("S"), QStringLiteral("secret module data"));
    // With both switches on, the test expects the next debug line in clear text.
    log.SetParameters(true, true);
    log.Log(ltDebug, QStringLiteral("S"), QStringLiteral("clear text"));
    // With both switches off, debug lines are dropped while the Info line after them is still
    // written.
    log.SetParameters(false, false);
    log.Log(ltDebug, QStringLiteral("S"), QStringLiteral("dropped"));
    log.Log(ltInfo, QStringLiteral("S"), QStringLiteral("kept"));
    log.FlushNow();

    const QStringList debug = LinesWith(LogsPath() + "d.log", " | Debug  | ");
    ASSERT_EQ(debug.size(), 2);
    // section with only a start index takes everything from the fourth field on, so a message
    // containing " | " would still be read whole.
    const QString protectedText = debug[0].section(" | ", 3);
    ASSERT_TRUE(protectedText.startsWith("@@ "));
    const QString hex = protectedText.mid(3);
    // The protected form is "@@ " followed by uppercase hex in groups of 32 digits, which is whole
    // 16-byte AES blocks.
    EXPECT_TRUE(QRegularExpression("^([0-9A-F]{32})+$").match(hex).hasMatch()) << hex.toStdString();
    // Decryption gives back the padded block bytes; removing every zero character leaves the
    // original text.
    EXPECT_EQ(QString::fromLatin1(TEncryptionAES::DecryptStringECBAES(hex.toLatin1())).remove(QChar(0)),
              QStringLiteral("secret module data"));
    EXPECT_TRUE(debug[1].endsWith("| clear text"));
    EXPECT_TRUE(LinesWith(LogsPath() + "d.log", "dropped").isEmpty());
    EXPECT_EQ(LinesWith(LogsPath() + "d.log", "kept").size(), 1);
}

TEST_F(LoggerTest, ConfigurationFileSwitchesDebugLoggingAndExpertMode)
{
    // logDebug and expert are the values the logger must report after reading the given file.
    struct Case { QByteArray ini; bool logDebug, expert; };
    const Case cases[] = {
        {"[Debug]\r\nLogging=0\r\n", false, false},
        {"[Debug]\r\nLogging=1\r\nExpert.Mode=1\r\n", true, true},
        {"[Debug]\r\nLogging=yes\r\nExpert.Mode=2\r\n", true, false},   // not numbers / not 1: defaults and off
        {"\x01\x02garbage[[[\r\n=\r\n", true, false},                     // damaged file: defaults
    };
    // Each case rewrites the same file and builds a new logger, so the reported values come from
    // reading the file at construction.
    for (const Case& c : cases) {
        const QString ini = inst.Root() + "/cfg.local";
        TTestInstallation::WriteFile(ini, c.ini);
        TLogger log(LogsPath(), QStringLiteral("c.log"), QString(), ini);
        EXPECT_EQ(log.LogDebug(), c.logDebug) << c.ini.constData();
        EXPECT_EQ(log.ExpertMode(), c.expert) << c.ini.constData();
    }
    // With logging off the banner and plain lines are still written.
    TTestInstallation::WriteFile(inst.Root() + "/off.local", "[Debug]\r\nLogging=0\r\n");
    // "Logging=0" turns off only the Debug level; the banner and LogSimple lines must still reach
    // the file.
    TLogger log(LogsPath(), QStringLiteral("off.log"), QString(), inst.Root() + "/off.local");
    log.Log(ltDebug, "S", "nothing");
    log.LogSimple("simple");
    log.FlushNow();
    EXPECT_TRUE(LinesWith(LogsPath() + "off.log", " | Debug  | ").isEmpty());
    EXPECT_EQ(LinesWith(LogsPath() + "off.log", "| simple").size(), 1);
    EXPECT_FALSE(LinesWith(LogsPath() + "off.log", "Start  | Application path").isEmpty());
}

TEST_F(LoggerTest, LinesAcrossMidnightAreSplitBetweenTheTwoDaysWithNothingLost)
{
    // The clock starts half a second before midnight. The value is atomic because the clock lambda
    // may be called from the logger's writer thread while the test moves the time on.
    std::atomic<qint64> now{QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59, 500)).toMSecsSinceEpoch()};
    TLogger log(LogsPath(), QString(), QStringLiteral("remoter"), QString());
    // The injected clock replaces real time and decides which day's file a line belongs to.
    log.SetClock([&] { return QDateTime::fromMSecsSinceEpoch(now.load()); });
    log.LogSimple(QStringLiteral("old day"));
    log.FlushNow();
    // One second later, which is half a second into the next day, so the next line belongs to the
    // new day's file.
    now = QDateTime(QDate(2027, 1, 1), QTime(0, 0, 0, 500)).toMSecsSinceEpoch();
    log.LogSimple(QStringLiteral("new day"));
    log.FlushNow();
    // Both names are derived as in the daily-file case: the day written as yyyyMMdd, followed by
    // "_remoter.log".
    const QString oldFile = LogsPath() + "20261231_remoter.log";
    const QString newFile = LogsPath() + "20270101_remoter.log";
    EXPECT_EQ(LinesWith(oldFile, "old day").size(), 1);
    EXPECT_TRUE(LinesWith(oldFile, "new day").isEmpty());
    EXPECT_EQ(LinesWith(newFile, "new day").size(), 1);
}

TEST_F(LoggerTest, LinesLoggedBeforeMidnightAndWrittenAfterItStayInTheOldDaysFile)
{
    // The writer's round comes only after midnight: what was logged on the old day still goes
    // to the old day's file, also when that file was open already, and the rest to the new one.
    std::atomic<qint64> now{QDateTime(QDate(2026, 12, 31), QTime(23, 59, 58)).toMSecsSinceEpoch()};
    TLogger log(LogsPath(), QString(), QStringLiteral("remoter"), QString());
    log.SetClock([&] { return QDateTime::fromMSecsSinceEpoch(now.load()); });
    log.LogSimple(QStringLiteral("first of the old day"));
    // After this flush the old day's file is open. The checks below show that the open file
    // neither takes lines of the new day nor loses buffered lines of the old one.
    log.FlushNow();   // the old day's file is open now
    now = QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59, 900)).toMSecsSinceEpoch();
    // This line is logged 100 ms before midnight but written only by the flush after the clock has
    // passed midnight; its own time still sends it to the old file.
    log.LogSimple(QStringLiteral("last of the old day"));
    now = QDateTime(QDate(2027, 1, 1), QTime(0, 0, 0, 100)).toMSecsSinceEpoch();
    log.LogSimple(QStringLiteral("first of the new day"));
    log.FlushNow();
    now = QDateTime(QDate(2027, 1, 1), QTime(0, 0, 1)).toMSecsSinceEpoch();
    log.LogSimple(QStringLiteral("second of the new day"));
    log.FlushNow();

    // " of the " picks out the four test lines and skips the banner lines in both files.
    const QStringList oldDay = FileLines(LogsPath() + "20261231_remoter.log").filter(" of the ");
    const QStringList newDay = FileLines(LogsPath() + "20270101_remoter.log").filter(" of the ");
    ASSERT_EQ(oldDay.size(), 2) << oldDay.join('\n').toStdString();
    EXPECT_TRUE(oldDay[0].endsWith("| first of the old day"));
    EXPECT_TRUE(oldDay[1].endsWith("| last of the old day"));
    ASSERT_EQ(newDay.size(), 2) << newDay.join('\n').toStdString();
    EXPECT_TRUE(newDay[0].endsWith("| first of the new day"));
    EXPECT_TRUE(newDay[1].endsWith("| second of the new day"));
}

TEST_F(LoggerTest, ProtectedLinesDecryptToEveryCharacterTheyHad)
{
    TLogger log(LogsPath(), QStringLiteral("u.log"), QString(), QString());
    // The texts cover accented Latin letters, symbols and CJK characters, plain ASCII, and one
    // string of exactly 16 bytes, which fills a whole AES block.
    const QStringList texts = {QStringLiteral("Árvíztűrő tükörfúrógép"), QStringLiteral("Grüße, €5 – 東京"),
                               QStringLiteral("plain ASCII"), QStringLiteral("exactly sixteen!")};
    for (const QString& text : texts)
        log.Log(ltDebug, QStringLiteral("S"), text);
    log.FlushNow();
    const QStringList debug = LinesWith(LogsPath() + "u.log", " | Debug  | ");
    ASSERT_EQ(debug.size(), texts.size());
    for (int i = 0; i < texts.size(); ++i) {
        const QString protectedText = debug[i].section(" | ", 3);
        ASSERT_TRUE(protectedText.startsWith("@@ ")) << protectedText.toStdString();
        // The hex digits are ASCII, so toLatin1 passes them on unchanged; the decrypted bytes are
        // UTF-8.
        QByteArray plain = TEncryptionAES::DecryptStringECBAES(protectedText.mid(3).toLatin1());
        // Only trailing zero bytes are treated as padding, so the comparison below checks every
        // byte of the UTF-8 text.
        while (plain.endsWith('\0'))
            plain.chop(1);
        EXPECT_EQ(QString::fromUtf8(plain), texts[i]);
    }
}

TEST_F(LoggerTest, DestructionDoesNotWaitLongerThanItsBoundForAStuckWriter)
{
    // The writer hangs in a write (a disk that stopped answering) until the test lets it go.
    auto release = std::make_shared<std::atomic<bool>>(false);
    // Both flags are shared pointers, so the hook's copies keep them alive inside a writer thread
    // that may outlive this test's frame. The weak pointer at the end watches for the hook to be
    // released.
    auto writing = std::make_shared<std::atomic<bool>>(false);
    auto log = std::make_unique<TLogger>(LogsPath(), QStringLiteral("s.log"), QString(), QString());
    // The hook records that a write has started and then blocks until release is set, so the write
    // never returns on its own.
    log->SetWriteHook([release, writing] {
        *writing = true;
        while (!*release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    // The writer's own round (its first flush is due ten seconds after the start) runs into it.
    const QDateTime later = QDateTime::currentDateTime().addSecs(20);
    log->SetClock([later] { return later; });
    const auto due = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls for up to 30 s for the writer to enter the hook.
    while (!*writing && std::chrono::steady_clock::now() < due)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Releasing the writer before FAIL lets it finish, so destroying the logger at the end of the
    // test cannot hang.
    if (!*writing) {
        *release = true;
        FAIL() << "the writer never wrote";
    }

    // Should destruction wait for the writer after all, this lets the writer go long after the
    // bound, so that the test fails instead of hanging.
    std::mutex m;
    std::condition_variable cv;
    bool returned = false;
    bool releasedByWatchdog = false;
    std::thread watchdog([&, release] {
        std::unique_lock l(m);
        // With a predicate, wait_for returns false only when the full ten-times bound ran out
        // while returned was still false; spurious wakeups are checked again.
        if (!cv.wait_for(l, std::chrono::milliseconds(10 * TLogger::StopWaitMs), [&] { return returned; })) {
            releasedByWatchdog = true;
            *release = true;
        }
    });
    const auto start = std::chrono::steady_clock::now();
    // Destroys the logger while its writer is stuck; this is the call whose duration is measured.
    log.reset();
    const auto waited = std::chrono::steady_clock::now() - start;
    {
        std::lock_guard l(m);
        returned = true;
    }
    cv.notify_all();
    watchdog.join();
    // The lower bound, 100 ms under StopWaitMs, shows that destruction did wait for the writer
    // before leaving it behind, rather than returning at once.
    EXPECT_GE(waited, std::chrono::milliseconds(TLogger::StopWaitMs - 100));
    EXPECT_FALSE(releasedByWatchdog) << "destruction waited for the stuck writer";

    // The writer left behind finishes on its own and then lets go of everything it held, the
    // hook among it.
    const std::weak_ptr<std::atomic<bool>> held = release;
    *release = true;
    // After the test drops its own references, only the hook's captures own the flag. The weak
    // pointer therefore expires only when the writer thread has ended and freed the hook.
    release.reset();
    writing.reset();
    // Waits up to 30 s for the writer that was left behind to finish.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!held.expired() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(held.expired()) << "the writer left behind never ended";
}

TEST_F(LoggerTest, BufferIsBoundedWhenNothingIsFlushed)
{
    // The clock stands still, so the writer's first flush (ten seconds after start) never comes.
    const QDateTime frozen = QDateTime::currentDateTime();
    TLogger log(LogsPath(), QStringLiteral("b.log"), QString(), QString());
    log.SetClock([frozen] { return frozen; });
    // Five lines more than the buffer holds, so the limit is crossed while nothing is written.
    const int total = TLogger::MaxBufferedLines + 5;
    for (int i = 0; i < total; ++i)
        log.LogSimple(QString::number(i));
    log.FlushNow();
    const QStringList lines = FileLines(LogsPath() + "b.log");
    ASSERT_FALSE(lines.isEmpty());
    // The file starts with the marker written when the buffer was cleared, not with the earliest
    // lines logged.
    EXPECT_TRUE(lines.first().endsWith("TLog.Buffer.Clear...")) << lines.first().toStdString();
    // After the marker only the newest entries follow, in order and without a gap.
    ASSERT_GT(lines.size(), 1);
    // Far fewer lines than were logged, so most of them were thrown away.
    EXPECT_LT(lines.size(), 64);
    // Worked check: in a file of 11 lines (the marker plus 10 entries), entry 1 must end in total
    // − 10 and entry 10 in total − 1, the last number logged.
    for (int i = 1; i < lines.size(); ++i)
        EXPECT_TRUE(lines[i].endsWith(" | " + QString::number(total - lines.size() + i))) << lines[i].toStdString();
}

TEST_F(LoggerTest, ManyThreadsLoggingAtOnceLoseNoLine)
{
    TLogger log(LogsPath(), QStringLiteral("t.log"), QString(), QString());
    std::vector<std::thread> threads;
    // Four threads log 2000 lines each, 8000 in all, with no lock of their own around the calls.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&log, t] {
            for (int i = 0; i < 2000; ++i)
                log.Log(ltInfo, QStringLiteral("T%1").arg(t), QStringLiteral("line %1").arg(i));
        });
    for (auto& th : threads)
        th.join();
    log.FlushNow();
    EXPECT_EQ(LinesWith(LogsPath() + "t.log", "| line ").size(), 8000);
}

TEST_F(LoggerTest, DestructionWritesWhatIsStillBuffered)
{
    {
        // There is no FlushNow, so when the scope ends the line is still only in the buffer.
        TLogger log(LogsPath(), QStringLiteral("e.log"), QString(), QString());
        log.LogSimple(QStringLiteral("last words"));
    }
    EXPECT_EQ(LinesWith(LogsPath() + "e.log", "last words").size(), 1);
}

} // namespace
