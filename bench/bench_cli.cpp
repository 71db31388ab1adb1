// The headless program's read as a script runs it: wall time of `novaset --simulator read -o
// x.nspcfg` as a process (start to exit), against the link-model ideal of its connect and read,
// measured the way bench_connect measures it (the same scenario, in process). Prints name=value.

#include "BenchSupport.h"
#include "Common.MD5.h"
#include "Connection.Manager.h"
#include "DataModules.h"
#include "HID.Connector.h"
#include "MainDM.h"
#include "Settings.h"
#include "Sim.Module.h"
#include "Sim.Scenario.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The ideal of the connect sequence and its read of the program's default simulated module.
bool ConnectReadIdeal(TLinkIdeal* ideal)
{
    // The installed data files and the application manager come first, and the data modules and
    // connection manager after them, the same order the window harness uses for the program's
    // start.
    TTestInstallation inst;
    inst.InstallDataFiles();
    TApplicationManager manager(QStringLiteral("VARN"), QStringLiteral("novaSET PRO"), inst.Environment());
    TSimScenario scenario;
    QString error;
    // Without the scenario there is no ideal to divide by, so the benchmark prints the loader's
    // error and stops.
    if (!TSimScenario::FromFile(TSimScenario::DefaultFile(), &scenario, &error)) {
        std::fprintf(stderr, "scenario: %s\n", qPrintable(error));
        return false;
    }
    TSimModule module(scenario);
    auto modules = std::make_unique<TDataModules>();
    // Only USB mode gets a connector, and its device is the module's own wrapped in a byte
    // counter; every other mode gets none, so the read cannot leave the process.
    auto link = std::make_unique<TConnectionManager>([&](TConnectionMode mode) -> std::shared_ptr<TConnector> {
        if (mode != cmUSB)
            return nullptr;
        return std::make_shared<THIDConnector>(std::make_unique<TCountingDevice>(module.Device()));
    });
    link->Start();
    modules->ConnectLink(*link);
    // The init phase ends only after the link and the data modules are wired, as in the window
    // harness.
    manager.m_InitPhase = false;
    TSettings& settings = *modules->Main->Settings();
    // Clearing the journal and taking the statistics right before Connect gives TLinkIdeal::Of
    // exactly the connect and read, as it requires.
    module.ClearJournal();
    const TSimLinkStats before = module.SimDevice()->Stats();
    // The same password the child process gets through NOVASET_PASSWORD, hashed as the connect
    // expects.
    link->Connect(THasherMD5::HashMD5(QStringLiteral("9876")), TConnectorConfig());
    // The read counts as done once the link is connected and not connecting, writes are enabled,
    // the operation status is back to 0 and no job is queued; after 120 s it counts as failed.
    const bool read = Pump([&] {
        return link->Connected() && !link->Connecting() && settings.AsBoolean(QStringLiteral("ENABLE_WRITE"))
               && settings.AsInteger(QStringLiteral("READ_WRITE_OPERATION_STATUS")) == 0 && !link->DataSlot()->HasJob();
    }, 120000);
    if (!read) {
        std::fprintf(stderr, "the in-process read did not finish\n");
        return false;
    }
    *ideal = TLinkIdeal::Of(module, before);
    // The link goes before the data modules connected to it.
    link.reset();
    modules.reset();
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    TLinkIdeal ideal;
    if (!ConnectReadIdeal(&ideal))
        return 1;
    ideal.Print("cli_read");

    const QString program = QStringLiteral(NOVASET_BUILD_DIR "/novaset");
    constexpr int runs = 5;
    std::vector<double> times;
    // Each run gets a fresh HOME and no XDG_DATA_HOME, so per-user data starts empty and no run
    // leaves files for the next.
    for (int i = 0; i < runs; ++i) {
        QTemporaryDir home;
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.remove(QStringLiteral("XDG_DATA_HOME"));
        env.insert(QStringLiteral("NOVASET_PASSWORD"), QStringLiteral("9876"));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(home.path());
        QElapsedTimer t;
        // The time runs from process start to exit, so start-up and shutdown count against the
        // ideal, which covers only the connect and read.
        t.start();
        p.start(program, {QStringLiteral("--simulator"), QStringLiteral("read"), QStringLiteral("-o"), home.filePath(QStringLiteral("x.nspcfg"))});
        // A timeout, a crash or a non-zero exit ends the benchmark with exit code 1 and the
        // child's error output.
        if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            std::fprintf(stderr, "novaset read failed: %s\n", p.readAllStandardError().constData());
            return 1;
        }
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    // With five sorted runs the median is index 2, the third fastest; a 300 ms median over a 150
    // ms ideal prints a ratio of 2.000.
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    std::printf("cli_read_runs=%d\n", runs);
    std::printf("cli_read_min_ms=%.1f\n", times.front());
    std::printf("cli_read_ms=%.1f\n", median);
    std::printf("cli_read_ratio=%.3f\n", median / ideal.TotalMs());
    return 0;
}
