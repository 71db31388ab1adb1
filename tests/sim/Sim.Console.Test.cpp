// The simulator program's line mode: a piped file of commands runs every line, in order, and
// every reply is printed before the program ends.

#include "Sim.Console.h"
#include "Test.SimFixture.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <mutex>
#include <sstream>

namespace {

const QString kSimProgram = QStringLiteral(NOVASET_BUILD_DIR "/novaset-sim");

// The reply markers of a transcript, in order: "OK", "ERROR", or the console's own "** ..." notes
// about lines without a reply.
QStringList Outcomes(const QStringList& printed)
{
    QStringList outcomes;
    for (const QString& text : printed)
        for (const QString& line : text.split(QLatin1Char('\n'))) {
            if (line == QLatin1String("<< OK") || line == QLatin1String("<< ERROR"))
                outcomes << line.mid(3);
            else if (line.startsWith(QLatin1String("** no reply")) || line.startsWith(QLatin1String("** device not open")))
                outcomes << line;
        }
    return outcomes;
}

}  // namespace

class SimConsole : public TSimTest {
protected:
    QStringList RunConsole(const std::string& input)
    {
        m_Link.reset();   // the console is the module's client
        QStringList printed;
        std::mutex lock;
        {
            TSimConsole console(*m_Module, [&](const QString& text) {
                std::lock_guard<std::mutex> guard(lock);
                printed << text;
            });
            console.SetTimeoutMs(5000);
            std::istringstream in(input);
            console.Run(in);
        }
        return printed;
    }
};

TEST_F(SimConsole, PipedFileOnASlowLinkRunsEveryLineAndPrintsEveryReplyBeforeTheProgramEnds)
{
    if (!QFileInfo::exists(kSimProgram))
        GTEST_SKIP() << "novaset-sim is not part of this build";
    // The slow link, and a module that takes a second over its last answer.
    QTemporaryDir dir;
    const QString scenario = dir.filePath(QStringLiteral("late.json"));
    {
        QFile f(scenario);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"base": ")" NOVASET_SOURCE_DIR R"(/sim/scenarios/slow.json",
                   "link": {"latency": {"Version:HW_Description": 1000}}})");
    }
    QProcess sim;
    sim.start(kSimProgram, {scenario});
    ASSERT_TRUE(sim.waitForStarted(10000));
    // Written at once and closed, as a pipe from a file is: the program reads every line before
    // the module has answered the first.
    sim.write("PROP => ID:UID?\n"
              "!login\n"
              "INCF::::[*]::{<__INDEXL()?><()?>}\n"
              "PROP => NO:SUCH?\n"
              "PROP => Version:HW_Description?\n");
    sim.closeWriteChannel();
    ASSERT_TRUE(sim.waitForFinished(30000));
    EXPECT_EQ(sim.exitCode(), 0);
    const QString out = QString::fromUtf8(sim.readAllStandardOutput());
    EXPECT_EQ(Outcomes({out}), (QStringList{"OK", "OK", "OK", "ERROR", "OK"})) << out.toStdString();
    const qsizetype uid = out.indexOf(QStringLiteral("<< ID:UID=NSP00A7F3C2"));
    const qsizetype rows = out.indexOf(QStringLiteral("<INCF000005>"));
    const qsizetype type = out.indexOf(QStringLiteral("<< Version:HW_Description=NovaSet_PRO_LTE*#1"));
    EXPECT_TRUE(uid >= 0 && rows > uid && type > rows) << out.toStdString();
}

TEST_F(SimConsole, ALineWaitsForTheDeviceToComeBackAndALostLineIsReported)
{
    Start(R"({"faults": [{"type": "silence", "onKey": "GSMState:OPL"}]})");
    const QStringList printed = RunConsole("!login\n"
                                           "PROP => IPState:SRTime=86395\n"
                                           "!wait 80\n"                       // the module is restarting now
                                           "PROP => ID:UID?\n"
                                           "@fw@1@AAAA\n"                     // never answered, by design
                                           "PROP => GSMState:OPL?\n"          // lost to the fault
                                           "PROP => REM:STATE?\n");
    EXPECT_EQ(Outcomes(printed), (QStringList{"OK", "OK", "OK", "** no reply to: PROP => GSMState:OPL?", "OK"}))
        << printed.join(QLatin1Char('\n')).toStdString();
    const QString all = printed.join(QLatin1Char('\n'));
    EXPECT_TRUE(all.contains(QStringLiteral("** device lost"))) << all.toStdString();
    EXPECT_TRUE(all.indexOf(QStringLiteral("<< ID:UID=NSP00A7F3C2")) > all.lastIndexOf(QStringLiteral("** device open")))
        << all.toStdString();
    EXPECT_EQ(m_Module->RestartCount(), 1);
}
