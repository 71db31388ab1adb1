#include "Connection.Manager.h"

#include "ApplicationManager.h"
#include "Common.Logger.h"
#include "Common.Messages.h"
#include "Common.UiHandOver.h"
#include "HID.Connector.h"
#include "Qiv.Connector.h"
#include "Kestrel.Connector.h"
#include "TCP.Connector.h"
#include "UDP.Connector.h"

#include <QRegularExpression>
#include <chrono>
#include <vector>

namespace {
std::atomic<TConnectionManager*> g_Manager{nullptr};

QString ModeName(TConnectionMode mode)
{
    switch (mode) {
    case cmNone: return QStringLiteral("cmNone");
    case cmUSB: return QStringLiteral("cmUSB");
    case cmQIV: return QStringLiteral("cmQIV");
    case cmKestrel: return QStringLiteral("cmKestrel");
    case cmVarnApi: return QStringLiteral("cmVarnApi");
    case cmUDP: return QStringLiteral("cmUDP");
    }
    return QStringLiteral("cmNone");
}

const QString kSender = QStringLiteral("Execute (ConnectionManager)");
const QString kSequence = QStringLiteral("DoAfterConnected (ConnectionManager)");
const QString kGoodbye = QStringLiteral("DoBeforeDisconnect (ConnectionManager)");

// A worker that outlived its stop limit still runs on its objects: they are kept until the
// process ends instead of being freed under it.
void KeepUntilExit(std::shared_ptr<void> object)
{
    static std::mutex lock;
    static std::vector<std::shared_ptr<void>>* kept = new std::vector<std::shared_ptr<void>>();
    std::lock_guard guard(lock);
    kept->push_back(std::move(object));
}

// Stops a connector and gives it up; one whose thread did not end in time is kept.
void RetireConnector(std::shared_ptr<TConnector> connector)
{
    connector->DoBeforeDestroy();
    if (!connector->Terminated())
        KeepUntilExit(std::move(connector));
}

int ProgramMajor()
{
    const auto* m = TApplicationManager::Instance();
    return m ? m->Major() : NOVASET_VERSION_MAJOR;
}
} // namespace

TConnectionManager::TConnectionManager(TConnectorFactory factory) : m_Factory(std::move(factory))
{
    LogMessage(ltDebug, QStringLiteral("Create (ConnectionManager)"), QStringLiteral("Create.."));
    g_Manager = this;
    LogMessage(ltDebug, QStringLiteral("Create (ConnectionManager)"), QStringLiteral("Created."));
}

TConnectionManager::~TConnectionManager()
{
    if (m_Thread.joinable() || m_DataSlot || m_InformationSlot || m_Connector)
        DoBeforeDestroy();
    if (g_Manager == this)
        g_Manager = nullptr;
}

TConnectionManager* TConnectionManager::Instance() { return g_Manager; }

void TConnectionManager::SetClient(const TConnectionManagerClient& client)
{
    std::lock_guard lock(m_CriticalSection);
    m_Client = client;
}

void TConnectionManager::Start()
{
    if (m_Thread.joinable())
        return;
    // The first connector and the slots are made here, on the creating thread, so that no other
    // thread ever sees the slots half made.
    LogMessage(ltDebug, kSender, QStringLiteral("Execute.."));
    try {
        SetConnectionMode(cmUSB);
    } catch (const std::exception& e) {
        LogError(kSender, e);
    }
    m_Thread = std::thread([this] { Execute(); });
}

void TConnectionManager::Wake()
{
    {
        std::lock_guard lock(m_WakeLock);
        m_WakeRequested = true;
    }
    m_WakeCondition.notify_all();
}

std::shared_ptr<TConnector> TConnectionManager::CurrentConnector()
{
    std::lock_guard lock(m_ConnectorLock);
    return m_Connector;
}

TQueuedJobLink TConnectionManager::QueuedJobLink()
{
    const std::shared_ptr<TConnector> connector = CurrentConnector();
    if (!connector)
        return qlDown;   // a mode without a transport: nothing will ever open
    const bool up = connector->IsConnected();
    // Without a wish to be connected (or once the program stops) no sequence runs or will run:
    // the link is what it is, and the goodbye's jobs go out over it.
    if (!m_Connect || m_DoTerminate)
        return up ? qlReady : qlDown;
    // A link that dropped and came back unseen has a new session: its sequence comes first.
    if (up && m_Connected && !m_Connecting && connector->LinkLosses() == m_SeenLinkLosses)
        return qlReady;
    return qlPending;
}

