#pragma once
// The connector of the cloud relay link: the module's text travels in "CF" messages of a
// TTCPClient; the link counts as connected only while the relay's handshake holds.

#include "Connection.Connector.h"
#include "TCP.Client.h"

#include <memory>

class TTCPConnector : public TConnector {
public:
    // Without a client the connector makes one with the program's version and the
    // deployment's client key.
    explicit TTCPConnector(std::unique_ptr<TTCPClient> client = nullptr);
    ~TTCPConnector() override;

    void DoBeforeDestroy() override;
    bool GetIsConnected() override;
    bool GetConnectionFailed() override;
    bool OpenFailed() override;
    void Open(const TConnectorConfig& config) override;
    void Close() override;
    void LinkLost() override;
    void Write(uint16_t index, const QByteArray& data) override;
    const char* ClassName() const override { return "TTCPConnector"; }
    TConnectionMode Mode() const override { return cmVarnApi; }

    TTCPClient* Client() const { return m_TCPClient.get(); }

protected:
    void ReadDataFromUnderLayer() override;
    int IdleWaitMs() override { return 1000; }

private:
    std::unique_ptr<TTCPClient> m_TCPClient;
    std::atomic<bool> m_ConnectingToModule{false};
    std::atomic<uint64_t> m_SeenClientLosses{0};
};
