/*
 * Checks TChannel in two ways: a table of buffers run through the static Split for each split
 * mode, comparing the cut messages and the bytes left behind, and fixtures that push bytes through
 * a TScriptedConnector's Deliver and take them out with Read, Write and WaitForData. Each fixture
 * builds a data channel and an information channel on the same connector, so a delivery's index
 * decides which channel sees it. The TLogCapture member makes log lines countable, and several
 * tests check that a condition was logged a given number of times.
 */
#include "Connection.Channel.h"
#include "LinkTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// One Split call: input is the buffer before the call, messages the messages it must cut in order,
// and rest the bytes that must stay buffered for the next delivery.
struct SplitCase {
    const char* name;
    TSplitMode mode;
    QByteArray input;
    QList<QByteArray> messages;
    QByteArray rest;
};

class SplitterTable : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitterTable, CutsCompleteMessagesAndKeepsTheRest)
{
    const SplitCase& c = GetParam();
    QByteArray buffer = c.input;
    QList<QByteArray> messages;
    TChannel::Split(c.mode, buffer, messages);
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(buffer, c.rest);
}

// Two select rows, each ending in its own CRLF; DataSelectRows expects both as one message, so
// only the OK marker ends a data reply.
const QByteArray Rows = QByteArrayLiteral("<0><a>\r\n<1><b>\r\n");

// Data replies end at CRLF OK CRLF; a CRLF ERROR CRLF marker becomes #ERROR#0# and drops the text
// before it, and needs all nine of its bytes, so "x\r\nERROR\r" stays whole. Information messages
// end at 0x03, and a leading 0x03 is removed in a call of its own without a message. Log lines end
// at CR. A status message is cut from the latest { before a }, so "x{{a}y{b" gives "a" and keeps
// "y{b".
INSTANTIATE_TEST_SUITE_P(
    Modes, SplitterTable,
    ::testing::Values(
        SplitCase{"DataReply", smData, "ID:UID=7\r\nOK\r\n", {"ID:UID=7"}, ""},
        SplitCase{"DataEmptyReply", smData, "\r\nOK\r\n", {""}, ""},
        SplitCase{"DataSelectRows", smData, Rows + "\r\nOK\r\n", {Rows}, ""},
        SplitCase{"DataTwoReplies", smData, "a\r\nOK\r\nb\r\nOK\r\nc", {"a", "b"}, "c"},
        SplitCase{"DataIncompleteMarker", smData, "a\r\nOK\r", {}, "a\r\nOK\r"},
        SplitCase{"DataErrorDropsTextBefore", smData, "half a reply\r\nERROR\r\n", {"#ERROR#0#"}, ""},
        SplitCase{"DataErrorWaitsForNineBytes", smData, "x\r\nERROR\r", {}, "x\r\nERROR\r"},
        SplitCase{"DataErrorBeforeOk", smData, "\r\nERROR\r\nv\r\nOK\r\n", {"#ERROR#0#", "v"}, ""},
        SplitCase{"DataOkBeforeError", smData, "v\r\nOK\r\n\r\nERROR\r\n", {"v", "#ERROR#0#"}, ""},
        SplitCase{"DataNoMarker", smData, "OK\r\n", {}, "OK\r\n"},
        SplitCase{"InfoTwoMessages", smInformation, "STATE:a\x03" "DEBUG:b\x03" "DB", {"STATE:a", "DEBUG:b"}, "DB"},
        SplitCase{"InfoLeadingTerminatorDroppedAlone", smInformation, "\x03STATE:a\x03", {}, "STATE:a\x03"},
        SplitCase{"InfoDoubleTerminator", smInformation, "A:1\x03\x03" "B:2\x03", {"A:1"}, "\x03" "B:2\x03"},
        SplitCase{"LogLines", smLog, "one\rtwo\rthr", {"one", "two"}, "thr"},
        SplitCase{"LogEmptyLine", smLog, "\r", {""}, ""},
        SplitCase{"StatusLatestOpenBrace", smStatus, "x{{a}y{b", {"a"}, "y{b"},
        SplitCase{"StatusCloseBeforeOpenIgnored", smStatus, "}{a}{b}", {"a", "b"}, ""}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

class ChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        connector = std::make_shared<TScriptedConnector>();
        data = std::make_unique<TChannel>(DataChannelIndex, smData, connector);
        info = std::make_unique<TChannel>(InformationChannelIndex, smInformation, connector);
    }
    QString ReadOne(TChannel& c)
    {
        QString m;
        return c.Read(m) ? m : QStringLiteral("<none>");
    }
    TLogCapture log;
    std::shared_ptr<TScriptedConnector> connector;
    std::unique_ptr<TChannel> data;
    std::unique_ptr<TChannel> info;
};

