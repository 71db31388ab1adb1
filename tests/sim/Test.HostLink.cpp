/*
 * Links a test client to a simulated device by starting a reader thread in the constructor. That
 * thread waits until Open enables reading, then pulls 65-byte reports, slides each stream byte
 * through a 24-byte window to find CRC-checked frames, and routes channel 6 payloads to m_Data and
 * channel 10 payloads to m_Info. Split turns both buffers into replies and information messages
 * under m_Mutex and wakes m_Cv, which the waiting calls sleep on. Sending runs the other way under
 * a separate write mutex. Close stops reads but not the thread, which ends only in the destructor.
 */
#include "Test.HostLink.h"

#include "Common.CRC.h"

#include <cstring>

// Example: Text "a\r\n\r\nb\r\n" cleans to "a\r\rb\r", collapses to "a\rb\r" and splits to "a",
// "b", "". Dropping the last piece leaves two rows.
QStringList THostReply::Rows() const
{
    QString t = Clean();
    while (t.contains(QStringLiteral("\r\r")))
        t.replace(QStringLiteral("\r\r"), QStringLiteral("\r"));
    QStringList pieces = t.split(QLatin1Char('\r'));
    pieces.removeLast();
    return pieces;
}

THostLink::THostLink(THIDDevice* device) : m_Device(device)
{
    m_Reader = std::thread([this] { ReaderLoop(); });
}

THostLink::~THostLink()
{
    // The notify is sent under the lock so that a reader about to wait cannot miss it. A reader
    // inside Read sees m_Stop after that call returns, which takes at most its 200 ms timeout.
    m_Stop = true;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Cv.notify_all();
    }
    m_Device->Close();
    m_Reader.join();
}

bool THostLink::Open()
{
    if (!m_Device->Open())
        return false;
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The buffers, the window fill and any earlier read error are reset so that bytes from a
    // previous session cannot complete a frame or a reply. Clearing m_ReadError also lets the
    // reader's wait pass again.
    m_Data.clear();
    m_Replies.clear();
    m_Info.clear();
    m_Filled = 0;
    m_ReadError = 0;
    m_Reading = true;
    m_Cv.notify_all();
    return true;
}

void THostLink::Close()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Reading = false;
    }
    m_Device->Close();
}

QByteArray THostLink::Frame(uint8_t counter, uint16_t channel, const QByteArray& payload)
{
    // A frame is always 24 bytes. Payloads shorter than 16 bytes leave zero padding, which the CRC
    // covers too.
    QByteArray f(24, '\0');
    auto* b = reinterpret_cast<uint8_t*>(f.data());
    b[0] = 0x55;
    b[1] = 0xAA;
    b[2] = counter;
    b[3] = uint8_t(payload.size());
    b[4] = uint8_t(channel & 0xFF);
    b[5] = uint8_t(channel >> 8);
    std::memcpy(b + 6, payload.constData(), size_t(payload.size()));
    const uint16_t crc = TCrcCalculator::GetCRC16(b, 22, 0);
    b[22] = uint8_t(crc & 0xFF);
    b[23] = uint8_t(crc >> 8);
    return f;
}

QList<QByteArray> THostLink::Encode(uint16_t channel, const QByteArray& data)
{
    QByteArray stream;
    for (qsizetype pos = 0; pos < data.size(); pos += 16) {
        stream += Frame(m_Counter, channel, data.mid(pos, 16));
        // The counter wraps from 254 back to 1, so it starts at 1 and never takes 0 or 255.
        m_Counter = m_Counter >= 254 ? 1 : uint8_t(m_Counter + 1);
    }
    QList<QByteArray> reports;
    // Frames are packed end to end without regard to frame borders. Example: 40 bytes of text make
    // frames of 16, 16 and 8 bytes, 72 stream bytes in all, sent as reports carrying 60 and 12
    // bytes.
    for (qsizetype pos = 0; pos < stream.size(); pos += 60) {
        const QByteArray part = stream.mid(pos, 60);
        QByteArray r(65, '\0');
        r[1] = 1;
        r[2] = char(part.size());
        std::memcpy(r.data() + 5, part.constData(), size_t(part.size()));
        reports << r;
    }
    return reports;
}

bool THostLink::WriteReports(const QList<QByteArray>& reports)
{
    for (const QByteArray& r : reports)
        if (m_Device->Write(reinterpret_cast<const uint8_t*>(r.constData()), int(r.size())) != THIDDevice::ReportSize)
            return false;
    return true;
}

bool THostLink::Send(const QByteArray& data, uint16_t channel)
{
    std::lock_guard<std::mutex> lock(m_WriteMutex);
    return WriteReports(Encode(channel, data));
}

void THostLink::ClearReplies()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Data.clear();
    m_Replies.clear();
}

THostReply THostLink::Exchange(const QString& line, int timeoutMs)
{
    // Old replies and unread data are dropped first so that the reply returned belongs to this
    // line.
    ClearReplies();
    if (!Send(line.toUtf8() + "\r\n"))
        return THostReply();
    return NextReply(timeoutMs);
}

