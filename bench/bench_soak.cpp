// Fault soak: the program's core against the simulated module over USB and over each network
// link (cloud relay, UDP, QIV and Kestrel alarm servers), cycle after cycle of connect, read, random edits, write and read-back, with a fault
// injected at a random point of the write (link dropped, garbage and bad-CRC frames, ERROR
// replies, silence past the timeouts, the module restarting, the server refusing). After each
// cycle either the write succeeded and the module holds every edit, or it failed with a message
// and the edits are still pending; then the tool must still write them once the fault is gone.
// Network weather comes on top: the module restarting in the middle of a read (its UDP session
// forgotten, the server connections dropped), outages of 5 to 60 seconds, a server that refuses
// for a while and then accepts, and slow links. A read or write the weather interrupts either
// completes once the link is back or fails with its message, every edit still pending.
//
//   bench_soak [SECONDS [SEED]]        (default 300 seconds)
//
// Each batch of cycles runs in a child process, so a crash is counted instead of ending the run,
// and a watchdog counts a child that stops making progress as a hang. Prints name=value lines:
// soak_cycles, soak_faults_injected, soak_lost_edits, soak_hangs, soak_crashes (and the cycles
// per link, how many writes failed with their message and were completed afterwards, the
// outages and their seconds, and the operations that went on by themselves after the link came
// back: soak_sessions_resumed).

#include "CfgDM.h"
#include "ControllerSimFixture.h"
#include "IncfDM.h"
#include "TestEnvironment.h"
#include "link/LinkSimFixture.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTimer>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <map>
#include <string>

namespace {

using TClock = std::chrono::steady_clock;

constexpr int CyclesPerBatch = 6;
constexpr int UserPatienceMs = 30000;  // a write without an end this long is cancelled
constexpr int JobLimitMs = 120000;     // a job not over by then (or after Cancel) is a hang
constexpr int WatchdogSeconds = 300;   // a child silent that long is a hang

const char* ModeName(TConnectionMode m)
{
    switch (m) {
    case cmUSB: return "usb";
    case cmVarnApi: return "relay";
    case cmUDP: return "udp";
    case cmQIV: return "qiv";
    case cmKestrel: return "kestrel";
    default: return "other";
    }
}

// The weather (from fRestartRead on) applies to the network links; over USB only the restart
// in the middle of a read does.
enum TFault { fLinkDrop, fGarbage, fBadCrc, fError, fSilence, fRestart, fRefuse, fRestartRead, fOutage, fRefuseWhile, fSlow, fFaultKinds };

const char* FaultName(int f)
{
    static const char* names[] = {"drop", "garbage", "badcrc", "error", "silence", "restart", "refuse",
                                  "restart_in_read", "outage", "refuse_then_accept", "slow"};
    return names[f];
}

// What one cycle reports to the parent: one line
// "cycle <fault> <lost> <failedThenWritten> <hang> <cancelled> <resumed> <outageMs>".
struct TCycleResult {
    int Fault = -1;
    int Lost = 0;
    bool FailedThenWritten = false;
    bool Cancelled = false;   // the user's Cancel ended a write that waited on a silent module
    bool Hang = false;
    bool Resumed = false;     // the link went down under the operation, which went on by itself
    int OutageMs = 0;         // how long the server was away or refused
};

// The controller fixture of the tests, driven by hand: one simulated module, the program's core
// and its link in one mode.
class TSoakRig : public ControllerSimTest {
public:
    explicit TSoakRig(TConnectionMode mode, quint32 seed) : m_Mode(mode), m_Random(seed)
    {
        Start(R"({"autoDelivery": {"enabled": false}})", mode);
    }
    ~TSoakRig() override { TearDown(); }
    void TestBody() override {}

    bool Ready() const { return modules && link && module; }

