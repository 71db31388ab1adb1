// The status module on its own: snapshot decoding, display texts, groups, captions, stream
// changes, malformed messages and the relay outputs.

#include "Common.Messages.h"
#include "LiveTestSupport.h"
#include "StatusDM.h"

#include <QSignalSpy>

namespace {

// A snapshot as the module sends it (the continuation already joined by the data slot).
const QString kSnapshot = QStringLiteral(
    "REM:STS1=<3><2026-12-12 10:20:30><V1.00.0.41><0><0><1><1><2><1><89361100000012345678><3600><12300>"
    "<E-UTRAN><Telekom HU><NSP00A7F3C2><NovaSet PRO LTE><1><9,0><4,12><1>");

// Each test builds its own TdmStatus after LiveTest's setup and destroys it before LiveTest's
// teardown, so the module never runs against torn-down LiveTest state. The helpers read the two
// tables the module fills: Row() is the single record with one field per key, and List() holds one
// record per displayed item.
class StatusTest : public LiveTest {
protected:
    void SetUp() override
    {
        LiveTest::SetUp();
        status = std::make_unique<TdmStatus>();
        status->Localize();
        status->Init();
    }
    void TearDown() override
    {
        status.reset();
        LiveTest::TearDown();
    }

    TMemTable& Row() { return *status->mdModuleStatus(); }
    TMemTable& List() { return *status->mdModuleStatus2(); }
    // The list item of a key: its value, text, caption and group; empty when there is none.
    struct TItem {
        bool Found = false;
        int Group = -1;
        QString Caption, Value, Text;
    };
    // Scans every list record without stopping, so with a repeated key the last match wins. With
    // no match Found stays false and Group keeps -1, a value no expected group in these tests
    // uses.
    TItem Item(const QString& key)
    {
        TItem item;
        TMemTable& l = List();
        for (int r = 0; r < l.RecordCount(); ++r) {
            if (l.RowValue(r, l.FieldByName("ITEM.KEY").Index()).toString() != key)
                continue;
            item.Found = true;
            item.Group = l.RowValue(r, l.FieldByName("GROUP.INDEX").Index()).toInt();
            item.Caption = l.RowValue(r, l.FieldByName("ITEM.CAPTION").Index()).toString();
            item.Value = l.RowValue(r, l.FieldByName("ITEM.VALUE").Index()).toString();
            item.Text = l.RowValue(r, l.FieldByName("ITEM.VALUE.TEXT").Index()).toString();
        }
        return item;
    }
    // Hands a streamed change to the module as "STATE" information, the path the live stream
    // takes, without any job; the text is expected in the {KEY=value} form.
    void Stream(const QString& information) { status->ReceiveModuleStatusInformation(QStringLiteral("STATE"), information); }

