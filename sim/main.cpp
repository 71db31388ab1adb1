// novaset-sim: runs a simulated module from a scenario file and lets a person talk to it.
//
//   novaset-sim [scenario.json] [--log] [--timeout MS]
//
// Every line typed on standard input (or piped in) goes to the module over its in-process USB
// device and the replies are printed; information-stream messages are printed as they arrive.
// Lines starting with "!" drive the simulator itself (see "!help"). The network server sides
// come with their transports.

#include "Sim.Console.h"
#include "Sim.Module.h"
#include "Sim.Scenario.h"

#include <QCoreApplication>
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

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString file;
    bool log = false;
    int timeoutMs = 0;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--log")) {
            log = true;
        } else if (a == QLatin1String("--timeout") && i + 1 < args.size()) {
            bool ok = false;
            timeoutMs = args[++i].toInt(&ok);
            if (!ok || timeoutMs <= 0) {
                std::fprintf(stderr, "novaset-sim: --timeout takes milliseconds, not '%s'\n", args[i].toUtf8().constData());
                return 2;
            }
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            Print(QStringLiteral("novaset-sim [scenario.json] [--log] [--timeout MS]\n") + QString::fromLatin1(TSimConsole::Help()));
            return 0;
        } else {
            file = a;
        }
    }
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
