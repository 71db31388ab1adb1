// The window program's costs against the simulated module, printed as name=value lines:
//   startup_ratio          process start to main window shown and idle, over the same for a
//                          minimal Qt Widgets program with one empty window (medians of runs)
//   page_switch_ms_p95     switching through every page with full tables (1,000 events)
//   ui_idle_cpu_percent    the whole program's CPU over 10 s, connected, status streaming
//   rss_connected_mib      resident memory after connect, full read and 1,000 events, with
//   rss_minimal_qt_mib     the minimal program's beside it
// Without a display the programs run on the offscreen platform; under xvfb-run on X11.

#include "UiHarness.h"

#include <QAbstractEventDispatcher>
#include <QMainWindow>
#include <QProcess>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sys/resource.h>

namespace {

constexpr int kStartRuns = 5;
constexpr int kEvents = 1000;

qint64 MonotonicUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double RssMiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Waits for the first moment the event loop would sleep with the window exposed, then prints
// that moment and the resident memory.
int ReportWhenIdle(QWidget& window)
{
    bool done = false;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &window, [&] {
        if (done || !window.windowHandle() || !window.windowHandle()->isExposed())
            return;
        done = true;
        std::printf("idle_us=%lld\nrss_mib=%.1f\n", static_cast<long long>(MonotonicUs()), RssMiB());
        std::fflush(stdout);
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    });
    return QApplication::exec();
}

int MinimalChild(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.resize(1280, 800);
    window.show();
    return ReportWhenIdle(window);
}

int WindowChild(int argc, char** argv)
{
    QApplication app(argc, argv);
    TUiHarness harness;
    QString error;
    // The program as a user starts it with a module on the cable: no simulator in the process.
    if (!harness.Start(QString(), &error, false)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    return ReportWhenIdle(harness.Window());
}

struct TChildRun {
    double StartMs = -1;
    double RssMiB = 0;
};

TChildRun RunChild(const char* mode)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    const qint64 started = MonotonicUs();
    p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child=") + QLatin1String(mode)});
    TChildRun run;
    if (!p.waitForFinished(60000))
        return run;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        if (line.startsWith("idle_us="))
            run.StartMs = double(line.mid(8).toLongLong() - started) / 1000.0;
        else if (line.startsWith("rss_mib="))
            run.RssMiB = line.mid(8).toDouble();
    }
    return run;
}

double Median(QList<double> v)
{
    if (v.isEmpty())
        return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double Percentile(QList<double> v, double q)
{
    if (v.isEmpty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[std::min<qsizetype>(v.size() - 1, qsizetype(q * double(v.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--child=minimal") == 0)
            return MinimalChild(argc, argv);
        if (qstrcmp(argv[i], "--child=window") == 0)
            return WindowChild(argc, argv);
    }

    QApplication app(argc, argv);
    std::printf("platform=%s\n", qPrintable(QGuiApplication::platformName()));

    // Start-up: alternate the two programs so both see the same machine load.
    QList<double> minimal, window, minimalRss;
    for (int i = 0; i < kStartRuns; ++i) {
        const TChildRun m = RunChild("minimal");
        const TChildRun w = RunChild("window");
        if (m.StartMs > 0)
            minimal << m.StartMs, minimalRss << m.RssMiB;
        if (w.StartMs > 0)
            window << w.StartMs;
    }
    const double minimalMs = Median(minimal), windowMs = Median(window);
    std::printf("startup_minimal_qt_ms=%.1f\nstartup_window_ms=%.1f\n", minimalMs, windowMs);
    std::printf("startup_ratio=%.2f\n", minimalMs > 0 && windowMs > 0 ? windowMs / minimalMs : -1.0);

    TUiHarness harness;
    QString error;
    const QString scenario = WriteScenarioWithEvents(QDir::tempPath(), kEvents);
    if (!harness.Start(scenario, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    QFile::remove(scenario);
    if (!harness.ConnectAndRead(QStringLiteral("9876"))) {
        std::fprintf(stderr, "connect and read did not finish\n");
        return 1;
    }
    if (!harness.QueryEvents(kEvents, 120000)) {
        std::fprintf(stderr, "the events were not read (%d rows)\n", harness.Modules().Events->mdEvqm()->RecordCount());
        return 1;
    }
    std::printf("events_read=%d\n", harness.Modules().Events->mdEvqm()->RecordCount());

    // Page switches: every visible page in turn, each switch timed to its painted result.
    TfrmMain& w = harness.Window();
    const QList<TPage> pages = harness.VisiblePages();
    QList<double> switches;
    for (int round = 0; round < 20; ++round)
        for (TPage page : pages) {
            const qint64 t = MonotonicUs();
            w.ChangePage(page);
            QCoreApplication::processEvents();
            w.repaint();
            switches << double(MonotonicUs() - t) / 1000.0;
        }
    std::printf("pages_switched=%lld\npage_switch_ms_p50=%.2f\npage_switch_ms_p95=%.2f\n",
                static_cast<long long>(pages.size()), Percentile(switches, 0.5), Percentile(switches, 0.95));
    std::printf("rss_connected_mib=%.1f\nrss_minimal_qt_mib=%.1f\n", RssMiB(), Median(minimalRss));

    // Idle while watching: the Status page on screen, the module streaming a status change a
    // second (supply and signal wandering), for ten seconds.
    w.ChangePage(pgStatus);
    QTimer stream;
    int tick = 0;
    QObject::connect(&stream, &QTimer::timeout, [&] {
        ++tick;
        harness.Module().SetStatus(QStringLiteral("PWR"), QString::number(12300 - (tick % 4) * 150));
        if (tick % 3 == 0)
            harness.Module().SetStatus(QStringLiteral("RFP"), QString::number(3 + tick % 2));
    });
    stream.start(1000);
    QEventLoop loop;
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    const double cpu0 = CpuSeconds();
    const qint64 t0 = MonotonicUs();
    loop.exec();
    const double cpu = CpuSeconds() - cpu0;
    const double wall = double(MonotonicUs() - t0) / 1e6;
    std::printf("status_changes_streamed=%d\nui_idle_cpu_percent=%.2f\n", tick, 100.0 * cpu / wall);
    std::fflush(stdout);
    return 0;
}
