/*
 * Runs a transport's worker thread and the link framing that the transports share. Start launches
 * Execute. While the connector is active, Execute lets the transport read and check its
 * connection; otherwise it idles on a condition variable that Wake cuts short. A frame is 24
 * bytes: sync bytes 0x55 0xAA, a counter, the payload length, the channel index low byte first, 16
 * zero-padded payload bytes, and a CRC16 over the first 22 bytes. Good frames go to the attached
 * channels, which are kept sorted by index under a lock that detaching also takes.
 */
#include "Connection.Connector.h"

#include "Common.CRC.h"
#include "Common.Logger.h"
#include "Connection.Channel.h"

#include <algorithm>
#include <cstring>

namespace {

// Example: bytes 0x55 0xAA give "55 AA " with a trailing space, three characters per byte as
// reserved.
QString HexBytes(const uint8_t* bytes, int count)
{
    QString out;
    out.reserve(count * 3);
    for (int i = 0; i < count; ++i)
        out += QStringLiteral("%1 ").arg(bytes[i], 2, 16, QLatin1Char('0')).toUpper();
    return out;
}

QString Hex4(uint16_t value)
{
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
}

} // namespace

TConnector::TConnector()
{
    LogMessage(ltDebug, QStringLiteral("Create (Connector)"), QStringLiteral("Create.."));
    m_Identifier = QUuid::createUuid();
    LogMessage(ltDebug, QStringLiteral("Create (Connector)"), QStringLiteral("Created."));
}

TConnector::~TConnector()
{
    // The owner normally stopped the loop already; never leave a thread running on a dead object.
    if (m_Thread.joinable()) {
        // The flag is set before Wake, so the woken Idle sees it and Execute leaves its loop,
        // letting join finish.
        m_DoTerminate = true;
        Wake();
        m_Thread.join();
    }
    LogMessage(ltDebug, QStringLiteral("Destroy (Connector)"), QStringLiteral("Destroy.."));
    LogMessage(ltDebug, QStringLiteral("Destroy (Connector)"), QStringLiteral("Destroyed."));
}

void TConnector::Start()
{
    // A joinable thread is already running, and a terminated connector is not started again, so
    // repeated calls do nothing.
    if (!m_Thread.joinable() && !m_Terminated)
        m_Thread = std::thread([this] { Execute(); });
}

void TConnector::DoBeforeDestroy()
{
    LogMessage(ltDebug, QStringLiteral("DoBeforeDestroy (Connector)"), QStringLiteral("Finalize connector.."));
    m_DoTerminate = true;
    Wake();
    // A thread cannot join itself, so when this runs on the worker thread only the stop flag is
    // set.
    if (m_Thread.joinable() && m_Thread.get_id() != std::this_thread::get_id()) {
        // A transport blocked in its device or socket beyond every timeout must not keep the
        // program from closing: after the limit the thread is left to the end of the process
        // (Terminated stays false and the owner keeps this object alive).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(StopLimitMs);
        // Execute sets m_Terminated as its last step, so polling it every 10 ms gives a bounded
        // wait that join alone would not give.
        while (!m_Terminated && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!m_Terminated) {
            LogMessage(ltError, QStringLiteral("DoBeforeDestroy (Connector)"),
                       QStringLiteral("The connector thread did not stop within %1 ms; left behind").arg(StopLimitMs));
            m_Thread.detach();
            return;
        }
        m_Thread.join();
    }
    m_Terminated = true;
    LogMessage(ltDebug, QStringLiteral("DoBeforeDestroy (Connector)"), QStringLiteral("Finalize ready."));
}

bool TConnector::GetConnectionFailed()
{
    // Reading and clearing in one atomic step means each failure is reported once, and a failure
    // set between a read and a clear is not lost.
    return m_ConnectionFailed.exchange(false);
}

void TConnector::SetConnectionFailed(bool value)
{
    m_ConnectionFailed = value;
    if (value)
        Close();
}

void TConnector::Open(const TConnectorConfig&)
{
    m_Active = true;
    Wake();
}

void TConnector::Close()
{
    m_Active = false;
    Wake();
}

QString TConnector::CustomProgressbarTextConst()
{
    std::lock_guard lock(m_TextLock);
    QString out = m_CustomProgressbarTextConst;
    m_CustomProgressbarTextConst.clear();
    return out;
}

void TConnector::SetCustomProgressbarTextConst(const QString& name)
{
    std::lock_guard lock(m_TextLock);
    m_CustomProgressbarTextConst = name;
}

bool TConnector::Idle(int ms)
{
    std::unique_lock lock(m_WakeLock);
    // A negative ms becomes 0. The predicate also catches a Wake that came before the wait began,
    // so the wait then returns at once.
    m_WakeCondition.wait_for(lock, std::chrono::milliseconds(std::max(ms, 0)),
                             [this] { return m_WakeRequested || m_DoTerminate.load(); });
    // The flag is cleared after waking, so one Wake ends one wait.
    m_WakeRequested = false;
    return !m_DoTerminate.load();
}

void TConnector::Wake()
{
    {
        // The flag is set under the lock the waiter holds while it checks the predicate, so a
        // waiter cannot miss the flag and then sleep through the notify.
        std::lock_guard lock(m_WakeLock);
        m_WakeRequested = true;
    }
    m_WakeCondition.notify_all();
}

void TConnector::ReadDataFromUnderLayer()
{
    Idle(100);
}

