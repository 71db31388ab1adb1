// The general configuration table: reply groups, defaults, paired fields, time-zone
// derivation, the mirror and its property lines, the factory lock and the lookup lists.

#include "TablesFixture.h"

#include "Common.AES.h"
#include "Common.Messages.h"

#include <limits>

namespace {

// The clear text goes through the AES-ECB helper and is read back as Latin-1, the stored form of
// PIN and password fields. Tests compare against this rather than fixed text.
QString Enciphered(const char* clear) { return QString::fromLatin1(TEncryptionAES::EncryptStringECBAES(clear)); }

class CfgTest : public TablesTest {
protected:
    // Each test gets its own TdmCfg. Both hooks are installed before Init: AskQuestion records the
    // question name and returns answer (true unless a test changes it), and QueueSilentWrite
    // records every command.
    void SetUp() override
    {
        TablesTest::SetUp();
        cfg = std::make_unique<TdmCfg>();
        cfg->AskQuestion = [this](const QString& name) {
            questions << name;
            return answer;
        };
        cfg->QueueSilentWrite = [this](const QString& command) { queued << command; };
        cfg->Init();
    }

    // One read of reply groups, as the main controller hands them over.
    void Read(std::initializer_list<std::pair<QString, QString>> groups)
    {
        // Every group becomes one reply row with index 0, bracketed by the read status.
        BeginRead();
        for (const auto& [group, items] : groups)
            cfg->AddRecord(Row({group, items}));
        EndRead();
    }
    TMemTable& Cfg() { return *cfg->mdCfg(); }
    // Only this module's pending write lines, not the whole table set's.
    QStringList Lines()
    {
        QStringList todos;
        cfg->GetModifications(todos);
        return todos;
    }
    static QString Prop(const QString& assignment) { return Line({"PROP", assignment}); }

