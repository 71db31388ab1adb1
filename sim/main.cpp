// novaset-sim: runs a simulated module from a scenario file and lets a person talk to it.
//
//   novaset-sim [scenario.json] [--log] [--timeout MS] [--relay PORT] [--udp PORT] [--qiv PORT]
//               [--relay-fault F]... [--udp-fault F]... [--qiv-module HHHHHH] [--qiv-fault F]...
//               [--kestrel PORT] [--kestrel-fault F]...
//   novaset-sim --directory PORT [--directory-scenario FILE] [--certificates DIR]
//
// Every line typed on standard input (or piped in) goes to the module over its in-process USB
// device and the replies are printed; information-stream messages are printed as they arrive.
// Lines starting with "!" drive the simulator itself (see "!help"). With --relay or --udp the
// module is also served on loopback, as the cloud relay service in front of it or as its direct
// UDP side; the program then runs until interrupted, even after its input has ended. A server's
// PORT may be "free": it then takes a free port, and the line that announces it names the port.

#include "Sim.Console.h"
#include "Sim.Directory.h"
#include "Sim.Kestrel.h"
#include "Sim.Module.h"
#include "Sim.Qiv.h"
#include "Sim.Relay.h"
#include "Sim.Scenario.h"
#include "Sim.Udp.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>

