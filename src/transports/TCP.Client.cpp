/*
 * Runs the relay link on its own socket thread: Open, Close, WriteToCM and the test hooks hand
 * their work to that thread through m_Thread.Call and wait for it. Evaluate is the one place that
 * decides what to do next (connect, time out, start or abandon the handshake, ping), and it runs
 * on open, close, socket signals and the single deadline timer that ArmNextDeadline sets to the
 * nearest pending deadline. Received bytes go through the stream decoder into messages, which
 * HandleMessage sends either to the current handshake step or into the queue. ReadFromCM drains
 * that queue on the connector's thread under the queue lock and its condition.
 */
#include "TCP.Client.h"

#include "Common.Deployment.h"
#include "Common.Logger.h"
#include "Common.MD5.h"
#include "Connection.Channel.h"
#include "TCP.RelayCodec.h"

#include <QTcpSocket>
#include <QTime>

#include <optional>

namespace {

// Receive takes at most this many bytes per pass, and each pass pushes the keep-alive back and
// feeds the decoder once.
constexpr int ReadBlockBytes = 1024;
// Received messages waiting for the connector; a peer flooding faster than the module's
// replies are taken cannot grow the queue beyond this.
constexpr size_t MaxQueuedMessages = 4096;

QString SenderOf(const char* operation)
{
    return QString::fromLatin1(operation) + QStringLiteral(" (TCPClient)");
}

QString Bool(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Texts for the log: passwords of module commands and the handshake's answer never appear.
QString ForLog(const QString& text)
{
    // The handshake's digest reply is replaced whole; every other text goes through RedactForLog.
    if (text.startsWith(QLatin1String("SRCAUTH=")))
        return QStringLiteral("SRCAUTH=***");
    return RedactForLog(text);
}

QString StateName(int state)
{
    switch (state) {
    case QAbstractSocket::UnconnectedState: return QStringLiteral("Closed");
    case QAbstractSocket::HostLookupState: return QStringLiteral("DnsLookupDone");
    case QAbstractSocket::ConnectingState: return QStringLiteral("Connecting");
    case QAbstractSocket::ConnectedState: return QStringLiteral("Connected");
    case QAbstractSocket::BoundState: return QStringLiteral("Bound");
    case QAbstractSocket::ClosingState: return QStringLiteral("Closing");
    default: return QStringLiteral("Listening");
    }
}

} // namespace

// The refusal test looks at the whole text before any stripping. Examples: "CFhello" is queued as
// "hello"; "CFOK" is queued as an empty text; "SRPING=90" is dropped; "SRSTATUS=3" is a refusal
// with full authentication but is queued unchanged without it; any other prefix is dropped.
TTCPClient::TInbound TTCPClient::Classify(const QByteArray& text, bool fullAuthentication)
{
    TInbound in;
    const QByteArray kind = text.left(2);
    in.Text = text;
    if (kind == "CF")
        in.Text = text.contains("CFOK") ? QByteArray() : text.mid(2);
    if (fullAuthentication
        && (text.contains("SROPENECHO=FAILED") || (text.contains("SRSTATUS=") && !text.contains("SRSTATUS=0")))) {
        in.Kind = ikRefusal;
        return in;
    }
    in.Kind = (kind == "CF" || kind == "SR") && !text.contains("SRPING=") ? ikQueue : ikDrop;
    return in;
}

QString TTCPClient::Digest(const QString& clientKey, const QString& seedA, const QString& seedB)
{
    // The key is upper-cased, joined to seedA with ':' and hashed; that hash is joined to seedB
    // with ':' and hashed again. Only the final result is upper-cased here.
    const QString first = THasherMD5::HashMD5(clientKey.toUpper() + QLatin1Char(':') + seedA);
    return THasherMD5::HashMD5(first + QLatin1Char(':') + seedB).toUpper();
}

bool TTCPClient::ParseSessionId(const QString& reply, QString* sid)
{
    const qsizetype p = reply.indexOf(QLatin1String("SRSID="));
    if (p < 0)
        return false;
    *sid = reply.mid(p + 6, 8);
    return true;
}

bool TTCPClient::ParseSeeds(const QString& reply, QString* seedA, QString* seedB)
{
    if (!reply.contains(QLatin1String("DEVSEED")))
        return false;
    // The first '=' of the whole reply anchors both seeds: seedA takes the 8 characters after it,
    // one character is skipped, and seedB takes the next 8 (offsets p+1..p+8 and p+10..p+17).
    const qsizetype p = reply.indexOf(QLatin1Char('='));
    *seedA = reply.mid(p + 1, 8);
    *seedB = reply.mid(p + 10, 8);
    return true;
}

bool TTCPClient::ReplyAccepts(const QString& reply)
{
    // A plain substring test, so "SRSTATUS=0" also accepts.
    return reply.contains(QLatin1String("STATUS=0"));
}

TTCPClient::TTCPClient(const QString& applicationVersion, const QString& clientKey)
    : m_ApplicationVersion(applicationVersion),
      m_ClientKey(clientKey.isEmpty() ? TDeployment::Instance().Value(TDeployment::kRelayClientKey) : clientKey),
      m_Thread(QStringLiteral("TCPClient")),
      m_Decoder(std::make_unique<TRelayStreamDecoder>()),
      m_Now([] { return TClock::now(); })
{
    // The thread starts here so that every later Call has a thread to run on. m_Now defaults to
    // the steady clock, so every deadline is independent of the wall clock.
    m_Thread.Start();
}

TTCPClient::~TTCPClient()
{
    DoBeforeDestroy();
}

void TTCPClient::DoBeforeDestroy()
{
    // Returns at once when the thread isn't running, so a destructor call that follows an explicit
    // one does nothing.
    if (!m_Thread.Running())
        return;
    // Order matters. Close says goodbye and empties the queue, Interrupt wakes readers, and the
    // timer is disarmed before the socket is deleted on its own thread, so no Evaluate can reach a
    // freed socket.
    Close();
    Interrupt();
    m_Thread.Call([this] {
        m_Thread.DisarmTimer();
        delete m_Socket;
        m_Socket = nullptr;
    });
    m_Thread.Stop(3000);
}

void TTCPClient::SetStateHandler(std::function<void()> handler)
{
    // Capturing by reference relies on Call waiting until the lambda has run; the same holds for
    // SetClock and SetTimings.
    m_Thread.Call([&] { m_StateHandler = std::move(handler); });
}

void TTCPClient::SetClock(TNow now)
{
    m_Thread.Call([&] { m_Now = std::move(now); });
}

void TTCPClient::SetTimings(const TRelayTimings& timings)
{
    m_Thread.Call([&] { m_Timings = timings; });
}

void TTCPClient::Service()
{
    // Lets a test that moved its clock make the client re-check every deadline and re-arm the
    // timer.
    m_Thread.Call([this] { Evaluate(); });
}

QString TTCPClient::SessionId() const
{
    // The id is written by the handshake on the socket thread and read from the caller's thread
    // (Open's log), hence the separate lock.
    std::lock_guard lock(m_SidLock);
    return m_SID;
}

qsizetype TTCPClient::QueuedMessages() const
{
    std::lock_guard lock(m_CMReadCriticalSection);
    return qsizetype(m_CMReadBuffer.size());
}

void TTCPClient::Notify()
{
    // Wakes ReadFromCM so a reader sees a lost link at once (its predicate checks m_Connected),
    // then tells the owner.
    m_CMReadCondition.notify_all();
    if (m_StateHandler)
        m_StateHandler();
}

void TTCPClient::Open(const QString& address, uint16_t port, const QString& deviceId, bool fullAuthentication,
                      bool keepSession)
{
    LogMessage(ltInfo, SenderOf("Open"),
               QStringLiteral("Address=") + address + QStringLiteral(" Port=") + QString::number(port)
                   + QStringLiteral(" Device=") + deviceId + QStringLiteral(" Aut=") + Bool(fullAuthentication)
                   + (keepSession ? QStringLiteral(" Session=") + SessionId() : QString()));
    {
        std::lock_guard lock(m_CMReadCriticalSection);
        // Cleared before the socket thread's work so that readers stopped by an earlier Interrupt
        // wait again after a reopen.
        m_Interrupted = false;
    }
    m_Thread.Call([=, this] {
        m_Address = address;
        m_Port = port;
        m_DeviceId = deviceId;
        m_FullAuthetication = fullAuthentication;
        // Without keepSession the next SRID presents the all-zero id; with it, the id from the
        // last handshake is kept.
        if (!keepSession) {
            std::lock_guard lock(m_SidLock);
            m_SID = QStringLiteral("00000000");
        }
        m_HandshakeFailures = 0;
        m_ConnectionFailed = false;
        m_Opened = true;
        if (address.isEmpty()) {
            // No relay to reach (a registry entry without its address): the open has failed
            // rather than waiting for an address that never comes.
            LogMessage(ltError, SenderOf("Open"), QStringLiteral("No relay address; no connection is made."));
            m_ConnectionFailed = true;
            Notify();
        }
        // m_TryToConnectAt is not reset here: a reopen within RetryInterval of the last attempt's
        // start waits for it, while the first open (time_point zero) connects at once.
        Evaluate();
    });
}

void TTCPClient::Close()
{
    m_Thread.Call([this] {
        // Does nothing when the client was never opened and has no socket.
        if (!m_Opened && !m_Socket)
            return;
        m_Opened = false;
        // A relay that opened the echo channel hears that the client leaves.
        if (m_Socket && m_Socket->state() == QAbstractSocket::ConnectedState && m_IsAuthenticated) {
            // SRCLOSE is sent only over an authenticated link; the relay would not understand it
            // earlier.
            Send(QStringLiteral("SRCLOSE=CM"), "Close");
            Send(QStringLiteral("SRCLOSE=ST"), "Close");
        }
        ResetSocket();
        m_Address.clear();
        m_Port = 0;
        // With m_Opened false, Evaluate only disarms the timer.
        Evaluate();
    });
    std::lock_guard lock(m_CMReadCriticalSection);
    // Runs on the caller's thread after the socket work, so messages that arrived before the close
    // are discarded and waiting readers return.
    m_CMReadBuffer.clear();
    m_CMReadCondition.notify_all();
}

void TTCPClient::Interrupt()
{
    std::lock_guard lock(m_CMReadCriticalSection);
    m_Interrupted = true;
    m_CMReadCondition.notify_all();
}

bool TTCPClient::WriteToCM(const QString& data)
{
    bool result = false;
    // A false from Call means the work never ran, and that counts as a failed send.
    if (!m_Thread.Call([&] { result = Send(data, "Send"); }))
        return false;
    return result;
}

bool TTCPClient::ReadFromCM(QByteArray& data, int timeoutMs)
{
    std::unique_lock lock(m_CMReadCriticalSection);
    // The wait ends on a message, an Interrupt or a link that isn't connected; an unconnected link
    // satisfies the predicate at once, so the read returns immediately rather than waiting out
    // timeoutMs. The result is true only when a message is really there, so queued messages are
    // still handed out after an Interrupt.
    const bool result = m_CMReadCondition.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
        return !m_CMReadBuffer.empty() || m_Interrupted || !m_Connected.load();
    }) && !m_CMReadBuffer.empty();
    if (result) {
        data = std::move(m_CMReadBuffer.front());
        m_CMReadBuffer.pop_front();
    }
    // Unlocked before logging so that the log call never holds the queue lock.
    lock.unlock();
    LogMessage(ltDebug, SenderOf("ReadFromCM"), QStringLiteral("Data = ") + (result ? ForLog(QString::fromUtf8(data)) : QString())
                                                    + QStringLiteral(" Result = ") + Bool(result));
    return result;
}

