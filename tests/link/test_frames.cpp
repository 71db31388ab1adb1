// The link frame in both directions: the base connector's frame check and dispatch, and the USB
// connector's frame and report building, reading, reopening and write serialisation, against a
// scripted device.

#include "Common.CRC.h"
#include "Connection.Channel.h"
#include "HID.Connector.h"
#include "LinkTestSupport.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <thread>

namespace {

// A frame is always TConnector::FrameSize bytes, even for a shorter payload, and is built into a
// stack buffer and then copied out.
QByteArray Frame(uint8_t counter, uint16_t index, const QByteArray& payload)
{
    uint8_t f[TConnector::FrameSize];
    TConnector::BuildFrame(counter, index, reinterpret_cast<const uint8_t*>(payload.constData()), payload.size(), f);
    return QByteArray(reinterpret_cast<const char*>(f), TConnector::FrameSize);
}

// Feeds bytes through the frame check and lists what it found.
class TFrameProbe : public TScriptedConnector {
public:
    struct Found {
        // AtByte is the offset of the byte that completed the frame, so consecutive frames show
        // the frame size between them.
        qsizetype AtByte;
        uint16_t Index;
        QByteArray Data;
    };
    // The check takes one byte per call and keeps its state between calls and between Feed calls,
    // so one probe serves a whole test.
    QList<Found> Feed(const QByteArray& bytes)
    {
        QList<Found> out;
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            uint16_t index = 0;
            QByteArray data;
            if (CheckIncomingData(static_cast<uint8_t>(bytes[i]), index, data))
                out << Found{i, index, data};
        }
        return out;
    }
};

TEST(FrameCheck, EveryPayloadLengthRoundTrips)
{
    TFrameProbe probe;
    for (int length = 0; length <= 16; ++length) {
        // The source string is longer than 16, so left(length) gives exactly length bytes for
        // every length up to 16.
        const QByteArray payload = QByteArray("0123456789abcdefXYZ").left(length);
        const auto found = probe.Feed(Frame(9, 0x1234, payload));
        ASSERT_EQ(found.size(), 1) << length;
        EXPECT_EQ(found[0].Index, 0x1234);
        EXPECT_EQ(found[0].Data, payload);
    }
}

TEST(FrameCheck, FrameLayoutIsLittleEndianWithCrcOverTheFirst22Bytes)
{
    const QByteArray f = Frame(3, DataChannelIndex, "AB");
    // Bytes 0–1 are the start marker, 2 the counter, 3 the payload length, 4–5 the index with the
    // low byte first, and 6–21 the payload padded with zeros.
    const QByteArray head = QByteArray::fromHex("55aa0302060041420000000000000000000000000000");
    EXPECT_EQ(f.left(22), head);
    // The CRC covers bytes 0–21 with a start value of 0. It is stored low byte first in bytes
    // 22–23.
    const uint16_t crc = TCrcCalculator::GetCRC16(reinterpret_cast<const uint8_t*>(f.constData()), 22, 0);
    EXPECT_EQ(static_cast<uint8_t>(f[22]), crc & 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(f[23]), crc >> 8);
}

TEST(FrameCheck, LengthAbove16IsNoCandidateAndLogsNothing)
{
    TLogCapture log;
    TFrameProbe probe;
    QByteArray f = Frame(1, 6, "x");
    // Byte 3 is the length. A value above 16 rejects the candidate before any CRC is computed, so
    // nothing is logged.
    f[3] = 17;
    EXPECT_TRUE(probe.Feed(f).isEmpty());
    EXPECT_EQ(log.Count(QStringLiteral("CRC error!")), 0);
}

