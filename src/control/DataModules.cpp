/*
 * Creates every data module in a fixed order, wires their callbacks to one another, and frees them
 * in reverse. Inev is built after Incf, and Hmusr after Hmusrg and Uevcfg, because each takes
 * references to the ones before it. The main controller is created last, once the registry-backed
 * settings hooks exist. ConnectLink runs once the connection manager has started: it hands the
 * manager the controller's client hooks, installs the live handlers and data slot, and creates the
 * retry queue for the general configuration's silent writes. The destructor detaches the data slot
 * and drops that queue before freeing any module.
 */
#include "DataModules.h"

#include "AppidsDM.h"
#include "CfgDM.h"
#include "Connection.Manager.h"
#include "DebugDM.h"
#include "DebugLogDM.h"
#include "EvcfgDM.h"
#include "EvcfgexDM.h"
#include "EventsDM.h"
#include "HmusrDM.h"
#include "HmusrgDM.h"
#include "ImportLogDM.h"
#include "IncfDM.h"
#include "InevDM.h"
#include "Live.Link.h"
#include "MainDM.h"
#include "ModuleManagerDM.h"
#include "RemoteMonitoringDM.h"
#include "SrvevDM.h"
#include "StatusDM.h"
#include "UevcfgDM.h"

TDataModules::TDataModules()
{
    Cfg = std::make_unique<TdmCfg>();
    Status = std::make_unique<TdmStatus>();
    DebugLog = std::make_unique<TdmDebugLog>();
    Debug = std::make_unique<TdmDebug>();
    ModuleManager = std::make_unique<TdmModuleManager>();
    ImportLog = std::make_unique<TdmImportLog>();
    RemoteMonitoring = std::make_unique<TdmRemoteMonitoring>();
    Incf = std::make_unique<TdmIncf>();
    // TdmInev keeps a reference to Incf, so Incf must exist first and outlive it; the destructor
    // frees Inev before Incf.
    Inev = std::make_unique<TdmInev>(*Incf);
    Evcfg = std::make_unique<TdmEvcfg>();
    Evcfgex = std::make_unique<TdmEvcfgex>();
    Uevcfg = std::make_unique<TdmUevcfg>();
    Hmusrg = std::make_unique<TdmHmusrg>();
    // Hmusr takes references to Hmusrg and Uevcfg, which are created before it and freed after it.
    Hmusr = std::make_unique<TdmHmusr>(*Hmusrg, *Uevcfg);
    Appids = std::make_unique<TdmAppids>();
    Events = std::make_unique<TdmEvents>();
    Srvev = std::make_unique<TdmSrvev>();
    Main = std::make_unique<TdmMain>();

    // The general configuration finds relay servers in the registry.
    TdmModuleManager* registry = ModuleManager.get();
    // The server UID is looked up by address and port only; the third argument is always passed
    // empty.
    Cfg->ServerUidOf = [registry](const QString& address, int port) {
        return registry->GetServerUID(address, port, QString());
    };
    // A module registered while one is connected starts with that module's identifier and SIM
    // number from its status; offline there is nothing to take.
    const auto connectedStatus = [status = Status.get()](const char* key) {
        const TConnectionManager* manager = TConnectionManager::Instance();
        const TMemTable* t = status->mdModuleStatus();
        if (!manager || !manager->Connected() || !t->Active() || t->IsEmpty())
            return QString();
        return t->FieldByName(QLatin1String(key)).AsString().trimmed();
    };
    registry->ConnectedModuleIdentifier = [connectedStatus] { return connectedStatus("TID"); };
    registry->ConnectedModuleIccid = [connectedStatus] { return connectedStatus("SIMID"); };
    // These settings hooks ask the registry on each call, so they always report the server that is
    // current at that moment.
    Main->Settings()->CurrentQivServerUid = [registry] { return registry->CurrentQivServerUid(); };
    Main->Settings()->CurrentKestrelServerUid = [registry] { return registry->CurrentKestrelServerUid(); };
    // Must come after the hooks above, because creating the controller loads the settings and
    // fills the tables, which may already call them.
    Main->Create();
}

TDataModules::~TDataModules()
{
    // Detaches the live modules from the data slot before any module is freed.
    TLiveLink::ConnectDataSlot(nullptr);
    // The write queue holds a pointer to Main, so it is freed before Main.
    m_CfgWrites.reset();
    Main.reset();
    Srvev.reset();
    Events.reset();
    Appids.reset();
    Hmusr.reset();
    Hmusrg.reset();
    Uevcfg.reset();
    Evcfgex.reset();
    Evcfg.reset();
    Inev.reset();
    Incf.reset();
    RemoteMonitoring.reset();
    ImportLog.reset();
    ModuleManager.reset();
    Debug.reset();
    DebugLog.reset();
    Status.reset();
    Cfg.reset();
}

void TDataModules::ConnectLink(TConnectionManager& manager)
{
    manager.SetClient(Main->ConnectionClient());
    TSettings* settings = Main->Settings();
    // The hook holds a reference to the manager, so the manager must stay alive as long as the
    // settings can call it.
    settings->OnEventsFollowChanged = [&manager](bool on) { manager.SetFollow(on); };
    // The manager may have no information slot; then no live information handlers are installed.
    if (manager.InformationSlot())
        manager.InformationSlot()->SetHandlers(LiveInformationHandlers(Status.get(), Debug.get(), Events.get()));
    TLiveLink::ConnectDataSlot(manager.DataSlot());
    ConnectConfigurationLookups(Status.get(), Events.get());
    // Main's ShowMessage is looked up on every call, so a handler set after linking is still used,
    // and nothing is shown while none is set.
    Events->ShowMessage = [main = Main.get()](TMessageType type, const QString& text) {
        if (main->ShowMessage)
            main->ShowMessage(type, text);
    };
    // Each call creates a fresh queue and drops the one from any earlier link.
    m_CfgWrites = std::make_unique<TJobRetryQueue>(Main.get());
    TJobRetryQueue* writes = m_CfgWrites.get();
    // Each property set becomes its own silent write job, queued and retried in order.
    Cfg->QueueSilentWrite = [writes](const QString& propertySet) {
        TJob job;
        job.JobType = jtWrite;
        job.SilentMode = true;
        job.Todo = propertySet;
        writes->Queue(job);
    };
}
