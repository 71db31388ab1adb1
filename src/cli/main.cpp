// novaset: the headless command-line program on the window's core.

#include "Cli.Commands.h"
#include "Cli.Options.h"
#include "Cli.Output.h"
#include "Cli.Session.h"
#include "Common.MemTable.h"
#include "DataModules.h"
#include "ModuleManagerDM.h"

#include <QCoreApplication>
#include <cstdio>

// Parses the arguments and answers --help or --version on standard output before anything else is
// built. It then sets up the output in text or JSON form and reports a parse error as a usage
// failure. A session start that fails returns its code as it is; otherwise the chosen command runs
// on the session and its result becomes the exit code.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("novaset"));
    const TCliOptions options = ParseCliOptions(QCoreApplication::arguments());
    if (options.Help) {
        std::fputs(CliHelpText().toLocal8Bit().constData(), stdout);
        return ecDone;
    }
    if (options.Version) {
        std::printf("%s\n", CliVersionText().toLocal8Bit().constData());
        return ecDone;
    }
    TCliOutput out(options.Json);
    if (!options.Error.isEmpty())
        return out.Fail(ecUsage, options.Error);
    TCliSession session(options, out);
    if (const int rc = session.Start(); rc != ecDone)
        return rc;
    return RunCliCommand(session);
}
