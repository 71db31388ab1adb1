// Inputs and input events: default rows, reply rows, the reporting switch, the input editor's
// explicit post, event descriptions and the Contact ID code list.

#include "TablesFixture.h"

#include "Common.Messages.h"

#include <QLocale>

namespace {

// inev is built from *incf and declared after it, so it is destroyed first.
class InputsTest : public TablesTest {
protected:
    void SetUp() override
    {
        TablesTest::SetUp();
        incf = std::make_unique<TdmIncf>();
        inev = std::make_unique<TdmInev>(*incf);
        incf->Init();
        inev->Init();
    }
    // The inputs are filled before their events. The default events expected below carry each
    // input's UID, name and IDX.
    void FillDefaults()
    {
        incf->FillDataset(ssNone);
        inev->FillDataset(ssNone);
    }
    // A module input row with every column.
    static QString InputRow(const QString& uid, const QString& name = QStringLiteral("Door"), const QString& isen = QStringLiteral("800"),
                            const QString& st = QStringLiteral("c"))
    {
        return Row({uid, "IN9", name, "NC", isen, "1200", "02", "007", "137", "100", "1", "0", "1", "0", "1", st});
    }
    QStringList IncfLines()
    {
        QStringList todos;
        incf->GetModifications(todos);
        return todos;
    }
    TMemTable& Incf() { return *incf->mdIncf(); }
    TMemTable& Inev() { return *inev->mdInev(); }