    TCycleResult Cycle(int number)
    {
        TCycleResult result;
        if (!EnsureConnected()) {
            Report(number, -1, "no connection before the cycle");
            result.Hang = true;
            return result;
        }
        messages.clear();
        MakeEdits(number);

        result.Fault = int(m_Random.bounded(fFaultKinds));
        // Nothing stands between the cable and the module: no server to refuse or go away.
        while (m_Mode == cmUSB && (result.Fault == fRefuse || result.Fault == fOutage || result.Fault == fRefuseWhile || result.Fault == fSlow))
            result.Fault = int(m_Random.bounded(fFaultKinds));
        // A restart in the middle of a read meets the read that ends the cycle.
        if (result.Fault != fRestartRead)
            result.OutageMs = Inject(result.Fault);
        bool lostLink = false;
        const bool over = WriteAndWait(&result.Cancelled, result.OutageMs, &lostLink);
        ClearFaults();
        if (!over) {
            Report(number, result.Fault, "the write was not over in time");
            result.Hang = true;
            return result;
        }
        const bool written = messages.isEmpty() && link->Connected() && !modules->Main->HasModifications();
        result.Resumed = written && lostLink;
        if (!written) {
            // Failed, or cut off: every edit the module lacks must still be pending, or the
            // retry below has nothing to send and the edit is gone.
            if (!modules->Main->HasModifications() && !Missing().isEmpty())
                std::fprintf(stderr, "soak: %s: a failed write left %d edits the module lacks and nothing pending\n",
                             ModeName(m_Mode), int(Missing().size()));
            // Without the fault the same edits must reach the module, as the user would retry.
            bool done = false;
            for (int attempt = 0; attempt < 4 && !done; ++attempt) {
                if (!Reconnect())
                    continue;
                messages.clear();
                if (!WriteAndWait()) {
                    Report(number, result.Fault, "the retried write was not over in time");
                    result.Hang = true;
                    return result;
                }
                done = messages.isEmpty() && !modules->Main->HasModifications();
                if (!done)
                    Report(number, result.Fault, ("retry failed: " + messages.join(QLatin1Char('|'))).toUtf8().constData());
            }
            result.FailedThenWritten = done;
            if (!done) {
                Report(number, result.Fault, "the edits could not be written after the fault was gone");
                result.Hang = true;   // the tool cannot write any more: as bad as hanging
            }
        }
        // The module holds every edit, and a fresh read gives each back to the tables. An edit
        // counted as lost once is not counted again by later cycles.
        QStringList lost = Missing();
        bool read = false;
        if (EnsureConnected()) {
            if (result.Fault == fRestartRead) {
                // The module restarts while its tables are read (as its table is asked for: the
                // link is cut, a UDP session forgotten, a server connection dropped): the read
                // goes on once the link is back, or it fails with its message and a second read
                // gives the tables.
                static const char* const tables[] = {"MSCL", "MSKR", "INEV", "INCF", "HMUSRG"};
                TSimFault restart;
                restart.Type = ftDrop;
                restart.Times = 1;
                restart.Table = QLatin1String(tables[m_Random.bounded(int(std::size(tables)))]);
                restart.DownMs = 300 + int(m_Random.bounded(1500));
                module->AddFault(restart);
                messages.clear();
                bool readLostLink = false;
                read = Read(&readLostLink);
                const bool readDone = read && messages.isEmpty() && Settings().AsBoolean(QStringLiteral("ENABLE_WRITE"));
                result.Resumed = readDone && readLostLink;
                if (read && !readDone && messages.isEmpty()) {
                    Report(number, result.Fault, "the interrupted read ended without its tables and without a message");
                    result.Hang = true;
                }
                if (!readDone) {
                    Report(number, result.Fault, ("the read did not go on after the restart: " + messages.join(QLatin1Char('|'))).toUtf8().constData());
                    read = EnsureConnected() && Read();
                }
            } else {
                read = Read();
            }
        }
        if (read)
            for (const QString& key : ToolMissing())
                if (!lost.contains(key))
                    lost << key;
        result.Lost += lost.size();
        m_Expected.clear();
        return result;
    }

private:
    void Report(int number, int fault, const char* what) const
    {
        std::fprintf(stderr, "soak: %s cycle %d (%s): %s\n", ModeName(m_Mode), number, fault >= 0 ? FaultName(fault) : "-", what);
    }

