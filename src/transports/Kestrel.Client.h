#pragma once
// The Kestrel monitoring server client: keeps a TCP connection to the server, identifies itself
// (the handshake gives it a session), asks for a link to the module by its identifier, waits
// until the server reports the module present, and then carries the module's text in "REM="
// packets, buffering what comes back for the connector. Every packet carries an encrypted
// checksum tag (Kestrel.Codec); a received packet whose tag does not check is dropped.
//
// Event-driven: the socket lives in a TSocketThread; connecting, every step of the connection
// states, the retry interval, the test message, the module ping and the timeouts of each step
// are socket events and one deadline timer. Nothing polls.
//
// Where the connection states as such would wait for ever, the client bounds them: the server's
// answers to the handshake and to the link request, the module's presence and the answer to a
// test message each have a timeout; a refused link ("DEVICE OFFLINE", "BUSY", "ALREADY
// CONNECTED") ends the attempt at once. Each such end closes the connection and the next
// attempt follows after the retry interval; after Attempts failed attempts in a row the client
// stops trying for this open (OpenFailed) and tells whether the module was unavailable.
//
// The module's data waits in a buffer of 65,536 bytes until the connector takes it. Data that
// would not fit is never written over what is there: the connection fails with a log line and
// the buffer is emptied (what it held is an incomplete reply anyway).
//
// The module ping is sent as a command of the module's language ("PROP => ...") and its reply
// is taken out of the module's data, so it never reaches the connector as the reply of another
// exchange. It is not sent while a command written before still waits for its reply: the
// module's next reply would be that command's.
//
// Threads: Open, Close and Write hand their work to the socket thread and wait for it; Read
// waits on a condition for module data (the connector's thread).

#include "Kestrel.Codec.h"
#include "Net.SocketThread.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QTcpSocket;

struct TKestrelTimings {
    std::chrono::milliseconds RetryInterval{10000};    // between the starts of two attempts
    std::chrono::milliseconds ConnectTimeout{10000};   // a connect still pending then has failed
    std::chrono::milliseconds ReplyTimeout{15000};     // the answer to the handshake and the link request
    std::chrono::milliseconds PresenceTimeout{30000};  // the module's presence after the link was granted
    std::chrono::milliseconds TestMessage{30000};      // without a packet sent before a test message
    std::chrono::milliseconds TestAnswer{30000};       // a test message without any packet back: link dead
    std::chrono::milliseconds Ping{30000};             // without module data written before a module ping
    int Attempts = 3;   // failed attempts in a row before the client stops trying for this open
};

class TKestrelClient {
public:
    using TClock = std::chrono::steady_clock;
    using TNow = std::function<TClock::time_point()>;
    static constexpr qsizetype ModuleDataBufferBytes = 65536;
    static constexpr const char* PingCommand = "PROP => Version:HW_Description?\r\n";

    enum TConnectionStatus {
        csDisconnceted,
        csConnectingToServer,
        csWaitingForHandshake,
        csConnectedToServer,
        csConnectingToModule,
        csWaitingForModule,
        csConnectedToModule,
        csDisconnecting
    };
    static QString StatusName(TConnectionStatus status);

    // Without a MAC address or version the program's are taken; without secrets the
    // deployment's.
    explicit TKestrelClient(const QString& macAddress = QString(), const QString& remoterVersion = QString(),
                            const TKestrelSecrets& secrets = TKestrelSecrets::FromDeployment());
    ~TKestrelClient();
    TKestrelClient(const TKestrelClient&) = delete;
    TKestrelClient& operator=(const TKestrelClient&) = delete;

    void Open(const QString& serverAddress, uint16_t serverPort, const QString& partnerIdentifier,
              const QString& groupIdentifier, const QString& moduleMacAddress);
    void Close();
    // Sends the text to the module in "REM=" packets; false (errorCode -1) when not linked to
    // the module, (errorCode -2) when a packet could not be sent.
    bool Write(uint16_t index, const QString& data, int& errorCode);
    // Takes all buffered module data at once, waiting up to timeoutMs for some (0: no wait);
    // false when there was none.
    bool Read(QByteArray& data, int timeoutMs = 0);
    // Wakes a waiting Read (the connector is stopping).
    void Interrupt();
    void DoBeforeDestroy();

