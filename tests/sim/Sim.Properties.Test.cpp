// Property commands: identity, configuration items, status with its continuation, factory
// lock, operators, relays, and everything the module must refuse.

#include "Test.SimFixture.h"

#include "Common.AES.h"
#include "Common.Deployment.h"

class SimProperties : public TSimTest {};

// Start gives a module without a login, yet each of these identity reads must answer.
TEST_F(SimProperties, IdentityAnswersAsTheConnectSequenceReadsIt)
{
    Start();
    EXPECT_EQ(Value(QStringLiteral("ID:UID")), QStringLiteral("NSP00A7F3C2"));

    const QString type = Value(QStringLiteral("Version:HW_Description"));
    // The text after the first "*#" must parse as the major version; toInt yields 0 on text that
    // is not a number, so any trailing characters would fail the check.
    ASSERT_TRUE(type.contains(QStringLiteral("*#")));
    EXPECT_TRUE(type.contains(QStringLiteral("NovaSet")));
    EXPECT_TRUE(type.contains(QStringLiteral("_PRO")));
    EXPECT_FALSE(type.contains(QLatin1Char('W')));
    EXPECT_EQ(type.section(QStringLiteral("*#"), 1).toInt(), NOVASET_VERSION_MAJOR);
    // FCFF reads 0 without a factory lock. With the lock scenario below it reads 1.
    EXPECT_EQ(Value(QStringLiteral("VARN:FCFF")), QStringLiteral("0"));
}

TEST_F(SimProperties, MalformedAndUnknownCommandsAreRefused)
{
    Start();
    LoginSuper();
    // Each line must get a reply (Received) that is a refusal (not Ok): the module has to answer a
    // bad command, not stay silent. The '~' in the APN value is refused because '~' separates the
    // items of a CFG group row.
    const char* lines[] = {
        "HELLO",
        "PROP => ID:UID",                      // neither '?' nor '='
        "PROP =>ID:UID?",
        "PROP => NOPE:THING?",
        "PROP => NOKEY?",
        "PROP => ID:UID=XYZ",                  // read-only
        "PROP => Version:HW_Description=x",
        "PROP => PERM:AP1?",                   // write-only
        "PROP => REM:STATE=2",
        "PROP => IO:REL1=on",
        "PROP => SLOG:ENABLED=STATE,NOISE",
        "PROP => SYS:DATE.TZ=sixty",           // a number item
        "PROP => GPRS:APN1.APN=a~b",           // would break the group row
        "PROP => GSMState:IMEI=1",             // read-only by the scenario
        "TAB => INCF<00>EVREP_ADD=1",          // not an event table
        "TAB => EVQM<00>EVREP_ALL=1",
        "TAB => EVQM<00>EVREP_ADD=2",
        "TAB => EVQM EVREP_ADD=1",
        "PROP => EVCFGEX::<uid=EVCFGX0099>::cmd=AAAA",   // no such row
        "PROP => EVCFGEX::<uid=EVCFGX0001>::nope=1",
        "PROP => EVQM::<uid=EVQM000001>::cid=1",         // event rows are the module's
    };
    for (const char* line : lines) {
        const THostReply r = Ask(QString::fromLatin1(line));
        EXPECT_TRUE(r.Received) << line;
        EXPECT_FALSE(r.Ok) << line;
    }
    // An empty line is a command too, and just as wrong.
    m_Link->ClearReplies();
    // A raw send is used because Ask would build a full command line around the text.
    m_Link->Send("\r\n");
    EXPECT_FALSE(m_Link->NextReply(2000).Ok);
}

TEST_F(SimProperties, ConfigurationItemsChangeAndTheGroupRowFollows)
{
    Start();
    LoginSuper();
    // Without a scenario override, TZ starts at 60.
    EXPECT_EQ(Value(QStringLiteral("SYS:DATE.TZ")), QStringLiteral("60"));
    ASSERT_TRUE(Set(QStringLiteral("SYS:DATE.TZ"), QStringLiteral("120")));
    ASSERT_TRUE(Set(QStringLiteral("GPRS:APN1.APN"), QStringLiteral("m2m.example")));
    // An empty number item is accepted, unlike the text "sixty" refused in the test above.
    ASSERT_TRUE(Set(QStringLiteral("SYS:DATE.DLEN"), QString()));   // an emptied number is allowed
    EXPECT_EQ(Value(QStringLiteral("SYS:DATE.TZ")), QStringLiteral("120"));

    QString date;
    QString apn;
    // Each CFG row is expected to give three values: the row index, the group name and the item
    // list. mid(1, size - 2) removes the first and last character around the list. The list is
    // split at '~' into name^value pairs, e.g. TZ^120, or DLEN^ for the emptied item.
    for (const QString& row : SelectAll(QStringLiteral("CFG"))) {
        const QStringList v = Values(row);
        ASSERT_EQ(v.size(), 3) << row.toStdString();
        const QString items = v[2].mid(1, v[2].size() - 2);
        if (v[1] == QLatin1String("SYS:DATE"))
            date = items;
        if (v[1] == QLatin1String("GPRS:APN1"))
            apn = items;
    }
    EXPECT_TRUE(date.split(QLatin1Char('~')).contains(QStringLiteral("TZ^120"))) << date.toStdString();
    EXPECT_TRUE(date.split(QLatin1Char('~')).contains(QStringLiteral("DLEN^"))) << date.toStdString();
    EXPECT_TRUE(apn.split(QLatin1Char('~')).contains(QStringLiteral("APN^m2m.example")));
}