void TTCPClient::Enqueue(const QByteArray& text)
{
    {
        std::lock_guard lock(m_CMReadCriticalSection);
        // Drop-oldest cap: with 4096 queued, a new message removes the front and the size stays at
        // 4096.
        if (m_CMReadBuffer.size() >= MaxQueuedMessages) {
            m_CMReadBuffer.pop_front();
            LogMessage(ltWarning, SenderOf("Receive"), QStringLiteral("Queue full, oldest message dropped"));
        }
        m_CMReadBuffer.push_back(text);
    }
    m_CMReadCondition.notify_all();
}

// ---------------------------------------------------------------------------------------------
// Socket thread

void TTCPClient::CreateSocket()
{
    LogMessage(ltDebug, SenderOf("Execute"), QStringLiteral("Create socket.."));
    // Parented to the thread's context, so the socket and every handler connected below live and
    // run on the socket thread.
    m_Socket = new QTcpSocket(m_Thread.Context());
    // Qt keeps no more than this unread; the rest waits in the kernel until Receive takes it.
    m_Socket->setReadBufferSize(64 * 1024);
    QObject::connect(m_Socket, &QTcpSocket::readyRead, m_Thread.Context(), [this] { Receive(); });
    QObject::connect(m_Socket, &QTcpSocket::connected, m_Thread.Context(), [this] {
        // Evaluate runs at once, sees Connected with no handshake step and starts the handshake.
        m_Connecting = false;
        m_Connected = true;
        m_Socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        LogMessage(ltDebug, SenderOf("DoReceive"), QStringLiteral("Start receive data on TCP.."));
        Evaluate();
        Notify();
    });
    QObject::connect(m_Socket, &QTcpSocket::disconnected, m_Thread.Context(), [this] {
        LogMessage(ltDebug, SenderOf("DoReceive"), QStringLiteral("Stop receive data on TCP."));
        // Only an authenticated link counts as a loss; a drop during the handshake does not.
        if (m_IsAuthenticated)
            ++m_LinkLosses;
        m_Connected = false;
        m_IsAuthenticated = false;
        m_Step = hsNone;
        Evaluate();
        Notify();
    });
    QObject::connect(m_Socket, &QTcpSocket::errorOccurred, m_Thread.Context(), [this](QAbstractSocket::SocketError error) {
        // A failed attempt clears the address, which stops Evaluate from retrying; Open clears the
        // failure flag and sets a new address.
        if (m_Connecting) {
            // The attempt itself failed (refused, unknown host): as with a timeout, no further
            // attempt until the next open.
            m_Connecting = false;
            LogMessage(ltError, SenderOf("Execute"), QStringLiteral("Connection failed, exception: ") + m_Socket->errorString());
            m_ConnectionFailed = true;
            m_Address.clear();
            Evaluate();
            Notify();
            return;
        }
        // Outside a connect attempt the error is only logged, and the disconnected handler does
        // the rest; a remote close is normal and not logged.
        if (error != QAbstractSocket::RemoteHostClosedError)
            LogMessage(ltError, SenderOf("Receive"), QStringLiteral("ErrCode = ") + QString::number(int(error)));
    });
    QObject::connect(m_Socket, &QTcpSocket::stateChanged, m_Thread.Context(), [this](QAbstractSocket::SocketState state) {
        // Logs only real changes of state.
        if (int(state) != m_LastSocketState) {
            m_LastSocketState = int(state);
            LogMessage(ltDebug, SenderOf("Execute"), QStringLiteral("Socket state changed to ") + StateName(state));
        }
    });
    LogMessage(ltDebug, SenderOf("Execute"), QStringLiteral("Socket created."));
}

