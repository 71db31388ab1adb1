/*
 * Carries command-language text to a module over UDP: a key request with a fresh random key, a key
 * answer decrypted with it to give the session key, then data blocks encrypted under that key.
 * Public calls do their work on the socket thread through m_Thread.Call; there Evaluate drives the
 * state on timer deadlines set by ArmNextDeadline, and OnUdpRead handles each received datagram.
 * Received texts go into m_PacketBuffer under m_PacketCriticalSection, and Read takes them on the
 * connector's thread. Notify wakes those readers and calls the state handler when authentication
 * ends or starts, or when the open fails.
 */
#include "UDP.Client.h"

#include "Common.AES.h"
#include "Common.Logger.h"
#include "Connection.Channel.h"

#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QUdpSocket>

#include <optional>

namespace {

// Received texts waiting for the connector; a flooding peer cannot grow the queue beyond this.
constexpr size_t MaxQueuedTexts = 4096;

// The test report and how the module's answer to it begins.
const QString ReportCommand = QStringLiteral("PROP => REM:STATE?\r\n");
const QByteArray ReportAnswerStart = QByteArrayLiteral("REM:STATE=");

QString SenderOf(const char* operation)
{
    return QString::fromLatin1(operation) + QStringLiteral(" (UDP.Client)");
}

QString Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Datagram forms

bool TUdpDatagram::ValidLength(qsizetype length)
{
    // The length must be a two-byte header plus at least one whole 16-byte block, so 18 and 34
    // pass while 2 and 17 do not.
    return length > HeaderSize && (length - HeaderSize) % BlockSize == 0;
}

QByteArray TUdpDatagram::RandomBytes(int count, int low, int high)
{
    // bounded(low, high + 1) draws from low to high inclusive, so the arguments (2, 5, 254) give
    // two bytes each from 5 to 254.
    QByteArray out(count, '\0');
    for (int i = 0; i < count; ++i)
        out[i] = char(QRandomGenerator::global()->bounded(low, high + 1));
    return out;
}

QByteArray TUdpDatagram::DataBlock(const QByteArray& payload, uint8_t random0, uint8_t random1)
{
    // Payloads over 65535 bytes are cut, since the length field holds only two bytes.
    const qsizetype length = std::min<qsizetype>(payload.size(), 65535);
    QByteArray block;
    block.reserve(4 + length + BlockSize);
    block.append(char(random0));
    block.append(char(random1));
    // The length is written low byte first, so a 300-byte payload gives 0x2C and then 0x01.
    block.append(char(length & 0xFF));
    block.append(char((length >> 8) & 0xFF));
    block.append(payload.constData(), length);
    // A 10-byte payload makes 14 bytes here, which are padded with two zeros to 16; a 12-byte
    // payload fills 16 exactly and gets no padding.
    const qsizetype rest = block.size() % BlockSize;
    if (rest != 0)
        block.append(QByteArray(BlockSize - rest, '\0'));
    return block;
}

QByteArray TUdpDatagram::DataDatagram(const QByteArray& payload, const QByteArray& key)
{
    const QByteArray r = RandomBytes(2, 0, 254);
    const QByteArray block = DataBlock(payload, uint8_t(r[0]), uint8_t(r[1]));
    // The two header bytes stay outside the encryption; only the block is encrypted under key.
    return RandomBytes(2, 5, 254) + TEncryptionAES::EncryptStringCBCAES(block, key);
}

bool TUdpDatagram::DataPayload(const QByteArray& datagram, const QByteArray& key, QByteArray* payload)
{
    if (!ValidLength(datagram.size()))
        return false;
    const QByteArray block = TEncryptionAES::DecryptStringCBCAES(datagram.mid(HeaderSize), key);
    // The length is read low byte first. The payload taken is at most what follows the four-byte
    // prefix, so the zero padding is left out.
    const int length = uint8_t(block[2]) | (uint8_t(block[3]) << 8);
    *payload = block.mid(4, std::min<qsizetype>(length, block.size() - 4));
    return true;
}

bool TUdpDatagram::ParseAddress(const QString& text, QHostAddress* address, uint16_t* port)
{
    QString host = text.trimmed();
    *port = DefaultModulePort;
    const qsizetype colon = host.lastIndexOf(QLatin1Char(':'));
    if (colon > 0 && host.count(QLatin1Char(':')) == 1) {
        bool ok = false;
        const uint value = host.mid(colon + 1).toUInt(&ok);
        // Port 0, a value over 65535 or a non-number fails with a null address instead of falling
        // back to the default port.
        if (!ok || value == 0 || value > 65535) {
            *address = QHostAddress();
            return false;
        }
        *port = uint16_t(value);
        host = host.left(colon);
    }
    *address = QHostAddress(host);
    // A host name is not resolved by QHostAddress, so it leaves a null address and returns false.
    return !address->isNull();
}

// ---------------------------------------------------------------------------------------------
// Client

TUDPClient::TUDPClient(uint16_t localPort) : m_Thread(QStringLiteral("UDPClient")), m_Now([] { return TClock::now(); })
{
    // Without a given port, a random one from 15000 to 15999 is drawn; Activate moves on from it
    // when it is taken.
    m_LocalPort = localPort != 0 ? localPort : uint16_t(FirstLocalPort + QRandomGenerator::global()->bounded(LocalPorts));
    m_Thread.Start();
}

TUDPClient::~TUDPClient()
{
    DoBeforeDestroy();
}

void TUDPClient::DoBeforeDestroy()
{
    if (!m_Thread.Running())
        return;
    // Close disconnects and Interrupt wakes any waiting Read. The socket is then deleted on the
    // thread that created it and handles its signals, and only after that is the thread stopped.
    Close();
    Interrupt();
    m_Thread.Call([this] {
        m_Thread.DisarmTimer();
        Disconnect();
        delete m_UdpServer;
        m_UdpServer = nullptr;
    });
    m_Thread.Stop(3000);
}

void TUDPClient::SetStateHandler(std::function<void()> handler)
{
    // The handler, clock and timings are assigned on the socket thread, where Evaluate,
    // ArmNextDeadline and OnUdpRead read them.
    m_Thread.Call([this, handler = std::move(handler)] { m_StateHandler = handler; });
}

void TUDPClient::SetClock(TNow now)
{
    m_Thread.Call([this, now = std::move(now)] { m_Now = now; });
}

void TUDPClient::SetTimings(const TUdpTimings& timings)
{
    m_Thread.Call([this, timings] { m_Timings = timings; });
}

void TUDPClient::Service()
{
    // Runs Evaluate at once on the socket thread, so a test that moved its clock gets the
    // deadlines now due handled.
    m_Thread.Call([this] { Evaluate(); });
}

void TUDPClient::Notify()
{
    // Wakes Read so it checks its wait condition again, then tells the state handler.
    m_PacketCondition.notify_all();
    if (m_StateHandler)
        m_StateHandler();
}

void TUDPClient::Open(const TConnectorConfig& config)
{
    LogMessage(ltInfo, SenderOf("Open"), QStringLiteral("Open ") + config.ModuleIpAddress);
    {
        // The queue and the interrupt flag are reset before the thread work, so texts from an
        // earlier open are not read and a Read from now on waits again.
        std::lock_guard lock(m_PacketCriticalSection);
        m_Interrupted = false;
        m_PacketBuffer.clear();
    }
    m_Thread.Call([=, this] {
        m_ConnectorConfig = config;
        if (!TUdpDatagram::ParseAddress(config.ModuleIpAddress, &m_ModuleAddress, &m_ModulePort))
            LogMessage(ltError, SenderOf("Open"), QStringLiteral("Not an IP address: ") + config.ModuleIpAddress);
        // Every per-open counter and clock restarts here. The first key request is due at once,
        // and the first test report one TestReport later (15 s by default).
        m_LastTestReportSent = 0;
        m_LastDataSent = 0;
        m_ReportAnswerOwed = false;
        m_StrangerLogged = false;
        m_KeyRequests = 0;
        // An address that did not parse fails the open at once: Evaluate then returns before
        // making the socket, and ArmNextDeadline leaves the timer disarmed.
        m_OpenFailed = !m_ModuleAddress.isNull() ? false : true;
        m_NextTryAuthenticate = Now();
        m_NextTrySendTestMessage = Now() + m_Timings.TestReport;
        m_Opened = true;
        Evaluate();
    });
    // This Notify runs on the caller's thread, after the thread work has returned.
    if (m_OpenFailed)
        Notify();
}

void TUDPClient::Close()
{
    m_Thread.Call([this] {
        if (m_Opened)
            LogMessage(ltInfo, SenderOf("Close"), QStringLiteral("Close ") + m_ConnectorConfig.ModuleIpAddress);
        // With m_Opened false, Evaluate disarms the timer and disconnects; after that the queue is
        // emptied and waiting readers are woken.
        m_Opened = false;
        Evaluate();
    });
    std::lock_guard lock(m_PacketCriticalSection);
    m_PacketBuffer.clear();
    m_PacketCondition.notify_all();
}

void TUDPClient::Interrupt()
{
    std::lock_guard lock(m_PacketCriticalSection);
    m_Interrupted = true;
    m_PacketCondition.notify_all();
}

bool TUDPClient::Write(const QString& data, bool isValidData)
{
    bool result = false;
    // Returns false both when the call could not run on the socket thread and when SendData
    // refused, for example before the key answer.
    if (!m_Thread.Call([this, data, isValidData, &result] { result = SendData(data, isValidData); }))
        return false;
    return result;
}

bool TUDPClient::Read(QByteArray& data, int timeoutMs)
{
    std::unique_lock lock(m_PacketCriticalSection);
    // With timeoutMs 0 there is no wait. Otherwise the wait also ends on Interrupt or on lost
    // authentication, so a reader is not held for the whole timeout after a disconnect.
    if (timeoutMs > 0)
        m_PacketCondition.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
            return !m_PacketBuffer.empty() || m_Interrupted || !m_Authenticated.load();
        });
    if (m_PacketBuffer.empty())
        return false;
    data = std::move(m_PacketBuffer.front());
    m_PacketBuffer.pop_front();
    return true;
}

