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
        return out.Fail(ecUsage, options.Error + QStringLiteral(" (see novaset --help)"));
    const bool needsModule = options.Command != QLatin1String("registry") && options.Command != QLatin1String("directory")
                             && !(options.Command == QLatin1String("diff") && !options.CompareModule);
    TCliSession session(options, out);
    if (const int rc = session.Start(); rc != ecDone)
        return rc;
    if (needsModule && !options.ModuleName.isEmpty()) {
        const TMemTable& modules = *session.Modules().ModuleManager->mdModule();
        bool known = false;
        for (int row = 0; row < modules.RecordCount() && !known; ++row)
            known = modules.RowValue(row, modules.FieldByName(QStringLiteral("NAME")).Index()).toString() == options.ModuleName;
        if (!known)
            return out.Fail(ecNoConnection, QStringLiteral("no module named \"%1\" in the registry (see novaset registry list)").arg(options.ModuleName));
        return out.Fail(ecNoConnection, QStringLiteral("\"%1\" is reached over a network link, which is not available in this version of novaset; "
                                                       "connect it by USB").arg(options.ModuleName));
    }
    const int rc = RunCliCommand(session);
    return rc;
}
