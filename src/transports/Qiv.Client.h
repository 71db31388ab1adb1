#pragma once
// The QIV alarm server client: keeps a TCP connection to the server, authenticates with its own
// identifier, keeps itself announced with test reports, asks for the module until it answers,
// and carries the module's text both ways in encrypted records (Qiv.Codec.h).
//
// Event-driven: the socket lives in a TSocketThread. Received bytes, the socket's state changes
// and one deadline timer (reconnection, authentication, module request, test report, the
// failure limits) drive everything; nothing polls.
//
// Threads: Open and Close hand their work to the socket thread and wait for it, Write hands
// it over without waiting (the records keep the order of the writes); Read
// waits on a condition for the module's data (the connector's thread); GetConnectionFailed and
// the state flags may be read from any thread.
//
// Bounds: the module data not yet taken is at most BufferBytes. A message that would go beyond
// it is not stored, and neither is any module data after it until the next open (it would reach
// the reader with that message missing): the connection counts as failed (logged), so the
// manager closes and opens the link again rather than a reply being cut or old data overwritten.

#include "Net.SocketThread.h"
#include "Qiv.Codec.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QTcpSocket;

struct TQivTimings {
    std::chrono::milliseconds ReconnectDelay{1000};          // after the socket closed
    std::chrono::milliseconds ConnectTimeout{10000};         // a connect still pending then has failed
    std::chrono::milliseconds AuthenticateRetry{3000};       // while the server has not accepted
    std::chrono::milliseconds ModuleRequestRetry{3000};      // while the module has not answered
    std::chrono::milliseconds ModuleRequestConnected{60000};
    std::chrono::milliseconds TestReportInterval{30000};     // without any record sent
    std::chrono::milliseconds TestReportLimit{13000};        // a test report unanswered longer: failed
    std::chrono::milliseconds DataLimit{30000};              // data unanswered longer: failed
    // Connection attempts in a row that never reach the server before the open gives up.
    int ConnectAttempts = 3;
};

class TQivClient {
public:
    using TClock = std::chrono::steady_clock;
    using TNow = std::function<TClock::time_point()>;
    static constexpr qsizetype BufferBytes = 65536;
    static constexpr int ReadBlockBytes = 1024;

    // Write's error codes.
    enum TWriteError { weNone = 0, weNotConnected = 1, weEmpty = 2, weBlocked = 3, weFailed = 4 };

    explicit TQivClient(const TQivSecrets& secrets = TQivSecrets::FromDeployment());
    ~TQivClient();
    TQivClient(const TQivClient&) = delete;
    TQivClient& operator=(const TQivClient&) = delete;

    void Open(const QString& serverAddress, uint16_t serverPort, uint32_t ownIdentifier, uint32_t remoteIdentifier);
    void Close();
    // Sends the text to the module (the index is not used); false with the code when it cannot
    // go (empty, blocked, no connection to the server).
    bool Write(uint16_t index, const QByteArray& data, int* errorCode = nullptr);
    // Takes all buffered module data at once, waiting up to timeoutMs for some; false when none
    // came, the client was closed or Interrupt was called.
    bool Read(QByteArray& data, int timeoutMs);
    void Interrupt();
    // A test report unanswered for more than 13 s, or data for more than 30 s (or the module
    // data buffer overflowed). Logged once per failure.
    bool GetConnectionFailed();
    void DoBeforeDestroy();

    bool IsConnected() const { return m_IsConnected.load(); }          // the module has answered
    bool IsAuthenticated() const { return m_Authenticated.load(); }    // the server has accepted
    bool Blocked() const { return m_Blocked.load(); }
    // The server could not be reached (ConnectAttempts in a row), or it never answered the
    // authentication: no further attempt until the next Open.
    bool OpenFailed() const { return m_OpenFailed.load(); }
    bool IsTerminated() const { return !m_Thread.Running(); }
    // How often a link that had reached the module went away.
    uint64_t LinkLosses() const { return m_LinkLosses.load(); }

    // Called from the socket thread whenever the link's state changes.
    void SetStateHandler(std::function<void()> handler);

    // For tests: the clock every deadline is measured on, the timings, a look at the deadlines
    // now (a test that moves its clock calls it), and what the client holds.
    void SetClock(TNow now);
    void SetTimings(const TQivTimings& timings);
    void Service();
    TQivKey UserKey() const;
    uint8_t NextPackageCounter() const;

private:
    // Everything below runs in the socket thread.
    void Evaluate();
    void ArmNextDeadline();
    void CreateSocket();
    void FreeSocket();
    void Disconnect();
    void CheckSocket();
    void OnStateChanged(int state);
    void OnError(int error);
    void Authenticate();
    void ConnectToModule();
    void SendTestMessage();
    bool SendMessage(const QByteArray& bytes);
    bool SendRecords(const QList<TQivRecord>& records, bool data);
    bool SendOnSocket(const QByteArray& bytes);
    void Receive();
    void ReceiveAES(const TQivRecord& record);
    void ReceiveMessage(const QByteArray& message);
    void SetModuleConnected(bool value);
    void Notify();
    TClock::time_point Now() const { return m_Now(); }
    static int64_t Ticks(TClock::time_point t) { return t.time_since_epoch().count(); }

    TSocketThread m_Thread;
    TQivSecrets m_Secrets;
    QTcpSocket* m_Socket = nullptr;
    TNow m_Now;
    TQivTimings m_Timings;

    QString m_ServerAddress;
    uint16_t m_ServerPort = 0;
    uint32_t m_OwnIdentifier = 0;
    uint32_t m_RemoteIdentifier = 0;
    bool m_Opened = false;
    bool m_Connecting = false;
    bool m_ReachedServer = false;   // the current attempt got connected
    int m_FailedAttempts = 0;
    int m_SocketState = -1;
    TQivPackageCounter m_PackageCounter;
    TQivKey m_UserKey{};
    TQivFrameWindow m_ReceivedDataBuffer;
    TQivMessageAssembler m_AESBuffer{TQivMessageAssembler::FromServer};
    TClock::time_point m_NextTryConnectServer{};
    TClock::time_point m_ConnectTimeoutAt{};
    TClock::time_point m_NextTryConnectServerModule{};
    TClock::time_point m_NextTryAuthenticate{};
    TClock::time_point m_NextTrySendTestMessage{};

    std::atomic<bool> m_SocketConnected{false};
    std::atomic<bool> m_Authenticated{false};
    std::atomic<bool> m_IsConnected{false};
    std::atomic<bool> m_Blocked{false};
    std::atomic<bool> m_OpenFailed{false};
    std::atomic<bool> m_Overflow{false};
    std::atomic<bool> m_FailureLogged{false};
    std::atomic<int64_t> m_LastTestReportSent{0};   // clock ticks; 0 when answered
    std::atomic<int64_t> m_LastDataSent{0};
    std::atomic<uint64_t> m_LinkLosses{0};
    std::atomic<int64_t> m_TestLimitTicks{std::chrono::duration_cast<TClock::duration>(TQivTimings{}.TestReportLimit).count()};
    std::atomic<int64_t> m_DataLimitTicks{std::chrono::duration_cast<TClock::duration>(TQivTimings{}.DataLimit).count()};
    std::function<void()> m_StateHandler;

    mutable std::mutex m_ReadCriticalSection;
    std::condition_variable m_ReadCondition;
    QByteArray m_ProcessDataBuffer;
    bool m_Interrupted = false;
};