    std::unique_ptr<TdmStatus> status;
};

// The station-name callback answers only for channel 1, so S1S takes that name as caption while
// S2S falls back to the M2 message. The row keeps raw typed values while each list item adds a
// decoded text. The expected table checks 17 of the 20 items, with keys written as the list holds
// them (FWv, TPv) while the row fields use upper case.
TEST_F(StatusTest, SnapshotFillsTheRowAndOneDecodedItemPerKey)
{
    status->StationName = [](int channel) { return channel == 1 ? QStringLiteral("Central station") : QString(); };
    status->ApplySnapshot(kSnapshot);

    ASSERT_EQ(Row().RecordCount(), 1);
    EXPECT_EQ(Row().FieldByName("RFP").AsInteger(), 3);
    EXPECT_EQ(Row().FieldByName("FWV").AsString(), "V1.00.0.41");
    // PWR stays the raw number in the row; only the item text divides it, so 12300 becomes 12.30
    // V.
    EXPECT_DOUBLE_EQ(Row().FieldByName("PWR").AsFloat(), 12300);
    EXPECT_EQ(Row().FieldByName("IN3").AsInteger(), 2);
    // Of the station value "9,0" only the number before the comma reaches the row, giving 9;
    // "4,12" likewise gives 4.
    EXPECT_EQ(Row().FieldByName("S1S").AsInteger(), 9);
    EXPECT_EQ(Row().FieldByName("S2S").AsInteger(), 4);
    EXPECT_EQ(Row().FieldByName("TID").AsString(), "NSP00A7F3C2");
    EXPECT_EQ(Row().FieldByName("TAST").AsString(), "1");

    // Twenty values in the snapshot give twenty items.
    ASSERT_EQ(List().RecordCount(), 20);
    struct Expect {
        const char* key;
        int group;
        QString caption, value, text;
    };
    const Expect expected[] = {
        {"RFP", 3, Msg("StatusItemRFP"), "3", Msg("RssiValue3")},
        {"DTS", 2, Msg("StatusItemDTS"), "2026-12-12 10:20:30",
         QLocale().toString(QDateTime(QDate(2026, 12, 12), QTime(10, 20, 30)), QLocale::ShortFormat)},
        {"FWv", 1, Msg("StatusItemFWV"), "V1.00.0.41", "V1.00.0.41"},
        {"HOOK", 1, Msg("StatusItemHOOK"), "0", Msg("OnHook")},
        {"REL1", 4, Msg("StatusItemREL1"), "0", Msg("Default")},
        {"IN1", 4, Msg("StatusItemIN1"), "1", Msg("Default")},
        {"IN3", 4, Msg("StatusItemIN3"), "2", Msg("Active")},
        {"SIMID", 1, Msg("StatusItemSIMID"), "89361100000012345678", "89361100000012345678"},
        {"GUTM", 2, Msg("StatusItemGUTM"), "3600", "3600 " + Msg("Second")},
        {"PWR", 1, Msg("StatusItemPWR"), "12300", "12.30 V"},
        {"ACT", 3, Msg("StatusItemACT"), "E-UTRAN", Msg("StatusItemActEUTRAN")},
        {"GSMP", 3, Msg("StatusItemGSMP"), "Telekom HU", "Telekom HU"},
        {"TPv", 1, Msg("StatusItemTPV"), "NovaSet PRO LTE", Msg("NovaSet_PRO_LTE")},
        {"TAST", 3, Msg("StatusItemTAST"), "1", Msg("Connected")},
        {"S1S", 5, "Central station", "9", Msg("ServerState9")},
        {"S2S", 5, Msg("M2"), "4", Msg("ServerState4")},
        {"sarm.01", 1, Msg("StatusItemSARM").replace("%s", "01"), "1", Msg("Disarmed")},
    };
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.key);
        const TItem item = Item(QLatin1String(e.key));
        ASSERT_TRUE(item.Found);
        EXPECT_EQ(item.Group, e.group);
        EXPECT_EQ(item.Caption, e.caption);
        EXPECT_EQ(item.Value, e.value);
        EXPECT_EQ(item.Text, e.text);
    }
}

TEST_F(StatusTest, SnapshotCutShortTakesTheValuesItHasAndAFailedOneLeavesTheRow)
{
    // With only three values there are three items, and the remaining row fields stay null.
    status->ApplySnapshot(QStringLiteral("REM:STS1=<2><2026-01-02 03:04:05><V1>"));
    EXPECT_EQ(List().RecordCount(), 3);
    EXPECT_EQ(Row().FieldByName("FWV").AsString(), "V1");
    EXPECT_TRUE(Row().FieldByName("TID").IsNull());

    // Longer than twenty values: the rest has no key and is left alone.
    status->GetStatus();
    status->ApplySnapshot(kSnapshot + QStringLiteral("<extra><more>"));
    EXPECT_EQ(List().RecordCount(), 20);

    // A value its field cannot take ends the snapshot: the row stays as it was, no items.
    status->GetStatus();
    status->ApplySnapshot(QStringLiteral("REM:STS1=<strong>"));
    EXPECT_EQ(Row().RecordCount(), 1);
    // RFP is null rather than the 3 of the earlier snapshot, because the GetStatus call before
    // this cleared the row's values.
    EXPECT_TRUE(Row().FieldByName("RFP").IsNull());
    // No edit is left open after the refusal.
    EXPECT_EQ(Row().State(), TDataSetState::dsBrowse);
    EXPECT_EQ(List().RecordCount(), 0);
    // The whole raw answer is logged once.
    EXPECT_EQ(log.Count("ResultText = REM:STS1=<strong>"), 1);

    // Nothing at all (a failed job with its forced callback).
    status->GetStatus();
    // A null answer leaves the list empty, as GetStatus left it.
    status->ApplySnapshot(QString());
    EXPECT_EQ(List().RecordCount(), 0);
}