namespace {

// Print holds this lock for the text, its newline and the flush together, so lines from the
// console, the module's log handler and the directory callback never mix inside one line.
std::mutex g_Print;

// Writes one line as UTF-8 and flushes at once, so a reader on a pipe sees each announcement, such
// as a free port's number, as soon as it is printed.
void Print(const QString& text)
{
    std::lock_guard<std::mutex> lock(g_Print);
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Serves the loopback WUX.Next directory until the program is ended. The certificates are
// made in the folder (kept there and used again on the next start) and the CA file to give the
// tool's account is printed.
int RunDirectory(quint16 port, const QString& scenarioFile, QString certificates)
{
    // Starts from the built-in directory scenario. A scenario file, when given, replaces it, and a
    // file that cannot be read ends the program with code 2, like every other start-up error here.
    TSimDirectoryScenario scenario = TSimDirectoryScenario::Default();
    QString error;
    if (!scenarioFile.isEmpty() && !TSimDirectoryScenario::FromFile(scenarioFile, &scenario, &error)) {
        std::fprintf(stderr, "novaset-sim: %s\n", error.toUtf8().constData());
        return 2;
    }
    // An empty --certificates value means the default folder.
    if (certificates.isEmpty())
        certificates = TSimDirectoryCertificates::DefaultFolder();
    TSimDirectoryCertificates certs;
    // Certificates made on an earlier start are used again while they hold; expired ones are
    // made anew.
    if (!TSimDirectoryCertificates::Usable(certificates, &certs)
        && !TSimDirectoryCertificates::Generate(certificates, &certs, &error)) {
        std::fprintf(stderr, "novaset-sim: %s\n", error.toUtf8().constData());
        return 2;
    }
    // Listen gets the certificates read or made above and the port exactly as given on the command
    // line.
    TSimDirectoryServer server(scenario);
    if (!server.Listen(certs, port, &error)) {
        std::fprintf(stderr, "novaset-sim: %s\n", error.toUtf8().constData());
        return 2;
    }
    // Each request the server reports is echoed as "<< POST <path>" while the event loop below
    // runs.
    QObject::connect(&server, &TSimDirectoryServer::RequestServed, [](const QString& path) { Print(QStringLiteral("<< POST ") + path); });
    // The port fills %1, the three account strings fill %2 to %4 in one arg call, and the device
    // count fills %5.
    Print(QStringLiteral("WUX.Next directory on https://localhost:%1 (company \"%2\", user \"%3\", password \"%4\"), %5 devices.")
              .arg(server.Port())
              .arg(scenario.Company, scenario.User, scenario.Password)
              .arg(scenario.Devices.size()));
    Print(QStringLiteral("CA file for the account: %1").arg(certs.CaFile));
    // The Qt event loop serves the directory until the program is ended; its return value becomes
    // the exit code.
    return QCoreApplication::exec();
}

// Printed after option errors and with --help; each row lists the values the parsers below accept.
const char* const kUsage =
    "novaset-sim [scenario.json] [--log] [--timeout MS] [--relay PORT] [--udp PORT]   (PORT: 1-65535 or free)\n"
    "            [--relay-fault refuse-digest|echo-failed|silent|cut|drop-after=N]... [--udp-fault silent|wrong-length]...\n"
    "            [--qiv PORT [--qiv-module HHHHHH] [--qiv-fault refuse|silent|no-test-ack|cut|corrupt|drop-after=N]...]\n"
    "            [--kestrel PORT] [--kestrel-fault unauthorized|access-denied|offline|busy|already-connected|silent|\n"
    "                              no-presence|ignore-tests|cut|corrupt-tag=N|lose-after=N|drop-after=N]...\n"
    "novaset-sim --directory PORT [--directory-scenario FILE] [--certificates DIR]\n";

// The QIV server's options; false (with the reason printed) for an unknown one.
bool ParseQivOption(const QString& option, const QString& value, TSimQivOptions* qiv)
{
    // Parsed as base 16 and accepted only with exactly six characters and a non-zero value:
    // "00AB12" gives 0xAB12, while "AB12" (too short) and "000000" (zero) are refused and end the
    // program.
    if (option == QLatin1String("--qiv-module")) {
        bool ok = false;
        qiv->ModuleIdentifier = value.toUInt(&ok, 16);
        if (ok && value.size() == 6 && qiv->ModuleIdentifier != 0)
            return true;
        std::fprintf(stderr, "novaset-sim: --qiv-module takes six hex digits, not '%s'\n", value.toUtf8().constData());
        return false;
    }
    // Any other option reaching here is --qiv-fault. The flags add up, so repeating --qiv-fault
    // with different values turns on several faults.
    if (value == QLatin1String("refuse"))
        qiv->Refuse = true;
    else if (value == QLatin1String("silent"))
        qiv->Silent = true;
    else if (value == QLatin1String("no-test-ack"))
        qiv->NoTestAck = true;
    else if (value == QLatin1String("cut"))
        qiv->CutPieces = true;
    else if (value == QLatin1String("corrupt"))
        qiv->Corrupt = true;
    else if (value.startsWith(QLatin1String("drop-after=")) && value.mid(11).toInt() > 0)
        qiv->DropAfter = value.mid(11).toInt();
    else {
        std::fprintf(stderr, "novaset-sim: unknown QIV fault '%s'\n", value.toUtf8().constData());
        return false;
    }
    return true;
}

// A server's port: 1 to 65535, or "free" (0 here: the system picks one when it listens).
bool ParsePort(const QString& text, std::optional<uint16_t>* port)
{
    // "free" is the only way to get 0. The digits "0" are refused, as is anything above 65535,
    // such as "70000".
    if (text == QLatin1String("free")) {
        *port = 0;
        return true;
    }
    bool ok = false;
    const uint value = text.toUInt(&ok);
    if (!ok || value == 0 || value > 65535)
        return false;
    *port = uint16_t(value);
    return true;
}

// A Kestrel server fault named on the command line.
bool ParseKestrelFault(const QString& f, TSimKestrelOptions* o)
{
    // count accepts "<prefix>N" only with N > 0 and stores N: "lose-after=4" sets LoseModuleAfter
    // to 4, while "lose-after=0" fails.
    const auto count = [&](const char* prefix, int* value) {
        const QString p = QLatin1String(prefix);
        if (!f.startsWith(p) || f.mid(p.size()).toInt() <= 0)
            return false;
        *value = f.mid(p.size()).toInt();
        return true;
    };
    // The four link refusals all set the same field to the text the server answers with, so when
    // several are given the last one wins.
    const QHash<QString, QString> refusals = {{"access-denied", "ACCESS DENIED"}, {"offline", "DEVICE OFFLINE"},
                                              {"busy", "BUSY"}, {"already-connected", "ALREADY CONNECTED"}};
    // A value that is not a named fault is tried as each of the three counted faults in turn; if
    // none takes it, false comes back and main reports an unknown Kestrel fault.
    if (refusals.contains(f))
        o->LinkRefusal = refusals.value(f);
    else if (f == QLatin1String("unauthorized"))
        o->Unauthorized = true;
    else if (f == QLatin1String("silent"))
        o->Silent = true;
    else if (f == QLatin1String("no-presence"))
        o->NoPresence = true;
    else if (f == QLatin1String("ignore-tests"))
        o->IgnoreTests = true;
    else if (f == QLatin1String("cut"))
        o->CutPieces = true;
    else
        return count("corrupt-tag=", &o->CorruptTags) || count("lose-after=", &o->LoseModuleAfter)
               || count("drop-after=", &o->DropAfter);
    return true;
}

}  // namespace

// Parses the arguments, then either serves the directory alone or loads a scenario, starts the
// loopback servers asked for and runs the console. Errors exit with 2 and --help with 0.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString file;
    bool log = false;
    int timeoutMs = 0;
    // Each server's port stays empty unless its option is given; a value of 0 means "free".
    std::optional<uint16_t> relayPort;   // not served when empty
    std::optional<uint16_t> udpPort;
    TSimRelayOptions relay;
    TSimUdpOptions udp;
    std::optional<uint16_t> qivPort;
    TSimQivOptions qiv;
    std::optional<uint16_t> kestrelPort;
    TSimKestrelOptions kestrel;
    const QStringList args = app.arguments().mid(1);
    // -1 means no --directory. Any value from 0 to 65535 given to it switches the program into
    // directory mode.
    int directoryPort = -1;
    QString directoryScenario;
    QString certificates;
    // Every option that takes a value first checks i + 1 < args.size(). When the value is missing,
    // the option falls through to the "--" branch and is reported as unknown; a trailing
    // "--timeout" is one example.
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--directory") && i + 1 < args.size()) {
            bool ok = false;
            directoryPort = args[++i].toInt(&ok);
            if (!ok || directoryPort < 0 || directoryPort > 65535) {
                std::fprintf(stderr, "novaset-sim: --directory takes a port, not '%s'\n", args[i].toUtf8().constData());
                return 2;
            }
        } else if (a == QLatin1String("--directory-scenario") && i + 1 < args.size()) {
            directoryScenario = args[++i];
        } else if (a == QLatin1String("--certificates") && i + 1 < args.size()) {
            certificates = args[++i];
        } else if (a == QLatin1String("--log")) {
            log = true;
        } else if (a == QLatin1String("--timeout") && i + 1 < args.size()) {
            bool ok = false;
            timeoutMs = args[++i].toInt(&ok);
            if (!ok || timeoutMs <= 0) {
                std::fprintf(stderr, "novaset-sim: --timeout takes milliseconds, not '%s'\n", args[i].toUtf8().constData());
                return 2;
            }
        } else if ((a == QLatin1String("--relay") || a == QLatin1String("--udp")) && i + 1 < args.size()) {
            // --relay and --udp share one branch. port is bound to the optional the option names,
            // so ParsePort fills that one in place.
            std::optional<uint16_t>& port = a == QLatin1String("--relay") ? relayPort : udpPort;
            if (!ParsePort(args[++i], &port)) {
                std::fprintf(stderr, "novaset-sim: %s takes a port from 1 to 65535 or \"free\", not '%s'\n", a.toUtf8().constData(), args[i].toUtf8().constData());
                return 2;
            }
        } else if (a == QLatin1String("--qiv") && i + 1 < args.size()) {
            if (!ParsePort(args[++i], &qivPort)) {
                std::fprintf(stderr, "novaset-sim: --qiv takes a port from 1 to 65535 or \"free\", not '%s'\n", args[i].toUtf8().constData());
                return 2;
            }
        } else if ((a == QLatin1String("--qiv-fault") || a == QLatin1String("--qiv-module")) && i + 1 < args.size()) {
            // --qiv-module and --qiv-fault both go to ParseQivOption, which prints its own reason;
            // only the usage text follows it here.
            if (!ParseQivOption(a, args[++i], &qiv)) {
                std::fputs(kUsage, stderr);
                return 2;
            }
        } else if (a == QLatin1String("--relay-fault") && i + 1 < args.size()) {
            const QString f = args[++i];
            // Relay faults add up the same way the QIV ones do, and drop-after splits its count
            // off the same 11-character prefix.
            if (f == QLatin1String("refuse-digest"))
                relay.RefuseDigest = true;
            else if (f == QLatin1String("echo-failed"))
                relay.EchoFailed = true;
            else if (f == QLatin1String("silent"))
                relay.Silent = true;
            else if (f == QLatin1String("cut"))
                relay.CutPieces = true;
            else if (f.startsWith(QLatin1String("drop-after=")) && f.mid(11).toInt() > 0)
                relay.DropAfter = f.mid(11).toInt();
            else {
                std::fprintf(stderr, "novaset-sim: unknown relay fault '%s'\n%s", f.toUtf8().constData(), kUsage);
                return 2;
            }
        } else if (a == QLatin1String("--udp-fault") && i + 1 < args.size()) {
            const QString f = args[++i];
            if (f == QLatin1String("silent"))
                udp.Silent = true;
            else if (f == QLatin1String("wrong-length"))
                udp.WrongLength = true;
            else {
                std::fprintf(stderr, "novaset-sim: unknown UDP fault '%s'\n%s", f.toUtf8().constData(), kUsage);
                return 2;
            }
        } else if (a == QLatin1String("--kestrel") && i + 1 < args.size()) {
            if (!ParsePort(args[++i], &kestrelPort)) {
                std::fprintf(stderr, "novaset-sim: --kestrel takes a port from 1 to 65535 or \"free\", not '%s'\n", args[i].toUtf8().constData());
                return 2;
            }
        } else if (a == QLatin1String("--kestrel-fault") && i + 1 < args.size()) {
            if (!ParseKestrelFault(args[++i], &kestrel)) {
                std::fprintf(stderr, "novaset-sim: unknown Kestrel fault '%s'\n%s", args[i].toUtf8().constData(), kUsage);
                return 2;
            }
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            // --help returns before the rest of the arguments are read, so options after it are
            // not checked.
            Print(QString::fromLatin1(kUsage) + QString::fromLatin1(TSimConsole::Help()));
            return 0;
        } else if (a.startsWith(QLatin1String("--"))) {
            std::fprintf(stderr, "novaset-sim: unknown option '%s'\n%s", a.toUtf8().constData(), kUsage);
            return 2;
        } else {
            // Any argument not starting with "--" is the scenario file; when there are several,
            // the last one is used.
            file = a;
        }
    }
    // Directory mode ignores every module option, because it returns before a scenario is loaded.
    if (directoryPort >= 0)
        return RunDirectory(quint16(directoryPort), directoryScenario, certificates);
    if (file.isEmpty())
        file = TSimScenario::DefaultFile();

    TSimScenario scenario;
    QString error;
    if (!TSimScenario::FromFile(file, &scenario, &error)) {
        std::fprintf(stderr, "novaset-sim: %s\n", error.toUtf8().constData());
        return 2;
    }
    TSimModule module(scenario);
    // Load errors reported here are printed but do not stop the program, unlike a file that
    // FromFile refuses.
    for (const QString& e : module.LoadErrors())
        std::fprintf(stderr, "novaset-sim: scenario: %s\n", e.toUtf8().constData());
    // With --log, every module log line is printed with a "   [sim] " prefix through the same
    // locked Print.
    if (log)
        module.SetLogHandler([](const QString& line) { Print(QStringLiteral("   [sim] ") + line); });

    Print(QStringLiteral("Module %1 (%2), firmware %3, scenario %4. Type !help.")
              .arg(scenario.Uid, module.Property(QStringLiteral("Version:HW_Description")), scenario.Firmware, file));
    // The serving threads start after this, so the stop signals reach only sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Signals are blocked only when something is served, so a console-only run keeps the default
    // SIGINT and SIGTERM handling and Ctrl-C ends it at once. The mask is set before any server
    // exists because new threads inherit the mask of the thread that creates them.
    const bool serving = relayPort || udpPort || qivPort || kestrelPort;
    if (serving)
        pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // The servers live until main returns, so they keep serving during the console session and
    // afterwards.
    std::unique_ptr<TSimRelayServer> relayServer;
    std::unique_ptr<TSimUdpServer> udpServer;
    if (relayPort) {
        relayServer = std::make_unique<TSimRelayServer>(module, relay);
        // A failed Listen ends the program with code 2; servers already started are destroyed as
        // main returns.
        if (!relayServer->Listen(*relayPort, &error)) {
            std::fprintf(stderr, "novaset-sim: relay port %u: %s\n", *relayPort, error.toUtf8().constData());
            return 2;
        }
        Print(QStringLiteral("Relay service on 127.0.0.1:%1 (any device id; client key from the deployment settings).").arg(relayServer->Port()));
    }
    if (udpPort) {
        udpServer = std::make_unique<TSimUdpServer>(module, udp);
        if (!udpServer->Listen(*udpPort, &error)) {
            std::fprintf(stderr, "novaset-sim: UDP port %u: %s\n", *udpPort, error.toUtf8().constData());
            return 2;
        }
        Print(QStringLiteral("Module UDP side on 127.0.0.1:%1.").arg(udpServer->Port()));
    }
    std::unique_ptr<TSimQivServer> qivServer;
    if (qivPort) {
        qivServer = std::make_unique<TSimQivServer>(module, qiv);
        if (!qivServer->Listen(*qivPort, &error)) {
            std::fprintf(stderr, "novaset-sim: QIV port %u: %s\n", *qivPort, error.toUtf8().constData());
            return 2;
        }
        // The identifier prints as six upper-case hex digits, so 0xAB12 shows as "00AB12"; 0 (no
        // --qiv-module) prints "under any identifier".
        Print(QStringLiteral("QIV server on 127.0.0.1:%1 (module %2; keys from the deployment settings).")
                  .arg(qivServer->Port())
                  .arg(qiv.ModuleIdentifier ? QStringLiteral("%1").arg(qiv.ModuleIdentifier, 6, 16, QLatin1Char('0')).toUpper()
                                            : QStringLiteral("under any identifier")));
    }
    std::unique_ptr<TSimKestrelServer> kestrelServer;
    if (kestrelPort) {
        kestrelServer = std::make_unique<TSimKestrelServer>(module, kestrel);
        if (!kestrelServer->Listen(*kestrelPort, &error)) {
            std::fprintf(stderr, "novaset-sim: Kestrel port %u: %s\n", *kestrelPort, error.toUtf8().constData());
            return 2;
        }
        Print(QStringLiteral("Kestrel server on 127.0.0.1:%1 (any module identifier; secrets from the deployment settings).").arg(kestrelServer->Port()));
    }
    {
        // The console has its own block so it is destroyed as soon as its input ends, before the
        // program waits for a signal.
        TSimConsole console(module, Print);
        if (timeoutMs > 0)
            console.SetTimeoutMs(timeoutMs);
        // Reads lines until standard input ends, for example at the end of a pipe or on Ctrl-D.
        console.Run(std::cin);
    }
    if (serving) {
        Print(QStringLiteral("Serving until interrupted."));
        int signal = 0;
        // Waits for SIGINT or SIGTERM, both blocked above, then returns 0 so the servers are
        // destroyed normally.
        sigwait(&stopSignals, &signal);
    }
    return 0;
}
