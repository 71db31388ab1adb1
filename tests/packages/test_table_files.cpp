// Table files on a small table of every field kind: the exact bytes written, the round trip of
// awkward values, and how both readers treat good and bad files.

#include "Common.MemTable.h"
#include "TableFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Checks the tab-separated table file format against an in-memory table with string, integer,
// float, boolean and hidden fields. MakeTable and AddRow build a known table, and Rows turns its
// visible values into text so that two tables can be compared. Write and Read move raw bytes in
// and out of a fresh temporary folder. The tests cover four things: the exact bytes the writer
// produces, a save-then-load round trip, both readers on good and bad files, and the update
// reader's merge by key.
std::unique_ptr<TMemTable> MakeTable()
{
    auto t = std::make_unique<TMemTable>(QStringLiteral("mdSample"));
    t->AddField(QStringLiteral("UID"), TFieldType::ftString, 10);
    t->AddField(QStringLiteral("NAME"), TFieldType::ftString, 60);
    t->AddField(QStringLiteral("COUNT"), TFieldType::ftInteger);
    t->AddField(QStringLiteral("RATIO"), TFieldType::ftFloat);
    t->AddField(QStringLiteral("ENABLED"), TFieldType::ftBoolean);
    t->AddField(QStringLiteral("STATUS"), TFieldType::ftInteger);
    // SECRET is the only hidden field; both the writer and Rows leave it out.
    t->AddField(QStringLiteral("SECRET"), TFieldType::ftString, 10).SetVisible(false);
    // The table is opened only after every field is added.
    t->Open();
    return t;
}

// Fills every field of a new record, SECRET included, and posts it; STATUS defaults to 0.
void AddRow(TMemTable& t, const QString& uid, const QString& name, const QVariant& count, double ratio, bool enabled,
            int status = 0)
{
    t.Append();
    t.FieldByName(QStringLiteral("UID")).SetAsString(uid);
    t.FieldByName(QStringLiteral("NAME")).SetAsString(name);
    t.FieldByName(QStringLiteral("COUNT")).SetValue(count);
    t.FieldByName(QStringLiteral("RATIO")).SetAsFloat(ratio);
    t.FieldByName(QStringLiteral("ENABLED")).SetAsBoolean(enabled);
    t.FieldByName(QStringLiteral("STATUS")).SetAsInteger(status);
    t.FieldByName(QStringLiteral("SECRET")).SetAsString(QStringLiteral("hidden"));
    t.Post();
}

// Every row's visible values as text, null shown as "<null>".
QStringList Rows(TMemTable& t)
{
    QStringList rows;
    // Goes over RecordCount rows by index, so rows a filter hides are not listed.
    for (int r = 0; r < t.RecordCount(); ++r) {
        QStringList values;
        for (const TField* f : t.Fields()) {
            if (!f->Visible())
                continue;
            const QVariant v = t.RowValue(r, f->Index());
            // An unset value such as a null COUNT is shown as "<null>", while an empty string is
            // shown as nothing; the two stay apart, so an expected "B||" and "B|<null>|" differ.
            values << (v.isValid() ? v.toString() : QStringLiteral("<null>"));
        }
        rows << values.join(QLatin1Char('|'));
    }
    return rows;
}