// Expected texts name their message constants in braces: "{Second}" is the text of "Second".
QString Expand(const char* pattern)
{
    // Each pass finds the first remaining open brace and replaces the whole {Name} with Msg(Name),
    // so "2 {Piece}" becomes "2 " followed by that message. Every brace in a pattern must be
    // closed.
    QString out = QString::fromUtf8(pattern);
    for (qsizetype open = out.indexOf('{'); open >= 0; open = out.indexOf('{')) {
        const qsizetype close = out.indexOf('}', open);
        out.replace(open, close - open + 1, Msg(out.mid(open + 1, close - open - 1)));
    }
    return out;
}

// One DecodeValue case, named for the generated test name; previous is the third argument, the
// item's earlier text.
struct DecodeCase {
    const char* name;
    const char* key;
    const char* value;
    const char* expected;   // nullptr: the value cannot be decoded
    const char* previous = "";
};

class StatusDecodeTest : public StatusTest, public ::testing::WithParamInterface<DecodeCase> {};

// A null expected text means DecodeValue must throw; otherwise its result must equal the pattern
// with its message names expanded.
TEST_P(StatusDecodeTest, DecodesTheRawValue)
{
    const DecodeCase& c = GetParam();
    const QString key = QLatin1String(c.key);
    const QString value = QString::fromUtf8(c.value);
    if (!c.expected)
        EXPECT_ANY_THROW(TdmStatus::DecodeValue(key, value, QLatin1String(c.previous)));
    else
        EXPECT_EQ(TdmStatus::DecodeValue(key, value, QLatin1String(c.previous)), Expand(c.expected));
}

