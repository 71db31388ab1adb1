#pragma once
// The connector of the QIV alarm server link: the module's text travels in the records of a
// TQivClient; the link counts as connected once the server has accepted the authentication and
// the module has answered.

#include "Connection.Connector.h"
#include "Qiv.Client.h"

#include <memory>

class TQivConnector : public TConnector {
public:
    // Without a client the connector makes one with the deployment's secrets.
    explicit TQivConnector(std::unique_ptr<TQivClient> client = nullptr);
    ~TQivConnector() override;

    void DoBeforeDestroy() override;
    bool GetIsConnected() override;
    bool GetConnectionFailed() override;
    bool Blocked() override;
    bool OpenFailed() override;
    void Open(const TConnectorConfig& config) override;
    void Close() override;
    void Write(uint16_t index, const QByteArray& data) override;
    const char* ClassName() const override { return "TQivConnector"; }
    TConnectionMode Mode() const override { return cmQIV; }

    TQivClient* Client() const { return m_QivClient.get(); }

protected:
    void ReadDataFromUnderLayer() override;
    int IdleWaitMs() override { return 1000; }

private:
    std::unique_ptr<TQivClient> m_QivClient;
    std::atomic<bool> m_QivClientIsAuthenticated{false};
    std::atomic<uint64_t> m_SeenClientLosses{0};
};
