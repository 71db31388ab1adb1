/*
 * Collects the bytes a connector delivers for one channel index, splits them into messages by the
 * channel's split mode, and hands them out one per Read. The connector's thread appends to
 * m_InBuffer and wakes waiters when a terminator may have arrived. A reader waits in WaitForData,
 * then Read moves those bytes into m_Buffer, splits them into the m_OutBuffer queue and takes the
 * first message. Write clears all buffers and raises the generation, so a reader of an earlier
 * exchange learns it is superseded. Where both buffer locks are held, the out-buffer lock is taken
 * first and the in-buffer lock inside it.
 */
#include "Connection.Channel.h"

#include "Common.Logger.h"

#include <QRegularExpression>

namespace {

const QByteArray OkMarker = QByteArrayLiteral("\r\nOK\r\n");
// Only the first six bytes of the nine-byte error terminator are searched for; SplitData then
// waits for the rest.
const QByteArray ErrorMarker = QByteArrayLiteral("\r\nERRO");
constexpr int MarkerSize = 6;
constexpr int ErrorMarkerSize = 9;   // CR LF "ERROR" CR LF
// A six-byte marker split across deliveries needs up to five earlier bytes to be found; eight are
// kept.
constexpr int TailSize = 8;

QString IndexText(uint16_t index)
{
    return QStringLiteral("Index = ") + QString::number(index);
}

// Keeps at most BufferCapacity bytes, dropping the oldest. Returns the number dropped.
qsizetype Bound(QByteArray& buffer)
{
    // With a size of BufferCapacity + 10, the first 10 bytes go and 10 is returned.
    const qsizetype over = buffer.size() - TChannel::BufferCapacity;
    if (over <= 0)
        return 0;
    buffer.remove(0, over);
    return over;
}

void LogOverflow(const QString& sender, uint16_t index, qsizetype dropped)
{
    LogMessage(ltWarning, sender,
               IndexText(index) + QStringLiteral(", more than %1 bytes unread, %2 oldest bytes dropped")
                                      .arg(TChannel::BufferCapacity)
                                      .arg(dropped));
}

bool SplitData(QByteArray& buffer, QList<QByteArray>& messages, uint16_t index)
{
    bool consumed = false;
    for (;;) {
        // Whichever marker comes first is cut. The bytes before an OK marker become the message,
        // while an error is replaced by the fixed message "#ERROR#0#" and its preceding text is
        // dropped.
        const qsizetype ok = buffer.indexOf(OkMarker);
        const qsizetype err = buffer.indexOf(ErrorMarker);
        if (ok < 0 && err < 0)
            break;
        if (ok >= 0 && (err < 0 || ok < err)) {
            messages << buffer.left(ok);
            buffer.remove(0, ok + MarkerSize);
            consumed = true;
            LogMessage(ltDebug, QStringLiteral("RefreshOutBufferSplitAsData (Channel)"),
                       IndexText(index) + QStringLiteral(", BufferSize = ") + QString::number(buffer.size())
                           + QStringLiteral(" Data = \r\n") + RedactForLog(QString::fromUtf8(messages.last())));
            continue;
        }
        // An error marker is cut only once all of its nine bytes are there; cutting earlier
        // would run past the received data.
        if (buffer.size() - err < ErrorMarkerSize)
            break;
        messages << QByteArrayLiteral("#ERROR#0#");
        buffer.remove(0, err + ErrorMarkerSize);
        consumed = true;
        LogMessage(ltDebug, QStringLiteral("RefreshOutBufferSplitAsData (Channel)"),
                   IndexText(index) + QStringLiteral(", Data =  #ERROR#0#"));
    }
    return consumed;
}

bool SplitInformation(QByteArray& buffer, QList<QByteArray>& messages, uint16_t index)
{
    qsizetype a = buffer.indexOf('\x03');
    if (a < 0)
        return false;
    // A doubled ETX is only logged here; the second one is removed in a later round.
    if (a + 1 < buffer.size() && buffer.at(a + 1) == '\x03')
        LogMessage(ltDebug, QStringLiteral("RefreshOutBufferSplitAsInformation (Channel)"),
                   IndexText(index) + QStringLiteral(", garbage #3 found"));
    // A leading ETX is dropped alone. True with no message makes ReadLocked split again at once.
    if (a == 0) {
        LogMessage(ltDebug, QStringLiteral("RefreshOutBufferSplitAsInformation (Channel)"),
                   IndexText(index) + QStringLiteral(", clean garbage #3.."));
        buffer.remove(0, 1);
        return true;
    }
    // The loop stops at a leading ETX. For "ab\x03\x03cd\x03", "ab" is taken and "\x03cd\x03" is
    // left; the next round drops the ETX, and the one after yields "cd".
    while (a > 0) {
        messages << buffer.left(a);
        buffer.remove(0, a + 1);
        a = buffer.indexOf('\x03');
    }
    return true;
}

bool SplitLog(QByteArray& buffer, QList<QByteArray>& messages)
{
    bool consumed = false;
    for (qsizetype a = buffer.indexOf('\r'); a >= 0; a = buffer.indexOf('\r')) {
        messages << buffer.left(a);
        buffer.remove(0, a + 1);
        consumed = true;
    }
    return consumed;
}

bool SplitStatus(QByteArray& buffer, QList<QByteArray>& messages)
{
    bool consumed = false;
    for (;;) {
        qsizetype open = -1;
        qsizetype close = -1;
        // The pair is the first '}' after an '{', together with the last '{' before it. Bytes
        // before that '{' are discarded: "x{a{b}c" gives "b" and leaves "c".
        for (qsizetype i = 0; i < buffer.size(); ++i) {
            if (buffer.at(i) == '{') {
                open = i;
            } else if (buffer.at(i) == '}' && open >= 0) {
                close = i;
                break;
            }
        }
        if (close < 0)
            return consumed;
        messages << buffer.mid(open + 1, close - open - 1);
        buffer.remove(0, close + 1);
        consumed = true;
    }
}

} // namespace

