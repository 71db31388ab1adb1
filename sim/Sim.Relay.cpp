/*
 * Serves the relay protocol to one client at a time. Bytes read by the TCP service go through the
 * stream decoder in OnRead, and Handle answers each message by its prefix. The client asks for a
 * session id (SRID), gets two seeds (SRDEVID), and proves the client key with a digest over both
 * seeds (SRCAUTH). It then opens the echo (SROPENECHO), which attaches the module. After that,
 * "CF" messages carry module lines in, and module replies go out prefixed "CF". Every answer
 * passes through Write, framed by the relay codec.
 */
#include "Sim.Relay.h"

#include "Common.Deployment.h"
#include "Sim.LinkCodec.h"
#include "Sim.Module.h"
#include "TCP.Client.h"
#include "TCP.RelayCodec.h"

#include <QRandomGenerator>

// An empty SeedA means no SRDEVID was answered yet, which makes any SRCAUTH fail.
struct TSimRelayServer::TSession {
    TRelayStreamDecoder Decoder;
    TSimLineAssembler Lines;
    QString SeedA, SeedB;
    bool Authenticated = false;
    bool Echo = false;
    int DataMessages = 0;
};

namespace {
// Each digit is drawn on its own, so 8 digits give an eight-character upper-case identifier.
QString RandomHex(int digits)
{
    QString out;
    for (int i = 0; i < digits; ++i)
        out += QString::number(QRandomGenerator::global()->bounded(16), 16).toUpper();
    return out;
}
}

TSimRelayServer::TSimRelayServer(TSimModule& module, const TSimRelayOptions& options)
    : m_Module(module), m_Options(options),
      m_Service(QStringLiteral("SimRelay"), module, 3,
                {[this] { m_Session = std::make_unique<TSession>(); },
                 [this](const QByteArray& bytes) { OnRead(bytes); },
                 [this] { OnEnded(); }})
{
}

TSimRelayServer::~TSimRelayServer() = default;

bool TSimRelayServer::Listen(uint16_t port, QString* error)
{
    return m_Service.Listen(port, error);
}

uint16_t TSimRelayServer::Port() const
{
    return m_Service.Port();
}

void TSimRelayServer::SetOptions(const TSimRelayOptions& options)
{
    std::lock_guard lock(m_Lock);
    m_Options = options;
}

QStringList TSimRelayServer::Received() const
{
    return m_Service.Received();
}

void TSimRelayServer::ClearReceived()
{
    m_Service.ClearReceived();
}

int TSimRelayServer::Connections() const
{
    return m_Service.Connections();
}

bool TSimRelayServer::EchoOpen() const
{
    std::lock_guard lock(m_Lock);
    return m_EchoOpen;
}

void TSimRelayServer::DropConnection()
{
    m_Service.DropConnection();
}

void TSimRelayServer::OnEnded()
{
    m_Session.reset();
    std::lock_guard lock(m_Lock);
    m_EchoOpen = false;
}

void TSimRelayServer::OnRead(const QByteArray& bytes)
{
    if (!m_Session)
        return;
    QList<TRelayStreamDecoder::TMessage> messages;
    m_Session->Decoder.Feed(bytes, &messages);
    // The session is checked before each message, since handling one can end the connection.
    for (const auto& m : messages) {
        if (!m_Session)
            return;
        Handle(m.Text);
    }
}

// A write with no session is dropped; CutPieces is read under the lock for each write.
void TSimRelayServer::Write(const QString& text)
{
    if (!m_Session)
        return;
    bool pieces = false;
    {
        std::lock_guard lock(m_Lock);
        pieces = m_Options.CutPieces;
    }
    m_Service.Write(TRelayCodec::Frame(text), pieces);
}

