#pragma once
// The simulated module's UDP side, on a UDP port: the key exchange (a fresh session key,
// encrypted under the client's request key), data datagrams in both directions (the module's
// replies in datagrams of at most MaxPayload text bytes each), the disconnect datagram.
// The client's test report is a command like any other and the module answers it.
//
// Faults (TSimUdpOptions): silence (nothing is answered) and a wrong-length datagram ahead of
// every reply. Datagrams of a wrong length from the client are dropped (counted).
//
// Threads: its own TSocketThread; every public method may be called from any thread.

#include <QByteArray>
#include <QHostAddress>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <mutex>

class TSimModule;
class TSocketThread;
class QUdpSocket;
class TSimLineAssembler;

struct TSimUdpOptions {
    bool Silent = false;
    bool WrongLength = false;
    int MaxPayload = 1024;
};

class TSimUdpServer {
public:
    explicit TSimUdpServer(TSimModule& module, const TSimUdpOptions& options = {});
    ~TSimUdpServer();
    TSimUdpServer(const TSimUdpServer&) = delete;
    TSimUdpServer& operator=(const TSimUdpServer&) = delete;

    // Listens on the loopback address; port 0 takes a free one.
    bool Listen(uint16_t port, QString* error = nullptr);
    uint16_t Port() const;
    void SetOptions(const TSimUdpOptions& options);

    int KeyExchanges() const;
    int Disconnects() const;
    int WrongLengthReceived() const;
    bool HasSession() const;

private:
    void OnRead();
    void SendReply(const QByteArray& reply);

    TSimModule& m_Module;
    std::unique_ptr<TSocketThread> m_Thread;
    QUdpSocket* m_Socket = nullptr;
    std::unique_ptr<TSimLineAssembler> m_Lines;
    QByteArray m_SessionKey;
    QHostAddress m_Peer;
    uint16_t m_PeerPort = 0;

    mutable std::mutex m_Lock;   // the fields below
    TSimUdpOptions m_Options;
    int m_KeyExchanges = 0;
    int m_Disconnects = 0;
    int m_WrongLength = 0;
    bool m_HasSession = false;
    uint16_t m_Port = 0;
};