void Write(const QString& name, const QByteArray& content)
{
    QFile f(name);
    // ASSERT_TRUE inside a void helper only leaves this helper; the calling test keeps running.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

QByteArray Read(const QString& name)
{
    QFile f(name);
    // An unreadable or missing file reads as an empty array, so the equality check then fails
    // instead of throwing.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class TableFilesTest : public ::testing::Test {
protected:
    // Every test gets its own QTemporaryDir, which is removed with the fixture, so "t.mds" never
    // leaks between tests.
    QString File(const char* name = "t.mds") const { return dir.filePath(QLatin1String(name)); }
    QTemporaryDir dir;
};

TEST_F(TableFilesTest, WritesHeaderAndRowsWithReplacementsAndHiddenLastFieldTab)
{
    auto t = MakeTable();
    // The NAME value holds a tab, a CR and an LF, which must not break the tab-separated line.
    AddRow(*t, QStringLiteral("A1"), QStringLiteral("tab\there\r\nnext"), 7, 0.5, true, 1);
    // A null QString NAME, an invalid COUNT and the default STATUS give an empty NAME, an empty
    // COUNT and "0".
    AddRow(*t, QStringLiteral("A2"), QString(), QVariant(), 2.25, false);
    TTableFiles::SaveMemdataToFile(*t, File());

    // The file starts with a UTF-8 byte order mark and every line ends in CRLF. Each tab, CR and
    // LF inside a value is written as one control byte, booleans are written as "True"/"False",
    // and the hidden SECRET is left out, yet every line still ends with a tab before the CRLF.
    const QByteArray expected = "\xEF\xBB\xBF"
                                "UID\tNAME\tCOUNT\tRATIO\tENABLED\tSTATUS\t\r\n"
                                "A1\ttab\x05here\x06\x07next\t7\t0.5\tTrue\t1\t\r\n"
                                "A2\t\t\t2.25\tFalse\t0\t\r\n";
    EXPECT_EQ(Read(File()), expected);
}

TEST_F(TableFilesTest, RoundTripGivesBackEveryVisibleValue)
{
    auto t = MakeTable();
    AddRow(*t, QStringLiteral("A1"), QStringLiteral("a\tb\rc\nd\r\n"), -12, 1e-3, true, 2);
    // Non-ASCII text checks that the encoding survives the round trip.
    AddRow(*t, QStringLiteral("A2"), QStringLiteral("ékezet ő ű"), QVariant(), 0, false, 3);
    AddRow(*t, QStringLiteral("A3"), QStringLiteral(" trailing "), 0, -1234.5678, true);
    TTableFiles::SaveMemdataToFile(*t, File());

    auto back = MakeTable();
    // The row "OLD" must be gone after loading: the plain reader replaces the table's rows instead
    // of adding to them.
    AddRow(*back, QStringLiteral("OLD"), QStringLiteral("replaced"), 1, 1, true);
    // An empty exception list loads every column; true deletes the file once it is loaded.
    TTableFiles::LoadMemdataFromFile(*back, File(), QString(), true);
    // Rows shows booleans as "true"/"false" whatever the file holds, so only the visible values
    // are compared, not the text in the file.
    EXPECT_EQ(Rows(*back), Rows(*t));
    EXPECT_FALSE(QFile::exists(File())) << "delete-after-loaded";
}

TEST_F(TableFilesTest, ReaderCases)
{
    const QByteArray header = "\xEF\xBB\xBFUID\tNAME\tCOUNT\tRATIO\tENABLED\tSTATUS\t\r\n";
    struct TCase {
        const char* Name;
        QByteArray Content;
        QString Exceptions;
        bool Fails;
        // An empty list means the load left the table with no rows at all; on a failure the old
        // row is dropped too.
        QStringList Rows;   // after loading into a table holding one row "OLD"
    };
    // Columns the file lacks stay null, unknown columns are skipped and header names match
    // whatever their letter case. A value in the exceptions list is not loaded, "0,5" is read as
    // 0.5, and any value that does not convert, or a short line, makes the load throw.
    const QList<TCase> cases = {
        {"header only empties the table", header, {}, false, {}},
        {"comma as decimal separator", header + "B\tn\t1\t0,5\tTrue\t0\t\r\n", {}, false, {"B|n|1|0.5|true|0"}},
        {"LF line ends and no BOM", QByteArray("UID\tCOUNT\nB\t3\nC\t4\n"), {}, false,
         {"B|<null>|3|<null>|<null>|<null>", "C|<null>|4|<null>|<null>|<null>"}},
        {"unknown column is skipped", QByteArray("UID\tNOSUCH\tCOUNT\r\nB\tx\t3\r\n"), {}, false,
         {"B|<null>|3|<null>|<null>|<null>"}},
        {"column names ignore letter case", QByteArray("uid\tcount\r\nB\t3\r\n"), {}, false,
         {"B|<null>|3|<null>|<null>|<null>"}},
        {"exceptions are not loaded", header + "B\tn\t1\t2\tTrue\t1\t\r\n", QStringLiteral("NAME,ENABLED"), false,
         {"B|<null>|1|2|<null>|1"}},
        {"integer that does not convert", header + "B\tn\tseven\t0\tTrue\t0\t\r\n", {}, true, {}},
        {"float that does not convert", header + "B\tn\t1\tx.y\tTrue\t0\t\r\n", {}, true, {}},
        {"boolean that does not convert", header + "B\tn\t1\t0\tmaybe\t0\t\r\n", {}, true, {}},
        {"line with fewer values than the header", header + "B\tn\t1\r\n", {}, true, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Write(File(), c.Content);
        auto t = MakeTable();
        // Each case starts from a table holding the single row "OLD", so a success shows that row
        // replaced and a failure shows it cleared.
        AddRow(*t, QStringLiteral("OLD"), QStringLiteral("old"), 1, 1, true);
        bool threw = false;
        try {
            TTableFiles::LoadMemdataFromFile(*t, File(), c.Exceptions, true);
        } catch (const std::exception&) {
            threw = true;
        }
        EXPECT_EQ(threw, c.Fails);
        EXPECT_EQ(Rows(*t), c.Rows);
        // Even after a throw the table must be open again, so the caller can go on using it.
        EXPECT_TRUE(t->Active());
        // A file is deleted only after a load that succeeds, so a bad file is left in place to be
        // looked at.
        EXPECT_EQ(QFile::exists(File()), c.Fails) << "a failed file is kept, a loaded one deleted";
    }
}

TEST_F(TableFilesTest, UpdateReaderMergesByKey)
{
    const QByteArray header = "\xEF\xBB\xBFUID\tNAME\tCOUNT\tRATIO\tENABLED\tSTATUS\t\r\n";
    struct TCase {
        const char* Name;
        QByteArray Content;
        bool Fails;
        QStringList Rows;
    };
    // Rows' text for the two rows added in every case below.
    const QStringList before = {"K1|one|1|1|true|0", "K2|two|2|2|false|0"};
    // Rows are matched on UID exactly, letter case included. A known key overwrites only the
    // columns the file holds, an unknown key appends a row, and a header alone changes nothing. A
    // value that does not convert empties the whole table.
    const QList<TCase> cases = {
        {"header only leaves the table", header, false, before},
        {"known key updates its row only", header + "K2\tTWO\t22\t0.5\tTrue\t2\t\r\n", false,
         {"K1|one|1|1|true|0", "K2|TWO|22|0.5|true|2"}},
        {"unknown key appends a row", header + "K3\tthree\t3\t3\tFalse\t1\t\r\n", false,
         {"K1|one|1|1|true|0", "K2|two|2|2|false|0", "K3|three|3|3|false|1"}},
        {"key comparison is exact", header + "k1\tlower\t9\t9\tFalse\t1\t\r\n", false,
         {"K1|one|1|1|true|0", "K2|two|2|2|false|0", "k1|lower|9|9|false|1"}},
        {"key column found by name", QByteArray("COUNT\tUID\r\n5\tK2\r\n"), false, {"K1|one|1|1|true|0", "K2|two|5|2|false|0"}},
        {"bad value empties the table", header + "K1\tx\tbad\t0\tTrue\t0\t\r\n", true, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Write(File(), c.Content);
        auto t = MakeTable();
        AddRow(*t, QStringLiteral("K1"), QStringLiteral("one"), 1, 1, true);
        AddRow(*t, QStringLiteral("K2"), QStringLiteral("two"), 2, 2, false);
        bool threw = false;
        try {
            TTableFiles::LoadMemdataFromFileForUpdate(*t, File(), QStringLiteral("UID"), QString(), true);
        } catch (const std::exception&) {
            threw = true;
        }
        EXPECT_EQ(threw, c.Fails);
        EXPECT_EQ(Rows(*t), c.Rows);
    }
}

TEST_F(TableFilesTest, UpdateReaderFindsRowsTheFilterHides)
{
    auto t = MakeTable();
    AddRow(*t, QStringLiteral("K1"), QStringLiteral("one"), 1, 1, true, 3);
    // The filter hides K1, whose STATUS is 3.
    t->OnFilterRecord = [](TMemTable& m) { return m.FieldByName(QStringLiteral("STATUS")).AsInteger() != 3; };
    t->SetFiltered(true);
    Write(File(), "UID\tNAME\tSTATUS\r\nK1\tback\t0\r\n");
    // The reader still finds K1 behind the filter: TotalRecordCount stays 1, so no second K1 is
    // appended.
    TTableFiles::LoadMemdataFromFileForUpdate(*t, File(), QStringLiteral("UID"), QString(), false);
    EXPECT_EQ(t->TotalRecordCount(), 1);
    // Loading STATUS 0 makes K1 pass the filter again, so it is now visible with its NAME updated.
    EXPECT_EQ(Rows(*t), QStringList{"K1|back|1|1|true|0"});
    EXPECT_TRUE(t->Filtered());
}

TEST_F(TableFilesTest, MissingFileLoadsNothing)
{
    auto t = MakeTable();
    AddRow(*t, QStringLiteral("K1"), QStringLiteral("one"), 1, 1, true);
    // A missing file must not throw from either reader and must leave the table as it was.
    TTableFiles::LoadMemdataFromFile(*t, File("none.mds"), QString(), true);
    TTableFiles::LoadMemdataFromFileForUpdate(*t, File("none.mds"), QStringLiteral("UID"), QString(), true);
    EXPECT_EQ(Rows(*t), QStringList{"K1|one|1|1|true|0"});
}

} // namespace
