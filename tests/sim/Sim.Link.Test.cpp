// The simulator's USB side: frames and reports in both directions, timing, the device
// interface's blocking and unplug behaviour.

#include "Test.SimFixture.h"

#include <QElapsedTimer>
#include <QFile>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Encode yields 65-byte reports whose bytes from 5 on, r[2] of them, carry the frame stream.
// Joining them gives the raw stream, so tests can cut it into reports differently.
QByteArray StreamOf(THostLink& link, uint16_t channel, const QByteArray& data)
{
    QByteArray stream;
    for (const QByteArray& r : link.Encode(channel, data))
        stream += r.mid(5, uchar(r[2]));
    return stream;
}

// Whether a thread of this process sleeps (state S): a thread that does nothing but one read
// sleeps only while that read waits.
bool ThreadSleeps(pid_t tid)
{
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // Searching for the last ')' skips a name that may hold spaces or parentheses. The state
    // letter sits two bytes after it.
    const qsizetype end = text.lastIndexOf(')');   // the name may hold anything
    return end > 0 && text.mid(end + 2, 1) == "S";
}

// Polls every 1 ms and gives up after timeoutMs, 10 s by default.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > timeoutMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Each report is 65 zeroed bytes with 1 at byte 1, the payload length at byte 2 and the payload
// from byte 5. A 17-byte stream at 7 per report gives reports of 7, 7 and 3.
QList<QByteArray> Pack(const QByteArray& stream, int perReport)
{
    QList<QByteArray> reports;
    for (qsizetype pos = 0; pos < stream.size(); pos += perReport) {
        const QByteArray part = stream.mid(pos, perReport);
        QByteArray r(65, '\0');
        r[1] = 1;
        r[2] = char(part.size());
        std::memcpy(r.data() + 5, part.constData(), size_t(part.size()));
        reports << r;
    }
    return reports;
}

}  // namespace

class SimLink : public TSimTest {};

TEST_F(SimLink, ReplyFramesAreNumberedFullAndCarryTheWholeReply)
{
    Start();
    LoginSuper();
    // 250 lines overflow the log, so the reply holds 200 rows, spread over many frames.
    for (int i = 0; i < 250; ++i)
        m_Module->EmitDebug(QStringLiteral("DEBUG"), QStringLiteral("line %1 of a long stored debug log").arg(i));
    m_Link->ClearFrames();
    const THostReply r = Ask(QStringLiteral("DEBLOG::::[*]::{<__INDEXL()?><()?>}"));
    ASSERT_TRUE(r.Received && r.Ok);
    ASSERT_EQ(r.Rows().size(), 200);   // the log keeps its capacity's worth of newest lines

    const QList<QByteArray> frames = m_Link->Frames();
    ASSERT_GT(frames.size(), 300);     // enough to see the counter wrap
    QByteArray payload;
    for (int i = 0; i < frames.size(); ++i) {
        const auto* f = reinterpret_cast<const uint8_t*>(frames[i].constData());
        // In each frame, bytes 4 and 5 hold the little-endian channel (6), byte 2 the counter,
        // byte 3 the payload length, and the payload starts at byte 6.
        EXPECT_EQ(f[4] | (f[5] << 8), 6);
        EXPECT_NE(f[2], 0);
        EXPECT_NE(f[2], 255);
        if (i > 0) {
            const uint8_t prev = uint8_t(frames[i - 1][2]);
            // The counter runs from 1 to 254 and wraps to 1, never taking 0 or 255. Over 300
            // frames guarantee at least one wrap.
            EXPECT_EQ(f[2], prev == 254 ? 1 : prev + 1) << "frame " << i;
        }
        if (i + 1 < frames.size()) {
            EXPECT_EQ(f[3], 16) << "only the last frame of a message may be short";
        }
        payload += frames[i].mid(6, f[3]);
    }
    // The concatenated payloads are exactly the reply text followed by the "\r\nOK\r\n"
    // terminator.
    EXPECT_EQ(payload, r.Text.toUtf8() + "\r\nOK\r\n");
}

TEST_F(SimLink, CommandIsAssembledWhateverTheReportCut)
{
    Start();
    // The cuts fall below, at and just above 24, the stream distance between frames, and up to 60,
    // so report boundaries land both inside frames and on them.
    for (int perReport : {1, 7, 23, 24, 25, 59, 60}) {
        m_Link->ClearReplies();
        const QByteArray stream = StreamOf(*m_Link, 6, "PROP => ID:UID?\r\n");
        ASSERT_TRUE(m_Link->WriteReports(Pack(stream, perReport)));
        const THostReply r = m_Link->NextReply(2000);
        EXPECT_TRUE(r.Ok) << perReport;
        EXPECT_EQ(r.Clean(), QStringLiteral("ID:UID=NSP00A7F3C2")) << perReport;
    }
    // One byte per frame: the line is put together across 17 frames.
    m_Link->ClearReplies();
    QList<QByteArray> reports;
    for (char c : QByteArray("PROP => ID:UID?\r\n"))
        reports += m_Link->Encode(6, QByteArray(1, c));
    ASSERT_TRUE(m_Link->WriteReports(reports));
    EXPECT_TRUE(m_Link->NextReply(2000).Ok);
    // 8 is the seven commands from the loop plus this one, sent one byte per frame.
    EXPECT_EQ(m_Module->Journal().count(QStringLiteral("PROP => ID:UID?")), 8);
}