TEST(FrameCheck, BadCrcIsLoggedOnceAndTheNextFrameStillFound)
{
    TLogCapture log;
    TFrameProbe probe;
    QByteArray bad = Frame(1, 6, "bad");
    // Only the CRC's high byte is altered. The frame is otherwise well formed, so it reaches the
    // CRC comparison.
    bad[23] = static_cast<char>(bad[23] ^ 0x5A);
    const auto found = probe.Feed(bad + Frame(2, 6, "good"));
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].Data, QByteArray("good"));
    const QStringList lines = log.Lines().filter(QStringLiteral("CRC error! "));
    ASSERT_EQ(lines.size(), 1);
    // The line must show the computed and received CRCs as four hex digits each, then every byte
    // of the rejected frame in upper-case hex, each followed by a space.
    EXPECT_TRUE(lines[0].contains(QRegularExpression(QStringLiteral("CRC error! [0-9A-F]{4} <> [0-9A-F]{4} \\| (55 AA 01 03 06 00 62 61 64 (00 ){13}[0-9A-F]{2} [0-9A-F]{2} )$"))))
        << lines[0].toStdString();
}

TEST(FrameCheck, BackToBackFramesAreFound24BytesApartAfterGarbage)
{
    TFrameProbe probe;
    // The garbage contains the start marker, so the check must drop a false start and still catch
    // the frame that follows.
    const QByteArray garbage = QByteArray::fromHex("00ff55aa1399");
    const auto found = probe.Feed(garbage + Frame(1, 6, "one") + Frame(2, 10, "two"));
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[1].AtByte - found[0].AtByte, 24);
    EXPECT_EQ(found[0].Data, QByteArray("one"));
    EXPECT_EQ(found[1].Index, 10);
}

TEST(Dispatch, RoutesByIndexAndDropsWhileNotConnected)
{
    auto connector = std::make_shared<TScriptedConnector>();
    TChannel data(DataChannelIndex, smData, connector);
    TChannel info(InformationChannelIndex, smInformation, connector);
    QString m;
    // A message delivered while the connector is not connected is dropped and never reaches the
    // channel.
    connector->SetConnected(false);
    connector->Deliver("a\r\nOK\r\n", DataChannelIndex);
    EXPECT_FALSE(data.Read(m));
    connector->SetConnected(true);
    connector->Deliver("b\r\nOK\r\n", DataChannelIndex);
    connector->Deliver("S:1\x03", InformationChannelIndex);
    // Index 11 belongs to neither channel, so this message is dropped.
    connector->Deliver("c\r\nOK\r\n", 11);
    ASSERT_TRUE(data.Read(m));
    EXPECT_EQ(m, QStringLiteral("b"));
    // Each Read takes one message, so the single delivered reply can be read once.
    EXPECT_FALSE(data.Read(m));
    ASSERT_TRUE(info.Read(m));
    EXPECT_EQ(m, QStringLiteral("S:1"));
}

// ---------------------------------------------------------------------------------------------
// Reports

struct Decoded {
    QList<int> streamCounts;   // n of every report
    QList<QByteArray> frames;
};

// Each report is 65 bytes. Byte 0 is 0, byte 1 is 1, and byte 2 is the count n of stream bytes,
// which start at byte 5. Every byte after them is zero. The streams of all reports are joined and
// cut into 24-byte frames. EXPECT is used rather than ASSERT, so one bad report still lets the
// rest be decoded.
Decoded Decode(const QList<QByteArray>& reports)
{
    Decoded d;
    QByteArray stream;
    for (const QByteArray& r : reports) {
        EXPECT_EQ(r.size(), 65);
        EXPECT_EQ(r[0], 0);
        EXPECT_EQ(r[1], 1);
        d.streamCounts << static_cast<uint8_t>(r[2]);
        stream += r.mid(5, static_cast<uint8_t>(r[2]));
        EXPECT_EQ(r.mid(5 + static_cast<uint8_t>(r[2])), QByteArray(60 - static_cast<uint8_t>(r[2]), '\0'));
    }
    for (qsizetype i = 0; i + 24 <= stream.size(); i += 24)
        d.frames << stream.mid(i, 24);
    // Frames are laid end to end across reports, so only the joined stream, not each report, must
    // hold whole frames.
    EXPECT_EQ(stream.size() % 24, 0);
    return d;
}

struct ReportCase {
    int bytes;
    QList<int> frameLengths;
    QList<int> streamCounts;
};

