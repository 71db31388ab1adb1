// The QIV wire forms: how texts are cut into records and joined again on either side, the frame
// window over a byte stream, the package counter and the keys.
#include "Qiv.Codec.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The client's and the module's identifiers, each within three bytes; the first record of every
// client message must report them back as sender and addressee.
constexpr uint32_t kOwn = 0x0BAFFE;
constexpr uint32_t kModule = 0x0BA123;

// Builds n bytes cycling A to Z (Text(30) is the alphabet then ABCD), so cut pieces can be told
// apart and no data byte is zero.
QByteArray Text(int n)
{
    QByteArray t;
    for (int i = 0; i < n; ++i)
        t += char('A' + i % 26);
    return t;
}

// Byte 1 of each record is its kind, so a cut can be checked as a sequence such as 0x6E, 0x7E,
// 0x3E.
std::vector<int> Kinds(const QList<TQivRecord>& records)
{
    std::vector<int> out;
    for (const TQivRecord& r : records)
        out.push_back(r[1]);
    return out;
}

// What a text becomes on the wire from the client: the kinds of its records per message, after
// cutting at 242 bytes.
struct TCutCase {
    int Length;
    // Per message after the cut, the record kinds expected in order.
    std::vector<std::vector<int>> Messages;
    // Per message, its byte length after the cut.
    std::vector<int> MessageLengths;
};

TEST(QivCodec, TextsAreCutIntoTheRecordsOfTheirLengthAndJoinedBackWhole)
{
    // 242 bytes fill one whole message: 4 in the first record and 238 in continuations of 13 bytes
    // each, which needs 19 of them.
    const std::vector<int> long242 = [] {
        std::vector<int> k{0x6E};
        // 238 bytes after the first record's 4: 19 continuations, the last one 0x3E.
        for (int i = 0; i < 19; ++i)
            k.push_back(i == 18 ? 0x3E : 0x7E);
        return k;
    }();
    // Up to 4 bytes fit one short record (0x2E). From 5 on, a first record (0x6E) holds 4 bytes
    // and each continuation 13, the last marked 0x3E: 18 = 4 + 13 + 1 gives three records. 300 =
    // 242 + 58, and 58 = 4 + 4×13 + 2 gives five continuations.
    const std::vector<TCutCase> cases = {
        {1, {{0x2E}}, {1}},
        {4, {{0x2E}}, {4}},
        {5, {{0x6E, 0x3E}}, {5}},
        {6, {{0x6E, 0x3E}}, {6}},
        {17, {{0x6E, 0x3E}}, {17}},
        {18, {{0x6E, 0x7E, 0x3E}}, {18}},
        {242, {long242}, {242}},
        {243, {long242, {0x2E}}, {242, 1}},
        {300, {long242, {0x6E, 0x7E, 0x7E, 0x7E, 0x7E, 0x3E}}, {242, 58}},
    };
    for (const TCutCase& c : cases) {
        const QByteArray text = Text(c.Length);
        const QList<QByteArray> pieces = TQivCodec::Pieces(text);
        ASSERT_EQ(pieces.size(), qsizetype(c.Messages.size())) << c.Length;
        // A fresh counter per case, so its value at the end equals that case's number of messages.
        TQivPackageCounter counter;
        TQivMessageAssembler server(TQivMessageAssembler::FromClient);
        QByteArray joined;
        for (qsizetype m = 0; m < pieces.size(); ++m) {
            EXPECT_EQ(pieces[m].size(), c.MessageLengths[size_t(m)]) << c.Length;
            const QList<TQivRecord> records = TQivCodec::ClientMessage(pieces[m], counter, kOwn, kModule);
            EXPECT_EQ(Kinds(records), c.Messages[size_t(m)]) << c.Length << " message " << m;
            // Only first and short records carry the counter and the identifiers.
            EXPECT_EQ(TQivCodec::Sender(records[0]), kOwn);
            EXPECT_EQ(TQivCodec::Addressee(records[0]), kModule);
            QByteArray message;
            for (qsizetype i = 0; i < records.size(); ++i) {
                EXPECT_EQ(records[i][0], '[');
                EXPECT_EQ(records[i][15], ']');
                // Feed reports true, and hands out the joined message, only on a message's last
                // record.
                EXPECT_EQ(server.Feed(records[i], &message), i == records.size() - 1) << c.Length;
            }
            EXPECT_EQ(message, pieces[m]) << c.Length;
            joined += message;
        }
        EXPECT_EQ(joined, text);
        // The counter starts at 0 and takes one value per message, so after n messages it stands
        // at n.
        EXPECT_EQ(counter.Peek(), uint8_t(pieces.size())) << "one counter value per message";
    }
}

