#include "Sim.Relay.h"

#include "Common.Deployment.h"
#include "Net.SocketThread.h"
#include "Sim.LinkCodec.h"
#include "Sim.Module.h"
#include "TCP.Client.h"
#include "TCP.RelayCodec.h"

#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>

struct TSimRelayServer::TSession {
    QTcpSocket* Socket = nullptr;
    TRelayStreamDecoder Decoder;
    TSimLineAssembler Lines;
    QString SeedA, SeedB;
    bool Authenticated = false;
    bool Echo = false;
    int DataMessages = 0;
    QByteArray Pending;   // bytes still to write when messages go out in pieces
    bool Pumping = false;
};

namespace {
QString RandomHex(int digits)
{
    QString out;
    for (int i = 0; i < digits; ++i)
        out += QString::number(QRandomGenerator::global()->bounded(16), 16).toUpper();
    return out;
}
}

TSimRelayServer::TSimRelayServer(TSimModule& module, const TSimRelayOptions& options)
    : m_Module(module), m_Thread(std::make_unique<TSocketThread>(QStringLiteral("SimRelay"))), m_Options(options)
{
    m_Thread->Start();
}

TSimRelayServer::~TSimRelayServer()
{
    m_Module.DetachNetwork();
    m_Thread->Call([this] {
        if (m_Session && m_Session->Socket)
            m_Session->Socket->abort();
        m_Session.reset();
        delete m_Server;
        m_Server = nullptr;
    });
    m_Thread->Stop();
}

bool TSimRelayServer::Listen(uint16_t port, QString* error)
{
    bool ok = false;
    m_Thread->Call([&] {
        if (!m_Server) {
            m_Server = new QTcpServer(m_Thread->Context());
            QObject::connect(m_Server, &QTcpServer::newConnection, m_Thread->Context(), [this] { Accept(); });
        }
        ok = m_Server->listen(QHostAddress::LocalHost, port);
        if (!ok && error)
            *error = m_Server->errorString();
        std::lock_guard lock(m_Lock);
        m_Port = ok ? m_Server->serverPort() : 0;
    });
    return ok;
}

uint16_t TSimRelayServer::Port() const
{
    std::lock_guard lock(m_Lock);
    return m_Port;
}

void TSimRelayServer::SetOptions(const TSimRelayOptions& options)
{
    std::lock_guard lock(m_Lock);
    m_Options = options;
}

QStringList TSimRelayServer::Received() const
{
    std::lock_guard lock(m_Lock);
    return m_Received;
}

void TSimRelayServer::ClearReceived()
{
    std::lock_guard lock(m_Lock);
    m_Received.clear();
}

int TSimRelayServer::Connections() const
{
    std::lock_guard lock(m_Lock);
    return m_Connections;
}

bool TSimRelayServer::EchoOpen() const
{
    std::lock_guard lock(m_Lock);
    return m_EchoOpen;
}

void TSimRelayServer::DropConnection()
{
    m_Thread->Call([this] { EndSession(); });
}

void TSimRelayServer::EndSession()
{
    if (!m_Session)
        return;
    QTcpSocket* socket = m_Session->Socket;
    m_Session.reset();
    {
        std::lock_guard lock(m_Lock);
        m_EchoOpen = false;
    }
    m_Module.DetachNetwork();
    if (socket) {
        socket->disconnect(m_Thread->Context());
        socket->abort();
        socket->deleteLater();
    }
}

void TSimRelayServer::Accept()
{
    while (QTcpSocket* socket = m_Server->nextPendingConnection()) {
        EndSession();
        m_Session = std::make_unique<TSession>();
        m_Session->Socket = socket;
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        {
            std::lock_guard lock(m_Lock);
            ++m_Connections;
        }
        QObject::connect(socket, &QTcpSocket::readyRead, m_Thread->Context(), [this] { OnRead(); });
        QObject::connect(socket, &QTcpSocket::disconnected, m_Thread->Context(), [this, socket] {
            if (m_Session && m_Session->Socket == socket)
                EndSession();
        });
    }
}

void TSimRelayServer::OnRead()
{
    if (!m_Session)
        return;
    QList<TRelayStreamDecoder::TMessage> messages;
    m_Session->Decoder.Feed(m_Session->Socket->readAll(), &messages);
    for (const auto& m : messages) {
        if (!m_Session)
            return;
        Handle(m.Text);
    }
}

