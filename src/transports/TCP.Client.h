#pragma once
// The cloud relay client: keeps a TCP connection to the relay service up, identifies itself,
// names the module, proves itself with a digest over the relay's two seeds and the deployment's
// client key, opens the echo channel to the module, and from then on carries the module's text
// in "CF" messages, queueing what comes back for the connector.
//
// Event-driven: the socket lives in a TSocketThread. Connecting, the handshake (one step per
// reply), the connect timeout, the retry delay and the keep-alive are socket events and one
// deadline timer; nothing polls. The handshake waits for each reply at most ReplyTimeout.
//
// Threads: Open, Close and WriteToCM hand their work to the socket thread and wait for it;
// ReadFromCM waits on a condition for the queue (the connector's thread). The queue is the only
// shared structure and has its own lock.

#include "Net.SocketThread.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QTcpSocket;
class TRelayStreamDecoder;

struct TRelayTimings {
    std::chrono::milliseconds ConnectTimeout{3000};   // a connect still pending then has failed
    std::chrono::milliseconds RetryInterval{5000};    // between the starts of two attempts
    std::chrono::milliseconds ReplyTimeout{30000};    // each handshake reply
    std::chrono::milliseconds KeepAlive{60000};       // silence before "SRPING=90"
    // Handshakes refused or unanswered in a row before the client stops trying for this open.
    int HandshakeAttempts = 3;
};

class TTCPClient {
public:
    using TClock = std::chrono::steady_clock;
    using TNow = std::function<TClock::time_point()>;

    // What one received message text means to the client.
    enum TInboundKind { ikQueue, ikDrop, ikRefusal };
    struct TInbound {
        TInboundKind Kind = ikDrop;
        QByteArray Text;   // what is queued: "CF" stripped, empty for an acknowledgement
    };
    static TInbound Classify(const QByteArray& text, bool fullAuthentication);
    // The handshake's answer to the seeds: MD5 over MD5(KEY:seedA):seedB, upper case.
    static QString Digest(const QString& clientKey, const QString& seedA, const QString& seedB);
    // What the relay's handshake replies give: the session id after "SRSID=" (8 characters),
    // the two 8-character seeds after the first "=" of a "DEVSEED" reply, and whether a
    // reply accepts ("STATUS=0"). False when the reply is not of its kind.
    static bool ParseSessionId(const QString& reply, QString* sid);
    static bool ParseSeeds(const QString& reply, QString* seedA, QString* seedB);
    static bool ReplyAccepts(const QString& reply);

    // The client key is the deployment's; without one the deployment settings give it.
    explicit TTCPClient(const QString& applicationVersion, const QString& clientKey = QString());
    ~TTCPClient();
    TTCPClient(const TTCPClient&) = delete;
    TTCPClient& operator=(const TTCPClient&) = delete;

    // keepSession: the open follows a lost link and presents the session id given last; any
    // other open starts a new session. An empty address fails the open at once.
    void Open(const QString& address, uint16_t port, const QString& deviceId, bool fullAuthentication,
              bool keepSession = false);
    void Close();
    // Frames and sends the text; true when connected and bytes were sent.
    bool WriteToCM(const QString& data);
    // Takes the oldest queued message, waiting up to timeoutMs; false when none came, the
    // client was closed or Interrupt was called.
    bool ReadFromCM(QByteArray& data, int timeoutMs = 30000);
    // Wakes every waiting ReadFromCM (the connector is stopping).
    void Interrupt();
    void DoBeforeDestroy();

    bool IsConnected() const { return m_Connected.load(); }
    bool IsAuthenticated() const { return m_IsAuthenticated.load(); }
    // The last connection attempt failed or timed out (or the relay refused the handshake
    // HandshakeAttempts times): no further attempt until the next Open.
    bool ConnectionFailed() const { return m_ConnectionFailed.load(); }
    QString SessionId() const;
    // How often an authenticated link went away.
    uint64_t LinkLosses() const { return m_LinkLosses.load(); }
    qsizetype QueuedMessages() const;

    // Called from the socket thread whenever the link's state changes (connected,
    // authenticated, lost, failed).
    void SetStateHandler(std::function<void()> handler);

    // For tests: the clock every deadline is measured on, the timings, and a look at the
    // deadlines now (a test that moves its clock calls it).
    void SetClock(TNow now);
    void SetTimings(const TRelayTimings& timings);
    void Service();

private:
    enum THandshakeStep { hsNone, hsSid, hsSeeds, hsAuth, hsEcho };

    // Everything below runs in the socket thread.
    void Evaluate();
    void ArmNextDeadline();
    void CreateSocket();
    void ResetSocket();
    bool Send(const QString& text, const char* cause);
    void Receive();
    void HandleMessage(const QByteArray& text);
    void StartHandshake();
    void HandshakeStep(const QByteArray& reply);
    void HandshakeDone(bool result, const QString& failure = QString());
    void Ping();
    void PushKeepAlive(const char* cause);
    void Notify();
    void Enqueue(const QByteArray& text);
    TClock::time_point Now() const { return m_Now(); }

    QString m_ApplicationVersion;
    QString m_ClientKey;
    TSocketThread m_Thread;
    QTcpSocket* m_Socket = nullptr;
    std::unique_ptr<TRelayStreamDecoder> m_Decoder;
    TNow m_Now;
    TRelayTimings m_Timings;

    QString m_Address;
    uint16_t m_Port = 0;
    QString m_DeviceId;
    QString m_SID = QStringLiteral("00000000");
    bool m_FullAuthetication = true;
    bool m_Opened = false;
    bool m_Connecting = false;           // an attempt is under way (looking up or connecting)
    THandshakeStep m_Step = hsNone;
    QString m_LastSent;                  // the handshake message last sent, for the failure log
    int m_HandshakeFailures = 0;
    TClock::time_point m_TryToConnectAt{};
    TClock::time_point m_ConnectionTimeoutAt{};
    TClock::time_point m_PingAt{};
    TClock::time_point m_ReplyDeadline{};
    int m_LastSocketState = -1;

    std::atomic<bool> m_Connected{false};
    std::atomic<bool> m_IsAuthenticated{false};
    std::atomic<bool> m_ConnectionFailed{false};
    std::atomic<uint64_t> m_LinkLosses{0};
    std::function<void()> m_StateHandler;

    mutable std::mutex m_CMReadCriticalSection;
    std::condition_variable m_CMReadCondition;
    std::deque<QByteArray> m_CMReadBuffer;
    bool m_Interrupted = false;
    mutable std::mutex m_SidLock;
};