QString TConnectionManager::ConnectedModuleType() const
{
    std::lock_guard lock(m_CriticalSection);
    return m_ConnectedModuleType;
}

void TConnectionManager::SetConnectedModuleType(const QString& type)
{
    std::lock_guard lock(m_CriticalSection);
    m_ConnectedModuleType = type;
}

QString TConnectionManager::ProgressbarText() const
{
    std::lock_guard lock(m_CriticalSection);
    return m_ProgressbarText;
}

void TConnectionManager::SetProgressText(const QString& text)
{
    std::lock_guard lock(m_CriticalSection);
    m_ProgressbarText = text;
}

void TConnectionManager::RunOnUi(const std::function<void()>& fn)
{
    if (fn)
        TUiHandOver::Run(fn);
}

std::shared_ptr<TConnector> TConnectionManager::MakeConnector(TConnectionMode mode)
{
    if (m_Factory)
        return m_Factory(mode);
    switch (mode) {
    case cmUSB: return std::make_shared<THIDConnector>();
    case cmQIV: return std::make_shared<TQivConnector>();
    case cmVarnApi: return std::make_shared<TTCPConnector>();
    case cmUDP: return std::make_shared<TUDPConnector>();
    case cmKestrel: return std::make_shared<TKestrelConnector>();
    default:
        LogMessage(ltWarning, QStringLiteral("SetConnectionMode (ConnectionManager)"),
                   QStringLiteral("No transport for ") + ModeName(mode));
        return nullptr;
    }
}

void TConnectionManager::SetConnectionMode(TConnectionMode value)
{
    const TConnectionMode previous = m_ConnectionMode;
    if (value == previous && (m_DataSlot || value == cmNone))
        return;
    const QString sender = QStringLiteral("SetConnectionMode (ConnectionManager)");
    if (value != previous) {
        std::shared_ptr<TConnector> old;
        {
            std::lock_guard lock(m_ConnectorLock);
            old = std::move(m_Connector);
        }
        if (old) {
            if (old->IsConnected())
                old->Close();
            LogMessage(ltDebug, sender, QStringLiteral("Destroy connector.."));
            RetireConnector(std::move(old));
        }
        LogMessage(ltDebug, sender, QStringLiteral("Create connector.."));
        m_ConnectionMode = value;
        std::shared_ptr<TConnector> created = value == cmNone ? nullptr : MakeConnector(value);
        if (created)
            created->Start();
        {
            std::lock_guard lock(m_ConnectorLock);
            m_Connector = std::move(created);
        }
        if (previous != cmNone) {
            LogMessage(ltInfo, sender, QStringLiteral("New connection mode is ") + ModeName(value));
            LogRemoterEvent(Msg(QStringLiteral("ReConnectionMode")) + QStringLiteral(": ") + Msg(ModeName(value)));
        }
    }
    CreateSlots();
    if (m_DataSlot)
        m_DataSlot->Wake();
    if (m_InformationSlot)
        m_InformationSlot->Wake();
    Wake();
}

void TConnectionManager::CreateSlots()
{
    if (!m_InformationSlot) {
        m_InformationSlot = std::make_unique<TInformationSlot>(InformationChannelIndex, smInformation, this);
        m_InformationSlot->Start();
    }
    if (!m_DataSlot) {
        m_DataSlot = std::make_unique<TDataSlot>(DataChannelIndex, smData, this);
        m_DataSlot->Start();
    }
}

void TConnectionManager::Connect(const QString& adminPasswordDigest, const TConnectorConfig& config)
{
    LogRemoterEvent(Msg(QStringLiteral("ReConnecting")));
    {
        std::lock_guard lock(m_CriticalSection);
        m_AdminPassword = adminPasswordDigest;
        m_ConnectorConfig = config;
    }
    m_Cancel = false;
    // The user's connect is a first open, whatever came before.
    m_Reconnecting = false;
    m_Connect = true;
    Wake();
}

