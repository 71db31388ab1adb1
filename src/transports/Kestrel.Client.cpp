/*
 * Runs a TCP session to a server on its own worker thread, m_Thread. The socket and nearly all
 * state are touched only there, and other threads reach them through m_Thread.Call. Only the
 * module data buffer (m_ReadCriticalSection with m_ReadCondition), the session identifier
 * (m_SessionLock) and the atomic status are shared. Evaluate is the state machine: it connects,
 * authenticates, asks for the link to the module, waits for the module to be present, and then
 * sends test messages and pings. ArmNextDeadline sets the thread's timer so that Evaluate runs
 * again at the earliest pending deadline. Received bytes are decoded into packets and checked,
 * then either handled as server status or decoded as module data into the buffer that Read drains.
 */
#include "Kestrel.Client.h"

#include "ApplicationManager.h"
#include "Common.Base64.h"
#include "Common.Logger.h"
#include "Connection.Channel.h"

#include <QTcpSocket>

#include <cstring>
#include <utility>

namespace {

// OnReadyRead drains the socket in blocks of this size and feeds each block to the stream decoder.
constexpr int ReadBlockBytes = 1024;

QString SenderOf(const char* operation)
{
    return QString::fromLatin1(operation) + QStringLiteral(" (Kestrel.Client)");
}

// Used only for the state-change debug line. Any value not listed falls through to "Listening".
QString SocketStateName(int state)
{
    switch (state) {
    case QAbstractSocket::UnconnectedState: return QStringLiteral("Closed");
    case QAbstractSocket::HostLookupState: return QStringLiteral("DnsLookup");
    case QAbstractSocket::ConnectingState: return QStringLiteral("Connecting");
    case QAbstractSocket::ConnectedState: return QStringLiteral("Connected");
    case QAbstractSocket::BoundState: return QStringLiteral("Bound");
    case QAbstractSocket::ClosingState: return QStringLiteral("Closing");
    default: return QStringLiteral("Listening");
    }
}

// A packet for the log: module data is Base64 inside "REM=", so a password command would be
// readable from it; such a piece is shown as "REM=***".
QString ForLog(const QByteArray& packet)
{
    // A packet without "REM=" is logged as it is, with no split or decoding.
    if (!packet.contains("REM="))
        return QString::fromLatin1(packet);
    QList<QByteArray> pieces = packet.split('#');
    for (QByteArray& piece : pieces) {
        if (!piece.startsWith("REM="))
            continue;
        // A piece that does not decode is logged as received.
        try {
            // mid(4) skips "REM=". If RedactForLog changes the decoded text, the piece held
            // something to hide.
            const QString text = QString::fromUtf8(TBase64Encoder::DecodeBytes(piece.mid(4)));
            if (RedactForLog(text) != text)
                piece = "REM=***";
        } catch (const std::exception&) {
        }
    }
    return QString::fromLatin1(pieces.join('#'));
}

// The per-packet debug lines cost a Base64 decoding and a search each: made only when they are
// written.
bool DebugLogged()
{
    const TLogger* logger = TLogger::Program();
    return logger && logger->LogDebug();
}

QString DefaultMacAddress()
{
    // Without an application manager a fixed fallback address is used.
    const auto* m = TApplicationManager::Instance();
    return m ? QString::fromLatin1(m->GetMacAddress()) : QStringLiteral("00:00:00:00:00:00");
}

QString DefaultVersion()
{
    const auto* m = TApplicationManager::Instance();
    // Only the major version number, taken from the manager or from the build constant.
    return QString::number(m ? m->Major() : NOVASET_VERSION_MAJOR);
}

} // namespace

// Gives the enumerator names as spelled, for the debug log. An unlisted value gives an empty
// string.
QString TKestrelClient::StatusName(TConnectionStatus status)
{
    switch (status) {
    case csDisconnceted: return QStringLiteral("csDisconnceted");
    case csConnectingToServer: return QStringLiteral("csConnectingToServer");
    case csWaitingForHandshake: return QStringLiteral("csWaitingForHandshake");
    case csConnectedToServer: return QStringLiteral("csConnectedToServer");
    case csConnectingToModule: return QStringLiteral("csConnectingToModule");
    case csWaitingForModule: return QStringLiteral("csWaitingForModule");
    case csConnectedToModule: return QStringLiteral("csConnectedToModule");
    case csDisconnecting: return QStringLiteral("csDisconnecting");
    }
    return QString();
}

TKestrelClient::TKestrelClient(const QString& macAddress, const QString& remoterVersion, const TKestrelSecrets& secrets)
    : m_Codec(secrets),
      m_Thread(QStringLiteral("KestrelClient")),
      m_Now([] { return TClock::now(); }),
      m_MacAddress(macAddress.isEmpty() ? DefaultMacAddress() : macAddress),
      m_RemoterVersion(remoterVersion.isEmpty() ? DefaultVersion() : remoterVersion)
{
    m_ProcessDataBuffer.reserve(ModuleDataBufferBytes);
    m_Thread.Start();
}

