#pragma once
// The transport end of the module link. One connector exists per connection mode; it opens the
// path to a module, writes text for a channel and hands whatever comes back to the channels.
// Every transport derives from TConnector and supplies the hooks of the worker loop.

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class TChannel;

// Which transport links the module.
enum TConnectionMode { cmNone = 0, cmUSB = 1, cmQIV = 2, cmKestrel = 3, cmVarnApi = 4, cmUDP = 5 };

// Connection parameters handed to Open; each transport uses its own subset.
struct TConnectorConfig {
    QString ServerAddress;
    uint32_t ServerPort = 0;
    uint32_t OwnIdentifier = 0;
    uint32_t ModuleIdentifier = 0;
    QString PartnerIdentifier;
    QString GroupIdentifier;
    QString OwnMacAddress;
    QString ModuleMacAddress;
    QString SimIdentifier;
    QString ModuleIpAddress;
    // This open follows the loss of an established link (the manager reopens it without the
    // user): a transport resumes the session it had, and the manager goes on past the attempt
    // limits of a first open.
    bool Reconnect = false;
};

// Channel indexes on the link.
constexpr uint16_t DataChannelIndex = 6;
constexpr uint16_t InformationChannelIndex = 10;

class TConnector {
public:
    static constexpr int FrameSize = 24;
    static constexpr int FrameHeaderSize = 6;
    static constexpr int FramePayloadSize = 16;
    // How long DoBeforeDestroy waits for the worker thread.
    static constexpr int StopLimitMs = 3000;

    TConnector();
    virtual ~TConnector();
    TConnector(const TConnector&) = delete;
    TConnector& operator=(const TConnector&) = delete;

    // The worker thread is started by the creator once the object is fully built (a thread must
    // not call virtual hooks of a half-constructed object). Idempotent.
    void Start();

    // Stops the worker loop and waits for it. Transports that block in their device override it
    // to release the device first. Must be called before the object is freed.
    virtual void DoBeforeDestroy();

    virtual bool GetIsConnected() { return false; }
    // Returns the failure flag and clears it.
    virtual bool GetConnectionFailed();
    void SetConnectionFailed(bool value);   // true also closes the link
    virtual bool Blocked() { return false; }
    // True when the transport has made its last attempt for this open and will try no more
    // (a network link that could not be made): the manager then ends the attempt with a
    // message instead of waiting in the opening state for ever.
    virtual bool OpenFailed() { return false; }
    // The message constant that tells the user why the open failed.
    virtual QString OpenFailedMessage() { return QStringLiteral("ConnectionFailed"); }

    virtual void Open(const TConnectorConfig& config);
    virtual void Close();
    // The manager saw the established link lost and will open it again. A transport that gets
    // back by itself keeps what it needs for that; the others close.
    virtual void LinkLost() { Close(); }
    // Sends the bytes (UTF-8 text) for channel index. Called from the exchanging threads.
    virtual void Write(uint16_t index, const QByteArray& data) = 0;

    bool IsConnected() { return GetIsConnected(); }
    // How often the usable link went away (lost or closed) since creation. A link that drops
    // and comes back between two looks at IsConnected still counts.
    uint64_t LinkLosses() const { return m_LinkLosses.load(); }
    bool IsActive() const { return m_Active.load(); }
    bool DoTerminate() const { return m_DoTerminate.load(); }
    bool Terminated() const { return m_Terminated.load(); }
    QUuid Identifier() const { return m_Identifier; }
    virtual const char* ClassName() const { return "TConnector"; }
    // The connection mode this connector serves.
    virtual TConnectionMode Mode() const { return cmNone; }

    // Returns the constant name the transport wants shown under "Connecting", and clears it.
    QString CustomProgressbarTextConst();
    void SetCustomProgressbarTextConst(const QString& name);

    // The frame check of framed links: feeds one received byte into the 24-byte window. True
    // when the window now holds a frame with a good CRC; index and data are then its channel
    // and payload. Only the receiving thread calls it.
    bool CheckIncomingData(uint8_t value, uint16_t& index, QByteArray& data);

    // Hands received data to the channels (each takes only its own index). Dropped while the
    // link is not usable.
    void DispatcheOnReceiveEvent(uint16_t index, const QByteArray& data);

    // Channels register themselves to receive; after DetachChannel returns no delivery into
    // that channel is running or will start.
    void AttachChannel(TChannel* channel);
    void DetachChannel(TChannel* channel);

    // Builds one link frame (at most 16 payload bytes) with the given counter.
    static void BuildFrame(uint8_t counter, uint16_t index, const uint8_t* payload, int length, uint8_t* frame);

protected:
    // Loop hooks. ReadDataFromUnderLayer must wait (bounded) for data instead of returning at
    // once with nothing; the base version idles so that a transport without data never spins.
    virtual void ReadDataFromUnderLayer();
    virtual void CheckConnection() {}
    // How long the loop may idle while active but not connected, before CheckConnection runs
    // again (woken early by Open, Close and the stop request).
    virtual int IdleWaitMs() { return 100; }

    // Waits up to ms, waking early on Wake() or the stop request. False when stopping.
    bool Idle(int ms);
    void Wake();

    std::atomic<bool> m_DoTerminate{false};
    std::atomic<bool> m_Terminated{false};
    QUuid m_Identifier;
    std::atomic<bool> m_Active{false};
    uint8_t m_InBuffer[FrameSize] = {};
    std::atomic<bool> m_ConnectionFailed{false};
    std::mutex m_CriticalSection;   // for the transports' own use
    std::atomic<uint64_t> m_LinkLosses{0};

private:
    void Execute();

    QString m_CustomProgressbarTextConst;
    std::mutex m_TextLock;
    std::mutex m_ChannelsLock;      // held while delivering, so detaching waits for a delivery
    std::vector<TChannel*> m_Channels;
    std::mutex m_WakeLock;
    std::condition_variable m_WakeCondition;
    bool m_WakeRequested = false;
    std::thread m_Thread;
};
