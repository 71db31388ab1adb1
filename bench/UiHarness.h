#pragma once
// The window program's start, in process, for the UI benchmark and the screenshots: the same
// objects in the same order as the entry sequence (settings, data modules, connection manager,
// main window and its after-creation hook), a simulated module on the USB device list, and the
// steps a user takes: connect, read, query events. Per-user data goes to a throw-away folder;
// the program's data files are the build's.

#include "ApplicationManager.h"
#include "CfgDM.h"
#include "Common.Deployment.h"
#include "Common.UiHandOver.h"
#include "Connection.DataSlot.h"
#include "Connection.Manager.h"
#include "DataModules.h"
#include "EventsDM.h"
#include "HID.Connector.h"
#include "Main.h"
#include "MainDM.h"
#include "Program.Simulator.h"
#include "Settings.h"
#include "Sim.Module.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <memory>

inline bool PumpUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// The default scenario with a history of the given number of events (alarms and restores of
// the five inputs, delivered on both channels), written where the simulator's loader finds its
// base scenario.
inline QString WriteScenarioWithEvents(const QString& folder, int events)
{
    QJsonArray history;
    for (int i = 0; i < events; ++i) {
        QJsonObject e;
        e.insert(QStringLiteral("input"), 1 + i % 5);
        e.insert(QStringLiteral("kind"), (i / 5) % 2 ? QStringLiteral("recovery") : QStringLiteral("alarm"));
        e.insert(QStringLiteral("ago"), (events - i) * 60);
        QJsonObject deliveries;
        deliveries.insert(QStringLiteral("1"), i % 7 == 3 ? QStringLiteral("21") : QStringLiteral("2"));
        deliveries.insert(QStringLiteral("2"), QStringLiteral("10"));
        e.insert(QStringLiteral("deliveries"), deliveries);
        history.append(e);
    }
    QJsonObject root;
    root.insert(QStringLiteral("base"), TSimScenario::DefaultFile());
    root.insert(QStringLiteral("history"), history);
    // Room for them all: the module's event ring and its delivery rows (two an event).
    const auto ring = [](int capacity) {
        QJsonObject t;
        t.insert(QStringLiteral("capacity"), capacity);
        t.insert(QStringLiteral("rows"), QJsonArray());
        return t;
    };
    QJsonObject tables;
    tables.insert(QStringLiteral("EVQM"), ring(std::max(500, events)));
    tables.insert(QStringLiteral("MSEVS"), ring(std::max(1000, 2 * events)));
    root.insert(QStringLiteral("tables"), tables);
    const QString file = QDir(folder).filePath(QStringLiteral("events-%1.json").arg(events));
    QFile f(file);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(QJsonDocument(root).toJson());
    return file;
}

// The default scenario with the given top-level objects replaced (for example a shorter restart),
// written where the simulator's loader finds its base scenario.
inline QString WriteScenario(const QString& folder, const QString& name, const QJsonObject& overrides)
{
    QJsonObject root = overrides;
    root.insert(QStringLiteral("base"), TSimScenario::DefaultFile());
    const QString file = QDir(folder).filePath(name);
    QFile f(file);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(QJsonDocument(root).toJson());
    return file;
}

