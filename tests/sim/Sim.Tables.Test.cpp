// Table commands: counts, selection ranges and filters, paging as a client pages, the column
// orders the readers rely on, and every change a client can make.

#include "Test.SimFixture.h"

#include "Common.AES.h"
#include "Common.Base64.h"

namespace {

// Row count and capacity from the status-count reply: the fifth and the third line, the number
// starting two characters after the line's first '='.
QPair<int, int> StatusCount(const THostReply& r)
{
    // Lines are split at '\r'. A missing line gives an empty string: indexOf returns -1, mid(1) is
    // empty, and toInt gives 0. For a line such as "a= 12", '=' is at index 1, so mid(3) gives
    // "12".
    const QStringList lines = r.Clean().split(QLatin1Char('\r'));
    auto number = [&lines](int i) {
        const QString& l = lines.value(i);
        return l.mid(l.indexOf(QLatin1Char('=')) + 2).toInt();
    };
    // The result pair is (row count, capacity), in the same order as RowCount below, so the two
    // pairs can be compared directly.
    return qMakePair(number(4), number(2));
}

QPair<int, int> RowCount(const THostReply& r)
{
    // The reply is expected to look like "x=10,y=64", giving (10, 64). If the reply does not have
    // exactly two items, the capacity becomes -1, which cannot equal the STATEX capacity.
    const QStringList items = r.Clean().split(QLatin1Char(','));
    auto number = [](const QString& s) { return s.mid(s.indexOf(QLatin1Char('=')) + 1).toInt(); };
    return qMakePair(number(items.value(0)), items.size() == 2 ? number(items[1]) : -1);
}

// Each row starts with its index in angle brackets. For "<12><INCF…>", indexOf('>') is 3, so
// mid(1, 2) gives "12".
QList<int> Indexes(const QStringList& rows)
{
    QList<int> idx;
    for (const QString& r : rows)
        idx << r.mid(1, r.indexOf(QLatin1Char('>')) - 1).toInt();
    return idx;
}

}  // namespace

// Each test starts a fresh module with the super login, because table commands are refused without
// a login.
class SimTables : public TSimTest {
protected:
    void SetUp() override
    {
        Start();
        LoginSuper();
    }

    // Reads a table the way the data slot does: count first, then pages of n rows starting
    // after the index of the last row received.
    QStringList Page(const QString& table, const QString& filter, int perPage)
    {
        // Without a filter the count comes from STATEX. With a filter it comes from __ROWCNT,
        // because STATEX takes no filter.
        int count = 0;
        if (filter.isEmpty())
            count = StatusCount(Ask(table + QStringLiteral("::STATEX"))).first;
        else
            count = RowCount(Ask(table + QStringLiteral("::") + filter + QStringLiteral("::[*]::__ROWCNT?,__ROWMAX?"))).first;
        QStringList all;
        int start = 0;
        // The loop stops on an empty page, or after 1000 pages, so a module that never reaches the
        // count cannot keep the test running forever.
        for (int guard = 0; all.size() < count && guard < 1000; ++guard) {
            // arg(table, filter) fills %1 and %2. The two later arg calls then fill %3 and %4 in
            // turn.
            const THostReply r = Ask(QStringLiteral("%1::%2::[+%3,%4]::{<__INDEXL()?><()?>}").arg(table, filter).arg(start).arg(perPage));
            EXPECT_TRUE(r.Ok);
            const QStringList rows = r.Rows();
            if (rows.isEmpty())
                break;
            all += rows;
            // The next start is the last index received plus one, not start + perPage, because a
            // filter leaves gaps. With <ctype=3> and 2 rows per page, the pages are {1,3}, {5,7}
            // and {9}: five rows.
            start = Indexes(rows).last() + 1;
        }
        return all;
    }
};

