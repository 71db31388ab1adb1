// The program's core over the network links, as the window and the command line drive it:
// the connect sequence, the full read, a write and a second read through the simulator's relay
// service and its UDP side; a refused password, a link lost in the middle of a read, and a
// connection that cannot be made.
#include "CfgDM.h"
#include "Common.Messages.h"
#include "ControllerSimFixture.h"
#include "IncfDM.h"
#include "TCP.Connector.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

void EditField(TMemTable& t, const QString& field, const QVariant& value)
{
    if (t.State() == TDataSetState::dsBrowse)
        t.Edit();
    t.FieldByName(field).SetValue(value);
    t.Post();
}

class NetworkLinkTest : public ControllerSimTest, public ::testing::WithParamInterface<TConnectionMode> {
protected:
    // Every input of the module, as the tool holds it.
    void ExpectInputsEqual()
    {
        TMemTable* incf = modules->Incf->mdIncf();
        const QList<QStringList> rows = module->Rows("INCF");
        ASSERT_EQ(incf->RecordCount(), rows.size());
        for (const QStringList& row : rows) {
            ASSERT_TRUE(incf->Locate("UID", row.value(0))) << row.value(0).toStdString();
            EXPECT_EQ(incf->FieldByName("NAME").AsString(), row.value(2));
            EXPECT_EQ(incf->FieldByName("ZONE").AsString(), row.value(7));
        }
    }
    QString Apn() { return modules->Cfg->mdCfg()->FieldByName("GPRS:APN1.APN").AsString(); }
};

TEST_P(NetworkLinkTest, ConnectReadWriteReadLeavesTheModuleEqualToTheTables)
{
    Start("{}", GetParam());
    ASSERT_TRUE(ConnectAndRead("9876"));
    EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
    EXPECT_EQ(Settings().AsInteger("ADMIN_PASSWORD_LEVEL"), 2);
    ExpectInputsEqual();
    EXPECT_EQ(Apn(), module->Property("GPRS:APN1.APN"));
    // The information stream is a USB matter: no step of it goes over a network link.
    EXPECT_TRUE(module->Journal().filter("SLOG:ENABLED").isEmpty());
    EXPECT_TRUE(module->Journal().filter("REM:STATE=1").isEmpty());

    EditField(*modules->Cfg->mdCfg(), "GPRS:APN1.APN", QStringLiteral("net.apn"));
    TMemTable* incf = modules->Incf->mdIncf();
    ASSERT_TRUE(incf->Locate("UID", QStringLiteral("INCF000002")));
    ASSERT_TRUE(modules->Incf->ModifyIncf());
    incf->FieldByName("NAME").SetAsString(QStringLiteral("Back window"));
    modules->Incf->PostIncf(ssModified);
    module->ClearJournal();
    ASSERT_TRUE(Write());
    EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
    EXPECT_EQ(module->Journal().size(), 2) << module->Journal().join('\n').toStdString();
    EXPECT_EQ(module->Property("GPRS:APN1.APN"), "net.apn");
    EXPECT_EQ(module->Rows("INCF")[1].value(2), "Back window");

    ASSERT_TRUE(Read());
    EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
    EXPECT_EQ(Apn(), "net.apn");
    ExpectInputsEqual();
}

TEST_P(NetworkLinkTest, ARefusedPasswordMarksTheAuthenticationFailed)
{
    Start("{}", GetParam());
    modules->Main->DoBeforeConnect();
    link->Connect(Digest("0000"), Config());
    ASSERT_TRUE(PumpUntil([&] { return Settings().AsBoolean("AUTHENTICATION_FAILED"); }, 10000));
    EXPECT_EQ(Settings().AsInteger("ADMIN_PASSWORD_LEVEL"), 0);
}

INSTANTIATE_TEST_SUITE_P(Links, NetworkLinkTest, ::testing::Values(cmVarnApi, cmUDP, cmQIV),
                         [](const ::testing::TestParamInfo<TConnectionMode>& info) {
                             return info.param == cmVarnApi ? std::string("Relay")
                                    : info.param == cmQIV   ? std::string("Qiv")
                                                            : std::string("Udp");
                         });

using RelayLinkTest = NetworkLinkTest;

TEST_F(RelayLinkTest, AConnectionLostInTheMiddleOfTheReadIsMadeAgainAndTheReadGoesOn)
{
    Start(R"({"faults": [{"type": "drop", "table": "INEV", "times": 1}]})", cmVarnApi);
    ASSERT_TRUE(ConnectAndRead("9876"));
    ASSERT_TRUE(PumpUntil([&] {
        return relay->Connections() == 2 && link->Connected() && !link->Connecting() && !link->DataSlot()->HasJob()
               && Settings().AsInteger("READ_WRITE_OPERATION_STATUS") == 0;
    }, 30000));
    EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
    EXPECT_GE(capture.Count("Connection lost."), 1);
    ExpectInputsEqual();
    EXPECT_EQ(modules->Main->Settings()->AsBoolean("ENABLE_WRITE"), true);
    // The read was not asked twice: every table was counted once after the loss.
    // After the loss the connect sequence ran again and the read went on where it stopped: the
    // lost count is asked again, the tables counted before it are not.
    const QStringList journal = module->Journal();
    const QStringList after = journal.mid(journal.lastIndexOf("PROP => Version:HW_Description?"));
    EXPECT_EQ(journal.count("PROP => Version:HW_Description?"), 2);
    EXPECT_EQ(after.count("INEV::STATEX"), 1) << journal.join('\n').toStdString();
    EXPECT_EQ(after.count("CFG::STATEX"), 0) << journal.join('\n').toStdString();
    EXPECT_EQ(journal.count("INCF::STATEX"), 1);
}