void TTCPClient::ResetSocket()
{
    if (m_Socket && m_Socket->state() != QAbstractSocket::UnconnectedState) {
        if (m_IsAuthenticated)
            ++m_LinkLosses;
        // Cleared before abort, so if the abort leads to the disconnected handler, that handler
        // finds the link unauthenticated and doesn't count the loss a second time.
        m_IsAuthenticated = false;
        m_Socket->abort();
    }
    m_Connecting = false;
    m_Connected = false;
    m_IsAuthenticated = false;
    m_Step = hsNone;
    // Drops any partial message so that bytes from the next connection are not joined to it.
    m_Decoder->Reset();
    Notify();
}

// The steps run in order and each re-reads the socket state, because an earlier step may have
// started a connect, aborted or reset.
void TTCPClient::Evaluate()
{
    try {
        if (!m_Opened) {
            m_Thread.DisarmTimer();
            return;
        }
        if (!m_Socket)
            CreateSocket();
        const TClock::time_point now = Now();
        const auto state = m_Socket->state();
        if (state == QAbstractSocket::UnconnectedState && !m_Connecting && !m_Address.isEmpty() && now >= m_TryToConnectAt) {
            LogMessage(ltInfo, SenderOf("Execute"), QStringLiteral("Connecting.."));
            // The retry time counts from the start of an attempt. For example, a reconnect begun
            // at t=0 that is lost at t=2000 ms is tried again at t=5000 ms. Failed and timed-out
            // attempts clear the address, so only reconnects after a lost link wait for this.
            m_TryToConnectAt = now + m_Timings.RetryInterval;
            m_ConnectionFailed = false;
            m_ConnectionTimeoutAt = now + m_Timings.ConnectTimeout;
            m_Connecting = true;
            m_Decoder->Reset();
            m_Socket->connectToHost(m_Address, m_Port);
        }
        // A link still up after its address was cleared is told goodbye and dropped.
        if (m_Socket->state() == QAbstractSocket::ConnectedState && m_Address.isEmpty()) {
            LogMessage(ltInfo, SenderOf("Execute"), QStringLiteral("Disconnecting.."));
            Send(QStringLiteral("SRCLOSE=CM"), "Execute");
            Send(QStringLiteral("SRCLOSE=ST"), "Execute");
            ResetSocket();
        }
        // The !m_ConnectionFailed test keeps a failure that was already reported from being
        // reported twice; clearing the address stops any retry until the next Open.
        if (!m_ConnectionFailed && m_Connecting && now >= m_ConnectionTimeoutAt) {
            m_Connecting = false;
            m_ConnectionFailed = true;
            m_Address.clear();
            m_Socket->abort();
            LogMessage(ltError, SenderOf("Execute"), QStringLiteral("Connection timed out."));
            Notify();
        }
        // Any state other than Connected means no authentication and no handshake in progress.
        if (m_Socket->state() != QAbstractSocket::ConnectedState) {
            m_IsAuthenticated = false;
            m_Step = hsNone;
        }
        if (m_Socket->state() == QAbstractSocket::ConnectedState && !m_IsAuthenticated) {
            // A handshake step whose reply deadline has passed counts as a failed handshake.
            if (m_Step == hsNone)
                StartHandshake();
            else if (now >= m_ReplyDeadline)
                HandshakeDone(false, QStringLiteral("no reply"));
        }
        // Pings exist only with full authentication, and only once the handshake has succeeded.
        if (m_FullAuthetication && m_IsAuthenticated && now >= m_PingAt)
            Ping();
    } catch (const std::exception& e) {
        LogMessage(ltError, SenderOf("Execute"), QStringLiteral("#2# ") + QString::fromLocal8Bit(e.what()) + QStringLiteral("\r\n") + StackText());
        // The socket is reset after an exception, and the timer is still armed below.
        ResetSocket();
    }
    ArmNextDeadline();
}