TEST_F(SimProperties, ProtectedItemsAreKeptInTheirEncipheredForm)
{
    Start();
    LoginSuper();
    const QString pin = Value(QStringLiteral("GPRS:APN1.PIN"));
    // The PIN reads back as 32 characters, the enciphered form. Decrypting it with AES in ECB mode
    // and removing the NUL padding gives the clear value "1234".
    EXPECT_EQ(pin.size(), 32);
    EXPECT_EQ(QString::fromLatin1(TEncryptionAES::DecryptStringECBAES(pin.toLatin1())).remove(QChar(0)), QStringLiteral("1234"));
    // FCF must equal the configuration fingerprint from the deployment settings.
    EXPECT_EQ(Value(QStringLiteral("DEVICE:VERSION.FCF")), TDeployment::Instance().Value(TDeployment::kConfigFingerprint));
    EXPECT_EQ(Value(QStringLiteral("DEVICE:VERSION.DETAIL")), QStringLiteral("V1.00.0.41"));
}

TEST_F(SimProperties, WithoutLoginOnlyIdentificationStatusAndSessionCommandsWork)
{
    Start();
    struct Case {
        const char* line;
        bool ok;
    };
    // Without a login, only identification, status and session keys are expected to work;
    // configuration, tables, relays and firmware start must be refused.
    const Case cases[] = {
        {"PROP => ID:UID?", true},
        {"PROP => Version:HW_Description?", true},
        {"PROP => VARN:FCFF?", true},
        {"PROP => REM:STS1?", true},
        {"PROP => SLOG:ENABLED=STATE", true},
        {"PROP => REM:STATE=1", true},
        {"PROP => GPRS:APN1.APN?", false},
        {"PROP => GPRS:APN1.APN=x", false},
        {"PROP => IO:REL1=1", false},
        {"CFG::STATEX", false},
        {"INCF::::[*]::__ROWCNT?,__ROWMAX?", false},
        {"TAB => EVQM<00>EVREP_ADD=1", false},
        {"PROP => FW:START=1", false},
        {"PROP => EVCFGEX::<uid=EVCFGX0001>::cmd?", false},
    };
    // ASSERT stops the loop at the first missing reply, because every later case would also fail
    // for that reason.
    for (const Case& c : cases) {
        const THostReply r = Ask(QString::fromLatin1(c.line));
        ASSERT_TRUE(r.Received) << c.line;
        EXPECT_EQ(r.Ok, c.ok) << c.line;
    }
}

TEST_F(SimProperties, StatusIsContinuedAndJoinsToTwentyValues)
{
    Start();
    const THostReply first = Ask(QStringLiteral("PROP => REM:STS1?"));
    ASSERT_TRUE(first.Ok);
    // The first status reply ends with the continuation marker <cntd.>, and the client then has to
    // ask for REM:STS2.
    ASSERT_TRUE(first.Clean().contains(QStringLiteral("<cntd.>")));
    const THostReply second = Ask(QStringLiteral("PROP => REM:STS2?"));
    ASSERT_TRUE(second.Ok);
    ASSERT_TRUE(second.Clean().startsWith(QStringLiteral("REM:STS2=")));

    // Joined the way the status job joins them, then split as the status reader does.
    const QString joined = first.Clean().remove(QStringLiteral("<cntd.>")) + second.Clean().mid(9);
    // mid(9) drops the nine characters of "REM:STS2=" from the second reply. After removing '>'
    // and splitting at '<', "REM:STS1=<3><…>" gives "REM:STS1=" followed by one part per value: 1
    // + 20 = 21.
    const QStringList v = QString(joined).remove(QLatin1Char('>')).split(QLatin1Char('<'));
    ASSERT_EQ(v.size(), 21) << joined.toStdString();
    EXPECT_EQ(v[0], QStringLiteral("REM:STS1="));
    EXPECT_EQ(v[1], QStringLiteral("3"));                  // RFP
    EXPECT_EQ(v[3], QStringLiteral("V1.00.0.41"));         // FWv
    EXPECT_EQ(v[12], QStringLiteral("12300"));             // PWR
    EXPECT_EQ(v[14], QStringLiteral("Telekom HU"));        // GSMP
    EXPECT_EQ(v[15], QStringLiteral("NSP00A7F3C2"));       // TID
    EXPECT_EQ(v[16], QStringLiteral("NovaSet PRO LTE"));   // TPv
    // S1S holds several comma-separated fields; only the first is checked.
    EXPECT_EQ(v[18].section(QLatin1Char(','), 0, 0), QStringLiteral("9"));   // S1S
    // v[2] must parse as a timestamp in the exact format the reader uses.
    EXPECT_EQ(QDateTime::fromString(v[2], QStringLiteral("yyyy-MM-dd HH:mm:ss")).isValid(), true);

    // A module whose status fits in one reply sends no continuation.
    Start(R"({"link": {"statusChunk": 0}})");
    const THostReply whole = Ask(QStringLiteral("PROP => REM:STS1?"));
    EXPECT_FALSE(whole.Clean().contains(QStringLiteral("<cntd.>")));
    EXPECT_EQ(QString(whole.Clean()).remove(QLatin1Char('>')).split(QLatin1Char('<')).size(), 21);
}

