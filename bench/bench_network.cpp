// The network links against the simulated module on loopback (cloud relay, direct UDP, QIV and
// Kestrel alarm servers): what one exchange costs the program itself, what an idle connected
// link costs, and how close a full table read comes to what the simulator's link model allows.
// Prints name=value lines with the link's prefix (relay_, udp_, qiv_, kestrel_).

#include "BenchSupport.h"
#include "Common.MD5.h"
#include "Connection.DataSlot.h"
#include "Connection.InformationSlot.h"
#include "Kestrel.Connector.h"
#include "Qiv.Connector.h"
#include "Sim.Kestrel.h"
#include "Sim.Module.h"
#include "Sim.Qiv.h"
#include "Sim.Relay.h"
#include "Sim.Scenario.h"
#include "Sim.Udp.h"
#include "TCP.Connector.h"
#include "UDP.Connector.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Hands the slots the one connector and its mode; IsModuleConnected is false while no connector is
// set.
class THost : public TConnectionHost {
public:
    std::shared_ptr<TConnector> Connector;
    // Set by TRig before the slots are made, so the slots always see the rig's mode.
    TConnectionMode Mode = cmVarnApi;
    std::shared_ptr<TConnector> CurrentConnector() override { return Connector; }
    bool IsModuleConnected() override { return Connector && Connector->IsConnected(); }
    TConnectionMode ConnectionMode() override { return Mode; }
};

// One simulated module served on loopback with the production link in front of it.
struct TRig {
    std::unique_ptr<TSimModule> Module;
    std::unique_ptr<TSimRelayServer> Relay;
    std::unique_ptr<TSimUdpServer> Udp;
    std::unique_ptr<TSimQivServer> Qiv;
    std::unique_ptr<TSimKestrelServer> Kestrel;
    THost Host;
    std::unique_ptr<TDataSlot> Slot;
    std::unique_ptr<TInformationSlot> Info;

    // The override's top-level keys are inserted next to "base", and a key the override repeats
    // keeps the override's value. The merged text is then parsed as one scenario.
    TRig(TConnectionMode mode, const char* overrides)
    {
        QJsonObject root = QJsonDocument::fromJson(R"({"base": "default.json"})").object();
        const QJsonObject over = QJsonDocument::fromJson(QByteArray(overrides)).object();
        for (auto it = over.begin(); it != over.end(); ++it)
            root.insert(it.key(), it.value());
        TSimScenario scenario;
        QString error;
        // A scenario that does not parse ends the whole process with exit code 1.
        if (!TSimScenario::FromJson(QJsonDocument(root).toJson(), &scenario, &error)) {
            std::fprintf(stderr, "scenario: %s\n", qPrintable(error));
            std::exit(1);
        }
        Module = std::make_unique<TSimModule>(scenario);
        TConnectorConfig config;
        Host.Mode = mode;
        // Only the server of the chosen mode is made. Listen(0) lets the system pick a free port,
        // which Port() reads back into the connector's configuration.
        if (mode == cmVarnApi) {
            Relay = std::make_unique<TSimRelayServer>(*Module);
            Relay->Listen(0);
            config.ServerAddress = QStringLiteral("127.0.0.1");
            config.ServerPort = Relay->Port();
            config.SimIdentifier = QStringLiteral("8936304419071234567");
            Host.Connector = std::make_shared<TTCPConnector>();
        } else if (mode == cmUDP) {
            Udp = std::make_unique<TSimUdpServer>(*Module);
            Udp->Listen(0);
            config.ModuleIpAddress = QStringLiteral("127.0.0.1:%1").arg(Udp->Port());
            Host.Connector = std::make_shared<TUDPConnector>();
        } else if (mode == cmQIV) {
            // Group "A5" (prefix 0BA) and module "123", as the window forms them.
            TSimQivOptions options;
            // The module identifier must equal config.ModuleIdentifier below, while the program's
            // own identifier 0x0BAFFE shares the 0BA group prefix.
            options.ModuleIdentifier = 0x0BA123;
            Qiv = std::make_unique<TSimQivServer>(*Module, options);
            Qiv->Listen(0);
            config.ServerAddress = QStringLiteral("127.0.0.1");
            config.ServerPort = Qiv->Port();
            config.OwnIdentifier = 0x0BAFFE;
            config.ModuleIdentifier = 0x0BA123;
            Host.Connector = std::make_shared<TQivConnector>();
        } else {
            Kestrel = std::make_unique<TSimKestrelServer>(*Module);
            Kestrel->Listen(0);
            config.ServerAddress = QStringLiteral("127.0.0.1");
            config.ServerPort = Kestrel->Port();
            config.PartnerIdentifier = QStringLiteral("0000");
            config.ModuleMacAddress = QStringLiteral("0A:1B:2C:3D:4E:5F");
            Host.Connector = std::make_shared<TKestrelConnector>();
        }
        // The connector and both slots are started before Open, so the data slot is registered
        // with the host when the link comes up.
        Host.Connector->Start();
        Slot = std::make_unique<TDataSlot>(DataChannelIndex, smData, &Host);
        Slot->Start();
        Info = std::make_unique<TInformationSlot>(InformationChannelIndex, smInformation, &Host);
        Info->Start();
        Host.Connector->Open(config);
        // Waits up to ten seconds for a connected link with a data channel. On timeout the
        // constructor returns anyway, and only Connected() or the job results show it.
        const auto until = TClock::now() + 10s;
        while (!(Host.Connector->IsConnected() && Slot->Channel()) && TClock::now() < until)
            std::this_thread::sleep_for(1ms);
    }
    // Slots stop before the connector closes, and the servers are reset before the member Module
    // is destroyed, since each server was built on *Module.
    ~TRig()
    {
        Info->Stop();
        Slot->Stop();
        Host.Connector->Close();
        Host.Connector->DoBeforeDestroy();
        Relay.reset();
        Udp.reset();
        Qiv.reset();
        Kestrel.reset();
    }
    bool Connected() const { return Host.Connector->IsConnected(); }

