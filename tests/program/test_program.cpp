// The window program as a user starts it: offscreen, with its own per-user data folder.
#include "Common.AES.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>
#include <signal.h>

namespace {

// Starts the built window program as child processes and checks what it does from outside: the
// lines in its day's log, the text on its error output, its exit codes and the files in its
// per-user data folder. Start points XDG_DATA_HOME into a throw-away installation and selects the
// offscreen platform, so every run uses its own data folder and needs no screen. Protected log
// texts are decrypted by ReadableLog, and IndexOf finds the order in which entries were written.
// Without the program in the build, every test is skipped.
const QString kProgram = QStringLiteral(NOVASET_BUILD_DIR "/devoDERodezeza");

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // When the program was not built, each test is skipped instead of failing.
        if (!QFileInfo::exists(kProgram))
            GTEST_SKIP() << "the window program is not part of this build";
    }

    std::unique_ptr<QProcess> Start(const QString& program, const QStringList& arguments = {},
                                    const QStringList& unset = {})
    {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The per-user data folder is set through XDG_DATA_HOME, so appData() points at the folder
        // the program writes to.
        env.insert(QStringLiteral("XDG_DATA_HOME"), userData());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Names are removed after the inserts, so a test can take QT_QPA_PLATFORM away again and
        // run with no display at all.
        for (const QString& name : unset)
            env.remove(name);
        p->setProcessEnvironment(env);
        p->start(program, arguments);
        // EXPECT rather than ASSERT, since a helper that returns a value cannot use ASSERT; the
        // process is returned even when it did not start.
        EXPECT_TRUE(p->waitForStarted(10000));
        return p;
    }

    QString userData() const { return inst.Root() + QStringLiteral("/xdg"); }
    QString appData() const { return userData() + QStringLiteral("/VARN/novaSET PRO v%1").arg(NOVASET_VERSION_MAJOR); }

    QString TodaysLog() const
    {
        // The log name is built from today's date, e.g. "20240131_remoter.log"; a run across
        // midnight would look in the next day's file.
        return QString::fromUtf8(TTestInstallation::ReadFile(
            appData() + QStringLiteral("/Logs/") + QDate::currentDate().toString("yyyyMMdd") + QStringLiteral("_remoter.log")));
    }

    bool WaitFor(const std::function<bool()>& condition, int ms = 20000)
    {
        QElapsedTimer t;
        t.start();
        // Polls every 50 ms and gives up after ms milliseconds, 20 s by default.
        while (!condition()) {
            if (t.elapsed() > ms)
                return false;
            QThread::msleep(50);
        }
        return true;
    }

    // The day's log with its protected debug texts in the clear, one entry per line.
    QStringList ReadableLog() const
    {
        QStringList lines;
        for (const QString& line : TodaysLog().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const qsizetype at = line.indexOf(QLatin1String(" | @@ "));
            if (at < 0) {
                lines << line.trimmed();
                continue;
            }
            // The marker " | @@ " is six characters long, so the text after it is the hex of the
            // protected entry.
            const QByteArray hex = line.mid(at + 6).trimmed().toLatin1();
            // Keeps the text up to and including " | " and appends the decrypted text with its
            // zero padding removed, so "x | @@ <hex>" reads as "x | <clear text>" and matches the
            // form of lines that are not protected.
            lines << line.left(at + 3) + QString::fromLatin1(TEncryptionAES::DecryptStringECBAES(hex)).remove(QChar(0));
        }
        return lines;
    }
    // The first line that contains the text, or -1 when none does.
    static qsizetype IndexOf(const QStringList& lines, const QString& text)
    {
        for (qsizetype i = 0; i < lines.size(); ++i)
            if (lines[i].contains(text))
                return i;
        return -1;
    }

    TTestInstallation inst;
};

TEST_F(ProgramTest, StartsLogsRefusesASecondInstanceAndEndsCleanly)
{
    auto first = Start(kProgram);
    // The logger writes once a second; "Run.." is there once the message loop runs.
    ASSERT_TRUE(WaitFor([&] { return TodaysLog().contains(" | Run.."); })) << TodaysLog().toStdString();
    // The marker file in the data folder is checked while the first instance runs.
    EXPECT_TRUE(QFileInfo::exists(appData() + "/devoDERodezeza.local"));

    auto second = Start(kProgram);
    second->setReadChannel(QProcess::StandardError);
    ASSERT_TRUE(WaitFor([&] {
        // waitForReadyRead moves the new output into the buffer; peek reads it without using it
        // up, so the text piles up across polls, but only the first 4096 bytes are searched.
        second->waitForReadyRead(100);
        return second->peek(4096).contains("already running");
    })) << second->peek(4096).constData();
    second->kill();   // its message box waits for the user
    second->waitForFinished(5000);

    ::kill(pid_t(first->processId()), SIGTERM);
    ASSERT_TRUE(first->waitForFinished(15000));
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first->exitCode(), 0);
    const QString log = TodaysLog();
    EXPECT_TRUE(log.contains(" | Done.")) << log.toStdString();
    EXPECT_TRUE(log.contains("Start  | Application version: ")) << log.toStdString();
}

