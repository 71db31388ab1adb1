// Checksums, ciphers, digests and Base64: published check values first, then the text forms and
// length rules the module and the registry depend on, then the failure behaviour.

#include "Common.AES.h"
#include "Common.Base64.h"
#include "Common.CRC.h"
#include "Common.Deployment.h"
#include "Common.IniFile.h"
#include "Common.MD5.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <stdexcept>
#include <cstring>

namespace {

// Views a byte array's data as the unsigned bytes the checksum and cipher functions take.
const uint8_t* U8(const QByteArray& a) { return reinterpret_cast<const uint8_t*>(a.constData()); }
// Builds bytes from a hex text, upper or lower case.
QByteArray Hex(const char* hex) { return QByteArray::fromHex(hex); }
// Takes an explicit size, so embedded NUL bytes are kept.
QByteArray Bytes(const char* data, qsizetype size) { return QByteArray(data, size); }

// Points the deployment settings at other keys for one test and restores the defaults after.
class DeploymentKeys : public ::testing::Test {
protected:
    // Writes the given field key, as hex, and the password key under the deployment section of an
    // ini file in a temporary folder, then loads that file into the process-wide deployment
    // settings.
    void UseKeys(const QString& fieldKeyHex, const QString& passwordKey)
    {
        ASSERT_TRUE(m_Dir.isValid());
        const QString file = m_Dir.filePath(QStringLiteral("keys.common"));
        {
            // The block ends the TIniFile before Load reads the file.
            TIniFile ini(file);
            ini.WriteString(QLatin1String(TDeployment::Section), QLatin1String(TDeployment::kFieldKey), fieldKeyHex);
            ini.WriteString(QLatin1String(TDeployment::Section), QLatin1String(TDeployment::kPasswordKey), passwordKey);
        }
        TDeployment::Instance().Load(file);
    }
    // TDeployment is one instance for the whole test process, so each test that switches keys must
    // restore the defaults for the tests after it.
    void TearDown() override { TDeployment::Instance().ResetToDefaults(); }

private:
    QTemporaryDir m_Dir;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// CRC

TEST(CrcCalculator, CheckValuesOfTheThreeVariants)
{
    // The customary CRC check string.
    const QByteArray check("123456789");
    struct Case { uint16_t start16; uint16_t crc16; uint16_t kestrelStart; uint16_t kestrel; };
    // Start 0 gives the published XMODEM and ARC check values; start 0xFFFF gives the
    // CCITT-FALSE and MODBUS ones, which shows the start value is the register's initial value.
    const Case cases[] = {{0x0000, 0x31C3, 0x0000, 0xBB3D}, {0xFFFF, 0x29B1, 0xFFFF, 0x4B37}};
    for (const Case& c : cases) {
        EXPECT_EQ(TCrcCalculator::GetCRC16(U8(check), check.size(), c.start16), c.crc16) << std::hex << c.start16;
        EXPECT_EQ(TCrcCalculator::GetKestrelCRC16(QString::fromLatin1(check), c.kestrelStart), c.kestrel)
            << std::hex << c.kestrelStart;
    }
    // CRC-8 of the check string from start 0 is 0xBC; the text overload gives the same value, so
    // it starts from 0.
    EXPECT_EQ(TCrcCalculator::GetCRC8(U8(check), check.size(), 0), 0xBC);
    EXPECT_EQ(TCrcCalculator::GetCRC8(QStringLiteral("123456789")), 0xBC);
}

TEST(CrcCalculator, EmptyInputReturnsTheStartValue)
{
    // nullptr is accepted with length 0, and the start value comes back unchanged.
    EXPECT_EQ(TCrcCalculator::GetCRC16(nullptr, 0, 0xABCD), 0xABCD);
    EXPECT_EQ(TCrcCalculator::GetCRC8(nullptr, 0, 0x5A), 0x5A);
    // The text CRC-8 takes no start value; an empty text gives 0, its fixed start.
    EXPECT_EQ(TCrcCalculator::GetCRC8(QString()), 0);
    EXPECT_EQ(TCrcCalculator::GetKestrelCRC16(QString(), 0x1D0F), 0x1D0F);
}

// Passing one call's result as the next call's start gives the same value as a single call over
// all the bytes, so data can be checked in pieces, here "NAME=" and then "Value;ZONE=12".
TEST(CrcCalculator, ChainedCallsEqualOneCallOverTheWhole)
{
    const QByteArray whole("NAME=Value;ZONE=12");
    const QByteArray a = whole.left(5);
    const QByteArray b = whole.mid(5);
    EXPECT_EQ(TCrcCalculator::GetCRC16(U8(b), b.size(), TCrcCalculator::GetCRC16(U8(a), a.size(), 0x1234)),
              TCrcCalculator::GetCRC16(U8(whole), whole.size(), 0x1234));
    EXPECT_EQ(TCrcCalculator::GetCRC8(U8(b), b.size(), TCrcCalculator::GetCRC8(U8(a), a.size(), 0x77)),
              TCrcCalculator::GetCRC8(U8(whole), whole.size(), 0x77));
    EXPECT_EQ(TCrcCalculator::GetKestrelCRC16(QString::fromLatin1(b),
                                              TCrcCalculator::GetKestrelCRC16(QString::fromLatin1(a), 0x1D0F)),
              TCrcCalculator::GetKestrelCRC16(QString::fromLatin1(whole), 0x1D0F));
}

TEST(CrcCalculator, TextFormsUseTheirOwnByteForms)
{
    // The relay CRC-8 covers UTF-8 bytes, the Kestrel CRC-16 the single-byte form.
    const QString text = QStringLiteral("caf\u00E9");
    const QByteArray utf8 = text.toUtf8();          // 63 61 66 C3 A9
    const QByteArray latin1 = text.toLatin1();      // 63 61 66 E9
    ASSERT_NE(utf8, latin1);
    // Equal to CRC-8 over the UTF-8 bytes but not over the Latin-1 ones, so the text overload
    // encodes to UTF-8 first.
    EXPECT_EQ(TCrcCalculator::GetCRC8(text), TCrcCalculator::GetCRC8(U8(utf8), utf8.size(), 0));
    EXPECT_NE(TCrcCalculator::GetCRC8(text), TCrcCalculator::GetCRC8(U8(latin1), latin1.size(), 0));

    // CRC-16/ARC of 63 61 66 E9; over the UTF-8 bytes it would be 0x65AB.
    EXPECT_EQ(TCrcCalculator::GetKestrelCRC16(text, 0), 0xB4A5);
}

// The CRC-8 text limit is 65535 bytes after UTF-8 encoding; one byte more throws std::range_error.
TEST(CrcCalculator, Crc8TextLimitCountsUtf8Bytes)
{
    // 65535 ASCII letters are 65535 bytes, exactly at the limit.
    const QString atLimit(65535, QLatin1Char('a'));
    EXPECT_NO_THROW(TCrcCalculator::GetCRC8(atLimit));
    EXPECT_THROW(TCrcCalculator::GetCRC8(atLimit + QLatin1Char('a')), std::range_error);
    // 32768 characters, but 65536 UTF-8 bytes.
    EXPECT_THROW(TCrcCalculator::GetCRC8(QString(32768, QChar(0x00E9))), std::range_error);
}

// ---------------------------------------------------------------------------------------------
// AES single blocks

TEST(EncryptionAES, EcbBlocksMatchFips197)
{
    // The AES-128 example vectors of FIPS-197, checked in both directions through one output
    // buffer.
    struct Case { const char* key; const char* plain; const char* cipher; };
    const Case cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
    };
    for (const Case& c : cases) {
        const QByteArray key = Hex(c.key), plain = Hex(c.plain), cipher = Hex(c.cipher);
        uint8_t out[16];
        TEncryptionAES::EncryptWithECBAES(U8(key), U8(plain), out);
        EXPECT_EQ(Bytes(reinterpret_cast<char*>(out), 16), cipher) << c.plain;
        TEncryptionAES::DecryptWithECBAES(U8(key), U8(cipher), out);
        EXPECT_EQ(Bytes(reinterpret_cast<char*>(out), 16), plain) << c.cipher;
    }
}

// Input and output may be the same buffer: the block is encrypted and then decrypted in place.
TEST(EncryptionAES, EcbBlockInPlace)
{
    const QByteArray key = Hex("000102030405060708090a0b0c0d0e0f");
    QByteArray block = Hex("00112233445566778899aabbccddeeff");
    auto* p = reinterpret_cast<uint8_t*>(block.data());
    TEncryptionAES::EncryptWithECBAES(U8(key), p, p);
    EXPECT_EQ(block, Hex("69c4e0d86a7b0430d8cdb78070b4c55a"));
    TEncryptionAES::DecryptWithECBAES(U8(key), p, p);
    EXPECT_EQ(block, Hex("00112233445566778899aabbccddeeff"));
}

// ---------------------------------------------------------------------------------------------
// Hex-encoded field texts (field key)

TEST(EncryptionAES, HexTextKnownAnswersUnderTheFieldKey)
{
    // Under the default field key the output is uppercase hex, 32 characters for one 16-byte
    // block.
    EXPECT_EQ(TEncryptionAES::EncryptStringECBAES("abc"), QByteArray("FED59B3A3E63345C28FEACB34B139566"));
    // Two equal blocks give two equal cipher blocks: each block stands alone.
    EXPECT_EQ(TEncryptionAES::EncryptStringECBAES("0123456789ABCDEF0123456789ABCDEF"),
              QByteArray("B1F7A1010B0851D73B84376C3B22BC1BB1F7A1010B0851D73B84376C3B22BC1B"));
}

// Each started 16-byte block gives 32 hex characters, so 17 bytes are two blocks and 64
// characters; an empty input gives an empty text.
TEST(EncryptionAES, HexTextLengthFollowsWholeBlocks)
{
    struct Case { qsizetype plain; qsizetype hex; };
    const Case cases[] = {{0, 0}, {1, 32}, {15, 32}, {16, 32}, {17, 64}, {32, 64}, {33, 96}};
    for (const Case& c : cases) {
        const QByteArray plain(c.plain, 'x');
        const QByteArray hex = TEncryptionAES::EncryptStringECBAES(plain);
        EXPECT_EQ(hex.size(), c.hex) << c.plain;
        // Only digits and uppercase A to F may appear.
        for (const char ch : hex)
            EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F')) << hex.constData();
        // Decryption returns the zero-filled blocks: for 17 bytes that is 64 / 2 = 32 bytes, the
        // 17 letters followed by 15 NULs.
        QByteArray expected = plain;
        expected.append(c.hex / 2 - c.plain, '\0');
        EXPECT_EQ(TEncryptionAES::DecryptStringECBAES(hex), expected) << c.plain;
    }
}

// Decryption keeps the NUL fill up to the block end, "abc" plus 13 NULs; callers must cut it off
// themselves.
TEST(EncryptionAES, HexTextRoundTripKeepsSingleByteCharactersAndPadding)
{
    EXPECT_EQ(TEncryptionAES::DecryptStringECBAES(TEncryptionAES::EncryptStringECBAES("abc")),
              QByteArray("abc") + QByteArray(13, '\0'));
    // Bytes above 0x7F come back unchanged; only the leading part is compared because of the fill.
    const QByteArray latin1 = QStringLiteral("P\u00E4\u00DF\u00FF!").toLatin1();
    const QByteArray back = TEncryptionAES::DecryptStringECBAES(TEncryptionAES::EncryptStringECBAES(latin1));
    EXPECT_EQ(back.left(latin1.size()), latin1);
}

TEST(EncryptionAES, HexTextDecryptAcceptsLowerCaseAndShortTexts)
{
    // Lowercase hex decodes to the same bytes as the uppercase text of the known answer.
    EXPECT_EQ(TEncryptionAES::DecryptStringECBAES("fed59b3a3e63345c28feacb34b139566"),
              QByteArray("abc") + QByteArray(13, '\0'));
    EXPECT_TRUE(TEncryptionAES::DecryptStringECBAES("").isEmpty());
    // A short text is read as if filled up with '0' to whole blocks.
    const char* shortTexts[] = {"1", "ABC", "0123456789abcdef0123456789abcde", "FED59B3A3E63345C28FEACB34B1395660A"};
    for (const char* s : shortTexts) {
        QByteArray filled(s);
        // Fill count worked out: "ABC" has 3 characters and gets (32 - 3) % 32 = 29 zeros to make
        // 32; a full 32 gets (32 - 0) % 32 = 0; the 34-character text gets 30 and becomes 64.
        filled.append((32 - filled.size() % 32) % 32, '0');
        const QByteArray result = TEncryptionAES::DecryptStringECBAES(s);
        EXPECT_EQ(result, TEncryptionAES::DecryptStringECBAES(filled)) << s;
        // The result is half the filled length: 16 bytes for "1", 32 for the 34-character text.
        EXPECT_EQ(result.size(), filled.size() / 2) << s;
    }
}

// Every pair must be hex, or std::invalid_argument is thrown, even when the bad pair sits in a
// later block or is a blank, a non-ASCII byte or a NUL.
TEST(EncryptionAES, HexTextDecryptRefusesPairsThatAreNotHex)
{
    const QByteArray bad[] = {
        "G0", "0g", " 1", "FED59B3A3E63345C28FEACB34B13956Z",
        "FED59B3A3E63345C28FEACB34B139566" "0-",      // bad pair in the second block
        "FED59B3A3E63345C28FEACB34B139566x",          // odd length: "x0" after filling
        QByteArray("\xC3\xA9"), QByteArray("0\0", 2),
    };
    for (const QByteArray& b : bad)
        EXPECT_THROW(TEncryptionAES::DecryptStringECBAES(b), std::invalid_argument) << b.toHex().constData();
}

TEST_F(DeploymentKeys, HexTextsUseTheConfiguredFieldKey)
{
    // Encrypted under the default field key, before the keys are switched.
    const QByteArray stored = TEncryptionAES::EncryptStringECBAES("abc");
    UseKeys(QStringLiteral("000102030405060708090A0B0C0D0E0F"), QStringLiteral("7E20AC63D98E41C0"));
    // With the field key set to the FIPS-197 key, the FIPS plain block gives the FIPS cipher block
    // in uppercase, so the configured hex is used directly as the AES key.
    EXPECT_EQ(TEncryptionAES::EncryptStringECBAES(Hex("00112233445566778899aabbccddeeff")),
              QByteArray("69C4E0D86A7B0430D8CDB78070B4C55A"));
    // Text stored under the old key no longer decrypts to its plain form.
    EXPECT_NE(TEncryptionAES::DecryptStringECBAES(stored).left(3), QByteArray("abc"));
}

// ---------------------------------------------------------------------------------------------
// CBC over byte arrays

TEST(EncryptionAES, CbcUsesZeroIvAndChainsBlocks)
{
    // CBC takes the key as raw bytes, here the FIPS-197 key.
    const QByteArray key = Hex("000102030405060708090a0b0c0d0e0f");
    const QByteArray plain = Hex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    // With a zero IV the first block equals the plain block cipher; the second is chained.
    const QByteArray expected = Hex("69c4e0d86a7b0430d8cdb78070b4c55a7d7786be32d059a60ca8021a65dd9f09");
    EXPECT_EQ(TEncryptionAES::EncryptStringCBCAES(plain, key), expected);
    // Nothing carries over from one call to the next.
    EXPECT_EQ(TEncryptionAES::EncryptStringCBCAES(plain, key), expected);
    // Whole blocks go in, so decryption returns exactly the plain bytes with no fill.
    EXPECT_EQ(TEncryptionAES::DecryptStringCBCAES(expected, key), plain);
}

// Lengths round up to whole 16-byte blocks filled with NULs, and a whole-block input gets no extra
// block: 17 bytes give 32, while 48 stay 48.
TEST(EncryptionAES, CbcLengthsAndPadding)
{
    // The 16 characters themselves are the key bytes, not a hex form.
    const QByteArray key("7E20AC63D98E41C0");
    struct Case { qsizetype plain; qsizetype cipher; };
    const Case cases[] = {{0, 0}, {1, 16}, {15, 16}, {16, 16}, {17, 32}, {48, 48}};
    for (const Case& c : cases) {
        const QByteArray plain(c.plain, 'p');
        const QByteArray cipher = TEncryptionAES::EncryptStringCBCAES(plain, key);
        EXPECT_EQ(cipher.size(), c.cipher) << c.plain;
        const QByteArray back = TEncryptionAES::DecryptStringCBCAES(cipher, key);
        EXPECT_EQ(back, plain + QByteArray(c.cipher - c.plain, '\0')) << c.plain;
    }
}

// Only the first 16 key bytes count: extra bytes change nothing, a different 16th byte changes the
// result, and a key shorter than 16 bytes, the empty one included, throws std::invalid_argument in
// both directions.
TEST(EncryptionAES, CbcKeyIsTheFirstSixteenBytes)
{
    const QByteArray data("some configuration bytes");
    const QByteArray key("0123456789ABCDEF");
    EXPECT_EQ(TEncryptionAES::EncryptStringCBCAES(data, key + "tail"), TEncryptionAES::EncryptStringCBCAES(data, key));
    EXPECT_NE(TEncryptionAES::EncryptStringCBCAES(data, "0123456789ABCDEX"), TEncryptionAES::EncryptStringCBCAES(data, key));
    EXPECT_THROW(TEncryptionAES::EncryptStringCBCAES(data, key.left(15)), std::invalid_argument);
    EXPECT_THROW(TEncryptionAES::DecryptStringCBCAES(QByteArray(16, 'x'), QByteArray()), std::invalid_argument);
}

// Cipher text must be whole 16-byte blocks; any other length throws std::invalid_argument.
TEST(EncryptionAES, CbcDecryptRefusesPartialBlocks)
{
    const QByteArray key("0123456789ABCDEF");
    for (const qsizetype size : {1, 15, 17, 31})
        EXPECT_THROW(TEncryptionAES::DecryptStringCBCAES(QByteArray(size, 'c'), key), std::invalid_argument) << size;
}

// ---------------------------------------------------------------------------------------------
// Password form (password key)

TEST(EncryptionAES, PasswordKnownAnswersUnderThePasswordKey)
{
    // Under the default password key the stored form is Base64 of the cipher blocks; 24 characters
    // hold one block.
    struct Case { QString password; QString stored; };
    const Case cases[] = {
        {QStringLiteral("1234"), QStringLiteral("EpXXAlOwMj70Fg+ZjSwtMA==")},
        {QStringLiteral("p\u00E4ssw\u00F6rd\u20AC"), QStringLiteral("jDJf1pX9ymw88iwl8bdwvg==")},   // UTF-8 bytes
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TEncryptionAES::EncryptPassword(c.password), c.stored);
        EXPECT_EQ(TEncryptionAES::DecryptPassword(c.stored), c.password);
    }
}

