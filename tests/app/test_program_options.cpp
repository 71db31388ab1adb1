// The program's command line and the display check made before any window exists.
#include "Program.Options.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Each case holds an argument list and the parse it must give; error is a fragment of the expected
// message.
TEST(ProgramOptions, CommandLines)
{
    struct Case {
        QStringList args;
        bool simulator;
        const char* scenario;
        bool help;
        const char* error;   // part of the error; "" for none
    };
    // The Qt form "-platform offscreen", with its value as a separate argument, passes through
    // without an error, and so does "--platform=offscreen". "--simulate" is not taken as a prefix
    // of "--simulator".
    const Case cases[] = {
        {{"prog"}, false, "", false, ""},
        {{"prog", "--simulator"}, true, "", false, ""},
        {{"prog", "--simulator=faults.json"}, true, "faults.json", false, ""},
        {{"prog", "--simulator="}, true, "", false, "needs a scenario file"},
        {{"prog", "-platform", "offscreen", "--simulator"}, true, "", false, ""},
        {{"prog", "--platform=offscreen"}, false, "", false, ""},
        {{"prog", "--help"}, false, "", true, ""},
        {{"prog", "--simulate"}, false, "", false, "unknown option --simulate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const TProgramOptions o = ParseProgramOptions(c.args);
        EXPECT_EQ(o.Simulator, c.simulator);
        EXPECT_EQ(o.ScenarioFile, QLatin1String(c.scenario));
        EXPECT_EQ(o.Help, c.help);
        // An empty fragment is contained in any string, so the contains check alone cannot tell an
        // error from no error; this line can.
        EXPECT_EQ(o.Error.isEmpty(), QLatin1String(c.error).isEmpty()) << o.Error.toStdString();
        EXPECT_TRUE(o.Error.contains(QLatin1String(c.error)));
    }
}

// A listening Unix socket, standing in for a display server.
class TListeningSocket {
public:
    // Creates a Unix stream socket and binds it to the path. Ok is true only when both bind and
    // listen succeed.
    explicit TListeningSocket(const QString& path) : m_Path(path)
    {
        m_Fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(path);
        std::memcpy(addr.sun_path, p.constData(), size_t(p.size()));
        m_Ok = ::bind(m_Fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(m_Fd, 4) == 0;
    }
    // Closing the descriptor does not remove the socket's file, so the destructor deletes it;
    // otherwise a later run could not bind the same path.
    ~TListeningSocket()
    {
        ::close(m_Fd);
        QFile::remove(m_Path);
    }
    bool Ok() const { return m_Ok; }

private:
    QString m_Path;
    int m_Fd = -1;
    bool m_Ok = false;
};

TEST(ProgramOptions, DisplayCheckNamesXvfbRunWhenNoWindowCanBeShown)
{
    QTemporaryDir runtime;
    // Only wayland-7 listens in the runtime folder; wayland-8 in the cases names a display that
    // has no socket.
    TListeningSocket wayland(runtime.filePath(QStringLiteral("wayland-7")));
    ASSERT_TRUE(wayland.Ok());
    // An X server on a display number nobody uses, when its socket folder is writable here.
    QDir().mkpath(QStringLiteral("/tmp/.X11-unix"));
    // Binding may fail where the folder is not writable; the test expects nothing to answer on
    // :946.
    TListeningSocket x11(QStringLiteral("/tmp/.X11-unix/X947"));

    struct Case {
        const char* platform;
        const char* display;
        const char* wayland;
        const char* problem;   // "" when a window can be shown
    };
    // With no platform named, the choice depends on what exists, and a reachable Wayland socket
    // alone is enough. A forced xcb ignores Wayland and needs DISPLAY. offscreen and minimal need
    // no display, and a remote display is left for Qt to try.
    std::vector<Case> cases = {
        {"", "", "", "DISPLAY is not set"},
        {"", ":946", "", "cannot reach the display :946"},
        {"xcb", "", "wayland-7", "DISPLAY is not set"},
        {"", "", "wayland-7", ""},
        {"wayland", "", "wayland-8", "cannot reach the Wayland display wayland-8"},
        {"wayland", "", "wayland-7", ""},
        {"offscreen", "", "", ""},
        {"minimal", "", "", ""},
        {"xcb", "remote-host:10", "", ""},   // not ours to check: Qt tries it
    };
    // The :947 cases need the listening socket, so they are added only where it could be made;
    // ":947.0" adds a screen number.
    if (x11.Ok()) {
        cases.push_back({"", ":947", "", ""});
        cases.push_back({"xcb", ":947.0", "", ""});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "platform '" << c.platform << "' DISPLAY '" << c.display << "' WAYLAND '" << c.wayland << "'");
        TDisplayEnvironment env;
        env.Platform = QLatin1String(c.platform);
        env.Display = QLatin1String(c.display);
        env.WaylandDisplay = QLatin1String(c.wayland);
        env.RuntimeDir = runtime.path();
        // The program path given here must come back in the suggested xvfb-run command.
        const QString message = MissingDisplayMessage(env, QStringLiteral("./build/devoDERodezeza"));
        if (QLatin1String(c.problem).isEmpty()) {
            EXPECT_TRUE(message.isEmpty()) << message.toStdString();
        } else {
            EXPECT_TRUE(message.contains(QLatin1String(c.problem))) << message.toStdString();
            EXPECT_TRUE(message.contains(QLatin1String("xvfb-run -a ./build/devoDERodezeza"))) << message.toStdString();
            // The whole message must stay on one line.
            EXPECT_FALSE(message.contains(QLatin1Char('\n')));
        }
    }
}

TEST(ProgramOptions, PlatformArgumentWinsOverTheEnvironment)
{
    // The old value is saved so the variable can be put back for the tests that follow.
    const QByteArray saved = qgetenv("QT_QPA_PLATFORM");
    qputenv("QT_QPA_PLATFORM", "xcb");
    EXPECT_EQ(CurrentDisplayEnvironment({"prog"}).Platform, QStringLiteral("xcb"));
    EXPECT_EQ(CurrentDisplayEnvironment({"prog", "-platform", "offscreen"}).Platform, QStringLiteral("offscreen"));
    EXPECT_EQ(CurrentDisplayEnvironment({"prog", "--platform=minimal"}).Platform, QStringLiteral("minimal"));
    qputenv("QT_QPA_PLATFORM", saved);
}

} // namespace