TEST(QivCodec, ShortAndLongRecordsCarryTheirBytesWhereTheLayoutSays)
{
    TQivPackageCounter counter;
    const QList<TQivRecord> one = TQivCodec::ClientMessage("x", counter, kOwn, kModule);
    ASSERT_EQ(one.size(), 1);
    // Byte 2 is 0 in a short record and 1 in the first record of a long one. Byte 10 holds the
    // text's whole length (1 here, 6 below), and the text starts at byte 11.
    EXPECT_EQ(one[0][2], 0);
    EXPECT_EQ(one[0][9], 1);
    EXPECT_EQ(one[0][10], 1);
    EXPECT_EQ(one[0][11], 'x');
    EXPECT_EQ(one[0][12] | one[0][13] | one[0][14], 0);

    // 6 bytes: 4 in the first record, 2 in the last and its zero tail is no data.
    const QList<TQivRecord> six = TQivCodec::ClientMessage("abcdef", counter, kOwn, kModule);
    ASSERT_EQ(six.size(), 2);
    EXPECT_EQ(six[0][2], 1);
    EXPECT_EQ(six[0][9], 1);
    EXPECT_EQ(six[0][10], 6);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(six[0].data() + 11), 4), "abcd");
    // A continuation carries its data from byte 2 on, and its unused tail stays zero.
    EXPECT_EQ(six[1][2], 'e');
    EXPECT_EQ(six[1][3], 'f');
    for (int i = 4; i <= 14; ++i)
        EXPECT_EQ(six[1][i], 0);

    // A short record from the server: up to 5 bytes in 10 to 14, zero bytes skipped.
    TQivMessageAssembler client(TQivMessageAssembler::FromServer);
    // One byte, four bytes, exactly five bytes, and 300 bytes that Pieces cuts into two messages.
    // Each completed message is appended, so the whole text must come back.
    for (const QByteArray& m : {QByteArray("O"), QByteArray("OK\r\n"), QByteArray("12345"), QByteArray(300, 'z')}) {
        QByteArray got, all;
        for (const QByteArray& piece : TQivCodec::Pieces(m))
            for (const TQivRecord& r : TQivCodec::ServerMessage(piece, counter, kModule, kOwn))
                if (client.Feed(r, &got))
                    all += got;
        EXPECT_EQ(all, m);
    }
    // Data only at bytes 10, 12 and 14 shows that the zero bytes between them are dropped rather
    // than ending the text.
    TQivRecord gappy = TQivCodec::Record(qkShort, 3, kModule, kOwn);
    gappy[10] = 'a';
    gappy[12] = 'b';
    gappy[14] = 'c';
    QByteArray got;
    ASSERT_TRUE(client.Feed(gappy, &got));
    EXPECT_EQ(got, "abc");
}

TEST(QivCodec, AFirstRecordStartsAFreshMessageAndStrayContinuationsAreIgnored)
{
    TQivPackageCounter counter;
    TQivMessageAssembler a(TQivMessageAssembler::FromServer);
    const QList<TQivRecord> first = TQivCodec::ServerMessage(Text(30), counter, kModule, kOwn);
    const QList<TQivRecord> second = TQivCodec::ServerMessage("second text", counter, kModule, kOwn);
    QByteArray got;
    // Text(30) takes at least three records, so first[2] is a continuation whose first record has
    // not been fed.
    EXPECT_FALSE(a.Feed(first[2], &got));   // a continuation without its first record
    EXPECT_FALSE(a.Feed(first[0], &got));
    EXPECT_FALSE(a.Feed(first[1], &got));   // the rest of this one is lost
    // The first record of the second message starts it afresh and discards the unfinished first
    // one, which DroppedUnfinished counts once.
    for (const TQivRecord& r : second)
        a.Feed(r, &got);
    EXPECT_EQ(got, "second text");
    EXPECT_EQ(a.DroppedUnfinished(), 1);
}

TEST(QivCodec, ThePackageCounterStartsAtZeroAndSkipsZeroAfterItsWrap)
{
    TQivPackageCounter counter;
    std::vector<int> values;
    for (int i = 0; i < 259; ++i)
        values.push_back(counter.Next());
    EXPECT_EQ(values[0], 0);
    EXPECT_EQ(values[1], 1);
    EXPECT_EQ(values[255], 255);
    // After 255 the counter goes on at 1, so 0 is handed out only once.
    EXPECT_EQ(values[256], 1);
    EXPECT_EQ(values[257], 2);
    EXPECT_EQ(values[258], 3);
}