QString RedactForLog(const QString& text)
{
    // Text without "PERM:" is returned without running the expression.
    if (!text.contains(QLatin1String("PERM:")))
        return text;
    // Everything after "PERM:name=" up to CR, LF or ETX becomes "***": "PERM:a.b=xyz\r\n" logs as
    // "PERM:a.b=***\r\n".
    static const QRegularExpression secret(QStringLiteral("(PERM:[A-Za-z0-9_.]+=)[^\\r\\n\\x03]*"));
    QString out = text;
    out.replace(secret, QStringLiteral("\\1***"));
    return out;
}

TChannel::TChannel(uint16_t index, TSplitMode splitMode, std::shared_ptr<TConnector> connector)
    : m_Index(index), m_SplitMode(splitMode)
{
    m_InBuffer.reserve(1024);
    m_Buffer.reserve(1024);
    // This attaches the channel, so deliveries can start before the constructor returns.
    SetConnector(std::move(connector));
}

TChannel::~TChannel()
{
    LogMessage(ltDebug, QStringLiteral("Destroy (Channel)"), IndexText(m_Index) + QStringLiteral(".."));
    // The flag is set first, so deliveries, reads and writes that start now return at once.
    m_OnTerminate = true;
    std::shared_ptr<TConnector> connector;
    {
        std::lock_guard lock(m_ConnectorLock);
        // The connector is taken out under the lock and detached outside it.
        connector.swap(m_Connector);
    }
    if (connector)
        connector->DetachChannel(this);   // no delivery runs into this object any more
    Wake();
    // Wait for anyone still inside a locked section.
    { std::lock_guard a(m_InBufferCriticalSection); }
    { std::lock_guard b(m_OutBufferCriticalSection); }
    LogMessage(ltDebug, QStringLiteral("Destroy (Channel)"), IndexText(m_Index) + QStringLiteral(" Done."));
}

// Returns a copy of the pointer, which keeps the connector alive while the caller uses it.
std::shared_ptr<TConnector> TChannel::Connector() const
{
    std::lock_guard lock(m_ConnectorLock);
    return m_Connector;
}

