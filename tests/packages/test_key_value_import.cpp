// The key-value import into a table and what it leaves in the import log.

#include "Common.MemTable.h"
#include "Common.Messages.h"
#include "ImportLogDM.h"
#include "TableFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>

namespace {

// Tests loading a semicolon-separated file into an in-memory table whose rows are found by SERIAL,
// and the entries the loader writes to the import log. The fixture builds a four-field table
// holding rows S1 and S2. Import writes the given bytes to a temporary file and calls the loader
// with the field descriptions. LogTypes and Row then read back the log's TYPE column and a row's
// STATUS, NAME and CODE. PrintTo shows QString values quoted in failure output.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

class KeyValueImportTest : public ::testing::Test {
protected:
    // Both starting rows get STATUS 0, so the tests can tell rows the import changed or added,
    // which they expect to read 1, from rows it left alone.
    void SetUp() override
    {
        table.AddField(QStringLiteral("STATUS"), TFieldType::ftInteger);
        table.AddField(QStringLiteral("SERIAL"), TFieldType::ftString, 20);
        table.AddField(QStringLiteral("NAME"), TFieldType::ftString, 30);
        table.AddField(QStringLiteral("CODE"), TFieldType::ftInteger);
        table.Open();
        AddRow("S1", "first", 1);
        AddRow("S2", "second", 2);
    }
    void AddRow(const char* serial, const char* name, int code)
    {
        table.Append();
        table.FieldByName(QStringLiteral("STATUS")).SetAsInteger(0);
        table.FieldByName(QStringLiteral("SERIAL")).SetAsString(QLatin1String(serial));
        table.FieldByName(QStringLiteral("NAME")).SetAsString(QLatin1String(name));
        table.FieldByName(QStringLiteral("CODE")).SetAsInteger(code);
        table.Post();
    }
    // Truncate stops a longer earlier file from leaving its tail behind. The result is -1 if the
    // file cannot be opened, otherwise the loader's own result, which the tests expect to be 0.
    int Import(const QByteArray& content)
    {
        const QString name = dir.filePath(QStringLiteral("import.csv"));
        QFile f(name);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return -1;
        f.write(content);
        f.close();
        return TTableFiles::LoadMemdataFromKeyValueFile(table, name, QStringLiteral("SERIAL"), infos);
    }
    QList<int> LogTypes() const
    {
        QList<int> types;
        TMemTable& t = *log.mdImportLog();
        for (int r = 0; r < t.RecordCount(); ++r)
            types << t.RowValue(r, t.FieldByName(QStringLiteral("TYPE")).Index()).toInt();
        return types;
    }
    QString Row(const char* serial)
    {
        if (!table.Locate(QStringLiteral("SERIAL"), QLatin1String(serial)))
            return QStringLiteral("<none>");
        return QStringLiteral("%1|%2|%3")
            .arg(table.FieldByName(QStringLiteral("STATUS")).AsString(), table.FieldByName(QStringLiteral("NAME")).AsString(),
                 table.FieldByName(QStringLiteral("CODE")).AsString());
    }

    QTemporaryDir dir;
    TMemTable table{QStringLiteral("mdSerials")};
    TdmImportLog log;
    // The key is a described field too: a new row gets it only that way.
    const TFieldInfos infos = {{QStringLiteral("SERIAL"), 0, QStringLiteral("^[A-Z][0-9]+$")},
                               {QStringLiteral("NAME"), 1, QStringLiteral(".")},
                               {QStringLiteral("CODE"), 2, QStringLiteral("^[0-9]+$")}};
};

// Six data lines give five log entries plus a summary. N1, N2 and N4 are successes. S1 changes an
// existing row and is a warning. N3 fails the CODE pattern ^[0-9]+$ and is an error. S2 matches
// its row exactly and writes no entry. The table ends with 2 + 3 = 5 rows.
TEST_F(KeyValueImportTest, LogHoldsOneEntryPerChangedLineAndTheSummary)
{
    EXPECT_EQ(Import("serial;name;code\r\n"
                     "N1;new one;10\r\n"
                     "S1;renamed;1\r\n"
                     "N2;new two;11\r\n"
                     "S2;second;2\r\n"
                     "N3;bad code;1x\r\n"
                     "N4;new three;12\r\n"),
              0);
    EXPECT_EQ(LogTypes(), (QList<int>{iltDefault, iltWarning, iltDefault, iltError, iltDefault, iltSummary}));
    EXPECT_EQ(log.m_SuccessCount, 3);
    EXPECT_EQ(log.m_WarningCount, 1);
    EXPECT_EQ(log.m_ErrorCount, 1);
    TMemTable& l = *log.mdImportLog();
    l.Last();
    EXPECT_EQ(l.FieldByName(QStringLiteral("INFORMATION")).AsString(),
              QStringLiteral("%1: 3, %2: 1, %3: 1, ").arg(Msg("Successful"), Msg("Warning"), Msg("Error")));
    l.First();
    // First then Next reaches the second log row, the warning for the S1 line.
    l.Next();
    EXPECT_EQ(l.FieldByName(QStringLiteral("INFORMATION")).AsString(), Msg("DataRepetition") + QStringLiteral(": #2 | S1;renamed;1"));

    EXPECT_EQ(Row("N1"), QStringLiteral("1|new one|10"));
    EXPECT_EQ(Row("S1"), QStringLiteral("1|renamed|1"));
    EXPECT_EQ(Row("S2"), QStringLiteral("0|second|2")) << "an identical line leaves the row alone";
    EXPECT_EQ(Row("N3"), QStringLiteral("<none>")) << "a refused line is dropped";
    EXPECT_EQ(table.RecordCount(), 5);
}

// A file that does not exist returns 0 and writes no summary, so the log stays empty.
TEST_F(KeyValueImportTest, MissingFileDoesNothing)
{
    EXPECT_EQ(TTableFiles::LoadMemdataFromKeyValueFile(table, dir.filePath(QStringLiteral("none.csv")), QStringLiteral("SERIAL"), infos), 0);
    EXPECT_TRUE(LogTypes().isEmpty());
}

// The byte in the NAME value is not valid UTF-8. The test only checks that the line still loads,
// with CODE as the third section, "5".
TEST_F(KeyValueImportTest, SystemEncodingWhenNotUtf8)
{
    EXPECT_EQ(Import("serial;name;code\nN1;caf\xE9;5\n"), 0);
    EXPECT_EQ(Row("N1").section(QLatin1Char('|'), 2), QStringLiteral("5"));
    EXPECT_EQ(LogTypes(), (QList<int>{iltDefault, iltSummary}));
}

} // namespace