TEST_F(SimTables, CountsAgreeWithTheRowsAndTheCapacity)
{
    const QStringList tables = {QStringLiteral("CFG"),    QStringLiteral("REPSCH"), QStringLiteral("MSCL"),
                                QStringLiteral("MSQIV"),  QStringLiteral("MSKR"),   QStringLiteral("MSSIA"),
                                QStringLiteral("INEV"),   QStringLiteral("INCF"),   QStringLiteral("HMUSRG"),
                                QStringLiteral("HMUSR"),  QStringLiteral("APPIDS"), QStringLiteral("EVCFGEX"),
                                QStringLiteral("UEVCFG"), QStringLiteral("EVCFG"),  QStringLiteral("QFRML"),
                                QStringLiteral("EVQM"),   QStringLiteral("MSEVS"),  QStringLiteral("EVEXLOG"),
                                QStringLiteral("DEBLOG")};
    for (const QString& t : tables) {
        const auto statex = StatusCount(Ask(t + QStringLiteral("::STATEX")));
        const auto rowcnt = RowCount(Ask(t + QStringLiteral("::::[*]::__ROWCNT?,__ROWMAX?")));
        EXPECT_EQ(statex.first, SelectAll(t).size()) << t.toStdString();
        // The two ways of counting must agree on both numbers, and must agree with the rows a full
        // selection returns.
        EXPECT_EQ(rowcnt, statex) << t.toStdString();
        EXPECT_GE(statex.second, statex.first) << t.toStdString();
    }
    // This filter matches rows 2 and 3, the same two rows the range cases below expect.
    const auto filtered = RowCount(Ask(QStringLiteral("INEV::<in_uid=INCF000002>::[*]::__ROWCNT?,__ROWMAX?")));
    EXPECT_EQ(filtered.first, 2);
}

TEST_F(SimTables, RangesAndFiltersSelectTheRightRows)
{
    // The cases expect these rules. [+s,n] gives at most n rows from index s, so [+8,4] gives
    // {8,9}. [-k,n] starts k rows before the end: 10 - 3 = 7 gives {7,8}, and -20 is clamped to 0.
    // With a filter, the end is counted among the matching rows only: [-2,5] with <ctype=3> gives
    // {7,9}. uid@ starts at the row with that identifier.
    struct Case {
        const char* filter;
        const char* range;
        QList<int> indexes;
    };
    // INEV holds ten rows: alarm and recovery of five inputs, in input order.
    const Case cases[] = {
        {"", "[*]", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"", "[+0,4]", {0, 1, 2, 3}},
        {"", "[+8,4]", {8, 9}},
        {"", "[+10,4]", {}},
        {"", "[-3,2]", {7, 8}},
        {"", "[-20,2]", {0, 1}},
        {"", "[-1,5]", {9}},
        {"", "[+2,0]", {}},
        {"", "[0,3]", {0, 1, 2}},
        {"<uid@INEV000005>", "[0,3]", {4, 5, 6}},
        {"<uid@INEV000099>", "[0,3]", {}},
        {"<in_uid=INCF000002>", "[*]", {2, 3}},
        {"<in_uid=INCF000002>", "[+3,10]", {3}},
        {"<ctype=3>", "[-2,5]", {7, 9}},
        {"<ctype=1><in_uid=INCF000005>", "[*]", {8}},
        {"<uid@INEV000004><ctype=1>", "[0,5]", {4, 6, 8}},
    };
    for (const Case& c : cases) {
        // An empty filter produces "INEV::::range", the same form the unfiltered commands use
        // elsewhere.
        const THostReply r = Ask(QStringLiteral("INEV::%1::%2::{<__INDEXL()?><()?>}").arg(QLatin1String(c.filter), QLatin1String(c.range)));
        ASSERT_TRUE(r.Ok) << c.filter << c.range;
        EXPECT_EQ(Indexes(r.Rows()), c.indexes) << c.filter << c.range;
    }
    // Each of these must be refused: a range without a count, a bare asterisk, an unknown or
    // upper-case column, a filter without angle brackets, a query missing its second part, an
    // unknown table, a missing query, and an unknown command word.
    const char* bad[] = {"INEV::::[+1]::{<__INDEXL()?><()?>}",  "INEV::::[1,2]::{<__INDEXL()?><()?>}",
                         "INEV::::*::{<__INDEXL()?><()?>}",     "INEV::<nope=1>::[*]::{<__INDEXL()?><()?>}",
                         "INEV::<UID=INEV000001>::[*]::{<__INDEXL()?><()?>}", "INEV::uid=1::[*]::{<__INDEXL()?><()?>}",
                         "INEV::::[*]::{<__INDEXL()?>}",         "NOSUCH::::[*]::{<__INDEXL()?><()?>}",
                         "INEV::::[*]",                          "INEV::STATUS"};
    for (const char* line : bad)
        EXPECT_FALSE(Ask(QString::fromLatin1(line)).Ok) << line;
}

