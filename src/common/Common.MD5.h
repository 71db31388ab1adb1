#pragma once
// MD5 digests as the module and the registry compare them: 32 upper-case hex digits.
// Each call uses its own digest context, so it is safe from any thread.

#include <QString>

class THasherMD5 {
public:
    // count < 0, or data null with count > 0, throws std::invalid_argument.
    static QString HashMD5(const void* data, qsizetype count);
    // Digest of the single-byte (Latin-1) form of the text.
    static QString HashMD5(const QString& data);
};