TEST_F(SimLink, BrokenInputIsSkippedAndTheNextCommandStillWorks)
{
    Start();
    QByteArray stream;
    // Twelve bytes of junk come first, followed by a framed command with one byte flipped so its
    // CRC fails.
    stream += QByteArray("\x01\x02\xAA\x10garbage\xFF", 12);
    QByteArray bad = THostLink::Frame(1, 6, "BOGUS\r\n");
    bad[22] = char(bad[22] ^ 0x01);
    stream += bad;
    stream += StreamOf(*m_Link, 10, "PROP => ID:UID?\r\n");   // information channel: not a command
    QList<QByteArray> reports = Pack(stream, 60);
    QByteArray wrongHeader = m_Link->Encode(6, "NOPE\r\n").first();
    wrongHeader[1] = 2;
    reports << wrongHeader;
    // Only the following command is journaled. The junk, the bad-CRC frame, the channel-10 frames
    // and the report whose byte 1 is 2 are skipped and counted in the statistics.
    ASSERT_TRUE(m_Link->WriteReports(reports));

    const THostReply r = Ask(QStringLiteral("PROP => Version:HW_Description?"));
    EXPECT_TRUE(r.Ok);
    EXPECT_EQ(m_Module->Journal(), QStringList{QStringLiteral("PROP => Version:HW_Description?")});
    const TSimLinkStats s = m_Module->SimDevice()->Stats();
    EXPECT_EQ(s.BadCrcFramesIn, 1);
    EXPECT_EQ(s.ForeignFramesIn, 2);
    EXPECT_EQ(s.BadReportsIn, 1);
}

TEST_F(SimLink, LatencyAndBandwidthHoldTheReplyBack)
{
    struct Case {
        const char* scenario;
        const char* command;
        double msPerReport;
        int latencyMs;
    };
    const Case cases[] = {
        {R"({"link": {"latencyMs": 80}})", "PROP => ID:UID?", 0, 80},
        {R"({"link": {"reportsPerMs": 0.25}, "module": {"requireLogin": false}})",
         "DEBLOG::::[*]::{<__INDEXL()?><()?>}", 4, 0},
    };
    for (const Case& c : cases) {
        Start(c.scenario);
        const qint64 before = m_Link->ReportsRead();
        QElapsedTimer t;
        t.start();
        const THostReply r = Ask(QString::fromLatin1(c.command), 10000);
        const qint64 elapsed = t.elapsed();
        ASSERT_TRUE(r.Received && r.Ok) << c.command;
        const qint64 reports = m_Link->ReportsRead() - before;
        EXPECT_GE(elapsed, c.latencyMs + qint64((reports - 1) * c.msPerReport)) << c.command << " reports " << reports;
    }
}

TEST_F(SimLink, ReadWaitsForItsTimeoutAndCloseWakesABlockedRead)
{
    Start();
    // Dropping the link leaves no other reader on the device.
    m_Link.reset();   // talk to the device directly
    THIDDevice* device = m_Module->Device();
    ASSERT_TRUE(device->Open());
    uint8_t report[65];
    QElapsedTimer t;
    t.start();
    // A timed-out read returns 0, and the 110 ms bound leaves 10 ms of slack for the clock.
    EXPECT_EQ(device->Read(report, 65, 120), 0);
    EXPECT_GE(t.elapsed(), 110);

    // A read without a time limit, and Close once the reader sleeps in it.
    std::atomic<pid_t> tid{0};
    std::atomic<bool> done{false};
    int result = 1;
    std::thread reader([&] {
        tid = pid_t(syscall(SYS_gettid));
        result = device->Read(report, 65, -1);
        done = true;
    });
    // The reader's kernel thread id lets the test see it sleeping inside the read before Close is
    // called.
    const bool blocked = WaitFor([&] { return tid.load() != 0 && ThreadSleeps(tid.load()); });
    device->Close();
    const bool woken = WaitFor([&] { return done.load(); });
    if (!woken)
        m_Module->Unplug();   // the only other way out of that read
    reader.join();
    EXPECT_TRUE(blocked) << "the reader never waited in the read";
    EXPECT_TRUE(woken) << "Close left the read waiting";
    EXPECT_EQ(result, -1);
    EXPECT_FALSE(device->IsOpen());
}