    bool EnsureConnected()
    {
        // A drop or restart may still be settling; the manager may reconnect on its own.
        PumpUntil([&] { return !link->Connecting() && !link->Disconnecting() && !link->DataSlot()->HasJob(); }, JobLimitMs);
        if (link->Connected() && Settings().AsInteger(QStringLiteral("READ_WRITE_OPERATION_STATUS")) == 0)
            return true;
        if (link->Connected()) {
            link->Disconnect();
            PumpUntil([&] { return !link->Connected() && !link->Disconnecting(); }, JobLimitMs);
        }
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (ConnectAndRead("9876"))
                return true;
            link->Disconnect();
            PumpUntil([&] { return !link->Connected() && !link->Disconnecting(); }, JobLimitMs);
            PumpUntil([] { return false; }, 300);
        }
        return false;
    }

    // The write as the Write command starts it. A module that stays silent keeps a table command
    // waiting for a long time (a table may take minutes to reset); the user then presses the
    // progress window's Cancel, as the soak does after UserPatienceMs (longer by an outage the
    // progress shows as reconnecting).
    bool WriteAndWait(bool* cancelled = nullptr, int outageMs = 0, bool* lostLink = nullptr)
    {
        Settings().SetValue(QStringLiteral("READ_WRITE_OPERATION_STATUS"), 1);
        modules->Main->WriteTables();
        const auto over = [&] {
            if (lostLink && (!link->Connected() || link->Connecting()))
                *lostLink = true;
            return Settings().AsInteger(QStringLiteral("READ_WRITE_OPERATION_STATUS")) == 0 && !link->DataSlot()->HasJob();
        };
        if (PumpUntil(over, UserPatienceMs + outageMs))
            return true;
        if (cancelled)
            *cancelled = true;
        link->DataSlot()->SetCancel(true);
        link->SetCancel(true);
        modules->Main->ResetReadWriteOperationStatus();
        Settings().SetValue(QStringLiteral("ENABLE_WRITE"), false);
        return PumpUntil([&] { return !link->DataSlot()->HasJob(); }, JobLimitMs);
    }

    // What the user does after a failed or cancelled write: connect again (the tables are read,
    // the unsaved edits kept).
    bool Reconnect()
    {
        if (link->Connected() || link->Connecting()) {
            link->Disconnect();
            link->DataSlot()->SetCancel(true);
            PumpUntil([&] { return !link->Connected() && !link->Disconnecting(); }, JobLimitMs);
        }
        return EnsureConnected();
    }

    // One to three edits of inputs and of a property; the expected values accumulate until the
    // module holds them.
    void MakeEdits(int number)
    {
        TMemTable* incf = modules->Incf->mdIncf();
        const int edits = 1 + int(m_Random.bounded(3));
        for (int i = 0; i < edits; ++i) {
            if (m_Random.bounded(4) == 0) {
                const QString apn = QStringLiteral("apn%1-%2.soak").arg(number).arg(i);
                TMemTable* cfg = modules->Cfg->mdCfg();
                if (cfg->State() == TDataSetState::dsBrowse)
                    cfg->Edit();
                cfg->FieldByName(QStringLiteral("GPRS:APN1.APN")).SetValue(apn);
                cfg->Post();
                m_Expected[QStringLiteral("APN")] = apn;
                continue;
            }
            if (incf->RecordCount() == 0)
                continue;
            incf->First();
            const int row = int(m_Random.bounded(incf->RecordCount()));
            for (int r = 0; r < row; ++r)
                incf->Next();
            const QString uid = incf->FieldByName(QStringLiteral("UID")).AsString();
            const QString name = QStringLiteral("Soak %1.%2").arg(number).arg(i);
            if (!modules->Incf->ModifyIncf())
                continue;
            incf->FieldByName(QStringLiteral("NAME")).SetAsString(name);
            modules->Incf->PostIncf(ssModified);
            m_Expected[uid] = name;
        }
    }

