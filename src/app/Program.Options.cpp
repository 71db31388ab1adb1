/*
 * Reads the program's own command-line options and checks, before any Qt application object
 * exists, whether the chosen platform can show a window. ParseProgramOptions and
 * CurrentDisplayEnvironment both skip the first argument. The environment gathered by the latter
 * feeds MissingDisplayMessage, which probes the X11 or Wayland socket with a short connect and
 * returns either an empty string or one line to print.
 */
#include "Program.Options.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// A later error replaces an earlier one. Options starting with "--platform", and all single-dash
// arguments with their values, are left for Qt. Example: "--simulator=" turns the simulator on but
// sets an error, and "--verbose" gives "unknown option --verbose".
TProgramOptions ParseProgramOptions(const QStringList& arguments)
{
    TProgramOptions o;
    static const QString simulator = QStringLiteral("--simulator");
    for (const QString& a : arguments.mid(1)) {
        if (a == simulator) {
            o.Simulator = true;
        } else if (a.startsWith(simulator + QLatin1Char('='))) {
            o.Simulator = true;
            o.ScenarioFile = a.mid(simulator.size() + 1);
            if (o.ScenarioFile.isEmpty())
                o.Error = QStringLiteral("--simulator= needs a scenario file");
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            o.Help = true;
        } else if (a.startsWith(QLatin1String("--")) && !a.startsWith(QLatin1String("--platform"))) {
            o.Error = QStringLiteral("unknown option ") + a;
        }
    }
    return o;
}

QString ProgramUsage(const QString& exeName)
{
    return QStringLiteral("usage: %1 [--simulator[=scenario.json]] [Qt options such as -platform offscreen]\n"
                          "  --simulator  attach a simulated module to the USB device list "
                          "(the default scenario, or the given file)")
        .arg(exeName);
}

// QT_QPA_PLATFORM is the default; a -platform or --platform argument overrides it, and the last
// one wins. A -platform with no following argument is ignored, and from "--platform=a=b" only "a"
// is kept.
TDisplayEnvironment CurrentDisplayEnvironment(const QStringList& arguments)
{
    TDisplayEnvironment env;
    env.Platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if ((a == QLatin1String("-platform") || a == QLatin1String("--platform")) && i + 1 < arguments.size())
            env.Platform = arguments[i + 1];
        else if (a.startsWith(QLatin1String("-platform=")) || a.startsWith(QLatin1String("--platform=")))
            env.Platform = a.section(QLatin1Char('='), 1);
    }
    env.Display = qEnvironmentVariable("DISPLAY");
    env.WaylandDisplay = qEnvironmentVariable("WAYLAND_DISPLAY");
    env.RuntimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return env;
}

namespace {

// An abstract name starts after a NUL byte (offset 1) and its length counts only the name; a
// filesystem path's length includes the terminating NUL that the zeroed addr supplies. A name that
// leaves no spare byte in sun_path is refused. The socket is closed right away, because only
// whether connect succeeds matters.
bool ConnectsToUnixSocket(const QByteArray& path, bool abstract)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const int offset = abstract ? 1 : 0;
    if (path.isEmpty() || path.size() + offset >= int(sizeof(addr.sun_path)))
        return false;
    std::memcpy(addr.sun_path + offset, path.constData(), size_t(path.size()));
    const socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0;
    ::close(fd);
    return ok;
}

// Whether the X server of DISPLAY answers. Only local displays (":0", "unix:0.0") are checked;
// a remote one ("host:10") is left for Qt to try.
bool X11DisplayReachable(const QString& display)
{
    static const QRegularExpression local(QStringLiteral("^(?:unix)?:(\\d+)(?:\\.\\d+)?$"));
    const auto m = local.match(display);
    if (!m.hasMatch())
        return true;
    // Example: ":1" or "unix:1.0" gives /tmp/.X11-unix/X1, tried first as a file socket and then
    // in the abstract namespace.
    const QByteArray path = "/tmp/.X11-unix/X" + m.captured(1).toLatin1();
    return ConnectsToUnixSocket(path, false) || ConnectsToUnixSocket(path, true);
}

bool WaylandDisplayReachable(const TDisplayEnvironment& env)
{
    // Without WAYLAND_DISPLAY the name wayland-0 is assumed. A relative name is looked up in
    // XDG_RUNTIME_DIR, so with that unset it becomes "/wayland-0".
    const QString name = env.WaylandDisplay.isEmpty() ? QStringLiteral("wayland-0") : env.WaylandDisplay;
    const QString path = name.startsWith(QLatin1Char('/')) ? name : env.RuntimeDir + QLatin1Char('/') + name;
    return ConnectsToUnixSocket(QFile::encodeName(path), false);
}

} // namespace

QString MissingDisplayMessage(const TDisplayEnvironment& env, const QString& exeName)
{
    // Only the part before ':' names the platform, so "xcb:x" counts as xcb and "wayland-egl"
    // takes the Wayland branch.
    const QString platform = env.Platform.section(QLatin1Char(':'), 0, 0).trimmed();
    QString problem;
    if (platform.isEmpty()) {
        // Qt tries Wayland, then X11.
        const bool wayland = !env.WaylandDisplay.isEmpty() && WaylandDisplayReachable(env);
        if (!wayland) {
            if (env.Display.isEmpty())
                problem = QStringLiteral("no display found (DISPLAY is not set)");
            else if (!X11DisplayReachable(env.Display))
                problem = QStringLiteral("cannot reach the display %1").arg(env.Display);
        }
    } else if (platform == QLatin1String("xcb")) {
        if (env.Display.isEmpty())
            problem = QStringLiteral("no display found (DISPLAY is not set)");
        else if (!X11DisplayReachable(env.Display))
            problem = QStringLiteral("cannot reach the display %1").arg(env.Display);
    } else if (platform.startsWith(QLatin1String("wayland"))) {
        if (!WaylandDisplayReachable(env))
            problem = QStringLiteral("cannot reach the Wayland display %1")
                          .arg(env.WaylandDisplay.isEmpty() ? QStringLiteral("wayland-0") : env.WaylandDisplay);
    }
    // Any other platform (offscreen, minimal, vnc, eglfs, ...) needs no display server.
    if (problem.isEmpty())
        return {};
    // Example: exeName "/opt/x/tool" gives "tool: no display found (DISPLAY is not set); start it
    // on a desktop, or under a virtual display: xvfb-run -a /opt/x/tool".
    return QStringLiteral("%1: %2; start it on a desktop, or under a virtual display: xvfb-run -a %3")
        .arg(QFileInfo(exeName).fileName(), problem, exeName);
}
