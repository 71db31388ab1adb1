#pragma once
// AES-128 as the module and the registry use it. The block cipher itself is OpenSSL's; this
// class fixes keys, modes, the zero IV, the zero padding and the text forms around them.
// Every call builds and releases its own cipher context, so all of it is safe from any thread.
// The field key and the password key are deployment settings (TDeployment), never literals.

#include <QByteArray>
#include <QString>

#include <cstdint>

class TEncryptionAES {
public:
    // One 16-byte block with the caller's 16-byte key. in16 and out16 may be the same buffer.
    static void EncryptWithECBAES(const uint8_t* key16, const uint8_t* in16, uint8_t* out16);
    static void DecryptWithECBAES(const uint8_t* key16, const uint8_t* in16, uint8_t* out16);

    // Field texts (access-point PIN, user passwords, protected log lines): the single-byte
    // text is zero-padded to whole blocks, each block encrypted on its own under the field key,
    // and written as upper-case hex (32 digits per block; empty stays empty).
    static QByteArray EncryptStringECBAES(const QByteArray& plainText);
    // Reverse of the above. Hex digits of either case; a length that is not a multiple of 32 is
    // filled up with '0'. The padding comes back as trailing NULs. A pair that is not two hex
    // digits throws std::invalid_argument.
    static QByteArray DecryptStringECBAES(const QByteArray& cypherText);

    // CBC with a zero IV per call and zero padding to whole blocks (none added when aligned).
    // The first 16 bytes of key are the AES key; a shorter key throws std::invalid_argument.
    static QByteArray EncryptStringCBCAES(const QByteArray& data, const QByteArray& key);
    // Keeps the length (and so the padding). Data that is not whole blocks throws
    // std::invalid_argument.
    static QByteArray DecryptStringCBCAES(const QByteArray& data, const QByteArray& key);

    // The form module passwords are stored in: UTF-8 bytes, CBC under the password key, Base64.
    static QString EncryptPassword(const QString& password);
    // Never throws: empty input, bad Base64, ciphertext that is not whole blocks, or a result
    // that is not valid UTF-8 (a wrong key or corrupted value) all give an empty text. Characters
    // 0..32 are trimmed from both ends, which drops the zero padding.
    static QString DecryptPassword(const QString& encryptedPassword) noexcept;
};
