/*
 * A TCP client that connects to a server, authenticates with a handshake, sends periodic test
 * reports, asks for the module, and then carries module text both ways in encrypted records built
 * by TQivCodec. All socket work and link state belong to one TSocketThread: public methods hand
 * their work over with Call or Post. Evaluate is the step function that drives connecting,
 * authenticating, test reports and the module request, and ArmNextDeadline arms the single timer
 * for the nearest due step. Received bytes are framed by m_ReceivedDataBuffer and dispatched by
 * kind in ReceiveAES. Complete module messages are appended to m_ProcessDataBuffer under
 * m_ReadCriticalSection, and Read takes them on the caller's thread; Notify wakes readers and the
 * state handler.
 */
#include "Qiv.Client.h"

#include "Common.Logger.h"
#include "Connection.Channel.h"

#include <QRandomGenerator>
#include <QTcpSocket>

#include <optional>

namespace {

QString SenderOf(const char* operation)
{
    return QString::fromLatin1(operation) + QStringLiteral(" (QIV.Client)");
}

QString Hex6(uint32_t id)
{
    // The identifier is masked first, then printed in upper-case hex, zero-padded to at least six
    // digits.
    return QStringLiteral("%1").arg(id & TQivCodec::IdentifierMask, 6, 16, QLatin1Char('0')).toUpper();
}

QString StateName(int state)
{
    switch (state) {
    case QAbstractSocket::UnconnectedState: return QStringLiteral("Closed");
    case QAbstractSocket::HostLookupState: return QStringLiteral("DnsLookup");
    case QAbstractSocket::ConnectingState: return QStringLiteral("Connecting");
    case QAbstractSocket::ConnectedState: return QStringLiteral("Connected");
    case QAbstractSocket::BoundState: return QStringLiteral("Bound");
    case QAbstractSocket::ClosingState: return QStringLiteral("Closing");
    // Covers ListeningState and any value not listed above.
    default: return QStringLiteral("Listening");
    }
}

// The byte dumps of every message cost more than the exchange itself: built only when debug
// lines are written.
bool DebugLogged()
{
    const TLogger* logger = TLogger::Program();
    return logger && logger->LogDebug();
}

QString HexBytes(const QByteArray& bytes)
{
    QString out;
    // Each byte takes three characters: two digits and a space.
    out.reserve(bytes.size() * 3);
    for (char c : bytes)
        out += QStringLiteral("%1 ").arg(uint8_t(c), 2, 16, QLatin1Char('0')).toUpper();
    return out;
}

} // namespace

TQivClient::TQivClient(const TQivSecrets& secrets)
    : m_Thread(QStringLiteral("QIVClient")), m_Secrets(secrets), m_Now([] { return TClock::now(); })
{
    // The thread is started in the constructor so that the setters' Calls can run before any Open.
    m_Thread.Start();
}

TQivClient::~TQivClient()
{
    DoBeforeDestroy();
}

void TQivClient::DoBeforeDestroy()
{
    // Running is false after Stop, so a second call (the destructor after an explicit
    // DoBeforeDestroy) returns here.
    if (!m_Thread.Running())
        return;
    Close();
    Interrupt();
    // The socket and timer live under the thread's context. TSocketThread requires them to be
    // released inside the thread before Stop.
    m_Thread.Call([this] {
        m_Thread.DisarmTimer();
        FreeSocket();
    });
    m_Thread.Stop(3000);
}

void TQivClient::SetStateHandler(std::function<void()> handler)
{
    m_Thread.Call([this, handler = std::move(handler)] { m_StateHandler = handler; });
}

void TQivClient::SetClock(TNow now)
{
    m_Thread.Call([this, now = std::move(now)] { m_Now = now; });
}

void TQivClient::SetTimings(const TQivTimings& timings)
{
    // The limits are also kept as tick counts in atomics, so GetConnectionFailed can compare them
    // on the caller's thread without a Call.
    m_TestLimitTicks = std::chrono::duration_cast<TClock::duration>(timings.TestReportLimit).count();
    m_DataLimitTicks = std::chrono::duration_cast<TClock::duration>(timings.DataLimit).count();
    m_Thread.Call([this, timings] { m_Timings = timings; });
}

