// Row status, identifiers, write lines, status reset, clones and reply-row decoding shared by
// every configuration table.

#include "TablesFixture.h"

#include <QRegularExpression>

namespace {

// A small configuration table: module columns of each type, a local display column.
class DBHelperTest : public TablesTest {
protected:
    // Columns are chosen by their last AddField argument. STATUS, NAME.DISPLAY and FROM.MODULE (0)
    // never appear in a write line, UID, NAME, PORT and EN (1) appear in ADD and MOD lines, and
    // SHADOW (10) appears only in ADD lines, as the tests below expect.
    void SetUp() override
    {
        TablesTest::SetUp();
        using enum TFieldType;
        table.AddField("STATUS", ftInteger, 0, 0);
        table.AddField("UID", ftString, 12, 1);
        table.AddField("NAME", ftString, 20, 1);
        table.AddField("PORT", ftInteger, 0, 1);
        table.AddField("EN", ftBoolean, 0, 1);
        table.AddField("NAME.DISPLAY", ftString, 20, 0);
        table.AddField("FROM.MODULE", ftBoolean, 0, 0);
        table.AddField("SHADOW", ftString, 20, 10);
        // The hook is set before Open, so every Append starts from the initial values that
        // InitialValuesRunNoChangeHandler checks: integer 0, empty string and false.
        table.OnNewRecord = [](TMemTable& t) { TDBHelper::InitFieldsOnNewRecord(t); };
        table.Open();
    }

    // AddRow fills every column and posts, so each expected line is fully predictable. FROM.MODULE
    // is set to true so that the clone test can show that CloneRecord clears it.
    void AddRow(int status, const QString& uid, const QString& name = QStringLiteral("n"), int port = 7, bool en = true)
    {
        table.Append();
        table.FieldByName("STATUS").SetAsInteger(status);
        table.FieldByName("UID").SetAsString(uid);
        table.FieldByName("NAME").SetAsString(name);
        table.FieldByName("PORT").SetAsInteger(port);
        table.FieldByName("EN").SetAsBoolean(en);
        table.FieldByName("NAME.DISPLAY").SetAsString(QStringLiteral("shown"));
        table.FieldByName("FROM.MODULE").SetAsBoolean(true);
        table.FieldByName("SHADOW").SetAsString(QStringLiteral("s"));
        table.Post();
    }

    // Lines writes under table name "T" with key field "uid". That is why MOD and DEL lines carry
    // "<uid=...>" right after "T".
    QStringList Lines(bool importing)
    {
        QStringList todos;
        TDBHelper::GetModifications(QStringLiteral("T"), QStringLiteral("uid"), table, todos, importing);
        return todos;
    }

