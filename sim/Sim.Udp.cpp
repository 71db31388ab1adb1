/*
 * Serves the module over loopback UDP from its own socket thread. A key-exchange datagram starts a
 * session: it makes a fresh random key, takes the sender as peer, resets the line assembler and
 * attaches the module with sinks that post back to this thread. Later datagrams are decrypted with
 * that key, joined into lines and handed to the module. SendReply cuts replies into data datagrams
 * for the peer. Options, counters and the session flag are shared under m_Lock, while the key,
 * peer and assembler are used only in the socket thread.
 */
#include "Sim.Udp.h"

#include "Common.AES.h"
#include "Net.SocketThread.h"
#include "Sim.LinkCodec.h"
#include "Sim.Module.h"
#include "UDP.Client.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

TSimUdpServer::TSimUdpServer(TSimModule& module, const TSimUdpOptions& options)
    : m_Module(module), m_Thread(std::make_unique<TSocketThread>(QStringLiteral("SimUdp"))),
      m_Lines(std::make_unique<TSimLineAssembler>()), m_Options(options)
{
    m_Thread->Start();
}

TSimUdpServer::~TSimUdpServer()
{
    // Detaching first keeps the module from posting replies to a thread that is stopping.
    m_Module.DetachNetwork();
    m_Thread->Call([this] {
        delete m_Socket;
        m_Socket = nullptr;
    });
    m_Thread->Stop();
}

bool TSimUdpServer::Listen(uint16_t port, QString* error)
{
    bool ok = false;
    m_Thread->Call([&] {
        if (!m_Socket) {
            m_Socket = new QUdpSocket(m_Thread->Context());
            QObject::connect(m_Socket, &QUdpSocket::readyRead, m_Thread->Context(), [this] { OnRead(); });
        }
        ok = m_Socket->bind(QHostAddress::LocalHost, port);
        if (!ok && error)
            *error = m_Socket->errorString();
        std::lock_guard lock(m_Lock);
        m_Port = ok ? m_Socket->localPort() : 0;
    });
    return ok;
}

uint16_t TSimUdpServer::Port() const
{
    std::lock_guard lock(m_Lock);
    return m_Port;
}

void TSimUdpServer::SetOptions(const TSimUdpOptions& options)
{
    std::lock_guard lock(m_Lock);
    m_Options = options;
}

int TSimUdpServer::KeyExchanges() const
{
    std::lock_guard lock(m_Lock);
    return m_KeyExchanges;
}

int TSimUdpServer::Disconnects() const
{
    std::lock_guard lock(m_Lock);
    return m_Disconnects;
}

int TSimUdpServer::WrongLengthReceived() const
{
    std::lock_guard lock(m_Lock);
    return m_WrongLength;
}

bool TSimUdpServer::HasSession() const
{
    std::lock_guard lock(m_Lock);
    return m_HasSession;
}

void TSimUdpServer::OnRead()
{
    while (m_Socket && m_Socket->hasPendingDatagrams()) {
        const QNetworkDatagram received = m_Socket->receiveDatagram();
        const QByteArray d = received.data();
        TSimUdpOptions options;
        {
            std::lock_guard lock(m_Lock);
            options = m_Options;
            // Datagrams of a length TUdpDatagram refuses are counted and dropped before the silent
            // option is looked at, so they are counted even while silent.
            if (!TUdpDatagram::ValidLength(d.size())) {
                ++m_WrongLength;
                continue;
            }
        }
        // Silent drops every datagram of valid length, key exchanges included.
        if (options.Silent)
            continue;
        // A key exchange is 18 bytes starting with the bytes 1 and 0. Each one replaces the key
        // and peer, so a client that repeats it restarts the session, and Reset discards any
        // partial line from the previous one.
        if (d.size() == 18 && d[0] == 1 && d[1] == 0) {
            m_SessionKey = TUdpDatagram::RandomBytes(16, 0, 255);
            m_Peer = received.senderAddress();
            m_PeerPort = uint16_t(received.senderPort());
            m_Lines->Reset();
            {
                std::lock_guard lock(m_Lock);
                ++m_KeyExchanges;
                m_HasSession = true;
            }
            TSocketThread* thread = m_Thread.get();
            m_Module.AttachNetwork([this, thread](const QByteArray& reply) { thread->Post([this, reply] { SendReply(reply); }); },
                                   [this, thread] {
                                       // The module's drop fault clears the key, so later data is
                                       // ignored and SendReply sends nothing until the next key
                                       // exchange.
                                       thread->Post([this] {
                                           m_SessionKey.clear();
                                           std::lock_guard lock(m_Lock);
                                           m_HasSession = false;
                                       });
                                   });
            // The answer starts with the same two bytes, followed by the request's last 16 bytes
            // passed with the new key to the library's CBC AES encryption.
            m_Socket->writeDatagram(QByteArray("\x01\x00", 2) + TEncryptionAES::EncryptStringCBCAES(m_SessionKey, d.mid(2)), m_Peer, m_PeerPort);
            continue;
        }
        // A disconnect datagram ends the session and detaches the module, so data arriving
        // afterwards is ignored until a new key exchange.
        if (d.size() == 18 && d[0] == 2 && d[1] == 0) {
            m_SessionKey.clear();
            m_Module.DetachNetwork();
            std::lock_guard lock(m_Lock);
            ++m_Disconnects;
            m_HasSession = false;
            continue;
        }
        if (m_SessionKey.isEmpty())
            continue;
        QByteArray payload;
        TUdpDatagram::DataPayload(d, m_SessionKey, &payload);
        QList<TSimLineAssembler::TLine> lines;
        m_Lines->Feed(payload, &lines);
        for (const auto& l : lines)
            m_Module.ReceiveNetworkLine(l.Text, l.TooLong);
    }
}

void TSimUdpServer::SendReply(const QByteArray& reply)
{
    // Replies that arrive after the session is gone are dropped.
    if (!m_Socket || m_SessionKey.isEmpty())
        return;
    TSimUdpOptions options;
    {
        std::lock_guard lock(m_Lock);
        options = m_Options;
    }
    // The WrongLength option sends one 20-byte random datagram ahead of the reply.
    if (options.WrongLength)
        m_Socket->writeDatagram(TUdpDatagram::RandomBytes(20, 0, 255), m_Peer, m_PeerPort);
    // With MaxPayload 100, a 250-byte reply goes out as 100, 100 and 50 bytes. A MaxPayload of 0
    // or less is treated as 1.
    const int chunk = std::max(1, options.MaxPayload);
    for (qsizetype at = 0; at < reply.size(); at += chunk)
        m_Socket->writeDatagram(TUdpDatagram::DataDatagram(reply.mid(at, chunk), m_SessionKey), m_Peer, m_PeerPort);
}
