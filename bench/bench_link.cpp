// The module link against the simulated module over its in-process USB device: how close a full
// table read comes to what the link model allows, what one exchange costs the program itself,
// what an idle connection costs, and the firmware upload rate. Prints name=value lines.

#include "BenchSupport.h"
#include "Common.MD5.h"
#include "Connection.Commands.h"
#include "Connection.DataSlot.h"
#include "Connection.InformationSlot.h"
#include "HID.Connector.h"
#include "Sim.Module.h"
#include "Sim.Scenario.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A minimal connection host for the slots: it hands out the rig's connector, reports USB mode, and
// is connected exactly when that connector is.
class THost : public TConnectionHost {
public:
    std::shared_ptr<TConnector> Connector;
    std::shared_ptr<TConnector> CurrentConnector() override { return Connector; }
    bool IsModuleConnected() override { return Connector && Connector->IsConnected(); }
    TConnectionMode ConnectionMode() override { return cmUSB; }
};

// One simulated module with the production link in front of it.
struct TRig {
    std::unique_ptr<TSimModule> Module;
    // Not owned: the connector owns the counting device, so this pointer holds only while
    // Connector lives.
    TCountingDevice* Device = nullptr;
    THost Host;
    std::shared_ptr<THIDConnector> Connector;
    std::unique_ptr<TDataSlot> Slot;
    std::unique_ptr<TInformationSlot> Info;

    // Each top-level key of overrides replaces the same key of the root object, which otherwise
    // holds only the base; a bad scenario ends the process.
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
        auto device = std::make_unique<TCountingDevice>(Module->Device());
        Device = device.get();
        Connector = std::make_shared<THIDConnector>(std::move(device));
        // The connector starts and is handed to the host before the slots start, and Open comes
        // last, once both slots listen.
        Connector->Start();
        Host.Connector = Connector;
        Slot = std::make_unique<TDataSlot>(DataChannelIndex, smData, &Host);
        Slot->Start();
        Info = std::make_unique<TInformationSlot>(InformationChannelIndex, smInformation, &Host);
        Info->Start();
        Connector->Open(TConnectorConfig());
        // Waits up to 5 s for the connection and the data slot's channel; a timeout is not
        // reported here, so a run that follows may fail instead.
        const auto until = TClock::now() + 5s;
        while (!(Connector->IsConnected() && Slot->Channel()) && TClock::now() < until)
            std::this_thread::sleep_for(1ms);
    }
    ~TRig()
    {
        // The slots stop before the connector is torn down, since they reach it through Host.
        Info->Stop();
        Slot->Stop();
        Connector->DoBeforeDestroy();
    }

    // Runs a job through the queue and waits until it is cleared.
    bool Run(TJob job)
    {
        // The flags are shared so they stay alive as long as any copy of the callbacks the slot
        // keeps.
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto ok = std::make_shared<std::atomic<bool>>(false);
        job.CallbackProcedure = [done, ok] { *ok = true; *done = true; };
        job.CallbackProcedureCaseOfFailure = [done] { *done = true; };
        // CreateJob is retried every millisecond until the queue accepts the job.
        while (!Slot->CreateJob(job))
            std::this_thread::sleep_for(1ms);
        // There is no timeout: Run returns only after one of the two callbacks, and reports
        // success only through the first.
        while (!*done)
            std::this_thread::sleep_for(200us);
        return *ok;
    }
    void Login()
    {
        TJob job;
        job.JobType = jtCheckPassword;
        job.Todo = THasherMD5::HashMD5(QStringLiteral("9876"));   // the default scenario's super administrator
        Run(job);
    }
};

// Thirteen lines, one per exchange: eleven whole-table selects, one select filtered by uid and one
// property query, each part followed by an ETX separator except the last part of the filtered
// select and of the property query.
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

void FullRead()
{
    // One report per millisecond makes the ideal interval 1.0 ms, and each answered line adds 2 ms
    // of latency.
    TRig rig(R"({"link": {"latencyMs": 2, "reportsPerMs": 1}, "autoDelivery": {"enabled": false}})");
    rig.Login();
    rig.Module->ClearJournal();
    const qint64 bytesBefore = rig.Device->StreamBytes;
    const TSimLinkStats linkBefore = rig.Module->SimDevice()->Stats();
    TJob job;
    job.JobType = jtMultiSelect;
    job.Todos = ReadList();
    const auto start = TClock::now();
    const bool ok = rig.Run(job);
    const double wallMs = std::chrono::duration<double, std::milli>(TClock::now() - start).count();
    // Journal lines since the clear, counted before the ideal is taken from the same journal.
    const int exchanges = rig.Module->Journal().size();
    const qint64 bytes = rig.Device->StreamBytes - bytesBefore;
    const TLinkIdeal ideal = TLinkIdeal::Of(*rig.Module, linkBefore);
    std::printf("full_read_ok=%d\n", ok ? 1 : 0);
    std::printf("full_read_exchanges=%d\n", exchanges);
    std::printf("full_read_stream_bytes=%lld\n", static_cast<long long>(bytes));
    std::printf("full_read_ms=%.1f\n", wallMs);
    ideal.Print("full_read");
    // For example, 90 ms measured against a 60 ms ideal prints 1.500.
    std::printf("full_read_ratio=%.3f\n", wallMs / ideal.TotalMs());
}

