// Kestrel packets on the wire: the checksum chained over names and values, the encrypted tag
// and its check, the package counter, module data in "REM=" pieces, and the stream cut into
// packets at "##" across reads.
#include "Kestrel.Codec.h"

#include "Common.AES.h"
#include "Common.Base64.h"
#include "Common.CRC.h"

#include <gtest/gtest.h>

namespace {

// Fixed secrets for every test; start and tail can be swapped to play another deployment.
TKestrelSecrets Secrets(uint16_t start = 0x1D0F, const char* tail = "6E281E35D9F896924D9196FF853D")
{
    TKestrelSecrets s;
    s.ChecksumStart = start;
    s.KeyTail = QByteArray::fromHex(tail);
    s.Filler = QByteArray::fromHex("A55A3CC3966900");
    return s;
}

struct TChecksumCase {
    const char* Name;
    QByteArray Packet;
    uint16_t Start;
    uint16_t Expected;
};

TEST(KestrelCodec, TheChecksumChainsNamesAndValuesOfAllButTheLastPiece)
{
    // Chained from start 0 the checksum is CRC-16/ARC over names and values laid end to end, whose
    // check value for "123456789" is 0xBB3D.
    const uint16_t start = 0x1D0F;
    // The first call's result is the second call's start, which is how the checksum chains across
    // a name and its value.
    const uint16_t fromStart = TCrcCalculator::GetKestrelCRC16(QStringLiteral("56789"), TCrcCalculator::GetKestrelCRC16(QStringLiteral("1234"), start));
    const QList<TChecksumCase> cases = {
        {"one field of an outgoing list", "1234=56789#", 0, 0xBB3D},
        {"the same field as received, before its tag", "1234=56789#CRC=00112233445566778899AABBCCDDEEFF", 0, 0xBB3D},
        {"a piece without = and a CRC field are ignored", "1234=56789#noise#CRC=1#", 0, 0xBB3D},
        {"the last piece is never part of it", "1234=56789#LAST=1", 0, 0xBB3D},
        {"split over two fields", "1=2#345=6789#", 0, 0xBB3D},
        {"a value keeps its own =", "12=34=56789#", 0, TCrcCalculator::GetKestrelCRC16(QStringLiteral("34=56789"), TCrcCalculator::GetKestrelCRC16(QStringLiteral("12"), 0))},
        {"one piece only gives the start", "1234=56789", 0x1D0F, 0x1D0F},
        {"nothing gives the start", "", 0x1D0F, 0x1D0F},
        {"the deployment's start value", "1234=56789#", start, fromStart},
    };
    for (const TChecksumCase& c : cases) {
        const TKestrelCodec codec(Secrets(c.Start));
        EXPECT_EQ(codec.CalculateCrc(c.Packet), c.Expected) << c.Name;
    }
    // The deployment's start value really changes the result.
    EXPECT_NE(fromStart, 0xBB3D);
}

TEST(KestrelCodec, APacketIsFieldsTagAndEndAndItsTagChecks)
{
    const TKestrelCodec codec(Secrets());
    // Fields, counter 0x1234, session and random byte 77.
    const QByteArray packet = codec.Packet("STATUS=OK#", 0x1234, "0A1B2C3D", 77);
    ASSERT_TRUE(packet.startsWith("STATUS=OK#CRC="));
    ASSERT_TRUE(packet.endsWith("##"));
    // "STATUS=OK#CRC=" has 14 characters; the tag that follows is 32 hex digits, that is 16 bytes.
    const QByteArray tag = packet.mid(14, 32);
    EXPECT_EQ(packet.size(), 14 + 32 + 2);
    EXPECT_EQ(tag, tag.toUpper());
    // The tag is valid uppercase hex: decoding and re-encoding it gives back the same text.
    EXPECT_EQ(QByteArray::fromHex(tag).toHex().toUpper(), tag);

    // The check is given the packet without its "##" end, as the stream decoder yields it.
    const TKestrelCodec::TCheck check = codec.CheckCrcTag(packet.chopped(2));
    EXPECT_TRUE(check.Ok) << check.Result.toStdString();
    EXPECT_EQ(check.Counter, 0x1234);
    EXPECT_EQ(check.Session, "0A1B2C3D");

    // The plain block as the server reads it: checksum low byte first, counter high byte first,
    // session, filler, the random byte; under the checksum's two bytes and the key tail.
    const uint16_t checksum = codec.CalculateCrc("STATUS=OK#");
    QByteArray key;
    // 2 checksum bytes plus the 14-byte key tail make a 16-byte AES-128 key.
    key.append(char(checksum & 0xFF)).append(char(checksum >> 8)).append(Secrets().KeyTail);
    uint8_t plain[16];
    TEncryptionAES::DecryptWithECBAES(reinterpret_cast<const uint8_t*>(key.constData()),
                                      reinterpret_cast<const uint8_t*>(QByteArray::fromHex(tag).constData()), plain);
    // 2 checksum bytes, 2 counter bytes, 4 session bytes, 7 filler bytes and the random byte 77
    // (0x4D) fill the 16-byte block.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(plain), 16).toHex().toUpper(),
              QByteArray::number(checksum & 0xFF, 16).rightJustified(2, '0').toUpper()
                  + QByteArray::number(checksum >> 8, 16).rightJustified(2, '0').toUpper() + "1234" + "0A1B2C3D" + "A55A3CC3966900" + "4D");
}