TKestrelClient::~TKestrelClient()
{
    DoBeforeDestroy();
}

void TKestrelClient::DoBeforeDestroy()
{
    // A second call, such as the destructor's after an explicit call, finds the thread stopped and
    // does nothing.
    if (!m_Thread.Running())
        return;
    // Close ends the session through Evaluate, and Interrupt wakes any thread blocked in Read
    // before the thread is stopped.
    Close();
    Interrupt();
    m_Thread.Call([this] {
        m_Thread.DisarmTimer();
        // The handler is dropped first, so no state callback runs during teardown.
        m_StateHandler = nullptr;
        if (m_Socket) {
            // The signals are cut before the abort, so stateChanged cannot run Disconnect and
            // Evaluate during teardown.
            m_Socket->disconnect(m_Thread.Context());
            m_Socket->abort();
            // The socket is deleted at once rather than later, because the thread is stopped just
            // after.
            delete m_Socket;
            m_Socket = nullptr;
        }
        m_ProcessBuffer.Reset();
    });
    m_Thread.Stop(3000);
    // Cleared under the read lock, since a Read on another thread may still be using the buffer.
    std::lock_guard lock(m_ReadCriticalSection);
    m_ProcessDataBuffer.clear();
}

// Like the setters below, it makes its change through m_Thread.Call, so members that only the
// socket thread reads are also written only there.
void TKestrelClient::SetStateHandler(std::function<void()> handler)
{
    m_Thread.Call([this, handler = std::move(handler)] { m_StateHandler = handler; });
}

void TKestrelClient::SetClock(TNow now)
{
    m_Thread.Call([this, now = std::move(now)] { m_Now = now; });
}

void TKestrelClient::SetTimings(const TKestrelTimings& timings)
{
    m_Thread.Call([this, timings] { m_Timings = timings; });
}

// Runs one Evaluate pass on demand, in addition to the passes the timer starts.
void TKestrelClient::Service()
{
    m_Thread.Call([this] { Evaluate(); });
}

void TKestrelClient::SetPackageCounter(uint16_t value)
{
    m_Thread.Call([this, value] { m_PackageCounter = value; });
}

QByteArray TKestrelClient::SessionIdentifier() const
{
    // Under m_SessionLock because packets are built and checked on the socket thread while any
    // thread may ask for the identifier.
    std::lock_guard lock(m_SessionLock);
    return m_SessionIdentifier;
}

qsizetype TKestrelClient::BufferedModuleData() const
{
    std::lock_guard lock(m_ReadCriticalSection);
    return m_ProcessDataBuffer.size();
}

// Every caller in this file runs on the socket thread, so the handler runs there too. Waiting
// readers wake up and check their predicate again, which includes the status.
void TKestrelClient::Notify()
{
    m_ReadCondition.notify_all();
    if (m_StateHandler)
        m_StateHandler();
}

void TKestrelClient::Open(const QString& serverAddress, uint16_t serverPort, const QString& partnerIdentifier,
                          const QString& groupIdentifier, const QString& moduleMacAddress)
{
    LogMessage(ltEvent, SenderOf("Open"),
               QStringLiteral("Open.. (") + serverAddress + QLatin1Char(':') + QString::number(serverPort) + QStringLiteral(", UID=")
                   + partnerIdentifier + QStringLiteral(", GID=") + groupIdentifier + QStringLiteral(", module=") + moduleMacAddress
                   + QLatin1Char(')'));
    {
        // Clearing the buffer and the interrupt flag first means an earlier session's data is
        // never returned and Read waits again.
        std::lock_guard lock(m_ReadCriticalSection);
        m_ProcessDataBuffer.clear();
        m_Interrupted = false;
    }
    // The arguments are copied into the socket thread. Counters and failure flags are reset so the
    // new open gets its full number of attempts, and Evaluate starts connecting at once.
    m_Thread.Call([=, this] {
        m_ServerAddress = serverAddress;
        m_ServerPort = serverPort;
        m_PartnerIdentifier = partnerIdentifier;
        m_GroupIdentifier = groupIdentifier;
        m_ModuleMacAddress = moduleMacAddress;
        m_Blocked = false;
        m_PackageCounter = 0;
        m_FailedAttempts = 0;
        m_OpenFailed = false;
        m_ModuleUnavailable = false;
        m_Opened = true;
        Evaluate();
    });
}

void TKestrelClient::Close()
{
    m_Thread.Call([this] {
        // With m_Opened false, Evaluate disconnects and disarms the timer.
        if (m_Opened)
            LogMessage(ltEvent, SenderOf("Close"), QStringLiteral("Close.."));
        m_Blocked = false;
        m_Opened = false;
        Evaluate();
    });
    // The notify happens under the lock, so a Read that has just tested its predicate is already
    // waiting and cannot miss the wakeup.
    std::lock_guard lock(m_ReadCriticalSection);
    m_ReadCondition.notify_all();
}

void TKestrelClient::Interrupt()
{
    std::lock_guard lock(m_ReadCriticalSection);
    // The flag stays set until the next Open. Until then, every Read with an empty buffer returns
    // false without waiting.
    m_Interrupted = true;
    m_ReadCondition.notify_all();
}

