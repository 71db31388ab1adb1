#pragma once
// The connector of the direct UDP link: one TUDPClient; connected once the module answered the
// key request. The module's address comes from the configuration's ModuleIpAddress, "IP" or
// "IP:PORT" (port 6789 when none is named).

#include "Connection.Connector.h"
#include "UDP.Client.h"

#include <memory>

class TUDPConnector : public TConnector {
public:
    explicit TUDPConnector(std::unique_ptr<TUDPClient> client = nullptr);
    ~TUDPConnector() override;

    void DoBeforeDestroy() override;
    bool GetIsConnected() override;
    bool GetConnectionFailed() override { return m_Client->GetConnectionFailed(); }
    bool Blocked() override { return m_Client->Blocked(); }
    bool OpenFailed() override { return m_Active && m_Client->OpenFailed(); }
    void Open(const TConnectorConfig& config) override;
    void Close() override;
    void Write(uint16_t index, const QByteArray& data) override;
    const char* ClassName() const override { return "TUDPConnector"; }
    TConnectionMode Mode() const override { return cmUDP; }

    TUDPClient* Client() const { return m_Client.get(); }

protected:
    void ReadDataFromUnderLayer() override;
    int IdleWaitMs() override { return 1000; }

private:
    std::unique_ptr<TUDPClient> m_Client;
    std::atomic<uint64_t> m_SeenClientLosses{0};
};
