// The Kestrel client against the simulator's Kestrel server on loopback: the connection states
// in order, the handshake and the link, refusals and how each ends, test messages and module
// pings on a clock the test moves, packets cut at random places, broken tags, the module lost,
// and the bounded module data buffer.
#include "NetTestSupport.h"

#include "Kestrel.Client.h"

namespace {

using namespace std::chrono_literals;

// The module identifier the client asks the server to link to; the link message must carry it
// unchanged.
const QString kModule = QStringLiteral("0A:1B:2C:3D:4E:5F");

class KestrelClientTest : public NetSimTest {
protected:
    // Short timings so that refusals, retries and lost answers end within a test's wait instead of
    // at their normal length.
    static TKestrelTimings Quick()
    {
        TKestrelTimings t;
        t.RetryInterval = 50ms;
        t.ReplyTimeout = 500ms;
        t.PresenceTimeout = 500ms;
        return t;
    }
    // Timings are set before the caller opens the client, so the first attempt already uses them.
    std::unique_ptr<TKestrelClient> Client(const TKestrelTimings& timings = Quick())
    {
        auto c = std::make_unique<TKestrelClient>(QStringLiteral("00:11:22:aa:bb:cc"), QStringLiteral("1"));
        c->SetTimings(timings);
        return c;
    }
    void Open(TKestrelClient& c) { c.Open(QStringLiteral("127.0.0.1"), kestrel->Port(), QStringLiteral("0000"), QString(), kModule); }
    static bool Linked(TKestrelClient& c) { return c.ConnectionStatus() == TKestrelClient::csConnectedToModule; }
    // One exchange with the module: the command, then its reply up to the end marker.
    QByteArray Exchange(TKestrelClient& c, const QString& command)
    {
        int error = 0;
        // Failure texts are returned instead of asserted, so a wrong outcome shows up in the
        // caller's EXPECT_EQ next to the expected reply.
        if (!c.Write(6, command + QStringLiteral("\r\n"), error))
            return "not sent: " + QByteArray::number(error);
        QByteArray reply;
        QByteArray part;
        // A reply may come in several reads; only the module's closing OK or ERROR line ends it.
        while (!reply.endsWith("\r\nOK\r\n") && !reply.endsWith("\r\nERROR\r\n")) {
            if (!c.Read(part, 5000))
                return "no reply: " + reply;
            reply += part;
        }
        return reply;
    }
    // The exact reply the module gives to "PROP => ID:UID?", built from its own property so it
    // matches whatever the scenario set.
    QByteArray Uid() const { return "ID:UID=" + module->Property("ID:UID").toUtf8() + "\r\nOK\r\n"; }
    QStringList Statuses() { return log.Lines().filter("New connection status is "); }
    // Escaped and anchored at the start, so a prefix such as "LFQ=60#" matches only messages that
    // begin with it, not the handshake that merely contains it.
    int Count(const QString& prefix) const { return kestrel->Received().filter(QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(prefix))).size(); }
};

