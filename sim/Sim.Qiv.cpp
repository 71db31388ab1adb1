#include "Sim.Qiv.h"

#include "Net.SocketThread.h"
#include "Sim.LinkCodec.h"
#include "Sim.Module.h"

#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>

struct TSimQivServer::TSession {
    QTcpSocket* Socket = nullptr;
    TQivFrameWindow Window;
    TQivMessageAssembler Messages{TQivMessageAssembler::FromClient};
    TSimLineAssembler Lines;
    TQivPackageCounter Counter;
    bool HasKey = false;
    TQivKey Key{};
    uint32_t Client = 0;
    uint32_t Module = 0;
    TQivRecord Challenge{};
    bool ChallengeSent = false;
    bool Authenticated = false;
    bool Blocked = false;
    int DataMessages = 0;
    QByteArray Pending;   // bytes still to write when writes go out in pieces
    bool Pumping = false;
};

namespace {

QString Hex6(uint32_t id)
{
    return QStringLiteral("%1").arg(id, 6, 16, QLatin1Char('0')).toUpper();
}

} // namespace

TSimQivServer::TSimQivServer(TSimModule& module, const TSimQivOptions& options)
    : m_Module(module), m_Thread(std::make_unique<TSocketThread>(QStringLiteral("SimQiv"))), m_Options(options)
{
    m_Thread->Start();
}

TSimQivServer::~TSimQivServer()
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

bool TSimQivServer::Listen(uint16_t port, QString* error)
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

uint16_t TSimQivServer::Port() const
{
    std::lock_guard lock(m_Lock);
    return m_Port;
}

void TSimQivServer::SetOptions(const TSimQivOptions& options)
{
    std::lock_guard lock(m_Lock);
    m_Options = options;
}

QStringList TSimQivServer::Received() const
{
    std::lock_guard lock(m_Lock);
    return m_Received;
}

void TSimQivServer::ClearReceived()
{
    std::lock_guard lock(m_Lock);
    m_Received.clear();
}

int TSimQivServer::Connections() const
{
    std::lock_guard lock(m_Lock);
    return m_Connections;
}

int TSimQivServer::TestReports() const
{
    std::lock_guard lock(m_Lock);
    return m_TestReports;
}

bool TSimQivServer::ModuleAttached() const
{
    std::lock_guard lock(m_Lock);
    return m_Attached;
}

void TSimQivServer::DropConnection()
{
    m_Thread->Call([this] { EndSession(); });
}

void TSimQivServer::Note(const QString& line)
{
    std::lock_guard lock(m_Lock);
    m_Received << line;
}

void TSimQivServer::EndSession()
{
    if (!m_Session)
        return;
    QTcpSocket* socket = m_Session->Socket;
    m_Session.reset();
    {
        std::lock_guard lock(m_Lock);
        m_Attached = false;
    }
    m_Module.DetachNetwork();
    if (socket) {
        socket->disconnect(m_Thread->Context());
        socket->abort();
        socket->deleteLater();
    }
}

void TSimQivServer::Accept()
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

void TSimQivServer::OnRead()
{
    if (!m_Session)
        return;
    const QByteArray bytes = m_Session->Socket->readAll();
    const TQivSecrets secrets = TQivSecrets::FromDeployment();
    for (char b : bytes) {
        if (!m_Session)
            return;
        TSession& s = *m_Session;
        TQivRecord record{};
        int keyIndex = -1;
        // Before the authentication only the initial key opens a record; after it the session
        // key does (a client may authenticate again under the initial key).
        const bool found = s.HasKey ? s.Window.Feed(uint8_t(b), s.Key, &record, &secrets.InitialKey, &keyIndex)
                                    : s.Window.Feed(uint8_t(b), secrets.InitialKey, &record, nullptr, &keyIndex);
        if (found)
            Handle(record, !s.HasKey || keyIndex == 1);
    }
}

