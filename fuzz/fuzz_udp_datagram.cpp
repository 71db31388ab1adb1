// Datagrams from a module on the direct UDP link, before and after decryption. Whatever the
// bytes: a datagram of a wrong length is refused; any other gives a payload no longer than its
// data block allows; the key answer decrypts to a 16-byte key; a data block the module built
// (any bytes, encrypted under the session key) gives back exactly the payload its length field
// names; a payload sent gives back itself; and the payload then goes through the channel as the
// connector hands it on, cut into replies without a crash.
//
// Input: byte 0 picks the form: even, the rest is a datagram as received; odd, the rest is the
// plain data block the module encrypted.

#include "FuzzSupport.h"

#include "Common.AES.h"
#include "Connection.Channel.h"
#include "Connection.Commands.h"
#include "Connection.Connector.h"
#include "UDP.Client.h"

namespace {

class TNullConnector : public TConnector {
public:
    bool GetIsConnected() override { return true; }
    void Write(uint16_t, const QByteArray&) override {}
};

const QByteArray kKey = QByteArray::fromHex("000102030405060708090A0B0C0D0E0F");

void ThroughChannel(const QByteArray& payload)
{
    auto connector = std::make_shared<TNullConnector>();
    TChannel channel(DataChannelIndex, smData, connector);
    connector->DispatcheOnReceiveEvent(DataChannelIndex, payload);
    QString message;
    while (channel.Read(message)) {
        int last = 0;
        for (const QString& row : Commands::ReplyRows(Commands::StripLineFeeds(message), &last))
            (void)Commands::RowValues(row);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray bytes = FuzzBytes(data + 1, size - 1);
    QByteArray payload;

    if (data[0] % 2 == 0) {
        const bool taken = TUdpDatagram::DataPayload(bytes, kKey, &payload);
        Check(taken == TUdpDatagram::ValidLength(bytes.size()));
        if (!taken)
            return 0;
        Check(payload.size() <= bytes.size() - TUdpDatagram::HeaderSize - 4);
        if (bytes.size() == 18) {
            const QByteArray key = TEncryptionAES::DecryptStringCBCAES(bytes.mid(2), kKey);
            Check(key.size() == 16);
        }
    } else {
        QByteArray block = bytes;
        if (block.isEmpty() || block.size() % TUdpDatagram::BlockSize != 0)
            block.append(QByteArray(TUdpDatagram::BlockSize - block.size() % TUdpDatagram::BlockSize, '\0'));
        const QByteArray datagram = QByteArray("\x07\x09", 2) + TEncryptionAES::EncryptStringCBCAES(block, kKey);
        Check(TUdpDatagram::DataPayload(datagram, kKey, &payload));
        const int length = uint8_t(block[2]) | (uint8_t(block[3]) << 8);
        Check(payload == block.mid(4, length));

        // The same bytes sent as a payload come back whole.
        QByteArray back;
        Check(TUdpDatagram::DataPayload(TUdpDatagram::DataDatagram(bytes, kKey), kKey, &back));
        Check(back == bytes.left(65535));
    }
    ThroughChannel(payload);
    return 0;
}
