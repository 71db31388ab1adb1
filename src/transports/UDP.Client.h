#pragma once
// The direct UDP link to a module: a key exchange gives both sides a 16-byte session key, then
// every datagram carries AES-128-CBC-encrypted command-language text. A test report keeps an
// otherwise silent link checked. Only datagrams from the module's address and port are taken.
// A module that stops answering data has lost the session (it restarted): the client counts a
// lost link and exchanges a new key by itself.
//
// Event-driven: the endpoint lives in a TSocketThread; the key request, its repetition and the
// test report are deadlines of one timer, received datagrams are socket events. Nothing polls.
//
// Threads: Open, Close and Write hand their work to the socket thread and wait for it; Read
// waits on a condition for the received texts (the connector's thread).

#include "Connection.Connector.h"
#include "Net.SocketThread.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

class QUdpSocket;

struct TUdpTimings {
    std::chrono::milliseconds KeyRetry{30000};     // between key requests while unanswered
    std::chrono::milliseconds TestReport{15000};   // without a datagram sent before a test report
    std::chrono::milliseconds Failure{20000};      // a test report or data unanswered this long
    // Data unanswered this long: the module has lost the session (it restarted); the client
    // counts a lost link and exchanges a new key. Shorter than the time the exchanging side
    // waits for a reply, so that it finds the link lost rather than the step failed.
    std::chrono::milliseconds SessionLoss{10000};
    // Key requests unanswered (each for Failure) before the client stops trying for this open.
    int KeyRequests = 2;
};

// The datagram forms, shared with the simulator's module side.
class TUdpDatagram {
public:
    static constexpr uint16_t DefaultModulePort = 6789;
    static constexpr int HeaderSize = 2;
    static constexpr int BlockSize = 16;

    // 2 + 16n bytes with n at least 1.
    static bool ValidLength(qsizetype length);
    // The plain data block: two random bytes, the length low byte first, the payload, zero
    // bytes to a whole number of blocks.
    static QByteArray DataBlock(const QByteArray& payload, uint8_t random0, uint8_t random1);
    // A whole data datagram (header bytes random 5..254) for the payload under key.
    static QByteArray DataDatagram(const QByteArray& payload, const QByteArray& key);
    // The payload of a data datagram; false when its length is wrong.
    static bool DataPayload(const QByteArray& datagram, const QByteArray& key, QByteArray* payload);
    static QByteArray RandomBytes(int count, int low, int high);
    // "IP" or "IP:PORT"; false (with an empty address) when it is not an address.
    static bool ParseAddress(const QString& text, QHostAddress* address, uint16_t* port);
};

class TUDPClient {
public:
    using TClock = std::chrono::steady_clock;
    using TNow = std::function<TClock::time_point()>;
    static constexpr uint16_t FirstLocalPort = 15000;
    static constexpr int LocalPorts = 1000;

    // localPort 0 draws one from 15000 to 15999 once.
    explicit TUDPClient(uint16_t localPort = 0);
    ~TUDPClient();
    TUDPClient(const TUDPClient&) = delete;
    TUDPClient& operator=(const TUDPClient&) = delete;

    void Open(const TConnectorConfig& config);
    void Close();
    bool Write(const QString& data, bool isValidData);
    // Takes the oldest received text, waiting up to timeoutMs (0: no wait).
    bool Read(QByteArray& data, int timeoutMs);
    void Interrupt();
    bool GetConnectionFailed();
    void DoBeforeDestroy();

    bool IsAuthenticated() const { return m_Authenticated.load(); }
    bool Blocked() const { return false; }
    // No key answer came for the open's key requests: no further attempt until the next open.
    bool OpenFailed() const { return m_OpenFailed.load(); }
    uint16_t LocalPort() const { return m_LocalPort.load(); }
    // How often the module lost its session while the link was up.
    uint64_t LinkLosses() const { return m_LinkLosses.load(); }

    void SetStateHandler(std::function<void()> handler);
    // For tests: the clock deadlines are measured on, the timings, a look at the deadlines now.
    void SetClock(TNow now);
    void SetTimings(const TUdpTimings& timings);
    void Service();

private:
    void Evaluate();
    void ArmNextDeadline();
    bool SessionLost(TClock::time_point now) const;
    void Activate();
    void Disconnect();
    void SendKeyRequest();
    void SendTestMessage();
    bool SendData(const QString& data, bool isValidData);
    void SendOnSocket(const QByteArray& datagram);
    void OnUdpRead();
    bool IsReportAnswer(const QByteArray& datagram) const;
    void Notify();
    TClock::time_point Now() const { return m_Now(); }

    TSocketThread m_Thread;
    QUdpSocket* m_UdpServer = nullptr;
    TNow m_Now;
    TUdpTimings m_Timings;
    std::atomic<uint16_t> m_LocalPort{0};

    bool m_Opened = false;
    TConnectorConfig m_ConnectorConfig;
    QHostAddress m_ModuleAddress;
    uint16_t m_ModulePort = TUdpDatagram::DefaultModulePort;
    QByteArray m_AuthenticationKey;
    TClock::time_point m_NextTryAuthenticate{};
    TClock::time_point m_NextTrySendTestMessage{};
    int m_KeyRequests = 0;
    std::atomic<bool> m_Authenticated{false};
    std::atomic<bool> m_OpenFailed{false};
    std::atomic<uint64_t> m_LinkLosses{0};
    std::atomic<int64_t> m_LastTestReportSent{0};   // clock ticks; 0 when answered
    std::atomic<int64_t> m_LastDataSent{0};
    // A test report went out and its answer has not come: data sent since then leaves the
    // failure clock to the data, but the answer, arriving ahead of the data's reply, is still
    // known as such.
    bool m_ReportAnswerOwed = false;
    bool m_StrangerLogged = false;   // a datagram not from the module was logged in this open
    std::function<void()> m_StateHandler;

    std::mutex m_PacketCriticalSection;
    std::condition_variable m_PacketCondition;
    std::deque<QByteArray> m_PacketBuffer;
    bool m_Interrupted = false;
};
