// Bytes from a module, cut into messages by the channel splitters, and the replies taken apart.
// Any bytes in any pieces must be cut without a crash; cutting while the bytes arrive must give
// exactly the messages that cutting them all at once gives; a message never holds its
// terminator; reply rows and counts must parse or refuse without a crash.
//
// Input: byte 0 picks the split mode, byte 1 the size of the pieces, the rest is the stream.

#include "Connection.Channel.h"
#include "Connection.Commands.h"
#include "Connection.Connector.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

class TNullConnector : public TConnector {
public:
    bool GetIsConnected() override { return true; }
    void Write(uint16_t, const QByteArray&) override {}
};

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void ParseReply(const QString& message)
{
    int last = 0;
    const QStringList rows = Commands::ReplyRows(Commands::StripLineFeeds(message), &last);
    for (const QString& row : rows) {
        (void)Commands::RowIndexOf(row);
        (void)Commands::RowValues(row);
    }
    int count = 0;
    int capacity = 0;
    (void)Commands::ParseRowCount(message, count, capacity);
    (void)Commands::ParseStatusCount(Commands::StripLineFeeds(message), count, capacity);
    (void)Commands::ExpectedKey(message);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const TSplitMode mode = static_cast<TSplitMode>(data[0] % 4);
    const int piece = 1 + data[1] % 32;
    const QByteArray stream(reinterpret_cast<const char*>(data + 2), static_cast<qsizetype>(size - 2));

    // All at once.
    QByteArray buffer = stream;
    QList<QByteArray> expected;
    while (TChannel::Split(mode, buffer, expected)) {
    }
    for (const QByteArray& m : expected) {
        switch (mode) {
        case smData: Check(!m.contains("\r\nOK\r\n")); break;
        case smInformation: Check(!m.contains('\x03')); break;
        case smLog: Check(!m.contains('\r')); break;
        case smStatus: Check(!m.contains('}') && !m.contains('{')); break;
        }
    }

    // Piece by piece through a channel, reading between the pieces.
    const uint16_t index = mode == smInformation ? InformationChannelIndex : DataChannelIndex;
    auto connector = std::make_shared<TNullConnector>();
    TChannel channel(index, mode, connector);
    QStringList got;
    QString message;
    for (qsizetype at = 0; at < stream.size(); at += piece) {
        connector->DispatcheOnReceiveEvent(index, stream.mid(at, piece));
        while (channel.Read(message))
            got << message;
    }
    while (channel.Read(message))
        got << message;
    QStringList want;
    for (const QByteArray& m : expected)
        want << QString::fromUtf8(m);
    Check(got == want);

    if (mode == smData)
        for (const QString& m : got)
            ParseReply(m);
    return 0;
}
