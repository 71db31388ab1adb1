/*
 * Simulates the module's USB HID endpoint in process. Client writes go one at a time under
 * m_InMutex, through a pacing slot, the frame decoder and the line assembler, and complete
 * data-channel lines reach the line handler. Module Send calls go the other way: data is encoded
 * into reports that wait in m_Out with a release time until Read takes them. m_Mutex guards the
 * session flags, the outgoing queue, the counters and the statistics, and m_Cv wakes readers on
 * new reports, Close, Unplug or Plug. Wherever both locks are held, m_InMutex is taken first.
 */
#include "Sim.HIDDevice.h"

#include <cstring>
#include <thread>

namespace {
// Reports the client has not read yet are capped like a device's buffer would cap them.
constexpr size_t kMaxQueuedReports = 20000;
}

TSimHIDDevice::TSimHIDDevice(TLineHandler handler) : m_Handler(std::move(handler)) {}

TSimHIDDevice::~TSimHIDDevice()
{
    Close();
}

int TSimHIDDevice::Fail(int code, const QString& text)
{
    m_ErrorCode = code;
    m_ErrorText = text;
    return -1;
}

TSimHIDDevice::TClock::duration TSimHIDDevice::ReportInterval() const
{
    // A rate of zero or below turns pacing off, so write and read slots collapse to now. Otherwise
    // the interval is 1/rate ms; for example, 0.25 reports per ms gives 4 ms per report.
    if (m_ReportsPerMs <= 0)
        return TClock::duration::zero();
    return std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double, std::milli>(1.0 / m_ReportsPerMs));
}

void TSimHIDDevice::SetOpenHandler(std::function<void()> handler)
{
    m_OpenHandler = std::move(handler);
}

bool TSimHIDDevice::Open()
{
    {
        std::lock_guard<std::mutex> in(m_InMutex);
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (!m_Present) {
            Fail(ErrorNotFound, QStringLiteral("no module device present"));
            return false;
        }
        // Opening a session that already works does nothing and does not run the open handler
        // again. A broken session, after Unplug and then Plug, is restarted instead.
        if (m_Open && !m_Broken)
            return true;
        m_Open = true;
        m_Broken = false;
        // Reports left from an earlier session are discarded but still counted in m_Left, so
        // LeftUpTo marks taken before reopening come true. The decoder and line assembler are
        // reset so no partial frame or line carries over; they belong to the receive path, which
        // is why m_InMutex is held too.
        m_Left += qint64(m_Out.size());
        m_Out.clear();
        m_Decoder.Reset();
        m_Lines.Reset();
    }
    // Called under the receive lock, like the line handler, so Detach waits for it.
    std::lock_guard<std::mutex> in(m_InMutex);
    if (m_OpenHandler)
        m_OpenHandler();
    return true;
}

void TSimHIDDevice::Close()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Clearing m_Broken lets the next Open, once plugged, start fresh. Queued reports count both
    // as dropped and as having left, and waiting readers wake to see the closed state.
    m_Open = false;
    m_Broken = false;
    m_Stats.ReportsDropped += qint64(m_Out.size());
    m_Left += qint64(m_Out.size());
    m_Out.clear();
    m_Cv.notify_all();
}

bool TSimHIDDevice::IsOpen() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Open && !m_Broken;
}

bool TSimHIDDevice::IsPresent() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Present;
}

bool TSimHIDDevice::IsUp() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Present && m_Open && !m_Broken;
}

int TSimHIDDevice::ErrorCode() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_ErrorCode;
}

QString TSimHIDDevice::ErrorText() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_ErrorText;
}

TSimLinkStats TSimHIDDevice::Stats() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Stats;
}

int TSimHIDDevice::QueuedReports() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return int(m_Out.size());
}

qint64 TSimHIDDevice::QueuedSoFar() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Queued;
}

// m_Left only grows, whether reports are read, evicted or discarded, so once this is true for a
// mark it stays true.
bool TSimHIDDevice::LeftUpTo(qint64 mark) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Left >= mark;
}