// The cases show three outcomes: a decoded text, an empty text for a value with no meaning (S2S
// 99, HOOK 2, PWR abc), or a throw (RFP 7, S2S x, DTS yesterday). TAST 5 returns the previous text
// unchanged, and PWR divides by 1000 with two decimals, so 5000 gives 5.00 V. Keys without a rule,
// such as GIPA, pass the value through. The lambda turns each case's name into the test name.
INSTANTIATE_TEST_SUITE_P(
    Values, StatusDecodeTest,
    ::testing::Values(
        DecodeCase{"InputNormal", "IN6", "1", "{Default}"}, DecodeCase{"InputActive", "IN2", "2", "{Active}"},
        DecodeCase{"RelayOff", "REL1", "0", "{Default}"}, DecodeCase{"RelayOn", "REL1", "1", "{Active}"},
        DecodeCase{"SignalBest", "RFP", "4", "{RssiValue4}"}, DecodeCase{"SignalUnknownLevel", "RFP", "7", nullptr},
        DecodeCase{"StationConnectOk", "S1S", "4", "{ServerState4}"},
        DecodeCase{"StationUnknownState", "S2S", "99", ""}, DecodeCase{"StationNotANumber", "S2S", "x", nullptr},
        DecodeCase{"Volts", "PWR", "12300", "12.30 V"}, DecodeCase{"FewVolts", "PWR", "5000", "5.00 V"},
        DecodeCase{"VoltsNotANumber", "PWR", "abc", ""}, DecodeCase{"Connections", "SCNT", "2", "2 {Piece}"},
        DecodeCase{"UpTime", "IUTM", "75", "75 {Second}"}, DecodeCase{"Traffic", "GTRA", "512", "512 B"},
        DecodeCase{"SimLocked", "GST", "SIMLOCK", "{SIMLock}"}, DecodeCase{"ModemState", "GST", "READY", "READY"},
        DecodeCase{"CloudDown", "TAST", "0", "{Disconnected}"},
        DecodeCase{"CloudOtherKeepsText", "TAST", "5", "before", "before"},
        DecodeCase{"OffHook", "HOOK", "1", "{OffHook}"}, DecodeCase{"HookOther", "HOOK", "2", ""},
        DecodeCase{"PartitionArmed", "sarm.02", "3", "{Armed}"},
        DecodeCase{"PartitionAfterEquals", "sarm.01", "01=1", "{Disarmed}"},
        DecodeCase{"PartitionOther", "sarm", "2", ""},
        DecodeCase{"Technology3G", "ACT", "UTRAN 850", "{StatusItemActUTRAN}"},
        DecodeCase{"TechnologyLowerCase", "ACT", "gsm", "{StatusItemActGSM}"},
        DecodeCase{"TechnologyUnknown", "ACT", "NR-5G", "NR-5G"},
        DecodeCase{"DeviceTypeUnknown", "TPv", "Other box 2.1", "Other box 2.1"},
        DecodeCase{"DateNotADate", "DTS", "yesterday", nullptr}, DecodeCase{"AnyOtherKey", "GIPA", "10.0.0.1", "10.0.0.1"},
        DecodeCase{"EmptyGivesEmpty", "IN1", "", ""}, DecodeCase{"EmptySignal", "RFP", "", ""}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// Through the stream, a value that DecodeValue would throw on still lands: the item keeps the raw
// value, shows "?", and the key and value are logged once each.
TEST_F(StatusTest, UndecodableValueShowsAQuestionMarkAndIsLogged)
{
    Stream("{RFP=7}");
    Stream("{DTS=yesterday}");
    EXPECT_EQ(Item("RFP").Text, "?");
    EXPECT_EQ(Item("RFP").Value, "7");
    EXPECT_EQ(Item("DTS").Text, "?");
    EXPECT_EQ(log.Count("Key: RFP Value: 7"), 1);
    EXPECT_EQ(log.Count("Key: DTS Value: yesterday"), 1);
}

TEST_F(StatusTest, VoltsFollowTheLocaleDecimalSeparator)
{
    // With a German default locale the volt text uses a comma; 1234567 gives 1234.567, rounded to
    // two decimals as 1234,57.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(TdmStatus::DecodeValue("PWR", "12300", QString()), "12,30 V");
    EXPECT_EQ(TdmStatus::DecodeValue("PWR", "1234567", QString()), "1234,57 V");
}

TEST_F(StatusTest, GroupsDependOnTheModuleEdition)
{
    struct Case {
        const char* key;
        int gsm, wifi;
    };
    // The expected group per key is given for the GSM edition (second member) and the Wi-Fi
    // edition (third). SIMID, GUTM and GSMP drop to 0 on Wi-Fi, WSCP has a group only there,
    // lower-case fwv still gets 1, and PRN has 0 on both.
    const Case cases[] = {{"SIMID", 1, 0}, {"GUTM", 2, 0}, {"TAST", 3, 3}, {"GSMP", 3, 0}, {"WSCP", 0, 3},
                          {"sarm.04", 1, 1}, {"fwv", 1, 1},  {"S2S", 5, 5},  {"PRN", 0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(TdmStatus::GroupOf(QLatin1String(c.key), false), c.gsm) << c.key;
        EXPECT_EQ(TdmStatus::GroupOf(QLatin1String(c.key), true), c.wifi) << c.key;
    }
    // The list takes the edition from the settings.
    Set("IS_WIFI_VERSION", true);
    status->ApplySnapshot(kSnapshot);
    EXPECT_EQ(Item("SIMID").Group, 0);
    EXPECT_EQ(Item("TAST").Group, 3);
}

TEST_F(StatusTest, StreamChangesUpdateRowAndItemOrAddNewItems)
{
    status->ApplySnapshot(kSnapshot);
    // Selects a record so the test can check at the end that updates and inserts do not move the
    // list's cursor.
    List().SetRecNo(5);
    const TBookmark selected = List().GetBookmark();

    Stream("{IN1=2}");
    EXPECT_EQ(Row().FieldByName("IN1").AsInteger(), 2);
    EXPECT_EQ(Item("IN1").Text, Msg("Active"));
    // As in the snapshot, only the number before the comma counts, so 3,1 gives 3.
    Stream("{S1S=3,1}");
    EXPECT_EQ(Row().FieldByName("S1S").AsInteger(), 3);
    EXPECT_EQ(Item("S1S").Text, Msg("ServerState3"));
    Stream("{GSMP=}");   // an empty value is a value
    EXPECT_EQ(Item("GSMP").Value, "");
    EXPECT_EQ(Row().FieldByName("GSMP").AsString(), "");

    // A key the snapshot did not have becomes a new item in its group.
    EXPECT_FALSE(Item("GIPA").Found);
    Stream("{GIPA=10.64.12.7}");
    // GIPA, absent from the snapshot, joins group 3; together with sarm.02 it grows the list from
    // 20 to 22 items.
    EXPECT_EQ(Item("GIPA").Group, 3);
    EXPECT_EQ(Item("GIPA").Text, "10.64.12.7");
    EXPECT_EQ(Row().FieldByName("GIPA").AsString(), "10.64.12.7");
    Stream("{sarm.02=3}");
    EXPECT_EQ(Item("sarm.02").Caption, Msg("StatusItemSARM").replace("%s", "02"));
    EXPECT_EQ(Item("sarm.02").Text, Msg("Armed"));
    EXPECT_EQ(List().RecordCount(), 22);

    // The user's row stays selected.
    EXPECT_EQ(List().GetBookmark(), selected);
}

// With ADMIN_PASSWORD_LEVEL 0, streamed changes are dropped: both tables stay byte for byte as
// they were after the snapshot, for a known key and an unknown key alike.
TEST_F(StatusTest, StreamNeedsAdministratorRights)
{
    status->ApplySnapshot(kSnapshot);
    const QByteArray row = Snapshot(Row()), list = Snapshot(List());
    Set("ADMIN_PASSWORD_LEVEL", 0);
    Stream("{IN1=2}");
    Stream("{GIPA=1.2.3.4}");
    EXPECT_EQ(Snapshot(Row()), row);
    EXPECT_EQ(Snapshot(List()), list);
}

TEST_F(StatusTest, MalformedStreamMessagesChangeNothing)
{
    status->ApplySnapshot(kSnapshot);
    const QByteArray row = Snapshot(Row()), list = Snapshot(List());
    // Each entry either breaks the {KEY=value} form in one way, or is well formed with a value its
    // field refuses (IN1=abc, PWR=12.3.4).
    const char* malformed[] = {"IN1=2", "{IN1}", "{IN1=2", "IN1=2}", "{IN1=2=3}", "{=2}", "", "{}", "x{IN1=2}",
                               "{IN1=abc}", "{PWR=12.3.4}", "{{IN1=2}"};
    for (const char* m : malformed) {
        Stream(QLatin1String(m));
        EXPECT_EQ(Snapshot(Row()), row) << m;
        EXPECT_EQ(Snapshot(List()), list) << m;
        // A refused value must not leave either table in an edit state.
        EXPECT_EQ(Row().State(), TDataSetState::dsBrowse) << m;
        EXPECT_EQ(List().State(), TDataSetState::dsBrowse) << m;
    }
    // The two values a field refused are reported as warnings.
    EXPECT_EQ(log.Count("ReceiveModuleStatusInformation (TdmStatus)"), 2);
}

TEST_F(StatusTest, StationStateIsTheNumberBeforeTheComma)
{
    EXPECT_EQ(TdmStatus::StationState("4,77"), "4");
    // An empty number before the comma, or no value at all, gives state 0.
    EXPECT_EQ(TdmStatus::StationState(",1"), "0");
    EXPECT_EQ(TdmStatus::StationState(""), "0");
    EXPECT_EQ(TdmStatus::StationState("9"), "9");   // taken whole without further data
    // Seventeen empty values come first, then "4,1,2" as the 18th (S1S) and an empty 19th (S2S),
    // with the 20th missing. S1S decodes from 4 and the empty S2S from state 0.
    status->ApplySnapshot(QStringLiteral("REM:STS1=") + QStringLiteral("<>").repeated(17) + QStringLiteral("<4,1,2><>"));
    EXPECT_EQ(Item("S1S").Text, Msg("ServerState4"));
    EXPECT_EQ(Item("S2S").Text, Msg("ServerState0"));
}

TEST_F(StatusTest, CaptionsFollowStationNamesAndLanguage)
{
    QString name1;
    // The callback reads name1 by reference, so changing it later shows whether
    // RefreshModuleStatus2 asks for captions again. An empty name for channel 1 gives the M1
    // message.
    status->StationName = [&name1](int channel) { return channel == 1 ? name1 : QStringLiteral("Backup"); };
    status->ApplySnapshot(kSnapshot);
    EXPECT_EQ(Item("S1S").Caption, Msg("M1"));
    EXPECT_EQ(Item("S2S").Caption, "Backup");
    name1 = QStringLiteral("Central station");
    status->RefreshModuleStatus2();
    EXPECT_EQ(Item("S1S").Caption, "Central station");
    // An item whose caption has no message keeps its key as caption.
    Stream("{XYZ=1}");
    EXPECT_EQ(Item("XYZ").Caption, "XYZ");
    // A key with no group rule falls into group 0.
    EXPECT_EQ(Item("XYZ").Group, 0);

    // Init keeps the list (a reconnect shows the last values until the next snapshot).
    status->Init();
    // The 20 snapshot items plus XYZ remain. The row keeps its one record, but its values are
    // cleared, TID among them.
    EXPECT_EQ(List().RecordCount(), 21);
    EXPECT_EQ(Row().RecordCount(), 1);
    EXPECT_TRUE(Row().FieldByName("TID").IsNull());
}

TEST_F(StatusTest, IdentifierAndOperatorSearchReachTheirListeners)
{
    // Spies on the identifier signal; the snapshot must emit it once, carrying the TID value.
    QSignalSpy ids(status.get(), &TdmStatus::ModuleIdentifierChanged);
    status->ApplySnapshot(kSnapshot);
    ASSERT_EQ(ids.count(), 1);
    EXPECT_EQ(ids.at(0).at(0).toString(), "NSP00A7F3C2");

    // The provider coming back ends a running operator search.
    Set("ON_GSM_OP_SEARCH", true);
    // An empty provider does not end the search; only the non-empty one sets
    // ON_GSM_OP_SEARCH_READY.
    Stream("{GSMP=}");
    EXPECT_FALSE(settings->AsBoolean("ON_GSM_OP_SEARCH_READY"));
    Stream("{GSMP=Yettel HU}");
    EXPECT_TRUE(settings->AsBoolean("ON_GSM_OP_SEARCH_READY"));

    // A new language redraws the texts without repeating these effects.
    status->Localize();
    // Rebuilding texts through Localize does not emit the identifier again.
    EXPECT_EQ(ids.count(), 1);
}

TEST_F(StatusTest, GetStatusAsksOnceAndResetsBothTables)
{
    status->ApplySnapshot(kSnapshot);
    // The first offered job is refused. GetStatus still counts one offer and clears the list and
    // the row's values, even though no request went out.
    refuseJobs = 1;
    status->GetStatus();
    EXPECT_EQ(offered, 1);
    EXPECT_TRUE(jobs.empty());
    EXPECT_EQ(List().RecordCount(), 0);
    EXPECT_EQ(Row().RecordCount(), 1);
    EXPECT_TRUE(Row().FieldByName("TID").IsNull());
    // Not offered again later either.
    PumpUntil([] { return false; }, 50);
    EXPECT_EQ(offered, 1);

    status->GetStatus();
    ASSERT_EQ(jobs.size(), 1u);
    const TJob& job = jobs[0];
    EXPECT_EQ(job.JobType, jtGetStatus);
    EXPECT_EQ(job.Todo, "REM:STS1?");
    // The status job asks for a forced callback, so ApplySnapshot also runs when the job fails,
    // which is the null-answer case tested above.
    EXPECT_TRUE(job.ForcedCallback);
    EXPECT_EQ(job.ProgressbarText, Msg("ReadStatusInformations"));
    Succeed(job, kSnapshot);
    EXPECT_EQ(List().RecordCount(), 20);
}

TEST_F(StatusTest, RelaySwitching)
{
    struct Case {
        TConnectionMode mode;
        int output;
        bool on;
        const char* todo;
        bool callback;
    };
    // Each mode gives one silent write of IO:RELn; among these modes only cmQIV attaches a
    // callback.
    const Case cases[] = {{cmUSB, 1, true, "IO:REL1=1", false},
                          {cmUSB, 2, false, "IO:REL2=0", false},
                          {cmQIV, 1, true, "IO:REL1=1", true},
                          {cmKestrel, 2, true, "IO:REL2=1", false}};
    for (const Case& c : cases) {
        jobs.clear();
        mode = c.mode;
        status->SetOutputState(c.output, c.on);
        ASSERT_EQ(jobs.size(), 1u);
        EXPECT_EQ(jobs[0].JobType, jtWrite);
        EXPECT_TRUE(jobs[0].SilentMode);
        EXPECT_EQ(jobs[0].Todo, c.todo);
        EXPECT_EQ(bool(jobs[0].CallbackProcedure), c.callback) << c.todo;
    }

    // Over a remote link the confirmation toggles the relay in the row and on the list at once.
    status->ApplySnapshot(kSnapshot);
    jobs.clear();
    // Over cmVarnApi the write carries a callback, which the test calls twice.
    mode = cmVarnApi;
    status->SetOutputState(1, true);
    Succeed(jobs.at(0));
    EXPECT_EQ(Row().FieldByName("REL1").AsInteger(), 1);
    EXPECT_EQ(Item("REL1").Text, Msg("Active"));
    // A second confirmation of the same "on" job turns the relay off again: the callback flips the
    // stored state instead of setting the requested one.
    Succeed(jobs.at(0));
    EXPECT_EQ(Row().FieldByName("REL1").AsInteger(), 0);
    EXPECT_EQ(Item("REL1").Text, Msg("Default"));
}

TEST_F(StatusTest, RelayJobRefusedByABusySlotIsOfferedAgain)
{
    // With three refusals, both first offers and a retry are refused. Both jobs must still arrive
    // within 2 s, through the module's retry timers pumped here.
    refuseJobs = 3;
    status->SetOutputState(1, true);
    status->SetOutputState(1, false);
    EXPECT_TRUE(jobs.empty());
    ASSERT_TRUE(PumpUntil([&] { return jobs.size() == 2; }, 2000));
    // In the order they were asked for.
    EXPECT_EQ(jobs[0].Todo, "IO:REL1=1");
    EXPECT_EQ(jobs[1].Todo, "IO:REL1=0");
}

} // namespace