void TQivClient::Service()
{
    m_Thread.Call([this] { Evaluate(); });
}

TQivKey TQivClient::UserKey() const
{
    TQivKey key{};
    // Call is not const, hence the cast. The lambda may refer to the local key because no run
    // outlives Call. When the Call fails, the zeroed key is returned.
    const_cast<TSocketThread&>(m_Thread).Call([&] { key = m_UserKey; });
    return key;
}

uint8_t TQivClient::NextPackageCounter() const
{
    uint8_t value = 0;
    // Returns 0 when the Call fails or the thread is stopped.
    const_cast<TSocketThread&>(m_Thread).Call([&] { value = m_PackageCounter.Peek(); });
    return value;
}

void TQivClient::Notify()
{
    m_ReadCondition.notify_all();
    if (m_StateHandler)
        m_StateHandler();
}

void TQivClient::Open(const QString& serverAddress, uint16_t serverPort, uint32_t ownIdentifier, uint32_t remoteIdentifier)
{
    LogMessage(ltInfo, SenderOf("Open"), QStringLiteral("Open.. (own identifier %1, module identifier %2)")
                                             .arg(Hex6(ownIdentifier), Hex6(remoteIdentifier)));
    {
        std::lock_guard lock(m_ReadCriticalSection);
        // Data from an earlier open is dropped and an earlier Interrupt is undone, so Read waits
        // again.
        m_ProcessDataBuffer.clear();
        m_Interrupted = false;
    }
    m_Thread.Call([=, this] {
        m_ServerAddress = serverAddress;
        m_ServerPort = serverPort;
        // Identifiers are masked once here, so logging and the codec see the same value.
        m_OwnIdentifier = ownIdentifier & TQivCodec::IdentifierMask;
        m_RemoteIdentifier = remoteIdentifier & TQivCodec::IdentifierMask;
        m_LastTestReportSent = 0;
        m_LastDataSent = 0;
        m_Blocked = false;
        m_OpenFailed = false;
        m_Overflow = false;
        m_FailureLogged = false;
        m_FailedAttempts = 0;
        m_PackageCounter.Reset();
        // The first attempt of an open goes out at once; the delay is for reconnections.
        m_NextTryConnectServer = Now();
        m_Opened = true;
        // Evaluate runs within the same Call, so the first connect attempt starts before Open
        // returns.
        Evaluate();
    });
}

void TQivClient::Close()
{
    m_Thread.Call([this] {
        // Clearing m_Opened first makes Evaluate and ArmNextDeadline disarm the timer, so no
        // reconnect is scheduled after the abort.
        m_Opened = false;
        m_Authenticated = false;
        SetModuleConnected(false);
        Disconnect();
        m_Blocked = false;
        m_Thread.DisarmTimer();
    });
    // The buffer is emptied on the caller's thread under the read lock, and waiting readers are
    // woken to see it empty.
    std::lock_guard lock(m_ReadCriticalSection);
    m_ProcessDataBuffer.clear();
    m_ReadCondition.notify_all();
}

void TQivClient::Interrupt()
{
    std::lock_guard lock(m_ReadCriticalSection);
    m_Interrupted = true;
    m_ReadCondition.notify_all();
}

bool TQivClient::Read(QByteArray& data, int timeoutMs)
{
    std::unique_lock lock(m_ReadCriticalSection);
    // The wait ends on data, on Interrupt, or when the module link is down; a negative timeout
    // counts as zero. An empty buffer returns false in every case, so a timeout and an interrupt
    // look the same to the caller.
    m_ReadCondition.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)), [this] {
        return !m_ProcessDataBuffer.isEmpty() || m_Interrupted || !m_IsConnected.load();
    });
    if (m_ProcessDataBuffer.isEmpty())
        return false;
    // Clearing after the move leaves the buffer in a known empty state for the next append.
    data = std::move(m_ProcessDataBuffer);
    m_ProcessDataBuffer.clear();
    return true;
}