// The block count follows the UTF-8 byte count: up to 16 bytes is one block, 24 Base64 characters;
// 17 or 18 bytes need two blocks, 32 bytes, which makes 44 characters; an empty password stays
// empty.
TEST(EncryptionAES, PasswordLengthsFollowUtf8Bytes)
{
    struct Case { QString password; qsizetype base64; };
    const Case cases[] = {
        {QString(), 0},
        {QString(15, QLatin1Char('a')), 24},
        {QString(16, QLatin1Char('a')), 24},
        {QString(8, QChar(0x00E4)), 24},    // 8 characters, 16 UTF-8 bytes
        {QString(17, QLatin1Char('a')), 44},
        {QString(9, QChar(0x00E4)), 44},    // 9 characters, 18 UTF-8 bytes
    };
    for (const Case& c : cases) {
        const QString stored = TEncryptionAES::EncryptPassword(c.password);
        EXPECT_EQ(stored.size(), c.base64) << c.password.toStdString();
        if (c.base64 == 24) {
            // 16 bytes leave one byte after five whole 3-byte groups, so two padding characters
            // close the text.
            EXPECT_TRUE(stored.endsWith(QLatin1String("==")));
        }
        EXPECT_EQ(TEncryptionAES::DecryptPassword(stored), c.password) << c.password.toStdString();
    }
}