// A page size of 1 or 2 makes several tables span many pages, which tests the step from one page
// to the next.
TEST_F(SimTables, PagingReadsEveryRowOnceAndRowsCarryTheReadersColumns)
{
    struct Case {
        const char* table;
        int perPage;
        int values;   // row index plus the columns
    };
    const Case cases[] = {
        {"CFG", 10, 3},    {"REPSCH", 1, 7},  {"MSCL", 2, 6},     {"MSQIV", 2, 9},  {"MSKR", 2, 7},
        {"MSSIA", 2, 12},  {"INEV", 10, 8},   {"INCF", 4, 17},    {"HMUSRG", 1, 6}, {"HMUSR", 1, 11},
        {"APPIDS", 10, 8}, {"EVCFGEX", 1, 12}, {"UEVCFG", 10, 9}, {"EVCFG", 1, 8},  {"EVQM", 4, 11},
        {"MSEVS", 5, 7},   {"EVEXLOG", 5, 9},  {"DEBLOG", 2, 3},
    };
    for (const Case& c : cases) {
        const QString t = QString::fromLatin1(c.table);
        // Paging must return the same rows as one full selection, in the same order. A repeated or
        // skipped row breaks this equality.
        const QStringList paged = Page(t, QString(), c.perPage);
        EXPECT_EQ(paged, SelectAll(t)) << c.table;
        EXPECT_FALSE(paged.isEmpty()) << c.table;
        // Each table's row must have exactly the number of values its reader takes, counting the
        // leading index.
        for (const QString& row : paged)
            EXPECT_EQ(Values(row).size(), c.values) << c.table << " " << row.toStdString();
    }
    // A filtered read pages the same way.
    EXPECT_EQ(Page(QStringLiteral("INEV"), QStringLiteral("<ctype=3>"), 2).size(), 5);
}

TEST_F(SimTables, ValuesSitWhereTheReadersTakeThem)
{
    // Value 0 is the row index, so column k of the table appears at value k.
    const QStringList incf = Values(SelectAll(QStringLiteral("INCF")).first());
    EXPECT_EQ(incf[1], QStringLiteral("INCF000001"));
    EXPECT_EQ(incf[2], QStringLiteral("IN1"));
    EXPECT_EQ(incf[3], QStringLiteral("Front door"));
    EXPECT_EQ(incf[9], QStringLiteral("130"));    // CCODE
    EXPECT_EQ(incf[16], QString());               // ST: reported

    const QStringList inev = Values(SelectAll(QStringLiteral("INEV")).value(1));
    EXPECT_EQ(inev[2], QStringLiteral("INCF000001"));
    EXPECT_EQ(inev[5], QStringLiteral("3"));      // CTYPE
    EXPECT_EQ(inev[7], QStringLiteral("8"));      // TMASK

    const QStringList group = Values(SelectAll(QStringLiteral("HMUSRG")).first());
    // The group's value 3 is stored enciphered. Decrypting it and removing the NUL padding gives
    // "2580".
    EXPECT_EQ(QString::fromLatin1(TEncryptionAES::DecryptStringECBAES(group[3].toLatin1())).remove(QChar(0)),
              QStringLiteral("2580"));
    EXPECT_EQ(group[5], QStringLiteral("11"));

    const QStringList device = Values(SelectAll(QStringLiteral("APPIDS")).value(1));
    EXPECT_EQ(device[3], QStringLiteral("20"));   // TMASK
    EXPECT_EQ(device[4], QStringLiteral("Hall tablet"));
    // The application identifier is expected to be 44 characters long.
    EXPECT_EQ(device[5].size(), 44);              // APPID
    EXPECT_EQ(device[7], QStringLiteral("Reception"));

    const QStringList relay = Values(SelectAll(QStringLiteral("EVCFGEX"), QStringLiteral("<uid=EVCFGX0001>")).first());
    // The command column holds Base64 of UTF-8 text.
    EXPECT_EQ(TBase64Encoder::DecodeUTF8(relay[11].toLatin1()), QStringLiteral("REL1,mono,1500"));

    const QStringList sia = Values(SelectAll(QStringLiteral("MSSIA")).first());
    EXPECT_EQ(sia[4], QStringLiteral("10.20.30.40"));
    EXPECT_EQ(sia[5], QStringLiteral("9999"));
    EXPECT_EQ(sia[9], QStringLiteral("utc"));

    const QStringList sched = Values(SelectAll(QStringLiteral("REPSCH")).first());
    // The rows refer to each other. Value 5 of the schedule is an MSCL identifier, and that
    // channel names its table (MSKR) in value 4 and the row's identifier in value 5. Each step
    // builds a "<uid=…>" filter from the value before it.
    const QStringList channel2 = Values(SelectAll(QStringLiteral("MSCL"), QLatin1Char('<') + QStringLiteral("uid=") + sched[5] + QLatin1Char('>')).first());
    EXPECT_EQ(channel2[4], QStringLiteral("MSKR"));
    EXPECT_EQ(Values(SelectAll(QStringLiteral("MSKR"), QStringLiteral("<uid=") + channel2[5] + QLatin1Char('>')).first())[3],
              QStringLiteral("kestrel.example"));
}