bool TQivClient::GetConnectionFailed()
{
    const int64_t now = Ticks(Now());
    const int64_t test = m_LastTestReportSent.load();
    const int64_t data = m_LastDataSent.load();
    // A zero timestamp means nothing is awaiting an answer. For a report sent at tick t with limit
    // L, the check fails once now - t > L. An acknowledgement resets the timestamp to 0, which
    // clears the failure again.
    const bool testFailed = test != 0 && now - test > m_TestLimitTicks.load();
    const bool dataFailed = data != 0 && now - data > m_DataLimitTicks.load();
    const bool failed = testFailed || dataFailed || m_Overflow.load();
    // The failure is logged once per open; Open resets m_FailureLogged.
    if (failed && !m_FailureLogged.exchange(true)) {
        const auto seconds = [now](int64_t since) {
            // Gives the seconds since the oldest unanswered send, or 0 when nothing is
            // outstanding.
            return since == 0 ? 0LL : (long long)std::chrono::duration_cast<std::chrono::seconds>(TClock::duration(now - since)).count();
        };
        LogMessage(ltWarning, SenderOf("GetConnectionFailed"),
                   QStringLiteral("Connection failed, elasped time is %1sec (data), %2sec (test).").arg(seconds(data)).arg(seconds(test)));
    }
    return failed;
}

bool TQivClient::Write(uint16_t, const QByteArray& data, int* errorCode)
{
    if (DebugLogged())
        LogMessage(ltDebug, SenderOf("Write"), QStringLiteral("Write ") + RedactForLog(QString::fromUtf8(data)));
    int code = weNone;
    // The checks run on the caller's thread against flags the socket thread sets, in this order:
    // empty, blocked, not connected.
    if (data.isEmpty())
        code = weEmpty;
    else if (m_Blocked)
        code = weBlocked;
    else if (!m_SocketConnected || !m_Thread.Running())
        code = weNotConnected;
    if (code == weNone) {
        // The records go out from the socket thread in the order of the writes; the writer does
        // not wait for them. A send that fails there shows as a lost connection or as data
        // left unanswered.
        m_Thread.Post([this, data] {
            try {
                // m_Blocked is checked again in the thread, since the server may block the link
                // between the check above and this run.
                if (!m_Blocked && !SendMessage(data))
                    LogMessage(ltError, SenderOf("Write"), QStringLiteral("Not sent (%1 bytes).").arg(data.size()));
            } catch (const std::exception& e) {
                LogError(SenderOf("Write"), e);
            }
        });
    }
    if (errorCode)
        *errorCode = code;
    return code == weNone;
}

// ---------------------------------------------------------------------------------------------
// Socket thread

void TQivClient::CreateSocket()
{
    LogMessage(ltDebug, SenderOf("Execute"), QStringLiteral("Create socket.."));
    // Parenting the socket to the context puts it in the socket thread. Using the context as the
    // receiver of every connection runs the handlers there too.
    m_Socket = new QTcpSocket(m_Thread.Context());
    // Qt keeps no more than this unread; the rest waits in the kernel until Receive takes it.
    m_Socket->setReadBufferSize(64 * 1024);
    QObject::connect(m_Socket, &QTcpSocket::readyRead, m_Thread.Context(), [this] { Receive(); });
    QObject::connect(m_Socket, &QTcpSocket::stateChanged, m_Thread.Context(),
                     [this](QAbstractSocket::SocketState state) { OnStateChanged(int(state)); });
    QObject::connect(m_Socket, &QTcpSocket::errorOccurred, m_Thread.Context(),
                     [this](QAbstractSocket::SocketError error) { OnError(int(error)); });
    m_SocketState = int(QAbstractSocket::UnconnectedState);
    LogMessage(ltDebug, SenderOf("Execute"), QStringLiteral("Socket created."));
}

void TQivClient::FreeSocket()
{
    if (!m_Socket)
        return;
    QTcpSocket* socket = m_Socket;
    m_Socket = nullptr;
    // Disconnecting first keeps the abort's signals from reaching OnStateChanged or OnError for a
    // socket being freed. deleteLater is used because this may run inside one of the socket's own
    // signals.
    socket->disconnect(m_Thread.Context());
    socket->abort();
    socket->deleteLater();
    m_Connecting = false;
    m_SocketConnected = false;
}

