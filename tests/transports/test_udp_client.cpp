// The UDP client against the simulated module's UDP side on loopback: the key exchange, data,
// the test report and the 20 s rule on a clock the test moves, wrong-length datagrams, silence
// and the disconnect datagram.
#include "NetTestSupport.h"

#include "UDP.Client.h"

namespace {

using namespace std::chrono_literals;

class UdpClientTest : public NetSimTest {
protected:
    std::unique_ptr<TUDPClient> Client(const TManualClock* clock = nullptr)
    {
        auto c = std::make_unique<TUDPClient>();
        if (clock)
            c->SetClock(clock->Fn());
        return c;
    }
    void Open(TUDPClient& c)
    {
        TConnectorConfig config;
        config.ModuleIpAddress = QStringLiteral("127.0.0.1:%1").arg(udp->Port());
        c.Open(config);
    }
    // One exchange: the module's reply, joined from its datagrams.
    QByteArray Exchange(TUDPClient& c, const QString& command)
    {
        if (!c.Write(command + QStringLiteral("\r\n"), true))
            return "not sent";
        QByteArray reply;
        QByteArray part;
        while (!reply.endsWith("\r\nOK\r\n") && !reply.endsWith("\r\nERROR\r\n")) {
            if (!c.Read(part, 5000))
                return "no reply: " + reply;
            reply += part;
        }
        return reply;
    }
};

TEST_F(UdpClientTest, AfterTheKeyExchangeDataGoesBothWaysAndCloseSaysGoodbye)
{
    TSimUdpOptions options;
    options.MaxPayload = 100;
    StartUdp(options);
    auto c = Client();
    EXPECT_GE(c->LocalPort(), 15000);
    EXPECT_LE(c->LocalPort(), 15999);
    Open(*c);
    ASSERT_TRUE(PumpUntil([&] { return c->IsAuthenticated(); }));
    EXPECT_EQ(udp->KeyExchanges(), 1);
    EXPECT_EQ(Exchange(*c, QStringLiteral("PROP => ID:UID?")), "ID:UID=" + module->Property("ID:UID").toUtf8() + "\r\nOK\r\n");
    // A reply longer than one datagram of the module comes in pieces, joined in order.
    ASSERT_EQ(Exchange(*c, QStringLiteral("PROP => PERM:AP2=") + Digest("9876")), "\r\nOK\r\n");
    const QByteArray rows = Exchange(*c, QStringLiteral("EVCFG::::[*]::{<__INDEXL()?><()?>}"));
    EXPECT_GT(rows.size(), 300);
    EXPECT_EQ(rows.count("\r\n"), module->Rows("EVCFG").size() + 2);
    EXPECT_EQ(log.Count("PERM:AP2=***"), log.Count("PERM:AP2="));
    c->Close();
    ASSERT_TRUE(PumpUntil([&] { return udp->Disconnects() == 1; }));
    EXPECT_FALSE(c->IsAuthenticated());
}

TEST_F(UdpClientTest, ATestReportGoesOutAfterFifteenSecondsWithoutSendingAndItsAnswerIsDropped)
{
    StartUdp();
    TManualClock clock;
    auto c = Client(&clock);
    Open(*c);
    ASSERT_TRUE(PumpUntil([&] { return c->IsAuthenticated(); }));
    clock.Advance(14999ms);
    c->Service();
    clock.Advance(1ms);
    c->Service();
    ASSERT_TRUE(module->WaitForJournal(1, 5000));
    EXPECT_EQ(module->Journal(), QStringList{"PROP => REM:STATE?"});
    ASSERT_TRUE(PumpUntil([&] { return log.Count("Ping answer package received.") == 1; }));
    QByteArray nothing;
    EXPECT_FALSE(c->Read(nothing, 0));
    EXPECT_FALSE(c->GetConnectionFailed());
    // Sending data puts the next report off by fifteen seconds.
    clock.Advance(10000ms);
    EXPECT_EQ(Exchange(*c, QStringLiteral("PROP => REM:STATE?")), "REM:STATE=0\r\nOK\r\n");
    clock.Advance(14999ms);
    c->Service();
    EXPECT_EQ(module->Journal().size(), 2);
}

TEST_F(UdpClientTest, AModuleGoneSilentFailsTheLinkAfterTwentySeconds)
{
    StartUdp();
    TManualClock clock;
    auto c = Client(&clock);
    Open(*c);
    ASSERT_TRUE(PumpUntil([&] { return c->IsAuthenticated(); }));
    TSimUdpOptions silent;
    silent.Silent = true;
    udp->SetOptions(silent);
    ASSERT_TRUE(c->Write(QStringLiteral("PROP => ID:UID?\r\n"), true));
    clock.Advance(20000ms);
    EXPECT_FALSE(c->GetConnectionFailed());
    clock.Advance(1ms);
    EXPECT_TRUE(c->GetConnectionFailed());
    EXPECT_EQ(log.Count("Connection failed, elasped time is 20.0s ec (data), 0.0 sec (test)."), 1);

    // An unanswered test report alike, and a second report does not restart its clock.
    auto d = Client(&clock);
    udp->SetOptions({});
    Open(*d);
    ASSERT_TRUE(PumpUntil([&] { return d->IsAuthenticated(); }));
    udp->SetOptions(silent);
    clock.Advance(15000ms);
    d->Service();
    clock.Advance(15000ms);
    d->Service();
    EXPECT_EQ(log.Count("Sending test report message.."), 2);
    clock.Advance(5000ms);
    EXPECT_FALSE(d->GetConnectionFailed());
    clock.Advance(1ms);
    EXPECT_TRUE(d->GetConnectionFailed());
}

TEST_F(UdpClientTest, WrongLengthDatagramsAreDroppedAndTheLinkGoesOn)
{
    TSimUdpOptions options;
    options.WrongLength = true;
    StartUdp(options);
    auto c = Client();
    Open(*c);
    ASSERT_TRUE(PumpUntil([&] { return c->IsAuthenticated(); }));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Exchange(*c, QStringLiteral("PROP => REM:STATE?")), "REM:STATE=0\r\nOK\r\n");
    EXPECT_EQ(log.Count("Wrong package received. Size = 20"), 3);
}

TEST_F(UdpClientTest, WithoutAKeyAnswerTheRequestIsRepeatedOnceThenGivenUp)
{
    TSimUdpOptions silent;
    silent.Silent = true;
    StartUdp(silent);
    TManualClock clock;
    auto c = Client(&clock);
    Open(*c);
    c->Service();
    EXPECT_FALSE(c->OpenFailed());
    clock.Advance(30000ms);
    c->Service();
    clock.Advance(19999ms);
    c->Service();
    EXPECT_FALSE(c->OpenFailed());
    clock.Advance(1ms);
    c->Service();
    EXPECT_TRUE(c->OpenFailed());
    EXPECT_FALSE(c->IsAuthenticated());
    EXPECT_EQ(log.Count("No key answer from the module; no further attempt."), 1);
}

} // namespace
