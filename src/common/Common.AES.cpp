/*
 * Wraps OpenSSL's AES-128 in the fixed forms the module uses, with every public call ending in
 * RunCipher, which builds a fresh context, turns padding off and runs whole blocks in place.
 * Around it the string calls do their own zero padding and text forms. ECB field texts become
 * upper-case hex under the deployment field key, CBC data uses a zero IV under the caller's key,
 * and passwords are CBC under the deployment password key, then Base64. Input checks throw before
 * any cipher work, and only DecryptPassword turns every failure into an empty text.
 */
#include "Common.AES.h"

#include "Common.Base64.h"
#include "Common.Deployment.h"

#include <openssl/evp.h>

#include <QStringDecoder>

#include <algorithm>
#include <climits>
#include <memory>
#include <stdexcept>

namespace {

constexpr qsizetype kBlock = 16;

struct TCipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using TCipherCtx = std::unique_ptr<EVP_CIPHER_CTX, TCipherCtxFree>;

// Runs a whole number of blocks through a fresh context with padding off. OpenSSL allows
// out == in for block modes, which the single-block functions rely on.
void RunCipher(const EVP_CIPHER* cipher, bool encrypt, const uint8_t* key, const uint8_t* iv,
               const uint8_t* in, qsizetype length, uint8_t* out)
{
    // TCipherCtx frees the context on every way out, the throws below included.
    TCipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        throw std::bad_alloc();
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, iv, encrypt ? 1 : 0) != 1
        || EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
        throw std::runtime_error("AES cipher initialisation failed");

    // EVP counts in int; feed very large inputs in block-aligned pieces (CBC state carries over).
    constexpr qsizetype kChunk = (INT_MAX / kBlock) * kBlock;
    qsizetype done = 0;
    while (done < length) {
        // kChunk is the largest multiple of 16 that fits an int, so every piece but the last stays
        // block-aligned; a 48-byte input is a single piece of 48.
        const int piece = static_cast<int>(std::min(length - done, kChunk));
        int written = 0;
        // With padding off an update must write exactly what it read; any other count means the
        // input was not whole blocks.
        if (EVP_CipherUpdate(ctx.get(), out + done, &written, in + done, piece) != 1 || written != piece)
            throw std::runtime_error("AES cipher update failed");
        done += piece;
    }
    uint8_t tail[kBlock];
    int finalLength = 0;
    // Final must write nothing here, since callers pass only whole blocks and no padding block is
    // added.
    if (EVP_CipherFinal_ex(ctx.get(), tail, &finalLength) != 1 || finalLength != 0)
        throw std::runtime_error("AES cipher finalisation failed");
}

const uint8_t* Bytes(const QByteArray& a) { return reinterpret_cast<const uint8_t*>(a.constData()); }
uint8_t* Bytes(QByteArray& a) { return reinterpret_cast<uint8_t*>(a.data()); }

// Pads 5 bytes to 16 and leaves 16 bytes as they are; empty stays empty, which callers test to
// return early.
QByteArray ZeroPadded(const QByteArray& data)
{
    QByteArray padded = data;
    const qsizetype rest = padded.size() % kBlock;
    if (rest != 0)
        padded.append(kBlock - rest, '\0');
    return padded;
}

// A longer key is cut, so a 32-byte key uses only its first 16 bytes.
QByteArray CheckedKey(const QByteArray& key)
{
    if (key.size() < kBlock)
        throw std::invalid_argument("AES key shorter than 16 bytes");
    return key.left(kBlock);
}

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

} // namespace

void TEncryptionAES::EncryptWithECBAES(const uint8_t* key16, const uint8_t* in16, uint8_t* out16)
{
    RunCipher(EVP_aes_128_ecb(), true, key16, nullptr, in16, kBlock, out16);
}

void TEncryptionAES::DecryptWithECBAES(const uint8_t* key16, const uint8_t* in16, uint8_t* out16)
{
    RunCipher(EVP_aes_128_ecb(), false, key16, nullptr, in16, kBlock, out16);
}