bool TUDPClient::GetConnectionFailed()
{
    // Times are steady-clock ticks, and 0 means nothing is outstanding. With Failure at 20 s, a
    // report sent 21 s ago and never answered makes the link count as failed.
    const int64_t now = Now().time_since_epoch().count();
    const int64_t test = m_LastTestReportSent.load();
    const int64_t data = m_LastDataSent.load();
    const int64_t limit = std::chrono::duration_cast<TClock::duration>(m_Timings.Failure).count();
    const bool failed = (test != 0 && now - test > limit) || (data != 0 && now - data > limit);
    if (failed) {
        const auto seconds = [&](int64_t at) {
            return at == 0 ? 0.0 : std::chrono::duration<double>(TClock::duration(now - at)).count();
        };
        LogMessage(ltError, SenderOf("GetConnectionFailed"),
                   QStringLiteral("Connection failed, elasped time is %1s ec (data), %2 sec (test).")
                       .arg(seconds(data), 0, 'f', 1).arg(seconds(test), 0, 'f', 1));
    }
    return failed;
}

// ---------------------------------------------------------------------------------------------
// Socket thread

void TUDPClient::Activate()
{
    // A socket that is already bound needs nothing. Otherwise the socket is made only once, with
    // the thread's context as parent and as receiver of its signals, so they are handled on the
    // socket thread.
    if (m_UdpServer && m_UdpServer->state() == QAbstractSocket::BoundState)
        return;
    if (!m_UdpServer) {
        m_UdpServer = new QUdpSocket(m_Thread.Context());
        m_UdpServer->setReadBufferSize(256 * 1024);
        QObject::connect(m_UdpServer, &QUdpSocket::readyRead, m_Thread.Context(), [this] { OnUdpRead(); });
        QObject::connect(m_UdpServer, &QUdpSocket::errorOccurred, m_Thread.Context(), [this](QAbstractSocket::SocketError) {
            LogMessage(ltError, SenderOf("OnUdpException"),
                       QStringLiteral("QUdpSocket Message = ") + m_UdpServer->errorString());
        });
    }
    // The port drawn at creation may be taken (a second program, a test beside this one): the
    // next free one of the range is used instead.
    for (int tries = 0; tries < LocalPorts; ++tries) {
        if (m_UdpServer->bind(QHostAddress::AnyIPv4, m_LocalPort))
            return;
        // Moves to the next port and wraps from 15999 to 15000, so each of the 1000 ports is tried
        // at most once per call.
        m_LocalPort = uint16_t(FirstLocalPort + (m_LocalPort - FirstLocalPort + 1) % LocalPorts);
    }
    // When every port is taken, the socket stays unbound, and the next Evaluate calls Activate
    // again.
    LogMessage(ltError, SenderOf("Activate"), QStringLiteral("No free local port from %1 to %2").arg(FirstLocalPort).arg(FirstLocalPort + LocalPorts - 1));
}