class ReportBuilding : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ReportBuilding, FramesOf16BytesLaidEndToEndIn60ByteReports)
{
    const ReportCase& c = GetParam();
    uint8_t counter = 1;
    const QByteArray text(c.bytes, 'q');
    const Decoded d = Decode(THIDConnector::BuildReports(DataChannelIndex, text, counter));
    EXPECT_EQ(d.streamCounts, c.streamCounts);
    QList<int> lengths;
    QByteArray payload;
    for (const QByteArray& f : d.frames) {
        lengths << f[3];
        payload += f.mid(6, f[3]);
        EXPECT_EQ(f.mid(6 + f[3], 16 - f[3]), QByteArray(16 - f[3], '\0'));
    }
    EXPECT_EQ(lengths, c.frameLengths);
    EXPECT_EQ(payload, text);
}

// A report carries at most 60 stream bytes, which is two and a half frames. 48 bytes make 3
// frames, which is 72 stream bytes, sent as 60 + 12. 80 bytes make 5 frames, which is 120, sent as
// 60 + 60. An empty text makes no report.
INSTANTIATE_TEST_SUITE_P(Sizes, ReportBuilding,
                         ::testing::Values(ReportCase{0, {}, {}}, ReportCase{1, {1}, {24}}, ReportCase{16, {16}, {24}},
                                           ReportCase{17, {16, 1}, {48}}, ReportCase{32, {16, 16}, {48}},
                                           ReportCase{48, {16, 16, 16}, {60, 12}},
                                           ReportCase{80, {16, 16, 16, 16, 16}, {60, 60}}));

TEST(ReportBuilding, CounterRuns1To254AndWrapsTo1AcrossCalls)
{
    // The counter is passed by reference, so it carries on from one call to the next.
    uint8_t counter = 1;
    QList<int> seen;
    for (int call = 0; call < 3; ++call) {
        const Decoded d = Decode(THIDConnector::BuildReports(6, QByteArray(100 * 16, 'x'), counter));
        for (const QByteArray& f : d.frames)
            seen << static_cast<uint8_t>(f[2]);
    }
    // Each call sends 100 full frames, so three calls give 300. Counters 1–254 are followed by 1
    // again, so frame 254 has counter 1.
    ASSERT_EQ(seen.size(), 300);
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(seen[i], i % 254 + 1) << i;
}

TEST(ReportBuilding, TextIsCutAt65535Bytes)
{
    uint8_t counter = 1;
    const Decoded d = Decode(THIDConnector::BuildReports(6, QByteArray(70000, 'z'), counter));
    int total = 0;
    for (const QByteArray& f : d.frames)
        total += f[3];
    // Each frame's byte 3 holds its payload length, so the sum is the number of text bytes sent.
    EXPECT_EQ(total, 65535);
}