void TConnectionManager::Disconnect()
{
    if (m_IsIdentifiedModuleType == miYes)
        LogRemoterEvent(Msg(QStringLiteral("ReDisconnecting")));
    if (m_DataSlot)
        m_DataSlot->SetCancel(true);
    m_Cancel = true;
    m_Connect = false;
    m_Reconnecting = false;
    m_Connecting = false;
    m_Disconnecting = true;
    RefreshProgressbar();
    Wake();
    // A queued job waiting for the link hears that nobody brings it up any more.
    if (m_DataSlot)
        m_DataSlot->Wake();
}

void TConnectionManager::LogRemoterEvent(const QString& text)
{
    if (m_DoTerminate || !m_RemoterEventLogEnabeld)
        return;
    TConnectionManagerClient client;
    {
        std::lock_guard lock(m_CriticalSection);
        client = m_Client;
    }
    if (!client.AddRemoterEvent)
        return;
    RunOnUi([&] {
        if (!client.Localized || client.Localized())
            client.AddRemoterEvent(text);
    });
}

void TConnectionManager::RefreshProgressbar()
{
    if (m_Connecting) {
        m_ProgressbarTransferMode = tmConnecting;
        QString text = Msg(QStringLiteral("Connecting"));
        if (m_ConnectionMode == cmUDP)
            text += QStringLiteral("\r\n") + Msg(QStringLiteral("ConnectingToModule"));
        else if (m_ConnectionMode != cmUSB && m_ConnectionMode != cmNone)
            text += QStringLiteral("\r\n") + Msg(QStringLiteral("ConnectingConnectToServer"));
        SetProgressText(text);
    } else if (m_Disconnecting) {
        SetProgressText(Msg(QStringLiteral("Disconnecting")));
    }
}

void TConnectionManager::Execute()
{
    bool previous = m_Connect;
    while (!m_DoTerminate) {
        try {
            Round(previous);
        } catch (const std::exception& e) {
            LogError(kSender, e);
        } catch (...) {
            LogError(kSender, QStringLiteral("unknown error"));
        }
        std::unique_lock lock(m_WakeLock);
        m_WakeCondition.wait_for(lock, std::chrono::milliseconds(RoundMs),
                                 [this] { return m_WakeRequested || m_DoTerminate; });
        m_WakeRequested = false;
    }
    m_Terminated = true;
}

TConnectorConfig TConnectionManager::ConfigForOpen()
{
    TConnectorConfig config;
    {
        std::lock_guard lock(m_CriticalSection);
        config = m_ConnectorConfig;
    }
    config.Reconnect = m_Reconnecting;
    return config;
}

void TConnectionManager::EndAttempt(TConnector& connector)
{
    LogMessage(ltInfo, kSender, QStringLiteral("Connection could not be made."));
    if (m_DataSlot) {
        m_DataSlot->SetMessage(mtError, Msg(connector.OpenFailedMessage()));
        m_DataSlot->SetWaitingRequest(false);
    }
    LogRemoterEvent(Msg(QStringLiteral("ReConnectionFailed")));
    Disconnect();
    connector.Close();
}