void TUDPClient::Disconnect()
{
    // Only a bound socket is torn down, so the calls from Close, Evaluate and DoBeforeDestroy
    // together disconnect once.
    if (!m_UdpServer || m_UdpServer->state() != QAbstractSocket::BoundState)
        return;
    LogMessage(ltInfo, SenderOf("Disconnect"), QStringLiteral("Disconnect UDP server.."));
    // Before closing, and when the module's address is known, the module is sent 2, 0 and sixteen
    // random bytes, unencrypted.
    if (!m_ModuleAddress.isNull())
        SendOnSocket(QByteArray("\x02\x00", 2) + TUdpDatagram::RandomBytes(16, 0, 254));
    m_UdpServer->close();
    // Authentication ends with the socket; Notify lets Read and the connector see that.
    m_Authenticated = false;
    Notify();
}

void TUDPClient::Evaluate()
{
    try {
        // A closed client keeps no deadlines and no socket.
        if (!m_Opened) {
            m_Thread.DisarmTimer();
            Disconnect();
            return;
        }
        if (m_ModuleAddress.isNull())
            return;
        Activate();
        const TClock::time_point now = Now();
        // While unauthenticated, the key request goes out on its deadline. With KeyRequests at 2
        // and default timings, request one goes out at open and request two 30 s later; 20 s after
        // that the open fails and no further request is sent.
        if (!m_Authenticated) {
            if (now >= m_NextTryAuthenticate) {
                if (m_KeyRequests >= m_Timings.KeyRequests) {
                    if (!m_OpenFailed) {
                        LogMessage(ltError, SenderOf("Execute"), QStringLiteral("No key answer from the module; no further attempt."));
                        m_OpenFailed = true;
                        Notify();
                    }
                } else {
                    ++m_KeyRequests;
                    // The last request is given up after the failure time, not the retry time.
                    m_NextTryAuthenticate = now + (m_KeyRequests >= m_Timings.KeyRequests ? m_Timings.Failure : m_Timings.KeyRetry);
                    SendKeyRequest();
                }
            }
        } else if (SessionLost(now)) {
            LogMessage(ltWarning, SenderOf("Execute"),
                       QStringLiteral("No answer from the module for %1 s; its session is taken as lost, new key exchange.")
                           .arg(std::chrono::duration_cast<std::chrono::seconds>(m_Timings.SessionLoss).count()));
            // A session loss restarts the exchange at once. The clocks of unanswered data and
            // reports are cleared, and the request sent here counts as the first of KeyRequests.
            ++m_LinkLosses;
            m_Authenticated = false;
            m_LastDataSent = 0;
            m_LastTestReportSent = 0;
            m_ReportAnswerOwed = false;
            m_KeyRequests = 1;
            m_NextTryAuthenticate = now + m_Timings.KeyRetry;
            SendKeyRequest();
            Notify();
        } else if (now >= m_NextTrySendTestMessage) {
            SendTestMessage();
        }
    } catch (const std::exception& e) {
        LogError(SenderOf("Execute"), e);
    }
    // The timer is armed again after every pass, also after an exception was logged.
    ArmNextDeadline();
}

