#pragma once
// What the program's command line asks for, and whether a window can be shown at all. Both are
// decided before the application object exists: Qt aborts inside its constructor when there is
// no display, so the program has to say so itself first.

#include <QString>
#include <QStringList>

struct TProgramOptions {
    bool Simulator = false;     // --simulator[=scenario.json]
    QString ScenarioFile;       // empty: the simulator's default scenario
    bool Help = false;          // --help, -h
    QString Error;              // a bad option; the program refuses to start with it
};

// Reads the program's own options; everything else (Qt's -platform, -style, ...) is left for Qt.
TProgramOptions ParseProgramOptions(const QStringList& arguments);

// The one-line usage text.
QString ProgramUsage(const QString& exeName);

// Empty when a window can be shown with the given environment and arguments; otherwise the one
// line to print, naming xvfb-run. Looks at the platform Qt would pick (QT_QPA_PLATFORM or
// -platform) and, for X11 and Wayland, whether their display is reachable.
struct TDisplayEnvironment {
    QString Platform;        // QT_QPA_PLATFORM, or the -platform argument (which wins)
    QString Display;         // DISPLAY
    QString WaylandDisplay;  // WAYLAND_DISPLAY
    QString RuntimeDir;      // XDG_RUNTIME_DIR (where a relative Wayland socket lives)
};
TDisplayEnvironment CurrentDisplayEnvironment(const QStringList& arguments);
QString MissingDisplayMessage(const TDisplayEnvironment& env, const QString& exeName);