TEST(QivCodec, TheSessionKeyDiffersFromTheInitialKeyExactlyInItsIdentifierBytes)
{
    TQivKey initial;
    for (int i = 0; i < 16; ++i)
        initial[size_t(i)] = uint8_t(0xA0 + i);   // no byte equals the identifier's
    const TQivKey session = TQivCodec::SessionKey(initial, 0x12AB34);
    for (int i = 0; i < 16; ++i) {
        // The identifier is written big-endian into bytes 0 to 2 and again into 13 to 15; bytes 3
        // to 12 keep the initial key. Because no initial byte equals an identifier byte, every
        // overwrite shows as a difference.
        const bool identifierByte = i <= 2 || i >= 13;
        EXPECT_EQ(session[size_t(i)] != initial[size_t(i)], identifierByte) << i;
    }
    EXPECT_EQ(session[0], 0x12);
    EXPECT_EQ(session[1], 0xAB);
    EXPECT_EQ(session[2], 0x34);
    EXPECT_EQ(session[13], 0x12);
    EXPECT_EQ(session[14], 0xAB);
    EXPECT_EQ(session[15], 0x34);
}

TEST(QivCodec, TheFrameWindowFindsFramesAmongStrayBytesAndUnderTheRightKeyOnly)
{
    const TQivSecrets secrets = TQivSecrets::FromDeployment();
    const TQivKey session = TQivCodec::SessionKey(secrets.InitialKey, kOwn);
    TQivPackageCounter counter;
    const TQivRecord ack = TQivCodec::Record(qkAcknowledgement, counter.Next(), kModule, kOwn);
    const TQivRecord auth = TQivCodec::Authentication(counter.Next(), kOwn, kModule, secrets);
    // The authentication record must pass its own check, and flipping one bit of byte 14 must fail
    // it.
    EXPECT_TRUE(TQivCodec::AuthenticationValid(auth, secrets));
    TQivRecord badCheck = auth;
    badCheck[14] ^= 1;
    EXPECT_FALSE(TQivCodec::AuthenticationValid(badCheck, secrets));

    struct TCase {
        const char* Name;
        QByteArray Stream;
        std::vector<int> Kinds;     // records found, in order
        std::vector<int> KeyIndex;  // 0 session, 1 initial
    };
    QByteArray corrupted = TQivCodec::Frame(ack, session);
    // One flipped bit inside a framed acknowledgement. The window must reject that frame and still
    // find the good frame after it.
    corrupted[7] = char(corrupted[7] ^ 0x40);
    const std::vector<TCase> cases = {
        {"stray bytes before a frame", QByteArray("}{{x}") + TQivCodec::Frame(ack, session), {0x15}, {0}},
        {"a frame under the other key", TQivCodec::Frame(auth, secrets.InitialKey) + TQivCodec::Frame(ack, session), {0x00, 0x15}, {1, 0}},
        {"a corrupted frame, then a good one", corrupted + TQivCodec::Frame(ack, session), {0x15}, {0}},
        {"two frames back to back", TQivCodec::Frame(ack, session) + TQivCodec::Frame(ack, session), {0x15, 0x15}, {0, 0}},
        {"a frame cut short", TQivCodec::Frame(ack, session).left(17), {}, {}},
    };
    for (const TCase& c : cases) {
        TQivFrameWindow window;
        std::vector<int> kinds, keys;
        for (char b : c.Stream) {
            // Both are reset before each byte. key stays -1 unless a frame completes, and is then
            // 0 for the session key or 1 for the initial key.
            TQivRecord r{};
            int key = -1;
            // Bytes are fed one at a time, as they would arrive from a stream.
            if (window.Feed(uint8_t(b), session, &r, &secrets.InitialKey, &key)) {
                kinds.push_back(r[1]);
                keys.push_back(key);
            }
        }
        EXPECT_EQ(kinds, c.Kinds) << c.Name;
        EXPECT_EQ(keys, c.KeyIndex) << c.Name;
    }
}

TEST(QivCodec, HandshakeRecordsCarryTheirFields)
{
    TQivPackageCounter counter;
    // A challenge from sender 0 to the client, with bytes 9 to 14 set to 0x10 to 0x15.
    TQivRecord challenge = TQivCodec::Record(qkChallenge, 0, 0, kOwn);
    for (int i = 0; i < 6; ++i)
        challenge[size_t(9 + i)] = uint8_t(0x10 + i);
    const TQivRecord answer = TQivCodec::ChallengeAnswer(counter.Next(), kOwn, challenge);
    EXPECT_EQ(answer[1], qkChallengeAnswer);
    EXPECT_EQ(TQivCodec::Addressee(answer), 0u);
    // The answer carries the challenge bytes reversed: byte 9 gets 0x15, taken from the
    // challenge's byte 14.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(answer[size_t(9 + i)], 0x15 - i);
    const TQivRecord report = TQivCodec::TestReport(counter.Next(), kOwn, {7, 8, 9});
    EXPECT_EQ(report[2], 1);
    // Like the challenge answer, the test report is addressed to 0 rather than to the module.
    EXPECT_EQ(TQivCodec::Addressee(report), 0u);
    EXPECT_EQ(report[9], 2);
    EXPECT_EQ(report[10], 2);
    EXPECT_EQ(report[11], 5);
    // Byte 14 holds the last of the values given, 9.
    EXPECT_EQ(report[14], 9);
}

} // namespace