TEST_F(SimTables, AddModifyDeleteAndResetChangeTheTable)
{
    auto count = [this] { return SelectAll(QStringLiteral("INCF")).size(); };
    ASSERT_EQ(count(), 5);

    // Columns left out of an ADD take the column's default value, as OSEN shows below.
    EXPECT_TRUE(Ask(QStringLiteral("INCF::ADD::<uid=INCF000010><id=IN6><name=Garage><pol=NO><isen=700>")).Ok);
    EXPECT_EQ(count(), 6);
    QStringList v = Values(SelectAll(QStringLiteral("INCF"), QStringLiteral("<uid=INCF000010>")).first());
    EXPECT_EQ(v[3], QStringLiteral("Garage"));
    EXPECT_EQ(v[5], QStringLiteral("700"));
    EXPECT_EQ(v[6], QStringLiteral("500"));       // OSEN: the column's default

    // Without an identifier the module numbers the row itself, after the highest in use.
    EXPECT_TRUE(Ask(QStringLiteral("INCF::ADD::<id=IN7><name=Shed>")).Ok);
    // The highest identifier in use is INCF000010, so the new row gets INCF000011.
    EXPECT_EQ(Values(SelectAll(QStringLiteral("INCF"), QStringLiteral("<id=IN7>")).first())[1], QStringLiteral("INCF000011"));

    // An identifier that exists is replaced in place.
    EXPECT_TRUE(Ask(QStringLiteral("INCF::ADD::<uid=INCF000010><id=IN6><name=Carport>")).Ok);
    EXPECT_EQ(count(), 7);
    EXPECT_EQ(Values(SelectAll(QStringLiteral("INCF")).value(5))[3], QStringLiteral("Carport"));

    // A {<col=value>} write on a selection changes only the columns it lists.
    EXPECT_TRUE(Ask(QStringLiteral("INCF::<uid=INCF000002>::[*]::{<name=Back window><isen=900>}")).Ok);
    v = Values(SelectAll(QStringLiteral("INCF"), QStringLiteral("<uid=INCF000002>")).first());
    EXPECT_EQ(v[3], QStringLiteral("Back window"));
    EXPECT_EQ(v[5], QStringLiteral("900"));
    EXPECT_EQ(v[4], QStringLiteral("NC"));        // untouched column

    EXPECT_TRUE(Ask(QStringLiteral("INCF::<uid=INCF000010>::[*]::{<DEL>}")).Ok);
    EXPECT_EQ(count(), 6);
    EXPECT_TRUE(SelectAll(QStringLiteral("INCF"), QStringLiteral("<uid=INCF000010>")).isEmpty());

    // RESET empties the table, and the STATEX count shows the same zero.
    EXPECT_TRUE(Ask(QStringLiteral("INCF::RESET")).Ok);
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(StatusCount(Ask(QStringLiteral("INCF::STATEX"))).first, 0);
}

TEST_F(SimTables, ChangesTheModuleCannotTakeAreRefusedAndChangeNothing)
{
    // After all refusals, the INCF snapshot must match exactly, so a refused command must not
    // leave even a partial change.
    const QStringList before = SelectAll(QStringLiteral("INCF"));
    const char* lines[] = {
        "INCF::ADD::<uid=INCF000020><bogus=1>",
        "INCF::ADD::<uid=INCF000020><isen=fast>",
        "INCF::ADD::<uid=INCF000020><name=A name much too long>",
        "INCF::ADD::",
        "INCF::ADD::uid=INCF000020",
        "INCF::ADD::<UID=INCF000020>",
        "INCF::<uid=INCF000099>::[*]::{<name=x>}",       // no such row
        "INCF::<uid=INCF000099>::[*]::{<DEL>}",
        "INCF::<uid=INCF000001>::[*]::{<isen=1.5>}",
        "INCF::<uid=INCF000001>::[*]::{<uid=INCF000002>}",   // identifier taken
        "INCF::<uid=INCF000001>::[*]::{}",
        "EVQM::RESET",
        "EVQM::ADD::<uid=EVQM000099>",
        "MSEVS::<uid=MSEVS00001>::[*]::{<DEL>}",
        "DEBLOG::RESET",
        "CFG::RESET",
        "CFG::ADD::<name=X:Y>",
    };
    for (const char* line : lines)
        EXPECT_FALSE(Ask(QString::fromLatin1(line)).Ok) << line;
    EXPECT_EQ(SelectAll(QStringLiteral("INCF")), before);

    // A full table takes no new row, but still takes a replacement.
    Start(R"({"tables": {"HMUSRG": {"capacity": 1, "rows": [{"uid": "HMUSRG0001", "name": "DEFAULT"}]}}})");
    LoginSuper();
    // At capacity, a new identifier is refused. The existing one is still accepted because
    // replacing it adds no row.
    EXPECT_FALSE(Ask(QStringLiteral("HMUSRG::ADD::<uid=HMUSRG0002><name=SECOND>")).Ok);
    EXPECT_TRUE(Ask(QStringLiteral("HMUSRG::ADD::<uid=HMUSRG0001><name=RENAMED>")).Ok);
}