TEST_F(KestrelClientTest, TheClientIdentifiesItselfAsksForTheModuleAndCarriesItsText)
{
    StartKestrel();
    auto c = Client();
    Open(*c);
    ASSERT_TRUE(PumpUntil([&] { return Linked(*c); }));
    // The server received exactly two messages before the link: the client's identification, then
    // the link request naming kModule.
    EXPECT_EQ(kestrel->Received(), (QStringList{"HID=00:11:22:aa:bb:cc#REMCON=1#UID=0000#KRPV=1.00#GID=#FW=1#HW=Ruzedud#LFQ=60#",
                                                "REMLINK=0A:1B:2C:3D:4E:5F#"}));
    // These two packets carry counters 1 and 2; the count starts at one on each open.
    EXPECT_EQ(kestrel->Counters(), (QList<uint16_t>{1, 2}));
    EXPECT_EQ(c->SessionIdentifier(), kestrel->Session());
    EXPECT_NE(c->SessionIdentifier(), "00000000");
    QStringList order;
    // Keeps the text after the prefix and drops the line's last character, leaving the bare state
    // name.
    for (const QString& line : Statuses())
        order << line.section(QStringLiteral("New connection status is "), 1).chopped(1);
    EXPECT_EQ(order, (QStringList{"csConnectingToServer", "csWaitingForHandshake", "csConnectedToServer", "csConnectingToModule",
                                  "csWaitingForModule", "csConnectedToModule"}));
    // Each stage is logged exactly once, so a doubled step or a retry would show up here.
    for (const char* text : {"Connect to 127.0.0.1:", "Handshaking with Server.. (HID=", "Authenticated, the new session ID is ",
                             "Get link.. (REMLINK=0A:1B:2C:3D:4E:5F#)", "Waiting for module..", "Module present."})
        EXPECT_EQ(log.Count(QString::fromLatin1(text)), 1) << text;

    EXPECT_EQ(Exchange(*c, QStringLiteral("PROP => ID:UID?")), Uid());
    EXPECT_EQ(module->Journal(), QStringList{"PROP => ID:UID?"});

    // 500 bytes go as three packets of 240, 240 and 20 bytes; the module takes them as one line.
    kestrel->ClearReceived();
    // The prefix has 17 characters, and Exchange adds 2 for the line end, so 17 + 481 + 2 = 500
    // bytes go out.
    const QString name = QStringLiteral("PROP => SYS:NAME=") + QString(500 - 19, QLatin1Char('n'));
    const QByteArray reply = Exchange(*c, name);
    const QStringList sent = kestrel->Received();
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent[0].size(), 4 + 240);
    EXPECT_EQ(sent[1].size(), 4 + 240);
    // The third piece holds the last 20 bytes: 18 'n' and the line end.
    EXPECT_EQ(sent[2], QStringLiteral("REM:") + QString(18, QLatin1Char('n')) + QStringLiteral("\r\n"));
    // The UID query plus this one line: the three pieces became a single command.
    EXPECT_EQ(module->Journal().size(), 2);
    EXPECT_TRUE(reply.endsWith("\r\nOK\r\n") || reply.endsWith("\r\nERROR\r\n")) << reply.toStdString();
}

TEST_F(KestrelClientTest, ThePackageCounterStartsAgainAtOneAfterItsTop)
{
    StartKestrel();
    auto c = Client();
    Open(*c);
    ASSERT_TRUE(PumpUntil([&] { return Linked(*c); }));
    kestrel->ClearReceived();
    // The next three packets should carry 65535, then 1 and 2; zero is skipped when the counter
    // wraps.
    c->SetPackageCounter(65534);
    EXPECT_EQ(Exchange(*c, QStringLiteral("PROP => ID:UID?")), Uid());
    EXPECT_EQ(Exchange(*c, QStringLiteral("PROP => ID:UID?")), Uid());
    EXPECT_EQ(Exchange(*c, QStringLiteral("PROP => ID:UID?")), Uid());
    EXPECT_EQ(kestrel->Counters(), (QList<uint16_t>{65535, 1, 2}));
    // The server accepted every tag, the ones across the wrap included.
    EXPECT_EQ(kestrel->BadTags(), 0);
    // A new open starts the count again.
    c->Close();
    kestrel->ClearReceived();
    Open(*c);
    ASSERT_TRUE(PumpUntil([&] { return Linked(*c); }));
    EXPECT_EQ(kestrel->Counters(), (QList<uint16_t>{1, 2}));
}

struct TRefusalCase {
    const char* Name;
    TSimKestrelOptions Options;
    bool Blocked;              // refused for good: no further attempt
    bool ModuleUnavailable;    // the attempts end with "offline or busy"
    const char* Logged;
};