void TSimHIDDevice::SetReportsPerMs(double reportsPerMs)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_ReportsPerMs = reportsPerMs;
}

int TSimHIDDevice::Write(const uint8_t* report, int size)
{
    // Held for the whole call, sleep included, so writers run one at a time and take their slots
    // in order. The decoder and line assembler are only touched under this lock.
    std::unique_lock<std::mutex> in(m_InMutex);
    TClock::time_point slot;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (!m_Open)
            return Fail(ErrorIo, QStringLiteral("device not open"));
        if (m_Broken)
            return Fail(ErrorDeviceNotConnected, QStringLiteral("device disconnected"));
        if (report == nullptr || size != ReportSize)
            return Fail(ErrorIo, QStringLiteral("a report is %1 bytes").arg(ReportSize));
        const TClock::time_point now = TClock::now();
        // Slots are handed out one interval apart: with a 2 ms interval, three writes arriving
        // together get now, now+2 ms and now+4 ms.
        slot = std::max(now, m_NextWriteSlot);
        m_NextWriteSlot = slot + ReportInterval();
    }
    // The interrupt pipe takes one report per interval; writers wait their turn.
    if (slot > TClock::now())
        std::this_thread::sleep_until(slot);

    QList<TSimFrameDecoder::TFrame> frames;
    const int badBefore = m_Decoder.BadCrcFrames();
    // Decoding runs outside m_Mutex. The new CRC failures are the difference in the decoder's
    // counter across this report.
    const bool good = m_Decoder.FeedReport(report, size, &frames);
    QList<TSimLineAssembler::TLine> lines;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Unplug may have happened during the sleep; the report's frames are then thrown away and
        // never reach the module.
        if (m_Broken)
            return Fail(ErrorDeviceNotConnected, QStringLiteral("device disconnected"));
        ++m_Stats.ReportsIn;
        if (!good)
            ++m_Stats.BadReportsIn;
        m_Stats.BadCrcFramesIn += m_Decoder.BadCrcFrames() - badBefore;
        for (const auto& f : frames) {
            if (f.Channel != DataChannel) {
                ++m_Stats.ForeignFramesIn;
                continue;
            }
            ++m_Stats.FramesIn;
            m_Stats.BytesIn += f.Payload.size();
        }
    }
    for (const auto& f : frames)
        if (f.Channel == DataChannel)
            m_Lines.Feed(f.Payload, &lines);
    // Handed over while the receive lock is held, so lines of concurrent writers keep their order.
    if (m_Handler)
        for (const auto& l : lines)
            m_Handler(TLine{l.Text, l.TooLong});
    return ReportSize;
}

int TSimHIDDevice::Read(uint8_t* report, int size, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    // This check comes before the open and broken checks, so a short buffer gives ErrorIo even on
    // a disconnected device.
    if (report == nullptr || size < ReportSize)
        return Fail(ErrorIo, QStringLiteral("buffer smaller than a report"));
    const bool unlimited = timeoutMs < 0;
    // With a negative timeout the deadline is never used. The loop then waits only for the front
    // report's release time or a notification.
    const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(unlimited ? 0 : timeoutMs);
    for (;;) {
        if (!m_Open)
            return Fail(ErrorIo, QStringLiteral("device not open"));
        if (m_Broken)
            return Fail(ErrorDeviceNotConnected, QStringLiteral("device disconnected"));
        const TClock::time_point now = TClock::now();
        bool haveWake = !unlimited;
        TClock::time_point wake = deadline;
        // Only the front report is examined. Release times are queued in non-decreasing order, so
        // no report behind it can be due earlier.
        if (!m_Out.empty()) {
            const TQueuedReport& front = m_Out.front();
            if (front.At <= now) {
                std::memcpy(report, front.Bytes.constData(), ReportSize);
                m_Out.pop_front();
                ++m_Left;
                ++m_Stats.ReportsRead;
                return ReportSize;
            }
            if (!haveWake || front.At < wake)
                wake = front.At;
            haveWake = true;
        }
        // A timeout of zero polls: with nothing released it returns 0 at once. Passing the
        // deadline also returns 0, not an error.
        if (!unlimited && now >= deadline)
            return 0;
        // Wakes at the deadline or at the front report's release time, whichever is earlier, or on
        // a notification from Send, Close, Unplug or Plug. Every wake re-runs all the checks.
        if (haveWake)
            m_Cv.wait_until(lock, wake);
        else
            m_Cv.wait(lock);
    }
}