void TTCPClient::ArmNextDeadline()
{
    // A closed client or one without a socket arms nothing.
    if (!m_Opened || !m_Socket)
        return;
    std::optional<TClock::time_point> next;
    const auto consider = [&](TClock::time_point t) {
        if (!next || t < *next)
            next = t;
    };
    const auto state = m_Socket->state();
    // While connecting, only the connect timeout matters; when unconnected with an address known,
    // the retry time does.
    if (m_Connecting)
        consider(m_ConnectionTimeoutAt);
    else if (state == QAbstractSocket::UnconnectedState && !m_Address.isEmpty())
        consider(m_TryToConnectAt);
    if (state == QAbstractSocket::ConnectedState && m_Step != hsNone)
        consider(m_ReplyDeadline);
    if (m_FullAuthetication && m_IsAuthenticated)
        consider(m_PingAt);
    if (!next) {
        m_Thread.DisarmTimer();
        return;
    }
    // duration_cast truncates, so 1 ms is added to make the timer fire after the deadline: 2.4 ms
    // left becomes 2 + 1 = 3 ms. A deadline already past gives a negative delay, which is clamped
    // to 0.
    const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(*next - Now()) + std::chrono::milliseconds(1);
    m_Thread.ArmTimer(std::max(delay, std::chrono::milliseconds(0)), [this] { Evaluate(); });
}