TEST_F(KestrelClientTest, EveryRefusalEndsTheAttemptAndNoneHangs)
{
    // Builds one option set from a setter lambda, so each case changes only the field it tests.
    const auto with = [](auto set) {
        TSimKestrelOptions o;
        set(o);
        return o;
    };
    const QList<TRefusalCase> cases = {
        {"unauthorized", with([](auto& o) { o.Unauthorized = true; }), true, false, "Not authenticated, unauthorized."},
        {"access denied", with([](auto& o) { o.LinkRefusal = "ACCESS DENIED"; }), true, false, "Module access denied."},
        {"offline", with([](auto& o) { o.LinkRefusal = "DEVICE OFFLINE"; }), false, true, "Module is offline."},
        {"busy", with([](auto& o) { o.LinkRefusal = "BUSY"; }), false, true, "Module is busy."},
        {"already connected", with([](auto& o) { o.LinkRefusal = "ALREADY CONNECTED"; }), false, true, "Ruzedud already connected."},
        {"another module's identifier", with([](auto& o) { o.ModuleIdentifier = "AA:AA:AA:AA:AA:AA"; }), false, true, "Module is offline."},
        {"silent server", with([](auto& o) { o.Silent = true; }), false, false, "No answer from the server, reconnect.."},
        {"module never present", with([](auto& o) { o.NoPresence = true; }), false, false, "The module did not become present, reconnect.."},
    };
    for (const TRefusalCase& k : cases) {
        // A fresh capture per case, which shadows the fixture's log, so the counts below see only
        // this case.
        TLogCapture log;
        StartKestrel(k.Options);
        auto c = Client();
        Open(*c);
        if (k.Blocked) {
            // Blocked cases stop after a single connection.
            ASSERT_TRUE(PumpUntil([&] { return c->Blocked(); })) << k.Name;
            // Blocked stays as it is: no timeout ends it and no new connection is made.
            TManualClock clock;
            c->SetClock(clock.Fn());
            // 120 s is far beyond every timeout in Quick, so any timer still running would have
            // fired here.
            clock.Advance(120s);
            c->Service();
            EXPECT_EQ(kestrel->Connections(), 1) << k.Name;
            EXPECT_FALSE(c->OpenFailed()) << k.Name;
            EXPECT_EQ(log.Count("Sending test report message.."), 0) << k.Name;
        } else {
            // Non-blocked cases give up after three attempts.
            ASSERT_TRUE(PumpUntil([&] { return c->OpenFailed(); }, 10000)) << k.Name;
            EXPECT_EQ(kestrel->Connections(), 3) << k.Name;
            EXPECT_EQ(c->ModuleUnavailable(), k.ModuleUnavailable) << k.Name;
            // Only refusals whose log text starts with "Module is" count as a failed connection.
            // "Already connected" therefore sets ModuleUnavailable but not ConnectionFailed.
            EXPECT_EQ(c->ConnectionFailed(), QString(k.Logged).startsWith("Module is")) << k.Name;
            EXPECT_EQ(c->ConnectionStatus(), TKestrelClient::csDisconnceted) << k.Name;
            EXPECT_EQ(log.Count("No link to the module after 3 attempts; no further attempt."), 1) << k.Name;
        }
        EXPECT_GE(log.Count(QString::fromLatin1(k.Logged)), 1) << k.Name;
        // No refusal lets a command reach the module.
        EXPECT_TRUE(module->Journal().isEmpty()) << k.Name;
        // Close clears the refusal; the next open tries anew.
        c->Close();
        EXPECT_FALSE(c->Blocked()) << k.Name;
        // Client, server and module are dropped in this order, so the next StartKestrel builds a
        // fresh module as well.
        c.reset();
        kestrel.reset();
        module.reset();
    }
}

struct TTestReportCase {
    const char* Name;
    bool Answered;
};