void TQivClient::Disconnect()
{
    // The framing and long-message buffers are reset, so partial data of the old connection is
    // never continued on the next one.
    if (m_Socket && m_Socket->state() != QAbstractSocket::UnconnectedState)
        m_Socket->abort();
    m_Connecting = false;
    m_ReceivedDataBuffer.Reset();
    m_AESBuffer.Reset();
}

void TQivClient::OnError(int error)
{
    if (!m_Socket)
        return;
    // m_ReachedServer is false only when this connection never came up; the failed attempt is
    // counted when the socket reports the closed state.
    if (!m_ReachedServer) {
        // The attempt itself failed (refused, unknown host); the closed state counts it.
        LogMessage(ltError, SenderOf("Execute"), QStringLiteral("Connect to %1:%2 failed: %3")
                                                     .arg(m_ServerAddress).arg(m_ServerPort).arg(m_Socket->errorString()));
        return;
    }
    // RemoteHostClosedError is not logged; every other error is logged with the stack text.
    if (error != QAbstractSocket::RemoteHostClosedError)
        LogMessage(ltError, QStringLiteral("OnBgException (QIV.Client)"), m_Socket->errorString() + QStringLiteral("\r\n") + StackText());
}

void TQivClient::OnStateChanged(int state)
{
    Q_UNUSED(state);
    CheckSocket();
    // A state change may make a step due (the connection is up: authenticate); looked at once
    // the socket's own signal is over.
    m_Thread.Post([this] { Evaluate(); });
}

void TQivClient::CheckSocket()
{
    if (!m_Socket)
        return;
    const int state = int(m_Socket->state());
    const TClock::time_point now = Now();
    // Updated on every look, not only on a change, because Write reads it from other threads.
    m_SocketConnected = state == QAbstractSocket::ConnectedState;
    if (state != m_SocketState) {
        const int previous = m_SocketState;
        m_SocketState = state;
        LogMessage(ltDebug, SenderOf("CheckSocket"), Hex6(m_OwnIdentifier) + QStringLiteral(" new socket state = ") + StateName(state));
        if (state == QAbstractSocket::ConnectedState) {
            m_Connecting = false;
            m_ReachedServer = true;
            m_FailedAttempts = 0;
            // A new connection answers for nothing sent on the one before.
            m_LastTestReportSent = 0;
            m_LastDataSent = 0;
            // A zero time point means "not scheduled". A zero m_NextTryAuthenticate makes
            // authentication due at once, and a zero m_NextTryConnectServer is later replaced by
            // now + ReconnectDelay.
            m_NextTryConnectServer = {};
            m_NextTryConnectServerModule = {};
            m_NextTryAuthenticate = {};
            m_NextTrySendTestMessage = {};
            m_Authenticated = false;
            m_IsConnected = false;
            m_ReceivedDataBuffer.Reset();
            m_AESBuffer.Reset();
            m_Socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        }
        // Leaving the connected state (through closing or at once) loses what was reached.
        if (previous == QAbstractSocket::ConnectedState && (m_Authenticated || m_IsConnected))
            ++m_LinkLosses;
        if (state == QAbstractSocket::UnconnectedState) {
            // Only attempts that never reached the server are counted. With ConnectAttempts at 3,
            // the third refused attempt sets m_OpenFailed, which stops Evaluate's connecting until
            // the next Open.
            if (m_Connecting && !m_ReachedServer && m_Opened && ++m_FailedAttempts >= m_Timings.ConnectAttempts) {
                LogMessage(ltError, SenderOf("CheckSocket"),
                           QStringLiteral("The server could not be reached %1 times; no further attempt.").arg(m_FailedAttempts));
                m_OpenFailed = true;
                Notify();
            }
            m_Connecting = false;
            // A deadline already set is kept rather than pushed back.
            if (m_NextTryConnectServer == TClock::time_point{})
                m_NextTryConnectServer = now + m_Timings.ReconnectDelay;
            if (m_Opened && now < m_NextTryConnectServer) {
                const auto left = std::chrono::duration_cast<std::chrono::seconds>(m_NextTryConnectServer - now).count();
                LogMessage(ltDebug, SenderOf("CheckSocket"),
                           QStringLiteral("Socket state is Closed. Waiting %1 seconds.").arg(left));
            }
        }
    }
    // Runs on every look, not just on a state change: a link that is down while authenticated or
    // module-connected loses both, and readers are woken.
    if (state != QAbstractSocket::ConnectedState && (m_Authenticated || m_IsConnected)) {
        m_Authenticated = false;
        SetModuleConnected(false);
        Notify();
    }
}

