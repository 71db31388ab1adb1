#include "Sim.Kestrel.h"

#include "Common.Base64.h"
#include "Kestrel.Codec.h"
#include "Net.SocketThread.h"
#include "Sim.LinkCodec.h"
#include "Sim.Module.h"

#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>

struct TSimKestrelServer::TSession {
    QTcpSocket* Socket = nullptr;
    TKestrelStreamDecoder Decoder;
    TSimLineAssembler Lines;
    QByteArray SessionId;          // empty until the handshake
    bool Linked = false;           // the module is present for this client
    uint16_t Counter = 0;
    int DataPackets = 0;
    QByteArray Pending;            // bytes still to write when packets go out in pieces
    bool Pumping = false;
};

namespace {
QByteArray RandomSession()
{
    return QByteArray::number(QRandomGenerator::global()->generate(), 16).rightJustified(8, '0').right(8).toUpper();
}
}

TSimKestrelServer::TSimKestrelServer(TSimModule& module, const TSimKestrelOptions& options)
    : m_Module(module),
      m_Thread(std::make_unique<TSocketThread>(QStringLiteral("SimKestrel"))),
      m_Codec(std::make_unique<TKestrelCodec>()),
      m_Options(options)
{
    m_Thread->Start();
}

TSimKestrelServer::~TSimKestrelServer()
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

bool TSimKestrelServer::Listen(uint16_t port, QString* error)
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

uint16_t TSimKestrelServer::Port() const
{
    std::lock_guard lock(m_Lock);
    return m_Port;
}

void TSimKestrelServer::SetOptions(const TSimKestrelOptions& options)
{
    std::lock_guard lock(m_Lock);
    m_Options = options;
}

QStringList TSimKestrelServer::Received() const
{
    std::lock_guard lock(m_Lock);
    return m_Received;
}

void TSimKestrelServer::ClearReceived()
{
    std::lock_guard lock(m_Lock);
    m_Received.clear();
    m_Counters.clear();
}

int TSimKestrelServer::Connections() const
{
    std::lock_guard lock(m_Lock);
    return m_Connections;
}

QList<uint16_t> TSimKestrelServer::Counters() const
{
    std::lock_guard lock(m_Lock);
    return m_Counters;
}

int TSimKestrelServer::BadTags() const
{
    std::lock_guard lock(m_Lock);
    return m_BadTags;
}

bool TSimKestrelServer::ModuleLinked() const
{
    std::lock_guard lock(m_Lock);
    return m_ModuleLinked;
}

QByteArray TSimKestrelServer::Session() const
{
    std::lock_guard lock(m_Lock);
    return m_SessionId;
}

void TSimKestrelServer::DropConnection()
{
    m_Thread->Call([this] { EndSession(); });
}

void TSimKestrelServer::LoseModule()
{
    m_Thread->Call([this] {
        if (m_Session && m_Session->Linked) {
            DetachModule();
            Send("REMLINKLOST=1#");
        }
    });
}

void TSimKestrelServer::DetachModule()
{
    if (m_Session)
        m_Session->Linked = false;
    {
        std::lock_guard lock(m_Lock);
        m_ModuleLinked = false;
    }
    m_Module.DetachNetwork();
}

void TSimKestrelServer::EndSession()
{
    if (!m_Session)
        return;
    QTcpSocket* socket = m_Session->Socket;
    m_Session.reset();
    {
        std::lock_guard lock(m_Lock);
        m_ModuleLinked = false;
        m_SessionId.clear();
    }
    m_Module.DetachNetwork();
    if (socket) {
        socket->disconnect(m_Thread->Context());
        socket->abort();
        socket->deleteLater();
    }
}

void TSimKestrelServer::Accept()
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

void TSimKestrelServer::OnRead()
{
    if (!m_Session)
        return;
    QList<QByteArray> packets;
    if (!m_Session->Decoder.Feed(m_Session->Socket->readAll(), &packets)) {
        EndSession();
        return;
    }
    for (const QByteArray& p : packets) {
        if (!m_Session)
            return;
        Handle(p);
    }
}

void TSimKestrelServer::Send(const QByteArray& fields)
{
    if (!m_Session)
        return;
    TSimKestrelOptions options;
    {
        std::lock_guard lock(m_Lock);
        options = m_Options;
        if (m_Options.CorruptTags > 0)
            --m_Options.CorruptTags;
    }
    m_Session->Counter = TKestrelCodec::NextCounter(m_Session->Counter);
    const QByteArray session = m_Session->SessionId.isEmpty() ? QByteArray(TKestrelCodec::NoSession) : m_Session->SessionId;
    QByteArray packet = m_Codec->Packet(fields, m_Session->Counter, session);
    if (options.CorruptTags > 0) {
        const qsizetype digit = packet.size() - 3;   // the tag's last digit
        packet[digit] = packet[digit] == '0' ? '1' : '0';
    }
    if (!options.CutPieces) {
        m_Session->Socket->write(packet);
        m_Session->Socket->flush();
        return;
    }
    m_Session->Pending += packet;
    if (!m_Session->Pumping) {
        m_Session->Pumping = true;
        Pump();
    }
}