TEST_F(ProgramTest, MissingInstalledFilesAreListedAndRefused)
{
    // A copy of the program alone in a folder has none of its data files.
    const QString lonely = inst.Root() + QStringLiteral("/lonely/devoDERodezeza");
    QDir().mkpath(QFileInfo(lonely).absolutePath());
    ASSERT_TRUE(QFile::copy(kProgram, lonely));
    auto p = Start(lonely);
    p->setReadChannel(QProcess::StandardError);
    ASSERT_TRUE(WaitFor([&] {
        p->waitForReadyRead(100);
        return p->peek(4096).contains("missing files");
    })) << p->peek(4096).constData();
    p->kill();
    p->waitForFinished(5000);
    // The copy runs with the same XDG_DATA_HOME, so its error list lands in the same per-user
    // folder.
    const QString list = QString::fromUtf8(TTestInstallation::ReadFile(appData() + "/devoDERodezeza_error.log"));
    EXPECT_TRUE(list.startsWith("Not found " + QFileInfo(lonely).absolutePath() + "/Localization/")) << list.toStdString();
    // Each missing file is listed on its own "Not found " line; five are expected, the first under
    // the copy's Localization folder.
    EXPECT_EQ(list.count("Not found "), 5) << list.toStdString();
}

TEST_F(ProgramTest, RefusesToStartWithOneClearLine)
{
    struct Case {
        QStringList arguments;
        QStringList unset;   // environment taken away
        int exitCode;
        const char* says;
    };
    const Case cases[] = {
        {{}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}, 3, "xvfb-run"},
        {{"--simulator=" + inst.Root() + "/none.json"}, {}, 2, "simulator scenario not found"},
        {{"--no-such-option"}, {}, 2, "unknown option --no-such-option"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        auto p = Start(kProgram, c.arguments, c.unset);
        ASSERT_TRUE(p->waitForFinished(20000));
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), c.exitCode);
        const QString err = QString::fromLocal8Bit(p->readAllStandardError());
        EXPECT_TRUE(err.contains(QLatin1String(c.says))) << err.toStdString();
        // One line of ours; Qt never got to complain.
        EXPECT_FALSE(err.contains(QLatin1String("could not connect to display"))) << err.toStdString();
        EXPECT_FALSE(err.contains(QLatin1String("Aborted"))) << err.toStdString();
    }
}

TEST_F(ProgramTest, WithTheSimulatorTheWindowsHookRunsAfterTheDataModules)
{
    // A bare --simulator with no scenario file must start normally.
    auto p = Start(kProgram, {QStringLiteral("--simulator")});
    ASSERT_TRUE(WaitFor([&] { return TodaysLog().contains(" | Run.."); })) << TodaysLog().toStdString();
    ::kill(pid_t(p->processId()), SIGTERM);
    ASSERT_TRUE(p->waitForFinished(15000));
    EXPECT_EQ(p->exitCode(), 0);
    const QStringList log = ReadableLog();
    const auto at = [&](const char* text) { return IndexOf(log, QLatin1String(text)); };
    // Protected lines are searched through ReadableLog, since they are encrypted in the file.
    EXPECT_GE(at("attached to the USB device list"), 0) << log.join('\n').toStdString();
    const qsizetype created = at("classname: TfrmMain create.. ");
    // The main controller's creation ends with the settings' "Success.", the last module made.
    qsizetype modulesReady = -1;
    // The last dmMain creation line that ends in "Success." is kept, since the loop keeps going
    // after a match and overwrites the index.
    for (qsizetype i = 0; i < log.size(); ++i)
        if (log[i].contains(QLatin1String("DataModuleCreate (dmMain)")) && log[i].endsWith(QLatin1String("Success.")))
            modulesReady = i;
    const qsizetype hook = at("classname: TfrmMain do \"doaftercreate\" todos");
    const qsizetype done = at("classname: TfrmMain done");
    const qsizetype run = at(" | Run..");
    ASSERT_GE(created, 0) << log.join('\n').toStdString();
    ASSERT_GE(modulesReady, 0) << log.join('\n').toStdString();
    // The order that must hold: the main window is created, then the data modules finish, then the
    // after-create hook runs, then the window is done, and only then does the message loop run.
    EXPECT_LT(created, modulesReady);
    EXPECT_LT(modulesReady, hook);
    EXPECT_LT(hook, done);
    EXPECT_LT(done, run);
}

} // namespace
