/*
 * Runs one headless command against the shared core. Start builds the application manager, the
 * logger, any simulated modules and the data modules; PickTarget turns the options into a target
 * (registry entry, QIV, Kestrel, relay, UDP or USB); AdminPassword finds a password; and Connect
 * opens the link and waits until the module is ready. Every wait goes through Pump, which runs the
 * Qt event loop until a condition holds, the time limit passes or SIGINT/SIGTERM sets the shared
 * interrupt flag, collecting error and warning messages and feeding the progress bar as it goes.
 * WaitIdle and RunJob build on Pump for jobs in the link's data slot, and the destructor drops the
 * link before it tears down modules, logger and manager.
 */
#include "Cli.Session.h"

#include "ApplicationManager.h"
#include "Common.Deployment.h"
#include "Common.Logger.h"
#include "Common.MD5.h"
#include "Common.Messages.h"
#include "Common.UiHandOver.h"
#include "Connection.Manager.h"
#include "Connection.QivIdentifiers.h"
#include "DataModules.h"
#include "HID.Connector.h"
#include "HID.UsbDevices.h"
#include "MainDM.h"
#include "ModuleManagerDM.h"
#include "Program.Simulator.h"
#include "Settings.h"

#include <QRegularExpression>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <unistd.h>

namespace {

// Written only by the signal handler and read by the waits; it is atomic so the handler's write is
// seen by the loop in Pump.
std::atomic<bool> g_Interrupted{false};

// The handler only sets the flag; Pump stops waiting on it, and Connect reports the interruption.
void OnInterrupt(int) { g_Interrupted = true; }

// One module on the bus, opened by its path rather than as the first one found.
class TPathDevice : public THIDControl {
public:
    explicit TPathDevice(const THIDDeviceInfo& info) : m_Path(info) {}
    // An open handle is reused; otherwise the device is opened by its stored info, so the module
    // the user chose is used rather than the first one on the bus.
    bool Open() override { return IsOpen() || OpendHID(m_Path); }

private:
    THIDDeviceInfo m_Path;
};

// Each failure is logged as an error before it is printed, so the log records why the run ended.
int Fail(TCliOutput& out, int code, const QString& text)
{
    TCliSession::Log(ltError, QStringLiteral("Session"), text);
    return out.Fail(code, text);
}

// A server given as HOST:PORT on the command line; false when it is not one.
bool ServerOf(const QString& address, TServerParameters* server)
{
    // The last colon splits host from port: "relay.example.com:5000" gives colon 17, host
    // "relay.example.com" and port 5000. With no colon, or a colon in first place, the port stays
    // 0 and the address is refused.
    const int colon = int(address.lastIndexOf(QLatin1Char(':')));
    bool ok = false;
    const uint port = colon > 0 ? address.mid(colon + 1).toUInt(&ok) : 0;
    // A port that is not a number, is 0 or is above 65535 is refused.
    if (!ok || port == 0 || port > 65535)
        return false;
    server->Address = address.left(colon);
    server->Port = int(port);
    return true;
}

// A module behind a QIV alarm server: the server's address, the group (the server password) and
// the module's three hex digits give the identifiers, as the window forms them.
int QivTarget(const TCliOptions& options, bool multiRemoter, TCliOutput& out, TUsbTarget* target)
{
    const QString address = options.NetworkAddress;
    TServerParameters server;
    if (!ServerOf(address, &server))
        return Fail(out, ecUsage, QStringLiteral("--qiv needs HOST:PORT, for example --qiv qiv.example.com:3333"));
    if (!IsQivModuleIdentifier(options.Identifier))
        return Fail(out, ecUsage, QStringLiteral("--qiv needs --id with the module's identifier of three hex digits, for example --id A1F"));
    if (options.Group.isEmpty())
        return Fail(out, ecUsage, QStringLiteral("--qiv needs --group with the server password (group) the module is registered with"));
    *target = TUsbTarget();
    target->Name = QStringLiteral("qiv ") + address;
    target->Mode = cmQIV;
    // The identifier is upper-cased, so "a1f" and "A1F" name the same module.
    target->Config = TdmModuleManager::ServerConnectorConfig(cmQIV, server, options.Identifier.toUpper(), options.Group, multiRemoter);
    return ecDone;
}

} // namespace