    // Expected values the module does not hold.
    QStringList Missing() const
    {
        QStringList missing;
        QMap<QString, QString> names;
        for (const QStringList& row : module->Rows(QStringLiteral("INCF")))
            names[row.value(0)] = row.value(2);
        for (auto it = m_Expected.cbegin(); it != m_Expected.cend(); ++it) {
            const QString has = it.key() == QLatin1String("APN") ? module->Property(QStringLiteral("GPRS:APN1.APN"))
                                                                 : names.value(it.key());
            if (has != it.value())
                missing << it.key();
        }
        return missing;
    }

    // Expected values the tool's tables do not hold.
    QStringList ToolMissing() const
    {
        QStringList missing;
        TMemTable* incf = modules->Incf->mdIncf();
        for (auto it = m_Expected.cbegin(); it != m_Expected.cend(); ++it) {
            QString has;
            if (it.key() == QLatin1String("APN"))
                has = modules->Cfg->mdCfg()->FieldByName(QStringLiteral("GPRS:APN1.APN")).AsString();
            else if (incf->Locate(QStringLiteral("UID"), it.key()))
                has = incf->FieldByName(QStringLiteral("NAME")).AsString();
            if (has != it.value())
                missing << it.key();
        }
        return missing;
    }

    TSimFault Fault(TSimFaultType type)
    {
        TSimFault f;
        f.Type = type;
        f.Times = 1;
        f.AfterCommands = int(m_Random.bounded(4));   // somewhere in the write's lines
        f.DownMs = 300;
        f.Corrupt = type == ftBadCrc && m_Random.bounded(2) == 1;
        return f;
    }

    // The read as the Read command starts it, waited for like a write (the weather may hold it).
    bool Read(bool* lostLink = nullptr)
    {
        Settings().SetValue(QStringLiteral("READ_WRITE_OPERATION_STATUS"), 1);
        modules->Main->ReadTables();
        return PumpUntil([&] {
            if (lostLink && (!link->Connected() || link->Connecting()))
                *lostLink = true;
            return Settings().AsInteger(QStringLiteral("READ_WRITE_OPERATION_STATUS")) == 0 && !link->DataSlot()->HasJob();
        }, JobLimitMs);
    }

    // The server cuts the link and then refuses every attempt (the Kestrel server with the given
    // answer to the link request) or answers nothing; over UDP there is no server, the module
    // is out of reach.
    void ServerAway(bool refuse, const QString& kestrelRefusal)
    {
        if (relay) {
            TSimRelayOptions o;
            (refuse ? o.RefuseDigest : o.Silent) = true;
            relay->SetOptions(o);
            relay->DropConnection();
        } else if (udp) {
            TSimUdpOptions o;
            o.Silent = true;
            udp->SetOptions(o);
        } else if (qiv) {
            TSimQivOptions o = QivOptions();
            (refuse ? o.Refuse : o.Silent) = true;
            qiv->SetOptions(o);
            qiv->DropConnection();
        } else if (kestrel) {
            TSimKestrelOptions o;
            if (refuse)
                o.LinkRefusal = kestrelRefusal;
            else
                o.Silent = true;
            kestrel->SetOptions(o);
            kestrel->DropConnection();
        }
    }

    // The server goes away (silent) or refuses for a while, starting a moment into the write;
    // the link is cut as it starts. Returns how long it lasts.
    int Weather(bool refuse, int minMs, int maxMs)
    {
        const int lasting = minMs + int(m_Random.bounded(maxMs - minMs + 1));
        const int startsAt = int(m_Random.bounded(300));
        QTimer::singleShot(startsAt, [this, refuse] { ServerAway(refuse, QStringLiteral("BUSY")); });
        m_WeatherEnds = TClock::now() + std::chrono::milliseconds(startsAt + lasting);
        return startsAt + lasting;
    }