// A device whose module side the test scripts.
class TScriptedDevice : public THIDDevice {
public:
    // The device records every Open. When it is absent, Open fails without marking it open.
    bool Open() override
    {
        std::lock_guard l(m);
        ++opens;
        if (!present)
            return false;
        open = true;
        if (openDelayMs > 0) {
            // A slow USB stack: the device is open, the call not yet over.
            m.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(openDelayMs));
            m.lock();
        }
        return true;
    }
    void Close() override
    {
        std::lock_guard l(m);
        open = false;
        // Closing wakes any blocked Read, which then fails because the device is no longer open.
        cv.notify_all();
    }
    bool IsOpen() const override { std::lock_guard l(m); return open; }
    // Each scan is counted and time-stamped, so tests can check how often the connector looks for
    // the device.
    bool IsPresent() const override
    {
        std::lock_guard l(m);
        ++scans;
        scanTimes << std::chrono::steady_clock::now();
        return present;
    }
    int Write(const uint8_t* report, int size) override
    {
        std::lock_guard l(m);
        written << QByteArray(reinterpret_cast<const char*>(report), size);
        return size;
    }
    // A negative timeout waits 100 seconds. When the device is unplugged, Read returns -1 with
    // ErrorDeviceNotConnected; when it is closed, -1 with ErrorIo. It returns 0 when the wait ends
    // with nothing queued. Otherwise it copies at most size bytes and returns the report's full
    // length.
    int Read(uint8_t* report, int size, int timeoutMs) override
    {
        std::unique_lock l(m);
        ++reading;
        const auto released = [&] { return !open || gone || !toRead.empty(); };
        if (holdReads) {
            // Held reads ignore their own limit. They wait until they are released or the test
            // sets closing, and then wait at most 2000 ms more.
            cv.wait(l, [&] { return released() || closing; });
            cv.wait_for(l, std::chrono::milliseconds(2000), released);
        } else {
            cv.wait_for(l, std::chrono::milliseconds(timeoutMs < 0 ? 100000 : timeoutMs), released);
        }
        --reading;
        if (!open || gone) {
            error = gone ? ErrorDeviceNotConnected : ErrorIo;
            return -1;
        }
        if (toRead.empty()) {
            ++readsTimedOut;
            return 0;
        }
        const QByteArray r = toRead.front();
        toRead.pop_front();
        memcpy(report, r.constData(), std::min<qsizetype>(size, r.size()));
        return static_cast<int>(r.size());
    }
    int ErrorCode() const override { std::lock_guard l(m); return error; }
    QString ErrorText() const override { return QString(); }

    void Push(const QByteArray& report)
    {
        std::lock_guard l(m);
        toRead.push_back(report);
        cv.notify_all();
    }
    void Unplug()
    {
        std::lock_guard l(m);
        gone = true;
        present = false;
        cv.notify_all();
    }
    // Plug only makes the device findable again. Opening it is left to the connector, which must
    // find it by scanning.
    void Plug()
    {
        std::lock_guard l(m);
        gone = false;
        present = true;
    }

    mutable std::mutex m;
    std::condition_variable cv;
    bool present = true;
    bool open = false;
    bool gone = false;
    int opens = 0;
    int openDelayMs = 0;
    mutable int scans = 0;
    mutable QList<std::chrono::steady_clock::time_point> scanTimes;
    int error = 0;
    // Reads held until something releases them, whatever time limit they were given; once the
    // test says the device is being closed, a held read gives up two seconds later.
    bool holdReads = false;
    bool closing = false;
    int reading = 0;         // reads under way
    int readsTimedOut = 0;   // reads that ended with nothing to read
    QList<QByteArray> written;
    std::deque<QByteArray> toRead;
};

// This builds an incoming report with the same layout Decode checks. The stream must be at most 60
// bytes.
QByteArray Report(const QByteArray& stream)
{
    QByteArray r(65, '\0');
    r[1] = 1;
    r[2] = static_cast<char>(stream.size());
    r.replace(5, stream.size(), stream);
    return r;
}

class HIDConnectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto d = std::make_unique<TScriptedDevice>();
        // The connector owns the device. The raw pointer stays valid until the connector is
        // destroyed, after TearDown.
        device = d.get();
        connector = std::make_shared<THIDConnector>(std::move(d));
        connector->Start();
        data = std::make_unique<TChannel>(DataChannelIndex, smData, connector);
    }
    void TearDown() override
    {
        // The channel is released before the connector's teardown.
        data.reset();
        connector->DoBeforeDestroy();
    }
    // Open may find the connector's own thread opening the device already; the connection is
    // there once either of them has opened it.
    ::testing::AssertionResult OpenAndWait()
    {
        connector->Open(TConnectorConfig());
        if (PumpUntil([&] { return connector->IsConnected(); }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the connector did not open the device";
    }
    QString ReadReply(int timeoutMs = 3000)
    {
        const auto until = TChannel::TClock::now() + std::chrono::milliseconds(timeoutMs);
        QString m;
        while (!data->Read(m)) {
            if (TChannel::TClock::now() >= until)
                return QStringLiteral("<none>");
            data->WaitForData(until);
        }
        return m;
    }
    TLogCapture log;
    TScriptedDevice* device = nullptr;
    std::shared_ptr<THIDConnector> connector;
    std::unique_ptr<TChannel> data;
};

TEST_F(HIDConnectorTest, FrameStraddlingTwoReportsAndABadFrameBeforeIt)
{
    ASSERT_TRUE(OpenAndWait());
    QByteArray bad = Frame(1, 6, "zzz");
    // The CRC's low byte is altered. The 72-byte stream is split 40 + 32, so the second frame
    // straddles the two reports, and the reply is joined from the last two frames.
    bad[22] = static_cast<char>(bad[22] ^ 1);
    const QByteArray stream = bad + Frame(2, 6, "ID:UID=NSP00001") + Frame(3, 6, "\r\nOK\r\n");
    device->Push(Report(stream.left(40)));
    device->Push(Report(stream.mid(40)));
    EXPECT_EQ(ReadReply(), QStringLiteral("ID:UID=NSP00001"));
    EXPECT_EQ(log.Count(QStringLiteral("CRC error!")), 1);
}

TEST_F(HIDConnectorTest, ShortReportsAndForeignReportsAreIgnored)
{
    ASSERT_TRUE(OpenAndWait());
    // This report is cut to 30 bytes and logged as a short read. The next report has report id 2
    // in byte 1 and is skipped, so only "z" is read.
    device->Push(Report(Frame(1, 6, "x\r\nOK\r\n")).left(30));
    QByteArray foreign = Report(Frame(2, 6, "y\r\nOK\r\n"));
    foreign[1] = 2;
    device->Push(foreign);
    device->Push(Report(Frame(3, 6, "z\r\nOK\r\n")));
    EXPECT_EQ(ReadReply(), QStringLiteral("z"));
    EXPECT_EQ(log.Count(QStringLiteral("Number of byte read (req 65) = 30")), 1);
}

TEST_F(HIDConnectorTest, WritesGoOutAsReportsOnlyWhileConnected)
{
    // Before the connection exists, a write sends no report.
    connector->Write(6, "lost");
    EXPECT_TRUE(device->written.isEmpty());
    ASSERT_TRUE(OpenAndWait());
    connector->Write(6, QByteArray(17, 'a'));
    connector->Write(6, QByteArray());
    ASSERT_EQ(device->written.size(), 1);
    // 17 bytes need two frames, which is 48 stream bytes in one report. The empty write sends no
    // report.
    EXPECT_EQ(static_cast<uint8_t>(device->written[0][2]), 48);
    // Frames are numbered even when their report cannot go out.
    EXPECT_EQ(connector->WriteCounter(), 4);
}

TEST_F(HIDConnectorTest, WritesOfTwoThreadsNeverInterleaveTheirReports)
{
    ASSERT_TRUE(OpenAndWait());
    // The two texts are 1001 and 779 bytes long. Each write spans many reports, so any
    // interleaving between threads would split a text in the joined stream.
    const QByteArray a = QByteArray(999, 'A') + "\r\n";
    const QByteArray b = QByteArray(777, 'B') + "\r\n";
    auto writer = [&](const QByteArray& text) {
        for (int i = 0; i < 50; ++i)
            connector->Write(6, text);
    };
    std::thread t1(writer, a);
    std::thread t2(writer, b);
    t1.join();
    t2.join();
    QList<QByteArray> reports;
    {
        // The device's own mutex guards its list of written reports, so it is copied under that
        // lock.
        std::lock_guard l(device->m);
        reports = device->written;
    }
    QByteArray payload;
    for (const QByteArray& f : Decode(reports).frames)
        payload += f.mid(6, f[3]);
    // The stream must be whole texts one after the other.
    int as = 0;
    int bs = 0;
    for (qsizetype at = 0; at < payload.size();) {
        if (payload.mid(at, a.size()) == a) {
            ++as;
            at += a.size();
        } else if (payload.mid(at, b.size()) == b) {
            ++bs;
            at += b.size();
        } else {
            FAIL() << "interleaved at byte " << at;
        }
    }
    EXPECT_EQ(as, 50);
    EXPECT_EQ(bs, 50);
}

TEST_F(HIDConnectorTest, MissingDeviceIsScannedAtOnceThenAtMostOnceASecond)
{
    // Open scans in its own call when the connector's thread is not scanning: here that thread
    // only starts afterwards, so the first scan cannot be anyone else's.
    auto d = std::make_unique<TScriptedDevice>();
    TScriptedDevice* missing = d.get();
    missing->Unplug();
    auto unstarted = std::make_shared<THIDConnector>(std::move(d));
    auto scans = [missing] {
        std::lock_guard l(missing->m);
        return missing->scanTimes;
    };
    unstarted->Open(TConnectorConfig());
    EXPECT_EQ(scans().size(), 1);
    EXPECT_FALSE(unstarted->IsConnected());
    EXPECT_EQ(log.Count(QStringLiteral("Device not found")), 1);

    unstarted->Start();
    // Once the thread runs, the device stays absent. Every scan after the first must come at least
    // 995 ms after the previous one.
    ASSERT_TRUE(PumpUntil([&] { return scans().size() >= 3; }, 10000));
    unstarted->DoBeforeDestroy();
    const auto times = scans();
    for (qsizetype i = 1; i < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - 1], std::chrono::milliseconds(995)) << i;
}

