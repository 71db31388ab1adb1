#pragma once
// Pieces shared by the benchmark programs.

#include "Connection.DataSlot.h"
#include "HID.Device.h"
#include "Sim.Module.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QThread>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>

// Runs the event loop until done() holds; false after timeoutMs.
inline bool Pump(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::usleep(200);
    }
    return true;
}

// User and system time of the whole process, every thread included.
inline double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The cost of one property exchange: one job reading a property 2000 times, after a warm-up.
// Prints <prefix>exchange_ok, <prefix>exchange_overhead_us (wall time per exchange, simulator
// included: an upper bound of the program's own share) and <prefix>exchange_cpu_us.
inline void PrintExchangeFigures(const QString& prefix, const std::function<bool(const TJob&)>& run)
{
    constexpr int Items = 2000;
    QStringList items;
    for (int i = 0; i < Items; ++i)
        items << QStringLiteral("ID:UID?");
    TJob job;
    job.JobType = jtRead;
    job.Todo = items.join(QLatin1Char('\r'));
    run(job);   // warm-up
    const double cpuBefore = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = run(job);
    const double wallUs = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    const double cpuUs = (CpuSeconds() - cpuBefore) * 1e6;
    const QByteArray p = prefix.toLatin1();
    std::printf("%sexchange_ok=%d\n", p.constData(), ok ? 1 : 0);
    std::printf("%sexchange_overhead_us=%.1f\n", p.constData(), wallUs / Items);
    std::printf("%sexchange_cpu_us=%.1f\n", p.constData(), cpuUs / Items);
}

// Hands a simulated module's USB device to a connector and counts the stream bytes that cross
// the link in both directions.
class TCountingDevice : public THIDDevice {
public:
    explicit TCountingDevice(THIDDevice* device) : m_Device(device) {}
    bool Open() override { return m_Device->Open(); }
    void Close() override { m_Device->Close(); }
    bool IsOpen() const override { return m_Device->IsOpen(); }
    bool IsPresent() const override { return m_Device->IsPresent(); }
    int Write(const uint8_t* report, int size) override
    {
        StreamBytes += report[2];
        return m_Device->Write(report, size);
    }
    int Read(uint8_t* report, int size, int timeoutMs) override
    {
        const int n = m_Device->Read(report, size, timeoutMs);
        if (n == ReportSize && report[1] == 1)
            StreamBytes += report[2];
        return n;
    }
    int ErrorCode() const override { return m_Device->ErrorCode(); }
    QString ErrorText() const override { return m_Device->ErrorText(); }
    std::atomic<qint64> StreamBytes{0};

private:
    THIDDevice* m_Device;
};

// The shortest time the simulated link allows for a run of exchanges, from what its model
// enforces: the pipe to the module takes one report per interval, so a command of w reports is
// complete (w - 1) intervals after its first report; the module answers no earlier than its
// latency (plus the per-text extras) after that; its reply of r reports is released one report
// per interval, the last (r - 1) intervals after the first. The directions are paced each on
// its own, and a report carries frames of one message only, so reports (not bytes) are what
// costs time. Lines the module never answers (firmware chunks) travel with the next answered
// line. With one answered line in flight at a time, as the program's data slot works, the sum
// over the answered lines is a lower bound of the run's wall time.
struct TLinkIdeal {
    qint64 ReportsWritten = 0;   // reports the client wrote
    qint64 ReplyReports = 0;     // reports of the module's replies
    int Answered = 0;            // lines the module answers (the exchanges)
    double IntervalMs = 0;       // time per report in each direction
    double WriteMs = 0;          // (reports written - answered lines) intervals
    double ReplyMs = 0;          // (reply reports - answered lines) intervals
    double LatencyMs = 0;        // the module's latency summed over the answered lines

    double TotalMs() const { return WriteMs + ReplyMs + LatencyMs; }

    // before: the module's link statistics when the run started; the module's journal holds
    // exactly the run's lines.
    static TLinkIdeal Of(TSimModule& module, const TSimLinkStats& before)
    {
        const TSimScenario& scenario = module.Scenario();
        const TSimLinkStats after = module.SimDevice()->Stats();
        TLinkIdeal ideal;
        ideal.ReportsWritten = after.ReportsIn - before.ReportsIn;
        ideal.ReplyReports = after.DataReportsOut - before.DataReportsOut;
        ideal.IntervalMs = scenario.ReportsPerMs > 0 ? 1.0 / scenario.ReportsPerMs : 0.0;
        for (const QString& line : module.Journal()) {
            if (line.startsWith(QLatin1String("@fw@")))
                continue;
            ++ideal.Answered;
            ideal.LatencyMs += scenario.LatencyMs;
            for (const auto& extra : scenario.KeyLatency)
                if (line.contains(extra.first))
                    ideal.LatencyMs += extra.second;
        }
        ideal.WriteMs = double(ideal.ReportsWritten - ideal.Answered) * ideal.IntervalMs;
        ideal.ReplyMs = double(ideal.ReplyReports - ideal.Answered) * ideal.IntervalMs;
        return ideal;
    }

    // The same bound for a network link (the relay service, the UDP side): the simulator paces
    // no reports there, so only the module's latency per answered line remains.
    static TLinkIdeal OfNetwork(TSimModule& module)
    {
        const TSimScenario& scenario = module.Scenario();
        TLinkIdeal ideal;
        for (const QString& line : module.Journal()) {
            if (line.startsWith(QLatin1String("@fw@")))
                continue;
            ++ideal.Answered;
            ideal.LatencyMs += scenario.LatencyMs;
            for (const auto& extra : scenario.KeyLatency)
                if (line.contains(extra.first))
                    ideal.LatencyMs += extra.second;
        }
        return ideal;
    }

    void Print(const char* prefix) const
    {
        std::printf("%s_ideal_reports_written=%lld\n", prefix, static_cast<long long>(ReportsWritten));
        std::printf("%s_ideal_reply_reports=%lld\n", prefix, static_cast<long long>(ReplyReports));
        std::printf("%s_ideal_answered_lines=%d\n", prefix, Answered);
        std::printf("%s_ideal_report_interval_ms=%.3f\n", prefix, IntervalMs);
        std::printf("%s_ideal_write_ms=%.1f\n", prefix, WriteMs);
        std::printf("%s_ideal_reply_ms=%.1f\n", prefix, ReplyMs);
        std::printf("%s_ideal_latency_ms=%.1f\n", prefix, LatencyMs);
        std::printf("%s_ideal_ms=%.1f\n", prefix, TotalMs());
    }
};