// One piece per turn of the event loop, each flushed on its own, so the client's reads see
// packets cut at arbitrary places (inside a tag, between the two "#" of the end).
void TSimKestrelServer::Pump()
{
    if (!m_Session)
        return;
    if (m_Session->Pending.isEmpty()) {
        m_Session->Pumping = false;
        return;
    }
    const int n = std::min<int>(int(m_Session->Pending.size()), QRandomGenerator::global()->bounded(1, 8));
    m_Session->Socket->write(m_Session->Pending.left(n));
    m_Session->Socket->flush();
    m_Session->Pending.remove(0, n);
    m_Thread->Post([this] { Pump(); });
}

void TSimKestrelServer::SendModuleData(const QByteArray& data)
{
    if (!m_Session || !m_Session->Linked)
        return;
    for (const QByteArray& fields : TKestrelCodec::RemFields(data))
        Send(fields);
}

void TSimKestrelServer::Handle(const QByteArray& packet)
{
    TSession& s = *m_Session;
    TSimKestrelOptions options;
    const TKestrelCodec::TCheck check = TKestrelCodec::IsAscii(packet) ? m_Codec->CheckCrcTag(packet) : TKestrelCodec::TCheck();
    const QByteArray fields = packet.left(std::max<qsizetype>(packet.indexOf("#CRC="), 0) + 1);
    {
        std::lock_guard lock(m_Lock);
        options = m_Options;
        if (!check.Ok) {
            ++m_BadTags;
        } else {
            QByteArray base64;
            QString shown = QString::fromLatin1(fields);
            if (TKestrelCodec::RemValue(fields, &base64)) {
                try {
                    shown = QStringLiteral("REM:") + TSimModule::Redact(QString::fromUtf8(TBase64Encoder::DecodeBytes(base64)));
                } catch (const std::exception&) {
                }
            }
            m_Received << shown;
            m_Counters << check.Counter;
        }
    }
    if (options.Silent)
        return;
    if (!check.Ok) {
        Send("STATUS=CRC ERROR#");
        return;
    }
    if (packet.contains("HID=") && packet.contains("REMCON=1")) {
        if (options.Unauthorized) {
            Send("STATUS=UNAUTHORIZED#");
            return;
        }
        s.SessionId = RandomSession();
        {
            std::lock_guard lock(m_Lock);
            m_SessionId = s.SessionId;
        }
        Send("STATUS=OK#");
        return;
    }
    if (s.SessionId.isEmpty() || check.Session != s.SessionId) {
        Send("STATUS=INVALID SESSION#");
        return;
    }
    if (packet.startsWith("REMLINK=")) {
        const QString identifier = QString::fromLatin1(TKestrelCodec::FieldValue(packet, "REMLINK"));
        if (!options.LinkRefusal.isEmpty()) {
            Send("STATUS=" + options.LinkRefusal.toLatin1() + '#');
        } else if (!options.ModuleIdentifier.isEmpty() && identifier.compare(options.ModuleIdentifier, Qt::CaseInsensitive) != 0) {
            Send("STATUS=DEVICE OFFLINE#");
        } else {
            Send("STATUS=OK#");
            if (options.NoPresence)
                return;
            s.Linked = true;
            s.Lines.Reset();
            {
                std::lock_guard lock(m_Lock);
                m_ModuleLinked = true;
            }
            TSocketThread* thread = m_Thread.get();
            m_Module.AttachNetwork(
                [this, thread](const QByteArray& reply) { thread->Post([this, reply] { SendModuleData(reply); }); },
                [this, thread] {
                    thread->Post([this] {
                        if (m_Session && m_Session->Linked) {
                            DetachModule();
                            Send("REMLINKLOST=1#");
                        }
                    });
                });
            Send("REMDEVICEPRESENT=1#");
        }
        return;
    }
    if (packet.startsWith("LFQ=")) {
        if (!options.IgnoreTests)
            Send("STATUS=OK#");
        return;
    }
    QByteArray base64;
    if (TKestrelCodec::RemValue(fields, &base64)) {
        if (!s.Linked)
            return;
        ++s.DataPackets;
        if (options.DropAfter > 0 && s.DataPackets > options.DropAfter) {
            EndSession();
            return;
        }
        if (options.LoseModuleAfter > 0 && s.DataPackets > options.LoseModuleAfter) {
            DetachModule();
            Send("REMLINKLOST=1#");
            return;
        }
        QByteArray data;
        try {
            data = TBase64Encoder::DecodeBytes(base64);
        } catch (const std::exception&) {
            Send("STATUS=INVALID MESSAGE#");
            return;
        }
        QList<TSimLineAssembler::TLine> lines;
        s.Lines.Feed(data, &lines);
        for (const auto& l : lines)
            m_Module.ReceiveNetworkLine(l.Text, l.TooLong);
        return;
    }
    Send("STATUS=INVALID MESSAGE#");
}
