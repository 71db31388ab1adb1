#pragma once
// Every data module of the program, created in the fixed start-up order (the main controller
// last, because its creation loads the settings and initialises all tables) and freed in
// reverse; plus the wiring between them, the connection manager and the registry.

#include <functional>
#include <memory>

class TdmAppids;
class TdmCfg;
class TdmDebug;
class TdmDebugLog;
class TdmEvcfg;
class TdmEvcfgex;
class TdmEvents;
class TdmHmusr;
class TdmHmusrg;
class TdmImportLog;
class TdmIncf;
class TdmInev;
class TdmMain;
class TdmModuleManager;
class TdmRemoteMonitoring;
class TdmSrvev;
class TdmStatus;
class TdmUevcfg;
class TConnectionManager;
class TJobRetryQueue;

class TDataModules {
public:
    TDataModules();
    ~TDataModules();
    TDataModules(const TDataModules&) = delete;
    TDataModules& operator=(const TDataModules&) = delete;

    // Joins the modules to the connection manager: its client hooks, the information stream,
    // the live modules' data slot. Call after the manager has started (it owns the slots).
    void ConnectLink(TConnectionManager& manager);

    std::unique_ptr<TdmCfg> Cfg;
    std::unique_ptr<TdmStatus> Status;
    std::unique_ptr<TdmDebugLog> DebugLog;
    std::unique_ptr<TdmDebug> Debug;
    std::unique_ptr<TdmModuleManager> ModuleManager;
    std::unique_ptr<TdmImportLog> ImportLog;
    std::unique_ptr<TdmRemoteMonitoring> RemoteMonitoring;
    std::unique_ptr<TdmIncf> Incf;
    std::unique_ptr<TdmInev> Inev;
    std::unique_ptr<TdmEvcfg> Evcfg;
    std::unique_ptr<TdmEvcfgex> Evcfgex;
    std::unique_ptr<TdmUevcfg> Uevcfg;
    std::unique_ptr<TdmHmusrg> Hmusrg;
    std::unique_ptr<TdmHmusr> Hmusr;
    std::unique_ptr<TdmAppids> Appids;
    std::unique_ptr<TdmEvents> Events;
    std::unique_ptr<TdmSrvev> Srvev;
    std::unique_ptr<TdmMain> Main;

private:
    std::unique_ptr<TJobRetryQueue> m_CfgWrites;   // property sets of the general configuration
};