void TTCPClient::PushKeepAlive(const char* cause)
{
    // Every send and every received block moves the ping, so a ping goes out only after KeepAlive
    // of silence in both directions (last traffic at t means a ping at t+60000 ms by default).
    m_PingAt = Now() + m_Timings.KeepAlive;
    // The wall clock is used only for the time shown in the log.
    const QTime at = QTime::currentTime().addMSecs(int(m_Timings.KeepAlive.count()));
    LogMessage(ltDebug, SenderOf("Send"), QStringLiteral("Called from ") + QLatin1String(cause) + QStringLiteral(", new ping at ")
                                              + at.toString(QStringLiteral("hh:mm:ss")));
}

bool TTCPClient::Send(const QString& text, const char* cause)
{
    const bool connected = m_Socket && m_Socket->state() == QAbstractSocket::ConnectedState;
    LogMessage(ltDebug, SenderOf("Send"), QStringLiteral("Data = ") + ForLog(text) + QStringLiteral(" IsConnected = ") + Bool(connected));
    if (!connected)
        return false;
    {
        std::lock_guard lock(m_CMReadCriticalSection);
        // Anything unread is discarded so that the next read after this send returns what came
        // after it.
        if (!m_CMReadBuffer.empty()) {
            LogMessage(ltWarning, SenderOf("Send"), QStringLiteral("Warning! Clear buffer before send ") + ForLog(text)
                                                        + QStringLiteral(". (Content = ") + ForLog(QString::fromUtf8(m_CMReadBuffer.front()))
                                                        + QStringLiteral(")"));
            m_CMReadBuffer.clear();
        }
    }
    const QByteArray bytes = TRelayCodec::Frame(text);
    // A failed write returns before PushKeepAlive, so the ping time is not pushed back.
    if (m_Socket->write(bytes) <= 0)
        return false;
    m_Socket->flush();
    PushKeepAlive(cause);
    LogMessage(ltDebug, SenderOf("Send"), QStringLiteral("Sent."));
    return true;
}