bool TKestrelClient::Write(uint16_t, const QString& data, int& errorCode)
{
    // errorCode stays -1 when Call fails or the module is not connected. It becomes -2 when
    // sending fails and 0 on success. The channel index is not used.
    errorCode = -1;
    bool result = false;
    if (!m_Thread.Call([this, data, &result, &errorCode] {
            if (m_ConnectionStatus != csConnectedToModule)
                return;
            result = SendData(data);
            // Each line is a command the module answers.
            if (result)
                m_RepliesOwed += int(data.count(QLatin1Char('\n')));
            errorCode = result ? 0 : -2;
        }))
        return false;
    return result;
}

bool TKestrelClient::Read(QByteArray& data, int timeoutMs)
{
    std::unique_lock lock(m_ReadCriticalSection);
    // It waits only for a positive timeout and an empty buffer, so 0 or a negative value just
    // polls. The wait ends early on data, on Interrupt, or when the status leaves
    // csConnectedToModule.
    if (timeoutMs > 0 && m_ProcessDataBuffer.isEmpty())
        m_ReadCondition.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
            return !m_ProcessDataBuffer.isEmpty() || m_Interrupted || m_ConnectionStatus.load() != csConnectedToModule;
        });
    if (m_ProcessDataBuffer.isEmpty())
        return false;
    // Everything buffered is handed over at once and the buffer is emptied, so one call returns
    // all pending module data.
    data = m_ProcessDataBuffer;
    m_ProcessDataBuffer.clear();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Socket thread

void TKestrelClient::CreateSocket()
{
    const QString sender = SenderOf("CreateSocket");
    LogMessage(ltDebug, sender, QStringLiteral("Create socket.."));
    // The parent is the thread's context object, and every connection below uses that context, so
    // the socket and all its handlers live on the socket thread.
    m_Socket = new QTcpSocket(m_Thread.Context());
    m_Socket->setReadBufferSize(64 * 1024);
    m_SocketState = QAbstractSocket::UnconnectedState;
    QObject::connect(m_Socket, &QTcpSocket::readyRead, m_Thread.Context(), [this] { OnReadyRead(); });
    // m_Connecting is cleared so the connect deadline no longer applies. Evaluate then sends the
    // authentication in the same pass.
    QObject::connect(m_Socket, &QTcpSocket::connected, m_Thread.Context(), [this] {
        m_Connecting = false;
        // LowDelayOption disables Nagle's algorithm, so short packets go out without waiting to be
        // merged.
        m_Socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        Evaluate();
    });
    QObject::connect(m_Socket, &QTcpSocket::stateChanged, m_Thread.Context(), [this](QAbstractSocket::SocketState state) {
        LogMessage(ltDebug, SenderOf("SocketStateChange"), QStringLiteral("New socket state change: ") + SocketStateName(m_SocketState)
                                                               + QStringLiteral(" => ") + SocketStateName(state));
        m_SocketState = int(state);
        // The server closed the connection, or the attempt failed: the same as a disconnect.
        if (state == QAbstractSocket::UnconnectedState && m_ConnectionStatus != csDisconnceted
            && m_ConnectionStatus != csDisconnecting) {
            m_Connecting = false;
            Disconnect();
            Evaluate();
        }
    });
    QObject::connect(m_Socket, &QTcpSocket::errorOccurred, m_Thread.Context(), [this](QAbstractSocket::SocketError error) {
        // A remote close is expected and handled by stateChanged, so only other errors are logged.
        if (error != QAbstractSocket::RemoteHostClosedError)
            LogMessage(ltError, QStringLiteral("OnBgException (Kestrel.Client)"),
                       m_Socket->errorString() + QStringLiteral("\r\n") + StackText());
    });
    LogMessage(ltDebug, sender, QStringLiteral("Socket created."));
}

void TKestrelClient::DeleteSocket()
{
    Disconnect();
    if (m_Socket) {
        m_Socket->disconnect(m_Thread.Context());
        // deleteLater is used because Evaluate, and through it this call, can run inside one of
        // this socket's own signal handlers.
        m_Socket->deleteLater();
        m_Socket = nullptr;
    }
    LogMessage(ltDebug, SenderOf("DeleteSocket"), QStringLiteral("Socket deleted."));
}

void TKestrelClient::SetStatus(TConnectionStatus status)
{
    const TConnectionStatus old = m_ConnectionStatus.exchange(status);
    // Setting the same status again does nothing: no log line and no Notify.
    if (old == status)
        return;
    LogMessage(ltDebug, SenderOf("SetConnectionStatus"), QStringLiteral("New connection status is ") + StatusName(status) + QLatin1Char('.'));
    if (status == csConnectedToModule) {
        // The first ping comes one full Ping interval after the module is reached. The failure
        // count is reset so a later loss starts with every attempt again.
        m_NextTrySendPing = Now() + m_Timings.Ping;
        m_FailedAttempts = 0;
        m_ModuleUnavailable = false;
    }
    if (old == csConnectedToModule)
        ++m_ModuleLosses;
    Notify();
}

