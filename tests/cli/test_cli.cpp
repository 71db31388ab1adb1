// The novaset program end to end: the real binary, a temporary home, simulated modules.

#include "CliProcess.h"

#include "ApplicationManager.h"
#include "ModuleManagerDM.h"

#include <QDirIterator>
#include <QHostAddress>
#include <QTcpServer>
#include <QProcess>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

// When parsing fails, this records a test failure with the text and still returns, giving an empty
// object, so the caller's later checks fail instead of crashing.
QJsonObject ParseJson(const QString& text)
{
    QJsonParseError e;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &e);
    EXPECT_EQ(e.error, QJsonParseError::NoError) << e.errorString().toStdString() << "\n" << text.toStdString();
    return doc.object();
}

} // namespace

TEST_F(CliTest, InfoNamesTheModuleInTextAndJson)
{
    const TCliRun text = Run({"--simulator", "info"});
    ASSERT_EQ(text.Code, 0) << text;
    EXPECT_TRUE(text.Out.contains("Identifier:  NSP00A7F3C2")) << text;
    EXPECT_TRUE(text.Out.contains("Firmware:    V1.00.0.41")) << text;
    EXPECT_TRUE(text.Out.contains("Privilege:   super")) << text;

    // With the password 1234 instead of Run's default, the module must report the privilege admin
    // rather than super.
    const TCliRun json = Run({"--simulator", "info", "--json"}, "1234");
    ASSERT_EQ(json.Code, 0) << json;
    const QJsonObject o = ParseJson(json.Out);
    EXPECT_EQ(o["identifier"].toString(), "NSP00A7F3C2");
    EXPECT_EQ(o["type"].toString(), "NovaSet_PRO_LTE");
    EXPECT_EQ(o["generation"].toInt(), 1);
    EXPECT_EQ(o["privilege"].toString(), "admin");
    EXPECT_TRUE(o["pro"].toBool());
}

// The text form shows what the window's status page shows: captions, units and decoded states
// under the group captions; the JSON form keeps the raw values for scripts.
TEST_F(CliTest, StatusSpeaksTheStatusPagesWordsAndJsonKeepsTheRawValues)
{
    // The locale is fixed so the number is printed with a decimal point. m_Environment is added to
    // every later Run in this test.
    m_Environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));   // "12.30", not "12,30"
    const TCliRun text = Run({"--simulator", "status"});
    ASSERT_EQ(text.Code, 0) << text;
    const QStringList lines = text.Out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    struct Case {
        const char* key;
        const char* raw;
        const char* line;   // as the status page shows the item
    };
    // Each case pairs the raw status value with the line the text form must contain, indented two
    // spaces under its group.
    const Case cases[] = {
        {"PWR", "12300", "  Supply voltage: 12.30 V"},
        {"RFP", "3", "  Signal strength: Very good"},
        {"S1S", "9", "  Central station: Active"},   // the station names of the module's configuration
        {"S2S", "4", "  Backup station: Connected"},
        {"HOOK", "0", "  Telephone line: On hook"},
        {"TAST", "1", "  Cloud connection: Connected"},
        {"sarm.01", "1", "  Arming state of partition 01: Disarmed"},
        {"ACT", "E-UTRAN", "  Data connection type: 4G (LTE)"},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(lines.contains(QLatin1String(c.line))) << c.key << "\n" << text;
    // The text form must not print the raw KEY=value form anywhere.
    EXPECT_FALSE(text.Out.contains(QLatin1Char('='))) << text;   // no raw KEY=value lines
    // Items sit under their group's caption, as on the page.
    const qsizetype module = lines.indexOf(QStringLiteral("Module"));
    const qsizetype network = lines.indexOf(QStringLiteral("Network"));
    ASSERT_GE(module, 0) << text;
    ASSERT_GT(network, module) << text;
    const qsizetype supply = lines.indexOf(QStringLiteral("  Supply voltage: 12.30 V"));
    const qsizetype signal = lines.indexOf(QStringLiteral("  Signal strength: Very good"));
    // Supply voltage belongs to Module and signal strength to Network, so each must come after its
    // own caption, and the supply voltage before the next caption.
    EXPECT_TRUE(module < supply && supply < network) << text;
    EXPECT_GT(signal, network) << text;

    const TCliRun json = Run({"--simulator", "status", "--json"});
    ASSERT_EQ(json.Code, 0) << json;
    const QJsonObject status = ParseJson(json.Out)["status"].toObject();
    // Only keys present in the JSON are compared, since some cases such as the arming state or the
    // connection type may be missing. The five keys checked after this must always be there.
    for (const Case& c : cases)
        if (status.contains(QLatin1String(c.key)))
            EXPECT_EQ(status[QLatin1String(c.key)].toString(), QLatin1String(c.raw)) << c.key << "\n" << json;
    for (const char* key : {"PWR", "RFP", "S1S", "S2S", "HOOK"})
        EXPECT_TRUE(status.contains(QLatin1String(key))) << key << "\n" << json;
}

