#include "Common.Base64.h"

#include <stdexcept>

namespace {

bool InAlphabet(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// True when the group of four ends in padding; throws when it is not a valid group at all.
bool CheckGroup(const char* g)
{
    if (!InAlphabet(g[0]) || !InAlphabet(g[1]))
        throw std::invalid_argument("invalid Base64 group");
    if (g[2] == '=') {
        if (g[3] != '=')
            throw std::invalid_argument("invalid Base64 padding");
        return true;
    }
    if (!InAlphabet(g[2]))
        throw std::invalid_argument("invalid Base64 group");
    if (g[3] == '=')
        return true;
    if (!InAlphabet(g[3]))
        throw std::invalid_argument("invalid Base64 group");
    return false;
}

} // namespace

QByteArray TBase64Encoder::EncodeBytes(const QByteArray& data)
{
    if (data.size() > MaxEncodeBytes)
        throw std::range_error("Base64 input longer than 49149 bytes");
    return data.toBase64(QByteArray::Base64Encoding);
}

QByteArray TBase64Encoder::DecodeBytes(const QByteArray& base64)
{
    if (base64.size() > MaxDecodeChars)
        throw std::range_error("Base64 text longer than 65535 characters");

    const qsizetype whole = base64.size() - base64.size() % 4;
    const char* text = base64.constData();
    QByteArray out;
    out.reserve(whole / 4 * 3);
    // Qt decodes runs of checked groups; a run ends after each padded group, since Qt does not
    // read padding inside a text as the end of one group.
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < whole; i += 4) {
        if (CheckGroup(text + i)) {
            out.append(QByteArray::fromBase64(QByteArray::fromRawData(text + runStart, i + 4 - runStart)));
            runStart = i + 4;
        }
    }
    if (runStart < whole)
        out.append(QByteArray::fromBase64(QByteArray::fromRawData(text + runStart, whole - runStart)));
    return out;
}

QByteArray TBase64Encoder::EncodeUTF8(const QString& text) { return EncodeBytes(text.toUtf8()); }

QString TBase64Encoder::DecodeUTF8(const QByteArray& base64) { return QString::fromUtf8(DecodeBytes(base64)); }
