// Relay messages on the wire and what the client makes of each received text.
#include "TCP.Client.h"
#include "TCP.RelayCodec.h"

#include "Common.MD5.h"

#include <gtest/gtest.h>

namespace {

// Frames a C string as UTF-8 text through TRelayCodec::Frame.
QByteArray F(const char* text)
{
    return TRelayCodec::Frame(QString::fromUtf8(text));
}

// Turns decoded message bytes back into strings, so they can be compared with the expected lists.
QStringList Texts(const QList<TRelayStreamDecoder::TMessage>& messages)
{
    QStringList out;
    for (const auto& m : messages)
        out << QString::fromUtf8(m.Text);
    return out;
}

// Layout checked by size: one start byte, the text, two check characters and one end byte.
// "SRPING=90" has 9 bytes, so 1 + 9 + 2 + 1 = 13.
TEST(RelayCodec, AFrameIsStartTextTwoUpperHexCheckDigitsAndEnd)
{
    const QByteArray frame = F("SRPING=90");
    ASSERT_EQ(frame.size(), 1 + 9 + 2 + 1);
    EXPECT_EQ(frame.front(), '\x1A');
    EXPECT_EQ(frame.back(), '\x1B');
    EXPECT_EQ(frame.mid(1, 9), "SRPING=90");
    const QByteArray check = frame.mid(10, 2);
    EXPECT_EQ(check, check.toUpper());
    EXPECT_EQ(check, TRelayCodec::CheckText("SRPING=90"));
    // Non-ASCII text travels as UTF-8 and is checked over those bytes.
    const QByteArray utf8 = F("CFNAME=Ablak ajtó");
    // Dropping the 4 framing bytes leaves exactly the UTF-8 bytes, so the non-ASCII character
    // counts as its encoded length.
    EXPECT_EQ(utf8.mid(1, utf8.size() - 4), QStringLiteral("CFNAME=Ablak ajtó").toUtf8());
}

// One decoder run: the reads are fed in order to a fresh decoder, then its output and held bytes
// are compared.
struct TDecodeCase {
    const char* Name;
    QList<QByteArray> Reads;   // what successive reads of the socket return
    QStringList Messages;      // texts decoded, in order
    qsizetype Pending;         // bytes held for the next read afterwards
};

TEST(RelayCodec, TheDecoderJoinsAndCutsMessagesAcrossReads)
{
    const QByteArray a = F("CFREM:STATE=1\r\nOK\r\n");
    const QByteArray b = F("SRSTATUS=0");
    // In the case without an end, every byte except the missing end byte is held, which is
    // a.size() - 1. In the case with a start inside a message, the unfinished first message is
    // abandoned when b's start byte arrives.
    const QList<TDecodeCase> cases = {
        {"one message", {a}, {"CFREM:STATE=1\r\nOK\r\n"}, 0},
        {"two messages in one read", {a + b}, {"CFREM:STATE=1\r\nOK\r\n", "SRSTATUS=0"}, 0},
        {"a message without its end yields nothing yet", {a.left(a.size() - 1)}, {}, a.size() - 1},
        {"a message cut across two reads is joined", {a.left(5), a.mid(5)}, {"CFREM:STATE=1\r\nOK\r\n"}, 0},
        {"a tail after a complete message waits for its rest", {a + b.left(4), b.mid(4)}, {"CFREM:STATE=1\r\nOK\r\n", "SRSTATUS=0"}, 0},
        {"bytes outside messages are dropped", {"noise" + a + "more"}, {"CFREM:STATE=1\r\nOK\r\n"}, 0},
        {"a start inside a message begins a new one", {a.left(6) + b}, {"SRSTATUS=0"}, 0},
        {"an acknowledgement", {F("CFOK")}, {"CFOK"}, 0},
        {"a relay ping", {F("SRPING=90")}, {"SRPING=90"}, 0},
    };
    for (const TDecodeCase& c : cases) {
        TRelayStreamDecoder decoder;
        QList<TRelayStreamDecoder::TMessage> got;
        for (const QByteArray& read : c.Reads)
            decoder.Feed(read, &got);
        EXPECT_EQ(Texts(got), c.Messages) << c.Name;
        EXPECT_EQ(decoder.Pending(), c.Pending) << c.Name;
        // Every input is built by F, so every decoded message must also pass its check.
        for (const auto& m : got)
            EXPECT_TRUE(m.CheckOk) << c.Name;
    }
}

// Feeding one byte at a time is the extreme case of split reads: three frames back to back must
// still come out whole and in order.
TEST(RelayCodec, EveryMessageFedOneByteAtATimeComesOutWhole)
{
    const QByteArray stream = F("SRSID=1A2B3C4D") + F("CFID:UID=NSP00A7F3C2\r\nOK\r\n") + F("CFOK");
    TRelayStreamDecoder decoder;
    QList<TRelayStreamDecoder::TMessage> got;
    for (char c : stream)
        decoder.Feed(QByteArray(1, c), &got);
    EXPECT_EQ(Texts(got), (QStringList{"SRSID=1A2B3C4D", "CFID:UID=NSP00A7F3C2\r\nOK\r\n", "CFOK"}));
}

TEST(RelayCodec, AWrongCheckIsReportedButTheMessageIsKept)
{
    QByteArray frame = F("SRSTATUS=0");
    // Swaps the second check character between 'A' and 'B' so that it differs. The text stays
    // intact, and the decoder must still yield it, with CheckOk false.
    frame[frame.size() - 2] = frame[frame.size() - 2] == 'A' ? 'B' : 'A';
    TRelayStreamDecoder decoder;
    QList<TRelayStreamDecoder::TMessage> got;
    decoder.Feed(frame, &got);
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0].Text, "SRSTATUS=0");
    EXPECT_FALSE(got[0].CheckOk);
}

