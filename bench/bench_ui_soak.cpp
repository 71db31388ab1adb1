// Interaction soak of the window: the real window, started as the entry sequence starts it, with
// the simulated module on the USB device list, driven by random, seeded sequences of what a
// person does (tests/support/UiSoak.h holds the steps and the checks; a short fixed-seed run of
// the same is tests/ui/test_ui_soak.cpp). The module meanwhile drops the link, restarts and
// answers slowly.
//
//   bench_ui_soak [SECONDS [SEED]]     (default 120 seconds; the seed defaults to the time)
//   bench_ui_soak --replay SEED [SECONDS]
//                                      one run of that seed in this process, every step and
//                                      violation on stderr, the report at the end
//
// Each run (a seed, up to RunSeconds) goes in a child process that hands its steps and findings
// to the parent over a pipe before it acts, so a crash is counted with the steps that led to it,
// and a watchdog counts a child that stops making steps as stuck. A violation is printed with its
// seed and the steps of its run up to it. Prints name=value lines: ui_soak_steps,
// ui_soak_stuck, ui_soak_lost_edits, ui_soak_unreviewed_writes, ui_soak_wrong_connect_state,
// ui_soak_lost_secrets, ui_soak_crashes (goal 0 each but the steps).
// UI_SOAK_TIME_SCALE stretches the soak's time limits (sanitizer builds run slower).

#include "UiHarness.h"
#include "UiSoak.h"

#include <QDirIterator>

#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>