TEST_F(SimProperties, FactoryLockListsFixedItemsAndRefusesToChangeThem)
{
    // This restart locks two items. LoginSuper has to run again because the restart ends the
    // session.
    Start(R"({"factoryLock": ["GPRS:APN1.APN", "REP:CFG.UC"]})");
    LoginSuper();
    EXPECT_EQ(Value(QStringLiteral("VARN:FCFF")), QStringLiteral("1"));
    const THostReply r = Ask(QStringLiteral("PROP => VARN:FCFG?"));
    ASSERT_TRUE(r.Ok);
    // Read as the general configuration does: from the 17th character, split at '$', all parts
    // but the last.
    QStringList parts = r.Clean().mid(16).split(QLatin1Char('$'));
    // mid(16) starts at the 17th character. Splitting at '$' and dropping the last part leaves one
    // key=value entry for each locked item, in the order of the lock list.
    parts.removeLast();
    EXPECT_EQ(parts, (QStringList{QStringLiteral("GPRS:APN1.APN=internet.telekom"), QStringLiteral("REP:CFG.UC=4711")}));
    // The lock applies to single items: the locked APN is refused, while UN in the same group is
    // still accepted.
    EXPECT_FALSE(Set(QStringLiteral("GPRS:APN1.APN"), QStringLiteral("other")));
    EXPECT_TRUE(Set(QStringLiteral("GPRS:APN1.UN"), QStringLiteral("user")));
}

TEST_F(SimProperties, OperatorScanEmptiesTheProviderAndReportsTheResult)
{
    Start();
    LoginSuper();
    // Before the scan, the operator list holds three entries of the form name,number.
    EXPECT_EQ(Value(QStringLiteral("GSMState:OPL")), QStringLiteral("Telekom HU,7;Yettel HU,7;Vodafone HU,3"));
    // STATE info lines are enabled before the scan starts, so WaitInfo can see the provider become
    // empty and then come back.
    ASSERT_TRUE(Set(QStringLiteral("SLOG:ENABLED"), QStringLiteral("STATE")));
    ASSERT_TRUE(Set(QStringLiteral("MDM1:CFG.OPSE"), QStringLiteral("1")));
    // A non-empty WaitInfo result means the line arrived in time. While the scan runs, both the
    // provider and the operator list are empty. Afterwards the provider and the full list are
    // back.
    EXPECT_FALSE(m_Link->WaitInfo(QStringLiteral("STATE:{GSMP=}"), 1000).isEmpty());
    EXPECT_EQ(Value(QStringLiteral("GSMState:OPL")), QString());
    EXPECT_FALSE(m_Link->WaitInfo(QStringLiteral("STATE:{GSMP=Telekom HU}"), 2000).isEmpty());
    EXPECT_EQ(Value(QStringLiteral("GSMState:OPL")), QStringLiteral("Telekom HU,7;Yettel HU,7;Vodafone HU,3"));
}

TEST_F(SimProperties, RelayFollowsItsSwitchInStatusAndStream)
{
    Start();
    LoginSuper();
    ASSERT_TRUE(Set(QStringLiteral("SLOG:ENABLED"), QStringLiteral("STATE")));
    ASSERT_TRUE(Set(QStringLiteral("IO:REL1"), QStringLiteral("1")));
    // The relay change must show in the streamed STATE line as well as in the status.
    EXPECT_FALSE(m_Link->WaitInfo(QStringLiteral("STATE:{REL1=1}"), 1000).isEmpty());
    const QString sts = Ask(QStringLiteral("PROP => REM:STS1?")).Clean();
    // After the split, part 5 is the relay value, because part 0 is the "REM:STS1=" prefix.
    // value() returns an empty string if the reply is too short.
    EXPECT_EQ(QString(sts).remove(QLatin1Char('>')).split(QLatin1Char('<')).value(5), QStringLiteral("1"));
    ASSERT_TRUE(Set(QStringLiteral("IO:REL2"), QStringLiteral("1")));
    EXPECT_EQ(Value(QStringLiteral("IO:REL2")), QStringLiteral("1"));
}