TEST_F(HIDConnectorTest, UnpluggedDeviceSetsTheFailureFlagAndIsReopenedWhenBack)
{
    ASSERT_TRUE(OpenAndWait());
    device->Unplug();
    ASSERT_TRUE(PumpUntil([&] { return !connector->IsConnected(); }, 3000));
    // The lost link is logged with the device's error code.
    EXPECT_GE(log.Count(QStringLiteral("ErrorCode = 1167")), 1);
    device->Plug();
    // The reopened device must also carry traffic, not merely report itself connected.
    ASSERT_TRUE(PumpUntil([&] { return connector->IsConnected(); }, 3000));
    device->Push(Report(Frame(1, 6, "back\r\nOK\r\n")));
    EXPECT_EQ(ReadReply(), QStringLiteral("back"));
}

// An Open that takes a while while the connector's own thread checks the link: the thread found
// the device open but not yet marked connected, waited for the Open and closed what it had just
// opened, so the link dropped a moment after it was made, without a word in the log.
TEST_F(HIDConnectorTest, ASlowOpenIsNotUndoneByTheConnectorsOwnCheck)
{
    // Open now takes 200 ms while the device already reports itself open. The link must then stay
    // up for 1.5 s, with the device opened only once.
    device->openDelayMs = 200;
    ASSERT_TRUE(OpenAndWait());
    EXPECT_FALSE(PumpUntil([&] { return !connector->IsConnected(); }, 1500));
    std::lock_guard l(device->m);
    EXPECT_EQ(device->opens, 1);
}

TEST_F(HIDConnectorTest, CloseReleasesABlockedReadAndStopsReading)
{
    // A read here ends only when something releases it: one that gives up after Close began
    // was not released by Close.
    {
        std::lock_guard l(device->m);
        device->holdReads = true;
    }
    ASSERT_TRUE(OpenAndWait());
    ASSERT_TRUE(PumpUntil([&] {
        std::lock_guard l(device->m);
        return device->reading > 0;
    }));
    {
        std::lock_guard l(device->m);
        // closing is set before Close. A read that Close fails to release ends 2 s later as a
        // timed-out read, which the final check would count.
        device->closing = true;
        device->cv.notify_all();
    }
    connector->Close();
    EXPECT_FALSE(connector->IsConnected());
    EXPECT_FALSE(device->IsOpen());
    EXPECT_EQ(log.Count(QStringLiteral("Connection closed.")), 1);
    // The connector's thread must have ended. No read is still under way, and none ended by timing
    // out.
    connector->DoBeforeDestroy();
    EXPECT_TRUE(connector->Terminated());
    std::lock_guard l(device->m);
    EXPECT_EQ(device->reading, 0);
    EXPECT_EQ(device->readsTimedOut, 0);
}

} // namespace