    int Inject(int fault)
    {
        switch (fault) {
        case fOutage: return Weather(false, 5000, 60000);
        case fRefuseWhile: return Weather(true, 3000, 15000);
        case fSlow: {
            TSimFault f;
            f.Type = ftDelay;
            f.Times = 40;
            f.DelayMs = 100 + int(m_Random.bounded(500));
            module->AddFault(f);
            return 0;
        }
        case fLinkDrop: module->AddFault(Fault(ftDrop)); break;
        case fGarbage: module->AddFault(Fault(ftGarbage)); break;
        case fBadCrc: module->AddFault(Fault(ftBadCrc)); break;
        case fError: module->AddFault(Fault(ftError)); break;
        case fSilence: module->AddFault(Fault(ftSilence)); break;
        case fRestart: {
            const int atMs = int(m_Random.bounded(30));
            QTimer::singleShot(atMs, [this] { module->RestartNow(); });
            break;
        }
        case fRefuse:
            // The server refuses the link: it is cut now and the next attempts are refused.
            ServerAway(true, QStringLiteral("ACCESS DENIED"));
            break;
        }
        return 0;
    }

    // The faults of the cycle are over (a fault of the module that never fired stays armed for a
    // later line: that is still a fault at a random point).
    void ClearFaults()
    {
        // An outage lasts its time even when the write gave up earlier.
        while (TClock::now() < m_WeatherEnds)
            PumpUntil([] { return false; }, 100);
        if (relay)
            relay->SetOptions(TSimRelayOptions());
        if (udp)
            udp->SetOptions(TSimUdpOptions());
        if (qiv)
            qiv->SetOptions(QivOptions());
        if (kestrel)
            kestrel->SetOptions(TSimKestrelOptions());
    }

    static TSimQivOptions QivOptions()
    {
        TSimQivOptions o;
        o.ModuleIdentifier = QivModuleIdentifier;
        return o;
    }

    TConnectionMode m_Mode;
    QRandomGenerator m_Random;
    QMap<QString, QString> m_Expected;
    TClock::time_point m_WeatherEnds{};
};

// A child's whole life: one rig, a batch of cycles, one line per cycle on the pipe.
int RunBatch(int fd, TConnectionMode mode, quint32 seed, int firstCycle)
{
    int argc = 1;
    char name[] = "bench_soak";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    TSoakRig rig(mode, seed);
    if (!rig.Ready())
        return 2;
    for (int i = 0; i < CyclesPerBatch; ++i) {
        const auto started = TClock::now();
        const TCycleResult r = rig.Cycle(firstCycle + i);
        if (std::getenv("SOAK_VERBOSE"))
            std::fprintf(stderr, "soak: %s cycle %d: fault %s, %.1f s, lost %d%s%s%s\n", ModeName(mode), firstCycle + i,
                         r.Fault >= 0 ? FaultName(r.Fault) : "-",
                         std::chrono::duration<double>(TClock::now() - started).count(), r.Lost,
                         r.FailedThenWritten ? ", failed then written" : "", r.Resumed ? ", resumed" : "", r.Hang ? ", HANG" : "");
        char line[160];
        const int n = std::snprintf(line, sizeof line, "cycle %d %d %d %d %d %d %d\n", r.Fault, r.Lost, r.FailedThenWritten ? 1 : 0,
                                    r.Hang ? 1 : 0, r.Cancelled ? 1 : 0, r.Resumed ? 1 : 0, r.OutageMs);
        if (write(fd, line, size_t(n)) != n)
            return 3;
        if (r.Hang)
            return 0;   // a fresh rig for the next batch
    }
    return 0;
}