void TUDPClient::ArmNextDeadline()
{
    if (!m_Opened || m_OpenFailed)
        return m_Thread.DisarmTimer();
    // The next pass is due at the key deadline or the test-report deadline, or sooner when
    // unanswered data reaches SessionLoss.
    TClock::time_point next = m_Authenticated ? m_NextTrySendTestMessage : m_NextTryAuthenticate;
    if (const int64_t data = m_LastDataSent.load(); m_Authenticated && data != 0)
        next = std::min(next, TClock::time_point(TClock::duration(data)) + m_Timings.SessionLoss);
    // The added millisecond stops truncation to milliseconds from firing just before the deadline,
    // when Evaluate would find nothing due yet. A deadline already past gives a delay of 0.
    const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(next - Now()) + std::chrono::milliseconds(1);
    m_Thread.ArmTimer(std::max(delay, std::chrono::milliseconds(0)), [this] { Evaluate(); });
}

// A module that restarted has forgotten the session key and answers nothing sent under it; it
// does answer a new key request.
bool TUDPClient::SessionLost(TClock::time_point now) const
{
    const int64_t data = m_LastDataSent.load();
    return data != 0 && now >= TClock::time_point(TClock::duration(data)) + m_Timings.SessionLoss;
}

void TUDPClient::SendKeyRequest()
{
    // Each request draws a new key, so a key answer is decrypted with the key of the latest
    // request. The request itself is 18 bytes: 1, 0 and the key, sent unencrypted.
    m_AuthenticationKey = TUdpDatagram::RandomBytes(16, 0, 254);
    SendOnSocket(QByteArray("\x01\x00", 2) + m_AuthenticationKey);
}

