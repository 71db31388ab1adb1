/*
 * Builds and reads the QIV wire forms: Record lays out the clear 16-byte record, the message
 * builders cut text into short or long record sequences, and Frame and Unframe wrap one record as
 * an AES block between braces. On the receiving side, TQivFrameWindow finds frames in any byte
 * stream and decrypts them, and TQivMessageAssembler joins the records it yields back into
 * messages. The package counter is shared state: each message builder draws one value per short or
 * first record, while continuation records carry none.
 */
#include "Qiv.Codec.h"

#include "Common.AES.h"
#include "Common.Deployment.h"

#include <algorithm>
#include <cstring>

namespace {

// Writes the low 24 bits, most significant byte first; any bits above bit 23 are dropped. For
// example, 0x123456 gives 0x12, 0x34, 0x56.
void PutIdentifier(TQivRecord& r, int at, uint32_t id)
{
    r[at] = uint8_t(id >> 16);
    r[at + 1] = uint8_t(id >> 8);
    r[at + 2] = uint8_t(id);
}

uint32_t GetIdentifier(const TQivRecord& r, int at)
{
    return (uint32_t(r[at]) << 16) | (uint32_t(r[at + 1]) << 8) | uint32_t(r[at + 2]);
}

// The first record of a long message and its continuations.
void AppendLong(QList<TQivRecord>& out, const QByteArray& m, TQivPackageCounter& counter, uint32_t sender, uint32_t addressee)
{
    // Only the first record takes a counter value; continuations have no counter or identifier
    // bytes, so a long message advances the counter once.
    TQivRecord first = TQivCodec::Record(qkLongFirst, counter.Next(), sender, addressee);
    first[9] = 1;
    // MaxLongMessage (242) keeps the length within one byte.
    first[10] = uint8_t(m.size());
    const int head = std::min<int>(4, int(m.size()));
    std::memcpy(first.data() + 11, m.constData(), size_t(head));
    out << first;
    int at = head;
    // For example, 20 bytes: 4 go in the first record, then 16 remain (more than 13) for a
    // qkLongNext record of 13, then 3 remain for a qkLongLast record.
    while (at < m.size()) {
        const int remaining = int(m.size()) - at;
        TQivRecord next{};
        next[0] = '[';
        next[1] = remaining > TQivCodec::ContinuationBytes ? qkLongNext : qkLongLast;
        next[15] = ']';
        const int n = std::min(remaining, TQivCodec::ContinuationBytes);
        std::memcpy(next.data() + 2, m.constData() + at, size_t(n));
        out << next;
        at += n;
    }
    // A message that fits the first record still needs its last one to be complete.
    if (head == m.size()) {
        TQivRecord last{};
        last[0] = '[';
        last[1] = qkLongLast;
        last[15] = ']';
        out << last;
    }
}

} // namespace

TQivSecrets TQivSecrets::FromDeployment()
{
    const TDeployment& d = TDeployment::Instance();
    TQivSecrets s;
    // The deployment keeps only values of the right length (32, 10 and 2 hex digits).
    const QByteArray key = d.HexValue(TDeployment::kQivInitialKey);
    const QByteArray content = d.HexValue(TDeployment::kQivAuthContent);
    const QByteArray mask = d.HexValue(TDeployment::kQivCheckMask);
    // Copies at most 16 and 5 bytes. A shorter value leaves the remaining bytes zero, and an empty
    // mask value gives a mask of 0.
    std::memcpy(s.InitialKey.data(), key.constData(), size_t(std::min<qsizetype>(key.size(), 16)));
    std::memcpy(s.AuthContent.data(), content.constData(), size_t(std::min<qsizetype>(content.size(), 5)));
    s.CheckMask = mask.isEmpty() ? 0 : uint8_t(mask[0]);
    return s;
}

uint8_t TQivPackageCounter::Next()
{
    const uint8_t value = m_Value;
    // Returns the current value and then advances. After 255 the counter goes to 1, so 0 comes out
    // only after construction or Reset.
    m_Value = m_Value == 255 ? 1 : uint8_t(m_Value + 1);
    return value;
}

TQivKey TQivCodec::SessionKey(const TQivKey& initialKey, uint32_t ownIdentifier)
{
    TQivKey key = initialKey;
    // For example, identifier 0x123456 puts 0x12, 0x34, 0x56 in key bytes 0-2 and again in bytes
    // 13-15; bytes 3-12 keep the initial key.
    const uint8_t hi = uint8_t(ownIdentifier >> 16), me = uint8_t(ownIdentifier >> 8), lo = uint8_t(ownIdentifier);
    key[0] = hi;
    key[1] = me;
    key[2] = lo;
    key[13] = hi;
    key[14] = me;
    key[15] = lo;
    return key;
}