void TTCPClient::Ping()
{
    // Sent through Send, so the ping itself schedules the next one.
    Send(QStringLiteral("SRPING=90"), "Ping");
}

void TTCPClient::Receive()
{
    // One block can yield zero, one or several messages from the decoder.
    while (m_Socket && m_Socket->state() == QAbstractSocket::ConnectedState && m_Socket->bytesAvailable() > 0) {
        const QByteArray block = m_Socket->read(ReadBlockBytes);
        if (block.isEmpty())
            break;
        LogMessage(ltDebug, SenderOf("Receive"), QStringLiteral("(utf8 =)  \r\n") + ForLog(QString::fromUtf8(block)));
        PushKeepAlive("Receive");
        QList<TRelayStreamDecoder::TMessage> messages;
        // Overflows is a running count, so comparing it before and after the feed shows whether
        // this block dropped a message.
        const int overflowsBefore = m_Decoder->Overflows();
        m_Decoder->Feed(block, &messages);
        if (m_Decoder->Overflows() != overflowsBefore)
            LogMessage(ltError, SenderOf("Receive"), QStringLiteral("Message longer than %1 bytes dropped").arg(TRelayStreamDecoder::MaxMessageBytes));
        for (const auto& m : messages) {
            HandleMessage(m.Text);
            // A message can close the link (a refusal or a failed handshake step), so the
            // remaining messages of the block are skipped.
            if (!m_Socket || m_Socket->state() != QAbstractSocket::ConnectedState)
                return;
        }
    }
    // Received data moved the ping time and may have moved the handshake deadline, so the timer is
    // re-armed.
    ArmNextDeadline();
}

void TTCPClient::HandleMessage(const QByteArray& text)
{
    const TInbound in = Classify(text, m_FullAuthetication);
    if (in.Kind == ikRefusal) {
        LogMessage(ltError, SenderOf("Receive"), QStringLiteral("Connection or authentication failed. Buffer = ") + QString::fromUtf8(text));
        // A refusal during the handshake counts toward HandshakeAttempts; after it, the link is
        // only dropped and keeps its address, so Evaluate reconnects once the retry time has
        // passed.
        if (m_Step != hsNone)
            HandshakeDone(false, QStringLiteral("refused"));
        else
            ResetSocket();
        return;
    }
    // During the handshake every reply except pings goes to the current step, and nothing is
    // queued.
    if (m_Step != hsNone) {
        if (!text.contains("SRPING="))
            HandshakeStep(text);
        return;
    }
    if (in.Kind != ikQueue)
        return;
    Enqueue(in.Text);
    LogMessage(ltDebug, SenderOf("Receive"), QStringLiteral("CM data = ") + ForLog(QString::fromUtf8(in.Text)));
}