void TSimQivServer::Handle(const TQivRecord& r, bool underInitialKey)
{
    TSimQivOptions options;
    {
        std::lock_guard lock(m_Lock);
        options = m_Options;
    }
    TSession& s = *m_Session;
    const uint8_t kind = r[1];
    if (kind == qkAuthentication && underInitialKey) {
        const uint32_t client = TQivCodec::Sender(r);
        const uint32_t module = TQivCodec::Addressee(r);
        const bool valid = TQivCodec::AuthenticationValid(r, TQivSecrets::FromDeployment());
        Note(QStringLiteral("AUTH %1>%2 %3").arg(Hex6(client), Hex6(module), valid ? QStringLiteral("ok") : QStringLiteral("bad")));
        if (options.Silent)
            return;
        s.Client = client;
        s.Module = module;
        s.Key = TQivCodec::SessionKey(TQivSecrets::FromDeployment().InitialKey, client);
        s.HasKey = true;
        if (!valid)
            return Block(QStringLiteral("authentication content"));
        if (options.Refuse)
            return Block(QStringLiteral("refused"));
        if (options.ModuleIdentifier != 0 && module != options.ModuleIdentifier)
            return Block(QStringLiteral("unknown module ") + Hex6(module));
        s.Challenge = TQivCodec::Record(qkChallenge, s.Counter.Next(), 0, client);
        for (int i = 9; i <= 14; ++i)
            s.Challenge[size_t(i)] = uint8_t(QRandomGenerator::global()->bounded(1, 256));
        s.ChallengeSent = true;
        SendRecordBytes(TQivCodec::Frame(s.Challenge, s.Key));
        return;
    }
    if (!s.HasKey || s.Blocked || options.Silent)
        return;
    switch (kind) {
    case qkChallengeAnswer: {
        bool good = s.ChallengeSent;
        for (int i = 0; i < 6 && good; ++i)
            good = r[size_t(9 + i)] == s.Challenge[size_t(14 - i)];
        Note(QStringLiteral("ANSWER ") + (good ? QStringLiteral("ok") : QStringLiteral("bad")));
        if (!good)
            return Block(QStringLiteral("challenge answer"));
        s.Authenticated = true;
        {
            std::lock_guard lock(m_Lock);
            m_Attached = true;
        }
        TSocketThread* thread = m_Thread.get();
        m_Module.AttachNetwork([this, thread](const QByteArray& reply) { thread->Post([this, reply] { SendToClient(reply); }); },
                               [this, thread] { thread->Post([this] { EndSession(); }); });
        return;
    }
    case qkTestReport:
        Note(QStringLiteral("TEST"));
        {
            std::lock_guard lock(m_Lock);
            ++m_TestReports;
        }
        if (!options.NoTestAck)
            SendRecordBytes(TQivCodec::Frame(TQivCodec::Record(qkAcknowledgement, s.Counter.Next(), 0, s.Client), s.Key));
        return;
    default:
        break;
    }
    if (!TQivMessageAssembler::IsMessageKind(kind) || !s.Authenticated)
        return;
    QByteArray message;
    if (!s.Messages.Feed(r, &message))
        return;
    Note(QStringLiteral("MSG ") + TSimModule::Redact(QString::fromUtf8(message).trimmed()));
    if (options.DropAfter > 0 && ++s.DataMessages > options.DropAfter) {
        EndSession();
        return;
    }
    QList<TSimLineAssembler::TLine> lines;
    s.Lines.Feed(message, &lines);
    for (const auto& l : lines)
        m_Module.ReceiveNetworkLine(l.Text, l.TooLong);
}

void TSimQivServer::Block(const QString& reason)
{
    TSession& s = *m_Session;
    Note(QStringLiteral("BLOCKED ") + reason);
    TQivRecord blocked = TQivCodec::Record(qkBlocked, s.Counter.Next(), 0, s.Client);
    blocked[9] = TQivCodec::BlockedLogged;
    SendRecordBytes(TQivCodec::Frame(blocked, s.Key));
    s.Blocked = true;
}

void TSimQivServer::SendToClient(const QByteArray& reply)
{
    if (!m_Session || !m_Session->Authenticated)
        return;
    TSession& s = *m_Session;
    bool corrupt = false;
    {
        std::lock_guard lock(m_Lock);
        corrupt = m_Options.Corrupt;
    }
    QByteArray bytes;
    for (const QByteArray& piece : TQivCodec::Pieces(reply)) {
        if (corrupt) {
            // Stray bytes, then a frame whose record is spoilt (it no longer decrypts to "[...]").
            QByteArray spoilt = TQivCodec::Frame(TQivCodec::Record(qkShort, 0, s.Module, s.Client), s.Key);
            spoilt[5] = char(spoilt[5] ^ 0x5A);
            bytes += QByteArray("}{x}") + spoilt;
        }
        for (const TQivRecord& r : TQivCodec::ServerMessage(piece, s.Counter, s.Module, s.Client))
            bytes += TQivCodec::Frame(r, s.Key);
    }
    SendRecordBytes(bytes);
}

void TSimQivServer::SendRecordBytes(const QByteArray& bytes)
{
    if (!m_Session)
        return;
    bool pieces = false;
    {
        std::lock_guard lock(m_Lock);
        pieces = m_Options.CutPieces;
    }
    if (!pieces) {
        m_Session->Socket->write(bytes);
        m_Session->Socket->flush();
        return;
    }
    m_Session->Pending += bytes;
    if (!m_Session->Pumping) {
        m_Session->Pumping = true;
        Pump();
    }
}

// One piece per turn of the event loop, each flushed on its own, so the client's reads see
// frames cut at arbitrary places.
void TSimQivServer::Pump()
{
    if (!m_Session)
        return;
    if (m_Session->Pending.isEmpty()) {
        m_Session->Pumping = false;
        return;
    }
    const int n = std::min<int>(int(m_Session->Pending.size()), QRandomGenerator::global()->bounded(1, TQivCodec::FrameSize));
    m_Session->Socket->write(m_Session->Pending.left(n));
    m_Session->Socket->flush();
    m_Session->Pending.remove(0, n);
    m_Thread->Post([this] { Pump(); });
}
