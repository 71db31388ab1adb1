// The QIV client against the simulator's QIV server on loopback: the handshake and the module
// request, text both ways (also cut into pieces, behind corrupted frames and longer than one
// message), refusals, test reports and data answered or not on a clock the test moves, a
// dropped connection, and the bound of the module data buffer.
#include "NetTestSupport.h"

#include "Qiv.Client.h"
#include "Sim.Qiv.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kOwn = 0x0BAFFE;
constexpr uint32_t kModule = 0x0BA123;

class QivClientTest : public NetSimTest {
protected:
    void StartQiv(TSimQivOptions options = {})
    {
        if (!module)
            StartModule();
        if (options.ModuleIdentifier == 0)
            options.ModuleIdentifier = kModule;
        qiv = std::make_unique<TSimQivServer>(*module, options);
        QString error;
        ASSERT_TRUE(qiv->Listen(0, &error)) << error.toStdString();
    }
    void TearDown() override
    {
        client.reset();
        qiv.reset();
        NetSimTest::TearDown();
    }
    void Open(uint32_t moduleId = kModule, const TQivSecrets& secrets = TQivSecrets::FromDeployment())
    {
        client = std::make_unique<TQivClient>(secrets);
        if (clock)
            client->SetClock(clock->Fn());
        client->Open(QStringLiteral("127.0.0.1"), qiv->Port(), kOwn, moduleId);
    }
    // One exchange: the text and CR LF out, the module's reply up to its OK or ERROR back.
    QByteArray Exchange(const QByteArray& command)
    {
        if (!client->Write(6, command + "\r\n"))
            return "not sent";
        QByteArray reply;
        QByteArray part;
        while (!reply.endsWith("\r\nOK\r\n") && !reply.endsWith("\r\nERROR\r\n")) {
            if (!client->Read(part, 5000))
                return "no reply: " + reply;
            reply += part;
        }
        return reply;
    }

    std::unique_ptr<TSimQivServer> qiv;
    std::unique_ptr<TQivClient> client;
    std::unique_ptr<TManualClock> clock;
};

TEST_F(QivClientTest, TheHandshakeReachesTheModuleAndItsTextTravelsBothWays)
{
    struct TCase {
        const char* Name;
        bool Cut;
        bool Corrupt;
    };
    for (const TCase& c : {TCase{"whole writes", false, false}, TCase{"bytes cut at random places", true, false},
                           TCase{"a corrupted frame before every message", false, true}}) {
        SCOPED_TRACE(c.Name);
        TSimQivOptions options;
        options.CutPieces = c.Cut;
        options.Corrupt = c.Corrupt;
        StartQiv(options);
        Open();
        ASSERT_TRUE(PumpUntil([&] { return client->IsConnected(); }));
        EXPECT_TRUE(client->IsAuthenticated());
        const QStringList got = qiv->Received();
        ASSERT_GE(got.size(), 4) << got.join('|').toStdString();
        EXPECT_EQ(got.mid(0, 4), (QStringList{"AUTH 0BAFFE>0BA123 ok", "TEST", "ANSWER ok", "MSG PROP => Version:HW_Description?"}));
        EXPECT_GE(log.Count("Handshaking with Server.."), 1);
        EXPECT_GE(log.Count("Sending get UID request.."), 1);
        EXPECT_GE(log.Count("Test report answer received."), 1);

        // The module request's reply is the client's own; the connector sees only what follows.
        EXPECT_EQ(Exchange("PROP => ID:UID?"), "ID:UID=" + module->Property("ID:UID").toUtf8() + "\r\nOK\r\n");
        // Longer than one message: cut at 242 bytes, joined by the module at its line end.
        const QByteArray longValue(280, 'x');
        Exchange("PROP => GPRS:APN1.APN=" + longValue);
        EXPECT_EQ(module->Journal().last(), "PROP => GPRS:APN1.APN=" + QString::fromLatin1(longValue));
        client.reset();
        qiv.reset();
        module->ClearJournal();
    }
}