class TUiHarness {
public:
    // Everything up to the shown main window; the simulated module runs the given scenario file
    // (the default one when empty), or there is none (the program without --simulator). Without
    // network the modes other than USB have no transport, so nothing reaches out to a real
    // server whatever is typed into their parameters.
    bool Start(const QString& scenarioFile, QString* error, bool simulator = true, bool network = true)
    {
        TAppEnvironment env;
        env.ExePath = QStringLiteral(NOVASET_BUILD_DIR "/" NOVASET_EXE_NAME);
        env.UserDataRoot = m_UserData.path();
        env.CommonDataRoot = QStringLiteral(NOVASET_BUILD_DIR "/share");
        env.SystemLanguageId = 1033;
        m_Manager = std::make_unique<TApplicationManager>(QStringLiteral("VARN"), QStringLiteral("novaSET PRO"), env);
        TDeployment::Instance().Load(m_Manager->CommonSettingsFile());
        if (simulator && !(m_Simulator = TProgramSimulator::Start(scenarioFile, error)))
            return false;
        m_Manager->CreateFormDeferred(m_Window, [] { return new TfrmMain(); });
        m_Modules = std::make_unique<TDataModules>();
        if (network)
            m_Link = std::make_unique<TConnectionManager>();
        else
            m_Link = std::make_unique<TConnectionManager>([](TConnectionMode mode) -> std::shared_ptr<TConnector> {
                return mode == cmUSB ? std::make_shared<THIDConnector>() : nullptr;
            });
        m_Link->Start();
        m_Modules->ConnectLink(*m_Link);
        m_Manager->IsModuleConnected = [this] { return m_Link->Connected(); };
        m_Manager->RunAfterCreate(*m_Window, [this](TfrmMain& form) { form.DoAfterCreated(*m_Modules, m_Link.get()); });
        m_Window->resize(1280, 800);
        m_Window->show();
        m_Manager->m_InitPhase = false;
        QCoreApplication::processEvents();
        return true;
    }

    ~TUiHarness()
    {
        if (!m_Manager)
            return;
        m_Manager->m_InitPhase = true;
        m_Manager->IsModuleConnected = {};
        if (m_Link)
            m_Link->DoBeforeDestroy();
        m_Link.reset();
        TUiHandOver::BeginShutdown();
        delete m_Window;
        m_Modules.reset();
        m_Simulator.reset();
        m_Manager.reset();
        TUiHandOver::EndShutdown();
    }

    TfrmMain& Window() { return *m_Window; }
    TDataModules& Modules() { return *m_Modules; }
    TConnectionManager& Link() { return *m_Link; }
    TSimModule& Module() { return m_Simulator->Module(); }
    TSettings& Settings() { return *m_Modules->Main->Settings(); }
    QString UserDataFolder() const { return m_UserData.path(); }

    bool LinkIdle()
    {
        return m_Link->Connected() && !m_Link->Connecting() && m_Link->ProgressbarTransferMode() == tmNone
               && Settings().AsInteger(QStringLiteral("READ_WRITE_OPERATION_STATUS")) == 0 && !m_Link->DataSlot()->HasJob();
    }

    // Connects over USB with the password as a user would type it, and waits for the read.
    bool ConnectAndRead(const QString& password, int timeoutMs = 60000)
    {
        Settings().SetValue(QStringLiteral("ADMIN_PASSWORD"), password);
        m_Window->Connect();
        return PumpUntil([&] { return m_Window->Connected() && LinkIdle(); }, timeoutMs);
    }

    // Queries the newest events of the module (as Query of events does, for count events).
    bool QueryEvents(int count, int timeoutMs = 60000)
    {
        m_Modules->Events->SetFollowEventsCount(QString::number(count));
        m_Modules->Events->FollowEventsStart();
        m_Window->SetActionsEnableds();
        return PumpUntil([&] { return LinkIdle() && m_Modules->Events->mdEvqm()->RecordCount() >= count; }, timeoutMs);
    }

    // The pages a super administrator sees while connected, in navigation order.
    QList<TPage> VisiblePages() const
    {
        QList<TPage> pages;
        const TRuleState s = m_Window->RuleState();
        for (int p = 0; p < pgCount; ++p)
            if (PageVisible(TPage(p), s) && m_Window->PageWidget(TPage(p)))
                pages << TPage(p);
        return pages;
    }

private:
    QTemporaryDir m_UserData;
    std::unique_ptr<TApplicationManager> m_Manager;
    std::unique_ptr<TProgramSimulator> m_Simulator;
    TfrmMain* m_Window = nullptr;
    std::unique_ptr<TDataModules> m_Modules;
    std::unique_ptr<TConnectionManager> m_Link;
};
