/*
 * Checks the pure helpers of Commands and TDataSlot::RowsPerPage: the command strings sent to the
 * module, the translation of ETX-separated job lines into commands, the firmware block check, the
 * key a command's reply must carry, and the parsers for count, status and select replies. No
 * connector or thread is involved; each test compares function results with literal strings or
 * numbers, several through parameterised tables whose name field becomes the test's name.
 */
#include "Common.MD5.h"
#include "Connection.Commands.h"
#include "Connection.DataSlot.h"

#include <gtest/gtest.h>

using namespace Commands;

namespace {

// CountCommand with an empty filter gives the status form ::STATEX, with a filter the same
// row-count form as RowCountCommand. A select page is [+start,count], the newest rows [-...], and
// one filter's rows [0,n]. The firmware chunk carries its bytes in base64.
TEST(CommandForming, CommandsAsTheModuleExpectsThem)
{
    struct Case {
        QString got;
        const char* expected;
    };
    const Case cases[] = {
        {PropertyCommand(QStringLiteral("ID:UID?")), "PROP => ID:UID?\r\n"},
        {PropertyCommand(QStringLiteral("REM:STATE=1")), "PROP => REM:STATE=1\r\n"},
        {RowCountCommand(QStringLiteral("EVCFGEX"), QStringLiteral("<uid=EVCFGX0001>")),
         "EVCFGEX::<uid=EVCFGX0001>::[*]::__ROWCNT?,__ROWMAX?\r\n"},
        {CountCommand(QStringLiteral("CFG"), QString()), "CFG::STATEX\r\n"},
        {CountCommand(QStringLiteral("INCF"), QStringLiteral("<a=1>")), "INCF::<a=1>::[*]::__ROWCNT?,__ROWMAX?\r\n"},
        {SelectCommand(QStringLiteral("INCF"), QString(), 8, 4), "INCF::::[+8,4]::{<__INDEXL()?><()?>}\r\n"},
        {SelectNewestCommand(QStringLiteral("EVQM"), QString(), 3, 3), "EVQM::::[-3,3]::{<__INDEXL()?><()?>}\r\n"},
        {SelectAtCommand(QStringLiteral("MSEVS"), QStringLiteral("<uid@MS1><evq_uid=EV1>"), 5),
         "MSEVS::<uid@MS1><evq_uid=EV1>::[0,5]::{<__INDEXL()?><()?>}\r\n"},
        {ResetCommand(QStringLiteral("INEV")), "INEV::RESET\r\n"},
        {AddCommand(QStringLiteral("HMUSR"), QStringLiteral("<uid=U1><name=A>")), "HMUSR::ADD::<uid=U1><name=A>\r\n"},
        {ModifyCommand(QStringLiteral("HMUSR"), QStringLiteral("<uid=U1>"), QStringLiteral("<name=B>")),
         "HMUSR::<uid=U1>::[*]::{<name=B>}\r\n"},
        {DeleteCommand(QStringLiteral("HMUSR"), QStringLiteral("<uid=U1>")), "HMUSR::<uid=U1>::[*]::{<DEL>}\r\n"},
        {TableSwitchCommand(QStringLiteral("EVQM"), QStringLiteral("EVREP_ADD"), true), "TAB => EVQM<00>EVREP_ADD=1\r\n"},
        {TableSwitchCommand(QStringLiteral("MSEVS"), QStringLiteral("EVREP_DEL"), false), "TAB => MSEVS<00>EVREP_DEL=0\r\n"},
        {FirmwareChunkLine(3, QByteArray("\x00\x01\x02", 3)), "@fw@3@AAEC\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, QString::fromLatin1(c.expected));
}

// A job line is the operation, the table, then filter and values, joined by ETX; MOD puts the
// values in braces after the filter, PROP passes the rest whole even when it holds "::", and
// SELECT or an empty line gives no command at all.
TEST(CommandForming, EachLineOfAWriteGivesItsCommand)
{
    const QString etx(ETX);
    const struct {
        QString Line;
        const char* Expected;
    } cases[] = {
        {"ADD" + etx + "INCF" + etx + "<uid=INCF000009><name=A>", "INCF::ADD::<uid=INCF000009><name=A>\r\n"},
        {"MOD" + etx + "INCF" + etx + "<uid=INCF000002>" + etx + "<uid=INCF000002><name=B>",
         "INCF::<uid=INCF000002>::[*]::{<uid=INCF000002><name=B>}\r\n"},
        {"DEL" + etx + "APPIDS" + etx + "<uid=APPID00002>", "APPIDS::<uid=APPID00002>::[*]::{<DEL>}\r\n"},
        {"RESET" + etx + "QFRML", "QFRML::RESET\r\n"},
        {"PROP" + etx + "GPRS:APN1.APN=a.b", "PROP => GPRS:APN1.APN=a.b\r\n"},
        {"PROP" + etx + "EVCFGEX::<uid=EVCFGX0001>::cmd=UkVM", "PROP => EVCFGEX::<uid=EVCFGX0001>::cmd=UkVM\r\n"},
        {"SELECT" + etx + "INCF" + etx, ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TodoCommand(c.Line), QString::fromLatin1(c.Expected)) << c.Line.toStdString();
}

// The block check is FW:BMD5= followed by the byte count and the digest; the second expectation
// shows HashMD5 already returns upper case, so the command needs no conversion of its own.
TEST(CommandForming, BlockCheckStatesLengthAndUpperCaseDigest)
{
    const QByteArray block(1000, '\x7f');
    EXPECT_EQ(FirmwareBlockCheck(block),
              QStringLiteral("PROP => FW:BMD5=1000,") + THasherMD5::HashMD5(block.constData(), block.size()) + QStringLiteral("\r\n"));
    EXPECT_EQ(THasherMD5::HashMD5(block.constData(), block.size()), THasherMD5::HashMD5(block.constData(), block.size()).toUpper());
}

// Only a query ending in "?" has a key, its text between "PROP => " and the "?"; assignments and
// table commands give an empty key.
TEST(ExpectedKey, QueriesWaitForTheirKeySetsForNothing)
{
    struct Case {
        const char* command;
        const char* key;
    };
    const Case cases[] = {
        {"PROP => ID:UID?\r\n", "ID:UID"},
        {"PROP => GSMState:IMEI?\r\n", "GSMState:IMEI"},
        {"PROP => REM:STATE=1\r\n", ""},
        {"PROP => PERM:AP2=ABC\r\n", ""},
        {"CFG::STATEX\r\n", ""},
        {"INCF::::[*]::__ROWCNT?,__ROWMAX?\r\n", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExpectedKey(QString::fromLatin1(c.command)), QString::fromLatin1(c.key)) << c.command;
}

// Unlike a split that skips empty parts, N delimiters always give N + 1 pieces, and an empty
// string gives one empty piece.
TEST(SplitKeepsEmptyPieces, NDelimitersGiveNPlusOnePieces)
{
    EXPECT_EQ(Split(QStringLiteral("\x03" "a\x03\x03"), ETX), (QStringList{"", "a", "", ""}));
    EXPECT_EQ(Split(QString(), QLatin1Char('\r')), QStringList{""});
}

struct CountCase {
    const char* name;
    bool statusForm;
    const char* reply;
    bool ok;
    int count;
    int capacity;
};

class CountReplies : public ::testing::TestWithParam<CountCase> {};

// count and capacity start at -1; RowCountWithoutCapacity expects capacity still -1, so a reply
// without __ROWMAX leaves it untouched. For failing replies the values are not checked.
TEST_P(CountReplies, RowCountAndStatusForms)
{
    const CountCase& c = GetParam();
    int count = -1;
    int capacity = -1;
    const QString reply = QString::fromLatin1(c.reply);
    const bool ok = c.statusForm ? ParseStatusCount(reply, count, capacity) : ParseRowCount(reply, count, capacity);
    EXPECT_EQ(ok, c.ok);
    if (c.ok) {
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(capacity, c.capacity);
    }
}

// The status form is CR-separated "NAME= value" fields, with ROWS as the count and MAXROWS as the
// capacity; a reply with only two fields fails.
INSTANTIATE_TEST_SUITE_P(
    Forms, CountReplies,
    ::testing::Values(CountCase{"RowCount", false, "__ROWCNT=3,__ROWMAX=128", true, 3, 128},
                      CountCase{"RowCountWithoutCapacity", false, "__ROWCNT=7", true, 7, -1},
                      CountCase{"RowCountGarbage", false, "#ERROR#0#", false, 0, 0},
                      CountCase{"Status", true, "TABLE= INCF\rVERSION= 2\rMAXROWS= 64\rROWSIZE= 80\rROWS= 12\r", true, 12, 64},
                      CountCase{"StatusTooShort", true, "TABLE= INCF\rVERSION= 2", false, 0, 0},
                      CountCase{"StatusEmpty", true, "", false, 0, 0}),
    [](const ::testing::TestParamInfo<CountCase>& info) { return std::string(info.param.name); });

struct RowsCase {
    const char* name;
    const char* reply;
    int rows;
    int lastIndex;
};

class SelectReplies : public ::testing::TestWithParam<RowsCase> {};

// last starts at -2, and every case expects a real index or -1, so ReplyRows always sets it, -1
// when no row has an index.
TEST_P(SelectReplies, RowsAndIndexOfTheLastRow)
{
    const RowsCase& c = GetParam();
    int last = -2;
    const QStringList rows = ReplyRows(StripLineFeeds(QString::fromLatin1(c.reply)), &last);
    EXPECT_EQ(rows.size(), c.rows);
    EXPECT_EQ(last, c.lastIndex);
}

// Empty lines between rows are not counted as rows, and a later page reports its own last index,
// 12, not the number of rows.
INSTANTIATE_TEST_SUITE_P(Replies, SelectReplies,
                         ::testing::Values(RowsCase{"TwoRows", "<0><A1><x>\r\n<1><A2><y>\r\n", 2, 1},
                                           RowsCase{"EmptyLineBetween", "<0><A1>\r\n\r\n<1><A2>\r\n", 2, 1},
                                           RowsCase{"NoRows", "", 0, -1},
                                           RowsCase{"LaterPage", "<10><A>\r\n<11><B>\r\n<12><C>\r\n", 3, 12},
                                           RowsCase{"ValueWithoutIndex", "<A>\r\n", 1, -1}),
                         [](const ::testing::TestParamInfo<RowsCase>& info) { return std::string(info.param.name); });

// Angle brackets are stripped field by field, and an empty field stays as an empty value.
TEST(RowValues, IndexThenValuesInColumnOrder)
{
    EXPECT_EQ(RowValues(QStringLiteral("<3><EVQM0001><><x>")), (QStringList{"3", "EVQM0001", "", "x"}));
}

// The relay column is cmVarnApi. cmNone is checked against the udp column, where every table gets
// one row per page.
TEST(RowsPerPage, ByConnectionModeAndTable)
{
    struct Case {
        const char* table;
        int usb, qiv, kestrel, relay, udp;
    };
    const Case cases[] = {
        {"CFG", 10, 1, 1, 2, 1},  {"REPSCH", 1, 1, 1, 1, 1}, {"MSSIA", 2, 2, 2, 2, 1}, {"INCF", 4, 4, 4, 4, 1},
        {"HMUSR", 1, 1, 1, 1, 1}, {"APPIDS", 10, 1, 1, 2, 1}, {"INEV", 10, 1, 1, 1, 1},
    };
    for (const Case& c : cases) {
        const QString t = QString::fromLatin1(c.table);
        EXPECT_EQ(TDataSlot::RowsPerPage(cmUSB, t), c.usb) << c.table;
        EXPECT_EQ(TDataSlot::RowsPerPage(cmQIV, t), c.qiv) << c.table;
        EXPECT_EQ(TDataSlot::RowsPerPage(cmKestrel, t), c.kestrel) << c.table;
        EXPECT_EQ(TDataSlot::RowsPerPage(cmVarnApi, t), c.relay) << c.table;
        EXPECT_EQ(TDataSlot::RowsPerPage(cmUDP, t), c.udp) << c.table;
        EXPECT_EQ(TDataSlot::RowsPerPage(cmNone, t), c.udp) << c.table;
    }
}

} // namespace