// After decryption, blanks and control characters at both ends are removed while inner blanks
// stay; a text made only of such characters comes back empty, and characters outside the BMP
// survive.
TEST(EncryptionAES, PasswordRoundTripTrimsControlCharactersAndBlanks)
{
    struct Case { QString password; QString back; };
    const Case cases[] = {
        {QStringLiteral("secret"), QStringLiteral("secret")},
        {QStringLiteral("two words"), QStringLiteral("two words")},
        {QStringLiteral("  padded\t "), QStringLiteral("padded")},
        {QStringLiteral("\u20AC\u4E2D\U0001F600"), QStringLiteral("\u20AC\u4E2D\U0001F600")},
        {QStringLiteral(" \n "), QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TEncryptionAES::DecryptPassword(TEncryptionAES::EncryptPassword(c.password)), c.back)
            << c.password.toStdString();
}

TEST(EncryptionAES, DecryptPasswordGivesEmptyTextForGarbage)
{
    const QString garbage[] = {
        QString(),
        QStringLiteral("not base64!"),
        QStringLiteral("QUJD"),                          // 3 bytes: no whole block
        QStringLiteral("AAAAAAAAAAAAAAAAAAAAAA=="),      // a block that decrypts to invalid UTF-8
        QStringLiteral("===="),
        QStringLiteral("EpXX AlOwMj70Fg+ZjSwtMA=="),
        QString(QChar(0xD800)),
        QString(70000, QLatin1Char('A')),                // beyond the 16-bit limit
        QStringLiteral("\u00E9\u00E9\u00E9\u00E9"),
    };
    for (const QString& g : garbage) {
        // Preset, so an empty result can only come from the call itself.
        QString result = QStringLiteral("unset");
        // Never throws: every unreadable stored form gives an empty text.
        EXPECT_NO_THROW(result = TEncryptionAES::DecryptPassword(g));
        EXPECT_TRUE(result.isEmpty()) << g.left(40).toStdString();
    }
}

TEST_F(DeploymentKeys, PasswordsUseTheConfiguredPasswordKey)
{
    // Stored under the default password key, before the keys are switched.
    const QString stored = TEncryptionAES::EncryptPassword(QStringLiteral("1234"));
    UseKeys(QStringLiteral("E1076B3FD24C8850A9D31E6B04C7F28E"), QStringLiteral("0000000000000000"));
    // After the switch the same password encrypts differently, and the old stored form no longer
    // decrypts to it.
    EXPECT_NE(TEncryptionAES::EncryptPassword(QStringLiteral("1234")), stored);
    EXPECT_NE(TEncryptionAES::DecryptPassword(stored), QStringLiteral("1234"));
}

// ---------------------------------------------------------------------------------------------
// MD5

TEST(HasherMD5, Rfc1321TestSuite)
{
    // The RFC 1321 test suite; digests come out as 32 uppercase hex characters.
    struct Case { const char* data; const char* digest; };
    const Case cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(THasherMD5::HashMD5(c.data, qsizetype(strlen(c.data))), QLatin1String(c.digest)) << c.data;
        // For ASCII text the text overload gives the same digest as the buffer overload.
        EXPECT_EQ(THasherMD5::HashMD5(QString::fromLatin1(c.data)), QLatin1String(c.digest)) << c.data;
    }
}

