#include "UDP.Connector.h"

#include "Common.Logger.h"

namespace {
// A read waits this long for the module's text before the loop looks at its flags again; a
// new text, a close or the stop request end the wait at once.
constexpr int ReadWaitMs = 1000;
}

TUDPConnector::TUDPConnector(std::unique_ptr<TUDPClient> client) : m_Client(std::move(client))
{
    if (!m_Client)
        m_Client = std::make_unique<TUDPClient>();
    m_Client->SetStateHandler([this] { Wake(); });
}

TUDPConnector::~TUDPConnector()
{
    if (!Terminated())
        TUDPConnector::DoBeforeDestroy();
}

void TUDPConnector::DoBeforeDestroy()
{
    m_DoTerminate = true;
    m_Client->Interrupt();
    TConnector::DoBeforeDestroy();
    m_Client->SetStateHandler(nullptr);
    m_Client->DoBeforeDestroy();
}

bool TUDPConnector::GetIsConnected()
{
    // A session lost since the last look is a lost link, even when a new key is in place already.
    const uint64_t losses = m_Client->LinkLosses();
    if (losses != m_SeenClientLosses.exchange(losses))
        m_LinkLosses += 1;
    return m_Client->IsAuthenticated();
}

void TUDPConnector::Open(const TConnectorConfig& config)
{
    if (!m_Active) {
        m_Client->Open(config);
        TConnector::Open(config);
    }
}

void TUDPConnector::Close()
{
    if (!m_Active)
        return;
    TConnector::Close();
    LogMessage(ltDebug, QStringLiteral("Close (UDP.Connector)"), QStringLiteral("Connection closing.."));
    m_Client->Close();
    LogMessage(ltDebug, QStringLiteral("Close (UDP.Connector)"), QStringLiteral("Connection closed"));
}

void TUDPConnector::Write(uint16_t, const QByteArray& data)
{
    if (!GetIsConnected() || !m_Client->Write(QString::fromUtf8(data), true))
        LogMessage(ltError, QStringLiteral("Write (UDP.Connector)"), QString());
}

void TUDPConnector::ReadDataFromUnderLayer()
{
    QByteArray data;
    int wait = ReadWaitMs;
    while (m_Client->Read(data, wait)) {
        DispatcheOnReceiveEvent(DataChannelIndex, data);
        wait = 0;
    }
}