// After one start byte come forty 64 KiB chunks with no end byte. After each feed the held bytes
// must stay within MaxMessageBytes, at least one overflow must be counted, and nothing may be
// yielded.
TEST(RelayCodec, EndlessBytesWithoutAnEndStayBounded)
{
    TRelayStreamDecoder decoder;
    QList<TRelayStreamDecoder::TMessage> got;
    decoder.Feed(QByteArray(1, '\x1A'), &got);
    const QByteArray chunk(64 * 1024, 'x');
    for (int i = 0; i < 40; ++i) {
        decoder.Feed(chunk, &got);
        EXPECT_LE(decoder.Pending(), TRelayStreamDecoder::MaxMessageBytes);
    }
    EXPECT_GE(decoder.Overflows(), 1);
    EXPECT_TRUE(got.isEmpty());
    // The overlong message is skipped to its end; the next one is whole.
    decoder.Feed(QByteArray("tail\x1B") + F("SRSTATUS=0"), &got);
    EXPECT_EQ(Texts(got), QStringList{"SRSTATUS=0"});
}

// For Full texts: a CF text is queued without its prefix, and CFOK and CFOK,1 are queued as empty
// text. SRPING and unknown prefixes are dropped. SROPENECHO=FAILED and SRSTATUS=3 are refusals,
// while SRSTATUS=0 and SRSID are queued whole. With Full false, SRSTATUS=3 is queued instead of
// refused.
TEST(RelayClient, ReceivedTextsAreQueuedDroppedOrTakenAsRefusals)
{
    struct TCase {
        const char* Text;
        bool Full;
        TTCPClient::TInboundKind Kind;
        QByteArray Queued;
    };
    const QList<TCase> cases = {
        {"CFID:UID=NSP1\r\nOK\r\n", true, TTCPClient::ikQueue, "ID:UID=NSP1\r\nOK\r\n"},
        {"CFOK", true, TTCPClient::ikQueue, ""},
        {"CFOK,1", true, TTCPClient::ikQueue, ""},
        {"SRSID=0A0B0C0D", true, TTCPClient::ikQueue, "SRSID=0A0B0C0D"},
        {"SRPING=90", true, TTCPClient::ikDrop, ""},
        {"XXsomething", true, TTCPClient::ikDrop, ""},
        {"SROPENECHO=FAILED", true, TTCPClient::ikRefusal, ""},
        {"SRSTATUS=3", true, TTCPClient::ikRefusal, ""},
        {"SRSTATUS=0", true, TTCPClient::ikQueue, "SRSTATUS=0"},
        {"SRSTATUS=3", false, TTCPClient::ikQueue, "SRSTATUS=3"},
    };
    for (const TCase& c : cases) {
        const TTCPClient::TInbound in = TTCPClient::Classify(c.Text, c.Full);
        EXPECT_EQ(in.Kind, c.Kind) << c.Text;
        if (c.Kind == TTCPClient::ikQueue)
            EXPECT_EQ(in.Text, c.Queued) << c.Text;
    }
}

TEST(RelayClient, TheDigestChainsTwoUpperCaseMd5OverTheKeyAndTheSeeds)
{
    // The expected digest is MD5 of the upper-cased key, a colon and the first seed. That hash,
    // exactly as HashMD5 returns it, is followed by a colon and the second seed, hashed again, and
    // the result is upper-cased. The lower-case "nvr" matches, so the key's case does not matter.
    const QString first = THasherMD5::HashMD5(QStringLiteral("NVR:12345678"));
    const QString expected = THasherMD5::HashMD5(first + QStringLiteral(":ABCDEF01")).toUpper();
    EXPECT_EQ(TTCPClient::Digest(QStringLiteral("nvr"), QStringLiteral("12345678"), QStringLiteral("ABCDEF01")), expected);
    EXPECT_NE(TTCPClient::Digest(QStringLiteral("NVS"), QStringLiteral("12345678"), QStringLiteral("ABCDEF01")), expected);
}

} // namespace