void TChannel::SetConnector(std::shared_ptr<TConnector> connector)
{
    std::shared_ptr<TConnector> old;
    {
        std::lock_guard lock(m_ConnectorLock);
        old = m_Connector;
        m_Connector = connector;
    }
    // The old connector is detached outside the lock, and only when it is really replaced.
    if (old && old != connector)
        old->DetachChannel(this);
    {
        // Both buffers are emptied, so no bytes of the previous connector mix with the new one's.
        // This also happens when the same connector is set again.
        std::lock_guard in(m_InBufferCriticalSection);
        m_InBuffer.clear();
        m_ReceivedTail.clear();
        m_MayBeComplete = false;
    }
    {
        std::lock_guard out(m_OutBufferCriticalSection);
        m_Buffer.clear();
        m_OutBuffer.clear();
    }
    if (connector && old != connector)
        connector->AttachChannel(this);
}

void TChannel::GetDataFromConnector(uint16_t index, const QByteArray& data)
{
    // Deliveries for other indices, empty deliveries and deliveries during destruction are
    // ignored.
    if (index != m_Index || data.isEmpty() || m_OnTerminate)
        return;
    qsizetype dropped = 0;
    bool signal = false;
    {
        std::lock_guard lock(m_InBufferCriticalSection);
        // A copy of the bytes, never a shared reference to the connector's buffer.
        m_InBuffer.append(data.constData(), data.size());
        dropped = Bound(m_InBuffer);
        // The test sees the tail from before this delivery, so a marker split between the tail and
        // data is found.
        if (MayCompleteMessage(m_SplitMode, m_ReceivedTail, data)) {
            m_MayBeComplete = true;
            signal = true;
        }
        m_ReceivedTail.append(data.constData(), data.size());
        if (m_ReceivedTail.size() > TailSize)
            m_ReceivedTail.remove(0, m_ReceivedTail.size() - TailSize);
    }
    // Waiters are notified, and the overflow logged, after the lock is released.
    if (signal)
        m_DataArrived.notify_all();
    if (dropped > 0)
        LogOverflow(QStringLiteral("GetDataFromConnector (Channel)"), m_Index, dropped);
}

bool TChannel::MayCompleteMessage(TSplitMode mode, const QByteArray& tail, const QByteArray& data)
{
    switch (mode) {
    case smData: {
        // A marker may straddle deliveries; an error marker counts from its first six bytes, so
        // a reader woken early simply waits again for the remaining three.
        const QByteArray window = tail + data;
        return window.contains(OkMarker) || window.contains(ErrorMarker);
    }
    case smInformation:
        // These terminators are single bytes, so the new bytes alone decide.
        return data.contains('\x03');
    case smLog:
        return data.contains('\r');
    case smStatus:
        return data.contains('}');
    }
    // An unknown mode always wakes the reader.
    return true;
}

bool TChannel::Split(TSplitMode mode, QByteArray& buffer, QList<QByteArray>& messages, uint16_t index)
{
    switch (mode) {
    case smData:
        return SplitData(buffer, messages, index);
    case smInformation:
        return SplitInformation(buffer, messages, index);
    case smLog:
        return SplitLog(buffer, messages);
    case smStatus:
        return SplitStatus(buffer, messages);
    }
    return false;
}

bool TChannel::Read(QString& data)
{
    if (m_OnTerminate)
        return false;
    std::lock_guard lock(m_OutBufferCriticalSection);
    return ReadLocked(data);
}

bool TChannel::Read(QString& data, uint64_t generation, bool& superseded)
{
    superseded = false;
    if (m_OnTerminate)
        return false;
    std::lock_guard lock(m_OutBufferCriticalSection);
    // A reader of an earlier exchange gets no data, so it cannot take the reply to a later Write.
    if (generation != m_Generation) {
        superseded = true;
        return false;
    }
    return ReadLocked(data);
}