void TQivClient::Evaluate()
{
    try {
        if (!m_Opened) {
            // A closed client keeps no timer; only Open or a Call brings Evaluate back.
            m_Thread.DisarmTimer();
            return;
        }
        if (!m_Socket)
            CreateSocket();
        // Once blocked or failed, nothing more is tried until Open resets both flags.
        if (!m_Blocked && !m_OpenFailed) {
            CheckSocket();
            const TClock::time_point now = Now();
            const auto state = m_Socket->state();
            if (state == QAbstractSocket::UnconnectedState && !m_Connecting) {
                if (m_NextTryConnectServer == TClock::time_point{})
                    m_NextTryConnectServer = now + m_Timings.ReconnectDelay;
                // When the time has not come, ArmNextDeadline arms the timer for
                // m_NextTryConnectServer.
                if (now >= m_NextTryConnectServer) {
                    m_NextTryConnectServer = {};
                    LogMessage(ltInfo, SenderOf("CheckSocket"), QStringLiteral("Connect to %1:%2..").arg(m_ServerAddress).arg(m_ServerPort));
                    m_Connecting = true;
                    m_ReachedServer = false;
                    m_ConnectTimeoutAt = now + m_Timings.ConnectTimeout;
                    m_Socket->connectToHost(m_ServerAddress, m_ServerPort);
                }
            } else if (m_Connecting && state != QAbstractSocket::ConnectedState && now >= m_ConnectTimeoutAt) {
                LogMessage(ltError, SenderOf("CheckSocket"), QStringLiteral("Connect to %1:%2 timed out.").arg(m_ServerAddress).arg(m_ServerPort));
                // m_Connecting is still set, so the closed state that follows is counted by
                // CheckSocket as a failed attempt.
                m_Socket->abort();
            }
            if (m_Socket && m_Socket->state() == QAbstractSocket::ConnectedState) {
                if (!m_Authenticated) {
                    // A server that never answers the authentication ends the attempt.
                    const int64_t test = m_LastTestReportSent.load();
                    // The test-report limit also bounds the handshake. Authenticate sends a test
                    // report that sets m_LastTestReportSent; if no challenge or acknowledgement
                    // clears it within TestReportLimit, the open fails for good.
                    if (test != 0 && Ticks(now) - test > std::chrono::duration_cast<TClock::duration>(m_Timings.TestReportLimit).count()) {
                        LogMessage(ltError, SenderOf("Authenticate"), QStringLiteral("The server did not answer the authentication."));
                        m_OpenFailed = true;
                        Disconnect();
                        Notify();
                    } else if (now >= m_NextTryAuthenticate) {
                        // Repeated every AuthenticateRetry until the server answers.
                        Authenticate();
                    }
                }
                if (m_Authenticated && !m_Blocked) {
                    if (now >= m_NextTrySendTestMessage)
                        SendTestMessage();
                    if (!m_IsConnected)
                        ConnectToModule();
                }
            }
        }
    } catch (const std::exception& e) {
        LogError(SenderOf("Execute"), e);
        // Only exceptions whose text mentions "socket" rebuild the socket, after ReconnectDelay.
        // Other exceptions are logged and fall through to the usual deadline.
        if (QString::fromLocal8Bit(e.what()).contains(QLatin1String("socket"), Qt::CaseInsensitive)) {
            LogMessage(ltError, SenderOf("Execute"), QStringLiteral("Exception in Socket operation. Recovering Socket.."));
            FreeSocket();
            m_Thread.ArmTimer(m_Timings.ReconnectDelay, [this] { Evaluate(); });
            return;
        }
    }
    ArmNextDeadline();
}