// A relay that cannot be reached, or a registry entry without its address, ends the attempt
// with its message instead of leaving it on "Connecting".
TEST_F(RelayLinkTest, ARelayThatCannotBeReachedEndsTheAttemptWithItsMessage)
{
    for (const bool withoutAddress : {false, true}) {
        SCOPED_TRACE(withoutAddress ? "no address" : "nothing listening");
        Start("{}", cmVarnApi);
        TConnectorConfig config = Config();
        if (withoutAddress)
            config.ServerAddress.clear();
        else
            relay.reset();   // nothing listens on its port any more
        EXPECT_EQ(ConnectUntilRefused(config), Msg(QStringLiteral("ConnectionFailed")));
        TearDown();
    }
}

// A lost link is made again in the same relay session: the client presents the session id it
// was given last, and nobody closes the session it has resumed.
TEST_F(RelayLinkTest, ALostLinkIsMadeAgainInTheSameRelaySession)
{
    Start("{}", cmVarnApi);
    ASSERT_TRUE(ConnectAndRead("9876"));
    const QStringList first = relay->Received().filter(QRegularExpression("^SRID="));
    ASSERT_EQ(first.size(), 1);
    const QString sid = static_cast<TTCPConnector*>(link->CurrentConnector().get())->Client()->SessionId();
    ASSERT_NE(sid, QStringLiteral("00000000"));
    relay->ClearReceived();
    relay->DropConnection();
    ASSERT_TRUE(PumpUntil([&] { return relay->Connections() >= 2 && link->Connected() && !link->Connecting()
                                       && link->ProgressbarTransferMode() == tmNone; }, 20000));
    EXPECT_GE(capture.Count("Connection lost."), 1);
    const QStringList received = relay->Received();
    const QStringList ids = received.filter(QRegularExpression("^SRID="));
    ASSERT_FALSE(ids.isEmpty());
    for (const QString& id : ids)
        EXPECT_TRUE(id.startsWith(QStringLiteral("SRID=CLIENT,") + sid + QLatin1Char(','))) << id.toStdString();
    EXPECT_TRUE(received.filter(QStringLiteral("SRCLOSE")).isEmpty()) << received.join('|').toStdString();
    EXPECT_EQ(module->Journal().count("PROP => Version:HW_Description?"), 2);   // the sequence ran again
}

// After the loss of an established link the relay refuses the client for a while. The attempt
// limits of a first open do not end the reconnection: it goes on, with its progress, and the job
// waiting for the link runs once the relay lets the client in again. Only a relay refusing past
// the generous limit ends it, with the message and the job's failure.
TEST_F(RelayLinkTest, AfterALostLinkTheRelaysRefusalsDoNotEndTheReconnection)
{
    struct Case {
        const char* name;
        int limitMs;
        bool relayComesBack;
    };
    const Case cases[] = {
        {"relay back in time", 60000, true},
        {"relay refusing past the limit", 1500, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        Start("{}", cmVarnApi);
        TRelayTimings timings;
        timings.RetryInterval = std::chrono::milliseconds(100);
        static_cast<TTCPConnector*>(link->CurrentConnector().get())->Client()->SetTimings(timings);
        link->SetReconnectTimings(c.limitMs, 100);
        ASSERT_TRUE(ConnectAndRead("9876"));
        TSimRelayOptions refuse;
        refuse.RefuseDigest = true;
        relay->SetOptions(refuse);
        relay->DropConnection();
        ASSERT_TRUE(PumpUntil([&] { return link->Connecting(); }, 5000));
        bool done = false;
        bool failed = false;
        TJob status;
        status.JobType = jtRead;
        status.Todo = QStringLiteral("ID:UID?");
        status.CallbackProcedure = [&] { done = true; };
        status.CallbackProcedureCaseOfFailure = [&] { failed = true; };
        ASSERT_TRUE(link->DataSlot()->CreateJob(status));
        QString text;
        const auto takeMessage = [&] {
            TMessageType type = mtNone;
            QString taken;
            if (link->DataSlot()->TakeMessage(type, taken))
                text = taken;
        };
        if (c.relayComesBack) {
            // Twice the handshakes after which a first open gives up.
            ASSERT_TRUE(PumpUntil([&] { takeMessage(); return relay->Connections() >= 1 + 2 * timings.HandshakeAttempts; }, 20000));
            EXPECT_TRUE(link->Connecting());
            EXPECT_EQ(link->ProgressbarTransferMode(), tmConnecting);
            EXPECT_TRUE(link->ProgressbarCancelButtonIsEnabled());
            EXPECT_TRUE(link->DataSlot()->HasJob());
            EXPECT_FALSE(failed);
            relay->SetOptions(TSimRelayOptions());
            ASSERT_TRUE(PumpUntil([&] { takeMessage(); return done || failed; }, 20000));
            EXPECT_TRUE(done);
            EXPECT_TRUE(link->Connected());
            EXPECT_TRUE(text.isEmpty()) << text.toStdString();
        } else {
            ASSERT_TRUE(PumpUntil([&] { takeMessage(); return failed && !link->Connecting() && !link->Connected()
                                                              && link->ProgressbarTransferMode() == tmNone; }, 20000));
            EXPECT_FALSE(done);
            EXPECT_EQ(text, Msg(QStringLiteral("ConnectionFailed")));
        }
        TearDown();
    }
}

} // namespace