TEST(HasherMD5, TextFormHashesSingleByteForm)
{
    // The text overload hashes the single-byte form: é is the one byte E9, not its two UTF-8
    // bytes.
    EXPECT_EQ(THasherMD5::HashMD5(QStringLiteral("\u00E9")), QStringLiteral("3406877694691DDD1DFB0ACA54681407"));
    const QByteArray binary = Hex("00ff80");
    // The bytes include a NUL and values above 0x7F, which the Latin-1 text keeps byte for byte.
    EXPECT_EQ(THasherMD5::HashMD5(QString::fromLatin1(binary)), THasherMD5::HashMD5(binary.constData(), binary.size()));
}

TEST(HasherMD5, BufferEdgeCases)
{
    // nullptr with length 0 counts as empty input; a negative length, or nullptr with a positive
    // one, throws std::invalid_argument.
    EXPECT_EQ(THasherMD5::HashMD5(nullptr, 0), QStringLiteral("D41D8CD98F00B204E9800998ECF8427E"));
    EXPECT_THROW(THasherMD5::HashMD5("abc", -1), std::invalid_argument);
    EXPECT_THROW(THasherMD5::HashMD5(nullptr, 3), std::invalid_argument);
}

// ---------------------------------------------------------------------------------------------
// Base64

TEST(Base64Encoder, Rfc4648Vectors)
{
    // The RFC 4648 vectors, each encoded and then decoded back.
    struct Case { const char* data; const char* base64; };
    const Case cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TBase64Encoder::EncodeBytes(c.data), QByteArray(c.base64)) << c.data;
        EXPECT_EQ(TBase64Encoder::DecodeBytes(c.base64), QByteArray(c.data)) << c.base64;
    }
}