void TConnectionManager::Round(bool& previous)
{
    std::shared_ptr<TConnector> connector = CurrentConnector();
    const bool connect = m_Connect;
    if (!connect || !m_Connecting)
        m_ReopenAt.reset();
    if (!connector)
        SetConnected(false);
    if (connector && connect) {
        if (m_Connecting) {
            const QString constant = connector->CustomProgressbarTextConst();
            if (!constant.isEmpty())
                SetProgressText(Msg(QStringLiteral("Connecting")) + QStringLiteral("\r\n") + Msg(constant));
        }
        // A link that dropped and came back between two rounds shows only in the count of
        // losses: the module behind it has lost its session all the same.
        if (!m_Connecting && m_Connected
            && (connector->GetConnectionFailed() || connector->LinkLosses() != m_SeenLinkLosses)) {
            LogMessage(ltInfo, kSender, QStringLiteral("Connection lost."));
            if (m_DataSlot)
                m_DataSlot->SetWaitingRequest(true);
            if (!m_Reconnecting.exchange(true))
                m_ReconnectUntil = TClock::now() + std::chrono::milliseconds(m_ReconnectLimitMs.load());
            connector->LinkLost();
            // The module's session is gone even when the transport is back already: the
            // after-disconnect step now, the connect sequence once the link is up.
            SetConnected(false);
        } else if (m_Connecting && connector->Blocked()) {
            // The refusal is for good: the user hears of it, not only the event list. The message
            // is there before the event, which a waiting front end takes as the end.
            if (m_DataSlot)
                m_DataSlot->SetMessage(mtError, Msg(QStringLiteral("BlockedByServer")));
            LogRemoterEvent(Msg(QStringLiteral("ReBlockedByServer")));
            DoBeforeDisconnect();
            Disconnect();
            if (m_DataSlot) {
                // The user hears of the refusal, not just the event list.
                m_DataSlot->SetMessage(mtError, Msg(QStringLiteral("BlockedByServer")));
                m_DataSlot->SetWaitingRequest(false);
            }
            connector->Close();
        } else if (m_Connecting && !m_Connected && !connector->IsConnected() && connector->OpenFailed()) {
            if (m_Reconnecting && TClock::now() < m_ReconnectUntil) {
                // The transport's attempt limits are for a first open. A link that was lost is
                // made again without the user: the queued job waits, the progress offers Cancel.
                LogMessage(ltInfo, kSender, QStringLiteral("Connection could not be made again yet; trying on."));
                connector->Close();
                m_ReopenAt = TClock::now() + std::chrono::milliseconds(m_ReopenPauseMs.load());
            } else {
                EndAttempt(*connector);
            }
        } else if (m_Connecting && m_ReopenAt && !connector->IsConnected()) {
            if (TClock::now() >= *m_ReopenAt) {
                m_ReopenAt.reset();
                connector->Open(ConfigForOpen());
            }
        } else if (!m_Connecting && (!connector->IsConnected() || !m_Connected)) {
            m_Connecting = true;
            RefreshProgressbar();
            if (!connector->IsConnected())
                connector->Open(ConfigForOpen());
        }
    } else if (connector && (previous || m_Connected || connector->IsConnected())) {
        DoBeforeDisconnect();
        if (m_DataSlot)
            m_DataSlot->SetWaitingRequest(false);
        connector->Close();
    }
    // Counted before the state is taken, so a loss right after it is seen next round.
    const uint64_t losses = connector ? connector->LinkLosses() : 0;
    const bool state = connector && connector->IsConnected();
    if (state && !m_Connected)
        m_SeenLinkLosses = losses;
    if (connect == previous) {
        if (state != m_Connected)
            SetConnected(state);
        else if (!connect && !state && m_Disconnecting)
            SetConnected(false);   // a disconnect of a link that is down has nothing to wait for
        else if (connect && state && m_Connected && !m_Connecting && m_Disconnecting)
            m_Disconnecting = false;   // a connect overtook the disconnect before this loop saw it
    } else {
        SetConnected(state);
    }
    previous = connect;
}

void TConnectionManager::SetConnected(bool value)
{
    const bool old = m_Connected.exchange(value);
    const bool wasDisconnecting = m_Disconnecting.exchange(false);
    if (old != value) {
        if (m_DataSlot)
            m_DataSlot->Wake();
        if (m_InformationSlot)
            m_InformationSlot->Wake();
    }
    if (!m_DoTerminate) {
        // A link that came up for a connect runs the sequence even when a disconnect was still
        // pending: the connect came after it.
        if (!old && value && m_Connect) {
            // A transport that got back by itself after a loss brings the link up without an
            // open of this loop: the sequence shows its progress all the same.
            if (!m_Connecting.exchange(true))
                RefreshProgressbar();
            DoAfterConnected();
        }
        else if (wasDisconnecting || (old && !value))
            DoAfterDisconnected();
        else if (!old && value)
            DoAfterConnected();
    }
    m_Connecting = false;
    // The queue waits for the end of the sequence (or hears that the link is gone).
    if (m_DataSlot)
        m_DataSlot->Wake();
}

void TConnectionManager::DoAfterDisconnected()
{
    LogRemoterEvent(Msg(QStringLiteral("Disconnected")));
    m_ProgressbarTransferMode = tmNone;
    TConnectionManagerClient client;
    {
        std::lock_guard lock(m_CriticalSection);
        client = m_Client;
    }
    RunOnUi(client.AfterDisconnect);
}

