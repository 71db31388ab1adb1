// What the cloud relay sends: a TCP stream of messages (0x1A, text, two check characters,
// 0x1B) cut at any points, then each message judged by the client (queued, dropped, a
// refusal) and, during the handshake, read as a session id, as seeds or as an acceptance.
// Whatever the bytes: cutting the stream into any pieces gives the same messages as taking it
// whole, no message holds a frame byte, the held tail stays within its bound, a message whose
// check matched frames again to exactly the bytes it came from, and the handshake readers
// take or refuse each reply without a crash.
//
// Input: byte 0 is the size of the pieces, the rest the stream.

#include "FuzzSupport.h"

#include "TCP.Client.h"
#include "TCP.RelayCodec.h"

namespace {

bool Same(const QList<TRelayStreamDecoder::TMessage>& a, const QList<TRelayStreamDecoder::TMessage>& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].Text != b[i].Text || a[i].CheckOk != b[i].CheckOk)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const qsizetype piece = 1 + data[0] % 64;
    const QByteArray stream = FuzzBytes(data + 1, size - 1);

    TRelayStreamDecoder whole;
    QList<TRelayStreamDecoder::TMessage> expected;
    whole.Feed(stream, &expected);
    Check(whole.Pending() <= TRelayStreamDecoder::MaxMessageBytes);

    TRelayStreamDecoder pieces;
    QList<TRelayStreamDecoder::TMessage> got;
    for (qsizetype at = 0; at < stream.size(); at += piece)
        pieces.Feed(stream.mid(at, piece), &got);
    Check(pieces.Pending() == whole.Pending());
    Check(Same(got, expected));

    for (const TRelayStreamDecoder::TMessage& m : expected) {
        Check(!m.Text.contains(TRelayCodec::Start) && !m.Text.contains(TRelayCodec::End));
        if (m.CheckOk) {
            const QByteArray framed = TRelayCodec::Start + m.Text + TRelayCodec::CheckText(m.Text) + TRelayCodec::End;
            Check(stream.contains(framed) || stream.toUpper().contains(framed.toUpper()));
        }
        for (bool full : {true, false}) {
            const TTCPClient::TInbound in = TTCPClient::Classify(m.Text, full);
            Check(in.Kind != TTCPClient::ikRefusal || full);
            Check(in.Kind != TTCPClient::ikQueue || m.Text.startsWith("CF") || m.Text.startsWith("SR"));
        }
        const QString reply = QString::fromUtf8(m.Text);
        QString sid, seedA, seedB;
        if (TTCPClient::ParseSessionId(reply, &sid))
            Check(sid.size() <= 8);
        if (TTCPClient::ParseSeeds(reply, &seedA, &seedB)) {
            Check(seedA.size() <= 8 && seedB.size() <= 8);
            Check(TTCPClient::Digest(QStringLiteral("key"), seedA, seedB).size() == 32);
        }
        (void)TTCPClient::ReplyAccepts(reply);
    }
    return 0;
}