void TKestrelClient::ResetSession()
{
    std::lock_guard lock(m_SessionLock);
    m_SessionIdentifier = TKestrelCodec::NoSession;
}

void TKestrelClient::Disconnect(bool moduleUnavailable)
{
    const TConnectionStatus status = m_ConnectionStatus;
    // An attempt that ends before the module was reached counts against the open.
    const bool attemptEnded = m_Opened && status != csDisconnceted && status != csDisconnecting && status != csConnectedToModule;
    // The abort is needed only for a live or pending socket. Setting csDisconnecting first keeps
    // the stateChanged handler out.
    if (m_Socket && (m_Socket->state() != QAbstractSocket::UnconnectedState || m_Connecting)) {
        SetStatus(csDisconnecting);
        m_Socket->abort();
        LogMessage(ltEvent, SenderOf("Disconnect"), QStringLiteral("Disconnected."));
    }
    m_Connecting = false;
    // Decoder, test, ping and reply bookkeeping are cleared so nothing from this connection
    // carries over to the next. A half-collected ping reply is discarded.
    m_ProcessBuffer.Reset();
    m_TestSentAt.reset();
    if (m_PingPending) {
        m_PingPending = false;
        m_PingReply.clear();
    }
    m_RepliesOwed = 0;
    m_ReplyTail.clear();
    SetStatus(csDisconnceted);
    // While the server refuses (m_Blocked), ended attempts are not counted.
    if (attemptEnded && !m_Blocked)
        AttemptFailed(moduleUnavailable);
}

void TKestrelClient::AttemptFailed(bool moduleUnavailable)
{
    m_ModuleUnavailable = moduleUnavailable;
    // With Attempts at 3, the third ended attempt sets m_OpenFailed. Evaluate then stops calling
    // Connect and ArmNextDeadline stops scheduling retries until the next Open. The !m_OpenFailed
    // test makes the log line and the Notify happen only once.
    if (++m_FailedAttempts >= m_Timings.Attempts && !m_OpenFailed) {
        LogMessage(ltError, SenderOf("Execute"),
                   QStringLiteral("No link to the module after %1 attempts; no further attempt.").arg(m_FailedAttempts));
        m_OpenFailed = true;
        Notify();
    }
}

// A refusal of the link by the server: the attempt ends at once.
void TKestrelClient::Reconnect(const QString& why)
{
    LogMessage(ltInfo, SenderOf("ReceiveData"), why);
    // The session is dropped so the next handshake starts without the refused one.
    ResetSession();
    Disconnect();
}

void TKestrelClient::Connect()
{
    const TClock::time_point now = Now();
    // Attempts are at least RetryInterval apart, measured from the start of the previous one.
    // ArmNextDeadline brings Evaluate back at m_NextTryConnectSocket.
    if (now < m_NextTryConnectSocket)
        return;
    m_NextTryConnectSocket = now + m_Timings.RetryInterval;
    LogMessage(ltEvent, SenderOf("Connect"), QStringLiteral("Connect to ") + m_ServerAddress + QLatin1Char(':')
                                                 + QString::number(m_ServerPort) + QStringLiteral(".."));
    Disconnect();
    m_ConnectionFailed = false;
    m_ConnectDeadline = now + m_Timings.ConnectTimeout;
    m_Connecting = true;
    m_ProcessBuffer.Reset();
    SetStatus(csConnectingToServer);
    // The connect is asynchronous. Its result comes through the connected or stateChanged
    // handlers, and m_ConnectDeadline covers the case where neither fires.
    m_Socket->connectToHost(m_ServerAddress, m_ServerPort);
}