// The caller holds the out-buffer lock; the in-buffer lock is taken inside it.
bool TChannel::ReadLocked(QString& data)
{
    try {
        {
            std::lock_guard in(m_InBufferCriticalSection);
            m_Buffer.append(m_InBuffer.constData(), m_InBuffer.size());
            m_InBuffer.resize(0);   // keeps its capacity for the next bytes
            // Everything received so far is now in m_Buffer, so the wake flag is cleared.
            m_MayBeComplete = false;
        }
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Read (TChannel)"), QStringLiteral("Data move, ") + QString::fromLocal8Bit(e.what()));
        throw;
    }
    try {
        // m_Buffer keeps unsplit bytes across reads, so it is bounded too.
        if (const qsizetype dropped = Bound(m_Buffer))
            LogOverflow(QStringLiteral("Read (Channel)"), m_Index, dropped);
        // Queued messages are handed out before any new split.
        if (m_OutBuffer.isEmpty()) {
            // A round that only dropped a stray terminator is followed by another at once.
            while (Split(m_SplitMode, m_Buffer, m_OutBuffer, m_Index) && m_OutBuffer.isEmpty()) {
            }
        }
        if (m_OutBuffer.isEmpty())
            return false;
        data = QString::fromUtf8(m_OutBuffer.takeFirst());
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Read (TChannel)"), e);
        throw;
    }
    // Only the data channel logs each message it reads.
    if (m_Index == DataChannelIndex)
        LogMessage(ltDebug, QStringLiteral("Read (Channel)"), IndexText(m_Index) + QStringLiteral(", Data = ") + RedactForLog(data));
    return true;
}

uint64_t TChannel::Write(const QString& data)
{
    if (m_OnTerminate)
        return 0;
    // Writers are serialised, so the clear and the send of two exchanges cannot interleave.
    std::lock_guard writing(m_WriteLock);
    const std::shared_ptr<TConnector> connector = Connector();
    if (!connector) {
        LogMessage(ltDebug, QStringLiteral("Write (Channel)"), IndexText(m_Index) + QStringLiteral(", Connector is not assigned"));
        // Without a connector nothing is sent, and the generation is not raised.
        return Generation();
    }
    LogMessage(ltDebug, QStringLiteral("Write (Channel)"), IndexText(m_Index) + QStringLiteral(", Data = ") + RedactForLog(data));
    uint64_t generation;
    {
        std::lock_guard out(m_OutBufferCriticalSection);
        // Unread replies of the previous exchange are dropped before the new command goes out. The
        // generation is raised under the out-buffer lock, which is also where Read checks it.
        ClearLocked();
        generation = ++m_Generation;
    }
    // A reader still waiting for the previous exchange learns at once that it is over.
    { std::lock_guard in(m_InBufferCriticalSection); }
    m_DataArrived.notify_all();
    connector->Write(m_Index, data.toUtf8());
    return generation;
}

void TChannel::ClearOutBuffer()
{
    std::lock_guard out(m_OutBufferCriticalSection);
    ClearLocked();
}

// The caller holds the out-buffer lock. The first count is of unread bytes, the second of queued
// messages.
void TChannel::ClearLocked()
{
    qsizetype unread = 0;
    {
        std::lock_guard in(m_InBufferCriticalSection);
        unread = m_InBuffer.size();
        m_InBuffer.clear();
        m_ReceivedTail.clear();
        m_MayBeComplete = false;
    }
    if (unread > 0)
        LogMessage(ltDebug, QStringLiteral("ClearOutBuffer (Channel)"),
                   IndexText(m_Index) + QStringLiteral(", Data count = ") + QString::number(unread));
    if (!m_OutBuffer.isEmpty())
        LogMessage(ltDebug, QStringLiteral("ClearOutBuffer (Channel)"),
                   IndexText(m_Index) + QStringLiteral(", Data count = ") + QString::number(m_OutBuffer.size()));
    m_Buffer.clear();
    m_OutBuffer.clear();
}

uint64_t TChannel::Generation() const
{
    return m_Generation.load();
}

// Returns on a possible complete message, a Wake, destruction, a new generation (generation 0
// disables that test) or the deadline. The reader still has to call Read, which may find nothing
// complete.
void TChannel::WaitForData(TClock::time_point deadline, uint64_t generation)
{
    std::unique_lock lock(m_InBufferCriticalSection);
    m_DataArrived.wait_until(lock, deadline, [&] {
        return m_MayBeComplete || m_WakeRequested || m_OnTerminate.load() || (generation != 0 && m_Generation.load() != generation);
    });
    // A Wake releases only the waits running now, not later ones.
    m_WakeRequested = false;
}

void TChannel::Wake()
{
    {
        // The flag is set under the waiters' lock, so a waiter about to check its condition cannot
        // miss it.
        std::lock_guard lock(m_InBufferCriticalSection);
        m_WakeRequested = true;
    }
    m_DataArrived.notify_all();
}