    // The fixture's table. SetUp adds its columns and opens it, and the tests empty or fill it as
    // they need.
    TMemTable table{QStringLiteral("mdTest")};
};

// MakeUid puts the prefix first and zero-pads the number so the whole identifier is ten
// characters. For example, "EVCFG" with 12 gives five characters plus "00012", and "INCF" with
// 123456 already fills ten characters, so it gets no padding.
TEST(MakeUid, PadsTheNumberToTenCharacters)
{
    const struct {
        const char* prefix;
        int number;
        const char* uid;
    } cases[] = {
        {"INCF", 1, "INCF000001"}, {"REPSCH", 1, "REPSCH0001"}, {"MSSIA", 2, "MSSIA00002"},
        {"HMUSRG", 1, "HMUSRG0001"}, {"EVCFG", 12, "EVCFG00012"}, {"INCF", 123456, "INCF123456"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TdmBase::MakeUid(QLatin1String(c.prefix), c.number), QLatin1String(c.uid)) << c.prefix << c.number;
}

// Calling Init again before the second FillDataset restarts numbering. The refilled rows begin at
// INCF000001 again instead of continuing from INCF000005.
TEST_F(DBHelperTest, NumberingRestartsWithEveryDefaultFilling)
{
    TdmIncf incf;
    incf.Init();
    incf.FillDataset(ssNone);
    EXPECT_EQ(incf.NextUid(), "INCF000005");   // four default inputs took 1..4
    incf.Init();
    incf.FillDataset(ssNone);
    TMemTable& t = *incf.mdIncf();
    t.First();
    EXPECT_EQ(Text(t, "UID"), "INCF000001");
    t.Next();
    EXPECT_EQ(Text(t, "UID"), "INCF000002");
}

// Two successive identifiers must differ, and each must be exactly ten upper-case hex digits.
TEST(GuidIdentifier, IsTenUpperCaseHexDigitsAndNew)
{
    const QString a = TDBHelper::GetNewGuidAsIdentifier();
    const QString b = TDBHelper::GetNewGuidAsIdentifier();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{10}$")).match(a).hasMatch()) << a.toStdString();
    EXPECT_NE(a, b);
}

// Each case gives one row "A" a status and expects at most one line. The parts of a line are the
// verb, the table and, for MOD and DEL only, the key, all joined by ETX. Then come the values: ADD
// writes every module column, MOD writes the tag-1 columns and DEL writes none.
TEST_F(DBHelperTest, LinesFollowTheRowStatus)
{
    const QChar etx(TDBHelper::ETX);
    const QString all = QStringLiteral("<uid=A><name=n><port=7><en=1>");
    const QString add = all + QStringLiteral("<shadow=s>");
    const struct {
        int status;
        bool importing;
        QString line;   // empty: no line
    } cases[] = {
        {ssNone, false, QString()},
        {ssNew, false, QStringLiteral("ADD") + etx + "T" + etx + add},
        {ssModified, false, QStringLiteral("MOD") + etx + "T" + etx + "<uid=A>" + etx + all},
        {ssDeleted, false, QStringLiteral("DEL") + etx + "T" + etx + "<uid=A>"},
        {ssSkip, false, QString()},
        // Import mode writes every row that exists in the tool as new, and drops deletions.
        {ssNone, true, QStringLiteral("ADD") + etx + "T" + etx + add},
        {ssNew, true, QStringLiteral("ADD") + etx + "T" + etx + add},
        {ssModified, true, QStringLiteral("ADD") + etx + "T" + etx + add},
        {ssDeleted, true, QString()},
        {ssSkip, true, QString()},
    };
    // EmptyTable runs before each case so that only that case's single row is written.
    for (const auto& c : cases) {
        table.EmptyTable();
        AddRow(c.status, QStringLiteral("A"));
        const QStringList lines = Lines(c.importing);
        if (c.line.isEmpty()) {
            EXPECT_TRUE(lines.isEmpty()) << c.status << " " << c.importing;
        } else {
            ASSERT_EQ(lines.size(), 1) << c.status << " " << c.importing;
            EXPECT_EQ(lines[0], c.line) << c.status << " " << c.importing;
        }
    }
}

// Row B has an empty name, port 0 and EN false. It shows that an empty string is written as
// "<name=>" and false as "<en=0>".
TEST_F(DBHelperTest, AddCarriesEveryModuleTagModCarriesOnlyTagOne)
{
    // The shadow field (tag 10) belongs to an ADD, never to a MOD; display fields to neither.
    AddRow(ssNew, QStringLiteral("A"));
    AddRow(ssModified, QStringLiteral("B"), QString(), 0, false);
    const QStringList lines = Lines(false);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("<en=1><shadow=s>"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("<uid=B><name=><port=0><en=0>"))) << lines[1].toStdString();
    for (const QString& l : lines)
        EXPECT_FALSE(l.contains(QStringLiteral("display"))) << l.toStdString();
}

// The filter hides rows whose status is ssDeleted or higher, so B is not counted. GetModifications
// must still find B's DEL. Afterwards it must leave the filter on, the count at 2 and C current.
TEST_F(DBHelperTest, DeletedRowsHiddenByTheFilterAreStillWritten)
{
    table.OnFilterRecord = [](TMemTable& t) { return t.FieldByName("STATUS").AsInteger() < ssDeleted; };
    table.SetFiltered(true);
    AddRow(ssNone, QStringLiteral("A"));
    AddRow(ssDeleted, QStringLiteral("B"));
    AddRow(ssNone, QStringLiteral("C"));
    table.First();
    // B is filtered out, so the step after First lands on C.
    table.Next();   // C is current
    ASSERT_EQ(table.RecordCount(), 2);
    EXPECT_EQ(Lines(false), QStringList{Line({"DEL", "T", "<uid=B>"})});
    EXPECT_TRUE(table.Filtered());
    EXPECT_EQ(table.RecordCount(), 2);
    EXPECT_EQ(Text(table, "UID"), "C");
}

// With no rows, GetModifications returns false and leaves the list untouched. An edit that was
// never posted gets posted by GetModifications itself: the edited name is written and the table
// ends in dsBrowse.
TEST_F(DBHelperTest, EmptyTableGivesNothingAndPendingEditIsPosted)
{
    QStringList none;
    EXPECT_FALSE(TDBHelper::GetModifications("T", "uid", table, none, false));
    EXPECT_TRUE(none.isEmpty());
    AddRow(ssModified, QStringLiteral("A"));
    table.Edit();
    table.FieldByName("NAME").SetAsString(QStringLiteral("edited"));
    const QStringList lines = Lines(false);
    EXPECT_EQ(table.State(), TDataSetState::dsBrowse);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("<name=edited>")));
}