void TKestrelClient::Evaluate()
{
    try {
        if (!m_Opened) {
            // Tears the session down and stops the timer. The return also skips ArmNextDeadline.
            Disconnect();
            m_Thread.DisarmTimer();
            return;
        }
        if (!m_Socket)
            CreateSocket();
        const TClock::time_point now = Now();
        // A new connect is started only when the socket is idle, no connect is pending and the
        // attempts are not used up.
        if (m_Socket->state() == QAbstractSocket::UnconnectedState && !m_Connecting && !m_OpenFailed)
            Connect();
        if (m_Connecting && now >= m_ConnectDeadline) {
            LogMessage(ltError, SenderOf("Connect"), QStringLiteral("Connection timed out."));
            Disconnect();
        }
        const bool connected = m_Socket && m_Socket->state() == QAbstractSocket::ConnectedState;
        // Each stage advances at most once per pass. SendAuthentication moves the status to
        // csWaitingForHandshake. The STATUS=OK that moves it to csConnectedToServer arrives later,
        // and the pass after that sends the link request.
        if (connected && m_ConnectionStatus == csConnectingToServer)
            SendAuthentication();
        if (connected && m_ConnectionStatus == csConnectedToServer)
            SendGetLink();
        const TConnectionStatus status = m_ConnectionStatus;
        // While blocked there are no step timeouts, test messages or pings: the client keeps the
        // connection as it is.
        if (connected && !m_Blocked) {
            // m_StepDeadline is ReplyTimeout after the handshake or the link request, and
            // PresenceTimeout after the link was granted.
            if ((status == csWaitingForHandshake || status == csConnectingToModule) && now >= m_StepDeadline) {
                Reconnect(QStringLiteral("No answer from the server, reconnect.."));
            } else if (status == csWaitingForModule && now >= m_StepDeadline) {
                Reconnect(QStringLiteral("The module did not become present, reconnect.."));
            } else if (m_TestSentAt && now >= *m_TestSentAt + m_Timings.TestAnswer) {
                Reconnect(QStringLiteral("No answer to the test report, reconnect.."));
            } else if (status == csWaitingForModule || status == csConnectedToModule) {
                SendTestMessage();
                if (status == csConnectedToModule)
                    SendPing();
            }
        }
    } catch (const std::exception& e) {
        const QString what = QString::fromLocal8Bit(e.what());
        LogError(SenderOf("Execute"), e);
        // Only exceptions whose text mentions SOCKET rebuild the socket. Any other exception just
        // disconnects.
        if (what.contains(QLatin1String("SOCKET"), Qt::CaseInsensitive)) {
            LogMessage(ltError, SenderOf("Execute"), QStringLiteral("Exception in Socket operation. Recovering Socket.."));
            DeleteSocket();
        } else {
            Disconnect();
        }
    }
    // Runs after every pass, including one that threw, so the timer always matches the current
    // state.
    ArmNextDeadline();
}

void TKestrelClient::ArmNextDeadline()
{
    // Without an open session and a socket there is nothing to wait for.
    if (!m_Opened || !m_Socket) {
        m_Thread.DisarmTimer();
        return;
    }
    std::optional<TClock::time_point> next;
    const auto consider = [&](TClock::time_point t) {
        if (!next || t < *next)
            next = t;
    };
    const TConnectionStatus status = m_ConnectionStatus;
    // A pending connect waits for its deadline. An idle socket waits for its next try unless the
    // attempts are used up.
    if (m_Connecting)
        consider(m_ConnectDeadline);
    else if (m_Socket->state() == QAbstractSocket::UnconnectedState && !m_OpenFailed)
        consider(m_NextTryConnectSocket);
    // Step and keep-alive times matter only on a live connection that is not blocked.
    if (!m_Blocked && m_Socket->state() == QAbstractSocket::ConnectedState) {
        if (status == csWaitingForHandshake || status == csConnectingToModule || status == csWaitingForModule)
            consider(m_StepDeadline);
        if (status == csWaitingForModule || status == csConnectedToModule)
            consider(m_NextTrySendTestMessage);
        if (m_TestSentAt)
            consider(*m_TestSentAt + m_Timings.TestAnswer);
        if (status == csConnectedToModule)
            consider(m_NextTrySendPing);
    }
    if (!next) {
        m_Thread.DisarmTimer();
        return;
    }
    // The cast truncates, so 2.6 ms left becomes 2 ms. Adding 1 gives 3 ms, and Evaluate then
    // finds now at or past the deadline. An overdue time is clamped to 0 and runs at once.
    const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(*next - Now()) + std::chrono::milliseconds(1);
    m_Thread.ArmTimer(std::max(delay, std::chrono::milliseconds(0)), [this] { Evaluate(); });
}

void TKestrelClient::SendAuthentication()
{
    // The session is cleared so the handshake carries none and the session in the answering
    // STATUS=OK is taken.
    ResetSession();
    const QString fields = QStringLiteral("HID=%1#REMCON=1#UID=%2#KRPV=1.00#GID=%3#FW=%4#HW=%5#LFQ=60#")
                               .arg(m_MacAddress, m_PartnerIdentifier, m_GroupIdentifier, m_RemoterVersion, QStringLiteral("Ruzedud"));
    LogMessage(ltEvent, SenderOf("SendAuthentication"), QStringLiteral("Handshaking with Server.. (") + fields + QLatin1Char(')'));
    // The status and deadline are set before sending. If no STATUS arrives within ReplyTimeout,
    // Evaluate reconnects.
    SetStatus(csWaitingForHandshake);
    m_StepDeadline = Now() + m_Timings.ReplyTimeout;
    SendPacket(fields.toUtf8());
}

void TKestrelClient::SendGetLink()
{
    const QString fields = QStringLiteral("REMLINK=%1#").arg(m_ModuleMacAddress);
    LogMessage(ltInfo, SenderOf("SendGetLink"), QStringLiteral("Get link.. (") + fields + QLatin1Char(')'));
    SendPacket(fields.toUtf8());
    m_StepDeadline = Now() + m_Timings.ReplyTimeout;
    SetStatus(csConnectingToModule);
}