namespace {

using TClock = std::chrono::steady_clock;

constexpr int RunSeconds = 30;          // one seed's run
constexpr int MaxStepsPerRun = 100000;  // runs are bounded by time
constexpr int WatchdogSeconds = 60;     // a child without a step that long is stuck

double TimeScale()
{
    const double s = qEnvironmentVariable("UI_SOAK_TIME_SCALE").toDouble();
    return s > 0 ? s : TUiSoakTarget().TimeScale;
}

void WriteLine(int fd, QString line)
{
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QByteArray bytes = line.toUtf8().left(3000) + '\n';
    if (fd >= 0)
        (void)!write(fd, bytes.constData(), size_t(bytes.size()));
}

// One seed's run: the window, the simulated module (restarting in about a second rather than
// eight), the soak. fd < 0: in the foreground, the report on stderr.
int RunSeed(int fd, quint32 seed, int seconds)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform's notes and the program's messages are not the benchmark's output.
    if (fd >= 0)
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    int argc = 1;
    char name[] = "bench_ui_soak";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QTemporaryDir files;
    QJsonObject timing;
    timing.insert(QStringLiteral("restartDelayMs"), 300);
    timing.insert(QStringLiteral("restartDownMs"), 800);
    timing.insert(QStringLiteral("operatorScanMs"), 500);
    QJsonObject overrides;
    overrides.insert(QStringLiteral("timing"), timing);
    const QString scenario = WriteScenario(files.path(), QStringLiteral("ui-soak.json"), overrides);
    TUiHarness harness;
    QString error;
    if (!harness.Start(scenario, &error, true, false)) {
        std::fprintf(stderr, "ui_soak: %s\n", qPrintable(error));
        return 2;
    }
    QDir(files.path()).mkpath(QStringLiteral("files"));
    TUiSoakTarget target;
    target.Window = &harness.Window();
    target.Modules = &harness.Modules();
    target.Link = &harness.Link();
    target.Module = &harness.Module();
    target.Password = QStringLiteral("9876");
    target.Folder = QDir(files.path()).filePath(QStringLiteral("files"));
    target.TimeScale = TimeScale();
    // The slowest fault the soak injects is over within seconds: an operation not over in 30 s
    // has no end (and the run ends soon after, so a stuck run costs little of the bench's time).
    target.PatienceMs = 30000;
    TUiSoak soak(target, seed);
    soak.OnStep = [fd](int number, const QString& step) { WriteLine(fd, QStringLiteral("step %1 %2").arg(number).arg(step)); };
    soak.OnViolation = [fd](const TUiSoakViolation& v) {
        WriteLine(fd, QStringLiteral("violation %1 %2 %3\t%4").arg(int(v.Check)).arg(v.Step).arg(v.Signature, v.What));
    };
    soak.OnAlive = [fd] { WriteLine(fd, QStringLiteral("alive")); };
    soak.Run(MaxStepsPerRun, seconds * 1000);
    // A run that got stuck: the newest lines of the program's error log say more.
    if (soak.Count(ucStuck) > 0) {
        QDirIterator it(harness.UserDataFolder(), {QStringLiteral("*error.log")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QList<QByteArray> lines = f.readAll().split('\n');
            for (qsizetype i = std::max<qsizetype>(0, lines.size() - 25); i < lines.size(); ++i)
                if (!lines[i].trimmed().isEmpty()) {
                    WriteLine(fd, QStringLiteral("log ") + QString::fromUtf8(lines[i]));
                    if (fd < 0)
                        std::fprintf(stderr, "error log: %s\n", lines[i].constData());
                }
        }
    }
    const TUiSoak::TStats& st = soak.Stats();
    WriteLine(fd, QStringLiteral("stats %1 %2 %3 %4 %5").arg(st.SettledChecks).arg(st.ChecksWithPending).arg(st.ConnectedChecks).arg(st.WritesConfirmed).arg(st.TableWrites));
    WriteLine(fd, QStringLiteral("done %1").arg(soak.Steps().size()));
    if (fd < 0)
        std::fprintf(stderr, "%s", qPrintable(soak.Report()));
    return 0;
}

struct TTotals {
    int Runs = 0, Steps = 0, Crashes = 0;
    int Settled = 0, SettledPending = 0, ConnectedSteps = 0, WritesConfirmed = 0, TableWrites = 0;
    int Checks[ucCheckCount] = {};
    std::set<std::string> Shown;   // signatures printed with their steps
};

void PrintSteps(const std::vector<std::string>& steps, int upTo)
{
    for (int i = 0; i < upTo && i < int(steps.size()); ++i)
        std::fprintf(stderr, "      %d. %s\n", i + 1, steps[size_t(i)].c_str());
}

// Where a child that stopped making steps is stuck: its main thread's stack, when gdb is there.
void PrintStack(pid_t child)
{
    const std::string command = "gdb -p " + std::to_string(child) + " -batch -ex 'thread 1' -ex 'bt 40' 2>/dev/null | grep -E '^#'";
    if (FILE* f = popen(command.c_str(), "r")) {
        std::fprintf(stderr, "ui_soak: the stuck run's main thread:\n");
        char line[1024];
        while (std::fgets(line, sizeof line, f))
            std::fprintf(stderr, "    %s", line);
        pclose(f);
    }
}

// One seed in a child; adds up what it reported.
void Run(TTotals& totals, quint32 seed, int seconds)
{
    int fds[2];
    if (pipe(fds) != 0)
        std::exit(1);
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);   // so the watchdog's debugger may look in
        _exit(RunSeed(fds[1], seed, seconds));
    }
    close(fds[1]);
    ++totals.Runs;
    std::vector<std::string> steps;
    std::string pending;
    bool hung = false, done = false;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, WatchdogSeconds * 1000 * int(TimeScale())) == 0) {
            PrintStack(child);
            kill(child, SIGKILL);
            hung = true;
            break;
        }
        char buf[4096];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        pending.append(buf, size_t(n));
        for (size_t at; (at = pending.find('\n')) != std::string::npos; pending.erase(0, at + 1)) {
            const std::string line = pending.substr(0, at);
            if (line.rfind("step ", 0) == 0) {
                const size_t text = line.find(' ', 5);
                steps.push_back(text == std::string::npos ? std::string() : line.substr(text + 1));
                ++totals.Steps;
            } else if (line.rfind("violation ", 0) == 0) {
                int check = 0, step = 0, used = 0;
                if (std::sscanf(line.c_str(), "violation %d %d %n", &check, &step, &used) < 2 || check < 0 || check >= ucCheckCount)
                    continue;
                ++totals.Checks[check];
                const std::string rest = line.substr(size_t(used));
                const size_t tab = rest.find('\t');
                const std::string signature = rest.substr(0, tab);
                const std::string what = tab == std::string::npos ? rest : rest.substr(tab + 1);
                std::fprintf(stderr, "ui_soak: seed %u: [%s] after step %d: %s\n", seed, UiSoakCheckName(check), step, what.c_str());
                if (totals.Shown.insert(signature).second) {
                    std::fprintf(stderr, "    steps of seed %u up to it (bench_ui_soak --replay %u):\n", seed, seed);
                    PrintSteps(steps, step);
                }
            } else if (line.rfind("stats ", 0) == 0) {
                int a = 0, b = 0, c = 0, d = 0, e = 0;
                if (std::sscanf(line.c_str(), "stats %d %d %d %d %d", &a, &b, &c, &d, &e) == 5)
                    totals.Settled += a, totals.SettledPending += b, totals.ConnectedSteps += c, totals.WritesConfirmed += d,
                        totals.TableWrites += e;
            } else if (line.rfind("log ", 0) == 0) {
                std::fprintf(stderr, "ui_soak: seed %u: error log: %s\n", seed, line.c_str() + 4);
            } else if (line.rfind("done ", 0) == 0) {
                done = true;
            }
        }
    }
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (hung) {
        ++totals.Checks[ucStuck];
        std::fprintf(stderr, "ui_soak: seed %u: [stuck] no step for %d s after step %zu; steps:\n", seed, WatchdogSeconds, steps.size());
        PrintSteps(steps, int(steps.size()));
    } else if (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0)) {
        ++totals.Crashes;
        std::fprintf(stderr, "ui_soak: seed %u: [crash] the run ended abnormally (%s %d) %s step %zu; steps:\n", seed,
                     WIFSIGNALED(status) ? "signal" : "exit code", WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status),
                     done ? "while closing, after" : "at", steps.size());
        PrintSteps(steps, int(steps.size()));
    }
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc > 2 && std::strcmp(argv[1], "--replay") == 0) {
        qputenv("UI_SOAK_VERBOSE", "1");
        return RunSeed(-1, quint32(std::strtoul(argv[2], nullptr, 10)), argc > 3 ? std::atoi(argv[3]) : RunSeconds);
    }
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 120;
    const quint32 seed = argc > 2 ? quint32(std::strtoul(argv[2], nullptr, 10)) : quint32(std::time(nullptr));
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: bench_ui_soak [SECONDS [SEED]] | bench_ui_soak --replay SEED [SECONDS]\n");
        return 1;
    }
    TTotals totals;
    const auto end = TClock::now() + std::chrono::seconds(seconds);
    for (quint32 s = seed; TClock::now() < end; ++s) {
        const int left = int(std::chrono::duration_cast<std::chrono::seconds>(end - TClock::now()).count());
        if (left < 5 && totals.Runs > 0)
            break;
        Run(totals, s, std::max(5, std::min(RunSeconds, left)));
    }
    std::printf("ui_soak_seed=%u\n", seed);
    std::printf("ui_soak_seconds=%d\n", seconds);
    std::printf("ui_soak_runs=%d\n", totals.Runs);
    std::printf("ui_soak_steps=%d\n", totals.Steps);
    std::printf("ui_soak_steps_connected=%d\n", totals.ConnectedSteps);
    std::printf("ui_soak_calm_checks=%d\n", totals.Settled);
    std::printf("ui_soak_calm_checks_with_changes=%d\n", totals.SettledPending);
    std::printf("ui_soak_writes_confirmed=%d\n", totals.WritesConfirmed);
    std::printf("ui_soak_table_writes_received=%d\n", totals.TableWrites);
    std::printf("ui_soak_stuck=%d\n", totals.Checks[ucStuck]);
    std::printf("ui_soak_lost_edits=%d\n", totals.Checks[ucLostEdit]);
    std::printf("ui_soak_unreviewed_writes=%d\n", totals.Checks[ucUnreviewedWrite]);
    std::printf("ui_soak_wrong_connect_state=%d\n", totals.Checks[ucConnectState]);
    std::printf("ui_soak_lost_secrets=%d\n", totals.Checks[ucLostSecret]);
    std::printf("ui_soak_crashes=%d\n", totals.Crashes);
    return 0;
}