TEST_F(SimTables, CellCommandsReadAndWriteOneColumn)
{
    // The value is Base64 so it fits in a single cell. It must read back unchanged both as a cell
    // and as value 11 of the row.
    const QString command = QString::fromLatin1(TBase64Encoder::EncodeUTF8(QStringLiteral("REL1,pulse,10 100 1 5")));
    ASSERT_TRUE(Set(QStringLiteral("EVCFGEX::<uid=EVCFGX0001>::cmd"), command));
    EXPECT_EQ(Value(QStringLiteral("EVCFGEX::<uid=EVCFGX0001>::cmd")), command);
    const QStringList v = Values(SelectAll(QStringLiteral("EVCFGEX"), QStringLiteral("<uid=EVCFGX0001>")).first());
    EXPECT_EQ(v[11], command);
    EXPECT_EQ(v[2], QStringLiteral("Relay on request"));   // the rest of the row stays
}

TEST_F(SimTables, FullRewriteLeavesExactlyTheWrittenRows)
{
    // A client writing from scratch resets each table and adds its rows.
    const QStringList reset = {QStringLiteral("REPSCH"), QStringLiteral("MSCL"),   QStringLiteral("MSQIV"),
                               QStringLiteral("MSKR"),   QStringLiteral("MSSIA"),  QStringLiteral("INCF"),
                               QStringLiteral("INEV"),   QStringLiteral("UEVCFG"), QStringLiteral("EVCFG"),
                               QStringLiteral("EVCFGEX"), QStringLiteral("HMUSRG"), QStringLiteral("HMUSR"),
                               QStringLiteral("QFRML")};
    // APPIDS is not reset; one of its rows is deleted instead, leaving one row. MSCL is reset and
    // never refilled, so it stays empty even though the new schedule row names two MSCL
    // identifiers.
    for (const QString& t : reset)
        ASSERT_TRUE(Ask(t + QStringLiteral("::RESET")).Ok) << t.toStdString();
    ASSERT_TRUE(Ask(QStringLiteral("INCF::ADD::<uid=INCF000001><id=IN1><name=IN1><pol=NO><isen=500><osen=500><part=01>"
                                   "<zone=001><ccode=130><ed=200><ld=0><h24=1><lim=0><forc=1><fol=0><st=>")).Ok);
    ASSERT_TRUE(Ask(QStringLiteral("REPSCH::ADD::<uid=REPSCH0001><name=DEFAULT><uid1=MSCL000001><t1=p><uid2=MSCL000002><t2=b>")).Ok);
    ASSERT_TRUE(Ask(QStringLiteral("APPIDS::<uid=APPID00002>::[*]::{<DEL>}")).Ok);

    // The row string is the index followed by the values in column order. The empty st column
    // gives the final "<>".
    EXPECT_EQ(SelectAll(QStringLiteral("INCF")),
              QStringList{QStringLiteral("<0><INCF000001><IN1><IN1><NO><500><500><01><001><130><200><0><1><0><1><0><>")});
    EXPECT_EQ(SelectAll(QStringLiteral("REPSCH")).size(), 1);
    EXPECT_TRUE(SelectAll(QStringLiteral("MSCL")).isEmpty());
    EXPECT_EQ(SelectAll(QStringLiteral("APPIDS")).size(), 1);
    // Rows reads the module's own table directly, so the reset INEV is confirmed without going
    // through a protocol command.
    EXPECT_EQ(m_Module->Rows(QStringLiteral("INEV")).size(), 0);
}