QByteArray TEncryptionAES::EncryptStringECBAES(const QByteArray& plainText)
{
    QByteArray data = ZeroPadded(plainText);
    if (data.isEmpty())
        return {};
    const QByteArray key = TDeployment::Instance().FieldKey();
    // ECB with padding off is exactly "each block on its own".
    RunCipher(EVP_aes_128_ecb(), true, Bytes(key), nullptr, Bytes(data), data.size(), Bytes(data));
    // Two hex digits per byte, so one 16-byte block gives 32 characters.
    return data.toHex().toUpper();
}

QByteArray TEncryptionAES::DecryptStringECBAES(const QByteArray& cypherText)
{
    QByteArray hex = cypherText;
    // A hex text of 40 digits has rest 8, so 24 '0' are appended and it becomes 64 digits, two
    // blocks; the length is then even, so hex[i + 1] below is always in range.
    const qsizetype rest = hex.size() % (2 * kBlock);
    if (rest != 0)
        hex.append(2 * kBlock - rest, '0');
    // QByteArray::fromHex skips what it cannot read; a corrupted field must not pass silently.
    for (qsizetype i = 0; i < hex.size(); i += 2) {
        if (!IsHexDigit(hex[i]) || !IsHexDigit(hex[i + 1]))
            throw std::invalid_argument("cipher text holds a pair that is not hexadecimal");
    }
    QByteArray data = QByteArray::fromHex(hex);
    if (data.isEmpty())
        return {};
    const QByteArray key = TDeployment::Instance().FieldKey();
    RunCipher(EVP_aes_128_ecb(), false, Bytes(key), nullptr, Bytes(data), data.size(), Bytes(data));
    return data;
}

QByteArray TEncryptionAES::EncryptStringCBCAES(const QByteArray& data, const QByteArray& key)
{
    const QByteArray k = CheckedKey(key);
    QByteArray out = ZeroPadded(data);
    if (out.isEmpty())
        return {};
    // A fresh zero IV on each call means the same data and key always give the same ciphertext.
    const uint8_t iv[kBlock] = {};
    RunCipher(EVP_aes_128_cbc(), true, Bytes(k), iv, Bytes(out), out.size(), Bytes(out));
    return out;
}

QByteArray TEncryptionAES::DecryptStringCBCAES(const QByteArray& data, const QByteArray& key)
{
    const QByteArray k = CheckedKey(key);
    // Empty data has size 0, passes this check and returns empty below.
    if (data.size() % kBlock != 0)
        throw std::invalid_argument("CBC cipher text is not a whole number of blocks");
    if (data.isEmpty())
        return {};
    QByteArray out = data;
    const uint8_t iv[kBlock] = {};
    RunCipher(EVP_aes_128_cbc(), false, Bytes(k), iv, Bytes(out), out.size(), Bytes(out));
    return out;
}

QString TEncryptionAES::EncryptPassword(const QString& password)
{
    const QByteArray cipher = EncryptStringCBCAES(password.toUtf8(), TDeployment::Instance().PasswordKey());
    // EncodeBytes throws std::range_error above 49149 bytes, so unlike DecryptPassword this call
    // can throw.
    return QString::fromLatin1(TBase64Encoder::EncodeBytes(cipher));
}

QString TEncryptionAES::DecryptPassword(const QString& encryptedPassword) noexcept
{
    try {
        if (encryptedPassword.isEmpty())
            return {};
        // A Base64 or block-length failure throws here and ends in the catch below as an empty
        // text.
        const QByteArray cipher = TBase64Encoder::DecodeBytes(encryptedPassword.toUtf8());
        const QByteArray plain = DecryptStringCBCAES(cipher, TDeployment::Instance().PasswordKey());

        // Stateless: a sequence cut off at the end counts as an error too. A leading BOM is kept
        // because EncryptPassword kept it.
        QStringDecoder decoder(QStringDecoder::Utf8,
                               QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        const QString text = decoder.decode(plain);
        if (decoder.hasError())
            return {};

        qsizetype begin = 0;
        qsizetype end = text.size();
        // Characters 0..32 are trimmed, so "abc" followed by NUL padding gives "abc", but spaces
        // at either end of a password are lost too.
        while (begin < end && text[begin].unicode() <= 32)
            ++begin;
        while (end > begin && text[end - 1].unicode() <= 32)
            --end;
        return text.mid(begin, end - begin);
    } catch (...) {
        return {};
    }
}