    std::unique_ptr<TdmIncf> incf;
    std::unique_ptr<TdmInev> inev;
};

// Filling gives four inputs, numbered 1 to 4 in UID, ID, NAME and IDX. Each input gets an alarm
// event (CTYPE 1) and a recovery event (CTYPE 3), with TMASK 8, CEN 1, the input's IDX and an
// empty CCODE.
TEST_F(InputsTest, FourDefaultInputsWithTwoEventsEach)
{
    FillDefaults();
    TMemTable& t = Incf();
    ASSERT_EQ(t.RecordCount(), 4);
    int i = 1;
    for (t.First(); !t.Eof(); t.Next(), ++i) {
        // arg(i) fills the single last digit, which holds for the four inputs expected here.
        EXPECT_EQ(Text(t, "UID"), QStringLiteral("INCF00000%1").arg(i));
        EXPECT_EQ(Text(t, "ID"), QStringLiteral("IN%1").arg(i));
        EXPECT_EQ(Text(t, "NAME"), QStringLiteral("IN%1").arg(i));
        EXPECT_EQ(Value(t, "IDX").toInt(), i);
        EXPECT_EQ(Value(t, "STATUS").toInt(), 0);
        EXPECT_EQ(Text(t, "POL"), "NO");
        EXPECT_EQ(Value(t, "ISEN").toInt(), 500);
        EXPECT_EQ(Value(t, "OSEN").toInt(), 500);
        EXPECT_EQ(Value(t, "ED").toInt(), 200);
        EXPECT_EQ(Value(t, "H24").toInt(), 1);
        EXPECT_EQ(Value(t, "FORC").toInt(), 1);
        EXPECT_EQ(Value(t, "LD").toInt(), 0);
        EXPECT_EQ(Text(t, "PART"), "01");
        EXPECT_EQ(Text(t, "ZONE"), "001");
        EXPECT_EQ(Text(t, "CCODE"), "130");
        EXPECT_EQ(Text(t, "ST"), "");
        EXPECT_TRUE(Value(t, "ST.DISPLAY").toBool());
    }

    QStringList events;
    for (Inev().First(); !Inev().Eof(); Inev().Next())
        events << Text(Inev(), "UID") + "|" + Text(Inev(), "IN_UID") + "|" + Text(Inev(), "NAME") + "|" + Text(Inev(), "CTYPE") +
                      "|" + Text(Inev(), "TMASK") + "|" + Text(Inev(), "CEN") + "|" + Text(Inev(), "IN_IDX") + "|" +
                      Text(Inev(), "CCODE");
    const QString alarm = Msg("Alarm"), recovery = Msg("Recovery");
    EXPECT_EQ(events, (QStringList{
                          "INEV000001|INCF000001|IN1 " + alarm + "|1|8|1|1|",
                          "INEV000002|INCF000001|IN1 " + recovery + "|3|8|1|1|",
                          "INEV000003|INCF000002|IN2 " + alarm + "|1|8|1|2|",
                          "INEV000004|INCF000002|IN2 " + recovery + "|3|8|1|2|",
                          "INEV000005|INCF000003|IN3 " + alarm + "|1|8|1|3|",
                          "INEV000006|INCF000003|IN3 " + recovery + "|3|8|1|3|",
                          "INEV000007|INCF000004|IN4 " + alarm + "|1|8|1|4|",
                          "INEV000008|INCF000004|IN4 " + recovery + "|3|8|1|4|",
                      }));

    // Defaults equal the module until edited; only a full rewrite sends them.
    EXPECT_TRUE(IncfLines().isEmpty());
    Set("IMPORT", true);
    const QStringList lines = IncfLines();
    ASSERT_EQ(lines.size(), 4);
    // The ADD line carries the module columns only. IDX, STATUS and the display columns are not in
    // it.
    EXPECT_EQ(lines[0], Line({"ADD", "INCF",
                              "<uid=INCF000001><id=IN1><name=IN1><pol=NO><isen=500><osen=500><part=01><zone=001><ed=200>"
                              "<ld=0><h24=1><lim=0><forc=1><fol=0><ccode=130><st=>"}));
}

// A reply row read into an empty table gets IDX 0, and ST "c" unticks ST.DISPLAY. The sensitivity
// displays are in seconds: ISEN 800 becomes 0.8 and OSEN 1200 becomes the text "1.2".
TEST_F(InputsTest, ReplyRowFillsEveryColumn)
{
    BeginRead();
    incf->AddRecord(InputRow("INCF000009"));
    EndRead();
    ASSERT_EQ(readFailures, 0);
    TMemTable& t = Incf();
    const struct {
        const char* field;
        QVariant value;
    } expected[] = {
        {"UID", "INCF000009"}, {"ID", "IN9"}, {"NAME", "Door"}, {"POL", "NC"}, {"ISEN", 800}, {"OSEN", 1200},
        {"PART", "02"}, {"ZONE", "007"}, {"CCODE", "137"}, {"ED", 100}, {"LD", 1}, {"H24", 0}, {"LIM", 1},
        {"FORC", 0}, {"FOL", 1}, {"ST", "c"}, {"ST.DISPLAY", false}, {"STATUS", 0}, {"IDX", 0},
    };
    for (const auto& e : expected) {
        // Integer and boolean expectations are compared as values, and the rest are compared as
        // text.
        if (e.value.typeId() == QMetaType::Int || e.value.typeId() == QMetaType::Bool)
            EXPECT_EQ(Value(t, e.field), e.value) << e.field;
        else
            EXPECT_EQ(Text(t, e.field), e.value.toString()) << e.field;
    }
    EXPECT_DOUBLE_EQ(Value(t, "ISEN.DISPLAY").toDouble(), 0.8);
    EXPECT_EQ(Text(t, "OSEN.DISPLAY"), "1.2");
}

// A reply row whose UID already exists updates that row and keeps its IDX, so INCF000002 stays at
// 2. A new UID is appended with IDX 0, and repeating it updates rather than adding. All rows keep
// STATUS 0, so nothing is written.
TEST_F(InputsTest, ModuleRowsUpdateDefaultRowsAndAddTheirOwn)
{
    FillDefaults();
    BeginRead();
    incf->AddRecord(InputRow("INCF000002", "Window"));
    incf->AddRecord(InputRow("INCF000007", "Garage"));
    incf->AddRecord(InputRow("INCF000007", "Garage door"));   // the same UID again updates
    EndRead();
    TMemTable& t = Incf();
    QStringList rows;
    for (t.First(); !t.Eof(); t.Next())
        rows << Text(t, "UID") + "/" + Text(t, "NAME") + "/" + Text(t, "IDX") + "/" + Text(t, "STATUS");
    EXPECT_EQ(rows, (QStringList{"INCF000001/IN1/1/0", "INCF000002/Window/2/0", "INCF000003/IN3/3/0", "INCF000004/IN4/4/0",
                                 "INCF000007/Garage door/0/0"}));
    EXPECT_TRUE(IncfLines().isEmpty());
}

// There are four failures: a non-numeric ISEN, a row that is too short, text with no groups, and
// an event row with six values where seven are read. Only the first good input remains, and the
// table is back in dsBrowse with no partly filled row left open.
TEST_F(InputsTest, MalformedRowsFailTheReadWithoutHalfRows)
{
    StartLogger();
    BeginRead();
    incf->AddRecord(InputRow("INCF000001"));
    const QString bad[] = {
        InputRow("INCF000002", "x", "fast"),                                                 // no number
        Row({"INCF000003", "IN3", "x", "NO", "500", "500", "01", "001", "130", "0", "0"}),   // too short
        QStringLiteral("garbage"),
    };
    for (const QString& row : bad)
        incf->AddRecord(row);
    BeginRead();
    inev->AddRecord(Row({"INEV000001", "INCF000001", "n", "130", "1", "1"}));   // no value 7
    EndRead();
    EXPECT_EQ(readFailures, 4);
    EXPECT_EQ(Incf().RecordCount(), 1);
    EXPECT_EQ(Inev().RecordCount(), 0);
    EXPECT_EQ(Incf().State(), TDataSetState::dsBrowse);
    EXPECT_EQ(LogText().count(QStringLiteral("AddRecord (dmIncf)")), 4);
}

// Unticking ST.DISPLAY sets ST to "c", and clearing ST ticks it again.
TEST_F(InputsTest, ReportingSwitchAndItsCheckBox)
{
    FillDefaults();
    TMemTable& t = Incf();
    t.First();
    EditField(t, "ST.DISPLAY", false);
    EXPECT_EQ(Text(t, "ST"), "c");
    EditField(t, "ST", QString());
    EXPECT_TRUE(Value(t, "ST.DISPLAY").toBool());

    // Giving the input a zone, code or partition makes it reported again.
    for (const char* field : {"ZONE", "CCODE", "PART"}) {
        EditField(t, "ST", QStringLiteral("c"));
        EditField(t, field, QStringLiteral("09"));
        EXPECT_EQ(Text(t, "ST"), "") << field;
        EXPECT_TRUE(Value(t, "ST.DISPLAY").toBool()) << field;
    }
    // Not while the module's values are read in.
    EditField(t, "ST", QStringLiteral("c"));
    // Inside BeginRead and EndRead a new ZONE leaves ST as the module sent it.
    BeginRead();
    EditField(t, "ZONE", QStringLiteral("042"));
    EndRead();
    EXPECT_EQ(Text(t, "ST"), "c");
}

// ModifyIncf returns false on an empty table. Edits made after it leave STATUS alone until
// PostIncf gives the status, which then produces a MOD line. A row that is already ssNew keeps
// ssNew when posted as modified, so it is still written as an ADD.
TEST_F(InputsTest, EditorPostMarksTheRow)
{
    EXPECT_FALSE(incf->ModifyIncf());
    FillDefaults();
    Incf().Locate("UID", QStringLiteral("INCF000002"));
    ASSERT_TRUE(incf->ModifyIncf());
    Incf().FieldByName("NAME").SetAsString(QStringLiteral("Hall"));
    // A change without the explicit post marks nothing.
    EXPECT_EQ(Value(Incf(), "STATUS").toInt(), 0);
    incf->PostIncf(ssModified);
    EXPECT_EQ(Value(Incf(), "STATUS").toInt(), ssModified);
    const QStringList lines = IncfLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(Line({"MOD", "INCF", "<uid=INCF000002>", "<uid=INCF000002><id=IN2><name=Hall>"})))
        << lines[0].toStdString();

