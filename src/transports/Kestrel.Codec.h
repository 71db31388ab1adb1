#pragma once
// Kestrel server messages ("packets") on the wire, shared by the client and the simulator's
// server: fields "NAME=VALUE#", then the tag field "CRC=" with 32 upper-case hex digits, then
// "##". The tag is one AES-128 block carrying the packet's checksum, the sender's package
// counter and session, a fixed filler and a random byte, encrypted under a key made of the
// checksum and a fixed tail; a receiver checks it against the checksum it computes itself.
// The checksum start, the key tail and the filler are deployment settings (TDeployment).
//
// The checksum is taken over the single-byte form of the text, while packets travel as UTF-8:
// the two agree only for ASCII, so a field list or a received packet with any other byte is
// refused rather than guessed at.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>

struct TKestrelSecrets {
    uint16_t ChecksumStart = 0;
    QByteArray KeyTail;   // 14 bytes
    QByteArray Filler;    // 7 bytes
    // The deployment's values.
    static TKestrelSecrets FromDeployment();
};

class TKestrelCodec {
public:
    static constexpr qsizetype TagHexDigits = 32;
    // Module data is sent in pieces of this many bytes, each as one "REM=" packet.
    static constexpr qsizetype RemPieceBytes = 240;
    static constexpr const char* NoSession = "00000000";

    explicit TKestrelCodec(const TKestrelSecrets& secrets = TKestrelSecrets::FromDeployment()) : m_Secrets(secrets) {}

    // The checksum of a field list or of a received packet (without its "##"): every piece
    // between "#" but the last, that holds "=" and is not the tag field, name then value.
    uint16_t CalculateCrc(const QByteArray& packet) const;

    // The 32 hex digits of the tag for a checksum. random is 0..254; a negative one draws it.
    QByteArray CreateCrcTag(uint16_t checksum, uint16_t counter, const QByteArray& session, int random = -1) const;

    struct TCheck {
        bool Ok = false;
        uint16_t Checksum = 0;    // computed over the packet
        uint16_t Counter = 0;     // from the tag (when it could be decrypted)
        QByteArray Session;       // 8 upper-case hex digits from the tag
        QString Result;           // what failed, for the log
    };
    // Checks the tag of a received packet (the text before its "##").
    TCheck CheckCrcTag(const QByteArray& packet) const;

    // The whole packet for a field list ending in "#": fields, "CRC=", tag, "##". Empty when
    // the list holds a byte outside ASCII or "##" inside a field.
    QByteArray Packet(const QByteArray& fields, uint16_t counter, const QByteArray& session, int random = -1) const;

    // The "REM=" field lists that carry data to the module: Base64 of 240-byte pieces.
    static QList<QByteArray> RemFields(const QByteArray& data);
    // The Base64 text of the first piece that holds "REM=" (after its first four characters),
    // false when there is none.
    static bool RemValue(const QByteArray& packet, QByteArray* base64);

    // The next package counter: 1..65535, then 1 again.
    static uint16_t NextCounter(uint16_t counter) { return counter >= 65535 ? 1 : uint16_t(counter + 1); }

    static bool IsAscii(const QByteArray& bytes);
    // The value of the first field with this name, empty when none.
    static QByteArray FieldValue(const QByteArray& packet, const QByteArray& name);

private:
    QByteArray KeyFor(uint16_t checksum) const;
    TKestrelSecrets m_Secrets;
};

// Cuts a received byte stream into packets at "##". TCP is a stream: a packet may arrive over
// many reads and a read may hold many packets; what follows the last "##" waits for the next
// read. The wait is bounded: text that grows beyond MaxPendingBytes without a "##" is an error
// of the peer, reported by Feed and the pending text dropped.
class TKestrelStreamDecoder {
public:
    static constexpr qsizetype MaxPendingBytes = 65536;

    // Appends the packets the bytes complete (without "##"); false when the pending text
    // overflowed (the packets completed before that are still appended).
    bool Feed(const QByteArray& bytes, QList<QByteArray>* packets);
    void Reset() { m_Buffer.clear(); }
    qsizetype Pending() const { return m_Buffer.size(); }

private:
    QByteArray m_Buffer;
};