// Each byte but the last leaves the OK marker unfinished; only the final LF completes it and
// releases the reply.
TEST_F(ChannelTest, ReplyInSmallPiecesIsReadOnlyWhenTheMarkerIsComplete)
{
    const QByteArray wire = "VARN:FCFF=0\r\nOK\r\n";
    for (qsizetype i = 0; i < wire.size() - 1; ++i) {
        connector->Deliver(wire.mid(i, 1));
        EXPECT_EQ(ReadOne(*data), QStringLiteral("<none>")) << "after byte " << i;
    }
    connector->Deliver(wire.right(1));
    EXPECT_EQ(ReadOne(*data), QStringLiteral("VARN:FCFF=0"));
}

TEST_F(ChannelTest, TwoRepliesInOneDeliveryAreReadInOrderThenNothing)
{
    connector->Deliver("a\r\nOK\r\nb\r\nOK\r\n");
    EXPECT_EQ(ReadOne(*data), QStringLiteral("a"));
    EXPECT_EQ(ReadOne(*data), QStringLiteral("b"));
    EXPECT_EQ(ReadOne(*data), QStringLiteral("<none>"));
}

// Index 7 belongs to neither channel. The information channel ignores the OK marker and waits for
// 0x03, so its one message joins both information deliveries, marker text included; the data
// channel never sees a complete OK marker.
TEST_F(ChannelTest, EachChannelTakesOnlyItsOwnIndex)
{
    connector->Deliver("info\r\nOK\r\n", InformationChannelIndex);
    connector->Deliver("STATE:x\x03", DataChannelIndex);
    connector->Deliver("other\r\nOK\x03", 7);
    EXPECT_EQ(ReadOne(*data), QStringLiteral("<none>"));
    EXPECT_EQ(ReadOne(*info), QStringLiteral("<none>"));
    connector->Deliver("DEBUG:y\x03", InformationChannelIndex);
    EXPECT_EQ(ReadOne(*info), QStringLiteral("info\r\nOK\r\nDEBUG:y"));
}

// Write empties the pending input first, both the complete late reply and the partial "half",
// logging that once, and sends the text as UTF-8, as the byte comparison of the non-ASCII name
// shows.
TEST_F(ChannelTest, WriteDiscardsALateReplyAndSendsUtf8)
{
    connector->Deliver("late reply\r\nOK\r\n");
    connector->Deliver("half");
    data->Write(QStringLiteral("PROP => GSM:NAME=Árvíztűrő\r\n"));
    EXPECT_EQ(ReadOne(*data), QStringLiteral("<none>"));
    ASSERT_EQ(connector->Written().size(), 1);
    EXPECT_EQ(connector->Written().first().toUtf8(), QStringLiteral("PROP => GSM:NAME=Árvíztűrő\r\n").toUtf8());
    EXPECT_EQ(log.Count(QStringLiteral("ClearOutBuffer (Channel)")), 1);
}

TEST_F(ChannelTest, NonAsciiReplyIsDecodedFromUtf8)
{
    connector->Deliver(QStringLiteral("GSM:NAME=Ügyfél\r\nOK\r\n").toUtf8());
    EXPECT_EQ(ReadOne(*data), QStringLiteral("GSM:NAME=Ügyfél"));
}

// Write returns a number per write; a Read that names an older write is told it was superseded and
// gets nothing, while the newer write's number receives the reply.
TEST_F(ChannelTest, ReplyOfAnEarlierWriteIsNotHandedToASupersededReader)
{
    const uint64_t first = data->Write(QStringLiteral("A\r\n"));
    const uint64_t second = data->Write(QStringLiteral("B\r\n"));
    connector->Deliver("reply to B\r\nOK\r\n");
    QString m;
    bool superseded = false;
    EXPECT_FALSE(data->Read(m, first, superseded));
    EXPECT_TRUE(superseded);
    ASSERT_TRUE(data->Read(m, second, superseded));
    EXPECT_EQ(m, QStringLiteral("reply to B"));
}