void TKestrelClient::SendTestMessage()
{
    const TClock::time_point now = Now();
    // Every send in SendOnSocket also moves m_NextTrySendTestMessage, so test messages go out only
    // after TestMessage of silence on the socket.
    if (now < m_NextTrySendTestMessage)
        return;
    m_NextTrySendTestMessage = now + m_Timings.TestMessage;
    LogMessage(ltDebug, SenderOf("SendTestMessage"), QStringLiteral("Sending test report message.."));
    // m_TestSentAt keeps the first unanswered test, so the answer time runs from it and not from
    // later resends.
    if (SendPacket(QByteArrayLiteral("LFQ=60#")) && !m_TestSentAt)
        m_TestSentAt = now;
}

void TKestrelClient::SendPing()
{
    const TClock::time_point now = Now();
    if (now < m_NextTrySendPing)
        return;
    // SendData also moves m_NextTrySendPing, so a ping goes out only when no module command was
    // written for a full Ping interval.
    m_NextTrySendPing = now + m_Timings.Ping;
    // The ping's reply is known as the module's next reply. While a command still waits for
    // its own (a slow table page), that reply, an ERROR as much as any, is the command's: the
    // ping waits.
    if (m_RepliesOwed > 0) {
        LogMessage(ltDebug, SenderOf("SendPing"), QStringLiteral("Ping put off: %1 command(s) wait for their reply.").arg(m_RepliesOwed));
        return;
    }
    LogMessage(ltDebug, SenderOf("SendPing"), QStringLiteral("Ping module.."));
    // An earlier ping never answered: its reply is no longer expected.
    if (m_PingPending)
        StoreModuleData(std::exchange(m_PingReply, QByteArray()));
    // The ping goes through SendData like any command, so it is wrapped the same way. It counts as
    // pending only when it was sent.
    if (SendData(QString::fromLatin1(PingCommand)))
        m_PingPending = true;
}

bool TKestrelClient::SendData(const QString& data)
{
    try {
        if (DebugLogged())
            LogMessage(ltDebug, SenderOf("Write"), QStringLiteral("Write ") + RedactForLog(data));
        const QByteArray bytes = data.toUtf8();
        bool result = true;
        // SendPacket is called before "&& result", so every packet is tried even after one fails.
        for (const QByteArray& fields : TKestrelCodec::RemFields(bytes))
            result = SendPacket(fields) && result;
        // A module write is activity, so the ping is postponed. The timer is re-armed because
        // Write runs outside Evaluate.
        m_NextTrySendPing = Now() + m_Timings.Ping;
        ArmNextDeadline();
        return result;
    } catch (const std::exception& e) {
        LogError(SenderOf("Write"), e);
        return false;
    }
}

bool TKestrelClient::SendPacket(const QByteArray& fields)
{
    // The counter advances before each packet is built, and NextCounter decides how it wraps.
    m_PackageCounter = TKestrelCodec::NextCounter(m_PackageCounter);
    const QByteArray packet = m_Codec.Packet(fields, m_PackageCounter, SessionIdentifier());
    // An empty packet means the codec refused the fields.
    if (packet.isEmpty()) {
        LogMessage(ltError, SenderOf("SendPacket"), QStringLiteral("Not sent: a field holds a character outside ASCII or \"##\". (")
                                                        + QString::fromUtf8(fields) + QLatin1Char(')'));
        return false;
    }
    if (DebugLogged())
        LogMessage(ltDebug, SenderOf("SendPacket"), QStringLiteral("Data = ") + ForLog(packet));
    return SendOnSocket(packet);
}