void TConnector::Execute()
{
    while (!m_DoTerminate) {
        // An exception from a hook is logged and the loop goes on, so one failing read does not
        // end the worker thread.
        try {
            if (m_Active) {
                if (GetIsConnected())
                    ReadDataFromUnderLayer();
                // A read may block for a while, so the stop request is checked again before
                // CheckConnection runs.
                if (m_DoTerminate)
                    break;
                CheckConnection();
                // The loop idles only while it is active but not connected; when connected, the
                // bounded wait in ReadDataFromUnderLayer paces it.
                if (!GetIsConnected() && m_Active)
                    Idle(IdleWaitMs());
            } else {
                Idle(100);
            }
        } catch (const std::exception& e) {
            LogError(QStringLiteral("Execute (Connector)"), e);
        } catch (...) {
            LogError(QStringLiteral("Execute (Connector)"), QStringLiteral("Unknown exception"));
        }
    }
    m_Terminated = true;
    LogMessage(ltDebug, QStringLiteral("Execute (Connector)"), QStringLiteral("Terminated."));
}

void TConnector::BuildFrame(uint8_t counter, uint16_t index, const uint8_t* payload, int length, uint8_t* frame)
{
    // Example: a length of 20 becomes 16 and -1 becomes 0. The clamped value is what byte 3
    // carries.
    length = std::clamp(length, 0, FramePayloadSize);
    frame[0] = 0x55;
    frame[1] = 0xAA;
    frame[2] = counter;
    frame[3] = static_cast<uint8_t>(length);
    frame[4] = static_cast<uint8_t>(index & 0xFF);
    frame[5] = static_cast<uint8_t>(index >> 8);
    // The whole payload area is zeroed so that the bytes past the length are fixed, and the CRC
    // over them is the same on both ends.
    std::memset(frame + FrameHeaderSize, 0, FramePayloadSize);
    if (length > 0)
        std::memcpy(frame + FrameHeaderSize, payload, length);
    // The CRC covers the header and all payload bytes (6 + 16 = 22) with a start value of 0, and
    // it is stored low byte first in bytes 22 and 23.
    const uint16_t crc = TCrcCalculator::GetCRC16(frame, 22, 0);
    frame[22] = static_cast<uint8_t>(crc & 0xFF);
    frame[23] = static_cast<uint8_t>(crc >> 8);
}

bool TConnector::CheckIncomingData(uint8_t value, uint16_t& index, QByteArray& data)
{
    data.clear();
    // The window slides by one byte per call: the oldest byte leaves and the new one goes to
    // position 23, so a frame is found wherever it starts in the byte stream.
    std::memmove(m_InBuffer, m_InBuffer + 1, FrameSize - 1);
    m_InBuffer[FrameSize - 1] = value;
    // The cheap checks come first: without the sync bytes, or with a length over 16, the CRC is
    // never computed.
    if (m_InBuffer[0] != 0x55 || m_InBuffer[1] != 0xAA || m_InBuffer[3] > FramePayloadSize)
        return false;
    bool takingPayload = false;
    try {
        index = static_cast<uint16_t>(m_InBuffer[4] | (m_InBuffer[5] << 8));
        const uint16_t computed = TCrcCalculator::GetCRC16(m_InBuffer, 22, 0);
        const uint16_t received = static_cast<uint16_t>(m_InBuffer[22] | (m_InBuffer[23] << 8));
        if (computed != received) {
            LogMessage(ltError, QStringLiteral("CheckIncomingData (Connector)"),
                       QStringLiteral("CRC error! ") + Hex4(received) + QStringLiteral(" <> ") + Hex4(computed)
                           + QStringLiteral(" | ") + HexBytes(m_InBuffer, FrameSize));
            return false;
        }
        takingPayload = true;
        // Only as many payload bytes as byte 3 gives are copied: a length of 5 takes bytes 6 to
        // 10.
        data = QByteArray(reinterpret_cast<const char*>(m_InBuffer + FrameHeaderSize), m_InBuffer[3]);
        return true;
    } catch (const std::exception& e) {
        QString text = QString::fromLocal8Bit(e.what()) + QStringLiteral("\r\n") + StackText();
        if (takingPayload)
            text += QStringLiteral("\r\nBuffer = ") + HexBytes(m_InBuffer, 22);
        LogMessage(ltError, QStringLiteral("CheckIncomingData (Connector)"), text);
        data.clear();
        return false;
    }
}

void TConnector::DispatcheOnReceiveEvent(uint16_t index, const QByteArray& data)
{
    try {
        if (!GetIsConnected())
            return;
        // The lock stays held through every delivery, so DetachChannel blocks until a running
        // delivery is over.
        std::lock_guard lock(m_ChannelsLock);
        for (TChannel* channel : m_Channels)
            channel->GetDataFromConnector(index, data);
    } catch (const std::exception& e) {
        LogError(QStringLiteral("DispatcheOnReceiveEvent (Connector)"), e);
    }
}

void TConnector::AttachChannel(TChannel* channel)
{
    std::lock_guard lock(m_ChannelsLock);
    // A channel attached twice is listed once, so it never gets the same data twice.
    if (std::find(m_Channels.begin(), m_Channels.end(), channel) != m_Channels.end())
        return;
    // The data channel is served before the information channel.
    auto at = std::find_if(m_Channels.begin(), m_Channels.end(),
                           [&](TChannel* c) { return c->Index() > channel->Index(); });
    // Inserting before the first channel with a higher index keeps the list ascending, and an
    // equal index goes after the existing ones. Attaching 10 and then 6 gives the order 6, 10.
    m_Channels.insert(at, channel);
}

void TConnector::DetachChannel(TChannel* channel)
{
    std::lock_guard lock(m_ChannelsLock);
    // Erase-remove takes out every entry for the channel; a channel that is not in the list leaves
    // it unchanged.
    m_Channels.erase(std::remove(m_Channels.begin(), m_Channels.end(), channel), m_Channels.end());
}
