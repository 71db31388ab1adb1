// The window program as a user starts it: offscreen, with its own per-user data folder.
#include "TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>
#include <signal.h>

namespace {

const QString kProgram = QStringLiteral(NOVASET_BUILD_DIR "/devoDERodezeza");

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo::exists(kProgram))
            GTEST_SKIP() << "the window program is not part of this build";
    }

    std::unique_ptr<QProcess> Start(const QString& program)
    {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), userData());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p->setProcessEnvironment(env);
        p->start(program, {});
        EXPECT_TRUE(p->waitForStarted(10000));
        return p;
    }

    QString userData() const { return inst.Root() + QStringLiteral("/xdg"); }
    QString appData() const { return userData() + QStringLiteral("/VARN/novaSET PRO v%1").arg(NOVASET_VERSION_MAJOR); }

    QString TodaysLog() const
    {
        return QString::fromUtf8(TTestInstallation::ReadFile(
            appData() + QStringLiteral("/Logs/") + QDate::currentDate().toString("yyyyMMdd") + QStringLiteral("_remoter.log")));
    }

    bool WaitFor(const std::function<bool()>& condition, int ms = 20000)
    {
        QElapsedTimer t;
        t.start();
        while (!condition()) {
            if (t.elapsed() > ms)
                return false;
            QThread::msleep(50);
        }
        return true;
    }

    TTestInstallation inst;
};

TEST_F(ProgramTest, StartsLogsRefusesASecondInstanceAndEndsCleanly)
{
    auto first = Start(kProgram);
    // The logger writes once a second; "Run.." is there once the message loop runs.
    ASSERT_TRUE(WaitFor([&] { return TodaysLog().contains(" | Run.."); })) << TodaysLog().toStdString();
    EXPECT_TRUE(QFileInfo::exists(appData() + "/devoDERodezeza.local"));

    auto second = Start(kProgram);
    second->setReadChannel(QProcess::StandardError);
    ASSERT_TRUE(WaitFor([&] {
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
    const QString list = QString::fromUtf8(TTestInstallation::ReadFile(appData() + "/devoDERodezeza_error.log"));
    EXPECT_TRUE(list.startsWith("Not found " + QFileInfo(lonely).absolutePath() + "/Localization/")) << list.toStdString();
    EXPECT_EQ(list.count("Not found "), 5) << list.toStdString();
}

TEST_F(ProgramTest, DamagedDeploymentSettingStopsTheStart)
{
    // A complete installation whose all-users ".common" carries a field key that is too short.
    const QString program = inst.ExeFolder() + QStringLiteral("/devoDERodezeza");
    inst.InstallDataFiles();
    ASSERT_TRUE(QFile::copy(kProgram, program));
    const QString common = inst.Root() + QStringLiteral("/share/VARN/novaSET PRO v%1/devoDERodezeza.common").arg(NOVASET_VERSION_MAJOR);
    QByteArray text = TTestInstallation::ReadFile(common);
    ASSERT_TRUE(text.contains("Field.Key=E1076B3FD24C8850A9D31E6B04C7F28E"));
    text.replace("Field.Key=E1076B3FD24C8850A9D31E6B04C7F28E", "Field.Key=E1076B3FD24C");
    TTestInstallation::WriteFile(common, text);

    auto p = Start(program);
    p->setReadChannel(QProcess::StandardError);
    ASSERT_TRUE(WaitFor([&] {
        p->waitForReadyRead(100);
        return p->peek(4096).contains("\"Field.Key\" must be 32 hex digits");
    })) << p->peek(4096).constData();
    EXPECT_TRUE(p->peek(4096).contains("deployment settings are damaged")) << p->peek(4096).constData();
    p->kill();   // its message box waits for the user
    p->waitForFinished(5000);
    // It stopped at the gate: no log was started.
    EXPECT_TRUE(TodaysLog().isEmpty());
}

} // namespace
