/*
 * Builds and checks Kestrel packets. A packet is a run of "NAME=value#" fields, then "CRC=" with a
 * 32-hex-digit tag, then "##". The tag is one AES-ECB block holding a checksum over the field
 * names and values, the packet counter, four session bytes, filler and a random byte, encrypted
 * under a key that begins with that checksum. Checking recomputes the checksum, rebuilds the key,
 * decrypts the tag and compares its first two bytes. RemFields cuts data into base64 "REM="
 * fields, and the stream decoder splits received bytes into packets at each "##".
 */
#include "Kestrel.Codec.h"

#include "Common.AES.h"
#include "Common.Base64.h"
#include "Common.CRC.h"
#include "Common.Deployment.h"

#include <QRandomGenerator>

#include <cctype>

TKestrelSecrets TKestrelSecrets::FromDeployment()
{
    const TDeployment& d = TDeployment::Instance();
    TKestrelSecrets s;
    // The start value is read as hex; if it cannot be parsed, QString::toUInt gives 0.
    s.ChecksumStart = uint16_t(d.Value(TDeployment::kKestrelChecksumStart).toUInt(nullptr, 16));
    s.KeyTail = d.HexValue(TDeployment::kKestrelKeyTail);
    s.Filler = d.HexValue(TDeployment::kKestrelFiller);
    return s;
}

bool TKestrelCodec::IsAscii(const QByteArray& bytes)
{
    for (const char c : bytes)
        if (uint8_t(c) >= 0x80)
            return false;
    return true;
}

uint16_t TKestrelCodec::CalculateCrc(const QByteArray& packet) const
{
    uint16_t crc = m_Secrets.ChecksumStart;
    const QList<QByteArray> pieces = packet.split('#');
    if (pieces.size() < 2)
        return crc;
    // The piece after the last '#' is never hashed. Built fields "A=1#B=2#" split into "A=1",
    // "B=2" and "", and a received "A=1#B=2#CRC=..." splits into "A=1", "B=2" and the CRC piece.
    // Both sides therefore hash the same two fields, but only if the fields end with '#'.
    for (qsizetype i = 0; i + 1 < pieces.size(); ++i) {
        const QByteArray& piece = pieces[i];
        const qsizetype eq = piece.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray name = piece.left(eq);
        if (name == "CRC")
            continue;
        crc = TCrcCalculator::GetKestrelCRC16(QString::fromLatin1(name), crc);
        crc = TCrcCalculator::GetKestrelCRC16(QString::fromLatin1(piece.mid(eq + 1)), crc);
    }
    return crc;
}

QByteArray TKestrelCodec::KeyFor(uint16_t checksum) const
{
    QByteArray key;
    key.reserve(16);
    // Key layout: the checksum low byte first (0x1234 gives 0x34, 0x12), then up to 14 bytes of
    // KeyTail, then zeros up to 16 bytes.
    key.append(char(checksum & 0xFF));
    key.append(char(checksum >> 8));
    key.append(m_Secrets.KeyTail.left(14));
    key.append(QByteArray(16 - key.size(), '\0'));
    return key;
}

QByteArray TKestrelCodec::CreateCrcTag(uint16_t checksum, uint16_t counter, const QByteArray& session, int random) const
{
    uint8_t plain[16] = {};
    plain[0] = uint8_t(checksum & 0xFF);
    plain[1] = uint8_t(checksum >> 8);
    // The counter is big-endian, while the checksum above is little-endian.
    plain[2] = uint8_t(counter >> 8);
    plain[3] = uint8_t(counter & 0xFF);
    // The first 8 hex digits of the session become 4 bytes, cut or zero-padded to exactly 4.
    const QByteArray sessionBytes = QByteArray::fromHex(session.left(8)).leftJustified(4, '\0', true);
    for (int i = 0; i < 4; ++i)
        plain[4 + i] = uint8_t(sessionBytes[i]);
    for (int i = 0; i < 7; ++i)
        plain[8 + i] = i < m_Secrets.Filler.size() ? uint8_t(m_Secrets.Filler[i]) : 0;
    // A given random value is capped at 254; a negative one means a draw from 0 to 254.
    plain[15] = uint8_t(random >= 0 ? std::min(random, 254) : int(QRandomGenerator::global()->bounded(255)));
    const QByteArray key = KeyFor(checksum);
    uint8_t cipher[16];
    TEncryptionAES::EncryptWithECBAES(reinterpret_cast<const uint8_t*>(key.constData()), plain, cipher);
    return QByteArray(reinterpret_cast<const char*>(cipher), 16).toHex().toUpper();
}