void TSimHIDDevice::Send(uint16_t channel, const QByteArray& data, const TSimSendOptions& options)
{
    if (data.isEmpty() && options.GarbageBytes <= 0)
        return;
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!(m_Present && m_Open && !m_Broken)) {
        // No reports are built without a working session; the dropped count is an estimate of
        // frames times 24 bytes over 60 per report, plus one. For example, 40 bytes give 3 frames,
        // which is 72 bytes, 72/60 = 1, so 2.
        m_Stats.ReportsDropped += (data.size() + 15) / 16 * 24 / 60 + 1;
        return;
    }
    QByteArray stream;
    for (int i = 0; i < options.GarbageBytes; ++i) {
        uint8_t b = uint8_t(m_Random() & 0xFF);
        // 0x55 is the first sync byte of a frame, so garbage never contains it and no frame
        // candidate can start inside the garbage.
        if (b == 0x55)
            b = 0x54;
        stream.append(char(b));
    }
    QByteArray frames = m_Encoder.Frames(channel, data);
    if (!frames.isEmpty() && (options.InsertBadCrc || options.CorruptFirst)) {
        QByteArray bad = frames.left(TSimFrameEncoder::FrameSize);
        // Flipping bits in both stored CRC bytes makes the copy fail its check while its header
        // still looks like a frame, so the decoder counts it as a bad CRC.
        bad[22] = char(bad[22] ^ 0x5A);
        bad[23] = char(bad[23] ^ 0xA5);
        if (options.CorruptFirst)
            frames.replace(0, TSimFrameEncoder::FrameSize, bad);
        else
            stream += bad;
    }
    stream += frames;
    // Counts payload only, not garbage, frame headers or the bad copy.
    m_Stats.BytesOut += data.size();

    const TClock::time_point now = TClock::now();
    const TClock::duration interval = ReportInterval();
    for (const QByteArray& r : TSimFrameEncoder::Reports(stream)) {
        // At the cap, the oldest unread report is evicted and counted both as dropped and as
        // having left.
        if (m_Out.size() >= kMaxQueuedReports) {
            m_Out.pop_front();
            ++m_Left;
            ++m_Stats.ReportsDropped;
        }
        // Release times follow on from any reports still pending, one interval apart, so a burst
        // is released at the link's rate.
        const TClock::time_point at = std::max(now, m_NextReadSlot);
        m_NextReadSlot = at + interval;
        m_Out.push_back(TQueuedReport{r, at});
        ++m_Queued;
        ++m_Stats.ReportsOut;
        if (channel == DataChannel)
            ++m_Stats.DataReportsOut;
    }
    m_Cv.notify_all();
}

void TSimHIDDevice::Unplug()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Present = false;
    // Only an open session breaks; a closed device just disappears.
    if (m_Open)
        m_Broken = true;
    m_Stats.ReportsDropped += qint64(m_Out.size());
    m_Left += qint64(m_Out.size());
    m_Out.clear();
    m_Cv.notify_all();
}

void TSimHIDDevice::Detach()
{
    {
        std::lock_guard<std::mutex> in(m_InMutex);
        // Clearing the handlers under m_InMutex waits for any Write or Open that is running them,
        // so neither handler is called after this block.
        m_Handler = nullptr;
        m_OpenHandler = nullptr;
    }
    Unplug();
}

void TSimHIDDevice::Plug()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Present = true;
    m_Cv.notify_all();
}