QByteArray TQivCodec::Frame(const TQivRecord& record, const TQivKey& key)
{
    QByteArray frame(FrameSize, '\0');
    frame[0] = '{';
    frame[17] = '}';
    TEncryptionAES::EncryptWithECBAES(key.data(), record.data(), reinterpret_cast<uint8_t*>(frame.data() + 1));
    return frame;
}

bool TQivCodec::Unframe(const uint8_t* frame, const TQivKey& key, TQivRecord* record)
{
    // The braces are checked before decrypting, and the bracket check after it. A frame under the
    // wrong key almost never decrypts to "[" ... "]", which is how TQivFrameWindow tells keys
    // apart.
    if (frame[0] != '{' || frame[17] != '}')
        return false;
    TQivRecord plain{};
    TEncryptionAES::DecryptWithECBAES(key.data(), frame + 1, plain.data());
    if (plain[0] != '[' || plain[15] != ']')
        return false;
    *record = plain;
    return true;
}

TQivRecord TQivCodec::Record(uint8_t kind, uint8_t counter, uint32_t sender, uint32_t addressee)
{
    TQivRecord r{};
    r[0] = '[';
    r[1] = kind;
    r[2] = counter;
    PutIdentifier(r, 3, sender);
    PutIdentifier(r, 6, addressee);
    r[15] = ']';
    return r;
}

uint32_t TQivCodec::Sender(const TQivRecord& r) { return GetIdentifier(r, 3); }

uint32_t TQivCodec::Addressee(const TQivRecord& r) { return GetIdentifier(r, 6); }

uint8_t TQivCodec::CheckByte(const std::array<uint8_t, 5>& content, uint8_t mask)
{
    // Bytes 10 to 13 of the record, the content's first byte left out: the server sums the same.
    const unsigned sum = unsigned(content[1]) + content[2] + content[3] + content[4];
    // For example, content bytes 1 to 4 of 1, 2, 3, 4 sum to 10; with mask 0x0F the check byte is
    // 10 ^ 15 = 5.
    return uint8_t((sum ^ mask) & 0xFF);
}

TQivRecord TQivCodec::Authentication(uint8_t counter, uint32_t own, uint32_t module, const TQivSecrets& secrets)
{
    TQivRecord r = Record(qkAuthentication, counter, own, module);
    std::memcpy(r.data() + 9, secrets.AuthContent.data(), 5);
    r[14] = CheckByte(secrets.AuthContent, secrets.CheckMask);
    return r;
}

bool TQivCodec::AuthenticationValid(const TQivRecord& r, const TQivSecrets& secrets)
{
    if (r[1] != qkAuthentication)
        return false;
    std::array<uint8_t, 5> content{};
    std::memcpy(content.data(), r.data() + 9, 5);
    // Both must hold: the content must be exactly the deployment's, and byte 14 must match the
    // check recomputed from it.
    return content == secrets.AuthContent && r[14] == CheckByte(content, secrets.CheckMask);
}

TQivRecord TQivCodec::ChallengeAnswer(uint8_t counter, uint32_t own, const TQivRecord& challenge)
{
    TQivRecord r = Record(qkChallengeAnswer, counter, own, 0);
    // Record byte 9 takes challenge byte 14, byte 10 takes byte 13, and so on down to byte 14
    // taking byte 9.
    for (int i = 0; i < 6; ++i)
        r[9 + i] = challenge[14 - i];
    return r;
}

TQivRecord TQivCodec::TestReport(uint8_t counter, uint32_t own, const std::array<uint8_t, 3>& random)
{
    TQivRecord r = Record(qkTestReport, counter, own, 0);
    r[9] = 2;
    r[10] = 2;
    r[11] = 5;
    r[12] = random[0];
    r[13] = random[1];
    r[14] = random[2];
    return r;
}

QList<TQivRecord> TQivCodec::ClientMessage(const QByteArray& m, TQivPackageCounter& counter, uint32_t sender, uint32_t addressee)
{
    QList<TQivRecord> out;
    // An empty or over-long message gives an empty list, and no counter value is used.
    if (m.isEmpty() || m.size() > MaxLongMessage)
        return out;
    if (m.size() <= 4) {
        // The layout a one-byte message has, with room for four.
        TQivRecord r = Record(qkShort, counter.Next(), sender, addressee);
        r[9] = 1;
        r[10] = uint8_t(m.size());
        std::memcpy(r.data() + 11, m.constData(), size_t(m.size()));
        out << r;
        return out;
    }
    AppendLong(out, m, counter, sender, addressee);
    return out;
}

