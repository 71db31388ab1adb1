// The UDP client against the simulated module's UDP side on loopback: the key exchange, data,
// the test report and the 20 s rule on a clock the test moves, wrong-length datagrams, silence
// and the disconnect datagram.
#include "NetTestSupport.h"

#include "UDP.Client.h"

#include <QUdpSocket>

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

// The module restarted and forgot the session: it answers nothing sent under the old key. Data
// unanswered for ten seconds counts as a lost link and a new key is exchanged at once.
TEST_F(UdpClientTest, AModuleThatForgotTheSessionGetsANewKeyAfterTenSecondsWithoutAnAnswer)
{
    StartUdp();
    TManualClock clock;
    auto c = Client(&clock);
    Open(*c);
    ASSERT_TRUE(PumpUntil([&] { return c->IsAuthenticated(); }));
    ASSERT_TRUE(udp->HasSession());
    module->RestartNow();
    ASSERT_TRUE(PumpUntil([&] { return !udp->HasSession(); }));
    ASSERT_TRUE(c->Write(QStringLiteral("PROP => ID:UID?\r\n"), true));
    clock.Advance(9999ms);
    c->Service();
    EXPECT_TRUE(c->IsAuthenticated());
    EXPECT_EQ(c->LinkLosses(), 0u);
    clock.Advance(1ms);
    c->Service();
    EXPECT_EQ(c->LinkLosses(), 1u);
    EXPECT_EQ(log.Count("its session is taken as lost, new key exchange."), 1);
    ASSERT_TRUE(PumpUntil([&] { return c->IsAuthenticated() && udp->KeyExchanges() == 2; }));
    EXPECT_FALSE(c->GetConnectionFailed());
    EXPECT_EQ(Exchange(*c, QStringLiteral("PROP => ID:UID?")), "ID:UID=" + module->Property("ID:UID").toUtf8() + "\r\nOK\r\n");
}

// Another host (or another program on the module's host) sends to the client's port: nothing
// it sends is taken, however it is timed, and it is logged once per open.
struct TStrangerCase {
    const char* Name;
    bool KeyFirst;         // the module's key answer before the stranger's datagram
    bool Report;           // a test report is waiting for its answer
};

TEST_F(UdpClientTest, DatagramsFromAnyoneButTheModuleAreIgnored)
{
    for (const TStrangerCase k : {TStrangerCase{"a forged key answer", false, false}, TStrangerCase{"injected data", true, false},
                                  TStrangerCase{"a forged test report answer", true, true}}) {
        TLogCapture log;
        StartModule(R"({"faults": [{"type": "silence", "onKey": "REM:STATE", "times": 0}]})");
        TSimUdpOptions silent;
        silent.Silent = !k.KeyFirst;
        StartUdp(silent);
        TManualClock clock;
        auto c = Client(&clock);
        Open(*c);
        if (k.KeyFirst)
            ASSERT_TRUE(PumpUntil([&] { return c->IsAuthenticated(); })) << k.Name;
        if (k.Report) {
            clock.Advance(15000ms);
            c->Service();
            ASSERT_EQ(log.Count("Sending test report message.."), 1) << k.Name;
        }
        QUdpSocket stranger;
        ASSERT_TRUE(stranger.bind(QHostAddress::LocalHost, 0)) << k.Name;
        const QByteArray forged = k.KeyFirst ? TUdpDatagram::DataDatagram("ID:UID=FORGED\r\nOK\r\n", QByteArray(16, 'k'))
                                             : QByteArray("\x01\x00", 2) + QByteArray(16, 'k');
        for (int i = 0; i < 2; ++i)
            stranger.writeDatagram(forged, QHostAddress::LocalHost, c->LocalPort());
        QByteArray taken;
        const auto ignored = [&] { return log.Count("not from the module; ignored") >= 1; };
        PumpUntil([&] { return ignored() || c->IsAuthenticated() != k.KeyFirst || c->Read(taken, 0) || log.Count("Ping answer package received.") > 0; },
                  3000);
        PumpUntil([] { return false; }, 100);
        EXPECT_EQ(log.Count("not from the module; ignored"), 1) << k.Name;
        EXPECT_EQ(c->IsAuthenticated(), k.KeyFirst) << k.Name;
        EXPECT_TRUE(taken.isEmpty() && !c->Read(taken, 0)) << k.Name << ": " << taken.toStdString();
        EXPECT_EQ(log.Count("Ping answer package received."), 0) << k.Name;
        if (k.Report) {
            clock.Advance(20001ms);
            EXPECT_TRUE(c->GetConnectionFailed()) << k.Name;
        }
        if (!k.KeyFirst) {
            // The module's own answer to the next request is still taken.
            udp->SetOptions({});
            clock.Advance(30000ms);
            c->Service();
            ASSERT_TRUE(PumpUntil([&] { return c->IsAuthenticated(); })) << k.Name;
            EXPECT_EQ(Exchange(*c, QStringLiteral("PROP => ID:UID?")), "ID:UID=" + module->Property("ID:UID").toUtf8() + "\r\nOK\r\n") << k.Name;
        }
        c.reset();
        udp.reset();
        module.reset();
    }
}

// Data sent while a test report waits for its answer: the reply is the data's, whole, whether
// the report's answer never comes or comes first.
struct TReportThenDataCase {
    const char* Name;
    const char* Scenario;
    int MaxPayload;
    bool ReportAnswered;
};

TEST_F(UdpClientTest, DataSentWhileATestReportWaitsGetsItsWholeReply)
{
    const TReportThenDataCase cases[] = {
        {"report answer lost", R"({"faults": [{"type": "silence", "onKey": "REM:STATE", "times": 1}]})", 8, false},
        {"report answer first", R"({"link": {"latencyMs": 200}})", 1024, true},
    };
    for (const auto& k : cases) {
        TLogCapture log;
        StartModule(k.Scenario);
        TSimUdpOptions options;
        options.MaxPayload = k.MaxPayload;
        StartUdp(options);
        TManualClock clock;
        auto c = Client(&clock);
        Open(*c);
        ASSERT_TRUE(PumpUntil([&] { return c->IsAuthenticated(); })) << k.Name;
        clock.Advance(15000ms);
        c->Service();
        ASSERT_TRUE(module->WaitForJournal(1, 5000)) << k.Name;
        EXPECT_EQ(Exchange(*c, QStringLiteral("PROP => ID:UID?")), "ID:UID=" + module->Property("ID:UID").toUtf8() + "\r\nOK\r\n") << k.Name;
        EXPECT_EQ(log.Count("Ping answer package received."), k.ReportAnswered ? 1 : 0) << k.Name;
        QByteArray stray;
        EXPECT_FALSE(c->Read(stray, 300)) << k.Name << ": " << stray.toStdString();
        // The answered data leaves nothing outstanding: the link stands.
        clock.Advance(20001ms);
        EXPECT_FALSE(c->GetConnectionFailed()) << k.Name;
        c.reset();
        udp.reset();
        module.reset();
    }
}

} // namespace
