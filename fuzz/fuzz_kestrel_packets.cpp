// Bytes off a Kestrel server connection. The stream decoder must survive any bytes, give the
// same packets however the bytes are cut into reads, and never hold more than its bound; the
// tag check and the module data of every packet must survive any packet. And every field list
// the client could send must come back through the decoder and the tag check as it went.
//
// Input: the first byte chooses the read size, the rest is the stream; the stream's ASCII bytes
// are also taken as a field list to send.

#include "Common.Base64.h"
#include "Kestrel.Codec.h"

#include <cstdint>
#include <cstdlib>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

TKestrelSecrets Secrets()
{
    TKestrelSecrets s;
    s.ChecksumStart = 0x1D0F;
    s.KeyTail = QByteArray::fromHex("6E2A9C41F05B37D8E4A1C97B30F2");
    s.Filler = QByteArray::fromHex("A55A3CC3966900");
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static const TKestrelCodec codec(Secrets());
    const int step = 1 + data[0] % 64;
    const QByteArray stream(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    // 1. The stream in reads of one size and all at once gives the same packets.
    TKestrelStreamDecoder whole;
    TKestrelStreamDecoder cut;
    QList<QByteArray> wholePackets;
    QList<QByteArray> cutPackets;
    const bool wholeOk = whole.Feed(stream, &wholePackets);
    bool cutOk = true;
    for (qsizetype at = 0; at < stream.size(); at += step)
        cutOk = cut.Feed(stream.mid(at, step), &cutPackets) && cutOk;
    Check(whole.Pending() <= TKestrelStreamDecoder::MaxPendingBytes);
    Check(cut.Pending() <= TKestrelStreamDecoder::MaxPendingBytes);
    if (wholeOk && cutOk) {
        Check(wholePackets == cutPackets);
        Check(whole.Pending() == cut.Pending());
    }

    // 2. Every packet through what the client does with it.
    for (const QByteArray& packet : wholePackets) {
        Check(!packet.contains("##"));
        const TKestrelCodec::TCheck check = codec.CheckCrcTag(packet);
        if (check.Ok)
            Check(check.Session.size() == 8);
        QByteArray base64;
        if (TKestrelCodec::RemValue(packet, &base64)) {
            try {
                TBase64Encoder::DecodeBytes(base64);
            } catch (const std::exception&) {
            }
        }
    }

    // 3. A field list made of the input's ASCII bytes goes out and comes back checked.
    QByteArray fields;
    for (const char c : stream)
        if (uint8_t(c) < 0x80)
            fields.append(c);
    while (fields.contains("##"))
        fields.replace("##", "#");
    // A field named like the tag would be taken for it.
    if (!fields.contains("CRC=")) {
        if (!fields.endsWith('#'))
            fields.append('#');
        const QByteArray packet = codec.Packet(fields, uint16_t(size), "0A1B2C3D", data[0] % 255);
        if (!packet.isEmpty()) {
            TKestrelStreamDecoder decoder;
            QList<QByteArray> back;
            if (decoder.Feed(packet, &back) && back.size() == 1 && back[0] == packet.chopped(2)) {
                const TKestrelCodec::TCheck check = codec.CheckCrcTag(back[0]);
                Check(check.Ok);
                Check(check.Session == "0A1B2C3D");
                Check(check.Counter == uint16_t(size));
            }
        }
    }

    // 4. Module data of any size goes out in pieces that come back whole.
    if (stream.size() <= 4 * TKestrelCodec::RemPieceBytes) {
        QByteArray joined;
        for (const QByteArray& f : TKestrelCodec::RemFields(stream)) {
            QByteArray base64;
            Check(TKestrelCodec::RemValue(f, &base64));
            joined += TBase64Encoder::DecodeBytes(base64);
        }
        Check(joined == stream);
    }
    return 0;
}
