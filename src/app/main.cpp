// The entry sequence: start-up gate, logger, splash, forms and data modules in their fixed
// order, message loop, and tear-down of the long-lived workers in reverse order.

#include "ApplicationManager.h"
#include "Common.Deployment.h"
#include "Common.Logger.h"
#include "Main.h"
#include "SplashScreen.h"
#include "Common.UiHandOver.h"
#include "Connection.Manager.h"
#include "DataModules.h"
#include "MainDM.h"
#include "Program.Options.h"
#include "Program.Simulator.h"
#include "WUX.Next.Client.h"

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// A session logout or `kill` ends the program like closing its window: the message loop
// returns and the tear-down runs. The signal handler only writes a byte; the loop does the rest.
int g_SignalPipe[2] = {-1, -1};

void OnTerminationSignal(int)
{
    const char b = 1;
    [[maybe_unused]] auto n = ::write(g_SignalPipe[0], &b, 1);
}

void QuitOnTerminationSignals(QApplication& app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_SignalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_SignalPipe[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier] {
        notifier->setEnabled(false);
        char b;
        [[maybe_unused]] auto n = ::read(g_SignalPipe[1], &b, 1);
        QApplication::closeAllWindows();
        QApplication::quit();
    });
    struct sigaction sa {};
    sa.sa_handler = OnTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}
} // namespace

int main(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const TProgramOptions options = ParseProgramOptions(arguments);
    if (options.Help || !options.Error.isEmpty()) {
        if (!options.Error.isEmpty())
            std::fprintf(stderr, "%s: %s\n", NOVASET_EXE_NAME, options.Error.toLocal8Bit().constData());
        std::fprintf(options.Help ? stdout : stderr, "%s\n", ProgramUsage(arguments.value(0)).toLocal8Bit().constData());
        return options.Help ? 0 : 2;
    }
    // Without a display Qt would abort inside the application object with a long complaint.
    if (const QString problem = MissingDisplayMessage(CurrentDisplayEnvironment(arguments), arguments.value(0));
        !problem.isEmpty()) {
        std::fprintf(stderr, "%s\n", problem.toLocal8Bit().constData());
        return 3;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral(NOVASET_EXE_NAME));

    auto manager = std::make_unique<TApplicationManager>(QStringLiteral("VARN"), QStringLiteral("novaSET PRO"));
    if (!manager->CanRunApplication()) {
        std::fprintf(stderr, "%s\n", manager->m_ErrorMessage.toLocal8Bit().constData());
        QMessageBox::critical(nullptr, QStringLiteral("novaSET PRO"), manager->m_ErrorMessage, QMessageBox::Ok);
        return 1;
    }

    std::unique_ptr<TLogger> logger;
    std::unique_ptr<TProgramSimulator> simulator;   // outlives the connection manager
    int result = 0;
    try {
        logger = std::make_unique<TLogger>(manager->LogsPath(), QString(), QStringLiteral("remoter"),
                                           manager->UserSettingsFile());
        TLogger::SetProgram(logger.get());
        TDeployment::Instance().Load(manager->CommonSettingsFile());
        if (options.Simulator) {
            QString error;
            simulator = TProgramSimulator::Start(options.ScenarioFile, &error);
            if (!simulator) {
                std::fprintf(stderr, "%s: %s\n", NOVASET_EXE_NAME, error.toLocal8Bit().constData());
                LogMessage(ltError, QStringLiteral("Simulator"), error);
                TLogger::SetProgram(nullptr);
                return 2;
            }
        }

        auto splash = std::make_unique<TSplashScreen>(manager->m_Full);
        splash->show();
        splash->repaint();
        QApplication::processEvents();

        // The main window comes first, but its after-creation hook waits for the data modules.
        TfrmMain* frmMain = nullptr;
        manager->CreateFormDeferred(frmMain, [] { return new TfrmMain(); });
        std::unique_ptr<TfrmMain> mainOwner(frmMain);

        // Data modules; the main controller last, because its creation loads the settings and
        // initialises every table.
        auto modules = std::make_unique<TDataModules>();

        auto connectionManager = std::make_unique<TConnectionManager>();
        connectionManager->Start();
        modules->ConnectLink(*connectionManager);
        manager->IsModuleConnected = [cm = connectionManager.get()] { return cm->Connected(); };
        // Declared after the connection manager, so that an exception unwinds it first too.
        auto wuxNextClient = std::make_unique<TWuxNextClient>();
        // The main controller's part of the hook (localisation) is one of the window's steps.
        manager->RunAfterCreate(*frmMain, [&](TfrmMain& form) { form.DoAfterCreated(*modules, connectionManager.get()); });

        QuitOnTerminationSignals(app);
        frmMain->show();
        splash->hide();
        splash.reset();

        manager->m_InitPhase = false;
        LogMessage(ltEvent, QStringLiteral("Application"), QStringLiteral("Run.."));
        result = QApplication::exec();
        LogMessage(ltEvent, QStringLiteral("Application"), QStringLiteral("Done."));
        manager->m_InitPhase = true;   // no change handler runs during shutdown
        manager->IsModuleConnected = {};
        wuxNextClient->DoBeforeDestroy();
        wuxNextClient.reset();
        connectionManager->DoBeforeDestroy();
        connectionManager.reset();
        TUiHandOver::BeginShutdown();
        mainOwner.reset();
        modules.reset();
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Application"), e);
        result = 1;
    }
    simulator.reset();
    TLogger::SetProgram(nullptr);
    logger.reset();
    manager.reset();
    return result;
}