TEST(Base64Encoder, StandardAlphabetAndAllByteValues)
{
    // 0xFB 0xFF encode to "+/8=", which uses the standard alphabet, not the URL-safe one.
    EXPECT_EQ(TBase64Encoder::EncodeBytes(Hex("fbff")), QByteArray("+/8="));
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    const QByteArray encoded = TBase64Encoder::EncodeBytes(all);
    // 256 bytes are 85 full 3-byte groups plus 1 byte, so 86 groups of 4 make 344 characters, with
    // no line breaks.
    EXPECT_EQ(encoded.size(), 344);
    EXPECT_EQ(encoded.indexOf('\n'), -1);
    EXPECT_EQ(TBase64Encoder::DecodeBytes(encoded), all);
}

// Decoding stops at the last whole group of four and drops a shorter tail, even a newline:
// "Zm9vYg" gives "foo".
TEST(Base64Encoder, DecodeReadsWholeGroupsOnly)
{
    struct Case { const char* base64; const char* data; };
    const Case cases[] = {
        {"Zm9vYg", "foo"}, {"Zm9vY", "foo"}, {"Zm9vYmF", "foo"}, {"Zg=", ""}, {"Zm9v\n", "foo"},
        {"Zg==Zg==", "ff"}, {"Zm8=Zm9v", "fofoo"},   // padding may end any group
    };
    for (const Case& c : cases)
        EXPECT_EQ(TBase64Encoder::DecodeBytes(c.base64), QByteArray(c.data)) << c.base64;
}