TEST_F(CliTest, ReadThenDiffWithTheModuleIsEmptyAndAnotherModuleDiffers)
{
    const QString package = File("site.nspcfg");
    // read saves the module's configuration as a package file.
    const TCliRun read = Run({"--simulator", "read", "-o", package});
    ASSERT_EQ(read.Code, 0) << read;
    ASSERT_TRUE(QFile::exists(package));

    // --module compares the package with the module itself; right after the read, no difference
    // may appear.
    const TCliRun same = Run({"--simulator", "diff", package, "--module", "--json"});
    ASSERT_EQ(same.Code, 0) << same;
    EXPECT_TRUE(ParseJson(same.Out)["differences"].toArray().isEmpty()) << same;

    // A module whose factory configuration fixes another APN and account.
    const TCliRun other = Run({"--simulator=" + Scenario("locked.json"), "diff", package, "--module", "--json"});
    ASSERT_EQ(other.Code, 0) << other;
    bool apn = false;
    // Looks for the APN difference; "right" is the module's side, whose factory configuration in
    // this scenario holds the other APN.
    for (const auto& v : ParseJson(other.Out)["differences"].toArray()) {
        const QJsonObject d = v.toObject();
        if (d["table"] == "Cfg" && d["field"] == "GPRS:APN1.APN") {
            apn = true;
            EXPECT_EQ(d["right"].toString(), "corporate.apn");
        }
    }
    EXPECT_TRUE(apn) << other;

    // Two packages: the same one twice has nothing to tell.
    const TCliRun offline = Run({"diff", package, package}, nullptr);
    ASSERT_EQ(offline.Code, 0) << offline;
    EXPECT_TRUE(offline.Out.contains("no differences")) << offline;
}

TEST_F(CliTest, WriteOfAPackageToTheModule)
{
    const QString package = File("site.nspcfg");
    ASSERT_EQ(Run({"--simulator", "read", "-o", package}).Code, 0);
    // The JSON and the text form each write the package that was just read.
    const TCliRun json = Run({"--simulator", "write", package, "--json"});
    ASSERT_EQ(json.Code, 0) << json;
    EXPECT_EQ(ParseJson(json.Out)["result"].toString(), "ok");
    const TCliRun text = Run({"--simulator", "write", package});
    ASSERT_EQ(text.Code, 0) << text;
    EXPECT_TRUE(text.Out.contains("written to module NSP00A7F3C2")) << text;
}