TEST_F(KestrelClientTest, TestMessagesGoOutAfterThirtySecondsWithoutPacketsAndAnUnansweredOneEndsTheLink)
{
    for (const TTestReportCase k : {TTestReportCase{"answered", true}, TTestReportCase{"not answered", false}}) {
        TLogCapture log;
        TSimKestrelOptions options;
        options.IgnoreTests = !k.Answered;
        StartKestrel(options);
        TManualClock clock;
        // The module's answer to a ping is a packet from the server too: pings are kept out of
        // the way here.
        TKestrelTimings timings;
        // Pings are pushed far out, so only test messages fall due on this clock.
        timings.Ping = 3600s;
        // Default timings rather than Quick, apart from the ping.
        auto c = Client(timings);
        c->SetClock(clock.Fn());
        Open(*c);
        ASSERT_TRUE(PumpUntil([&] { return Linked(*c); })) << k.Name;
        // Packets going out at least every 30 s keep the test message back.
        for (int i = 0; i < 3; ++i) {
            clock.Advance(20s);
            EXPECT_EQ(Exchange(*c, QStringLiteral("PROP => ID:UID?")), Uid()) << k.Name;
        }
        c->Service();
        EXPECT_EQ(Count("LFQ=60#"), 0) << k.Name;
        // The gap is now 29.999 s since the last exchange, so no test message is due yet; the next
        // 1 ms makes it exactly 30 s.
        clock.Advance(29999ms);
        c->Service();
        EXPECT_EQ(Count("LFQ=60#"), 0) << k.Name;
        clock.Advance(1ms);
        c->Service();
        // The message is sent from Service but arrives asynchronously, so the test pumps until the
        // server has counted it.
        ASSERT_TRUE(PumpUntil([&] { return Count("LFQ=60#") == 1; })) << k.Name;
        EXPECT_EQ(log.Count("Sending test report message.."), 1) << k.Name;
        if (k.Answered) {
            // The test waits until the server's answer has been logged before moving the clock on
            // again.
            ASSERT_TRUE(PumpUntil([&] { return log.Count("Received = STATUS=OK#") >= 3; })) << k.Name;
        }
        // Another 30 s without data: an answered client sends a second test message, while an
        // unanswered one gives up on the first.
        clock.Advance(30s);
        c->Service();
        if (k.Answered) {
            ASSERT_TRUE(PumpUntil([&] { return Count("LFQ=60#") == 2; })) << k.Name;
            EXPECT_TRUE(Linked(*c)) << k.Name;
            EXPECT_EQ(kestrel->Connections(), 1) << k.Name;
        } else {
            ASSERT_TRUE(PumpUntil([&] { return log.Count("No answer to the test report, reconnect..") == 1; })) << k.Name;
            // The next attempt follows at once: the last one was more than 10 s ago.
            ASSERT_TRUE(PumpUntil([&] { return kestrel->Connections() == 2 && Linked(*c); })) << k.Name;
        }
        c.reset();
        kestrel.reset();
        module.reset();
    }
}

TEST_F(KestrelClientTest, TheModulePingIsACommandWhoseReplyNeverReachesTheReader)
{
    StartKestrel();
    TManualClock clock;
    // Default timings, under which the module ping falls due after 30 s without data.
    auto c = Client(TKestrelTimings());
    c->SetClock(clock.Fn());
    Open(*c);
    ASSERT_TRUE(PumpUntil([&] { return Linked(*c); }));
    clock.Advance(29999ms);
    c->Service();
    // At 29.999 s nothing has reached the module yet.
    EXPECT_TRUE(module->Journal().isEmpty());
    clock.Advance(1ms);
    c->Service();
    EXPECT_EQ(log.Count("Ping module.."), 1);
    // A command right behind the ping gets its own reply, not the ping's.
    EXPECT_EQ(Exchange(*c, QStringLiteral("PROP => ID:UID?")), Uid());
    // The ping is a real module command and reaches the module before the user's query.
    EXPECT_EQ(module->Journal(), (QStringList{"PROP => Version:HW_Description?", "PROP => ID:UID?"}));
    ASSERT_TRUE(PumpUntil([&] { return log.Count("Ping answered.") == 1; }));
    // The ping's reply was taken in by the client and nothing was left for the reader.
    EXPECT_EQ(c->BufferedModuleData(), 0);
    // Data written pushes the next ping 30 s past itself.
    clock.Advance(20s);
    EXPECT_EQ(Exchange(*c, QStringLiteral("PROP => ID:UID?")), Uid());
    clock.Advance(29s);
    c->Service();
    EXPECT_EQ(log.Count("Ping module.."), 1);
    clock.Advance(1s);
    c->Service();
    EXPECT_EQ(log.Count("Ping module.."), 2);
    ASSERT_TRUE(PumpUntil([&] { return log.Count("Ping answered.") == 2; }));
    QByteArray stray;
    // A zero-wait read finds nothing, so neither ping reply was queued for the reader.
    EXPECT_FALSE(c->Read(stray, 0)) << stray.toStdString();
}