void TQivClient::ArmNextDeadline()
{
    if (!m_Opened || !m_Socket || m_Blocked || m_OpenFailed) {
        m_Thread.DisarmTimer();
        return;
    }
    const TClock::time_point now = Now();
    // Finds the nearest future deadline among those that matter in the current state.
    std::optional<TClock::time_point> next;
    // Only deadlines still ahead: one already past has had its look.
    const auto consider = [&](TClock::time_point t) {
        if (t > now && (!next || t < *next))
            next = t;
    };
    const auto state = m_Socket->state();
    if (state == QAbstractSocket::UnconnectedState && !m_Connecting)
        consider(m_NextTryConnectServer);
    if (m_Connecting)
        consider(m_ConnectTimeoutAt);
    if (state == QAbstractSocket::ConnectedState) {
        if (!m_Authenticated)
            consider(m_NextTryAuthenticate);
        else {
            consider(m_NextTrySendTestMessage);
            if (!m_IsConnected)
                consider(m_NextTryConnectServerModule);
        }
    }
    // The failure limits: whoever watches the link hears of them when they pass.
    const auto since = [](int64_t ticks) { return TClock::time_point(TClock::duration(ticks)); };
    if (const int64_t t = m_LastTestReportSent.load())
        consider(since(t) + m_Timings.TestReportLimit + std::chrono::milliseconds(1));
    if (const int64_t t = m_LastDataSent.load())
        consider(since(t) + m_Timings.DataLimit + std::chrono::milliseconds(1));
    if (!next) {
        m_Thread.DisarmTimer();
        return;
    }
    // duration_cast truncates, so the extra millisecond keeps the timer from firing early. For
    // example, 2.4 ms left becomes 2 + 1 = 3 ms.
    const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(*next - now) + std::chrono::milliseconds(1);
    m_Thread.ArmTimer(delay, [this] {
        Evaluate();
        // Notify follows each timed step, so a watcher polling GetConnectionFailed hears when a
        // limit has passed.
        Notify();
    });
}

void TQivClient::Authenticate()
{
    // The retry time is set before sending, so a failed send still waits AuthenticateRetry before
    // the next try.
    m_NextTryAuthenticate = Now() + m_Timings.AuthenticateRetry;
    LogMessage(ltInfo, SenderOf("Authenticate"), QStringLiteral("Handshaking with Server.."));
    // The handshake is framed with the initial key. Only after it has been sent does m_UserKey
    // become the session key, which the following test report and all later records use.
    const TQivRecord auth = TQivCodec::Authentication(m_PackageCounter.Next(), m_OwnIdentifier, m_RemoteIdentifier, m_Secrets);
    m_NextTrySendTestMessage = Now() + m_Timings.TestReportInterval;
    if (!SendOnSocket(TQivCodec::Frame(auth, m_Secrets.InitialKey)))
        return;
    m_UserKey = TQivCodec::SessionKey(m_Secrets.InitialKey, m_OwnIdentifier);
    SendTestMessage();
}

void TQivClient::SendTestMessage()
{
    m_NextTrySendTestMessage = Now() + m_Timings.TestReportInterval;
    LogMessage(ltDebug, SenderOf("SendTestMessage"), QStringLiteral("Sending test report message type $05.."));
    auto* random = QRandomGenerator::global();
    const TQivRecord report = TQivCodec::TestReport(m_PackageCounter.Next(), m_OwnIdentifier,
                                                    {uint8_t(random->bounded(256)), uint8_t(random->bounded(256)), uint8_t(random->bounded(256))});
    // The timestamp is set only when none is outstanding, so the limit runs from the oldest
    // unanswered report, not the newest.
    if (SendRecords({report}, false) && m_LastTestReportSent.load() == 0)
        m_LastTestReportSent = Ticks(Now());
}