// Two leading 0x03 bytes give one "found" log line and one "clean" line per dropped terminator,
// then the real message.
TEST_F(ChannelTest, InformationGarbageTerminatorsAreLoggedAndDropped)
{
    connector->Deliver("\x03\x03STATE:on\x03", InformationChannelIndex);
    EXPECT_EQ(ReadOne(*info), QStringLiteral("STATE:on"));
    EXPECT_EQ(log.Count(QStringLiteral("garbage #3 found")), 1);
    EXPECT_EQ(log.Count(QStringLiteral("clean garbage #3..")), 2);
}

// BufferCapacity + 1000 'x' bytes, then the 10-byte "tail\r\nOK\r\n": the oldest bytes are dropped
// so BufferCapacity bytes remain, ending in the reply; minus the 6-byte marker the message is
// BufferCapacity - 6 characters. The next reply reads normally, so the bound leaves the buffer
// usable.
TEST_F(ChannelTest, MoreThanTheBufferUnreadIsBoundedWithALogLine)
{
    connector->Deliver(QByteArray(TChannel::BufferCapacity + 1000, 'x'));
    connector->Deliver("tail\r\nOK\r\n");
    // The oldest bytes went; the newest (the complete reply) stayed.
    EXPECT_EQ(ReadOne(*data).size(), TChannel::BufferCapacity - 6);
    EXPECT_GE(log.Count(QStringLiteral("oldest bytes dropped")), 1);
    connector->Deliver("next\r\nOK\r\n");
    EXPECT_EQ(ReadOne(*data), QStringLiteral("next"));
}

// WaitForData takes an absolute deadline, so the loop can call it again after each wake without
// extending the wait; finishing well under two seconds shows it returned on the completed reply,
// not at the deadline.
TEST_F(ChannelTest, WaitForDataReturnsWhenTheReplyCompletes)
{
    const auto start = TChannel::TClock::now();
    std::thread module([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        connector->Deliver("part");
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        connector->Deliver("\r\nOK\r\n");
    });
    QString m;
    while (!data->Read(m))
        data->WaitForData(start + std::chrono::seconds(5));
    module.join();
    EXPECT_EQ(m, QStringLiteral("part"));
    EXPECT_LT(TChannel::TClock::now() - start, std::chrono::seconds(2));
}

// The error marker arrives in three pieces; the reader must wake when the last piece completes the
// nine bytes, not only on an OK marker.
TEST_F(ChannelTest, ErrorMarkerSplitAcrossDeliveriesWakesTheReader)
{
    std::thread module([&] {
        connector->Deliver("\r\nERRO");
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        connector->Deliver("R");
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        connector->Deliver("\r\n");
    });
    const auto start = TChannel::TClock::now();
    QString m;
    while (!data->Read(m) && TChannel::TClock::now() - start < std::chrono::seconds(5))
        data->WaitForData(start + std::chrono::seconds(5));
    module.join();
    EXPECT_EQ(m, QStringLiteral("#ERROR#0#"));
    EXPECT_LT(TChannel::TClock::now() - start, std::chrono::seconds(2));
}

// A channel built with a null connector logs its Write once and sends nothing.
TEST_F(ChannelTest, ChannelWithoutConnectorWritesNothing)
{
    TChannel alone(DataChannelIndex, smData, nullptr);
    alone.Write(QStringLiteral("X\r\n"));
    EXPECT_EQ(log.Count(QStringLiteral("Connector is not assigned")), 1);
}

// A PERM:AP2 assignment keeps its key and loses its value; a query passes unchanged.
TEST(RedactForLog, PasswordCommandsKeepOnlyTheirKey)
{
    EXPECT_EQ(RedactForLog(QStringLiteral("PROP => PERM:AP2=0123456789ABCDEF\r\n")), QStringLiteral("PROP => PERM:AP2=***\r\n"));
    EXPECT_EQ(RedactForLog(QStringLiteral("PROP => ID:UID?")), QStringLiteral("PROP => ID:UID?"));
}

} // namespace