THostReply THostLink::NextReply(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    // On timeout a default reply comes back with Received false.
    if (!m_Cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !m_Replies.empty(); }))
        return THostReply();
    THostReply r = m_Replies.front();
    m_Replies.pop_front();
    return r;
}

QByteArray THostLink::PendingData() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Data;
}

// The lists are copied element by element: a shallow copy would share its array with the
// reader thread, which then grows it in place once the copy is gone.
QList<QByteArray> THostLink::Frames() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    QList<QByteArray> copy;
    copy.reserve(m_Frames.size());
    for (const QByteArray& f : m_Frames)
        copy.append(f);
    return copy;
}

void THostLink::ClearFrames()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Frames.clear();
}

QStringList THostLink::Infos() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    QStringList copy;
    copy.reserve(m_Infos.size());
    for (const QString& i : m_Infos)
        copy.append(i);
    return copy;
}

void THostLink::ClearInfos()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Infos.clear();
}

QString THostLink::WaitInfo(const QString& contains, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    QString found;
    // Every message received so far is searched, including those that arrived before the call. The
    // first match is returned, or an empty text on timeout.
    m_Cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const QString& i : m_Infos)
            if (i.contains(contains)) {
                found = i;
                return true;
            }
        return false;
    });
    return found;
}

bool THostLink::WaitReadError(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    return m_Cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_ReadError != 0; });
}

void THostLink::FeedByte(uint8_t b)
{
    // Shifting one byte at a time lets a frame start at any offset in the stream. A length above
    // 16 is rejected before the CRC is computed.
    std::memmove(m_Window, m_Window + 1, 23);
    m_Window[23] = b;
    if (m_Filled < 24)
        ++m_Filled;
    if (m_Filled < 24 || m_Window[0] != 0x55 || m_Window[1] != 0xAA || m_Window[3] > 16)
        return;
    const uint16_t crc = TCrcCalculator::GetCRC16(m_Window, 22, 0);
    // The CRC covers bytes 0 to 21 and is stored low byte first in bytes 22 and 23.
    if (crc != uint16_t(m_Window[22] | (m_Window[23] << 8))) {
        ++m_BadCrc;
        return;
    }
    m_Frames << QByteArray(reinterpret_cast<const char*>(m_Window), 24);
    const uint16_t channel = uint16_t(m_Window[4] | (m_Window[5] << 8));
    const QByteArray payload(reinterpret_cast<const char*>(m_Window + 6), m_Window[3]);
    if (channel == 6)
        m_Data += payload;
    else if (channel == 10)
        m_Info += payload;
}

void THostLink::Split()
{
    static const QByteArray ok("\r\nOK\r\n");
    static const QByteArray err("\r\nERROR\r\n");
    for (;;) {
        const qsizetype o = m_Data.indexOf(ok);
        // Only "\r\nERRO" is searched, so a marker cut short by a report border is still found.
        // Whichever marker comes first closes the reply.
        const qsizetype e = m_Data.indexOf("\r\nERRO");
        if (o < 0 && e < 0)
            break;
        THostReply r;
        r.Received = true;
        if (o >= 0 && (e < 0 || o < e)) {
            r.Ok = true;
            r.Text = QString::fromUtf8(m_Data.left(o));
            m_Data.remove(0, o + ok.size());
        } else {
            if (m_Data.size() < e + err.size())
                break;   // the rest of the error marker is still on its way
            r.Ok = false;
            // An ERROR reply keeps no text, and the bytes before the marker are dropped.
            m_Data.remove(0, e + err.size());
        }
        m_Replies.push_back(r);
    }
    for (;;) {
        const qsizetype end = m_Info.indexOf('\x03');
        if (end < 0)
            break;
        // Consecutive 0x03 bytes produce no empty messages.
        if (end > 0)
            m_Infos << QString::fromUtf8(m_Info.left(end));
        m_Info.remove(0, end + 1);
    }
}

void THostLink::ReaderLoop()
{
    uint8_t report[THIDDevice::ReportSize];
    while (!m_Stop) {
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            // After a read error the reader stays parked until Open clears m_ReadError or the
            // destructor sets m_Stop.
            m_Cv.wait(lock, [&] { return m_Stop || (m_Reading && m_ReadError == 0); });
            if (m_Stop)
                return;
        }
        // Zero means the 200 ms ran out, so the loop goes back and checks m_Stop again.
        const int n = m_Device->Read(report, sizeof report, 200);
        if (n == 0)
            continue;
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (n < 0) {
            // A failed read after Close is not recorded as an error.
            if (m_Reading)
                m_ReadError = m_Device->ErrorCode();
            m_Cv.notify_all();
            continue;
        }
        ++m_ReportsRead;
        // Only reports with ID 0, type byte 1 and at most 60 stream bytes are used. The stream
        // bytes start at offset 5.
        if (report[0] != 0 || report[1] != 1 || report[2] > 60)
            continue;
        m_StreamBytes += report[2];
        for (int i = 0; i < report[2]; ++i)
            FeedByte(report[5 + i]);
        Split();
        m_Cv.notify_all();
    }
}
