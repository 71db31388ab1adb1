// novaset-sim: runs a simulated module from a scenario file and lets a person talk to it.
//
//   novaset-sim [scenario.json] [--log] [--timeout MS]
//   novaset-sim --directory PORT [--directory-scenario FILE] [--certificates DIR]
//
// Every line typed on standard input (or piped in) goes to the module over its in-process USB
// device and the replies are printed; information-stream messages are printed as they arrive.
// Lines starting with "!" drive the simulator itself (see "!help"). The network server sides
// come with their transports.

#include "Sim.Console.h"
#include "Sim.Directory.h"
#include "Sim.Module.h"
#include "Sim.Scenario.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>
#include <iostream>
#include <mutex>

namespace {

std::mutex g_Print;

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
    TSimDirectoryScenario scenario = TSimDirectoryScenario::Default();
    QString error;
    if (!scenarioFile.isEmpty() && !TSimDirectoryScenario::FromFile(scenarioFile, &scenario, &error)) {
        std::fprintf(stderr, "novaset-sim: %s\n", error.toUtf8().constData());
        return 2;
    }
    if (certificates.isEmpty())
        certificates = QDir::tempPath() + QStringLiteral("/novaset-sim-directory");
    TSimDirectoryCertificates certs;
    if (QFileInfo::exists(certificates + QStringLiteral("/server.pem"))) {
        certs = {certificates, certificates + QStringLiteral("/ca.pem"), certificates + QStringLiteral("/server.pem"),
                 certificates + QStringLiteral("/server.key")};
    } else if (!TSimDirectoryCertificates::Generate(certificates, &certs, &error)) {
        std::fprintf(stderr, "novaset-sim: %s\n", error.toUtf8().constData());
        return 2;
    }
    TSimDirectoryServer server(scenario);
    if (!server.Listen(certs, port, &error)) {
        std::fprintf(stderr, "novaset-sim: %s\n", error.toUtf8().constData());
        return 2;
    }
    QObject::connect(&server, &TSimDirectoryServer::RequestServed, [](const QString& path) { Print(QStringLiteral("<< POST ") + path); });
    Print(QStringLiteral("WUX.Next directory on https://localhost:%1 (company \"%2\", user \"%3\", password \"%4\"), %5 devices.")
              .arg(server.Port())
              .arg(scenario.Company, scenario.User, scenario.Password)
              .arg(scenario.Devices.size()));
    Print(QStringLiteral("CA file for the account: %1").arg(certs.CaFile));
    return QCoreApplication::exec();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString file;
    bool log = false;
    int timeoutMs = 0;
    const QStringList args = app.arguments().mid(1);
    int directoryPort = -1;
    QString directoryScenario;
    QString certificates;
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
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            Print(QStringLiteral("novaset-sim [scenario.json] [--log] [--timeout MS]\n"
                                 "novaset-sim --directory PORT [--directory-scenario FILE] [--certificates DIR]\n")
                  + QString::fromLatin1(TSimConsole::Help()));
            return 0;
        } else {
            file = a;
        }
    }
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
    for (const QString& e : module.LoadErrors())
        std::fprintf(stderr, "novaset-sim: scenario: %s\n", e.toUtf8().constData());
    if (log)
        module.SetLogHandler([](const QString& line) { Print(QStringLiteral("   [sim] ") + line); });

    Print(QStringLiteral("Module %1 (%2), firmware %3, scenario %4. Type !help.")
              .arg(scenario.Uid, module.Property(QStringLiteral("Version:HW_Description")), scenario.Firmware, file));
    TSimConsole console(module, Print);
    if (timeoutMs > 0)
        console.SetTimeoutMs(timeoutMs);
    console.Run(std::cin);
    return 0;
}