void TUDPClient::SendTestMessage()
{
    // Taken for the answer is the first datagram after the report; while data is unanswered
    // that datagram would be (part of) the data's reply, so the report waits for a quiet link.
    if (m_LastDataSent != 0) {
        m_NextTrySendTestMessage = Now() + m_Timings.TestReport;
        return;
    }
    // An unanswered report keeps its time: sending the next one must not restart the failure
    // clock.
    if (m_LastTestReportSent == 0)
        m_LastTestReportSent = Now().time_since_epoch().count();
    m_ReportAnswerOwed = true;
    LogMessage(ltDebug, SenderOf("SendTestMessage"), QStringLiteral("Sending test report message.."));
    // The report is sent with isValidData false, so it does not start the session-loss clock held
    // in m_LastDataSent.
    SendData(ReportCommand, false);
}

bool TUDPClient::SendData(const QString& data, bool isValidData)
{
    // Nothing is sent before the key answer, or once the socket is gone.
    if (!m_Authenticated || !m_UdpServer)
        return false;
    const QByteArray payload = data.toUtf8();
    const QByteArray r = TUdpDatagram::RandomBytes(2, 0, 254);
    const QByteArray block = TUdpDatagram::DataBlock(payload, uint8_t(r[0]), uint8_t(r[1]));
    // The log shows the text through RedactForLog. Unless the text contains "PERM:", it also shows
    // the hex of the plain block without its padding.
    LogMessage(ltDebug, SenderOf("Write"), QStringLiteral("Write data. Data = ") + RedactForLog(data)
                                               + (data.contains(QLatin1String("PERM:")) ? QString() : QStringLiteral(", Package content = ") + Hex(block.left(4 + payload.size()))));
    const QByteArray datagram = TUdpDatagram::RandomBytes(2, 5, 254) + TEncryptionAES::EncryptStringCBCAES(block, m_AuthenticationKey);
    if (isValidData) {
        // Only the first unanswered data sets the time, so later writes do not push back session
        // loss or failure.
        if (m_LastDataSent == 0)
            m_LastDataSent = Now().time_since_epoch().count();
        // The data's reply now tells whether the module is there; an outstanding report must
        // not take a piece of that reply for its answer.
        m_LastTestReportSent = 0;
    }
    SendOnSocket(datagram);
    // Any datagram sent postpones the next test report. ArmNextDeadline then sets the timer for
    // the session-loss deadline that the data may have added.
    m_NextTrySendTestMessage = Now() + m_Timings.TestReport;
    LogMessage(ltDebug, SenderOf("Write"), QStringLiteral("Data sent."));
    if (m_Authenticated)
        ArmNextDeadline();
    return true;
}

void TUDPClient::SendOnSocket(const QByteArray& datagram)
{
    try {
        // writeDatagram returns -1 on failure; the error is logged and the datagram is not sent
        // again.
        if (m_UdpServer->writeDatagram(datagram, m_ModuleAddress, m_ModulePort) < 0)
            LogMessage(ltError, SenderOf("SendOnSocket"), m_UdpServer->errorString());
    } catch (const std::exception& e) {
        LogError(SenderOf("SendOnSocket"), e);
    }
}