void TQivClient::ConnectToModule()
{
    // This guard lets Evaluate call it on every step, while the request goes out at most once per
    // ModuleRequestRetry.
    if (!m_Authenticated || m_IsConnected || Now() < m_NextTryConnectServerModule)
        return;
    m_NextTryConnectServerModule = Now() + m_Timings.ModuleRequestRetry;
    LogMessage(ltInfo, SenderOf("ConnectToModule"), QStringLiteral("Sending get UID request.. "));
    // ReceiveMessage marks the module connected when an answer holding "Version:HW_Description="
    // arrives.
    SendMessage(QByteArrayLiteral("PROP => Version:HW_Description?\r\n"));
}

void TQivClient::SetModuleConnected(bool value)
{
    m_IsConnected = value;
    // After the module link is lost, the next request waits ModuleRequestRetry.
    m_NextTryConnectServerModule = Now() + (value ? m_Timings.ModuleRequestConnected : m_Timings.ModuleRequestRetry);
}

bool TQivClient::SendMessage(const QByteArray& bytes)
{
    const QList<QByteArray> pieces = TQivCodec::Pieces(bytes);
    // When the codec yields no pieces, nothing is sent and the write counts as failed.
    if (pieces.isEmpty())
        return false;
    QList<TQivRecord> records;
    if (pieces.size() > 1) {
        LogMessage(ltDebug, SenderOf("SendVeryLongMessage"), QStringLiteral("Sending very long message.. %1B").arg(bytes.size()));
    } else if (bytes.size() <= 5) {
        LogMessage(ltDebug, SenderOf("SendShortMessage"), QStringLiteral("Sending single message.."));
    }
    for (const QByteArray& piece : pieces) {
        const bool isLong = piece.size() > 5;
        if (isLong)
            LogMessage(ltDebug, SenderOf("SendLongMessage"), QStringLiteral("Sending long message.. %1B").arg(piece.size()));
        records += TQivCodec::ClientMessage(piece, m_PackageCounter, m_OwnIdentifier, m_RemoteIdentifier);
        if (isLong)
            LogMessage(ltDebug, SenderOf("SendLongMessage"), QStringLiteral("Long message sent."));
    }
    // All records of the message go out in one socket write, so no other record is placed between
    // them.
    return SendRecords(records, true);
}

bool TQivClient::SendRecords(const QList<TQivRecord>& records, bool data)
{
    QByteArray bytes;
    bytes.reserve(records.size() * TQivCodec::FrameSize);
    for (const TQivRecord& r : records)
        bytes += TQivCodec::Frame(r, m_UserKey);
    // Any send attempt, even a failed one, pushes the next test report back by TestReportInterval.
    m_NextTrySendTestMessage = Now() + m_Timings.TestReportInterval;
    if (!SendOnSocket(bytes))
        return false;
    // Only messages wait for an answer of their own kind; test reports and the handshake are
    // answered by acknowledgements, which never clear data.
    if (data && m_LastDataSent.load() == 0)
        m_LastDataSent = Ticks(Now());
    return true;
}

bool TQivClient::SendOnSocket(const QByteArray& bytes)
{
    try {
        if (!m_Socket || m_Socket->state() != QAbstractSocket::ConnectedState)
            return false;
        const qint64 sent = m_Socket->write(bytes);
        // Returns true only when the socket accepted the whole buffer.
        if (sent > 0)
            m_Socket->flush();
        if (m_IsConnected)
            m_NextTryConnectServerModule = Now() + m_Timings.ModuleRequestConnected;
        return sent == bytes.size();
    } catch (const std::exception& e) {
        LogError(SenderOf("SendOnSocket"), e);
        return false;
    }
}

void TQivClient::Receive()
{
    // The state is snapshotted before the records are handled, so Evaluate runs only if they
    // changed it.
    const bool authenticated = m_Authenticated, connected = m_IsConnected, blocked = m_Blocked;
    while (m_Socket && m_Socket->state() == QAbstractSocket::ConnectedState && m_Socket->bytesAvailable() > 0) {
        // The loop reads until nothing is left, since Qt buffers at most 64 KiB and the rest waits
        // in the kernel.
        const QByteArray block = m_Socket->read(ReadBlockBytes);
        if (block.isEmpty())
            break;
        for (char b : block) {
            TQivRecord record{};
            // Bytes are fed one at a time; Feed reports true for each complete record decrypted
            // with the current key.
            if (m_ReceivedDataBuffer.Feed(uint8_t(b), m_UserKey, &record))
                ReceiveAES(record);
        }
    }
    // A step may be due only when the link's state moved (authenticated: ask for the module);
    // a deadline armed before stays right or fires early and is armed again.
    if (authenticated != m_Authenticated || connected != m_IsConnected || blocked != m_Blocked)
        Evaluate();
}