    bool IsTerminated() const { return !m_Thread.Running(); }
    bool Blocked() const { return m_Blocked.load(); }
    TConnectionStatus ConnectionStatus() const { return m_ConnectionStatus.load(); }
    bool ConnectionFailed() const { return m_ConnectionFailed.load(); }
    // The attempts of this open are used up; ModuleUnavailable tells whether the last one ended
    // because the server reported the module offline, busy or linked to another program.
    bool OpenFailed() const { return m_OpenFailed.load(); }
    bool ModuleUnavailable() const { return m_ModuleUnavailable.load(); }
    QByteArray SessionIdentifier() const;
    uint16_t PackageCounter() const { return m_PackageCounter.load(); }
    // How often the link to the module (csConnectedToModule) went away.
    uint64_t ModuleLosses() const { return m_ModuleLosses.load(); }
    qsizetype BufferedModuleData() const;

    // Called from the socket thread whenever the connection status or a flag changes.
    void SetStateHandler(std::function<void()> handler);
    // For tests: the clock every deadline is measured on, the timings, and a look at the
    // deadlines now (a test that moves its clock calls it).
    void SetClock(TNow now);
    void SetTimings(const TKestrelTimings& timings);
    void Service();
    // For tests: as if the counter had reached this value.
    void SetPackageCounter(uint16_t value);

private:
    // Everything below runs in the socket thread.
    void Evaluate();
    void ArmNextDeadline();
    void CreateSocket();
    void DeleteSocket();
    void Connect();
    // moduleUnavailable: the attempt ends because the server refused the link for now.
    void Disconnect(bool moduleUnavailable = false);
    void AttemptFailed(bool moduleUnavailable);
    void Reconnect(const QString& why);
    void SetStatus(TConnectionStatus status);
    void SendAuthentication();
    void SendGetLink();
    void SendTestMessage();
    void SendPing();
    bool SendData(const QString& data);
    bool SendPacket(const QByteArray& fields);
    bool SendOnSocket(const QByteArray& packet);
    void OnReadyRead();
    void ReceiveData(const QByteArray& packet);
    void AddModuleData(const QByteArray& data);
    void StoreModuleData(const QByteArray& data);
    void CountReplyEnds(const QByteArray& data);
    void ResetSession();
    void Notify();
    TClock::time_point Now() const { return m_Now(); }

    TKestrelCodec m_Codec;
    TSocketThread m_Thread;
    QTcpSocket* m_Socket = nullptr;
    TKestrelStreamDecoder m_ProcessBuffer;
    TNow m_Now;
    TKestrelTimings m_Timings;

    QString m_MacAddress;
    QString m_RemoterVersion;
    QString m_ServerAddress;
    uint16_t m_ServerPort = 0;
    QString m_PartnerIdentifier;
    QString m_GroupIdentifier;
    QString m_ModuleMacAddress;
    bool m_Opened = false;
    int m_SocketState = 0;
    int m_FailedAttempts = 0;
    bool m_Connecting = false;
    bool m_PingPending = false;
    QByteArray m_PingReply;
    int m_RepliesOwed = 0;      // commands written whose reply has not ended yet
    QByteArray m_ReplyTail;     // the last bytes of module data, for an end cut between packets
    TClock::time_point m_NextTryConnectSocket{};
    TClock::time_point m_NextTrySendTestMessage{};
    TClock::time_point m_NextTrySendPing{};
    TClock::time_point m_ConnectDeadline{};
    TClock::time_point m_StepDeadline{};            // handshake or link answer, or the presence
    std::optional<TClock::time_point> m_TestSentAt;  // a test message not answered yet

    std::atomic<TConnectionStatus> m_ConnectionStatus{csDisconnceted};
    std::atomic<bool> m_Blocked{false};
    std::atomic<bool> m_ConnectionFailed{false};
    std::atomic<bool> m_OpenFailed{false};
    std::atomic<bool> m_ModuleUnavailable{false};
    std::atomic<uint16_t> m_PackageCounter{0};
    std::atomic<uint64_t> m_ModuleLosses{0};
    std::function<void()> m_StateHandler;
    mutable std::mutex m_SessionLock;
    QByteArray m_SessionIdentifier = TKestrelCodec::NoSession;

    mutable std::mutex m_ReadCriticalSection;
    std::condition_variable m_ReadCondition;
    QByteArray m_ProcessDataBuffer;
    bool m_Interrupted = false;
};