TCliSession::TCliSession(const TCliOptions& options, TCliOutput& out) : m_Options(options), m_Out(out)
{
    // Both signals set the flag instead of ending the process, so the waits return normally and
    // the destructor can still say goodbye to the module.
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

TCliSession::~TCliSession()
{
    // Teardown order: the link goes while the data modules still exist, then the modules and
    // simulators. The logger is detached before it is destroyed, and the manager goes last.
    // "Done." is logged only when Start got as far as creating the logger.
    DropLink();
    TUiHandOver::BeginShutdown();
    if (m_Manager)
        m_Manager->m_InitPhase = true;
    m_Modules.reset();
    m_Simulators.clear();
    if (m_Logger)
        LogMessage(ltEvent, QStringLiteral("Application (novaset)"), QStringLiteral("Done."));
    TLogger::SetProgram(nullptr);
    m_Logger.reset();
    m_Manager.reset();
}

bool TCliSession::Interrupted() { return g_Interrupted; }

void TCliSession::Log(int level, const QString& operation, const QString& text)
{
    // " (novaset)" is appended to the operation so this program's entries can be told apart from
    // the window's in the shared log.
    LogMessage(TLogType(level), operation + QStringLiteral(" (novaset)"), text);
}

int TCliSession::Start()
{
    TAppEnvironment env = TAppEnvironment::FromPlatform();
    // The window's files (settings, registry, logs) are shared; the window may run meanwhile.
    env.SingleInstance = false;
    m_Manager = std::make_unique<TApplicationManager>(QStringLiteral("VARN"), QStringLiteral("novaSET PRO"), env);
    // Uses the output's Fail directly, because the logger does not exist yet at this point.
    if (!m_Manager->CanRunApplication())
        return m_Out.Fail(ecFailed, m_Manager->m_ErrorMessage.simplified());
    m_Logger = std::make_unique<TLogger>(m_Manager->LogsPath(), QString(), QStringLiteral("remoter"),
                                         m_Manager->UserSettingsFile());
    TLogger::SetProgram(m_Logger.get());
    TDeployment::Instance().Load(m_Manager->CommonSettingsFile());
    Log(ltEvent, QStringLiteral("Application"), QStringLiteral("Run: ") + m_Options.Command + QLatin1Char(' ')
                                                     + m_Options.Arguments.join(QLatin1Char(' ')));
    if (m_Options.Simulator) {
        // With no scenario files, one simulator is started from an empty name, which the options
        // header describes as the default.
        const QStringList files = m_Options.ScenarioFiles.isEmpty() ? QStringList{QString()} : m_Options.ScenarioFiles;
        for (const QString& file : files) {
            QString error;
            auto sim = TProgramSimulator::Start(file, &error);
            // The first simulator that fails stops Start; those already started stay in
            // m_Simulators until the destructor clears them.
            if (!sim)
                return Fail(m_Out, ecBadFile, QStringLiteral("simulator: ") + error);
            m_Simulators.push_back(std::move(sim));
        }
    }
    m_Modules = std::make_unique<TDataModules>();
    // Errors and warnings the main module would show the user are gathered in m_Messages for
    // TakeMessages.
    m_Modules->Main->ShowMessage = [this](TMessageType type, const QString& text) {
        if (type == mtError || type == mtWarning)
            m_Messages << text.simplified();
    };
    m_Modules->Main->Localize();
    // The init phase ends only after the modules are built and localized.
    m_Manager->m_InitPhase = false;
    return ecDone;
}

// Valid only after Start succeeded, because it dereferences m_Modules.
TSettings& TCliSession::Settings() const { return *m_Modules->Main->Settings(); }

QList<TUsbTarget> TCliSession::UsbTargets() const
{
    QList<TUsbTarget> targets;
    // The bus is only asked for a real module; a simulated run stays in process.
    if (!m_Options.Simulator) {
        THIDDeviceList list;
        // Real modules are named by their symbolic link and listed before simulated ones.
        THIDControl::ScanForHIDdevices(list, THIDControl::ModuleVendorId, THIDControl::ModuleProductId);
        for (const THIDDeviceInfo& info : list)
            targets << TUsbTarget{info.SymLink, nullptr, info};
    }
    int n = 0;
    for (const auto& device : TUsbDevices::Attached())
        targets << TUsbTarget{QStringLiteral("simulator-%1").arg(++n), device, {}};
    return targets;
}

int TCliSession::PickKestrelTarget(TUsbTarget* target)
{
    const QString address = m_Options.NetworkAddress;
    *target = TUsbTarget();
    target->Name = QStringLiteral("kestrel ") + address;
    TServerParameters server;
    if (!ServerOf(address, &server))
        return Fail(m_Out, ecUsage, QStringLiteral("--kestrel needs HOST:PORT, for example --kestrel kestrel.example.com:7000"));
    static const QRegularExpression mac(QStringLiteral("^([0-9a-fA-F]{2}:){5}[0-9a-fA-F]{2}$"));
    // The identifier must be six colon-separated hex pairs; it is then upper-cased, so
    // "0a:1b:2c:3d:4e:5f" becomes "0A:1B:2C:3D:4E:5F".
    if (!mac.match(m_Options.Identifier).hasMatch())
        return Fail(m_Out, ecUsage, QStringLiteral("--kestrel needs --id with the module's identifier, six hex pairs such as 0A:1B:2C:3D:4E:5F"));
    target->Mode = cmKestrel;
    target->Config = TdmModuleManager::ServerConnectorConfig(cmKestrel, server, m_Options.Identifier.toUpper(), QString(), false);
    return ecDone;
}

int TCliSession::RegistryTarget(const QString& name, TUsbTarget* target, QString* why)
{
    // With a why pointer, the reason is handed back without printing so the caller decides what to
    // show; without one, it is printed and logged as a failure.
    const auto refuse = [&](const QString& reason) {
        if (why) {
            *why = reason;
            return int(ecNoConnection);
        }
        return Fail(m_Out, ecNoConnection, reason);
    };
    TdmModuleManager& registry = *m_Modules->ModuleManager;
    // Names are found as the registry commands find them (show, remove): without regard to case.
    if (!registry.mdModule()->Locate(QStringLiteral("NAME"), name, true))
        return refuse(QStringLiteral("no module named \"%1\" in the registry (see novaset registry list)").arg(name));
    *target = TUsbTarget();
    target->Name = name;
    // Reads the UID of the record that Locate moved to.
    const QString uid = registry.mdModule()->FieldByName(QStringLiteral("UID")).AsString();
    // ConnectionOf fills the mode, the connector settings and any stored password; false means the
    // entry has no server with a network link.
    if (!registry.ConnectionOf(uid, target->Mode, target->Config, target->StoredPassword))
        return refuse(QStringLiteral("\"%1\" has no server with a network link in the registry (see novaset registry show %1)").arg(name));
    // A server with an empty address or port 0 is refused here, before any connection attempt.
    if (target->Config.ServerAddress.isEmpty() || target->Config.ServerPort == 0)
        return refuse(QStringLiteral("the server of \"%1\" has no address and port in the registry").arg(name));
    return ecDone;
}

int TCliSession::PickTarget(TUsbTarget* target)
{
    // Precedence: --module first, then --qiv, --kestrel, relay or udp, and USB last. The stored
    // password is kept only after a successful lookup, so a failed lookup leaves none from an
    // earlier target.
    if (!m_Options.ModuleName.isEmpty()) {
        const int rc = RegistryTarget(m_Options.ModuleName, target);
        m_StoredPassword = rc == ecDone ? target->StoredPassword : QString();
        return rc;
    }
    if (m_Options.NetworkMode == QLatin1String("qiv"))
        return QivTarget(m_Options, Settings().AsInteger(QStringLiteral("QIV_MULTIREMOTER")) == 1, m_Out, target);
    if (m_Options.NetworkMode == QLatin1String("kestrel"))
        return PickKestrelTarget(target);
    if (m_Options.NetworkMode == QLatin1String("relay") || m_Options.NetworkMode == QLatin1String("udp")) {
        const QString address = m_Options.NetworkAddress;
        *target = TUsbTarget();
        target->Name = m_Options.NetworkMode + QLatin1Char(' ') + address;
        if (m_Options.NetworkMode == QLatin1String("udp")) {
            target->Mode = cmUDP;
            // For UDP the address is passed on unchecked, because it may be a bare IP or IP:PORT.
            target->Config.ModuleIpAddress = address;
            return ecDone;
        }
        TServerParameters server;
        if (!ServerOf(address, &server))
            return Fail(m_Out, ecUsage, QStringLiteral("--relay needs HOST:PORT, for example --relay relay.example.com:5000"));
        // The relay identifier is only checked for being non-empty and is passed on as typed,
        // without upper-casing.
        if (m_Options.Identifier.isEmpty())
            return Fail(m_Out, ecUsage, QStringLiteral("--relay needs --id with the module's SIM identifier"));
        target->Mode = cmVarnApi;
        target->Config = TdmModuleManager::ServerConnectorConfig(cmVarnApi, server, m_Options.Identifier, QString(), false);
        return ecDone;
    }
    const QList<TUsbTarget> targets = UsbTargets();
    if (targets.isEmpty())
        return Fail(m_Out, ecNoConnection,
                    QStringLiteral("no module found on USB: plug one in (and check the udev rule gives you access), or try --simulator"));
    if (m_Options.Device.isEmpty()) {
        *target = targets.first();
        return ecDone;
    }
    for (const TUsbTarget& t : targets)
        if (t.Name == m_Options.Device) {
            *target = t;
            return ecDone;
        }
    QStringList names;
    for (const TUsbTarget& t : targets)
        names << t.Name;
    // The names found are listed so the user can pass one of them to --device.
    return Fail(m_Out, ecNoConnection,
                QStringLiteral("no USB module named %1; found: %2").arg(m_Options.Device, names.join(QStringLiteral(", "))));
}

int TCliSession::AdminPassword(bool required, QString* password)
{
    password->clear();
    // Sources are tried in order: the NOVASET_PASSWORD variable, the password file, the password
    // stored in the registry, then a prompt on a terminal; the first source that yields a password
    // wins.
    if (const QByteArray env = qgetenv("NOVASET_PASSWORD"); !env.isEmpty()) {
        *password = QString::fromLocal8Bit(env);
        return ecDone;
    }
    if (!m_Options.PasswordFile.isEmpty()) {
        QFile f(m_Options.PasswordFile);
        if (!f.open(QIODevice::ReadOnly))
            return Fail(m_Out, ecUsage, QStringLiteral("cannot read the password file %1: %2").arg(m_Options.PasswordFile, f.errorString()));
        QByteArray line = f.readLine();
        // Only the first line of the file is used, with its line ending stripped.
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            return Fail(m_Out, ecPassword, QStringLiteral("the password file %1 is empty").arg(m_Options.PasswordFile));
        *password = QString::fromLocal8Bit(line);
        return ecDone;
    }
    if (!m_StoredPassword.isEmpty()) {
        *password = m_StoredPassword;
        return ecDone;
    }
    if (::isatty(STDIN_FILENO) == 1) {
        // An empty or unreadable answer is a failure only when the password is required; otherwise
        // the command goes on without one.
        if (!ReadSecret(QStringLiteral("Administrator password: "), password) || password->isEmpty())
            return required ? Fail(m_Out, ecPassword, QStringLiteral("no administrator password given")) : ecDone;
        return ecDone;
    }
    if (required)
        return Fail(m_Out, ecPassword,
                    QStringLiteral("this command needs the administrator password: set NOVASET_PASSWORD or use --password-file"));
    return ecDone;
}

int TCliSession::Connect(const TUsbTarget& target, const QString& password, bool requireAdmin)
{
    // Any earlier link is dropped first, so only one link exists at a time.
    DropLink();
    if (target.Mode == cmUSB)
        m_Link = std::make_unique<TConnectionManager>([target](TConnectionMode mode) -> std::shared_ptr<TConnector> {
            if (mode != cmUSB)
                return nullptr;
            if (target.Device)
                return std::make_shared<THIDConnector>(std::make_unique<THIDDeviceHandle>(target.Device));
            return std::make_shared<THIDConnector>(std::make_unique<TPathDevice>(target.Info));
        });
    else
        m_Link = std::make_unique<TConnectionManager>();   // the network links' own connectors
    m_Link->Start();
    if (target.Mode != cmUSB)
        m_Link->SetConnectionMode(target.Mode);
    m_Modules->ConnectLink(*m_Link);
    // The manager's callback holds a raw pointer to the link; DropLink clears it before the link
    // is destroyed.
    m_Manager->IsModuleConnected = [link = m_Link.get()] { return link->Connected(); };
    m_Modules->Main->DoBeforeConnect();
    Log(ltInfo, QStringLiteral("Connect"), QStringLiteral("Connecting to ") + target.Name);
    // Only an MD5 hash of the password is passed on, and an empty password is sent as an empty
    // string rather than as the hash of one.
    m_Link->Connect(password.isEmpty() ? QString() : THasherMD5::HashMD5(password), target.Config);
    TConnectionManager* link = m_Link.get();
    const bool network = target.Mode != cmUSB;
    // A network link that cannot be made ends the attempt with its remoter event; no need to
    // wait the time limit out.
    const TMemTable* events = m_Modules->Main->mdRemoterEvents();
    const QString failed = Msg(QStringLiteral("ReConnectionFailed"));
    const QString blockedEvent = Msg(QStringLiteral("ReBlockedByServer"));
    // Counts failed and blocked events in the remoter event table; the table may already hold
    // events from earlier attempts, so only a rise over the count taken before the wait ends it.
    const auto failures = [events, &failed, &blockedEvent] {
        int n = 0;
        const int column = events->FieldByName(QStringLiteral("EVENT")).Index();
        for (int r = 0; r < events->RecordCount(); ++r) {
            const QString event = events->RowValue(r, column).toString();
            n += event == failed || event == blockedEvent ? 1 : 0;
        }
        return n;
    };
    const int failuresBefore = network ? failures() : 0;
    // A server that refuses the program (blocked) ends the attempt too.
    const QString blockedText = Msg(QStringLiteral("ReBlockedByServer"));
    // Counts only the blocked events, which the failure count also includes.
    const auto blocks = [events, &blockedText] {
        int n = 0;
        const int column = events->FieldByName(QStringLiteral("EVENT")).Index();
        for (int r = 0; r < events->RecordCount(); ++r)
            n += events->RowValue(r, column).toString() == blockedText ? 1 : 0;
        return n;
    };
    const int blocksBefore = network ? blocks() : 0;
    bool gaveUp = false;
    bool blocked = false;
    // The wait ends on an unsupported module type, on a blocked or failed network attempt, or once
    // the module is connected, no longer connecting, shows no transfer, has
    // READ_WRITE_OPERATION_STATUS at 0 and has no job left. Blocked is tested before failed
    // because a blocked event raises both counts.
    const bool over = Pump([&] {
        if (link->IsIdentifiedModuleType() == miNo)
            return true;
        if (network && !link->Connected() && blocks() > blocksBefore) {
            blocked = true;
            return true;
        }
        if (network && !link->Connected() && failures() > failuresBefore) {
            gaveUp = true;
            return true;
        }
        return link->Connected() && !link->Connecting() && link->ProgressbarTransferMode() == tmNone
               && Settings().AsInteger(QStringLiteral("READ_WRITE_OPERATION_STATUS")) == 0 && !link->DataSlot()->HasJob();
    }, m_Options.TimeoutMs);
    if (g_Interrupted)
        return Fail(m_Out, ecNoConnection, QStringLiteral("interrupted while connecting to ") + target.Name);
    // The reasons are reported from most to least specific: interruption, wrong module type,
    // blocked, the manager's own messages, then a plain network or USB timeout.
    if (link->IsIdentifiedModuleType() == miNo)
        return Fail(m_Out, ecNoConnection,
                    QStringLiteral("the module on %1 is not one this program works with (type %2); use the program of its generation")
                        .arg(target.Name, link->ConnectedModuleType().isEmpty() ? QStringLiteral("unknown") : link->ConnectedModuleType()));
    if (blocked)
        return Fail(m_Out, ecNoConnection,
                    QStringLiteral("the server on %1 refused this program (blocked): check the module identifier (and for QIV the group)")
                        .arg(target.Name));
    // The manager said why (refused, module offline or busy, no connection).
    if (network && gaveUp)
        if (const QString why = TakeMessages(); !why.isEmpty())
            return Fail(m_Out, ecNoConnection, QStringLiteral("the %1 link could not be made: %2").arg(target.Name, why));
    if (network && (gaveUp || !over || !link->Connected()))
        return Fail(m_Out, ecNoConnection,
                    QStringLiteral("the %1 link could not be made: check the address, the port and that the service runs")
                        .arg(target.Name));
    // The limit is shown in seconds: 30000 ms gives "30 s" and 2500 ms gives "2.5 s".
    if (!over || !link->Connected())
        return Fail(m_Out, ecNoConnection,
                    QStringLiteral("no answer from the module on %1 within %2 s: check the cable and that no other program uses it")
                        .arg(target.Name).arg(m_Options.TimeoutMs / 1000.0));
    // A password was sent but the privilege level stayed 0, so the module did not accept it.
    if (!password.isEmpty() && PrivilegeLevel() == 0)
        return Fail(m_Out, ecPassword,
                    QStringLiteral("the module refused the administrator password (or blocks it after failed tries); check it and try again later"));
    // No password raised the level, and the command needs administrator rights.
    if (requireAdmin && PrivilegeLevel() == 0)
        return Fail(m_Out, ecPassword,
                    QStringLiteral("this command needs the administrator password: set NOVASET_PASSWORD or use --password-file"));
    Log(ltInfo, QStringLiteral("Connect"), QStringLiteral("Connected to %1, module %2").arg(target.Name, Settings().AsString(QStringLiteral("UID_NEW"))));
    return ecDone;
}

void TCliSession::DropLink()
{
    if (!m_Link)
        return;
    // The goodbye and the disconnect, as the window does them on close.
    m_Link->DoBeforeDestroy();
    m_Link.reset();
    // Clearing the callback keeps the manager from calling into the destroyed link.
    if (m_Manager)
        m_Manager->IsModuleConnected = {};
}

void TCliSession::Disconnect() { DropLink(); }

// Reports the ENABLE_WRITE setting.
bool TCliSession::TablesRead() const { return Settings().AsBoolean(QStringLiteral("ENABLE_WRITE")); }

// 0 means no administrator rights; Connect relies on this.
int TCliSession::PrivilegeLevel() const { return Settings().AsInteger(QStringLiteral("ADMIN_PASSWORD_LEVEL")); }

// Drains the data slot's messages, keeping only errors and warnings, each folded onto one line.
void TCliSession::CollectMessages()
{
    if (!m_Link || !m_Link->DataSlot())
        return;
    TMessageType type;
    QString text;
    while (m_Link->DataSlot()->TakeMessage(type, text))
        if (type == mtError || type == mtWarning)
            m_Messages << text.simplified();
}

QString TCliSession::TakeMessages()
{
    CollectMessages();
    // Duplicates are removed before joining, so ["offline", "offline", "busy"] gives "offline;
    // busy"; the list is then cleared so the next call sees only new messages.
    m_Messages.removeDuplicates();
    const QString text = m_Messages.join(QStringLiteral("; "));
    m_Messages.clear();
    return text;
}

// Returns true once done() holds, and false on interruption or when timeoutMs (if not negative) is
// exceeded. done() is tested before the first wait, so a condition that already holds returns at
// once.
bool TCliSession::Pump(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    // Hand-overs from the workers wake the loop; the timer bounds each wait for the checks.
    QTimer tick;
    // The 20 ms tick bounds each sleep so the checks run even when no hand-over arrives.
    tick.start(20);
    while (!done()) {
        if (g_Interrupted || (timeoutMs >= 0 && t.elapsed() > timeoutMs))
            return false;
        // Sleeps until a hand-over or the tick: the workers keep the processor.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        CollectMessages();
        if (m_ShowProgress && m_Link && m_Link->DataSlot()) {
            // The slot's own progress is shown with its position; otherwise the manager's transfer
            // text is shown alone, with max 0 drawing no bar.
            const TProgressState p = m_Link->DataSlot()->Progress();
            if (p.Mode != tmNone)
                m_Out.Progress(p.Text, p.Position, p.Max);
            else if (m_Link->ProgressbarTransferMode() != tmNone)
                m_Out.Progress(m_Link->ProgressbarText(), 0, 0);
        }
    }
    m_Out.ProgressDone();
    return true;
}

bool TCliSession::WaitIdle(int timeoutMs)
{
    TConnectionManager* link = m_Link.get();
    if (!link)
        return false;
    // A job the controller queued may start from the event loop a moment later.
    Pump([&] { return link->DataSlot()->HasJob(); }, 300);
    return Pump([&] {
        return Settings().AsInteger(QStringLiteral("READ_WRITE_OPERATION_STATUS")) == 0 && !link->DataSlot()->HasJob();
    }, timeoutMs);
}

bool TCliSession::RunJob(TJob job, int timeoutMs, QString* resultText)
{
    TConnectionManager* link = m_Link.get();
    // Any earlier job must leave the slot first; without a link, or when that does not happen in
    // time, the job is not created.
    if (!link || !Pump([&] { return !link->DataSlot()->HasJob(); }, timeoutMs))
        return false;
    // The flag is shared with the callbacks, so it stays alive as long as they do.
    auto finished = std::make_shared<int>(0);   // 1 success, 2 failure
    TDataSlot* slot = link->DataSlot();
    job.CallbackProcedure = [finished, slot, resultText] {
        *resultText = slot->ResultText();
        *finished = 1;
    };
    job.CallbackProcedureCaseOfFailure = [finished, slot, resultText] {
        *resultText = slot->ResultText();
        *finished = 2;
    };
    job.ForcedCallback = true;
    // False when the slot refuses the job.
    if (!slot->CreateJob(job))
        return false;
    // Waits until a callback marks the job; a timeout or interruption leaves the flag at 0, which
    // counts as failure.
    Pump([&] { return *finished != 0 || (!slot->HasJob() && *finished == 0 && false); }, timeoutMs);
    return *finished == 1;
}