// A ping falls due while a slow command waits for its reply: the command's reply, an ERROR too,
// is the command's, and the ping's reply never reaches the reader.
TEST_F(KestrelClientTest, APingDueWhileASlowCommandWaitsLeavesThatCommandItsReply)
{
    // INCF answers 500 late and fails once with ERROR, so the command is still waiting when the
    // ping falls due.
    StartModule(R"({"link": {"latency": {"INCF::::": 500}}, "faults": [{"type": "error", "table": "INCF", "times": 1}]})");
    StartKestrel();
    TManualClock clock;
    auto c = Client(TKestrelTimings());
    c->SetClock(clock.Fn());
    Open(*c);
    ASSERT_TRUE(PumpUntil([&] { return Linked(*c); }));
    int error = 0;
    ASSERT_TRUE(c->Write(6, QStringLiteral("INCF::::[+0,4]::{<__INDEXL()?><()?>}\r\n"), error));
    // 30 s after the link the ping falls due while the INCF reply is still pending.
    clock.Advance(30s);
    c->Service();
    QByteArray reply;
    QByteArray part;
    while (!reply.endsWith("\r\nOK\r\n") && !reply.endsWith("\r\nERROR\r\n") && c->Read(part, 5000))
        reply += part;
    // The reader gets exactly the command's ERROR, with nothing of the ping's reply mixed in.
    EXPECT_EQ(reply, "\r\nERROR\r\n");
    ASSERT_TRUE(module->WaitIdle(5000));
    QByteArray stray;
    // Once the module is idle, the ping's reply has been handled, and a short read still finds
    // nothing.
    EXPECT_FALSE(c->Read(stray, 300)) << stray.toStdString();
    EXPECT_EQ(Exchange(*c, QStringLiteral("PROP => ID:UID?")), Uid());
}

TEST_F(KestrelClientTest, PacketsCutAtRandomPlacesArriveWhole)
{
    TSimKestrelOptions options;
    // The server splits its packets at random points, so the client must join pieces across reads.
    options.CutPieces = true;
    StartKestrel(options);
    auto c = Client();
    Open(*c);
    ASSERT_TRUE(PumpUntil([&] { return Linked(*c); }));
    // Sets the permission with Digest("9876") before INCF is queried.
    EXPECT_EQ(Exchange(*c, QStringLiteral("PROP => PERM:AP2=") + Digest("9876")), "\r\nOK\r\n");
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(Exchange(*c, QStringLiteral("PROP => ID:UID?")), Uid());
        const QByteArray page = Exchange(*c, QStringLiteral("INCF::::[+0,4]::{<__INDEXL()?><()?>}"));
        EXPECT_TRUE(page.startsWith("<0><INCF000001>")) << page.toStdString();
        // Four table lines plus the two line ends of the closing OK.
        EXPECT_EQ(page.count("\r\n"), 4 + 2);
    }
    EXPECT_EQ(log.Count("CRC error ("), 0);
    // The password never shows in the log, not even as Base64 inside a packet.
    EXPECT_EQ(log.Count(Digest("9876")), 0);
    // The password field is logged masked instead.
    EXPECT_GE(log.Count("REM=***"), 1);
}

