#pragma once
// The QIV alarm server's wire forms, shared by the client and the simulator's server side.
//
// A frame is 18 bytes: "{", one 16-byte record encrypted as one AES-128 block, "}". A record in
// the clear is "[", its kind, the package counter, the sender's and the addressee's 24-bit
// identifiers (most significant byte first), six kind-dependent bytes and "]"; continuation
// records of a long message carry 13 message bytes right after the kind instead.
//
// The initial key, the fixed authentication content and the mask of its check byte are the
// deployment's (TDeployment), never literals here. Everything after the authentication record
// travels under the session key: the initial key with bytes 0-2 and 13-15 replaced by the own
// identifier.

#include <QByteArray>
#include <QList>

#include <array>
#include <cstdint>

using TQivRecord = std::array<uint8_t, 16>;
using TQivKey = std::array<uint8_t, 16>;

enum TQivRecordKind : uint8_t {
    qkAuthentication = 0x00,
    qkChallenge = 0x03,
    qkTestReport = 0x05,
    qkChallengeAnswer = 0x13,
    qkAcknowledgement = 0x15,
    qkBlocked = 0x16,
    qkShort = 0x2E,
    qkLongFirst = 0x6E,
    qkLongNext = 0x7E,
    qkLongLast = 0x3E,
};

// The deployment's shared values.
struct TQivSecrets {
    TQivKey InitialKey{};
    std::array<uint8_t, 5> AuthContent{};
    uint8_t CheckMask = 0;

    static TQivSecrets FromDeployment();
};

// 0 for the first record, then 1, 2, ... 255 and after 255 on with 1.
class TQivPackageCounter {
public:
    uint8_t Next();
    uint8_t Peek() const { return m_Value; }
    void Reset() { m_Value = 0; }

private:
    uint8_t m_Value = 0;
};

class TQivCodec {
public:
    static constexpr int FrameSize = 18;
    static constexpr int RecordSize = 16;
    static constexpr int MaxLongMessage = 242;    // the length byte's limit used by senders
    static constexpr int ContinuationBytes = 13;
    static constexpr uint8_t BlockedLogged = 0xFE;
    static constexpr uint32_t IdentifierMask = 0xFFFFFF;

    static TQivKey SessionKey(const TQivKey& initialKey, uint32_t ownIdentifier);

    // The 18 bytes of a record under key.
    static QByteArray Frame(const TQivRecord& record, const TQivKey& key);
    // The record of an 18-byte frame under key; false when the bytes are no frame or the record
    // does not decrypt to "[" ... "]".
    static bool Unframe(const uint8_t* frame, const TQivKey& key, TQivRecord* record);

    // A record with "[", kind, counter, sender, addressee and "]"; the rest zero.
    static TQivRecord Record(uint8_t kind, uint8_t counter, uint32_t sender, uint32_t addressee);
    static uint32_t Sender(const TQivRecord& r);
    static uint32_t Addressee(const TQivRecord& r);

    // Sum of the content's bytes 2 to 5 (record bytes 10 to 13), XORed with the mask, low byte.
    static uint8_t CheckByte(const std::array<uint8_t, 5>& content, uint8_t mask);
    static TQivRecord Authentication(uint8_t counter, uint32_t own, uint32_t module, const TQivSecrets& secrets);
    // True when an authentication record carries the deployment's content and a good check.
    static bool AuthenticationValid(const TQivRecord& r, const TQivSecrets& secrets);
    // The server's six challenge bytes in reverse order.
    static TQivRecord ChallengeAnswer(uint8_t counter, uint32_t own, const TQivRecord& challenge);
    static TQivRecord TestReport(uint8_t counter, uint32_t own, const std::array<uint8_t, 3>& random);

    // The records of one message of 1 to 242 bytes, as the client sends it: 1 to 4 bytes as one
    // short record (1 in byte 9, the length in byte 10, the data from byte 11 on); 5 to 242 bytes
    // as a long message (first record with 1, the length and 4 bytes, then 13 bytes per
    // continuation, 0x7E while more than 13 bytes remain before the record, 0x3E for the last).
    static QList<TQivRecord> ClientMessage(const QByteArray& message, TQivPackageCounter& counter, uint32_t sender,
                                           uint32_t addressee);
    // The same as the server sends it: 1 to 5 bytes in one short record, bytes 10 to 14 (zero
    // filled), long messages alike.
    static QList<TQivRecord> ServerMessage(const QByteArray& message, TQivPackageCounter& counter, uint32_t sender,
                                           uint32_t addressee);
    // Any text cut into messages of at most 242 bytes (nothing for an empty one).
    static QList<QByteArray> Pieces(const QByteArray& text);
};

// The 18-byte receive window: every byte enters, the oldest drops out. When the window holds
// "{" ... "}" whose record decrypts to "[" ... "]" under one of the keys, the record is taken
// and the window starts empty again, so the bytes of a taken frame are never read twice; any
// other bytes just slide through.
class TQivFrameWindow {
public:
    // keyIndex (when given) tells which key opened it: 0 the first, 1 the second.
    bool Feed(uint8_t byte, const TQivKey& key, TQivRecord* record, const TQivKey* second = nullptr, int* keyIndex = nullptr);
    void Reset() { m_Filled = 0; }

private:
    uint8_t m_Window[TQivCodec::FrameSize] = {};
    int m_Filled = 0;
};

// Joins message records into messages. The client reads short records from the server
// (FromServer: the non-zero bytes among 10 to 14); the server reads them from the client
// (length in byte 10, data from byte 11). Continuation bytes count against the announced length
// byte by byte, so the zero tail of the last record is never data; a first or a short record
// begins a new message (an unfinished one is dropped and counted).
class TQivMessageAssembler {
public:
    enum TSide { FromServer, FromClient };
    explicit TQivMessageAssembler(TSide side) : m_Side(side) {}

    static bool IsMessageKind(uint8_t kind);
    // Takes a message record; true with the message when it completed one.
    bool Feed(const TQivRecord& r, QByteArray* message);
    void Reset();
    int DroppedUnfinished() const { return m_Dropped; }

private:
    TSide m_Side;
    QByteArray m_Buffer;
    int m_Announced = 0;
    bool m_InLong = false;
    int m_Dropped = 0;
};