// Packets made by a separate implementation of the format (CRC-16/ARC chained from the start
// value, AES-128 of the documented block), as a server would send them.
TEST(KestrelCodec, PacketsOfAnotherImplementationAreByteForByteTheSame)
{
    const TKestrelCodec codec(Secrets());
    // Fixed expected bytes, so any change to the format breaks this test.
    EXPECT_EQ(codec.Packet("STATUS=OK#", 1, "0A1B2C3D", 7), "STATUS=OK#CRC=5C9D6CA60FAF665F183297919D872CE5##");
    EXPECT_EQ(codec.Packet("REM=SUQ6VUlEPTAxMjM0NTY3ODlBQg0KT0sNCg==#", 4, "0A1B2C3D", 7),
              "REM=SUQ6VUlEPTAxMjM0NTY3ODlBQg0KT0sNCg==#CRC=40CB7A59BD1BB416CD1C8E5D15093DE3##");
}

TEST(KestrelCodec, ATagThatDoesNotBelongToThePacketFailsItsCheck)
{
    const TKestrelCodec codec(Secrets());
    // The packet is taken without its "##" end, as a received packet would be.
    const QByteArray good = codec.Packet("REMDEVICEPRESENT=1#", 9, "0A1B2C3D").chopped(2);
    ASSERT_TRUE(codec.CheckCrcTag(good).Ok);
    QByteArray digit = good;
    // Flips the tag's last digit between '0' and '1', so the tag stays valid hex but no longer
    // matches.
    digit[digit.size() - 1] = digit.back() == '0' ? '1' : '0';
    const struct {
        const char* Name;
        QByteArray Packet;
        TKestrelCodec Codec;
    } cases[] = {
        {"a value changed on the way", QByteArray(good).replace("=1#", "=0#"), codec},
        {"a name changed on the way", QByteArray(good).replace("PRESENT", "PRESENX"), codec},
        {"a digit of the tag changed", digit, codec},
        {"another deployment's key tail", good, TKestrelCodec(Secrets(0x1D0F, "00000000000000000000000000FF"))},
        {"another deployment's start value", good, TKestrelCodec(Secrets(0x0001))},
        {"no tag", "REMDEVICEPRESENT=1#", codec},
        {"a tag too short", good.chopped(1), codec},
        {"a tag that is not hex", good.chopped(1) + "G", codec},
    };
    for (const auto& c : cases) {
        const TKestrelCodec::TCheck check = c.Codec.CheckCrcTag(c.Packet);
        // Every case fails, with a reason that is not empty.
        EXPECT_FALSE(check.Ok) << c.Name;
        EXPECT_FALSE(check.Result.isEmpty()) << c.Name;
    }
}

TEST(KestrelCodec, TheCounterRunsFromOneToTheTopAndStartsAgainAtOne)
{
    EXPECT_EQ(TKestrelCodec::NextCounter(0), 1);
    EXPECT_EQ(TKestrelCodec::NextCounter(1), 2);
    EXPECT_EQ(TKestrelCodec::NextCounter(65534), 65535);
    // Zero is skipped on wrap, as the client test also checks.
    EXPECT_EQ(TKestrelCodec::NextCounter(65535), 1);
}