QList<TQivRecord> TQivCodec::ServerMessage(const QByteArray& m, TQivPackageCounter& counter, uint32_t sender, uint32_t addressee)
{
    QList<TQivRecord> out;
    if (m.isEmpty() || m.size() > MaxLongMessage)
        return out;
    // Zero bytes are no data in a short record: a message holding one goes out long.
    if (m.size() <= 5 && !m.contains('\0')) {
        TQivRecord r = Record(qkShort, counter.Next(), sender, addressee);
        std::memcpy(r.data() + 10, m.constData(), size_t(m.size()));
        out << r;
        return out;
    }
    AppendLong(out, m, counter, sender, addressee);
    return out;
}

QList<QByteArray> TQivCodec::Pieces(const QByteArray& text)
{
    QList<QByteArray> out;
    // For example, 500 bytes give pieces of 242, 242 and 16 bytes.
    for (qsizetype at = 0; at < text.size(); at += MaxLongMessage)
        out << text.mid(at, MaxLongMessage);
    return out;
}

bool TQivFrameWindow::Feed(uint8_t byte, const TQivKey& key, TQivRecord* record, const TQivKey* second, int* keyIndex)
{
    if (m_Filled < TQivCodec::FrameSize) {
        m_Window[m_Filled++] = byte;
    } else {
        // Once full, each new byte shifts the window by one. After a miss the stream is searched
        // at every offset, so a lost or extra byte only costs the frames it overlaps.
        std::memmove(m_Window, m_Window + 1, TQivCodec::FrameSize - 1);
        m_Window[TQivCodec::FrameSize - 1] = byte;
    }
    // Decryption is tried only when the window is full and framed by braces.
    if (m_Filled < TQivCodec::FrameSize || m_Window[0] != '{' || m_Window[17] != '}')
        return false;
    int opened = -1;
    if (TQivCodec::Unframe(m_Window, key, record))
        opened = 0;
    else if (second && TQivCodec::Unframe(m_Window, *second, record))
        opened = 1;
    if (opened < 0)
        return false;
    if (keyIndex)
        *keyIndex = opened;
    // Emptying the window after a hit makes the next frame start on the following byte.
    m_Filled = 0;
    return true;
}

bool TQivMessageAssembler::IsMessageKind(uint8_t kind)
{
    return kind == qkShort || kind == qkLongFirst || kind == qkLongNext || kind == qkLongLast;
}

void TQivMessageAssembler::Reset()
{
    m_Buffer.clear();
    m_Announced = 0;
    m_InLong = false;
}

bool TQivMessageAssembler::Feed(const TQivRecord& r, QByteArray* message)
{
    switch (r[1]) {
    case qkShort: {
        // A short record arriving in the middle of a long message discards the partial message and
        // counts it as dropped.
        if (m_InLong || !m_Buffer.isEmpty()) {
            ++m_Dropped;
            Reset();
        }
        if (m_Side == FromServer) {
            for (int i = 10; i <= 14; ++i)
                if (r[i] != 0)
                    m_Buffer += char(r[i]);
        } else {
            const int n = std::min<int>(r[10], 4);
            m_Buffer += QByteArray(reinterpret_cast<const char*>(r.data() + 11), n);
        }
        *message = m_Buffer;
        Reset();
        // A short record whose data bytes are all zero yields no message.
        return !message->isEmpty();
    }
    case qkLongFirst: {
        if (m_InLong || !m_Buffer.isEmpty())
            ++m_Dropped;
        m_Buffer.clear();
        m_InLong = true;
        m_Announced = r[10];
        // An announced length below 4 takes only that many bytes. A qkLongLast record then
        // completes the message without adding anything.
        const int n = std::min(4, m_Announced);
        m_Buffer += QByteArray(reinterpret_cast<const char*>(r.data() + 11), n);
        return false;
    }
    case qkLongNext:
    case qkLongLast: {
        // Continuations with no first record before them are ignored.
        if (!m_InLong)
            return false;
        // The byte-by-byte limit keeps the zero padding out. For example, with 20 announced, the
        // first and next records bring 17 bytes, and the last record adds only 3 more.
        for (int i = 2; i <= 14 && m_Buffer.size() < m_Announced; ++i)
            m_Buffer += char(r[i]);
        if (r[1] == qkLongNext)
            return false;
        *message = m_Buffer;
        Reset();
        return !message->isEmpty();
    }
    default:
        return false;
    }
}