struct TTotals {
    int Cycles = 0, Faults = 0, Lost = 0, Hangs = 0, Crashes = 0, FailedThenWritten = 0, Cancels = 0;
    int Outages = 0, Resumed = 0;
    long long OutageMs = 0;
    std::map<std::string, int> PerMode;
    std::map<std::string, int> PerFault;
};

// Runs one batch in a child and adds up what it reported.
void Batch(TTotals& totals, TConnectionMode mode, quint32 seed)
{
    int fds[2];
    if (pipe(fds) != 0)
        std::exit(1);
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        _exit(RunBatch(fds[1], mode, seed, totals.Cycles));
    }
    close(fds[1]);
    std::string pending;
    bool hung = false;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        const int ready = poll(&p, 1, WatchdogSeconds * 1000);
        if (ready == 0) {
            kill(child, SIGKILL);
            hung = true;
            break;
        }
        char buf[256];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        pending.append(buf, size_t(n));
        for (size_t at; (at = pending.find('\n')) != std::string::npos; pending.erase(0, at + 1)) {
            int fault = -1, lost = 0, completed = 0, hang = 0, cancelled = 0, resumed = 0, outageMs = 0;
            if (std::sscanf(pending.c_str(), "cycle %d %d %d %d %d %d %d", &fault, &lost, &completed, &hang, &cancelled, &resumed,
                            &outageMs) != 7)
                continue;
            totals.Cancels += cancelled;
            totals.Resumed += resumed;
            if (outageMs > 0) {
                ++totals.Outages;
                totals.OutageMs += outageMs;
            }
            ++totals.Cycles;
            ++totals.PerMode[ModeName(mode)];
            if (fault >= 0) {
                ++totals.Faults;
                ++totals.PerFault[FaultName(fault)];
            }
            totals.Lost += lost;
            totals.Hangs += hang;
            totals.FailedThenWritten += completed;
        }
    }
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (hung)
        ++totals.Hangs;
    else if (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0)) {
        ++totals.Crashes;
        std::fprintf(stderr, "soak: a %s batch ended abnormally (status %d)\n", ModeName(mode), status);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 300;
    const quint32 seed = argc > 2 ? quint32(std::strtoul(argv[2], nullptr, 10)) : quint32(std::time(nullptr));
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: bench_soak [SECONDS [SEED]]\n");
        return 1;
    }
    // The module's log lines and the program's messages are not the benchmark's output.
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    const TConnectionMode modes[] = {cmUSB, cmVarnApi, cmUDP, cmQIV, cmKestrel};
    TTotals totals;
    const auto end = TClock::now() + std::chrono::seconds(seconds);
    quint32 batchSeed = seed;
    for (int batch = 0; TClock::now() < end; ++batch)
        Batch(totals, modes[batch % std::size(modes)], batchSeed++);

    std::printf("soak_seed=%u\n", seed);
    std::printf("soak_seconds=%d\n", seconds);
    std::printf("soak_cycles=%d\n", totals.Cycles);
    for (const auto& [mode, n] : totals.PerMode)
        std::printf("soak_cycles_%s=%d\n", mode.c_str(), n);
    std::printf("soak_faults_injected=%d\n", totals.Faults);
    for (const auto& [fault, n] : totals.PerFault)
        std::printf("soak_faults_%s=%d\n", fault.c_str(), n);
    std::printf("soak_failed_writes_completed_later=%d\n", totals.FailedThenWritten);
    std::printf("soak_writes_cancelled_by_user=%d\n", totals.Cancels);
    std::printf("soak_outages=%d\n", totals.Outages);
    std::printf("soak_outage_seconds=%lld\n", totals.OutageMs / 1000);
    std::printf("soak_sessions_resumed=%d\n", totals.Resumed);
    std::printf("soak_lost_edits=%d\n", totals.Lost);
    std::printf("soak_hangs=%d\n", totals.Hangs);
    std::printf("soak_crashes=%d\n", totals.Crashes);
    return 0;
}
