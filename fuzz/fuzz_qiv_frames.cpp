// Bytes off a QIV server link. The frame window must survive any bytes and hand over only
// records that read "[" ... "]"; the message assemblers of both sides must survive any records
// and never grow a message beyond its one-byte length. Whatever records are framed back to back
// must all come back through the window, and whatever text is cut into messages must come back
// whole on either side.
//
// Input: the raw stream (under the session key and the initial key), then the same bytes as
// records in the clear, then as a text to send.

#include "Qiv.Codec.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

const TQivSecrets& Secrets()
{
    static const TQivSecrets secrets = TQivSecrets::FromDeployment();
    return secrets;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const TQivSecrets& secrets = Secrets();
    const TQivKey session = TQivCodec::SessionKey(secrets.InitialKey, 0x0BAFFE);

    // 1. Raw stream through the window and into both assemblers.
    {
        TQivFrameWindow window;
        TQivMessageAssembler fromServer(TQivMessageAssembler::FromServer);
        TQivMessageAssembler fromClient(TQivMessageAssembler::FromClient);
        for (size_t i = 0; i < size; ++i) {
            TQivRecord r{};
            int key = -1;
            if (!window.Feed(data[i], session, &r, &secrets.InitialKey, &key))
                continue;
            Check(r[0] == '[' && r[15] == ']' && (key == 0 || key == 1));
            QByteArray m;
            if (fromServer.Feed(r, &m))
                Check(!m.isEmpty() && m.size() <= 255);
            if (fromClient.Feed(r, &m))
                Check(!m.isEmpty() && m.size() <= 255);
        }
    }

    // 2. The bytes as records in the clear: framed back to back, every one comes back in order.
    {
        QByteArray stream;
        QList<TQivRecord> sent;
        for (size_t at = 0; at + TQivCodec::RecordSize <= size; at += TQivCodec::RecordSize) {
            TQivRecord r{};
            std::memcpy(r.data(), data + at, TQivCodec::RecordSize);
            r[0] = '[';
            r[15] = ']';
            sent << r;
            stream += TQivCodec::Frame(r, session);
        }
        TQivFrameWindow window;
        QList<TQivRecord> got;
        for (char b : stream) {
            TQivRecord r{};
            if (window.Feed(uint8_t(b), session, &r))
                got << r;
        }
        Check(got == sent);
    }

    // 3. The bytes as a text: cut into messages and joined again on either side.
    {
        const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
        TQivPackageCounter counter;
        TQivMessageAssembler server(TQivMessageAssembler::FromClient);
        TQivMessageAssembler client(TQivMessageAssembler::FromServer);
        QByteArray atServer, atClient;
        for (const QByteArray& piece : TQivCodec::Pieces(text)) {
            Check(piece.size() >= 1 && piece.size() <= TQivCodec::MaxLongMessage);
            QByteArray m;
            int complete = 0;
            for (const TQivRecord& r : TQivCodec::ClientMessage(piece, counter, 0x0BAFFE, 0x0BA123))
                if (server.Feed(r, &m)) {
                    atServer += m;
                    ++complete;
                }
            Check(complete == 1);
            complete = 0;
            for (const TQivRecord& r : TQivCodec::ServerMessage(piece, counter, 0x0BA123, 0x0BAFFE))
                if (client.Feed(r, &m)) {
                    atClient += m;
                    ++complete;
                }
            Check(complete == 1);
        }
        Check(atServer == text);
        Check(atClient == text);
    }
    return 0;
}