bool TConnectionManager::RunWaitingRequest(TJob job, const QString& progressConstant)
{
    if (!progressConstant.isEmpty())
        SetProgressText(Msg(QStringLiteral("Connecting")) + QStringLiteral("\r\n") + Msg(progressConstant));
    // Once the program stops, the module hears nothing more from the sequence: the goodbye
    // comes next.
    if (!m_DataSlot || SequenceStopped())
        return false;
    m_DataSlot->ExecuteJob(job, true);
    return !SequenceStopped();
}

TConnectionManager::TTypeDecision TConnectionManager::DecideModuleType(const QString& reply, int programMajor)
{
    TTypeDecision d;
    const qsizetype eq = reply.indexOf(QLatin1Char('='));
    if (eq < 0 || eq + 1 >= reply.size())
        return d;   // undecided
    const QString type = reply.mid(eq + 1).trimmed();
    const qsizetype mark = type.indexOf(QStringLiteral("*#"));
    const QString name = mark >= 0 ? type.left(mark) : type;
    if (type.contains(QStringLiteral("NovaSet"))) {
        d.ModuleType = name;
        d.Generation = 2;
        if (mark >= 0) {
            bool ok = false;
            const int g = type.mid(mark + 2).trimmed().toInt(&ok);
            d.Generation = ok ? g : 0;
        }
        if (d.Generation == programMajor) {
            d.Identification = miYes;
            d.Pro = type.contains(QStringLiteral("_PRO"));
            d.Wifi = type.contains(QLatin1Char('W'));
        } else {
            d.Identification = miNo;
            const QString constant = d.Generation < programMajor ? QStringLiteral("OldFirmware") : QStringLiteral("OldRemoter");
            d.RemoterEvent = Msg(constant).replace(QStringLiteral("%s"), QString::number(d.Generation) + QStringLiteral(".x"));
        }
    } else {
        d.Identification = miNo;
        if (TMessages::Instance().Contains(name)) {
            d.RemoterEvent = Msg(QStringLiteral("KnownModuleType"))
                                 .replace(QStringLiteral("%s"), QStringLiteral("(") + Msg(name) + QStringLiteral(")"));
        } else {
            LogMessage(ltInfo, kSequence, QStringLiteral("Unknown VARN module type: ") + type);
            d.RemoterEvent = Msg(QStringLiteral("UnknownModuleType"));
        }
    }
    return d;
}

void TConnectionManager::GetModuleTypeSuccess()
{
    const QString reply = m_DataSlot ? m_DataSlot->ResultText() : QString();
    const TTypeDecision d = DecideModuleType(reply, ProgramMajor());
    if (d.Identification == miNone)
        return;
    {
        std::lock_guard lock(m_CriticalSection);
        if (!d.ModuleType.isEmpty())
            m_ConnectedModuleType = d.ModuleType;
    }
    if (d.Identification == miYes) {
        TConnectionManagerClient client;
        {
            std::lock_guard lock(m_CriticalSection);
            client = m_Client;
        }
        if (client.SetEdition)
            RunOnUi([&] { client.SetEdition(d.Pro, d.Wifi); });
    } else if (d.Generation > 0) {
        LogMessage(ltInfo, kSequence,
                   QStringLiteral("Different module version. (rem: %1, module: %2").arg(ProgramMajor()).arg(d.Generation));
    }
    if (!d.RemoterEvent.isEmpty())
        LogRemoterEvent(d.RemoterEvent);
    m_IsIdentifiedModuleType = d.Identification;
    Wake();
}