TEST_F(QivClientTest, ARefusingServerBlocksTheClientAndNothingMoreIsSent)
{
    struct TCase {
        const char* Name;
        TSimQivOptions Options;
        uint32_t Module;
        bool OtherContent;
        const char* Reason;
    };
    TSimQivOptions refuse;
    refuse.Refuse = true;
    const QList<TCase> cases = {
        {"server refuses", refuse, kModule, false, "BLOCKED refused"},
        {"unknown module identifier", {}, 0x0BA124, false, "BLOCKED unknown module 0BA124"},
        {"other authentication content", {}, kModule, true, "BLOCKED authentication content"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        StartQiv(c.Options);
        TQivSecrets secrets = TQivSecrets::FromDeployment();
        if (c.OtherContent)
            secrets.AuthContent[2] ^= 0x11;
        Open(c.Module, secrets);
        ASSERT_TRUE(PumpUntil([&] { return client->Blocked(); }));
        EXPECT_FALSE(client->IsConnected());
        EXPECT_EQ(qiv->Received().filter("BLOCKED").value(0), c.Reason);
        EXPECT_GE(log.Count("Blocked."), 1);
        const qsizetype seen = qiv->Received().size();
        EXPECT_FALSE(client->Write(6, "PROP => ID:UID?\r\n"));
        PumpUntil([] { return false; }, 300);
        EXPECT_EQ(qiv->Received().size(), seen) << qiv->Received().join('|').toStdString();
        EXPECT_TRUE(module->Journal().isEmpty());
        client.reset();
        qiv.reset();
    }
}

TEST_F(QivClientTest, ASilentServerEndsTheAttemptOnceTheHandshakeIsUnansweredForThirteenSeconds)
{
    TSimQivOptions silent;
    silent.Silent = true;
    StartQiv(silent);
    clock = std::make_unique<TManualClock>();
    Open();
    ASSERT_TRUE(PumpUntil([&] { return !qiv->Received().isEmpty(); }));
    client->Service();   // the handshake's test report is on the clock before it moves
    clock->Advance(12s);
    client->Service();
    EXPECT_FALSE(client->OpenFailed());
    clock->Advance(2s);
    client->Service();
    EXPECT_TRUE(client->OpenFailed());
    EXPECT_FALSE(client->IsAuthenticated());
}

TEST_F(QivClientTest, UnansweredTestReportsAndDataFailTheConnectionAfterTheirLimits)
{
    struct TCase {
        const char* Name;
        bool NoTestAck;
        bool SilenceThenWrite;
        std::chrono::seconds Advance;   // after the test report or the write
        bool Failed;
        const char* Logged;
    };
    const QList<TCase> cases = {
        {"test report answered", false, false, 14s, false, nullptr},
        {"test report answered, link idle long after it", false, false, 40s, false, nullptr},
        {"test report unanswered for 13 s", true, false, 13s, false, nullptr},
        {"test report unanswered for 14 s", true, false, 14s, true, "Connection failed, elasped time is 0sec (data), 14sec (test)."},
        {"data unanswered for 31 s", false, true, 31s, true, "Connection failed, elasped time is 31sec (data), 0sec (test)."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TSimQivOptions options;
        options.NoTestAck = c.NoTestAck;
        StartQiv(options);
        clock = std::make_unique<TManualClock>();
        Open();
        ASSERT_TRUE(PumpUntil([&] { return client->IsConnected(); }));
        if (c.SilenceThenWrite) {
            TSimQivOptions silent = options;
            silent.Silent = true;
            qiv->SetOptions(silent);
            ASSERT_TRUE(client->Write(6, "PROP => ID:UID?\r\n"));
            client->Service();   // the write has gone out before the clock moves
        } else {
            // 30 s without a record sent: the next test report goes out.
            const int reports = qiv->TestReports();
            const int answers = log.Count("Test report answer received.");
            clock->Advance(30s);
            client->Service();
            ASSERT_TRUE(PumpUntil([&] { return qiv->TestReports() == reports + 1; }));
            if (!c.NoTestAck)
                ASSERT_TRUE(PumpUntil([&] { return log.Count("Test report answer received.") > answers; }));
        }
        clock->Advance(c.Advance);
        client->Service();
        EXPECT_EQ(client->GetConnectionFailed(), c.Failed);
        if (c.Logged)
            EXPECT_EQ(log.Count(QString::fromLatin1(c.Logged)), 1);
        client.reset();
        qiv.reset();
    }
}

TEST_F(QivClientTest, ADroppedConnectionIsMadeAgainAndCounted)
{
    StartQiv();
    TQivTimings quick;
    quick.ReconnectDelay = 100ms;
    client = std::make_unique<TQivClient>();
    client->SetTimings(quick);
    client->Open(QStringLiteral("127.0.0.1"), qiv->Port(), kOwn, kModule);
    ASSERT_TRUE(PumpUntil([&] { return client->IsConnected(); }));
    qiv->DropConnection();
    ASSERT_TRUE(PumpUntil([&] { return qiv->Connections() == 2 && client->IsConnected(); }));
    EXPECT_EQ(client->LinkLosses(), 1u);
    EXPECT_GE(log.Count("new socket state = Closed"), 1);
    EXPECT_EQ(Exchange("PROP => REM:STATE?"), "REM:STATE=0\r\nOK\r\n");
}

TEST_F(QivClientTest, NothingListeningGivesUpAfterThreeAttempts)
{
    StartQiv();
    const uint16_t port = qiv->Port();
    qiv.reset();
    TQivTimings quick;
    quick.ReconnectDelay = 50ms;
    client = std::make_unique<TQivClient>();
    client->SetTimings(quick);
    client->Open(QStringLiteral("127.0.0.1"), port, kOwn, kModule);
    ASSERT_TRUE(PumpUntil([&] { return client->OpenFailed(); }));
    EXPECT_EQ(log.Count("failed: "), 3);
}

// Module data the connector does not take is bounded: beyond it the connection fails instead of
// old data being overwritten or a reply cut, and nothing after the refused message is taken.
TEST_F(QivClientTest, AFullModuleDataBufferFailsTheConnectionAndNothingAfterItIsTaken)
{
    StartQiv();
    Open();
    ASSERT_TRUE(PumpUntil([&] { return client->IsConnected(); }));
    QByteArray many;
    for (int i = 0; i < 3000; ++i)
        many += "PROP => ID:UID?\r\n";
    ASSERT_TRUE(client->Write(6, many));
    ASSERT_TRUE(PumpUntil([&] { return client->GetConnectionFailed(); }, 20000));
    EXPECT_EQ(log.Count("Module data buffer full"), 1);
    QByteArray data;
    ASSERT_TRUE(client->Read(data, 0));
    EXPECT_LE(data.size(), TQivClient::BufferBytes);
    // Only whole replies were kept.
    EXPECT_TRUE(data.endsWith("\r\nOK\r\n"));
    // Nothing after the refused message reaches the reader: that would be a reply with a hole.
    ASSERT_TRUE(client->Write(6, "PROP => ID:UID?\r\n"));
    ASSERT_TRUE(module->WaitForJournal(3002, 10000));
    ASSERT_TRUE(module->WaitIdle(5000));
    QByteArray after;
    EXPECT_FALSE(client->Read(after, 1000)) << after.size() << " bytes: " << after.left(80).toStdString();
    EXPECT_TRUE(client->GetConnectionFailed());
}

} // namespace
