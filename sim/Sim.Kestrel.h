#pragma once
// The Kestrel monitoring server in front of a simulated module, on a TCP port: the handshake
// (a new session for each), the check of every received packet's tag (and of its session once
// one is given), the link request for the module, the module's presence and loss, answers to
// test messages, and the module's text both ways in "REM=" packets. Every packet it sends
// carries a tag with its own counter and the client's session. One client at a time: a new
// connection replaces the previous one.
//
// Faults (TSimKestrelOptions) for tests and the novaset-sim program: refusals of the handshake
// and of the link, silence, presence never reported, test messages left unanswered, the module
// lost or the connection dropped after some data packets, bytes written in pieces cut at random
// places, and broken tags. The module's own "drop" fault makes the server report the module
// lost.
//
// The listener, the one-client rule, the journal and the writes in pieces are the simulator's
// shared TCP frame (Sim.TcpService.h); this file holds the packets, the handshake, the link and
// the faults.
//
// Threads: the server runs in its own TSocketThread; every public method may be called from
// any thread.

#include "Sim.TcpService.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <mutex>

class TSimModule;
class TKestrelCodec;

struct TSimKestrelOptions {
    QString ModuleIdentifier;     // empty: any identifier names the module
    bool Unauthorized = false;    // "STATUS=UNAUTHORIZED" to every handshake
    QString LinkRefusal;          // "ACCESS DENIED", "DEVICE OFFLINE", "BUSY" or "ALREADY CONNECTED" to the link request
    bool Silent = false;          // no answer to anything
    bool NoPresence = false;      // the link is granted, the module never reported present
    bool IgnoreTests = false;     // test messages are not answered
    int LoseModuleAfter = 0;      // "REMLINKLOST=1" when this many data packets came (0: never)
    int DropAfter = 0;            // cut the connection when this many data packets came (0: never)
    bool CutPieces = false;       // write in pieces of 1 to 7 bytes, each flushed on its own
    int CorruptTags = 0;          // this many of the next packets sent carry a broken tag
};

class TSimKestrelServer {
public:
    explicit TSimKestrelServer(TSimModule& module, const TSimKestrelOptions& options = {});
    ~TSimKestrelServer();
    TSimKestrelServer(const TSimKestrelServer&) = delete;
    TSimKestrelServer& operator=(const TSimKestrelServer&) = delete;

    // Listens on the loopback address; port 0 takes a free one.
    bool Listen(uint16_t port, QString* error = nullptr);
    uint16_t Port() const;
    void SetOptions(const TSimKestrelOptions& options);

    // The field lists received with good tags, in order (tags cut off; "REM=" values decoded
    // and shown as "REM:" + text, passwords hidden).
    QStringList Received() const;
    void ClearReceived();
    int Connections() const;
    int BadTags() const;          // received packets whose tag did not check
    QList<uint16_t> Counters() const;   // the package counters of the good packets received, in order
    bool ModuleLinked() const;    // the current client has the module present
    QByteArray Session() const;   // the current client's session
    void DropConnection();
    void LoseModule();            // reports the module lost to the current client

private:
    struct TSession;
    void OnRead(const QByteArray& bytes);
    void Handle(const QByteArray& packet);
    void Send(const QByteArray& fields);
    void SendModuleData(const QByteArray& data);
    void OnEnded();
    void DetachModule();

    TSimModule& m_Module;
    std::unique_ptr<TKestrelCodec> m_Codec;   // with the deployment's secrets, read at creation
    std::unique_ptr<TSession> m_Session;      // socket thread only

    mutable std::mutex m_Lock;   // the fields below
    TSimKestrelOptions m_Options;
    int m_BadTags = 0;
    QList<uint16_t> m_Counters;
    bool m_ModuleLinked = false;
    QByteArray m_SessionId;

    // Last, so it goes first: its socket thread stops before the session state it works on.
    TSimTcpService m_Service;
};