namespace {

INSTANTIATE_TEST_SUITE_P(KestrelLink, NetworkLinkTest, ::testing::Values(cmKestrel),
                         [](const ::testing::TestParamInfo<TConnectionMode>&) { return std::string("Kestrel"); });

using KestrelLinkTest = NetworkLinkTest;

// The server reports the module lost in the middle of the read: the link is made again and the
// read goes on where it stopped.
TEST_F(KestrelLinkTest, AModuleLostInTheMiddleOfTheReadIsReachedAgainAndTheReadGoesOn)
{
    Start(R"({"faults": [{"type": "drop", "table": "INEV", "times": 1}]})", cmKestrel);
    ASSERT_TRUE(ConnectAndRead("9876"));
    ASSERT_TRUE(PumpUntil([&] {
        return kestrel->Connections() == 2 && link->Connected() && !link->Connecting() && !link->DataSlot()->HasJob()
               && Settings().AsInteger("READ_WRITE_OPERATION_STATUS") == 0;
    }, 30000));
    EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
    EXPECT_GE(capture.Count("Module lost."), 1);
    EXPECT_GE(capture.Count("Connection lost."), 1);
    ExpectInputsEqual();
    const QStringList journal = module->Journal();
    const QStringList after = journal.mid(journal.lastIndexOf("PROP => Version:HW_Description?"));
    EXPECT_EQ(journal.count("PROP => Version:HW_Description?"), 2);
    EXPECT_EQ(after.count("INEV::STATEX"), 1) << journal.join('\n').toStdString();
    EXPECT_EQ(after.count("CFG::STATEX"), 0) << journal.join('\n').toStdString();
}

struct TKestrelRefusalCase {
    const char* Name;
    const char* Refusal;
    const char* Message;     // what the user is told
};

// A refusal ends the attempt with its message, however the server refuses.
TEST_F(KestrelLinkTest, ARefusedLinkEndsTheAttemptWithItsMessage)
{
    const TKestrelRefusalCase cases[] = {
        {"access denied", "ACCESS DENIED", "BlockedByServer"},
        {"offline", "DEVICE OFFLINE", "ModuleOfflineOrBusy"},
        {"busy", "BUSY", "ModuleOfflineOrBusy"},
    };
    for (const auto& k : cases) {
        Start("{}", cmKestrel);
        TSimKestrelOptions options;
        options.LinkRefusal = QString::fromLatin1(k.Refusal);
        kestrel->SetOptions(options);
        EXPECT_EQ(ConnectUntilRefused(Config(), 15000), Msg(QString::fromLatin1(k.Message))) << k.Name;
        EXPECT_TRUE(module->Journal().isEmpty()) << k.Name;
        TearDown();
    }
}

} // namespace

namespace {

using UdpLinkTest = NetworkLinkTest;

// The module forgets its session in the middle of the read (it restarted): the client finds
// the session gone before the read gives the step up, exchanges a new key, and the read goes on
// where it stopped.
TEST_F(UdpLinkTest, AModuleThatForgetsItsSessionInTheMiddleOfTheReadGetsANewKeyAndTheReadGoesOn)
{
    Start(R"({"faults": [{"type": "drop", "table": "INEV", "times": 1}]})", cmUDP);
    modules->Main->DoBeforeConnect();
    link->Connect(Digest("9876"), Config());
    ASSERT_TRUE(PumpUntil([&] {
        return module->Journal().count("PROP => Version:HW_Description?") == 2 && link->Connected() && !link->Connecting()
               && !link->DataSlot()->HasJob() && Settings().AsInteger("READ_WRITE_OPERATION_STATUS") == 0;
    }, 60000));
    EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
    EXPECT_EQ(capture.Count("its session is taken as lost, new key exchange."), 1);
    EXPECT_EQ(capture.Count("Error, select"), 0);
    EXPECT_GE(udp->KeyExchanges(), 2);
    ExpectInputsEqual();
    const QStringList journal = module->Journal();
    const QStringList after = journal.mid(journal.lastIndexOf("PROP => Version:HW_Description?"));
    EXPECT_EQ(after.count("INEV::STATEX"), 1) << journal.join('\n').toStdString();
    EXPECT_EQ(after.count("CFG::STATEX"), 0) << journal.join('\n').toStdString();
}

} // namespace
