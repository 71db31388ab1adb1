#pragma once
// A QIV alarm server in front of a simulated module, on a TCP port: the authentication record
// under the deployment's initial key (content and check byte), a challenge and its answer,
// acknowledgements of test reports, blocking of a refused identifier, and the module's text
// both ways in records under the session key. Only one client at a time: a new connection
// replaces the previous one.
//
// Faults (TSimQivOptions) for tests and the novaset-sim program: refusal of every client,
// silence, test reports left unanswered, a connection dropped after some messages, every write
// cut into pieces at random boundaries, and a corrupted frame (plus stray bytes) ahead of every
// message to the client. The module's own "drop" fault cuts the connection too.
//
// The listener, the one-client rule, the journal and the writes in pieces are the simulator's
// shared TCP frame (Sim.TcpService.h); this file holds the records, the handshake and the faults.
//
// Threads: the server runs in its own TSocketThread; every public method may be called from
// any thread.

#include "Qiv.Codec.h"
#include "Sim.TcpService.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <mutex>

class TSimModule;

struct TSimQivOptions {
    uint32_t ModuleIdentifier = 0;   // the module's 24-bit identifier; 0: any identifier names it
    bool Refuse = false;             // every authentication answered "blocked"
    bool Silent = false;             // no answer to anything
    bool NoTestAck = false;          // test reports are not acknowledged
    int DropAfter = 0;               // cut the connection when this many messages came (0: never)
    bool CutPieces = false;          // write in pieces of 1 to 17 bytes, each on its own turn
    bool Corrupt = false;            // a corrupted frame and stray bytes ahead of every message
};

class TSimQivServer {
public:
    explicit TSimQivServer(TSimModule& module, const TSimQivOptions& options = {});
    ~TSimQivServer();
    TSimQivServer(const TSimQivServer&) = delete;
    TSimQivServer& operator=(const TSimQivServer&) = delete;

    // Listens on the loopback address; port 0 takes a free one.
    bool Listen(uint16_t port, QString* error = nullptr);
    uint16_t Port() const;
    void SetOptions(const TSimQivOptions& options);

    // What clients sent, one line per record or message: "AUTH 0BAFFE>0BA123 ok",
    // "ANSWER ok", "TEST", "MSG <text>" (passwords redacted), "BLOCKED <reason>".
    QStringList Received() const;
    void ClearReceived();
    int Connections() const;     // connections accepted so far
    int TestReports() const;     // test reports received
    bool ModuleAttached() const; // the current client reaches the module
    void DropConnection();       // cuts the current client's connection

private:
    struct TSession;
    void OnRead(const QByteArray& bytes);
    void Handle(const TQivRecord& record, bool underInitialKey);
    void SendRecordBytes(const QByteArray& bytes);
    void SendToClient(const QByteArray& message);
    void Block(const QString& reason);
    void OnEnded();

    TSimModule& m_Module;
    std::unique_ptr<TSession> m_Session;   // socket thread only

    mutable std::mutex m_Lock;   // the fields below
    TSimQivOptions m_Options;
    int m_TestReports = 0;
    bool m_Attached = false;

    // Last, so it goes first: its socket thread stops before the session state it works on.
    TSimTcpService m_Service;
};