// While no data waits for its reply, the first datagram after a test report is its answer,
// whatever it holds. With data sent behind the report, only the report's own answer is (the
// module answers in order, so it comes first if it comes at all).
bool TUDPClient::IsReportAnswer(const QByteArray& datagram) const
{
    if (m_LastDataSent == 0)
        return true;
    QByteArray payload;
    return TUdpDatagram::DataPayload(datagram, m_AuthenticationKey, &payload) && payload.startsWith(ReportAnswerStart);
}

void TUDPClient::OnUdpRead()
{
    const QString sender = SenderOf("OnUdpRead");
    // Drains every pending datagram, since one readyRead can stand for several.
    while (m_UdpServer && m_UdpServer->hasPendingDatagrams()) {
        const QNetworkDatagram received = m_UdpServer->receiveDatagram();
        const QByteArray datagram = received.data();
        LogMessage(ltDebug, sender, QStringLiteral("-->"));
        // Wrongly sized datagrams are dropped before the open check, so they are logged even while
        // the client is closed.
        if (!TUdpDatagram::ValidLength(datagram.size())) {
            LogMessage(ltWarning, sender, QStringLiteral("Wrong package received. Size = ") + QString::number(datagram.size()));
            continue;
        }
        if (!m_Opened)
            continue;
        // Only the module may answer: anyone else could pre-empt the key answer, answer test
        // reports or put text in front of the reader.
        if (!received.senderAddress().isEqual(m_ModuleAddress, QHostAddress::TolerantConversion)
            || received.senderPort() != int(m_ModulePort)) {
            if (!m_StrangerLogged) {
                m_StrangerLogged = true;
                LogMessage(ltWarning, sender, QStringLiteral("Datagram from %1:%2 not from the module; ignored (further ones are not logged).")
                                                  .arg(received.senderAddress().toString()).arg(received.senderPort()));
            }
            continue;
        }
        try {
            // Branch order matters: a datagram taken as the report's answer is consumed here and
            // never reaches Read.
            if (m_Authenticated && m_ReportAnswerOwed && IsReportAnswer(datagram)) {
                LogMessage(ltDebug, sender, QStringLiteral("Ping answer package received."));
                m_LastTestReportSent = 0;
                m_ReportAnswerOwed = false;
            } else if (!m_Authenticated && datagram.size() == 18 && datagram[0] == 1 && datagram[1] == 0) {
                // Clearing the data time keeps data from an earlier session from counting as
                // unanswered under the new key.
                m_LastDataSent = 0;
                m_AuthenticationKey = TEncryptionAES::DecryptStringCBCAES(datagram.mid(2), m_AuthenticationKey);
                m_Authenticated = true;
                m_NextTrySendTestMessage = Now() + m_Timings.TestReport;
                LogMessage(ltInfo, sender, QStringLiteral("Authentication package received."));
                // Evaluate arms the timer again, now for the test-report deadline instead of the
                // key deadline.
                Evaluate();
                Notify();
            } else if (m_Authenticated) {
                // The module answers in order: once the data's reply comes, the report's answer
                // will not.
                m_ReportAnswerOwed = false;
                m_LastDataSent = 0;
                QByteArray payload;
                // The length was checked above, so the decrypted payload is queued as it comes.
                TUdpDatagram::DataPayload(datagram, m_AuthenticationKey, &payload);
                {
                    std::lock_guard lock(m_PacketCriticalSection);
                    // At 4096 texts the oldest one goes, so a module sending faster than Read
                    // takes cannot grow memory.
                    if (m_PacketBuffer.size() >= MaxQueuedTexts) {
                        m_PacketBuffer.pop_front();
                        LogMessage(ltWarning, sender, QStringLiteral("Queue full, oldest text dropped"));
                    }
                    m_PacketBuffer.push_back(payload);
                }
                m_PacketCondition.notify_all();
                LogMessage(ltDebug, sender, QStringLiteral("Data package received. Content = ") + RedactForLog(QString::fromUtf8(payload)));
            }
        } catch (const std::exception& e) {
            LogMessage(ltError, SenderOf("OnUdpException"), QStringLiteral("std::exception Message = ") + QString::fromLocal8Bit(e.what()));
        }
    }
}
