// The UDP link's datagram forms: data blocks, lengths, the module's address.
#include "UDP.Client.h"

#include "Common.AES.h"

#include <gtest/gtest.h>

namespace {

// The same key encrypts and decrypts in each round trip below. The tests therefore check the
// framing and lengths, not any particular ciphertext.
const QByteArray Key = QByteArray::fromHex("000102030405060708090A0B0C0D0E0F");

// A block is a four-byte header plus the payload, rounded up to a multiple of 16. The header holds
// the two id bytes and the payload length. For 13 bytes, 4+13=17 rounds to 32. For 28 bytes,
// 4+28=32 stays 32. For 29 bytes, 33 rounds to 48. An empty payload still gives one 16-byte block.
TEST(UdpDatagram, DataBlocksAreFourBytesAndThePayloadZeroPaddedToWholeBlocks)
{
    struct TCase {
        int Payload;
        int Block;
    };
    // 12 bytes fill one block exactly; 13 need a second.
    for (const TCase c : {TCase{0, 16}, TCase{12, 16}, TCase{13, 32}, TCase{28, 32}, TCase{29, 48}}) {
        const QByteArray payload(c.Payload, 'a');
        const QByteArray block = TUdpDatagram::DataBlock(payload, 7, 9);
        EXPECT_EQ(block.size(), c.Block) << c.Payload;
        EXPECT_EQ(uint8_t(block[0]), 7);
        EXPECT_EQ(uint8_t(block[1]), 9);
        // The length field is little-endian: the low byte comes first, the high byte second. For
        // every payload here the high byte is zero.
        EXPECT_EQ(uint8_t(block[2]), c.Payload & 0xFF);
        EXPECT_EQ(uint8_t(block[3]), c.Payload >> 8);
        EXPECT_EQ(block.mid(4, c.Payload), payload);
        // Every byte after the payload up to the rounded size is zero.
        EXPECT_EQ(block.mid(4 + c.Payload), QByteArray(c.Block - 4 - c.Payload, '\0'));
        // The datagram is two bytes longer than the block. The block is already a whole number of
        // 16-byte blocks, so encryption adds no further bytes.
        EXPECT_EQ(TUdpDatagram::DataDatagram(payload, Key).size(), 2 + c.Block) << c.Payload;
    }
}

// A valid length is 2 + 16k with k at least 1. For example, 18 and 34 pass. 2 (k=0) fails, and so
// do 16, 17, 19, 20, 33 and 35, which leave a remainder after the two leading bytes.
TEST(UdpDatagram, OnlyTwoPlusWholeBlocksIsAValidLength)
{
    for (const int n : {18, 34, 2 + 16 * 100})
        EXPECT_TRUE(TUdpDatagram::ValidLength(n)) << n;
    for (const int n : {0, 1, 2, 16, 17, 19, 20, 33, 35})
        EXPECT_FALSE(TUdpDatagram::ValidLength(n)) << n;
}

TEST(UdpDatagram, ThePayloadIsAsLongAsItsLengthFieldSays)
{
    const QByteArray text = QStringLiteral("REM:STATE=1\r\nOK\r\n – ő").toUtf8();
    QByteArray payload;
    ASSERT_TRUE(TUdpDatagram::DataPayload(TUdpDatagram::DataDatagram(text, Key), Key, &payload));
    EXPECT_EQ(payload, text);

    // A length field smaller than the block yields only that many bytes.
    QByteArray block = TUdpDatagram::DataBlock("ABCDEFGHIJKL", 1, 2);
    // Only the low length byte is overwritten. The block still carries 12 letters but now claims
    // 5.
    block[2] = 5;
    // The datagram is assembled by hand in the layout the size check above shows: two leading
    // bytes, then the encrypted block. This lets it carry the altered length field.
    const QByteArray datagram = QByteArray("\x09\x09", 2) + TEncryptionAES::EncryptStringCBCAES(block, Key);
    ASSERT_TRUE(TUdpDatagram::DataPayload(datagram, Key, &payload));
    EXPECT_EQ(payload, "ABCDE");
    // One larger than the block is cut at the block's end.
    block[2] = char(200);
    // Length 200 points past the 12 payload bytes of this 16-byte block, so the payload stops
    // where the block ends.
    ASSERT_TRUE(TUdpDatagram::DataPayload(QByteArray("\x09\x09", 2) + TEncryptionAES::EncryptStringCBCAES(block, Key), Key, &payload));
    EXPECT_EQ(payload, "ABCDEFGHIJKL");
    // A length of 20 fails the 2 + 16k rule, and DataPayload returns false.
    EXPECT_FALSE(TUdpDatagram::DataPayload(QByteArray(20, 'x'), Key, &payload));
}

// Each case gives the text, whether it parses, and the expected address and port. 6789 is the port
// taken when none is named. Surrounding spaces are trimmed. Port 0, ports above 65535, host names
// and empty text are refused.
TEST(UdpDatagram, TheModulesAddressNamesItsPortOrTakesTheDefault)
{
    struct TCase {
        const char* Text;
        bool Ok;
        const char* Address;
        uint16_t Port;
    };
    const QList<TCase> cases = {
        {"192.168.1.20", true, "192.168.1.20", 6789},
        {" 10.0.0.7:7001 ", true, "10.0.0.7", 7001},
        {"127.0.0.1:0", false, "", 6789},
        {"127.0.0.1:70000", false, "", 6789},
        {"module.example", false, "", 6789},
        {"", false, "", 6789},
    };
    for (const TCase& c : cases) {
        QHostAddress address;
        uint16_t port = 0;
        EXPECT_EQ(TUdpDatagram::ParseAddress(QString::fromLatin1(c.Text), &address, &port), c.Ok) << c.Text;
        // Address and port are checked only on success. The failing cases make no claim about what
        // is left in them.
        if (c.Ok) {
            EXPECT_EQ(address.toString(), QLatin1String(c.Address)) << c.Text;
            EXPECT_EQ(port, c.Port) << c.Text;
        }
    }
}

} // namespace