    // The flags are shared pointers, so each callback keeps them alive. The failure callback sets
    // only done, which leaves ok false.
    bool Run(TJob job)
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto ok = std::make_shared<std::atomic<bool>>(false);
        job.CallbackProcedure = [done, ok] { *ok = true; *done = true; };
        job.CallbackProcedureCaseOfFailure = [done] { *done = true; };
        // Job callbacks are handed to this (the application's) thread.
        while (!Slot->CreateJob(job))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        // WaitForMoreEvents blocks until an event comes, so the wait does not spin while the job
        // runs.
        while (!*done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return *ok;
    }
    void Login()
    {
        TJob job;
        job.JobType = jtCheckPassword;
        job.Todo = THasherMD5::HashMD5(QStringLiteral("9876"));
        // The password check's result is ignored; a failed login only shows in the figures that
        // follow.
        Run(job);
    }
};

// Any mode other than the first three is printed as "kestrel".
const char* Prefix(TConnectionMode mode)
{
    switch (mode) {
    case cmVarnApi: return "relay";
    case cmUDP: return "udp";
    case cmQIV: return "qiv";
    default: return "kestrel";
    }
}

void ExchangeOverhead(TConnectionMode mode)
{
    // Zero latency and no paced reports, so the figures show the program's own cost rather than
    // the link model's.
    TRig rig(mode, R"({"link": {"latencyMs": 0, "reportsPerMs": 0}, "autoDelivery": {"enabled": false}})");
    PrintExchangeFigures(QString::fromLatin1(Prefix(mode)) + QLatin1Char('_'), [&rig](const TJob& job) { return rig.Run(job); });
}

void IdleCpu(TConnectionMode mode)
{
    TRig rig(mode, R"({"link": {"latencyMs": 2}, "autoDelivery": {"enabled": false}})");
    rig.Login();
    // The 200 ms pause lets the login's traffic settle before the ten-second measurement starts.
    std::this_thread::sleep_for(200ms);
    const double cpuBefore = CpuSeconds();
    const auto start = TClock::now();
    std::this_thread::sleep_for(10s);
    const double wall = std::chrono::duration<double>(TClock::now() - start).count();
    const double cpu = CpuSeconds() - cpuBefore;
    std::printf("%s_idle_connected=%d\n", Prefix(mode), rig.Connected() ? 1 : 0);
    // Process CPU (the simulator's threads included) over the wall time.
    std::printf("%s_idle_cpu_percent=%.3f\n", Prefix(mode), 100.0 * cpu / wall);
}

// Eleven whole-table SELECTs, one EVCFGEX select filtered by UID and one PROP line, each field
// closed by an ETX character.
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

// The full read with the default scenario's link model (its latency; the network sides pace
// no reports).
void FullRead(TConnectionMode mode)
{
    TRig rig(mode, R"({"autoDelivery": {"enabled": false}})");
    rig.Login();
    // Clearing the journal first means TLinkIdeal::OfNetwork counts only this read's exchanges,
    // not the login's.
    rig.Module->ClearJournal();
    TJob job;
    job.JobType = jtMultiSelect;
    job.Todos = ReadList();
    const auto start = TClock::now();
    const bool ok = rig.Run(job);
    const double wallMs = std::chrono::duration<double, std::milli>(TClock::now() - start).count();
    const TLinkIdeal ideal = TLinkIdeal::OfNetwork(*rig.Module);
    const char* p = Prefix(mode);
    std::printf("%s_read_ok=%d\n", p, ok ? 1 : 0);
    std::printf("%s_read_exchanges=%d\n", p, ideal.Answered);
    std::printf("%s_read_ms=%.1f\n", p, wallMs);
    std::printf("%s_read_ideal_ms=%.1f\n", p, ideal.TotalMs());
    // For example, 1200 ms of wall time against an ideal of 1000 ms prints 1.200.
    std::printf("%s_read_ratio=%.3f\n", p, wallMs / ideal.TotalMs());
}

} // namespace

// Without arguments every figure of every link; names of figures (exchange, idle, read) or of
// links (relay, udp, qiv, kestrel) narrow it to those.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Returns true when no argument names any entry of names, or when name itself is given. For
    // "udp read", the links are narrowed to udp and the figures to read.
    const auto given = [&](std::initializer_list<const char*> names, const char* name) {
        bool any = false;
        for (int i = 1; i < argc; ++i)
            for (const char* n : names)
                if (std::strcmp(argv[i], n) == 0) {
                    any = true;
                    if (std::strcmp(n, name) == 0)
                        return true;
                }
        return !any;
    };
    const auto wanted = [&](const char* figure) { return given({"exchange", "idle", "read"}, figure); };
    // Each figure builds and tears down its own rig, so one measurement never sees another's
    // connection or scenario.
    for (TConnectionMode mode : {cmVarnApi, cmUDP, cmQIV, cmKestrel}) {
        if (!given({"relay", "udp", "qiv", "kestrel"}, Prefix(mode)))
            continue;
        if (wanted("exchange"))
            ExchangeOverhead(mode);
        if (wanted("read"))
            FullRead(mode);
        if (wanted("idle"))
            IdleCpu(mode);
    }
    return 0;
}