    std::unique_ptr<TdmCfg> cfg;
    QStringList questions;
    QStringList queued;
    bool answer = true;
};

// Right after Init the single row matches its mirror, so no line is pending. RINF defaults to
// 2147483647, so all nine low bits are set and each of the nine display flags reads true.
TEST_F(CfgTest, NewRowHoldsTheDefaultsAndTheirDisplayForms)
{
    TMemTable& c = Cfg();
    ASSERT_EQ(c.RecordCount(), 1);
    EXPECT_EQ(Value(c, "SYS:DATE.TZI").toInt(), 20);
    EXPECT_EQ(Value(c, "DEV:ACFG.RINF").toInt(), 2147483647);
    EXPECT_EQ(Text(c, "SYS:CONF.SMODE"), "GSM");
    EXPECT_FALSE(Value(c, "SYS:CONF.SMODE.DISPLAY").toBool());
    EXPECT_EQ(Text(c, "REM:IPR1.IP.DISPLAY"), "2970B151E8");
    EXPECT_EQ(Text(c, "NVS:PCF.PART1"), "01");
    EXPECT_EQ(Value(c, "ESER:CFG.BAUD").toInt(), 115200);
    EXPECT_EQ(Value(c, "ESER:CFG.SB").toInt(), 1);
    for (int bit = 1; bit <= 9; ++bit)
        EXPECT_TRUE(Value(c, QStringLiteral("DEV:ACFG.RINF.DISPLAY.%1").arg(bit)).toBool()) << bit;
    // The default zone's offset comes from the time-zone list.
    EXPECT_EQ(Value(c, "SYS:DATE.TZ").toInt(), -240);
    EXPECT_EQ(c.FieldCount(), 37);
    EXPECT_TRUE(Lines().isEmpty());
}

// Items are separated by '~' and split at the first '^' only, so "APN^a^b" stores "a^b". An item
// without '^', an unknown item name such as XYZ, or an unknown group is skipped and does not count
// as a read failure.
TEST_F(CfgTest, ReplyGroupsFillTheirProperties)
{
    const struct {
        const char* group;
        const char* items;
        const char* field;
        QVariant expected;
    } cases[] = {
        {"SYS:DATE", "{TZI^20~TZ^60}", "SYS:DATE.TZ", 60},
        {"SYS:DATE", "{TZI^20~TZ^60}", "SYS:DATE.TZI", 20},
        {"SYS:DATE", "{TZ^}", "SYS:DATE.TZ", QVariant()},   // empty integer is cleared, not 0
        {"GPRS:APN1", "{APN^internet~UN^user~XYZ^1}", "GPRS:APN1.UN", QStringLiteral("user")},
        {"GPRS:APN1", "{APN^a^b}", "GPRS:APN1.APN", QStringLiteral("a^b")},
        {"GPRS:APN1", "{APN}", "GPRS:APN1.APN", QStringLiteral("")},   // no "^": no item name
        {"DEVICE:VERSION", "{DETAIL^V1.00.0.41}", "DEVICE:VERSION.DETAIL", QStringLiteral("V1.00.0.41")},
        {"ESER:CFG", "{PAR^2~BAUD^9600}", "ESER:CFG.BAUD", 9600},
        {"UNKNOWN:GRP", "{X^1}", "ESER:CFG.BAUD", 115200},
        {"SYS:CONF", "{SMODE^NET}", "SYS:CONF.SMODE.DISPLAY", true},
        {"GPRS:APN1", "", "GPRS:APN1.APN", QStringLiteral("")},
    };
    for (const auto& c : cases) {
        // Init resets the row each time, so no case sees values left by the one before it.
        cfg->Init();
        Read({{QLatin1String(c.group), QLatin1String(c.items)}});
        EXPECT_EQ(Value(Cfg(), QLatin1String(c.field)), c.expected) << c.group << " " << c.items;
        EXPECT_EQ(readFailures, 0) << c.items;
    }
}

TEST_F(CfgTest, MalformedGroupFailsTheReadAndKeepsWhatWasTaken)
{
    StartLogger();
    // The bad rows are a group with no items column, a non-numeric value for an integer item, and
    // an empty row.
    const QString bad[] = {Row({"SYS:DATE"}), Row({"SYS:DATE", "{TZI^20~TZ^abc}"}), QString()};
    for (const QString& row : bad) {
        cfg->Init();
        Read({{"GPRS:APN1", "{APN^kept}"}});
        // The counter is reset after the good read, so only the malformed row is counted.
        readFailures = 0;
        BeginRead();
        cfg->AddRecord(row);
        EndRead();
        EXPECT_EQ(readFailures, 1) << row.toStdString();
        EXPECT_EQ(Text(Cfg(), "GPRS:APN1.APN"), "kept");
        // The table must be back in browse state after the failure, not stuck in edit.
        EXPECT_EQ(Cfg().State(), TDataSetState::dsBrowse);
    }
    EXPECT_TRUE(LogText().contains(QStringLiteral("AddRecord (dmMain)")));
}

TEST_F(CfgTest, AfterAReadOnlyChangedPropertiesAreWritten)
{
    Read({{"GPRS:APN1", "{APN^internet~PIN^" + Enciphered("1234") + "}"}, {"SYS:CONF", "{SMODE^GSM}"}});
    EXPECT_EQ(Text(Cfg(), "GPRS:APN1.PIN.DISPLAY"), "1234");
    // Straight after the read the mirror equals the data, so nothing is written yet.
    EXPECT_TRUE(Lines().isEmpty());

    EditField(Cfg(), "GPRS:APN1.PIN.DISPLAY", QStringLiteral("5678"));
    // Editing the display form re-enciphers the value into PIN, and the line carries the
    // enciphered value.
    EXPECT_EQ(Lines(), QStringList{Prop("GPRS:APN1.PIN=" + Enciphered("5678"))});

    // The display flag and SMODE are paired: true gives "NET" and false gives "GSM", the default
    // seen in the first test.
    EditField(Cfg(), "SYS:CONF.SMODE.DISPLAY", true);
    EXPECT_EQ(Text(Cfg(), "SYS:CONF.SMODE"), "NET");
    EXPECT_EQ(Lines(), (QStringList{Prop("GPRS:APN1.PIN=" + Enciphered("5678")), Prop("SYS:CONF.SMODE=NET")}));

    // After the write the mirror holds the new values.
    cfg->InitCfgMirror();
    EXPECT_TRUE(Lines().isEmpty());
}

TEST_F(CfgTest, EmptyPinPairsWithEmptyDisplay)
{
    Read({{"GPRS:APN1", "{PIN^" + Enciphered("1234") + "}"}});
    // An empty display clears the stored PIN to empty rather than storing an enciphered empty
    // string. The pairing also works the other way, as the next edit shows.
    EditField(Cfg(), "GPRS:APN1.PIN.DISPLAY", QString());
    EXPECT_EQ(Text(Cfg(), "GPRS:APN1.PIN"), "");
    EditField(Cfg(), "GPRS:APN1.PIN", Enciphered("99"));
    EXPECT_EQ(Text(Cfg(), "GPRS:APN1.PIN.DISPLAY"), "99");
}

// Flag n stands for bit value 2^(n-1). RINF 5 = 1 + 4 sets flags 1 and 3. Setting all nine flags
// from 0 gives 511.
TEST_F(CfgTest, PermissionFlagsFollowTheMaskAndBuildIt)
{
    TMemTable& c = Cfg();
    const auto flag = [&c](int bit) { return QStringLiteral("DEV:ACFG.RINF.DISPLAY.%1").arg(bit); };
    EditField(c, "DEV:ACFG.RINF", 5);
    for (int bit = 1; bit <= 9; ++bit)
        EXPECT_EQ(Value(c, flag(bit)).toBool(), bit == 1 || bit == 3) << bit;

    // The mask is cleared first so the flag edits build it up from nothing.
    EditField(c, "DEV:ACFG.RINF", 0);
    for (int bit = 1; bit <= 9; ++bit)
        EditField(c, flag(bit), true);
    EXPECT_EQ(Value(c, "DEV:ACFG.RINF").toInt(), 511);

    // No menu, no parameters.
    EditField(c, flag(7), false);
    EXPECT_FALSE(Value(c, flag(6)).toBool());
    // Clearing flag 7 (64) also clears flag 6 (32): 511 - 64 - 32 = 415.
    EXPECT_EQ(Value(c, "DEV:ACFG.RINF").toInt(), 511 - 64 - 32);

    // Bits above the ninth go on the first change of a flag.
    EditField(c, "DEV:ACFG.RINF", 2147483647);
    EditField(c, flag(1), false);
    // The mask is rebuilt from the nine flags alone: all nine set except flag 1 gives 511 - 1 =
    // 510, and the higher bits are dropped.
    EXPECT_EQ(Value(c, "DEV:ACFG.RINF").toInt(), 510);
}

TEST_F(CfgTest, OperatorSearchRowAsksAndLeavesTheOperator)
{
    Read({{"MDM1:CFG", "{OPS^Telekom HU~NWS^0}"}});
    EXPECT_EQ(Text(Cfg(), "MDM1:CFG.OPS.DISPLAY"), "Telekom HU");

    answer = false;
    // "*" asks the ScanGsmOperatorsInfo question. With the answer false nothing is queued, and the
    // display goes back to the configured operator.
    EditField(Cfg(), "MDM1:CFG.OPS.DISPLAY", QStringLiteral("*"));
    EXPECT_EQ(questions, QStringList{"ScanGsmOperatorsInfo"});
    EXPECT_TRUE(queued.isEmpty());
    EXPECT_EQ(Text(Cfg(), "MDM1:CFG.OPS"), "Telekom HU");
    EXPECT_EQ(Text(Cfg(), "MDM1:CFG.OPS.DISPLAY"), "Telekom HU");

    answer = true;
    EditField(Cfg(), "MDM1:CFG.OPS.DISPLAY", QStringLiteral("*"));
    // With the answer true the search command is queued silently and the settings flags start the
    // search. OPS itself is unchanged, so no property line is pending.
    EXPECT_EQ(queued, QStringList{"MDM1:CFG.OPSE=1"});
    EXPECT_TRUE(settings->AsBoolean("ON_GSM_OP_SEARCH"));
    EXPECT_FALSE(settings->AsBoolean("ON_GSM_OP_SEARCH_READY"));
    EXPECT_EQ(Text(Cfg(), "MDM1:CFG.OPS"), "Telekom HU");
    EXPECT_TRUE(Lines().isEmpty());

    // An ordinary operator name is stored in OPS and written as a normal property line.
    EditField(Cfg(), "MDM1:CFG.OPS.DISPLAY", QStringLiteral("Yettel HU"));
    EXPECT_EQ(Lines(), QStringList{Prop("MDM1:CFG.OPS=Yettel HU")});
}

// Two fixed rows come first: an automatic entry with an empty ID and a search entry "*", both with
// flags 000. Each reply entry "name,n" becomes a row whose ID and caption are the name. Its three
// flags are bits 1, 2 and 4 of n: 7 gives 111 and 3 gives 110. The configured operator is appended
// with 000 when the reply lacks it.
TEST_F(CfgTest, OperatorListFromTheModule)
{
    Read({{"MDM1:CFG", "{OPS^Vodafone HU}"}});
    const auto rows = [this] {
        QStringList out;
        TMemTable& ops = *cfg->mdGsmOperators();
        for (ops.First(); !ops.Eof(); ops.Next())
            out << Text(ops, "ID") + "/" + Text(ops, "CAPTION") + "/" + QString::number(Value(ops, "GPRS").toBool()) +
                       QString::number(Value(ops, "3G").toBool()) + QString::number(Value(ops, "LTE").toBool());
        return out;
    };
    const QString automatic = "/" + Msg("Automatic") + "/000";
    const QString search = "*/" + Msg("SearchGsmOperators") + "/000";
    EXPECT_EQ(rows(), (QStringList{automatic, search}));

    cfg->ManagePropValue(QStringLiteral("GSMState:OPL=Telekom HU,7;Yettel HU,3;"));
    EXPECT_EQ(rows(), (QStringList{automatic, search, "Telekom HU/Telekom HU/111", "Yettel HU/Yettel HU/110",
                                   "Vodafone HU/Vodafone HU/000"}));

    // A broken entry keeps what came before it; the configured operator stays selectable.
    cfg->ReadGsmOperatorsSuccess(QStringLiteral("GSMState:OPL=Telekom HU,7;Yettel HU,x;Other,1"));
    EXPECT_EQ(rows(), (QStringList{automatic, search, "Telekom HU/Telekom HU/111", "Vodafone HU/Vodafone HU/000"}));

    // A failed query leaves the list alone; other property replies are ignored.
    cfg->ReadGsmOperatorsSuccess(QStringLiteral("#ERROR#0#"));
    cfg->ManagePropValue(QStringLiteral("GSMState:CSQ=17"));
    EXPECT_EQ(rows().size(), 4);
    EXPECT_EQ(readFailures, 0);
}

TEST_F(CfgTest, ReadingOperatorsQueuesTheQuery)
{
    QString query;
    // The fake calls done at once, so the list is already filled when ReadGsmOperators returns. 3
    // rows = the two fixed rows plus one reply entry.
    cfg->QueueStatusQuery = [&query](const QString& q, const QString&, std::function<void(const QString&)> done) {
        query = q;
        done(QStringLiteral("GSMState:OPL=Telekom HU,4"));
    };
    cfg->ReadGsmOperators();
    EXPECT_EQ(query, "GSMState:OPL?");
    EXPECT_EQ(cfg->mdGsmOperators()->RecordCount(), 3);
}

TEST_F(CfgTest, TimeZoneSetsOffsetAndDaylightRules)
{
    const struct {
        int id;
        int tz;
        int dlen;
        const char* summer;
        const char* winter;
    } cases[] = {
        {37, 60, 1, "3;5;1;120;60", "10;5;1;180;-60"},    // Central Europe
        {4, -540, 1, "3;2;1;120;60", "11;1;1;120;-60"},   // Alaska
        {88, 600, 1, "10;1;1;120;60", "4;1;1;180;-60"},   // Sydney: summer in October
        {0, -720, 0, "0;0;1;0;0", "0;0;1;0;0"},           // no daylight saving
    };
    // The cases run in order, and the unknown-identifier check below relies on the last case, id
    // 0, having set the values it then expects to see unchanged.
    for (const auto& c : cases) {
        EditField(Cfg(), "SYS:DATE.TZI", c.id);
        EXPECT_EQ(Value(Cfg(), "SYS:DATE.TZ").toInt(), c.tz) << c.id;
        EXPECT_EQ(Value(Cfg(), "SYS:DATE.DLEN").toInt(), c.dlen) << c.id;
        EXPECT_EQ(Text(Cfg(), "SYS:DATE.DLSUM"), QLatin1String(c.summer)) << c.id;
        EXPECT_EQ(Text(Cfg(), "SYS:DATE.DLWIN"), QLatin1String(c.winter)) << c.id;
    }
    // An identifier the list does not know changes none of them.
    EditField(Cfg(), "SYS:DATE.TZI", 500);
    EXPECT_EQ(Value(Cfg(), "SYS:DATE.TZ").toInt(), -720);
    EXPECT_EQ(Text(Cfg(), "SYS:DATE.DLSUM"), "0;0;1;0;0");
}

TEST_F(CfgTest, TimeZoneListIsSortedAndNamed)
{
    // Localize names the zones. The loop expects STD_BIAS to never increase from row to row;
    // previous starts at the largest int, so the first row always passes.
    cfg->Localize();
    TMemTable& tz = *cfg->mdTimeZones();
    ASSERT_EQ(tz.RecordCount(), 102);
    int previous = std::numeric_limits<int>::max();
    for (tz.First(); !tz.Eof(); tz.Next()) {
        const int bias = Value(tz, "STD_BIAS").toInt();
        EXPECT_LE(bias, previous);
        previous = bias;
        EXPECT_EQ(Text(tz, "NAME"), Msg("TimeZone" + Text(tz, "ID")));
    }
    ASSERT_TRUE(tz.Locate("ID", 37));
    EXPECT_TRUE(Text(tz, "NAME").contains(QStringLiteral("Budapest")));
}

// A damaged or foreign time-zone file: zones with values no clock has (found by fuzzing: the
// offset of the lowest integer could not be negated) are left out; the others stay usable.
TEST_F(CfgTest, TimeZonesWithImplausibleValuesAreLeftOut)
{
    // Everything before "rows":[ is kept and the rows are replaced by five. The file is rewritten
    // before the fresh TdmCfg is built because the zone list is loaded during Init, as the next
    // test shows.
    const QByteArray file = TTestInstallation::ReadFile(manager->TimeZoneFile());
    const qsizetype rows = file.indexOf("\"rows\":[");
    ASSERT_GT(rows, 0);
    TTestInstallation::WriteFile(manager->TimeZoneFile(),
                                 file.left(rows) + "\"rows\":[\n"
                                 "[37,\"\",-60,10,0,5,3,0,-60,3,0,5,2,0],\n"
                                 "[90,\"\",-2147483648,10,0,5,3,0,-60,3,0,5,2,0],\n"
                                 "[91,\"\",-60,10,0,5,3,0,-2147483648,3,0,5,2,0],\n"
                                 "[92,\"\",-60,10,0,5,40000000,0,-60,3,0,5,2,0],\n"
                                 "[93,\"\",-60,13,0,5,3,0,-60,3,0,5,2,0]]}");
    TdmCfg fresh;
    fresh.Init();
    fresh.Localize();
    TMemTable& tz = *fresh.mdTimeZones();
    ASSERT_EQ(tz.RecordCount(), 1);
    EXPECT_EQ(Value(tz, "ID").toInt(), 37);
    for (int id : {90, 91, 92, 93}) {
        EditField(*fresh.mdCfg(), "SYS:DATE.TZI", id);
        // Selecting a zone that was left out leaves the offset at 0.
        EXPECT_EQ(Value(*fresh.mdCfg(), "SYS:DATE.TZ").toInt(), 0) << id;
    }
    EditField(*fresh.mdCfg(), "SYS:DATE.TZI", 37);
    // Zone 37's row stores -60 and selecting it gives 60. The offset is therefore the negated
    // stored value, which -2147483648 cannot have as an int.
    EXPECT_EQ(Value(*fresh.mdCfg(), "SYS:DATE.TZ").toInt(), 60);
    EXPECT_EQ(Text(*fresh.mdCfg(), "SYS:DATE.DLSUM"), "3;5;1;120;60");
}

TEST_F(CfgTest, MissingTimeZoneFileLeavesTheDerivedFieldsAlone)
{
    QFile::remove(manager->TimeZoneFile());
    TdmCfg fresh;
    fresh.Init();
    // With no file the zone list is empty. Selecting a zone then derives nothing and does not
    // fail.
    EXPECT_TRUE(fresh.mdTimeZones()->IsEmpty());
    EditField(*fresh.mdCfg(), "SYS:DATE.TZI", 37);
    EXPECT_TRUE(fresh.mdCfg()->FieldByName("SYS:DATE.DLSUM").AsString().isEmpty());
}

TEST_F(CfgTest, CloudServerRecordAndAddressFollowEachOther)
{
    QStringList lookups;
    // ServerUidOf maps an address and port to a server uid. On a read it is asked once, with
    // "address:port", and the display shows the uid it returns.
    cfg->ServerUidOf = [&lookups](const QString& address, int port) {
        lookups << address + ":" + QString::number(port);
        return QStringLiteral("SRV0000001");
    };
    // ServerAddressOf resolves only SRV0000002 here; for any other uid it returns false.
    cfg->ServerAddressOf = [](const QString& uid, QString* address, int* port) {
        if (uid != QLatin1String("SRV0000002"))
            return false;
        *address = QStringLiteral("relay2.example");
        *port = 2021;
        return true;
    };
    int registrationChanges = 0;
    cfg->OnRegistrationDataChanged = [&registrationChanges] { ++registrationChanges; };
    Read({{"REM:IPR1", "{IP^relay.example~PORT^9100}"}});
    EXPECT_EQ(lookups, QStringList{"relay.example:9100"});
    EXPECT_EQ(Text(Cfg(), "REM:IPR1.IP.DISPLAY"), "SRV0000001");
    // Only a lower bound is checked, because the read may raise the callback more than twice.
    EXPECT_GE(registrationChanges, 2);
    EXPECT_TRUE(Lines().isEmpty());

    EditField(Cfg(), "REM:IPR1.IP.DISPLAY", QStringLiteral("SRV0000002"));
    // Choosing a known uid writes both the address and the port as property lines.
    EXPECT_EQ(Lines(), (QStringList{Prop("REM:IPR1.IP=relay2.example"), Prop("REM:IPR1.PORT=2021")}));

    EditField(Cfg(), "REM:IPR1.IP.DISPLAY", QStringLiteral("UNKNOWN"));
    // An unknown uid leaves the stored address as it was.
    EXPECT_EQ(Text(Cfg(), "REM:IPR1.IP"), "relay2.example");
}

TEST_F(CfgTest, ImportWritesEveryModulePropertyInFieldOrder)
{
    Read({{"GPRS:APN1", "{APN^internet}"}});
    // With IMPORT set, every field tagged 1 is written whether or not it changed; display and
    // detail fields carry other tags and are skipped. The test expects 23 lines, in field order.
    Set("IMPORT", true);
    const QStringList lines = Lines();
    int moduleFields = 0;
    for (const TField* f : Cfg().Fields())
        moduleFields += f->Tag() == 1;
    EXPECT_EQ(lines.size(), moduleFields);
    EXPECT_EQ(moduleFields, 23);
    EXPECT_EQ(lines.first(), Prop("GPRS:APN1.APN=internet"));
    EXPECT_EQ(lines.last(), Prop("NVS:PCF.PART1=01"));
    EXPECT_TRUE(lines.contains(Prop("SYS:DATE.TZI=20")));
    for (const QString& l : lines)
        EXPECT_FALSE(l.contains(QStringLiteral("DISPLAY")) || l.contains(QStringLiteral("DETAIL"))) << l.toStdString();
}

TEST_F(CfgTest, FactoryLockFreezesPropertiesUntilCleared)
{
    int actionRefreshes = 0;
    cfg->OnActionsChanged = [&actionRefreshes] { ++actionRefreshes; };
    // The reply is a prefix, '|', then key=value entries each closed by '$'. Each known key is
    // locked; NO:SUCH.KEY is ignored without failing.
    cfg->GetLockSuccess(QStringLiteral("VARN:FCFG=00002|GPRS:APN1.APN=corporate.apn$GPRS:APN1.PIN=") + Enciphered("1111") +
                        QStringLiteral("$NO:SUCH.KEY=1$"));
    EXPECT_EQ(actionRefreshes, 1);
    EXPECT_TRUE(settings->AsBoolean("LOCKED"));
    EXPECT_TRUE(cfg->IsLocked("GPRS:APN1.APN"));
    // A locked property gets tag 11 and its display pair tag 10. Enciphered values are shown
    // deciphered in the display.
    EXPECT_EQ(Cfg().FieldByName("GPRS:APN1.APN").Tag(), 11);
    EXPECT_EQ(Cfg().FieldByName("GPRS:APN1.PIN.DISPLAY").Tag(), 10);
    EXPECT_EQ(Text(Cfg(), "GPRS:APN1.PIN.DISPLAY"), "1111");

    // The tables are initialised before the read; the lock's values stay, and the read
    // cannot overwrite them.
    cfg->Init();
    Read({{"GPRS:APN1", "{APN^internet~UN^user}"}});
    // The locked APN keeps the lock's value against the read, while the unlocked UN takes the read
    // value.
    EXPECT_EQ(Text(Cfg(), "GPRS:APN1.APN"), "corporate.apn");
    EXPECT_EQ(Text(Cfg(), "GPRS:APN1.UN"), "user");
    Set("IMPORT", true);
    // Even an import leaves locked properties out of the write lines.
    for (const QString& l : Lines())
        EXPECT_FALSE(l.contains(QStringLiteral("GPRS:APN1.APN")) || l.contains(QStringLiteral("GPRS:APN1.PIN"))) << l.toStdString();
    Set("IMPORT", false);

    // ClearReadOnly puts back tags 1 and 0, clears LOCKED and refreshes the actions a second time.
    // After that, edits to APN are written again.
    cfg->ClearReadOnly(true);
    EXPECT_EQ(actionRefreshes, 2);
    EXPECT_FALSE(settings->AsBoolean("LOCKED"));
    EXPECT_EQ(Cfg().FieldByName("GPRS:APN1.APN").Tag(), 1);
    EXPECT_EQ(Cfg().FieldByName("GPRS:APN1.PIN.DISPLAY").Tag(), 0);
    EditField(Cfg(), "GPRS:APN1.APN", QStringLiteral("changed"));
    EXPECT_EQ(Lines(), QStringList{Prop("GPRS:APN1.APN=changed")});
}

TEST_F(CfgTest, LockRepliesThatFixNothing)
{
    // These are an empty reply, a prefix with nothing after '|', an entry without its closing '$',
    // and text without the prefix. The test expects none of them to set LOCKED or lock APN.
    const QString replies[] = {QString(), QStringLiteral("VARN:FCFG=00000|"), QStringLiteral("VARN:FCFG=00001|GPRS:APN1.APN=x"),
                               QStringLiteral("short$x=1$")};
    for (const QString& reply : replies) {
        cfg->GetLockSuccess(reply);
        EXPECT_FALSE(settings->AsBoolean("LOCKED")) << reply.toStdString();
        EXPECT_FALSE(cfg->IsLocked("GPRS:APN1.APN")) << reply.toStdString();
    }
}

TEST_F(CfgTest, RelayOutputTypesDependOnTheVersion)
{
    const auto ids = [this] {
        QStringList out;
        TMemTable& t = *cfg->mdRelayOutputTypes();
        for (t.First(); !t.Eof(); t.Next())
            out << Text(t, "ID");
        return out;
    };
    // Before any version is read only the empty "(None)" row and "mono" exist.
    EXPECT_EQ(ids(), (QStringList{"", "mono"}));
    cfg->mdRelayOutputTypes()->First();
    EXPECT_EQ(Text(*cfg->mdRelayOutputTypes(), "CAPTION"), "(" + Msg("None") + ")");
    Read({{"DEVICE:VERSION", "{DETAIL^V1.00.0.41}"}});
    EXPECT_EQ(ids(), (QStringList{"", "mono", "on", "off", "switch", "pulse"}));
    Read({{"DEVICE:VERSION", "{DETAIL^V2.01.0.3}"}});
    EXPECT_EQ(ids(), (QStringList{"", "mono"}));
}

TEST_F(CfgTest, LookupListsHaveTheirRows)
{
    // After Localize each lookup list has its IDs in this order, and no caption is empty.
    cfg->Localize();
    const struct {
        TMemTable* table;
        QStringList ids;
    } cases[] = {
        {cfg->mdOnlineModes(), {"GSM", "NET"}},
        {cfg->mdNetworkSelectionModes(), {"0", "1", "2", "3"}},
        {cfg->mdParity(), {"0", "1", "2"}},
    };
    for (const auto& c : cases) {
        QStringList ids;
        for (c.table->First(); !c.table->Eof(); c.table->Next()) {
            ids << Text(*c.table, "ID");
            EXPECT_FALSE(Text(*c.table, "CAPTION").isEmpty());
        }
        EXPECT_EQ(ids, c.ids) << c.table->Name().toStdString();
    }
}

} // namespace