void TTCPClient::StartHandshake()
{
    m_Step = hsSid;
    m_ReplyDeadline = Now() + m_Timings.ReplyTimeout;
    // The first message presents the session id: all zeros for a new session, or the kept one.
    m_LastSent = QStringLiteral("SRID=CLIENT,") + SessionId() + QStringLiteral(",novaSET_PRO,V") + m_ApplicationVersion;
    if (!Send(m_LastSent, "Authenticate"))
        HandshakeDone(false);
}

void TTCPClient::HandshakeStep(const QByteArray& replyBytes)
{
    const QString reply = QString::fromUtf8(replyBytes);
    // Each step sends its message and gives its own reply a fresh ReplyTimeout.
    const auto next = [&](THandshakeStep step, const QString& message) {
        m_Step = step;
        m_ReplyDeadline = Now() + m_Timings.ReplyTimeout;
        m_LastSent = message;
        if (!Send(message, "Authenticate"))
            HandshakeDone(false);
    };
    // The steps run hsSid, then hsSeeds, then hsAuth, then hsEcho, and then the handshake is done;
    // without full authentication, the session id alone completes it.
    switch (m_Step) {
    case hsSid: {
        QString sid;
        if (!ParseSessionId(reply, &sid))
            return HandshakeDone(false);
        {
            std::lock_guard lock(m_SidLock);
            // Stored before the later steps, so the id survives a later failure and a keepSession
            // open presents it.
            m_SID = sid;
        }
        if (!m_FullAuthetication)
            return HandshakeDone(true);
        return next(hsSeeds, QStringLiteral("SRDEVID=") + m_DeviceId);
    }
    case hsSeeds: {
        QString seedA, seedB;
        if (!ParseSeeds(reply, &seedA, &seedB))
            return HandshakeDone(false);
        return next(hsAuth, QStringLiteral("SRCAUTH=") + Digest(m_ClientKey, seedA, seedB));
    }
    case hsAuth:
        if (!ReplyAccepts(reply))
            return HandshakeDone(false);
        return next(hsEcho, QStringLiteral("SROPENECHO=CF"));
    case hsEcho:
        return HandshakeDone(ReplyAccepts(reply));
    case hsNone:
        return;
    }
}

void TTCPClient::HandshakeDone(bool result, const QString& failure)
{
    const QString sender = SenderOf("Authenticate");
    const bool full = m_FullAuthetication;
    // The step is cleared first so that Evaluate and HandleMessage no longer treat the link as
    // mid-handshake.
    m_Step = hsNone;
    if (full) {
        if (result)
            LogMessage(ltInfo, sender, QStringLiteral("CM opened."));
        else
            LogMessage(ltError, sender, QStringLiteral("Authetication failed. CM open failed. (") + ForLog(m_LastSent) + QStringLiteral(")")
                                            + (failure.isEmpty() ? QString() : QStringLiteral(" ") + failure));
    }
    LogMessage(ltInfo, sender, QStringLiteral("Result = ") + Bool(result));
    if (result) {
        // Success resets the run of failures, so only refusals in a row count.
        m_HandshakeFailures = 0;
        m_IsAuthenticated = true;
        PushKeepAlive("Authenticate");
        Notify();
        return;
    }
    // Decided before the socket goes: its closing runs the next look at once.
    if (++m_HandshakeFailures >= m_Timings.HandshakeAttempts) {
        // With the default of 3, failures one and two keep the address and the next look
        // reconnects when the retry time allows; the third sets the failure flag and clears the
        // address, ending attempts until the next Open.
        LogMessage(ltError, sender, QStringLiteral("The relay refused the client %1 times; no further attempt.").arg(m_HandshakeFailures));
        m_ConnectionFailed = true;
        m_Address.clear();
    }
    // Runs after the decision on every failure, so the socket always goes and the handshake state
    // is cleared.
    ResetSocket();
}