void TConnectionManager::DoAfterConnected()
{
    TConnectionManagerClient client;
    QString digest;
    {
        std::lock_guard lock(m_CriticalSection);
        client = m_Client;
        digest = m_AdminPassword;
    }
    const auto finish = [this] { m_ProgressbarTransferMode = tmNone; };
    // A cancel left from before stays with the queued job it was meant for; the sequence's own
    // requests start free of it.
    m_DataSlot->LeaveCancelToQueuedJob();
    m_IsIdentifiedModuleType = miNone;

    // Module type and generation. A reply without a value (a module still busy, or the late
    // reply of another exchange taken in its place) is asked again; a module that never tells
    // its type ends the attempt with a message instead of keeping it open for good.
    TJob type;
    type.JobType = jtRead;
    type.Todo = QStringLiteral("Version:HW_Description?");
    type.SilentMode = true;
    type.ForcedCallback = true;
    type.CallbackProcedure = [this] { GetModuleTypeSuccess(); };
    for (int question = 0; question < ModuleTypeQuestions && m_IsIdentifiedModuleType == miNone; ++question) {
        if (!RunWaitingRequest(type, QStringLiteral("ConnectingGetModuleType")) || !m_Connect)
            break;
    }
    if (SequenceStopped() || !m_Connect)
        return finish();
    if (m_IsIdentifiedModuleType == miNone) {
        LogMessage(ltWarning, kSequence, QStringLiteral("The module did not tell its type."));
        // The message comes before the event, which a waiting front end takes as the end.
        m_DataSlot->SetMessage(mtError, Msg(QStringLiteral("ModuleTypeNotAnswered")));
        LogRemoterEvent(Msg(QStringLiteral("ReConnectionFailed")));
        Disconnect();
        return finish();
    }
    if (m_IsIdentifiedModuleType != miYes) {
        Disconnect();
        return finish();
    }

    // Module identifier.
    LogMessage(ltDebug, kSequence, QStringLiteral("InitUID."));
    TJob uid;
    uid.JobType = jtRead;
    uid.Todo = QStringLiteral("ID:UID?");
    uid.SilentMode = true;
    uid.ForcedCallback = true;
    uid.CallbackProcedure = client.InitUID;
    if (!RunWaitingRequest(uid, QStringLiteral("ConnectingInitUID")))
        return finish();
    LogMessage(ltDebug, kSequence, QStringLiteral("InitUID done."));

    // Privileges.
    LogMessage(ltDebug, kSequence, QStringLiteral("SetAdminPrivileges."));
    // A new session: no login yet, whatever the one before had.
    m_DataSlot->ForgetSessionLogin();
    if (digest.isEmpty()) {
        SetProgressText(Msg(QStringLiteral("Connecting")) + QStringLiteral("\r\n") + Msg(QStringLiteral("ConnectingSetAdminPrivileges")));
        RunOnUi(client.SetAdminPrivileges);
    } else {
        TJob password;
        password.JobType = jtCheckPassword;
        password.Todo = digest;
        password.ForcedCallback = true;
        password.CallbackProcedure = client.SetAdminPrivileges;
        RunWaitingRequest(password, QStringLiteral("ConnectingSetAdminPrivileges"));
    }
    LogMessage(ltDebug, kSequence, QStringLiteral("SetAdminPrivileges.."));
    if (SequenceStopped())
        return finish();

    // Information stream, over USB only.
    if (m_ConnectionMode == cmUSB) {
        const QString slogSender = QStringLiteral("InitSlog (ConnectionManager)");
        LogMessage(ltDebug, slogSender, QStringLiteral("Initialize SLOG.."));
        const auto write = [&](const QString& command) {
            LogMessage(ltDebug, slogSender, command);
            TJob job;
            job.JobType = jtWrite;
            job.Todo = command;
            job.SilentMode = true;
            RunWaitingRequest(job, QString());
        };
        write(QStringLiteral("SLOG:ENABLED=") + (client.SlogChannels ? client.SlogChannels() : QString()));
        write(QStringLiteral("REM:STATE=1"));
        bool follow = false;
        QString tags;
        RunOnUi([&] {
            follow = client.EventsFollow && client.EventsFollow();
            tags = client.EnabledSlogTags ? client.EnabledSlogTags() : QString();
        });
        if (follow) {
            TJob job;
            job.JobType = jtFollow;
            job.Todo = QStringLiteral("SLOG:ENABLED=") + tags;
            job.Filter = QStringLiteral("0");
            job.SilentMode = true;
            LogMessage(ltDebug, slogSender, job.Todo);
            RunWaitingRequest(job, QString());
        }
        LogMessage(ltDebug, slogSender, QStringLiteral("Initialize SLOG success."));
    }

    // Factory lock.
    if (!SequenceStopped()) {
        LogMessage(ltDebug, kSequence, QStringLiteral("GetLock."));
        TJob lock;
        lock.JobType = jtFcfgChecking;
        lock.SilentMode = true;
        lock.ForcedCallback = true;
        lock.CallbackProcedure = client.FcfgChecked;
        RunWaitingRequest(lock, QStringLiteral("ConnectingGetLock"));
        LogMessage(ltDebug, kSequence, QStringLiteral("GetLock.."));
    }

    LogRemoterEvent(Msg(QStringLiteral("ReConnected")));
    // The link is back: a later loss starts its own reconnection.
    if (!SequenceStopped())
        m_Reconnecting = false;

    // Table read, unless a job interrupted by a lost link continues instead.
    const bool skip = SequenceStopped() || m_DataSlot->HasJob() || digest.isEmpty();

    // The queue runs on before the read is queued: resuming it clears the channel's buffers,
    // which must not meet the read's first exchange.
    LogMessage(ltDebug, kSequence, QStringLiteral("Waiting for NoWaiting operation.."));
    while (m_DataSlot->WaitingOperationProgress() && !m_DoTerminate)
        TUiHandOver::SleepUnlessShutdown(10);
    LogMessage(ltDebug, kSequence, QStringLiteral("No NoWaiting operation."));
    m_DataSlot->SetWaitingRequest(false);

    bool keep = false;
    if (!skip && client.KeepHeldTables)
        RunOnUi([&] { keep = client.KeepHeldTables(); });
    if (skip) {
        LogMessage(ltDebug, kSequence, QStringLiteral("Has job or cancelled"));
    } else if (keep) {
        LogMessage(ltDebug, kSequence, QStringLiteral("Known module, tables kept"));
    } else {
        LogMessage(ltDebug, kSequence, QStringLiteral("InitBeforeRead.."));
        RunOnUi(client.InitBeforeRead);
        LogMessage(ltDebug, kSequence, QStringLiteral("ReadTables.."));
        RunOnUi(client.ReadTables);
    }
    finish();
}

