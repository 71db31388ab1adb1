#include "TCP.Connector.h"

#include "ApplicationManager.h"
#include "Common.Logger.h"

namespace {

QString SenderOf(const char* operation)
{
    return QString::fromLatin1(operation) + QStringLiteral(" (TCP.Connector)");
}

QString ProgramVersion()
{
    const auto* m = TApplicationManager::Instance();
    if (!m)
        return QStringLiteral("%1.%2.%3.%4").arg(NOVASET_VERSION_MAJOR).arg(NOVASET_VERSION_FEATURE).arg(NOVASET_VERSION_FIX).arg(NOVASET_VERSION_BUILD);
    return QStringLiteral("%1.%2.%3.%4").arg(m->Major()).arg(m->Feature()).arg(m->Fix()).arg(m->Build());
}

} // namespace

TTCPConnector::TTCPConnector(std::unique_ptr<TTCPClient> client) : m_TCPClient(std::move(client))
{
    if (!m_TCPClient)
        m_TCPClient = std::make_unique<TTCPClient>(ProgramVersion());
    // Every change of the client's link wakes the loop at once instead of at its next look.
    m_TCPClient->SetStateHandler([this] { Wake(); });
}

TTCPConnector::~TTCPConnector()
{
    if (!Terminated())
        TTCPConnector::DoBeforeDestroy();
}

void TTCPConnector::DoBeforeDestroy()
{
    m_DoTerminate = true;
    m_TCPClient->Interrupt();
    TConnector::DoBeforeDestroy();
    m_TCPClient->SetStateHandler(nullptr);
    m_TCPClient->DoBeforeDestroy();
}

bool TTCPConnector::GetIsConnected()
{
    const bool connected = m_TCPClient->IsConnected() && m_TCPClient->IsAuthenticated();
    // A handshake lost since the last look is a lost link, even when it is back already.
    const uint64_t losses = m_TCPClient->LinkLosses();
    if (losses != m_SeenClientLosses.exchange(losses))
        m_LinkLosses += 1;
    if (connected && m_Active && !m_ConnectingToModule.exchange(true))
        SetCustomProgressbarTextConst(QStringLiteral("ConnectingToModule"));
    return connected;
}

bool TTCPConnector::GetConnectionFailed()
{
    return m_TCPClient->ConnectionFailed();
}

bool TTCPConnector::OpenFailed()
{
    return m_Active && m_TCPClient->ConnectionFailed() && !m_TCPClient->IsConnected();
}

void TTCPConnector::Open(const TConnectorConfig& config)
{
    // A client still trying to get back after a loss is left to it; one that gave up is opened
    // again, in the same session when the link was lost.
    if (!m_Active || (config.Reconnect && m_TCPClient->ConnectionFailed())) {
        m_ConnectingToModule = false;
        m_SeenClientLosses = m_TCPClient->LinkLosses();
        m_TCPClient->Open(config.ServerAddress, static_cast<uint16_t>(config.ServerPort), config.SimIdentifier, true,
                          config.Reconnect);
    }
    TConnector::Open(config);
}

void TTCPConnector::LinkLost()
{
    // The client reconnects by itself and presents the session id it was given; closing it would
    // end that session (and one it has resumed already) and start a new one.
    m_ConnectingToModule = false;
}

void TTCPConnector::Close()
{
    m_TCPClient->Close();
    m_ConnectingToModule = false;
    TConnector::Close();
}

void TTCPConnector::Write(uint16_t index, const QByteArray& data)
{
    if (index != DataChannelIndex) {
        LogMessage(ltError, SenderOf("Write"), QStringLiteral("Failed. (index = ") + QString::number(index) + QStringLiteral(")"));
        return;
    }
    if (m_TCPClient->WriteToCM(QStringLiteral("CF") + QString::fromUtf8(data)))
        LogMessage(ltDebug, SenderOf("Write"), QStringLiteral("Success."));
    else
        LogMessage(ltError, SenderOf("Write"), QStringLiteral("Failed. (index = ") + QString::number(index) + QStringLiteral(")"));
}

void TTCPConnector::ReadDataFromUnderLayer()
{
    QByteArray data;
    if (!m_TCPClient->ReadFromCM(data, 30000))
        return;
    try {
        DispatcheOnReceiveEvent(DataChannelIndex, data);
    } catch (const std::exception& e) {
        LogMessage(ltError, SenderOf("ReadDataFromUnderLayer"), QStringLiteral("#1 ") + QString::fromLocal8Bit(e.what()));
    }
}