void TQivClient::ReceiveAES(const TQivRecord& r)
{
    const QString sender = SenderOf("ReceiveAES");
    switch (r[1]) {
    case qkChallenge: {
        // A challenge counts as authentication and is answered at once.
        m_Authenticated = true;
        // Clearing the timestamp stops the handshake limit in Evaluate.
        m_LastTestReportSent = 0;
        SendRecords({TQivCodec::ChallengeAnswer(m_PackageCounter.Next(), m_OwnIdentifier, r)}, false);
        Notify();
        return;
    }
    case qkAcknowledgement:
        // Acknowledgements answer test reports; the first one also completes the handshake.
        m_LastTestReportSent = 0;
        LogMessage(ltInfo, sender, m_Authenticated ? QStringLiteral("Test report answer received.") : QStringLiteral("Successfully authenticated."));
        if (!m_Authenticated) {
            m_Authenticated = true;
            Notify();
        }
        return;
    case qkBlocked:
        m_LastTestReportSent = 0;
        // r[9] only decides whether the block is logged.
        if (r[9] == TQivCodec::BlockedLogged)
            LogMessage(ltWarning, sender, QStringLiteral("Blocked."));
        // Blocked stops all sending and stepping until the next Open.
        m_Blocked = true;
        m_Thread.DisarmTimer();
        Notify();
        return;
    default:
        break;
    }
    // Record kinds that are neither handled above nor message kinds are ignored.
    if (!TQivMessageAssembler::IsMessageKind(r[1]))
        return;
    // Any message record answers the outstanding data, which clears the data limit.
    m_LastDataSent = 0;
    // Comparing the drop counter before and after Feed logs each dropped long message.
    const int droppedBefore = m_AESBuffer.DroppedUnfinished();
    QByteArray message;
    const bool complete = m_AESBuffer.Feed(r, &message);
    if (m_AESBuffer.DroppedUnfinished() != droppedBefore)
        LogMessage(ltWarning, sender, QStringLiteral("Unfinished long message dropped."));
    if (complete)
        ReceiveMessage(message);
}

void TQivClient::ReceiveMessage(const QByteArray& message)
{
    // Until the module answers, messages are checked only for the answer to ConnectToModule's
    // request; anything else is dropped.
    if (!m_IsConnected) {
        if (QString::fromUtf8(message).contains(QLatin1String("Version:HW_Description="))) {
            SetModuleConnected(true);
            Notify();
        }
        return;
    }
    if (DebugLogged())
        LogMessage(ltDebug, SenderOf("ReceiveMessage"), QStringLiteral(">> m_ProcessDataBuffer = ") + HexBytes(message));
    {
        std::lock_guard lock(m_ReadCriticalSection);
        // Once a message was refused, everything after it would reach the reader with that
        // message missing from its middle: nothing more is taken until the link is opened again.
        if (!m_Overflow && m_ProcessDataBuffer.size() + message.size() > BufferBytes) {
            m_Overflow = true;
            LogMessage(ltError, SenderOf("ReceiveMessage"),
                       QStringLiteral("Module data buffer full (%1 bytes not taken); message of %2 bytes refused, connection failed; "
                                      "further module data is dropped.")
                           .arg(m_ProcessDataBuffer.size()).arg(message.size()));
        } else if (!m_Overflow) {
            m_ProcessDataBuffer += message;
        }
    }
    // Only the reader waits for data; the connector's loop needs no other wake-up for it.
    m_ReadCondition.notify_all();
    // Notify lets the connector see the failure through GetConnectionFailed.
    if (m_Overflow)
        Notify();
}