bool TConnectionManager::WaitWhile(const std::function<bool()>& busy, TClock::time_point deadline, bool atStop)
{
    // The goodbye is short and runs once per disconnect; the queue reports no event of its own
    // for "empty", so it is checked every 10 ms here. The loop's goodbye gives way to the stop
    // request; the one said while stopping has only its deadline.
    while (busy()) {
        if (TClock::now() >= deadline || (!atStop && m_DoTerminate))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool TConnectionManager::QueueAndWait(const TJob& job, TClock::time_point deadline, bool atStop)
{
    return WaitWhile([&] { return !m_DataSlot->CreateJob(job); }, std::min(deadline, TClock::now() + std::chrono::seconds(3)), atStop)
           && WaitWhile([&] { return m_DataSlot->HasJob(); }, std::min(deadline, TClock::now() + std::chrono::seconds(5)), atStop);
}

void TConnectionManager::DoBeforeDisconnect(bool atStop)
{
    const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(atStop ? StopLimitMs : GoodbyeLimitMs);
    std::shared_ptr<TConnector> connector = CurrentConnector();
    if (!connector || !connector->IsConnected() || !m_DataSlot) {
        LogMessage(ltDebug, kGoodbye, QStringLiteral("Connector is not assigned."));
        return;
    }
    LogMessage(ltDebug, kGoodbye, QStringLiteral("Do before disconnect todos.."));
    if (m_DataSlot->HasJob()) {
        LogMessage(ltDebug, kGoodbye, QStringLiteral("Cancel actual job.."));
        m_DataSlot->SetCancel(true);
        WaitWhile([&] { return m_DataSlot->HasJob(); }, std::min(deadline, TClock::now() + std::chrono::seconds(5)), atStop);
    }
    // The slot takes its cancel back by itself once the cancelled job's callback has run, so
    // that callback still sees a cancel and reports no failure; only then is the queue free.
    if (!WaitWhile([&] { return m_DataSlot->Cancel(); }, std::min(deadline, TClock::now() + std::chrono::seconds(1)), atStop))
        m_DataSlot->SetCancel(false);
    // A connect sequence that was cut short left the queue paused; the goodbye goes through it.
    m_DataSlot->SetWaitingRequest(false);
    LogMessage(ltDebug, kGoodbye, QStringLiteral("Say bye to module.."));
    if (m_ConnectionMode == cmUSB && m_IsIdentifiedModuleType == miYes) {
        const auto silentWrite = [](const QString& todo) {
            TJob job;
            job.JobType = jtWrite;
            job.Todo = todo;
            job.SilentMode = true;
            return job;
        };
        QueueAndWait(silentWrite(QStringLiteral("REM:STATE=0")), deadline, atStop);
        QueueAndWait(silentWrite(QStringLiteral("SLOG:ENABLED=DEBUG,GSMA,GSMB")), deadline, atStop);
        if (m_Follow) {
            TJob stop;
            stop.JobType = jtStopFollow;
            stop.SilentMode = true;
            QueueAndWait(stop, deadline, atStop);
        }
    }
    if (TClock::now() >= deadline) {
        LogMessage(ltWarning, kGoodbye, QStringLiteral("No time left to say bye"));
        return;
    }
    TJob bye;
    bye.JobType = jtWrite;
    bye.Todo = QStringLiteral("REM:STOP=1");
    bye.SilentMode = true;
    bye.ForcedCallback = true;
    m_DataSlot->ExecuteJob(bye, true);
    LogMessage(ltDebug, kGoodbye, QStringLiteral("Success"));
}

void TConnectionManager::DoBeforeDestroy()
{
    const QString sender = QStringLiteral("DoBeforeDestroy (ConnectionManager)");
    // The stop request first: the loop takes no further step, and nothing it starts can race
    // the goodbye below.
    m_DoTerminate = true;
    Wake();
    // A loop waiting for the user-interface thread (this thread) must give up at once.
    const bool wasShuttingDown = TUiHandOver::IsShuttingDown();
    TUiHandOver::BeginShutdown();
    const auto loopEnded = [this](int limitMs) {
        const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(limitMs);
        while (m_Thread.joinable() && !m_Terminated && TClock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return !m_Thread.joinable() || m_Terminated;
    };
    bool ended = loopEnded(StopLimitMs);
    if (!ended) {
        // The loop is inside an exchange with the module: the slots' stop requests end it.
        LogMessage(ltWarning, sender, QStringLiteral("Loop still busy, stopping the slots"));
        if (m_DataSlot)
            m_DataSlot->SetDoTerminateThread(true);
        if (m_InformationSlot)
            m_InformationSlot->SetDoTerminateThread(true);
        ended = loopEnded(StopLimitMs);
    }
    if (m_Thread.joinable()) {
        if (ended) {
            m_Thread.join();
        } else {
            LogMessage(ltError, sender, QStringLiteral("The loop did not stop; left behind"));
            m_Thread.detach();
        }
    }
    // The goodbye, now that no other thread talks to the module through the data slot.
    if (ended && m_Connected && m_DataSlot && !m_DataSlot->DoTerminateThread()) {
        DoBeforeDisconnect(true);
        Disconnect();
    }
    LogMessage(ltDebug, sender, QStringLiteral("FinalizeSlots.."));
    bool slotsStopped = true;
    if (m_InformationSlot) {
        LogMessage(ltDebug, sender, QStringLiteral("Finalize InformationSlot.."));
        slotsStopped = m_InformationSlot->StopWithin(StopLimitMs) && slotsStopped;
        LogMessage(ltDebug, sender, QStringLiteral("InformationSlot is terminated"));
    }
    if (m_DataSlot) {
        LogMessage(ltDebug, sender, QStringLiteral("Finalize DataSlot.."));
        slotsStopped = m_DataSlot->StopWithin(StopLimitMs) && slotsStopped;
        LogMessage(ltDebug, sender, QStringLiteral("DataSlot is terminated"));
    }
    std::shared_ptr<TConnector> connector;
    {
        std::lock_guard lock(m_ConnectorLock);
        connector = std::move(m_Connector);
    }
    if (connector) {
        LogMessage(ltDebug, sender, QStringLiteral("Dispose connector.."));
        if (connector->IsConnected())
            connector->Close();
        RetireConnector(std::move(connector));
        LogMessage(ltDebug, sender, QStringLiteral("Connector disposed"));
    }
    if (ended && slotsStopped) {
        m_InformationSlot.reset();
        m_DataSlot.reset();
    } else {
        // A thread left behind still uses them.
        KeepUntilExit(std::shared_ptr<TInformationSlot>(m_InformationSlot.release()));
        KeepUntilExit(std::shared_ptr<TDataSlot>(m_DataSlot.release()));
    }
    if (!wasShuttingDown)
        TUiHandOver::EndShutdown();
    m_Terminated = true;
    LogMessage(ltDebug, sender, QStringLiteral("Finalize ready"));
}