// The dry run lists what the write of a package would send (a full rewrite) and sends nothing.
TEST_F(CliTest, WriteDryRunListsTheLinesOfTheFullRewrite)
{
    const QString package = File("site.nspcfg");
    ASSERT_EQ(Run({"--simulator", "read", "-o", package}).Code, 0);
    const TCliRun dry = Run({"--simulator", "write", package, "--dry-run", "--json"});
    ASSERT_EQ(dry.Code, 0) << dry;
    const QJsonObject o = ParseJson(dry.Out);
    // A package write is a full rewrite: the line list must hold the reset line, at least one ADD
    // line with a uid and a PROP line for the APN.
    EXPECT_TRUE(o["fullRewrite"].toBool());
    QStringList lines;
    for (const auto& v : o["lines"].toArray())
        lines << v.toString();
    EXPECT_TRUE(lines.contains("INCF::RESET")) << dry;
    EXPECT_FALSE(lines.filter(QRegularExpression("^INCF::ADD::<uid=")).isEmpty()) << dry;
    EXPECT_FALSE(lines.filter(QRegularExpression("^PROP => GPRS:APN1\\.APN=")).isEmpty()) << dry;
    const TCliRun text = Run({"--simulator", "write", package, "--dry-run"});
    ASSERT_EQ(text.Code, 0) << text;
    // The text form reports the full rewrite on standard error and never claims on standard output
    // that anything was written.
    EXPECT_TRUE(text.Err.contains("full rewrite")) << text;
    EXPECT_FALSE(text.Out.contains("written to module")) << text;
}