TKestrelCodec::TCheck TKestrelCodec::CheckCrcTag(const QByteArray& packet) const
{
    TCheck c;
    c.Checksum = CalculateCrc(packet);
    // The checksum is filled in even when the tag is missing or malformed. Counter and Session are
    // set only after a successful decrypt.
    const qsizetype at = packet.indexOf("#CRC=");
    if (at < 0) {
        c.Result = QStringLiteral("no tag");
        return c;
    }
    const QByteArray hex = packet.mid(at + 5, TagHexDigits);
    bool hexOk = hex.size() == TagHexDigits;
    for (const char ch : hex)
        hexOk = hexOk && std::isxdigit(uint8_t(ch));
    if (!hexOk) {
        c.Result = QStringLiteral("tag is not 32 hex digits");
        return c;
    }
    const QByteArray cipher = QByteArray::fromHex(hex);
    const QByteArray key = KeyFor(c.Checksum);
    uint8_t plain[16];
    TEncryptionAES::DecryptWithECBAES(reinterpret_cast<const uint8_t*>(key.constData()),
                                      reinterpret_cast<const uint8_t*>(cipher.constData()), plain);
    c.Counter = uint16_t((plain[2] << 8) | plain[3]);
    c.Session = QByteArray(reinterpret_cast<const char*>(plain + 4), 4).toHex().toUpper();
    // Only the checksum bytes decide Ok; the counter and session are returned unchecked.
    c.Ok = plain[0] == uint8_t(c.Checksum & 0xFF) && plain[1] == uint8_t(c.Checksum >> 8);
    c.Result = c.Ok ? QStringLiteral("OK")
                    : QStringLiteral("checksum %1 <> %2")
                          .arg(plain[0] | (plain[1] << 8), 4, 16, QLatin1Char('0'))
                          .arg(c.Checksum, 4, 16, QLatin1Char('0'))
                          .toUpper();
    return c;
}

QByteArray TKestrelCodec::Packet(const QByteArray& fields, uint16_t counter, const QByteArray& session, int random) const
{
    // An embedded "##" would end the packet early in the stream decoder, so such fields give an
    // empty packet.
    if (!IsAscii(fields) || fields.contains("##"))
        return QByteArray();
    QByteArray out;
    out.reserve(fields.size() + 4 + TagHexDigits + 2);
    out.append(fields);
    out.append("CRC=");
    out.append(CreateCrcTag(CalculateCrc(fields), counter, session, random));
    out.append("##");
    return out;
}

QList<QByteArray> TKestrelCodec::RemFields(const QByteArray& data)
{
    QList<QByteArray> out;
    // Each field carries at most RemPieceBytes raw bytes; 2.5 pieces of data give 3 fields, the
    // last one shorter. Empty data gives no fields.
    for (qsizetype at = 0; at < data.size(); at += RemPieceBytes)
        out << QByteArray("REM=") + TBase64Encoder::EncodeBytes(data.mid(at, RemPieceBytes)) + '#';
    return out;
}

bool TKestrelCodec::RemValue(const QByteArray& packet, QByteArray* base64)
{
    if (!packet.contains("REM="))
        return false;
    for (const QByteArray& piece : packet.split('#'))
        if (piece.contains("REM=")) {
            *base64 = piece.mid(4);
            return true;
        }
    return false;
}

QByteArray TKestrelCodec::FieldValue(const QByteArray& packet, const QByteArray& name)
{
    for (const QByteArray& piece : packet.split('#'))
        if (piece.startsWith(name) && piece.size() > name.size() && piece[name.size()] == '=')
            return piece.mid(name.size() + 1);
    return QByteArray();
}

bool TKestrelStreamDecoder::Feed(const QByteArray& bytes, QList<QByteArray>* packets)
{
    m_Buffer.append(bytes);
    qsizetype from = 0;
    for (;;) {
        // Packets are returned without their "##". For "A=1##B=", "A=1" is returned and "B=" waits
        // for more bytes. A leftover longer than MaxPendingBytes is dropped, and the call returns
        // false.
        const qsizetype end = m_Buffer.indexOf("##", from);
        if (end < 0)
            break;
        packets->append(m_Buffer.mid(from, end - from));
        from = end + 2;
    }
    if (from > 0)
        m_Buffer.remove(0, from);
    if (m_Buffer.size() > MaxPendingBytes) {
        m_Buffer.clear();
        return false;
    }
    return true;
}
