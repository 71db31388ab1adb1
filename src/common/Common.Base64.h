#pragma once
// Base64 with the standard alphabet and '=' padding, no line breaks. Lengths are 16-bit on the
// module side, hence the limits below.

#include <QByteArray>
#include <QString>

class TBase64Encoder {
public:
    static constexpr qsizetype MaxEncodeBytes = 49149;   // its Base64 form, 65532 chars, fits 16 bits
    static constexpr qsizetype MaxDecodeChars = 65535;

    // More than MaxEncodeBytes throws std::range_error.
    static QByteArray EncodeBytes(const QByteArray& data);

    // Reads whole groups of 4 characters; a trailing incomplete group is ignored unread.
    // Each group is decoded on its own, so "xx==" or "xxx=" may end any group, not only the
    // last one. Anything else is refused with std::invalid_argument rather than skipped: a
    // character outside the alphabet (line breaks and spaces included), '=' in the first two
    // places of a group, or '=' followed by anything but '='. Skipping would turn damaged text
    // into wrong bytes, and a stored password must rather fail to decode. More than
    // MaxDecodeChars throws std::range_error.
    static QByteArray DecodeBytes(const QByteArray& base64);

    // Base64 of the UTF-8 bytes of the text, and back.
    static QByteArray EncodeUTF8(const QString& text);
    static QString DecodeUTF8(const QByteArray& base64);
};