// Every exit code with the one line that says what failed.
TEST_F(CliTest, ExitCodesAndTheirMessages)
{
    const QString package = File("site.nspcfg");
    ASSERT_EQ(Run({"--simulator", "read", "-o", package}).Code, 0);
    // A file that is not a zip archive, for the bad-package case.
    QFile bad(File("bad.nspcfg"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("this is no zip archive");
    bad.close();
    // 300 bytes of 'x', which the program must refuse as a firmware image.
    QFile fw(File("short.vf4"));
    ASSERT_TRUE(fw.open(QIODevice::WriteOnly));
    fw.write(QByteArray(300, 'x'));
    fw.close();

    struct Case {
        const char* name;
        QStringList args;
        const char* password;
        int code;
        const char* message;
    };
    // Exit codes as the table uses them: 1 for usage errors, 2 when no link or usable module is
    // reached, 3 for password problems, 4 when the module answers with an error, and 5 for
    // unusable files. Passing a password as an argument is itself a usage error.
    const QList<Case> cases = {
        {"unknown command", {"frobnicate"}, "9876", 1, "unknown command"},
        {"no command", {"--simulator"}, "9876", 1, "no command given"},
        {"unknown option", {"--frobnicate", "info"}, "9876", 1, "frobnicate"},
        {"option without its value", {"info", "--timeout"}, "9876", 1, "timeout"},
        {"bad option value", {"--simulator", "--timeout", "0", "info"}, "9876", 1, "--timeout needs"},
        {"two links", {"--simulator", "--usb", "info"}, "9876", 1, "choose one of"},
        {"unknown registry entry", {"registry", "show", "nowhere"}, "9876", 1, "(see novaset registry list)"},
        {"read without -o", {"--simulator", "read"}, "9876", 1, "read needs -o"},
        {"factory reset unconfirmed", {"--simulator", "factory-reset"}, "9876", 1, "--yes"},
        {"password as an argument", {"--simulator", "password", "--level", "admin", "1234"}, "9876", 1, "never"},
        {"no module on USB", {"info"}, "9876", 2, "no module found on USB"},
        {"relay unreachable", {"--relay", "127.0.0.1:9", "--id", "1", "info"}, "9876", 2, "could not be made"},
        {"relay without port", {"--relay", "127.0.0.1", "--id", "1", "info"}, "9876", 1, "HOST:PORT"},
        {"qiv server unreachable", {"--qiv", "127.0.0.1:9", "--group", "A5", "--id", "123", "info"}, "9876", 2, "could not be made"},
        {"qiv without module identifier", {"--qiv", "127.0.0.1:9", "--group", "A5", "info"}, "9876", 1, "--id"},
        {"foreign module", {"--simulator=" + Scenario("foreign.json"), "info"}, "9876", 2, "not one this program works with"},
        {"wrong password", {"--simulator", "read", "-o", File("x.nspcfg")}, "0000", 3, "refused the administrator password"},
        {"no password", {"--simulator", "read", "-o", File("x.nspcfg")}, nullptr, 3, "NOVASET_PASSWORD"},
        {"ERROR reply", {"--simulator=" + Scenario("faults-errors.json"), "read", "-o", File("x.nspcfg")}, "9876", 4, "failed"},
        {"bad package", {"--simulator", "write", File("bad.nspcfg")}, "9876", 5, "not a package"},
        {"missing package", {"--simulator", "write", File("none.nspcfg")}, "9876", 5, "not found"},
        {"bad firmware", {"--simulator", "firmware", File("short.vf4")}, "9876", 5, "no firmware image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case brings its own password; nullptr leaves NOVASET_PASSWORD unset.
        const TCliRun r = Run(c.args, c.password);
        EXPECT_EQ(r.Code, c.code) << r;
        EXPECT_TRUE(r.Err.contains(QLatin1String(c.message))) << r;
        // One line on standard error, nothing half-printed on standard output.
        EXPECT_EQ(r.Err.trimmed().count(QLatin1Char('\n')), 0) << r;
        // A usage error points to one place to look, once; other failures are no usage errors.
        EXPECT_EQ(r.Err.count(QLatin1String("(see novaset")), c.code == 1 ? 1 : 0) << r;
    }
    // None of the failed reads may leave a package file behind.
    EXPECT_FALSE(QFile::exists(File("x.nspcfg")));
}

TEST_F(CliTest, AllUsbWritesEveryModuleAndReportsTheOneThatFailed)
{
    const QString package = File("site.nspcfg");
    ASSERT_EQ(Run({"--simulator", "read", "-o", package}).Code, 0);
    // The two --simulator options give two simulated modules, the first with the error-reply
    // scenario and the second plain, and --all-usb addresses both.
    const QStringList args = {"--simulator=" + Scenario("faults-errors.json"), "--simulator", "write", package, "--all-usb"};
    const TCliRun json = Run(args + QStringList{"--json"});
    // One failed module is enough for exit code 4, even though the other module was written.
    EXPECT_EQ(json.Code, 4) << json;
    const QJsonArray results = ParseJson(json.Out)["results"].toArray();
    ASSERT_EQ(results.size(), 2) << json;
    EXPECT_EQ(results[0].toObject()["device"].toString(), "simulator-1");
    EXPECT_EQ(results[0].toObject()["result"].toString(), "failed");
    EXPECT_EQ(results[0].toObject()["exitCode"].toInt(), 4);
    // The failure of the first never stops the second.
    EXPECT_EQ(results[1].toObject()["result"].toString(), "ok");
    EXPECT_EQ(results[1].toObject()["module"].toString(), "NSP00A7F3C2");

    const TCliRun text = Run(args);
    EXPECT_EQ(text.Code, 4) << text;
    EXPECT_TRUE(text.Out.contains("1 of 2 modules written")) << text;
}

TEST_F(CliTest, FirmwareSavesABackupFirst)
{
    QFile fw(File("new.vf4"));
    ASSERT_TRUE(fw.open(QIODevice::WriteOnly));
    // 4096 bytes, a file the program accepts as an image, unlike the 300-byte file of the
    // exit-code test.
    fw.write(QByteArray(4096, '\x5a'));
    fw.close();
    const TCliRun r = Run({"--simulator", "firmware", File("new.vf4"), "--json"});
    ASSERT_EQ(r.Code, 0) << r;
    const QString backup = ParseJson(r.Out)["backup"].toString();
    // The backup path starts with the Backups folder under the user data folder, then the module
    // identifier and an underscore.
    EXPECT_TRUE(backup.startsWith(UserDataFolder() + "/Backups/NSP00A7F3C2_")) << r;
    EXPECT_TRUE(QFile::exists(backup));
}

TEST_F(CliTest, EventsAndDebugLogAsJson)
{
    // --last 3 must return exactly three events, the last of them EVQM000007.
    const TCliRun events = Run({"--simulator", "events", "--last", "3", "--json"});
    ASSERT_EQ(events.Code, 0) << events;
    const QJsonArray list = ParseJson(events.Out)["events"].toArray();
    ASSERT_EQ(list.size(), 3) << events;
    EXPECT_EQ(list.last().toObject()["uid"].toString(), "EVQM000007");

    const TCliRun log = Run({"--simulator", "debug-log", "--all", "--json"});
    ASSERT_EQ(log.Code, 0) << log;
    EXPECT_FALSE(ParseJson(log.Out)["debugLog"].toArray().isEmpty()) << log;
}

TEST_F(CliTest, SharesTheWindowsFilesAndSignsItsLogLines)
{
    // A single info run must create the configuration file and a remoter log in the same user data
    // folder the window uses, and this program's log lines carry "(novaset)".
    ASSERT_EQ(Run({"--simulator", "info"}).Code, 0);
    EXPECT_TRUE(QFile::exists(UserDataFolder() + "/devoDERodezeza.local"));
    QDirIterator it(UserDataFolder() + "/Logs", {"*_remoter.log"});
    ASSERT_TRUE(it.hasNext());
    QFile log(it.next());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("(novaset)"));
}

TEST_F(CliTest, RegistryAddShowRemove)
{
    // Listing the registry needs no module and no password; the first server it names is used for
    // the entry below.
    const TCliRun list = Run({"registry", "list", "--json"}, nullptr);
    ASSERT_EQ(list.Code, 0) << list;
    const QJsonArray servers = ParseJson(list.Out)["servers"].toArray();
    ASSERT_FALSE(servers.isEmpty()) << list;
    const QString server = servers[0].toObject()["name"].toString();

    ASSERT_EQ(Run({"registry", "add", "Shop", "--server", server, "--id", "89360000001"}, nullptr).Code, 0);
    const TCliRun show = Run({"registry", "show", "Shop", "--json"}, nullptr);
    ASSERT_EQ(show.Code, 0) << show;
    EXPECT_EQ(ParseJson(show.Out)["identifier"].toString(), "89360000001");
    ASSERT_EQ(Run({"registry", "remove", "Shop"}, nullptr).Code, 0);
    // Once the entry is removed, show fails with a usage error, exit code 1.
    EXPECT_EQ(Run({"registry", "show", "Shop"}, nullptr).Code, 1);
}

TEST_F(CliTest, PasswordChangeReadsTheNewPasswordFromStandardInput)
{
    // The new password comes through standard input, ending in a line break; the current one comes
    // through the environment.
    const TCliRun changed = Run({"--simulator", "password", "--level", "admin", "--json"}, "9876", Program(), "4321\n");
    ASSERT_EQ(changed.Code, 0) << changed;
    EXPECT_EQ(ParseJson(changed.Out)["result"].toString(), "ok");
    // The module is never asked with a password it would refuse anyway.
    const TCliRun tooShort = Run({"--simulator", "password", "--level", "admin"}, "9876", Program(), "12\n");
    // "12" is too short, so the program itself rejects it with a usage error, before any request
    // reaches the module.
    EXPECT_EQ(tooShort.Code, 1) << tooShort;
    EXPECT_TRUE(tooShort.Err.contains("4 to 8 characters")) << tooShort;
    // The super administrator's password needs the super administrator.
    const TCliRun super = Run({"--simulator", "password", "--level", "super"}, "1234", Program(), "4321\n");
    // With only the administrator password 1234, changing the super level must be refused with
    // exit code 3.
    EXPECT_EQ(super.Code, 3) << super;
}

// --watch prints JSON Lines until it is told to stop, and a stop is a normal end.
TEST_F(CliTest, StatusWatchPrintsJsonLinesUntilInterrupted)
{
    // This test runs its own process instead of using Run, because Run waits for the program to
    // end and --watch never ends by itself.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), Home());
    env.remove(QStringLiteral("XDG_DATA_HOME"));
    env.insert(QStringLiteral("NOVASET_PASSWORD"), QStringLiteral("9876"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(Home());
    p.start(Program(), {"--simulator", "status", "--watch", "--json"});
    ASSERT_TRUE(p.waitForStarted(10000));
    QByteArray out;
    QElapsedTimer t;
    t.start();
    // Reads until the first complete line arrives, 30 s pass, or the program exits early.
    while (!out.contains('\n') && t.elapsed() < 30000 && p.state() == QProcess::Running) {
        p.waitForReadyRead(500);
        out += p.readAllStandardOutput();
    }
    ASSERT_TRUE(out.contains('\n')) << p.readAllStandardError().constData();
    // terminate sends SIGTERM on Unix; the program must treat it as a normal stop and exit with
    // code 0.
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(30000));
    out += p.readAllStandardOutput();
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    // Trimming drops the final line break so the split leaves no empty last entry; a line cut off
    // by the stop would fail the parse check below.
    const QList<QByteArray> lines = out.trimmed().split('\n');
    for (const QByteArray& line : lines) {
        QJsonParseError e;
        QJsonDocument::fromJson(line, &e);
        EXPECT_EQ(e.error, QJsonParseError::NoError) << line.constData();
    }
    EXPECT_EQ(QJsonDocument::fromJson(lines.first()).object()["status"].toObject()["TID"].toString(), "NSP00A7F3C2");
}

// The network links against the simulator's relay service and UDP side, as separate processes.
TEST_F(CliTest, ReadsTheModuleOverTheRelayAndOverUdp)
{
    QProcess sim;
    QByteArray printed;
    // With "free" the simulator picks unused ports. Reading stops once the whole "UDP side" line
    // has arrived, and the ports are taken from the announcements printed by then.
    ASSERT_TRUE(StartSimulator(sim, {"--relay", "free", "--udp", "free"}, "UDP side", &printed));
    const quint16 relay = AnnouncedPort(printed, "Relay service");
    const quint16 udp = AnnouncedPort(printed, "Module UDP side");
    ASSERT_NE(relay, 0) << printed.toStdString();
    ASSERT_NE(udp, 0) << printed.toStdString();

    // Over the relay the module is addressed by --id, and the read must produce the package.
    const TCliRun overRelay = Run({"--relay", QString("127.0.0.1:%1").arg(relay), "--id", "8936", "read", "-o", File("relay.nspcfg")});
    EXPECT_EQ(overRelay.Code, 0) << overRelay;
    EXPECT_TRUE(QFile::exists(File("relay.nspcfg")));
    const TCliRun overUdp = Run({"--udp", QString("127.0.0.1:%1").arg(udp), "info", "--json"});
    EXPECT_EQ(overUdp.Code, 0) << overUdp;
    EXPECT_EQ(ParseJson(overUdp.Out)["identifier"].toString(), "NSP00A7F3C2");
    // The package read over the relay must match the module read over UDP, so both links see the
    // same configuration.
    const TCliRun same = Run({"--udp", QString("127.0.0.1:%1").arg(udp), "diff", File("relay.nspcfg"), "--module", "--json"});
    EXPECT_EQ(same.Code, 0) << same;
    EXPECT_TRUE(ParseJson(same.Out)["differences"].toArray().isEmpty()) << same;
    sim.terminate();
    sim.waitForFinished(5000);
}

// A QIV alarm server with the module behind it, as a separate process: the module registered
// under group A5 and identifier 123 is read completely; another identifier is refused.
TEST_F(CliTest, ReadsTheModuleThroughAQivServer)
{
    QProcess sim;
    QByteArray printed;
    // --qiv-module registers the simulated module behind the server before the server listens.
    ASSERT_TRUE(StartSimulator(sim, {"--qiv", "free", "--qiv-module", "0BA123"}, "QIV server", &printed));
    const quint16 port = AnnouncedPort(printed, "QIV server");
    ASSERT_NE(port, 0) << printed.toStdString();

    const QString server = QString("127.0.0.1:%1").arg(port);
    const TCliRun read = Run({"--qiv", server, "--group", "A5", "--id", "123", "read", "-o", File("qiv.nspcfg")});
    EXPECT_EQ(read.Code, 0) << read;
    EXPECT_TRUE(QFile::exists(File("qiv.nspcfg")));
    const TCliRun same = Run({"--qiv", server, "--group", "A5", "--id", "123", "diff", File("qiv.nspcfg"), "--module", "--json"});
    EXPECT_EQ(same.Code, 0) << same;
    EXPECT_TRUE(ParseJson(same.Out)["differences"].toArray().isEmpty()) << same;
    // Identifier 124 is not registered, so the server refuses the link and the program ends with
    // exit code 2 and the server's reason.
    const TCliRun refused = Run({"--qiv", server, "--group", "A5", "--id", "124", "info"});
    EXPECT_EQ(refused.Code, 2) << refused;
    EXPECT_TRUE(refused.Err.contains("refused this program")) << refused;
    sim.terminate();
    sim.waitForFinished(5000);
}

namespace {

// Registry entries reached through their server: the QIV server registered as the window's
// server dialog does it, a module added to it by novaset, then read by its name alone, and
// written as part of a fleet in which another entry is unknown.
TEST_F(CliTest, ARegistryEntryIsReachedThroughItsServer)
{
    QProcess sim;
    QByteArray printed;
    ASSERT_TRUE(StartSimulator(sim, {"--qiv", "free", "--qiv-module", "0BA123"}, "QIV server", &printed));
    const quint16 port = AnnouncedPort(printed, "QIV server");
    ASSERT_NE(port, 0) << printed.toStdString();

    // This first run creates the user's registry, so the direct edit below has one to open.
    const TCliRun list = Run({"registry", "list"}, nullptr);   // makes the user's registry
    ASSERT_EQ(list.Code, 0) << list;
    {
        // Builds an application environment over the temporary home's data folder and the build's
        // shared data, so TdmModuleManager opens the same registry that the program under test
        // reads.
        TAppEnvironment env;
        env.ExePath = QStringLiteral(NOVASET_BUILD_DIR "/novaset");
        env.UserDataRoot = Home() + "/.local/share";
        env.CommonDataRoot = QStringLiteral(NOVASET_BUILD_DIR "/share");
        env.DataBaseName = QStringLiteral("devoDERodezeza");
        env.SingleInstance = false;
        TApplicationManager manager(QStringLiteral("VARN"), QStringLiteral("novaSET PRO"), env);
        TdmModuleManager registry;
        ASSERT_TRUE(registry.IsOpen());
        // AppendServer starts a new server record, its fields are filled through mdServer and
        // mdServerConfigKestrel, and PostServer stores it. The port is the one the simulator
        // announced, and PASSWORD holds A5, the group the earlier test passes with --group.
        registry.AppendServer();
        registry.mdServer()->FieldByName("NAME").SetAsString("Alarm centre");
        registry.mdServerConfigKestrel()->FieldByName("PROTOCOL").SetValue(1);
        registry.mdServerConfigKestrel()->FieldByName("ADDRESS").SetAsString("127.0.0.1");
        registry.mdServerConfigKestrel()->FieldByName("PORT").SetValue(int(port));
        registry.mdServerConfigKestrel()->FieldByName("PASSWORD").SetAsString("A5");
        registry.PostServer();
    }
    // The server now exists in the registry under its name, so the new entry can refer to it.
    ASSERT_EQ(Run({"registry", "add", "Shop", "--server", "Alarm centre", "--id", "123"}, nullptr).Code, 0);

    // --module reaches the entry through its server alone, without --qiv, --group or --id.
    const TCliRun read = Run({"--module", "Shop", "read", "-o", File("shop.nspcfg")});
    EXPECT_EQ(read.Code, 0) << read;
    EXPECT_TRUE(QFile::exists(File("shop.nspcfg")));
    const TCliRun unknown = Run({"--module", "Nowhere", "info"});
    EXPECT_EQ(unknown.Code, 2) << unknown;
    EXPECT_TRUE(unknown.Err.contains("no module named \"Nowhere\"")) << unknown;

    // A fleet write in which Shop succeeds and Nowhere is not found; the unknown entry makes the
    // exit code 2, and both still get a result.
    const TCliRun fleet = Run({"write", File("shop.nspcfg"), "--modules", "Shop,Nowhere", "--json"});
    EXPECT_EQ(fleet.Code, 2) << fleet;
    const QJsonArray results = ParseJson(fleet.Out)["results"].toArray();
    ASSERT_EQ(results.size(), 2) << fleet;
    QStringList outcomes;
    for (const QJsonValue& r : results)
        outcomes << r.toObject()["device"].toString() + "=" + r.toObject()["result"].toString();
    // Sorting keeps the check independent of the order in which the results come back.
    outcomes.sort();
    EXPECT_EQ(outcomes, QStringList({"Nowhere=failed", "Shop=ok"})) << fleet;
    sim.terminate();
    sim.waitForFinished(5000);
}

// The Kestrel link against the simulator's Kestrel server, as separate processes: a full read,
// a refused link that ends at once with its reason, and the identifier's form checked first.
TEST_F(CliTest, ReadsTheModuleOverAKestrelServer)
{
    // Each start serves on a port of its own; the address it announced.
    const auto serve = [&](QProcess& sim, const QStringList& faults) {
        // Each fault name becomes its own --kestrel-fault option.
        QStringList args{"--kestrel", "free"};
        for (const QString& f : faults)
            args << "--kestrel-fault" << f;
        QByteArray printed;
        const ::testing::AssertionResult started = StartSimulator(sim, args, "Kestrel server on", &printed);
        const quint16 port = AnnouncedPort(printed, "Kestrel server");
        // EXPECT instead of ASSERT, because gtest's ASSERT macros work only in functions returning
        // void and this lambda returns the address. An empty address tells the caller to stop.
        EXPECT_TRUE(started && port != 0) << started.message() << printed.toStdString();
        return started && port != 0 ? QString("127.0.0.1:%1").arg(port) : QString();
    };
    QString address;
    {
        QProcess sim;
        address = serve(sim, {});
        ASSERT_FALSE(address.isEmpty());
        // The identifier is given in lower case here and in upper case for the diff below; both
        // reach the same module.
        const TCliRun read = Run({"--kestrel", address, "--id", "0a:1b:2c:3d:4e:5f", "read", "-o", File("kestrel.nspcfg")});
        EXPECT_EQ(read.Code, 0) << read;
        EXPECT_TRUE(QFile::exists(File("kestrel.nspcfg")));
        const TCliRun same = Run({"--kestrel", address, "--id", "0A:1B:2C:3D:4E:5F", "diff", File("kestrel.nspcfg"), "--module", "--json"});
        EXPECT_EQ(same.Code, 0) << same;
        EXPECT_TRUE(ParseJson(same.Out)["differences"].toArray().isEmpty()) << same;
        sim.terminate();
        sim.waitForFinished(5000);
    }
    {
        QProcess sim;
        // The access-denied fault makes the server refuse the link, and the program must end at
        // once with exit code 2 and the word "refused".
        address = serve(sim, {"access-denied"});
        ASSERT_FALSE(address.isEmpty());
        const TCliRun refused = Run({"--kestrel", address, "--id", "0A:1B:2C:3D:4E:5F", "info"});
        EXPECT_EQ(refused.Code, 2) << refused;
        EXPECT_TRUE(refused.Err.contains("refused")) << refused;
        sim.terminate();
        sim.waitForFinished(5000);
    }
    // address still names the second server, which has already stopped. Exit code 1 shows the
    // identifier's form is checked before any connection is tried.
    const TCliRun badId = Run({"--kestrel", address, "--id", "123", "info"});
    EXPECT_EQ(badId.Code, 1) << badId;
    EXPECT_TRUE(badId.Err.contains("six hex pairs")) << badId;
}

} // namespace