bool TKestrelClient::SendOnSocket(const QByteArray& packet)
{
    try {
        // Without a connected socket it returns false and leaves the timers alone.
        if (!m_Socket || m_Socket->state() != QAbstractSocket::ConnectedState)
            return false;
        const qint64 sent = m_Socket->write(packet);
        // Hands the written bytes to the operating system at once rather than at the next event
        // loop turn.
        if (sent > 0)
            m_Socket->flush();
        // Any send attempt on a connected socket counts as traffic for the test-message timer.
        m_NextTrySendTestMessage = Now() + m_Timings.TestMessage;
        // A short write counts as a failure. The log shows the packet size and the bytes actually
        // sent.
        if (sent < packet.size()) {
            LogMessage(ltError, SenderOf("SendOnSocket"), QStringLiteral("Data sent. (%1/%2B)").arg(packet.size()).arg(std::max<qint64>(sent, 0)));
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        LogError(SenderOf("SendOnSocket"), e);
        return false;
    }
}

void TKestrelClient::OnReadyRead()
{
    QList<QByteArray> packets;
    // Feed adds each complete packet to the list and keeps an unfinished one in the decoder for
    // the next block.
    while (m_Socket && m_Socket->bytesAvailable() > 0) {
        const QByteArray block = m_Socket->read(ReadBlockBytes);
        if (block.isEmpty())
            break;
        // False means more than MaxPendingBytes arrived without a packet end. The packets decoded
        // before that are still handled before the connection is closed.
        if (!m_ProcessBuffer.Feed(block, &packets)) {
            LogMessage(ltError, SenderOf("Receive"),
                       QStringLiteral("More than %1 bytes without a packet end; connection closed.").arg(TKestrelStreamDecoder::MaxPendingBytes));
            for (const QByteArray& p : packets)
                ReceiveData(p);
            Disconnect();
            Evaluate();
            return;
        }
    }
    for (const QByteArray& p : packets) {
        ReceiveData(p);
        // Once a packet has ended the connection, the rest of the batch is dropped so it cannot
        // act on the next connection.
        if (m_ConnectionStatus == csDisconnceted)
            break;
    }
    // Evaluate runs right after the batch, so a status change such as a successful handshake leads
    // to the next step at once.
    Evaluate();
}

void TKestrelClient::ReceiveData(const QByteArray& packet)
{
    const QString sender = SenderOf("ReceiveData");
    if (DebugLogged())
        LogMessage(ltDebug, sender, QStringLiteral("Received = ") + ForLog(packet));
    TKestrelCodec::TCheck check;
    // A packet that is not ASCII fails without a CRC check. A failed packet is dropped and does
    // not count as an answer to a test message.
    if (!TKestrelCodec::IsAscii(packet))
        check.Result = QStringLiteral("not ASCII");
    else
        check = m_Codec.CheckCrcTag(packet);
    if (!check.Ok) {
        LogMessage(ltDebug, SenderOf("CheckCrcTag"), QStringLiteral("Data = ") + ForLog(packet) + QLatin1Char('|') + check.Result);
        LogMessage(ltError, sender, QStringLiteral("CRC error (") + ForLog(packet) + QLatin1Char(')'));
        return;
    }
    // Any packet of the server answers a test message.
    m_TestSentAt.reset();
    const TConnectionStatus status = m_ConnectionStatus;
    // STATUS packets are server answers. They are handled here and never reach the module data.
    if (packet.contains("STATUS=")) {
        if (packet.contains("STATUS=INVALID SESSION"))
            return Reconnect(QStringLiteral("Not authenticated, invalid session, reconnect.."));
        if (packet.contains("STATUS=CRC ERROR"))
            return Reconnect(QStringLiteral("Not authenticated, CRC error, reconnect.."));
        if (packet.contains("STATUS=INVALID MESSAGE"))
            return Reconnect(QStringLiteral("Invalid message, reconnect.."));
        const QByteArray session = SessionIdentifier();
        // Once a session exists, a STATUS packet carrying any other session forces a reconnect.
        // Before that, any session is accepted.
        if (check.Session != session && session != TKestrelCodec::NoSession)
            return Reconnect(QStringLiteral("Invalid session, reconnect.."));
        if (status == csWaitingForHandshake) {
            if (packet.contains("STATUS=OK")) {
                {
                    std::lock_guard lock(m_SessionLock);
                    // The session from the tag of this OK becomes the client's own and goes into
                    // every later packet.
                    m_SessionIdentifier = check.Session;
                }
                SetStatus(csConnectedToServer);
                LogMessage(ltInfo, sender, QStringLiteral("Authenticated, the new session ID is ") + QString::fromLatin1(check.Session) + QLatin1Char('.'));
            } else if (packet.contains("STATUS=UNAUTHORIZED")) {
                ResetSession();
                // Blocked stops Evaluate's timeouts and stops Disconnect from counting failures.
                // Only Open or Close clears it.
                m_Blocked = true;
                LogMessage(ltError, sender, QStringLiteral("Not authenticated, unauthorized."));
                Notify();
            }
        } else if (status == csConnectingToModule) {
            if (packet.contains("STATUS=OK")) {
                SetStatus(csWaitingForModule);
                m_StepDeadline = Now() + m_Timings.PresenceTimeout;
                LogMessage(ltInfo, sender, QStringLiteral("Waiting for module.."));
            } else if (packet.contains("STATUS=ACCESS DENIED")) {
                m_Blocked = true;
                LogMessage(ltError, sender, QStringLiteral("Module access denied."));
                Notify();
            } else if (packet.contains("STATUS=ALREADY CONNECTED")) {
                LogMessage(ltInfo, sender, QStringLiteral("Ruzedud already connected."));
                // Disconnect(true) counts a failed attempt and marks the module unavailable.
                Disconnect(true);
            } else if (packet.contains("STATUS=DEVICE OFFLINE") || packet.contains("STATUS=BUSY")) {
                m_ConnectionFailed = true;
                LogMessage(ltInfo, sender, packet.contains("STATUS=BUSY") ? QStringLiteral("Module is busy.") : QStringLiteral("Module is offline."));
                Disconnect(true);
            }
        }
        return;
    }
    // Module packets are taken only in these states. REMLINKLOST ends the link in either of them.
    if (status == csWaitingForModule || status == csConnectedToModule) {
        if (packet.contains("REMLINKLOST=1")) {
            LogMessage(ltInfo, sender, QStringLiteral("Module lost."));
            return Disconnect();
        }
        if (status == csWaitingForModule && packet.contains("REMDEVICEPRESENT=1")) {
            SetStatus(csConnectedToModule);
            LogMessage(ltInfo, sender, QStringLiteral("Module present."));
            return;
        }
        QByteArray base64;
        // REM data is accepted only with the module connected. Data that is not Base64 is dropped,
        // but the link stays up.
        if (status == csConnectedToModule && TKestrelCodec::RemValue(packet, &base64)) {
            try {
                AddModuleData(TBase64Encoder::DecodeBytes(base64));
            } catch (const std::exception& e) {
                LogMessage(ltError, sender, QStringLiteral("Module data is not Base64, dropped: ") + QString::fromLocal8Bit(e.what()));
            }
            return;
        }
    }
    // Anything else is only logged.
    LogMessage(ltDebug, sender, QStringLiteral("Unhandled data = ") + ForLog(packet));
}

// The ping's reply is the module's next reply after it (the module answers in order): it is
// taken out here, unless what comes cannot be it.
void TKestrelClient::AddModuleData(const QByteArray& data)
{
    // Without a pending ping the data goes straight to the buffer.
    if (!m_PingPending)
        return StoreModuleData(data);
    static const QByteArray reply = "Version:HW_Description=";
    static const QByteArray failed = "\r\nERROR\r\n";
    m_PingReply += data;
    // Compares only over the shorter length, so a reply arriving in pieces still matches. "Vers"
    // fits, "\r\nOK" fits neither form and goes to the buffer as module data.
    const auto fits = [&](const QByteArray& form) {
        const qsizetype n = std::min(m_PingReply.size(), form.size());
        return std::memcmp(m_PingReply.constData(), form.constData(), size_t(n)) == 0;
    };
    if (!fits(reply) && !fits(failed)) {
        m_PingPending = false;
        return StoreModuleData(std::exchange(m_PingReply, QByteArray()));
    }
    qsizetype end = -1;
    // For "Version:HW_Description=X\r\nOK\r\n" the end is the index of "\r\nOK\r\n" plus 6. A
    // leading ERROR ends the reply right after it.
    if (m_PingReply.startsWith(failed)) {
        end = failed.size();
    } else if (const qsizetype ok = m_PingReply.indexOf("\r\nOK\r\n"); ok >= 0) {
        end = ok + 6;
    } else if (const qsizetype error = m_PingReply.indexOf(failed); error >= 0) {
        end = error + failed.size();
    }
    if (end < 0) {
        // With no end in over 1024 bytes, the client stops waiting and passes all of it on as
        // module data.
        if (m_PingReply.size() > 1024) {
            m_PingPending = false;
            StoreModuleData(std::exchange(m_PingReply, QByteArray()));
        }
        return;
    }
    LogMessage(ltDebug, SenderOf("ReceiveData"), QStringLiteral("Ping answered."));
    m_PingPending = false;
    // Bytes after the ping's reply belong to later replies and go to the buffer.
    const QByteArray rest = m_PingReply.mid(end);
    m_PingReply.clear();
    if (!rest.isEmpty())
        StoreModuleData(rest);
}

void TKestrelClient::CountReplyEnds(const QByteArray& data)
{
    static const QByteArray ends[] = {QByteArrayLiteral("\r\nOK\r\n"), QByteArrayLiteral("\r\nERROR\r\n")};
    // An end may be cut between two packets: the last bytes of the one before are looked at
    // with the next.
    const QByteArray text = m_ReplyTail + data;
    // The carried tail has already been searched. Only an end that finishes past it is new, so an
    // end inside the old tail is never counted twice.
    const qsizetype fresh = m_ReplyTail.size();
    for (const QByteArray& end : ends) {
        for (qsizetype at = text.indexOf(end); at >= 0; at = text.indexOf(end, at + 1)) {
            // If the tail ended in "\r\nOK\r" and the data is "\n", the match ends at 9, past the
            // 8 tail bytes, and counts once.
            if (at + end.size() > fresh && m_RepliesOwed > 0)
                --m_RepliesOwed;
        }
    }
    // Keeps 8 bytes, one less than the ERROR ending, which is enough to hold the start of either
    // ending cut between packets.
    m_ReplyTail = text.right(ends[1].size() - 1);
}

void TKestrelClient::StoreModuleData(const QByteArray& data)
{
    if (data.isEmpty())
        return;
    // Replies are counted before the overflow check.
    CountReplyEnds(data);
    bool overflow = false;
    {
        std::lock_guard lock(m_ReadCriticalSection);
        // On overflow the buffer and the new data are both dropped, and the connection is closed
        // below.
        if (m_ProcessDataBuffer.size() + data.size() > ModuleDataBufferBytes) {
            overflow = true;
            m_ProcessDataBuffer.clear();
        } else {
            m_ProcessDataBuffer.append(data);
        }
    }
    if (overflow) {
        LogMessage(ltError, SenderOf("AddModuleData"),
                   QStringLiteral("Module data buffer full (%1 bytes); the data is dropped and the connection closed.").arg(ModuleDataBufferBytes));
        Disconnect();
        return;
    }
    // The notify happens after the lock is released, and a waiting Read then finds data in its
    // predicate.
    m_ReadCondition.notify_all();
}