// Inside a whole group each character must be in the standard alphabet and padding may only close
// it, or std::invalid_argument is thrown: URL-safe '-' and '_', blanks, a newline, NUL, non-ASCII
// bytes, "=Zg=", "Zg=a", and three or four '='.
TEST(Base64Encoder, DecodeRefusesCharactersOutsideTheAlphabet)
{
    const QByteArray bad[] = {
        "Zm9\n", "Zm 9", "Zm9-", "Zm9_", "Zg=a", "=Zg=", "Z===", "====", "Zm9vYg==Zm9\x01",
        QByteArray("Zm\0v", 4), QByteArray("Zm\xC3\xA9"),
    };
    for (const QByteArray& b : bad)
        EXPECT_THROW(TBase64Encoder::DecodeBytes(b), std::invalid_argument) << b.toHex().constData();
}

// The largest accepted input encodes to 65532 characters, the largest multiple of four below
// 65536; one byte more throws std::range_error.
TEST(Base64Encoder, SixteenBitLengthLimits)
{
    const QByteArray maxPlain(TBase64Encoder::MaxEncodeBytes, '\x5A');
    const QByteArray encoded = TBase64Encoder::EncodeBytes(maxPlain);
    EXPECT_EQ(encoded.size(), 65532);
    EXPECT_THROW(TBase64Encoder::EncodeBytes(maxPlain + 'x'), std::range_error);

    // Up to 65535 characters are accepted, and the three extra 'A' form a partial group that is
    // dropped; one more makes 65536 characters and throws, even though the last group is then
    // whole.
    EXPECT_EQ(TBase64Encoder::DecodeBytes(encoded + "AAA"), maxPlain);   // 65535 characters
    EXPECT_THROW(TBase64Encoder::DecodeBytes(encoded + "AAAA"), std::range_error);
}

// Text goes through its UTF-8 bytes: é is C3 A9, which encodes to "w6k=".
TEST(Base64Encoder, Utf8Forms)
{
    struct Case { QString text; const char* base64; };
    const Case cases[] = {
        {QString(), ""},
        {QStringLiteral("\u00E9"), "w6k="},
        {QStringLiteral("\u20AC"), "4oKs"},
        {QStringLiteral("SMS:+48 \u00F3\u0142"), "U01TOis0OCDDs8WC"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TBase64Encoder::EncodeUTF8(c.text), QByteArray(c.base64)) << c.base64;
        EXPECT_EQ(TBase64Encoder::DecodeUTF8(c.base64), c.text) << c.base64;
    }
}
