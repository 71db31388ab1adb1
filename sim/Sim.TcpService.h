#pragma once
// The serving frame the simulator's TCP servers (cloud relay, QIV, Kestrel) share, so that each
// of them holds only its protocol: a loopback listener in its own TSocketThread, one client at a
// time (a new connection ends the previous session, so a client that comes back after losing its
// link never waits on the stale one), the journal of what clients sent, writes in pieces for the
// cut-stream faults, and the module attached to the session and detached when it ends.
//
// The owner hands in three handlers, all called in the socket thread: Opened when a client's
// session starts, Read with the bytes it sent, Ended when its session is over (before the module
// is detached and the socket goes). Ended is not called on destruction: the owner's state then
// simply goes with it.
//
// Threads: the methods marked "any thread" may be called from anywhere; the others only from the
// socket thread, that is from the handlers and from work handed over with Call.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class TSimModule;
class TSocketThread;
class QTcpServer;
class QTcpSocket;

class TSimTcpService {
public:
    struct THandlers {
        std::function<void()> Opened;
        std::function<void(const QByteArray&)> Read;
        std::function<void()> Ended;
    };

    // maxPiece: the largest piece a write in pieces is cut into (pieces are 1 to maxPiece bytes).
    TSimTcpService(const QString& threadName, TSimModule& module, int maxPiece, THandlers handlers);
    ~TSimTcpService();
    TSimTcpService(const TSimTcpService&) = delete;
    TSimTcpService& operator=(const TSimTcpService&) = delete;

    // Any thread. Listens on the loopback address; port 0 takes a free one. False with a reason
    // when the port cannot be had.
    bool Listen(uint16_t port, QString* error = nullptr);
    uint16_t Port() const;
    QStringList Received() const;
    void ClearReceived();
    void Note(const QString& line);
    int Connections() const;       // connections accepted so far
    void DropConnection();         // ends the current client's session
    // Runs work in the socket thread and waits for it.
    void Call(const std::function<void()>& work);

    // Socket thread only.
    bool HasClient() const { return m_Socket != nullptr; }
    // inPieces: one random-sized piece per turn of the event loop, each flushed on its own.
    // Bytes written whole while pieces are still pending go behind them, so order is kept.
    void Write(const QByteArray& bytes, bool inPieces);
    void EndSession();
    // The module's replies go to onReply and its drop fault to onDropped, both run in the socket
    // thread (the module calls its sink with its lock held, so the sink only hands them on).
    void AttachModule(std::function<void(const QByteArray&)> onReply, std::function<void()> onDropped);
    void DetachModule();

private:
    void Accept();
    void Pump();

    TSimModule& m_Module;
    const int m_MaxPiece;
    const THandlers m_Handlers;
    std::unique_ptr<TSocketThread> m_Thread;
    QTcpServer* m_Server = nullptr;
    QTcpSocket* m_Socket = nullptr;   // the current client
    QByteArray m_Pending;             // bytes still to write in pieces
    bool m_Pumping = false;

    mutable std::mutex m_Lock;   // the fields below
    QStringList m_Received;
    int m_Connections = 0;
    uint16_t m_Port = 0;
};