// With the filter hiding the deleted rows, the reset still removes B and D entirely. New and
// modified rows drop to 0, while the ssSkip row E keeps its status, which is 4 here.
TEST_F(DBHelperTest, ResetAfterWriteClearsStatusAndRemovesDeletedRows)
{
    table.OnFilterRecord = [](TMemTable& t) { return t.FieldByName("STATUS").AsInteger() < ssDeleted; };
    table.SetFiltered(true);
    AddRow(ssNew, QStringLiteral("A"));
    AddRow(ssDeleted, QStringLiteral("B"));
    AddRow(ssModified, QStringLiteral("C"));
    AddRow(ssDeleted, QStringLiteral("D"));
    AddRow(ssSkip, QStringLiteral("E"));
    table.Locate("UID", QStringLiteral("C"));
    TDBHelper::ResetOperationStatus(table);
    // The filter is switched off so that any deleted row left behind would show up in the listing.
    table.SetFiltered(false);
    QStringList rows;
    for (table.First(); !table.Eof(); table.Next())
        rows << Text(table, "UID") + Text(table, "STATUS");
    EXPECT_EQ(rows, (QStringList{"A0", "C0", "E4"}));
    EXPECT_TRUE(Lines(false).isEmpty());
}

// The reset walks the whole table but must return to the row that was current before, here B.
TEST_F(DBHelperTest, ResetKeepsTheCurrentRow)
{
    AddRow(ssModified, QStringLiteral("A"));
    AddRow(ssModified, QStringLiteral("B"));
    AddRow(ssModified, QStringLiteral("C"));
    table.Locate("UID", QStringLiteral("B"));
    TDBHelper::ResetOperationStatus(table);
    EXPECT_EQ(Text(table, "UID"), "B");
}

// CloneRecord leaves the copy unposted in dsInsert, so Post is needed before the record count
// becomes 2. The copy is ssNew, has FROM.MODULE false and gets a fresh ten-character UID. Every
// other column is copied, including the display and shadow columns.
TEST_F(DBHelperTest, CloneIsANewRowWithItsOwnIdentifier)
{
    AddRow(ssNone, QStringLiteral("SOURCE"), QStringLiteral("name"), 42, true);
    TDBHelper::CloneRecord(table);
    EXPECT_EQ(table.State(), TDataSetState::dsInsert);
    table.Post();
    EXPECT_EQ(table.RecordCount(), 2);
    EXPECT_EQ(Value(table, "STATUS").toInt(), ssNew);
    EXPECT_FALSE(Value(table, "FROM.MODULE").toBool());
    EXPECT_EQ(Text(table, "UID").size(), 10);
    EXPECT_NE(Text(table, "UID"), "SOURCE");
    EXPECT_EQ(Text(table, "NAME"), "name");
    EXPECT_EQ(Value(table, "PORT").toInt(), 42);
    EXPECT_TRUE(Value(table, "EN").toBool());
    EXPECT_EQ(Text(table, "NAME.DISPLAY"), "shown");
    EXPECT_EQ(Text(table, "SHADOW"), "s");
    EXPECT_EQ(Lines(false).size(), 1);   // the clone is an ADD
}

// InitFieldsOnNewRecord sets the initial values during Append without firing NAME's OnChange. The
// later explicit edit counts exactly once, showing the handler is attached again.
TEST_F(DBHelperTest, InitialValuesRunNoChangeHandler)
{
    int changes = 0;
    table.FieldByName("NAME").OnChange = [&changes](TField&) { ++changes; };
    table.Append();
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(Value(table, "STATUS"), QVariant(0));
    EXPECT_EQ(Value(table, "NAME"), QVariant(QString()));
    EXPECT_EQ(Value(table, "EN"), QVariant(false));
    table.FieldByName("NAME").SetAsString(QStringLiteral("x"));
    EXPECT_EQ(changes, 1);   // handlers are back afterwards
}

// TReplyRow splits the text into its "<...>" groups by position, and an empty group reads as "".
// An index past the end throws out_of_range, and Integer on text or on an empty value throws
// invalid_argument. An empty input still reports a count of one.
TEST(ReplyRow, DecodesPositionsAndRefusesWhatIsMissing)
{
    const TReplyRow row(QStringLiteral("<3><INCF000001><><12>"));
    EXPECT_EQ(row.Count(), 4);
    EXPECT_EQ(row.Text(0), "3");
    EXPECT_EQ(row.Text(1), "INCF000001");
    EXPECT_EQ(row.Text(2), "");
    EXPECT_EQ(row.Integer(3), 12);
    EXPECT_THROW(row.Text(4), std::out_of_range);
    EXPECT_THROW(row.Integer(1), std::invalid_argument);
    EXPECT_THROW(row.Integer(2), std::invalid_argument);   // empty is no number
    EXPECT_EQ(TReplyRow(QString()).Count(), 1);
}

} // namespace
