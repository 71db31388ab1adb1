/*
 * Adapts a TKestrelClient to the TConnector interface. Open and Close pass the connection settings
 * to the client and follow the connector's active flag, the status queries read the client's
 * state, and Write hands text to the client. The client's state handler wakes the connector's
 * loop, whose ReadDataFromUnderLayer drains received data into the data channel. GetIsConnected
 * also counts link losses by comparing the client's loss counter with the value it last saw.
 */
#include "Kestrel.Connector.h"

#include "Common.Logger.h"

namespace {

// A read waits this long for the module's data before the loop looks at its flags again; new
// data, a change of the link, a close or the stop request end the wait at once.
constexpr int ReadWaitMs = 1000;

QString SenderOf(const char* operation)
{
    return QString::fromLatin1(operation) + QStringLiteral(" (Kestrel.Connector)");
}

} // namespace

TKestrelConnector::TKestrelConnector(std::unique_ptr<TKestrelClient> client) : m_KestrelClient(std::move(client))
{
    // A null client is replaced here, so m_KestrelClient is never null afterwards and no other
    // method checks it.
    if (!m_KestrelClient)
        m_KestrelClient = std::make_unique<TKestrelClient>();
    // The handler captures this, which is why DoBeforeDestroy clears it before the client is torn
    // down.
    m_KestrelClient->SetStateHandler([this] { Wake(); });
}

TKestrelConnector::~TKestrelConnector()
{
    // The qualified call avoids virtual dispatch in the destructor. The Terminated check keeps the
    // teardown from running twice.
    if (!Terminated())
        TKestrelConnector::DoBeforeDestroy();
}

void TKestrelConnector::DoBeforeDestroy()
{
    m_DoTerminate = true;
    // Interrupt comes first, so a Read waiting in ReadDataFromUnderLayer returns and the loop can
    // end before the base class tears down.
    m_KestrelClient->Interrupt();
    TConnector::DoBeforeDestroy();
    // The handler is cleared before the client's own teardown, so no state change can call back
    // into a connector that is going away.
    m_KestrelClient->SetStateHandler(nullptr);
    m_KestrelClient->DoBeforeDestroy();
}

bool TKestrelConnector::GetIsConnected()
{
    const TKestrelClient::TConnectionStatus status = m_KestrelClient->ConnectionStatus();
    // A link to the module lost since the last look is a lost link, even when it is back.
    const uint64_t losses = m_KestrelClient->ModuleLosses();
    // exchange stores the current count and returns the old one. Any difference adds exactly one
    // loss: seen 3, now 5 gives +1.
    if (losses != m_SeenClientLosses.exchange(losses))
        m_LinkLosses += 1;
    // exchange(true) shows the progress text only once per open, because Open and Close reset the
    // flag.
    if ((status == TKestrelClient::csConnectingToModule || status == TKestrelClient::csWaitingForModule) && m_Active
        && !m_KestrelClientIsAuthenticated.exchange(true))
        SetCustomProgressbarTextConst(QStringLiteral("ConnectingToModule"));
    return status == TKestrelClient::csConnectedToModule;
}

bool TKestrelConnector::GetConnectionFailed()
{
    return m_KestrelClient->ConnectionFailed();
}

bool TKestrelConnector::Blocked()
{
    return m_KestrelClient->Blocked();
}

bool TKestrelConnector::OpenFailed()
{
    return m_Active && m_KestrelClient->OpenFailed();
}

QString TKestrelConnector::OpenFailedMessage()
{
    return m_KestrelClient->ModuleUnavailable() ? QStringLiteral("ModuleOfflineOrBusy") : TConnector::OpenFailedMessage();
}

void TKestrelConnector::Open(const TConnectorConfig& config)
{
    if (!m_Active) {
        m_KestrelClientIsAuthenticated = false;
        // Taking the client's current count as seen keeps losses from before this open from
        // counting.
        m_SeenClientLosses = m_KestrelClient->ModuleLosses();
        m_KestrelClient->Open(config.ServerAddress, static_cast<uint16_t>(config.ServerPort), config.PartnerIdentifier,
                              config.GroupIdentifier, config.ModuleMacAddress);
    }
    TConnector::Open(config);
}

void TKestrelConnector::Close()
{
    if (!m_Active)
        return;
    TConnector::Close();
    LogMessage(ltDebug, SenderOf("Close"), QStringLiteral("Connection closing.."));
    m_KestrelClient->Close();
    m_KestrelClientIsAuthenticated = false;
    LogMessage(ltInfo, SenderOf("Close"), QStringLiteral("Connection closed"));
}

void TKestrelConnector::Write(uint16_t index, const QByteArray& data)
{
    // -1 stays as the logged code when GetIsConnected is false and the client's Write never runs.
    int errorCode = -1;
    if (GetIsConnected() && m_KestrelClient->Write(index, QString::fromUtf8(data), errorCode))
        return;
    LogMessage(ltError, SenderOf("Write"), QStringLiteral("ErrorCode=") + QString::number(errorCode));
}

void TKestrelConnector::ReadDataFromUnderLayer()
{
    QByteArray data;
    int wait = ReadWaitMs;
    while (m_KestrelClient->Read(data, wait)) {
        DispatcheOnReceiveEvent(DataChannelIndex, data);
        // Only the first read waits up to ReadWaitMs. Once data arrives, the loop reads with no
        // wait, so it drains what is queued and then returns.
        wait = 0;
    }
}