void TSimRelayServer::Write(const QString& text)
{
    if (!m_Session)
        return;
    bool pieces = false;
    {
        std::lock_guard lock(m_Lock);
        pieces = m_Options.CutPieces;
    }
    if (!pieces) {
        m_Session->Socket->write(TRelayCodec::Frame(text));
        m_Session->Socket->flush();
        return;
    }
    m_Session->Pending += TRelayCodec::Frame(text);
    if (!m_Session->Pumping) {
        m_Session->Pumping = true;
        Pump();
    }
}

// One piece per turn of the event loop, each flushed on its own, so the client's reads see
// messages cut at arbitrary places.
void TSimRelayServer::Pump()
{
    if (!m_Session)
        return;
    if (m_Session->Pending.isEmpty()) {
        m_Session->Pumping = false;
        return;
    }
    const int n = std::min<int>(int(m_Session->Pending.size()), QRandomGenerator::global()->bounded(1, 4));
    m_Session->Socket->write(m_Session->Pending.left(n));
    m_Session->Socket->flush();
    m_Session->Pending.remove(0, n);
    m_Thread->Post([this] { Pump(); });
}

void TSimRelayServer::Handle(const QByteArray& bytes)
{
    const QString text = QString::fromUtf8(bytes);
    TSimRelayOptions options;
    {
        std::lock_guard lock(m_Lock);
        options = m_Options;
        m_Received << (text.startsWith(QLatin1String("SRCAUTH=")) ? QStringLiteral("SRCAUTH=***") : text);
    }
    if (options.Silent)
        return;
    TSession& s = *m_Session;
    if (text.startsWith(QLatin1String("SRID="))) {
        // SRID=CLIENT,<sid>,<product>,V<version>
        const QStringList parts = text.mid(5).split(QLatin1Char(','));
        QString sid = parts.value(1);
        if (sid == QLatin1String("00000000") || !m_KnownSids.contains(sid)) {
            sid = RandomHex(8);
            m_KnownSids << sid;
        }
        Write(QStringLiteral("SRSID=") + sid);
    } else if (text.startsWith(QLatin1String("SRDEVID="))) {
        const QString device = text.mid(8);
        if (!options.DeviceId.isEmpty() && device != options.DeviceId) {
            Write(QStringLiteral("SRSTATUS=4"));
            return;
        }
        s.SeedA = RandomHex(8);
        s.SeedB = RandomHex(8);
        Write(QStringLiteral("SRDEVSEED=") + s.SeedA + QLatin1Char(',') + s.SeedB);
    } else if (text.startsWith(QLatin1String("SRCAUTH="))) {
        const QString key = options.ClientKey.isEmpty() ? TDeployment::Instance().Value(TDeployment::kRelayClientKey) : options.ClientKey;
        const bool good = !s.SeedA.isEmpty() && text.mid(8) == TTCPClient::Digest(key, s.SeedA, s.SeedB);
        s.Authenticated = good && !options.RefuseDigest;
        Write(s.Authenticated ? QStringLiteral("SRSTATUS=0") : QStringLiteral("SRSTATUS=1"));
    } else if (text.startsWith(QLatin1String("SROPENECHO="))) {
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
            TSocketThread* thread = m_Thread.get();
            m_Module.AttachNetwork(
                [this, thread](const QByteArray& reply) {
                    thread->Post([this, reply] { Write(QStringLiteral("CF") + QString::fromUtf8(reply)); });
                },
                [this, thread] { thread->Post([this] { EndSession(); }); });
            Write(QStringLiteral("SROPENECHO=CF,SRSTATUS=0"));
        }
    } else if (text.startsWith(QLatin1String("SRPING="))) {
        Write(QStringLiteral("SRPING=90"));
    } else if (text == QLatin1String("SRCLOSE=CM")) {
        s.Echo = false;
        m_Module.DetachNetwork();
    } else if (text == QLatin1String("SRCLOSE=ST")) {
        EndSession();
    } else if (text.startsWith(QLatin1String("CF"))) {
        if (!s.Echo)
            return;
        if (options.DropAfter > 0 && ++s.DataMessages > options.DropAfter) {
            EndSession();
            return;
        }
        Write(QStringLiteral("CFOK"));
        QList<TSimLineAssembler::TLine> lines;
        s.Lines.Feed(bytes.mid(2), &lines);
        for (const auto& l : lines)
            m_Module.ReceiveNetworkLine(l.Text, l.TooLong);
    }
}
