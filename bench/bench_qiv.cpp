// The QIV alarm server link against the simulated module on loopback: what one exchange costs
// the program itself, what an idle connected link costs, and how close a full table read comes
// to what the simulator's link model allows. Prints name=value lines.

#include "BenchSupport.h"
#include "Common.MD5.h"
#include "Connection.DataSlot.h"
#include "Connection.InformationSlot.h"
#include "Qiv.Connector.h"
#include "Sim.Module.h"
#include "Sim.Qiv.h"
#include "Sim.Scenario.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Always reports cmQIV; IsModuleConnected is false until Connector is set.
class THost : public TConnectionHost {
public:
    std::shared_ptr<TConnector> Connector;
    std::shared_ptr<TConnector> CurrentConnector() override { return Connector; }
    bool IsModuleConnected() override { return Connector && Connector->IsConnected(); }
    TConnectionMode ConnectionMode() override { return cmQIV; }
};

// One simulated module behind the simulator's QIV server, the production connector in front.
struct TRig {
    std::unique_ptr<TSimModule> Module;
    std::unique_ptr<TSimQivServer> Server;
    THost Host;
    std::unique_ptr<TDataSlot> Slot;
    std::unique_ptr<TInformationSlot> Info;

    // The override's top-level keys are inserted beside "base", and a repeated key keeps the
    // override's value. A scenario that does not parse exits the process with 1.
    explicit TRig(const char* overrides)
    {
        QJsonObject root = QJsonDocument::fromJson(R"({"base": "default.json"})").object();
        const QJsonObject over = QJsonDocument::fromJson(QByteArray(overrides)).object();
        for (auto it = over.begin(); it != over.end(); ++it)
            root.insert(it.key(), it.value());
        TSimScenario scenario;
        QString error;
        if (!TSimScenario::FromJson(QJsonDocument(root).toJson(), &scenario, &error)) {
            std::fprintf(stderr, "scenario: %s\n", qPrintable(error));
            std::exit(1);
        }
        Module = std::make_unique<TSimModule>(scenario);
        TSimQivOptions options;
        // The simulated server answers as module 0x0BA123, which must match
        // config.ModuleIdentifier below. The program's own identifier 0x0BAFFE shares the 0BA
        // prefix.
        options.ModuleIdentifier = 0x0BA123;
        Server = std::make_unique<TSimQivServer>(*Module, options);
        // Port 0 lets the system pick a free port, which Port() reads back into the configuration.
        Server->Listen(0);
        TConnectorConfig config;
        config.ServerAddress = QStringLiteral("127.0.0.1");
        config.ServerPort = Server->Port();
        config.OwnIdentifier = 0x0BAFFE;
        config.ModuleIdentifier = 0x0BA123;
        Host.Connector = std::make_shared<TQivConnector>();
        // Connector and slots are started before Open, so the data slot is already with the host
        // when the link comes up.
        Host.Connector->Start();
        Slot = std::make_unique<TDataSlot>(DataChannelIndex, smData, &Host);
        Slot->Start();
        Info = std::make_unique<TInformationSlot>(InformationChannelIndex, smInformation, &Host);
        Info->Start();
        Host.Connector->Open(config);
        // Waits up to ten seconds for a connection with a data channel. On timeout it returns
        // anyway, and only Connected() or the job results show it.
        const auto until = TClock::now() + 10s;
        while (!(Host.Connector->IsConnected() && Slot->Channel()) && TClock::now() < until)
            std::this_thread::sleep_for(1ms);
    }
    // Slots stop before the connector closes, and Server is reset before Module, which the server
    // was built on, is destroyed.
    ~TRig()
    {
        Info->Stop();
        Slot->Stop();
        Host.Connector->Close();
        Host.Connector->DoBeforeDestroy();
        Server.reset();
    }
    bool Connected() const { return Host.Connector->IsConnected(); }