void TSimRelayServer::Handle(const QByteArray& bytes)
{
    const QString text = QString::fromUtf8(bytes);
    TSimRelayOptions options;
    {
        std::lock_guard lock(m_Lock);
        options = m_Options;
    }
    // The SRCAUTH digest is kept out of the journal.
    m_Service.Note(text.startsWith(QLatin1String("SRCAUTH=")) ? QStringLiteral("SRCAUTH=***") : text);
    if (options.Silent)
        return;
    TSession& s = *m_Session;
    if (text.startsWith(QLatin1String("SRID="))) {
        // SRID=CLIENT,<sid>,<product>,V<version>
        const QStringList parts = text.mid(5).split(QLatin1Char(','));
        QString sid = parts.value(1);
        // A session id is reused only when this server issued it before, on any connection; an
        // all-zero or unknown id gets a fresh random one, which is remembered.
        if (sid == QLatin1String("00000000") || !m_KnownSids.contains(sid)) {
            sid = RandomHex(8);
            m_KnownSids << sid;
        }
        Write(QStringLiteral("SRSID=") + sid);
    } else if (text.startsWith(QLatin1String("SRDEVID="))) {
        const QString device = text.mid(8);
        // An empty DeviceId accepts any device. A mismatch answers status 4 and sets no seeds.
        if (!options.DeviceId.isEmpty() && device != options.DeviceId) {
            Write(QStringLiteral("SRSTATUS=4"));
            return;
        }
        s.SeedA = RandomHex(8);
        s.SeedB = RandomHex(8);
        Write(QStringLiteral("SRDEVSEED=") + s.SeedA + QLatin1Char(',') + s.SeedB);
    } else if (text.startsWith(QLatin1String("SRCAUTH="))) {
        // An empty ClientKey falls back to the deployment's relay client key.
        const QString key = options.ClientKey.isEmpty() ? TDeployment::Instance().Value(TDeployment::kRelayClientKey) : options.ClientKey;
        const bool good = !s.SeedA.isEmpty() && text.mid(8) == TTCPClient::Digest(key, s.SeedA, s.SeedB);
        // RefuseDigest fails even a correct digest. Status 0 means accepted and 1 refused.
        s.Authenticated = good && !options.RefuseDigest;
        Write(s.Authenticated ? QStringLiteral("SRSTATUS=0") : QStringLiteral("SRSTATUS=1"));
    } else if (text.startsWith(QLatin1String("SROPENECHO="))) {
        // Opening the echo before authentication answers status 2.
        if (!s.Authenticated) {
            Write(QStringLiteral("SRSTATUS=2"));
        } else if (options.EchoFailed) {
            Write(QStringLiteral("SROPENECHO=FAILED"));
        } else {
            s.Echo = true;
            {
                std::lock_guard lock(m_Lock);
                m_EchoOpen = true;
            }
            // The module's replies go out prefixed "CF", and the module's drop fault ends the
            // connection.
            m_Service.AttachModule([this](const QByteArray& reply) { Write(QStringLiteral("CF") + QString::fromUtf8(reply)); },
                                   [this] { m_Service.EndSession(); });
            Write(QStringLiteral("SROPENECHO=CF,SRSTATUS=0"));
        }
    } else if (text.startsWith(QLatin1String("SRPING="))) {
        Write(QStringLiteral("SRPING=90"));
    } else if (text == QLatin1String("SRCLOSE=CM")) {
        s.Echo = false;
        m_Service.DetachModule();
    } else if (text == QLatin1String("SRCLOSE=ST")) {
        m_Service.EndSession();
    } else if (text.startsWith(QLatin1String("CF"))) {
        // CF messages before the echo is open are ignored.
        if (!s.Echo)
            return;
        // With DropAfter 2, the third CF message ends the connection unanswered.
        if (options.DropAfter > 0 && ++s.DataMessages > options.DropAfter) {
            m_Service.EndSession();
            return;
        }
        // Each CF message is acknowledged before its text, without the "CF" prefix, goes to the
        // line assembler and then to the module.
        Write(QStringLiteral("CFOK"));
        QList<TSimLineAssembler::TLine> lines;
        s.Lines.Feed(bytes.mid(2), &lines);
        for (const auto& l : lines)
            m_Module.ReceiveNetworkLine(l.Text, l.TooLong);
    }
}