    // Cancel drops the edit; a new row stays new.
    ASSERT_TRUE(incf->ModifyIncf());
    Incf().FieldByName("NAME").SetAsString(QStringLiteral("Other"));
    // CancelIncf drops the unposted name change and restores "Hall".
    incf->CancelIncf();
    EXPECT_EQ(Text(Incf(), "NAME"), "Hall");
    Incf().Locate("UID", QStringLiteral("INCF000003"));
    EditField(Incf(), "STATUS", ssNew);
    incf->ModifyIncf();
    incf->PostIncf(ssModified);
    EXPECT_EQ(Value(Incf(), "STATUS").toInt(), ssNew);

    TDBHelper::ResetOperationStatus(Incf());
    EXPECT_TRUE(IncfLines().isEmpty());
}

// SecondsLabel turns milliseconds into seconds with the default locale's decimal separator and no
// trailing zeros, so 1000 becomes "1" and 12340 in German becomes "12,34".
TEST_F(InputsTest, SensitivityLabelsInTheUsersLocale)
{
    const QLocale saved;
    const struct {
        QLocale::Language language;
        int ms;
        const char* label;
    } cases[] = {
        {QLocale::C, 500, "0.5"},       {QLocale::C, 1000, "1"},         {QLocale::C, 60000, "60"},
        {QLocale::C, 1250, "1.25"},     {QLocale::German, 500, "0,5"},   {QLocale::German, 12340, "12,34"},
    };
    for (const auto& c : cases) {
        QLocale::setDefault(QLocale(c.language));
        EXPECT_EQ(TdmIncf::SecondsLabel(c.ms), "( = " + QLatin1String(c.label) + " " + Msg("Second") + ")") << c.ms;
    }
    // The saved default locale is restored so that later tests format numbers as before.
    QLocale::setDefault(saved);
}

