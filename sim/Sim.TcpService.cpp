/*
 * Runs a loopback TCP server on its own socket thread, where every server and socket call happens,
 * with Call and Post moving work there. Accept swaps in each new client after ending the previous
 * session and wires its signals to the owner's handlers. EndSession undoes all of it. Write sends
 * bytes whole or queues them for Pump, which drips them out in random pieces. The port, the
 * journal and the connection count are shared with other threads under m_Lock.
 */
#include "Sim.TcpService.h"

#include "Net.SocketThread.h"
#include "Sim.Module.h"

#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>

// maxPiece is raised to at least 1, so the random draw in Pump always has a non-empty range.
TSimTcpService::TSimTcpService(const QString& threadName, TSimModule& module, int maxPiece, THandlers handlers)
    : m_Module(module), m_MaxPiece(std::max(1, maxPiece)), m_Handlers(std::move(handlers)),
      m_Thread(std::make_unique<TSocketThread>(threadName))
{
    m_Thread->Start();
}

TSimTcpService::~TSimTcpService()
{
    // The module first, so no reply is handed to a thread that is going away.
    m_Module.DetachNetwork();
    // This runs in the socket thread because the server and socket live there. Call waits, so both
    // are gone before Stop.
    m_Thread->Call([this] {
        if (m_Socket) {
            // Without its handlers: the owner is being destroyed and has nothing left to end.
            m_Socket->disconnect(m_Thread->Context());
            m_Socket->abort();
            m_Socket = nullptr;
        }
        delete m_Server;   // the client's socket with it
        m_Server = nullptr;
    });
    m_Thread->Stop();
}

bool TSimTcpService::Listen(uint16_t port, QString* error)
{
    bool ok = false;
    m_Thread->Call([&] {
        // The server is made once, and a later Listen reuses it with its connection signal already
        // wired.
        if (!m_Server) {
            m_Server = new QTcpServer(m_Thread->Context());
            QObject::connect(m_Server, &QTcpServer::newConnection, m_Thread->Context(), [this] { Accept(); });
        }
        ok = m_Server->listen(QHostAddress::LocalHost, port);
        if (!ok && error)
            *error = m_Server->errorString();
        std::lock_guard lock(m_Lock);
        // Kept under the lock because Port reads it from any thread. Asking for port 0 stores the
        // port actually bound, and a failure stores 0.
        m_Port = ok ? m_Server->serverPort() : 0;
    });
    return ok;
}

uint16_t TSimTcpService::Port() const
{
    std::lock_guard lock(m_Lock);
    return m_Port;
}

QStringList TSimTcpService::Received() const
{
    std::lock_guard lock(m_Lock);
    return m_Received;
}

void TSimTcpService::ClearReceived()
{
    std::lock_guard lock(m_Lock);
    m_Received.clear();
}

void TSimTcpService::Note(const QString& line)
{
    std::lock_guard lock(m_Lock);
    m_Received << line;
}

int TSimTcpService::Connections() const
{
    std::lock_guard lock(m_Lock);
    return m_Connections;
}

void TSimTcpService::DropConnection()
{
    m_Thread->Call([this] { EndSession(); });
}

void TSimTcpService::Call(const std::function<void()>& work)
{
    m_Thread->Call(work);
}

void TSimTcpService::EndSession()
{
    if (!m_Socket)
        return;
    // m_Socket is cleared first so the readyRead and disconnected lambdas, which may still run,
    // see no client. Pending pieces and the pump flag go with it. deleteLater is used because this
    // may run inside one of the socket's own signals.
    QTcpSocket* socket = m_Socket;
    m_Socket = nullptr;
    m_Pending.clear();
    m_Pumping = false;
    m_Handlers.Ended();
    m_Module.DetachNetwork();
    socket->disconnect(m_Thread->Context());
    socket->abort();
    socket->deleteLater();
}

void TSimTcpService::Accept()
{
    // Each pending connection ends the one before it, so when several are queued only the last
    // stays.
    while (QTcpSocket* socket = m_Server->nextPendingConnection()) {
        EndSession();
        m_Socket = socket;
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        {
            std::lock_guard lock(m_Lock);
            ++m_Connections;
        }
        m_Handlers.Opened();
        QObject::connect(socket, &QTcpSocket::readyRead, m_Thread->Context(), [this] {
            if (m_Socket)
                m_Handlers.Read(m_Socket->readAll());
        });
        QObject::connect(socket, &QTcpSocket::disconnected, m_Thread->Context(), [this, socket] {
            // Comparing with the captured socket keeps a late disconnect of an old socket from
            // ending the new session.
            if (m_Socket == socket)
                EndSession();
        });
    }
}

void TSimTcpService::Write(const QByteArray& bytes, bool inPieces)
{
    if (!m_Socket)
        return;
    // Bytes go straight out only when no pieces are queued; otherwise they join the queue behind
    // them.
    if (!inPieces && m_Pending.isEmpty()) {
        m_Socket->write(bytes);
        m_Socket->flush();
        return;
    }
    m_Pending += bytes;
    // m_Pumping keeps a second Write from starting a second chain of Pump calls.
    if (!m_Pumping) {
        m_Pumping = true;
        Pump();
    }
}

// One piece per turn of the event loop, each flushed on its own, so the client's reads see the
// stream cut at arbitrary places (inside a frame, a tag, between the bytes of an end mark).
void TSimTcpService::Pump()
{
    if (!m_Socket)
        return;
    if (m_Pending.isEmpty()) {
        m_Pumping = false;
        return;
    }
    // n runs from 1 to m_MaxPiece, capped at what is left. With 3 bytes pending and maxPiece 8, a
    // draw of 6 writes 3.
    const int n = std::min<int>(int(m_Pending.size()), QRandomGenerator::global()->bounded(1, m_MaxPiece + 1));
    m_Socket->write(m_Pending.left(n));
    m_Socket->flush();
    m_Pending.remove(0, n);
    // Posting instead of looping hands control back to the event loop between pieces.
    m_Thread->Post([this] { Pump(); });
}

void TSimTcpService::AttachModule(std::function<void(const QByteArray&)> onReply, std::function<void()> onDropped)
{
    TSocketThread* thread = m_Thread.get();
    // The sinks only post to the socket thread, capturing the thread pointer, so nothing runs
    // under the module's lock.
    m_Module.AttachNetwork(
        [thread, onReply = std::move(onReply)](const QByteArray& reply) { thread->Post([onReply, reply] { onReply(reply); }); },
        [thread, onDropped = std::move(onDropped)] { thread->Post(onDropped); });
}

void TSimTcpService::DetachModule()
{
    m_Module.DetachNetwork();
}
