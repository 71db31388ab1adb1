#pragma once
// The core as the headless program runs it: application manager, program log, deployment
// settings, the data modules and one connection manager on the chosen USB module, with the
// user-interface thread's part played by a plain event loop. Every job goes through the same
// controller and data slot the window uses.

#include "Cli.Options.h"
#include "Cli.Output.h"
#include "Connection.Connector.h"
#include "HIDControl.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class TApplicationManager;
class TConnectionManager;
class TDataModules;
class TLogger;
class TProgramSimulator;
class TSettings;
struct TJob;

// One module on the USB device list: a device on the bus or a simulated one in process.
struct TUsbTarget {
    QString Name;                          // the bus path, or "simulator-N"
    std::shared_ptr<THIDDevice> Device;    // simulated: the attached device; bus: null
    THIDDeviceInfo Info;                   // bus: what opens it
    TConnectionMode Mode = cmUSB;          // a network link: the mode and what it connects to
    TConnectorConfig Config;
    QString StoredPassword;                // a registry entry's administrator password
};

class TCliSession {
public:
    TCliSession(const TCliOptions& options, TCliOutput& out);
    ~TCliSession();
    TCliSession(const TCliSession&) = delete;
    TCliSession& operator=(const TCliSession&) = delete;

    // The core without a link; ecDone or the exit code of what failed (already reported).
    int Start();
    QList<TUsbTarget> UsbTargets() const;
    // The target the options pick (--device, else the first); ecNoConnection when none.
    int PickTarget(TUsbTarget* target);
    // The Kestrel server and module of --kestrel HOST:PORT --id MAC.
    int PickKestrelTarget(TUsbTarget* target);
    // The registry entry of that name, reached over its server's link. A failure is reported,
    // or only handed back in why when that is given.
    int RegistryTarget(const QString& name, TUsbTarget* target, QString* why = nullptr);

    // The administrator password from NOVASET_PASSWORD, --password-file, the picked registry
    // entry or a prompt; ecDone with an empty text when none is to be had and required is false.
    int AdminPassword(bool required, QString* password);

    // Connects (the connect sequence reads the tables when the password is accepted) and waits
    // until it is over. requireAdmin: a refused or missing password is a failure (ecPassword).
    int Connect(const TUsbTarget& target, const QString& password, bool requireAdmin);
    // Goodbye, disconnect and the end of this link.
    void Disconnect();
    bool TablesRead() const;
    int PrivilegeLevel() const;   // 0 none, 1 administrator, 2 super administrator

    // Runs the event loop until done() is true; false on time-out or an interrupt.
    bool Pump(const std::function<bool()>& done, int timeoutMs);
    // Waits until the controller's read or write is over and the data slot is idle, having
    // first given a queued job the chance to start.
    bool WaitIdle(int timeoutMs);
    // A job of its own (password change): queued when the slot is free; true when the success
    // callback ran. The result text is handed back.
    bool RunJob(TJob job, int timeoutMs, QString* resultText);

    void ShowProgress(bool on) { m_ShowProgress = on; }
    // The messages the core had for the user since the last call, one line.
    QString TakeMessages();

    TDataModules& Modules() const { return *m_Modules; }
    TConnectionManager* Link() const { return m_Link.get(); }
    TSettings& Settings() const;
    TApplicationManager& Manager() const { return *m_Manager; }
    TCliOutput& Out() const { return m_Out; }
    const TCliOptions& Options() const { return m_Options; }

    // Logs with the program name in the sender column.
    static void Log(int level, const QString& operation, const QString& text);
    static bool Interrupted();

private:
    void DropLink();
    void CollectMessages();

    const TCliOptions& m_Options;
    TCliOutput& m_Out;
    std::unique_ptr<TApplicationManager> m_Manager;
    std::unique_ptr<TLogger> m_Logger;
    std::vector<std::unique_ptr<TProgramSimulator>> m_Simulators;
    std::unique_ptr<TDataModules> m_Modules;
    std::unique_ptr<TConnectionManager> m_Link;
    QStringList m_Messages;
    QString m_StoredPassword;   // of the registry entry PickTarget chose
    bool m_ShowProgress = false;
};