TEST(KestrelCodec, ModuleDataGoesInBase64PiecesOf240Bytes)
{
    QByteArray text(500, 'x');
    // Letters a to z repeated, so a piece placed in the wrong order would not join back to the
    // original.
    for (int i = 0; i < text.size(); ++i)
        text[i] = char('a' + i % 26);
    const QList<QByteArray> fields = TKestrelCodec::RemFields(text);
    ASSERT_EQ(fields.size(), 3);
    QByteArray joined;
    QList<qsizetype> sizes;
    for (const QByteArray& f : fields) {
        ASSERT_TRUE(f.startsWith("REM=") && f.endsWith('#'));
        QByteArray base64;
        // A "CRC=" piece is appended after the field, as in a received packet.
        ASSERT_TRUE(TKestrelCodec::RemValue(f + "CRC=x", &base64));
        const QByteArray piece = TBase64Encoder::DecodeBytes(base64);
        sizes << piece.size();
        joined += piece;
    }
    EXPECT_EQ(sizes, (QList<qsizetype>{240, 240, 20}));
    EXPECT_EQ(joined, text);
    // Exactly 240 bytes fit in one piece; empty input gives no pieces.
    EXPECT_EQ(TKestrelCodec::RemFields(QByteArray(240, 'a')).size(), 1);
    EXPECT_TRUE(TKestrelCodec::RemFields(QByteArray()).isEmpty());
    // The first piece that holds "REM=" is the data; link reports are not data.
    QByteArray value;
    // REMDEVICEPRESENT and REMLINKLOST start with "REM" but are not "REM=" pieces.
    EXPECT_FALSE(TKestrelCodec::RemValue("REMDEVICEPRESENT=1#REMLINKLOST=1#CRC=1", &value));
    ASSERT_TRUE(TKestrelCodec::RemValue("X=1#REM=QUJD#REM=REVG#CRC=1", &value));
    // Only the first "REM=" value is taken; the second one is ignored.
    EXPECT_EQ(value, "QUJD");
}

TEST(KestrelCodec, AFieldListOutsideAsciiIsNotSent)
{
    const TKestrelCodec codec(Secrets());
    EXPECT_TRUE(codec.Packet(QStringLiteral("GID=Ablak ajtó#").toUtf8(), 1, "00000000").isEmpty());
    // An empty piece would put the "##" end inside the fields and cut the packet short.
    EXPECT_TRUE(codec.Packet("A=1##B=2#", 1, "00000000").isEmpty());
    EXPECT_FALSE(codec.Packet("GID=Ablak#", 1, "00000000").isEmpty());
}

struct TDecodeCase {
    const char* Name;
    QList<QByteArray> Reads;
    QList<QByteArray> Packets;
    // Bytes still held without an end, waiting for the next read.
    qsizetype Pending;
};

TEST(KestrelCodec, TheStreamIsCutIntoPacketsAtTheirEndAcrossReads)
{
    const TKestrelCodec codec(Secrets());
    const QByteArray a = codec.Packet("STATUS=OK#", 1, "0A1B2C3D");
    const QByteArray b = codec.Packet("REM=T0s=#", 2, "0A1B2C3D");
    const QList<TDecodeCase> cases = {
        {"one packet", {a}, {a.chopped(2)}, 0},
        {"two packets in one read, in order", {a + b}, {a.chopped(2), b.chopped(2)}, 0},
        {"a packet split across two reads is handled once, when its end arrives", {a.left(20), a.mid(20)}, {a.chopped(2)}, 0},
        {"split inside its end", {a.chopped(1), a.right(1)}, {a.chopped(2)}, 0},
        {"a packet byte by byte", {}, {a.chopped(2)}, 0},
        {"a tail waits for the next read", {a + b.left(7)}, {a.chopped(2)}, 7},
    };
    for (TDecodeCase c : cases) {
        // The byte-by-byte case is filled in here from a.
        if (c.Reads.isEmpty())
            for (char ch : a)
                c.Reads << QByteArray(1, ch);
        TKestrelStreamDecoder decoder;
        QList<QByteArray> packets;
        // No read is rejected, and packets come out without their "##" end.
        for (const QByteArray& read : c.Reads)
            ASSERT_TRUE(decoder.Feed(read, &packets)) << c.Name;
        EXPECT_EQ(packets, c.Packets) << c.Name;
        EXPECT_EQ(decoder.Pending(), c.Pending) << c.Name;
        for (const QByteArray& p : packets)
            EXPECT_TRUE(codec.CheckCrcTag(p).Ok) << c.Name;
    }
}

TEST(KestrelCodec, TextWithoutAnEndBeyondTheBoundIsReportedAndDropped)
{
    TKestrelStreamDecoder decoder;
    QList<QByteArray> packets;
    // Exactly MaxPendingBytes without an end is still accepted.
    EXPECT_TRUE(decoder.Feed(QByteArray(TKestrelStreamDecoder::MaxPendingBytes, 'x'), &packets));
    // One more byte crosses the bound: Feed fails and everything held is dropped.
    EXPECT_FALSE(decoder.Feed("y", &packets));
    EXPECT_EQ(decoder.Pending(), 0);
    // The decoder works again after the drop; it only cuts packets and does not check tags, so
    // "CRC=0" passes through.
    EXPECT_TRUE(decoder.Feed("A=1#CRC=0##", &packets));
    EXPECT_EQ(packets, QList<QByteArray>{"A=1#CRC=0"});
}

} // namespace
