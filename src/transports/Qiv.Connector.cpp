#include "Qiv.Connector.h"

#include "Common.Logger.h"
#include "Connection.Channel.h"

namespace {

QString SenderOf(const char* operation)
{
    return QString::fromLatin1(operation) + QStringLiteral(" (QIV.Connector)");
}

// A read waits this long for the module's data before the loop looks at its flags again; new
// data, a close or the stop request end the wait at once.
constexpr int ReadWaitMs = 1000;

} // namespace

TQivConnector::TQivConnector(std::unique_ptr<TQivClient> client) : m_QivClient(std::move(client))
{
    if (!m_QivClient)
        m_QivClient = std::make_unique<TQivClient>();
    // Every change of the client's link wakes the loop at once instead of at its next look.
    m_QivClient->SetStateHandler([this] { Wake(); });
}

TQivConnector::~TQivConnector()
{
    if (!Terminated())
        TQivConnector::DoBeforeDestroy();
}

void TQivConnector::DoBeforeDestroy()
{
    m_DoTerminate = true;
    m_QivClient->Interrupt();
    TConnector::DoBeforeDestroy();
    m_QivClient->SetStateHandler(nullptr);
    m_QivClient->DoBeforeDestroy();
}

bool TQivConnector::GetIsConnected()
{
    const bool authenticated = m_QivClient->IsAuthenticated();
    const bool connected = m_QivClient->IsConnected() && authenticated;
    // A link lost since the last look is a lost link, even when it is back already.
    const uint64_t losses = m_QivClient->LinkLosses();
    if (losses != m_SeenClientLosses.exchange(losses))
        m_LinkLosses += 1;
    if (authenticated && m_Active && !m_QivClientIsAuthenticated.exchange(true))
        SetCustomProgressbarTextConst(QStringLiteral("ConnectingToModule"));
    return connected;
}

bool TQivConnector::GetConnectionFailed()
{
    return m_QivClient->GetConnectionFailed();
}

bool TQivConnector::Blocked()
{
    return m_QivClient->Blocked();
}

bool TQivConnector::OpenFailed()
{
    return m_Active && m_QivClient->OpenFailed() && !m_QivClient->IsConnected();
}

void TQivConnector::Open(const TConnectorConfig& config)
{
    if (m_Active)
        return;
    m_QivClientIsAuthenticated = false;
    m_SeenClientLosses = m_QivClient->LinkLosses();
    m_QivClient->Open(config.ServerAddress, static_cast<uint16_t>(config.ServerPort), config.OwnIdentifier, config.ModuleIdentifier);
    TConnector::Open(config);
}

void TQivConnector::Close()
{
    if (!m_Active)
        return;
    TConnector::Close();
    LogMessage(ltDebug, SenderOf("Close"), QStringLiteral("Connection closing.."));
    m_QivClient->Close();
    m_QivClientIsAuthenticated = false;
    LogMessage(ltDebug, SenderOf("Close"), QStringLiteral("Connection closed"));
}

void TQivConnector::Write(uint16_t index, const QByteArray& data)
{
    int code = TQivClient::weNotConnected;
    if (GetIsConnected() && m_QivClient->Write(index, data, &code))
        return;
    LogMessage(ltError, SenderOf("Write"), QStringLiteral("ErrorCode=") + QString::number(code));
    Close();
}

void TQivConnector::ReadDataFromUnderLayer()
{
    QByteArray data;
    int wait = ReadWaitMs;
    while (m_QivClient->Read(data, wait)) {
        wait = 0;
        if (data.isEmpty())
            continue;
        if (const TLogger* logger = TLogger::Program(); logger && logger->LogDebug())
            LogMessage(ltDebug, SenderOf("ReadDataFromUnderLayer"), QStringLiteral("Data = ") + RedactForLog(QString::fromUtf8(data)));
        DispatcheOnReceiveEvent(DataChannelIndex, data);
    }
}