TEST_F(SimLink, PulledCableLooksLikeAGoneDeviceUntilPluggedBack)
{
    Start();
    THIDDevice* device = m_Module->Device();
    m_Module->Unplug();
    ASSERT_TRUE(m_Link->WaitReadError(2000));
    EXPECT_EQ(m_Link->ReadError(), THIDDevice::ErrorDeviceNotConnected);
    EXPECT_FALSE(device->IsPresent());
    const QByteArray r = m_Link->Encode(6, "PROP => ID:UID?\r\n").first();
    EXPECT_EQ(device->Write(reinterpret_cast<const uint8_t*>(r.constData()), 65), -1);
    EXPECT_EQ(device->ErrorCode(), THIDDevice::ErrorDeviceNotConnected);

    m_Link->Close();
    // While unplugged, a fresh Open fails with ErrorNotFound rather than the not-connected code.
    EXPECT_FALSE(m_Link->Open());
    EXPECT_EQ(device->ErrorCode(), THIDDevice::ErrorNotFound);

    m_Module->Plug();
    ASSERT_TRUE(m_Link->Open());
    EXPECT_EQ(Value(QStringLiteral("ID:UID")), QStringLiteral("NSP00A7F3C2"));
}

TEST_F(SimLink, TheAnswerBeforeARestartReachesAClientThatReadsLate)
{
    // Without the login requirement the SRTime command runs straight away.
    Start(R"({"module": {"requireLogin": false}})");   // restarts 30 ms after the command
    THIDDevice* device = m_Module->Device();
    const QList<QByteArray> command = m_Link->Encode(6, "PROP => IPState:SRTime=86395\r\n");
    m_Link.reset();   // the test is the client now, and it reads only when it wants
    ASSERT_TRUE(device->Open());
    for (const QByteArray& r : command)
        ASSERT_EQ(device->Write(reinterpret_cast<const uint8_t*>(r.constData()), 65), 65);
    ASSERT_TRUE(m_Module->WaitIdle(5000));
    // Busy elsewhere for longer than the restart delay.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    QByteArray stream;
    uint8_t report[65];
    int n = 0;
    // Every queued report is still readable after the restart. Once they run out, Read returns -1.
    while ((n = device->Read(report, 65, 5000)) > 0)
        stream.append(reinterpret_cast<const char*>(report) + 5, report[2]);
    QByteArray data;
    // The stream splits into 24-byte frames. Only channel-6 payloads, at byte 6 with their length
    // at byte 3, make up the reply.
    for (qsizetype at = 0; at + 24 <= stream.size(); at += 24)
        if (uchar(stream[at + 4]) == 6)
            data += stream.mid(at + 6, uchar(stream[at + 3]));
    EXPECT_EQ(data, QByteArray("\r\nOK\r\n"));
    // Then the module went away.
    EXPECT_EQ(n, -1);
    EXPECT_EQ(device->ErrorCode(), THIDDevice::ErrorDeviceNotConnected);
    EXPECT_EQ(m_Module->RestartCount(), 1);
}

// Two threads send 40 commands each at the same time. Exact journal lines and 80 replies show that
// no line was mixed with another.
TEST_F(SimLink, TwoWritersAndABlockedReaderDoNotMixLines)
{
    Start();
    auto writer = [this](const QString& key) {
        for (int i = 0; i < 40; ++i)
            m_Link->Send((QStringLiteral("PROP => ") + key + QLatin1Char('?')).toUtf8() + "\r\n");
    };
    std::thread a(writer, QStringLiteral("ID:UID"));
    std::thread b(writer, QStringLiteral("Version:HW_Description"));
    a.join();
    b.join();
    ASSERT_TRUE(m_Module->WaitForJournal(80, 5000));
    ASSERT_TRUE(m_Module->WaitIdle(5000));
    const QStringList journal = m_Module->Journal();
    EXPECT_EQ(journal.count(QStringLiteral("PROP => ID:UID?")), 40);
    EXPECT_EQ(journal.count(QStringLiteral("PROP => Version:HW_Description?")), 40);
    int replies = 0;
    while (m_Link->NextReply(500).Ok)
        ++replies;
    EXPECT_EQ(replies, 80);
}

TEST_F(SimLink, OwningHandleSharesTheDeviceAndOutlivesTheModule)
{
    Start();
    m_Link.reset();
    // The handle reaches the same device as the module's own, so opening a link on it opens the
    // module's device too.
    std::unique_ptr<THIDDevice> handle = m_Module->NewDeviceHandle();
    {
        THostLink link(handle.get());
        ASSERT_TRUE(link.Open());
        EXPECT_EQ(link.Exchange(QStringLiteral("PROP => ID:UID?")).Clean(), QStringLiteral("ID:UID=NSP00A7F3C2"));
        EXPECT_TRUE(m_Module->Device()->IsOpen());   // one device behind both
    }
    ASSERT_TRUE(handle->Open());
    m_Module.reset();
    uint8_t report[65] = {};
    // Once the module is gone, the still-open handle fails its reads and writes with
    // not-connected, reports the device absent and cannot be opened again.
    EXPECT_EQ(handle->Read(report, 65, 100), -1);
    EXPECT_EQ(handle->ErrorCode(), THIDDevice::ErrorDeviceNotConnected);
    EXPECT_EQ(handle->Write(report, 65), -1);
    EXPECT_FALSE(handle->IsPresent());
    handle->Close();
    EXPECT_FALSE(handle->Open());
}