TEST_F(KestrelClientTest, APacketWithABrokenTagIsDroppedAndTheAttemptEndsByItsTimeout)
{
    TSimKestrelOptions options;
    // The server's first handshake answer arrives with a broken tag; the client drops it, waits
    // out ReplyTimeout and reconnects.
    options.CorruptTags = 1;   // the answer to the first handshake
    StartKestrel(options);
    auto c = Client();
    Open(*c);
    ASSERT_TRUE(PumpUntil([&] { return Linked(*c); }, 10000));
    EXPECT_EQ(log.Count("CRC error (STATUS=OK#CRC="), 1);
    EXPECT_EQ(log.Count("No answer from the server, reconnect.."), 1);
    // One failed connection and one good one.
    EXPECT_EQ(kestrel->Connections(), 2);
    EXPECT_EQ(Exchange(*c, QStringLiteral("PROP => ID:UID?")), Uid());
}

TEST_F(KestrelClientTest, AModuleLostByTheServerIsReachedAgainOnTheNextAttempt)
{
    StartKestrel();
    auto c = Client();
    Open(*c);
    ASSERT_TRUE(PumpUntil([&] { return Linked(*c); }));
    // The server reports the module as lost while the connection stays up; the client counts the
    // loss and reconnects.
    kestrel->LoseModule();
    ASSERT_TRUE(PumpUntil([&] { return log.Count("Module lost.") == 1; }));
    EXPECT_EQ(c->ModuleLosses(), 1u);
    ASSERT_TRUE(PumpUntil([&] { return kestrel->Connections() == 2 && Linked(*c); }));
    EXPECT_EQ(Exchange(*c, QStringLiteral("PROP => ID:UID?")), Uid());
    // The server closing the connection is a loss too.
    kestrel->DropConnection();
    ASSERT_TRUE(PumpUntil([&] { return kestrel->Connections() == 3 && Linked(*c); }));
    EXPECT_EQ(c->ModuleLosses(), 2u);
}

TEST_F(KestrelClientTest, ModuleDataBeyondTheBufferFailsTheConnectionInsteadOfOverwriting)
{
    StartKestrel();
    // No second attempt: what the buffer holds afterwards is what the failure left.
    TKestrelTimings timings = Quick();
    // An hour between attempts, so the state checked below is the one the overflow left, not a new
    // link's.
    timings.RetryInterval = 3600s;
    auto c = Client(timings);
    Open(*c);
    ASSERT_TRUE(PumpUntil([&] { return Linked(*c); }));
    ASSERT_EQ(Exchange(*c, QStringLiteral("PROP => PERM:AP2=") + Digest("9876")), "\r\nOK\r\n");
    // A full-table read, used to size the flood of writes below.
    const QByteArray page = Exchange(*c, QStringLiteral("INCF::::[*]::{<__INDEXL()?><()?>}"));
    ASSERT_GT(page.size(), 100);
    // Nothing is read while the replies keep coming.
    int error = 0;
    // Enough writes to exceed the buffer with two to spare; for example, a 1000-byte page against
    // 65536 bytes gives 67 writes.
    const int writes = int(TKestrelClient::ModuleDataBufferBytes / page.size()) + 2;
    // Stops writing once the overflow has ended the link.
    for (int i = 0; i < writes && Linked(*c); ++i)
        c->Write(6, QStringLiteral("INCF::::[*]::{<__INDEXL()?><()?>}\r\n"), error);
    ASSERT_TRUE(PumpUntil([&] { return log.Count("Module data buffer full (65536 bytes)") == 1; }, 10000));
    // The buffer is emptied rather than overwritten, and the overflow counts as one module loss.
    EXPECT_EQ(c->BufferedModuleData(), 0);
    EXPECT_EQ(c->ModuleLosses(), 1u);
}

} // namespace