    // Shared flags stay alive in the callbacks. Failure sets only done, so ok stays false.
    bool Run(TJob job)
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto ok = std::make_shared<std::atomic<bool>>(false);
        job.CallbackProcedure = [done, ok] { *ok = true; *done = true; };
        job.CallbackProcedureCaseOfFailure = [done] { *done = true; };
        // Job callbacks are handed to this (the application's) thread.
        while (!Slot->CreateJob(job))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        // WaitForMoreEvents blocks until an event arrives, so the wait does not spin.
        while (!*done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return *ok;
    }
    void Login()
    {
        TJob job;
        job.JobType = jtCheckPassword;
        job.Todo = THasherMD5::HashMD5(QStringLiteral("9876"));
        // The result of the password check is ignored.
        Run(job);
    }
};

void ExchangeOverhead()
{
    // With zero latency and no paced reports, the figures measure the program's own work rather
    // than the link model.
    TRig rig(R"({"link": {"latencyMs": 0, "reportsPerMs": 0}, "autoDelivery": {"enabled": false}})");
    PrintExchangeFigures(QStringLiteral("qiv_"), [&rig](const TJob& job) { return rig.Run(job); });
}

void IdleCpu()
{
    TRig rig(R"({"link": {"latencyMs": 2}, "autoDelivery": {"enabled": false}})");
    rig.Login();
    // Gives the login's traffic 200 ms to settle before CPU is sampled over ten seconds.
    std::this_thread::sleep_for(200ms);
    const double cpuBefore = CpuSeconds();
    const auto start = TClock::now();
    std::this_thread::sleep_for(10s);
    const double wall = std::chrono::duration<double>(TClock::now() - start).count();
    const double cpu = CpuSeconds() - cpuBefore;
    std::printf("qiv_idle_connected=%d\n", rig.Connected() ? 1 : 0);
    // Process CPU (the simulator's threads included) over the wall time.
    std::printf("qiv_idle_cpu_percent=%.3f\n", 100.0 * cpu / wall);
}

// Thirteen lines: eleven whole-table SELECTs, an EVCFGEX select filtered by UID and a PROP
// request, with ETX between the fields.
QStringList ReadList()
{
    const QChar etx(0x03);
    QStringList lines;
    for (const char* t : {"CFG", "REPSCH", "MSCL", "MSQIV", "MSKR", "MSSIA", "INEV", "INCF", "HMUSRG", "HMUSR", "APPIDS"})
        lines << QStringLiteral("SELECT") + etx + QLatin1String(t) + etx;
    lines << QStringLiteral("SELECT") + etx + QStringLiteral("EVCFGEX") + etx + QStringLiteral("<uid=EVCFGX0001>");
    lines << QStringLiteral("PROP") + etx + QStringLiteral("GSMState:OPL");
    return lines;
}

// The full read with the default scenario's link model (its latency; the server side paces no
// bandwidth of its own).
void FullRead()
{
    TRig rig(R"({"autoDelivery": {"enabled": false}})");
    rig.Login();
    // Clearing the journal after login keeps the ideal time to this read's exchanges only.
    rig.Module->ClearJournal();
    TJob job;
    job.JobType = jtMultiSelect;
    job.Todos = ReadList();
    const auto start = TClock::now();
    const bool ok = rig.Run(job);
    const double wallMs = std::chrono::duration<double, std::milli>(TClock::now() - start).count();
    const TLinkIdeal ideal = TLinkIdeal::OfNetwork(*rig.Module);
    std::printf("qiv_read_ok=%d\n", ok ? 1 : 0);
    std::printf("qiv_read_exchanges=%d\n", ideal.Answered);
    std::printf("qiv_read_ms=%.1f\n", wallMs);
    std::printf("qiv_read_ideal_ms=%.1f\n", ideal.TotalMs());
    // For example, 1200 ms of wall time against an ideal of 1000 ms prints 1.200.
    std::printf("qiv_read_ratio=%.3f\n", wallMs / ideal.TotalMs());
}

} // namespace

// Without arguments every figure; with names (exchange, idle, read) only those.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Without arguments every figure is wanted; otherwise only the names given, and an unknown
    // name selects nothing.
    auto wanted = [&](const char* name) {
        if (argc < 2)
            return true;
        for (int i = 1; i < argc; ++i)
            if (std::strcmp(argv[i], name) == 0)
                return true;
        return false;
    };
    // Each figure builds its own rig, so the order only sets the order of the printed lines.
    if (wanted("exchange"))
        ExchangeOverhead();
    if (wanted("read"))
        FullRead();
    if (wanted("idle"))
        IdleCpu();
    return 0;
}