void ExchangeOverhead()
{
    // Zero latency and zero reports per millisecond give an ideal of zero for every part, and no
    // login precedes the reads.
    TRig rig(R"({"link": {"latencyMs": 0, "reportsPerMs": 0}, "autoDelivery": {"enabled": false}})");
    PrintExchangeFigures(QString(), [&rig](const TJob& job) { return rig.Run(job); });
}

void IdleCpu()
{
    TRig rig(R"({"link": {"latencyMs": 2, "reportsPerMs": 1}, "autoDelivery": {"enabled": false}})");
    rig.Login();
    // A short settle after the login, so its traffic stays out of the idle window.
    std::this_thread::sleep_for(200ms);
    const double cpuBefore = CpuSeconds();
    const auto start = TClock::now();
    // For example, 0.05 s of CPU over the 5 s window prints 1.000 percent.
    std::this_thread::sleep_for(5s);
    const double wall = std::chrono::duration<double>(TClock::now() - start).count();
    const double cpu = CpuSeconds() - cpuBefore;
    std::printf("idle_connected=%d\n", rig.Connector->IsConnected() ? 1 : 0);
    // Process CPU (simulator threads included) over the wall time.
    std::printf("idle_cpu_percent=%.3f\n", 100.0 * cpu / wall);
}

void Firmware()
{
    TRig rig(R"({"link": {"latencyMs": 2, "reportsPerMs": 1}, "autoDelivery": {"enabled": false},
                 "timing": {"firmwareApplyMs": 100, "restartDelayMs": 100, "restartDownMs": 300}})");
    rig.Login();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("image.vf4"));
    constexpr int Size = 256 * 1024;
    {
        QByteArray image(Size, '\0');
        // A fixed pattern, so each run uploads the same 256 KiB.
        for (int i = 0; i < Size; ++i)
            image[i] = static_cast<char>((i * 7919) >> 3);
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.write(image);
    }
    rig.Module->ClearJournal();
    const TSimLinkStats linkBefore = rig.Module->SimDevice()->Stats();
    TJob job;
    job.JobType = jtFirmwareUpload;
    job.Todo = file;
    job.ProgressbarText = QStringLiteral("Firmware");
    // The clock starts only after the job is queued.
    rig.Slot->CreateJob(job);
    const auto start = TClock::now();
    // The upload is over when the module took the finish command; the restart wait follows.
    while (rig.Slot->HasJob() && rig.Slot->Progress().Mode != tmInitialize2)
        std::this_thread::sleep_for(200us);
    const double seconds = std::chrono::duration<double>(TClock::now() - start).count();
    // Counts as done when the module holds every byte of the image or the job has already reached
    // the restart wait.
    const bool ok = rig.Module->UploadedFirmware().size() == Size || rig.Slot->Progress().Mode == tmInitialize2;
    // For example, an ideal of 2000 ms gives 2 s, and 256 KiB over 2 s prints 128.0 KiB/s.
    const double limitSeconds = TLinkIdeal::Of(*rig.Module, linkBefore).TotalMs() / 1000.0;
    std::printf("firmware_ok=%d\n", ok ? 1 : 0);
    std::printf("firmware_kib_per_s=%.1f\n", Size / 1024.0 / seconds);
    std::printf("firmware_link_limit_kib_per_s=%.1f\n", Size / 1024.0 / limitSeconds);
    // Waits out the restart wait, so the rig is not destroyed while the job still runs.
    while (rig.Slot->HasJob())
        std::this_thread::sleep_for(1ms);
}

} // namespace

// Without arguments every figure; with names (full_read, exchange, idle, firmware) only those.
int main(int argc, char** argv)
{
    // Line buffering makes each name=value line appear as soon as it is printed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // With no arguments every figure runs; otherwise only names that match exactly, and unknown
    // names are ignored.
    auto wanted = [&](const char* name) {
        if (argc < 2)
            return true;
        for (int i = 1; i < argc; ++i)
            if (std::strcmp(argv[i], name) == 0)
                return true;
        return false;
    };
    if (wanted("full_read"))
        FullRead();
    if (wanted("exchange"))
        ExchangeOverhead();
    if (wanted("idle"))
        IdleCpu();
    if (wanted("firmware"))
        Firmware();
    return 0;
}