// Event reply rows keep CEN at 0 whatever the sixth value says. An event whose IN_UID has no input
// is still stored, with reference "?".
TEST_F(InputsTest, InputAndEventDescriptions)
{
    FillDefaults();
    BeginRead();
    inev->AddRecord(Row({"INEV000009", "INCF000002", "Window open", "130", "3", "ignored", "8"}));
    inev->AddRecord(Row({"INEV000010", "INCF000099", "Lost input", "", "1", "1", "8"}));
    EndRead();
    ASSERT_EQ(readFailures, 0);
    Inev().Locate("UID", QStringLiteral("INEV000009"));
    EXPECT_EQ(Value(Inev(), "CEN").toInt(), 0);   // not taken from the reply
    Incf().Locate("UID", QStringLiteral("INCF000003"));

    const struct {
        const char* uid;
        const char* name;
        const char* ctype;
        const char* reference;
    } cases[] = {
        {"INEV000009", "Window open", "3", "IN2"},
        {"INEV000010", "Lost input", "1", "?"},
        {"NOSUCH", "?", "1", "?"},
        {"", "?", "1", "?"},
    };
    // For a known event, the reference is the owning input's label, here "IN2". An unknown or
    // empty UID returns name "?" with ctype "1".
    for (const auto& c : cases) {
        const TEventParameters p = inev->GetEventParameters(QLatin1String(c.uid));
        EXPECT_EQ(p.Name, QLatin1String(c.name)) << c.uid;
        EXPECT_EQ(p.CType, QLatin1String(c.ctype)) << c.uid;
        EXPECT_EQ(p.Reference, QLatin1String(c.reference)) << c.uid;
    }
    // For a missing input, the name "?" followed by the zone and partition concatenates to
    // "?00000".
    const TInputParameters missing = incf->GetInputParameters(QStringLiteral("NOSUCH"));
    EXPECT_EQ(missing.Name + missing.Zone + missing.Partition, "?00000");
    const TInputParameters in1 = incf->GetInputParameters(QStringLiteral("INCF000001"));
    EXPECT_EQ(in1.Name + "/" + in1.Zone + "/" + in1.Partition, "IN1/001/01");
    // The lookups leave the grids where they were.
    EXPECT_EQ(Text(Incf(), "UID"), "INCF000003");
}

// Localize loads the code list with 386 rows and the cursor on the first row. An ID such as 1130
// pairs TYPE 1 with CODE 130, and its caption is a real translation, not the message key.
TEST_F(InputsTest, ContactIdListWithCaptionsAndFilter)
{
    inev->Localize();
    TMemTable& list = *inev->mdCidList();
    EXPECT_EQ(list.RecordCount(), 386);
    EXPECT_EQ(list.RecNo(), 1);
    ASSERT_TRUE(list.Locate("ID", QStringLiteral("1130")));
    EXPECT_EQ(Text(list, "CODE"), "130");
    EXPECT_EQ(Text(list, "TYPE"), "1");
    EXPECT_EQ(Text(list, "CAPTION"), Msg("Cid1130"));
    EXPECT_NE(Msg("Cid1130"), "Cid1130");

    const struct {
        TCidListFilter filter;
        int rows;
        const char* type;
    } cases[] = {{clfRecovery, 148, "3"}, {clfNewEvent, 238, "1"}, {clfNone, 386, nullptr}};
    // The recovery filter keeps 148 rows of type 3 and the new-event filter keeps 238 rows of type
    // 1. Together these make the 386 rows shown with no filter.
    for (const auto& c : cases) {
        inev->SetCidListFilter(c.filter);
        EXPECT_EQ(list.RecordCount(), c.rows);
        if (c.type) {
            for (list.First(); !list.Eof(); list.Next())
                ASSERT_EQ(Text(list, "TYPE"), QLatin1String(c.type));
        }
    }
    // Every code has its own description.
    for (list.First(); !list.Eof(); list.Next())
        ASSERT_NE(Text(list, "CAPTION"), "Cid" + Text(list, "ID")) << Text(list, "ID").toStdString();
}

// A fresh module is used so that its Localize runs after the code file has been removed. Without
// the file its list stays empty.
TEST_F(InputsTest, MissingCodeFileLeavesTheListEmpty)
{
    QFile::remove(inst.ExeFolder() + QStringLiteral("/devoDERodezeza.ccl"));
    TdmInev fresh(*incf);
    fresh.Localize();
    EXPECT_TRUE(fresh.mdCidList()->IsEmpty());
}

} // namespace
