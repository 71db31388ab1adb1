// Stored field texts, stored passwords and Base64 command texts come from module replies,
// files and the registry: decoding them must never crash, whatever the bytes.

#include "Common.AES.h"
#include "Common.Base64.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    try {
        const QByteArray plain = TEncryptionAES::DecryptStringECBAES(input);
        // Whole blocks of the text filled up to 32 digits each.
        if (plain.size() != (input.size() + 31) / 32 * 16)
            __builtin_trap();
    } catch (const std::invalid_argument&) {
    }

    try {
        const QByteArray decoded = TBase64Encoder::DecodeBytes(input);
        if (decoded.size() > input.size() / 4 * 3)
            __builtin_trap();
        // A decodable text re-encodes to something that decodes to the same bytes.
        if (TBase64Encoder::DecodeBytes(TBase64Encoder::EncodeBytes(decoded)) != decoded)
            __builtin_trap();
    } catch (const std::invalid_argument&) {
    } catch (const std::range_error&) {
    }

    // Must not throw at all (noexcept would terminate).
    (void)TEncryptionAES::DecryptPassword(QString::fromUtf8(input));
    (void)TEncryptionAES::DecryptPassword(QString::fromLatin1(input));
    return 0;
}
