#pragma once
// The connector of the Kestrel server link: the module's text travels in "REM=" packets of a
// TKestrelClient; the link counts as connected only while the server reports the module
// present.

#include "Connection.Connector.h"
#include "Kestrel.Client.h"

#include <memory>

class TKestrelConnector : public TConnector {
public:
    // Without a client the connector makes one with the program's MAC address, version and the
    // deployment's secrets.
    explicit TKestrelConnector(std::unique_ptr<TKestrelClient> client = nullptr);
    ~TKestrelConnector() override;

    void DoBeforeDestroy() override;
    bool GetIsConnected() override;
    // The server reported the module offline or busy (not cleared by reading).
    bool GetConnectionFailed() override;
    bool Blocked() override;
    bool OpenFailed() override;
    QString OpenFailedMessage() override;
    void Open(const TConnectorConfig& config) override;
    void Close() override;
    void Write(uint16_t index, const QByteArray& data) override;
    const char* ClassName() const override { return "TKestrelConnector"; }
    TConnectionMode Mode() const override { return cmKestrel; }

    TKestrelClient* Client() const { return m_KestrelClient.get(); }

protected:
    void ReadDataFromUnderLayer() override;
    int IdleWaitMs() override { return 1000; }

private:
    std::unique_ptr<TKestrelClient> m_KestrelClient;
    std::atomic<bool> m_KestrelClientIsAuthenticated{false};
    std::atomic<uint64_t> m_SeenClientLosses{0};
};
