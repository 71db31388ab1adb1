// The relay client against the simulator's relay service on loopback: the handshake, data,
// refusals, reconnection with the session id, the keep-alive on a clock the test moves, and
// messages arriving in pieces of 1 to 3 bytes.
#include "NetTestSupport.h"

#include "Common.Deployment.h"
#include "TCP.Client.h"

#include <QRegularExpression>

namespace {

using namespace std::chrono_literals;

// Each test starts the relay itself with StartRelay, optionally with TSimRelayOptions, and builds
// its clients through Client, so they all use the short Quick timings unless a test passes its
// own.
class RelayClientTest : public NetSimTest {
protected:
    std::unique_ptr<TTCPClient> Client(const QString& key = QString(), TRelayTimings timings = Quick())
    {
        auto c = std::make_unique<TTCPClient>(QStringLiteral("1.0.0.1"), key);
        c->SetTimings(timings);
        return c;
    }
    // Timings short enough for a test: a retry every 100 ms and a wait of up to 2 s for each
    // reply. The refusal test cuts the reply wait further, to 200 ms.
    static TRelayTimings Quick()
    {
        TRelayTimings t;
        t.RetryInterval = 100ms;
        t.ReplyTimeout = 2000ms;
        return t;
    }
    // Connects to the relay on loopback at whatever port it listens on. The device text passed
    // here is what the relay receives as SRDEVID in the handshake.
    void Open(TTCPClient& c) { c.Open(QStringLiteral("127.0.0.1"), relay->Port(), QStringLiteral("8936304419071234567"), true); }
    // One exchange through the echo channel: the acknowledgement, then the module's reply.
    QByteArray Exchange(TTCPClient& c, const QString& command)
    {
        // The "CF" prefix addresses the echo channel that the handshake opened with SROPENECHO=CF.
        // A failed write returns a marker text, so the caller's EXPECT_EQ prints it instead of
        // waiting.
        if (!c.WriteToCM(QStringLiteral("CF") + command + QStringLiteral("\r\n")))
            return "not sent";
        QByteArray reply;
        QByteArray part;
        // Gathers pieces until the reply ends in an OK or ERROR line. Each ReadFromCM waits up to
        // 5 s, and a timeout returns what was gathered so far, prefixed with "no reply: ".
        while (!reply.endsWith("\r\nOK\r\n") && !reply.endsWith("\r\nERROR\r\n")) {
            if (!c.ReadFromCM(part, 5000))
                return "no reply: " + reply;
            reply += part;
        }
        return reply;
    }
};

TEST_F(RelayClientTest, TheHandshakeOpensTheEchoChannelAndCarriesTheModulesText)
{
    StartRelay();
    auto c = Client();
    Open(*c);
    ASSERT_TRUE(PumpUntil([&] { return c->IsAuthenticated(); }));
    EXPECT_EQ(relay->Received(), (QStringList{"SRID=CLIENT,00000000,novaSET_PRO,V1.0.0.1", "SRDEVID=8936304419071234567",
                                              "SRCAUTH=***", "SROPENECHO=CF"}));
    // The session id comes from the relay: eight characters, and different from the placeholder
    // the client sent in its first SRID line.
    EXPECT_EQ(c->SessionId().size(), 8);
    EXPECT_NE(c->SessionId(), "00000000");
    EXPECT_EQ(log.Count("CM opened."), 1);
    // The module journals only this one command, so nothing from the handshake reached it.
    EXPECT_EQ(Exchange(*c, QStringLiteral("PROP => ID:UID?")), "ID:UID=" + module->Property("ID:UID").toUtf8() + "\r\nOK\r\n");
    EXPECT_EQ(module->Journal(), QStringList{"PROP => ID:UID?"});
    // The handshake's answer never reaches the log.
    EXPECT_EQ(log.Count("SRCAUTH=***"), log.Count("SRCAUTH="));
}

// Each case starts a fresh relay and a client with a 200 ms reply wait. The client must end in
// ConnectionFailed after the relay has counted three connections, log the case's line, and never
// reach the module.
TEST_F(RelayClientTest, ARefusingRelayIsTriedThreeTimesThenGivenUp)
{
    struct TCase {
        const char* Name;
        TSimRelayOptions Options;
        QString Key;
        const char* Logged;
    };
    TSimRelayOptions echo;
    echo.EchoFailed = true;
    TSimRelayOptions refuse;
    refuse.RefuseDigest = true;
    TSimRelayOptions silent;
    silent.Silent = true;
    // The silent relay never answers, so each attempt ends on the reply wait, and the logged line
    // quotes the SRID that went unanswered.
    const QList<TCase> cases = {
        {"wrong client key", {}, QStringLiteral("XYZ"), "Connection or authentication failed. Buffer = SRSTATUS=1"},
        {"digest refused", refuse, QString(), "Connection or authentication failed. Buffer = SRSTATUS=1"},
        {"echo channel failed", echo, QString(), "Connection or authentication failed. Buffer = SROPENECHO=FAILED"},
        {"silent relay", silent, QString(), "Authetication failed. CM open failed. (SRID=CLIENT,"},
    };
    for (const TCase& k : cases) {
        StartRelay(k.Options);
        TRelayTimings t = Quick();
        t.ReplyTimeout = 200ms;
        auto c = Client(k.Key, t);
        Open(*c);
        ASSERT_TRUE(PumpUntil([&] { return c->ConnectionFailed(); })) << k.Name;
        EXPECT_FALSE(c->IsAuthenticated()) << k.Name;
        EXPECT_EQ(relay->Connections(), 3) << k.Name << " " << relay->Received().join('|').toStdString();
        EXPECT_GE(log.Count(QString::fromLatin1(k.Logged)), 1) << k.Name;
        EXPECT_TRUE(module->Journal().isEmpty()) << k.Name;
        // The client goes before the relay, and both go before the next case's StartRelay, so no
        // case inherits a connection from the one before.
        c.reset();
        relay.reset();
    }
}

TEST_F(RelayClientTest, NothingListeningFailsTheAttemptAtOnce)
{
    StartRelay();
    // The port is taken from a relay that is then destroyed, so nothing listens there and the
    // connect itself fails; that failure is logged exactly once.
    const uint16_t port = relay->Port();
    relay.reset();
    auto c = Client();
    c->Open(QStringLiteral("127.0.0.1"), port, QStringLiteral("1"), true);
    ASSERT_TRUE(PumpUntil([&] { return c->ConnectionFailed(); }));
    EXPECT_EQ(log.Count("Connection failed, exception: "), 1);
}

TEST_F(RelayClientTest, AfterALostConnectionTheClientPresentsTheSessionIdItWasGiven)
{
    StartRelay();
    auto c = Client();
    Open(*c);
    ASSERT_TRUE(PumpUntil([&] { return c->IsAuthenticated(); }));
    const QString sid = c->SessionId();
    // Clearing Received lets RelayGot see only the handshake lines of the reconnect.
    relay->ClearReceived();
    relay->DropConnection();
    ASSERT_TRUE(PumpUntil([&] { return relay->Connections() == 2 && c->IsAuthenticated(); }));
    ASSERT_FALSE(RelayGot(QStringLiteral("SRID=")).isEmpty());
    EXPECT_EQ(RelayGot(QStringLiteral("SRID="))[0], QStringLiteral("SRID=CLIENT,%1,novaSET_PRO,V1.0.0.1").arg(sid));
    EXPECT_EQ(c->SessionId(), sid);   // the relay recognised it
    EXPECT_EQ(c->LinkLosses(), 1u);
    EXPECT_EQ(Exchange(*c, QStringLiteral("PROP => REM:STATE?")), "REM:STATE=0\r\nOK\r\n");

    // A new open starts a new session.
    c->Close();
    relay->ClearReceived();
    Open(*c);
    ASSERT_TRUE(PumpUntil([&] { return c->IsAuthenticated(); }));
    EXPECT_EQ(RelayGot(QStringLiteral("SRID=")).value(0), "SRID=CLIENT,00000000,novaSET_PRO,V1.0.0.1");
}

TEST_F(RelayClientTest, KeepAliveGoesOutAMinuteAfterTheLastTrafficAndThenEveryMinute)
{
    StartRelay();
    TManualClock clock;
    auto c = Client();
    c->SetClock(clock.Fn());
    Open(*c);
    ASSERT_TRUE(PumpUntil([&] { return c->IsAuthenticated(); }));
    // The echo channel's answer was the last traffic.
    const auto pings = [&] { return RelayGot(QStringLiteral("SRPING=")).size(); };
    // Each clock step is followed by Service. The ping must not go out at 59 999 ms after the last
    // traffic, and must go out at 60 000 ms.
    clock.Advance(59999ms);
    c->Service();
    clock.Advance(1ms);
    c->Service();
    ASSERT_TRUE(PumpUntil([&] { return pings() == 1; }));
    EXPECT_EQ(RelayGot(QStringLiteral("SRPING=")).value(0), "SRPING=90");
    // The relay's answer to the ping is traffic too; nothing is queued for the connector.
    ASSERT_TRUE(PumpUntil([&] { return log.Count("Called from Receive") >= 3; }));
    EXPECT_EQ(c->QueuedMessages(), 0);
    // The ping and its answer happened at one clock reading, so the next ping is due exactly 60
    // 000 ms later: none at 59 999 ms, the second one at 60 000 ms.
    clock.Advance(59999ms);
    c->Service();
    EXPECT_EQ(pings(), 1);
    clock.Advance(1ms);
    c->Service();
    ASSERT_TRUE(PumpUntil([&] { return pings() == 2; }));

    // Data pushes the next keep-alive a minute past itself.
    clock.Advance(30000ms);
    EXPECT_EQ(Exchange(*c, QStringLiteral("PROP => REM:STATE?")), "REM:STATE=0\r\nOK\r\n");
    clock.Advance(59999ms);
    c->Service();
    clock.Advance(1ms);
    c->Service();
    ASSERT_TRUE(PumpUntil([&] { return pings() == 3; }));
}

// With CutPieces set, the relay delivers messages in pieces of 1 to 3 bytes. After PERM:AP2 is
// acknowledged, each of ten rounds must still give a whole ID:UID reply and a whole four-row INCF
// page.
TEST_F(RelayClientTest, MessagesCutIntoPiecesOfOneToThreeBytesArriveWhole)
{
    TSimRelayOptions options;
    options.CutPieces = true;
    StartRelay(options);
    auto c = Client();
    Open(*c);
    ASSERT_TRUE(PumpUntil([&] { return c->IsAuthenticated(); }));
    EXPECT_EQ(Exchange(*c, QStringLiteral("PROP => PERM:AP2=") + Digest("9876")), "\r\nOK\r\n");
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(Exchange(*c, QStringLiteral("PROP => ID:UID?")), "ID:UID=" + module->Property("ID:UID").toUtf8() + "\r\nOK\r\n");
        const QByteArray page = Exchange(*c, QStringLiteral("INCF::::[+0,4]::{<__INDEXL()?><()?>}"));
        EXPECT_TRUE(page.startsWith("<0><INCF000001>")) << page.toStdString();
        EXPECT_EQ(page.count("\r\n"), 4 + 2);   // four rows and the OK marker
    }
}

// A command written without reading leaves two messages queued, its acknowledgement and its reply.
// The next send discards them and logs a warning naming the new command, so the Exchange reads
// only its own reply.
TEST_F(RelayClientTest, SendingWhileRepliesAreStillQueuedDiscardsThem)
{
    StartRelay();
    auto c = Client();
    Open(*c);
    ASSERT_TRUE(PumpUntil([&] { return c->IsAuthenticated(); }));
    ASSERT_TRUE(c->WriteToCM(QStringLiteral("CFPROP => REM:STATE?\r\n")));
    ASSERT_TRUE(PumpUntil([&] { return c->QueuedMessages() == 2; }));   // acknowledgement and reply
    EXPECT_EQ(Exchange(*c, QStringLiteral("PROP => ID:UID?")), "ID:UID=" + module->Property("ID:UID").toUtf8() + "\r\nOK\r\n");
    EXPECT_EQ(log.Count("Warning! Clear buffer before send CFPROP => ID:UID?"), 1);
}

} // namespace
