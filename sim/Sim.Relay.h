#pragma once
// The cloud relay service in front of a simulated module, on a TCP port: the client's
// identification (a session id it hands out and recognises when presented again), the device
// id, the two seeds and the digest check with the deployment's client key, the echo channel,
// "CF" data with a "CFOK" acknowledgement, pings. What the module answers goes back in "CF"
// messages. Only one client at a time: a new connection replaces the previous one.
//
// Faults (TSimRelayOptions) for tests and the novaset-sim program: a refused digest, a failed
// echo channel, silence, a connection dropped after some data messages, and every message
// written in pieces of 1 to 3 bytes. The module's own "drop" fault cuts the connection too.
//
// The listener, the one-client rule, the journal and the writes in pieces are the simulator's
// shared TCP frame (Sim.TcpService.h); this file holds the relay's messages and faults.
//
// Threads: the service runs in its own TSocketThread; every public method may be called from
// any thread.

#include "Sim.TcpService.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <mutex>

class TSimModule;

struct TSimRelayOptions {
    QString ClientKey;            // empty: the deployment's
    QString DeviceId;             // empty: any device id names the module
    bool RefuseDigest = false;    // "SRSTATUS=1" to every digest
    bool EchoFailed = false;      // "SROPENECHO=FAILED" to the echo request
    bool Silent = false;          // no answer to anything
    int DropAfter = 0;            // cut the connection when this many "CF" messages came (0: never)
    bool CutPieces = false;       // write every message in pieces of 1 to 3 bytes
};

class TSimRelayServer {
public:
    explicit TSimRelayServer(TSimModule& module, const TSimRelayOptions& options = {});
    ~TSimRelayServer();
    TSimRelayServer(const TSimRelayServer&) = delete;
    TSimRelayServer& operator=(const TSimRelayServer&) = delete;

    // Listens on the loopback address; port 0 takes a free one. False with a reason when the
    // port cannot be had.
    bool Listen(uint16_t port, QString* error = nullptr);
    uint16_t Port() const;
    void SetOptions(const TSimRelayOptions& options);

    // Every message text received from clients, in order ("SRCAUTH=" values hidden).
    QStringList Received() const;
    void ClearReceived();
    int Connections() const;       // connections accepted so far
    bool EchoOpen() const;         // the current client reached the module
    void DropConnection();         // cuts the current client's connection

private:
    struct TSession;
    void OnRead(const QByteArray& bytes);
    void Handle(const QByteArray& text);
    void Write(const QString& text);
    void OnEnded();

    TSimModule& m_Module;
    std::unique_ptr<TSession> m_Session;   // socket thread only, like the known ids
    QStringList m_KnownSids;

    mutable std::mutex m_Lock;   // the fields below
    TSimRelayOptions m_Options;
    bool m_EchoOpen = false;

    // Last, so it goes first: its socket thread stops before the session state it works on.
    TSimTcpService m_Service;
};
