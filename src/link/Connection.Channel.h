#pragma once
// One logical stream to the module over the current connector: the data channel (commands and
// their replies) or the information channel (unsolicited messages). The channel collects the
// bytes the connector delivers for its index, cuts them into complete messages and hands them
// out one by one. Writing first discards everything unread, so that a reply can never be taken
// for the leftovers of an earlier command.
//
// Waiting: the receiving side notices when a message may have become complete and wakes a
// reader blocked in WaitForData, so exchanges return as soon as the reply is there and nothing
// polls while the link is quiet.
//
// Exchanges from two threads: every Write starts a new generation. A reader that passes the
// generation its own Write returned is told when a later Write (of the other thread) has
// superseded it, instead of taking a reply meant for someone else.

#include "Connection.Connector.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

enum TSplitMode { smLog = 0, smStatus = 1, smData = 2, smInformation = 3 };

class TChannel {
public:
    // The receive arrays are bounded to this many bytes; the module's messages are far shorter,
    // so hitting the bound means nobody reads: the oldest bytes are dropped with a log line.
    static constexpr int BufferCapacity = 65536;
    using TClock = std::chrono::steady_clock;

    TChannel(uint16_t index, TSplitMode splitMode, std::shared_ptr<TConnector> connector);
    ~TChannel();
    TChannel(const TChannel&) = delete;
    TChannel& operator=(const TChannel&) = delete;

    uint16_t Index() const { return m_Index; }
    TSplitMode SplitMode() const { return m_SplitMode; }
    std::shared_ptr<TConnector> Connector() const;
    // Replaces the connector and clears all buffers.
    void SetConnector(std::shared_ptr<TConnector> connector);

    // Called by the connector's dispatch: takes the data only for the channel's own index.
    void GetDataFromConnector(uint16_t index, const QByteArray& data);

    // The oldest complete message, if there is one.
    bool Read(QString& data);
    // The same for an exchange started by the Write that returned generation; false with
    // superseded set when another Write came after it.
    bool Read(QString& data, uint64_t generation, bool& superseded);

    // Discards everything unread, then sends data (as UTF-8) for the channel's index. Returns
    // the generation of this write.
    uint64_t Write(const QString& data);
    void ClearOutBuffer();
    uint64_t Generation() const;

    // Blocks until a message may have become complete since the last Read, Wake() is called,
    // the channel is being destroyed, the deadline passes, or (given the generation of the
    // caller's write) another write supersedes the caller's exchange.
    void WaitForData(TClock::time_point deadline, uint64_t generation = 0);
    // Wakes a reader waiting in WaitForData (cancel, waiting request, stop request).
    void Wake();

    // The splitters, on their own for tests and fuzzing: cut every complete message off the
    // front of buffer and append it to messages. Returns whether bytes were consumed.
    static bool Split(TSplitMode mode, QByteArray& buffer, QList<QByteArray>& messages, uint16_t index = 0);
    // Whether bytes just received (after the previously received tail) may complete a message.
    static bool MayCompleteMessage(TSplitMode mode, const QByteArray& tail, const QByteArray& data);

private:
    bool ReadLocked(QString& data);
    void ClearLocked();

    const uint16_t m_Index;
    const TSplitMode m_SplitMode;

    // Receiving side (connector thread) against the reader: guarded by m_InBufferCriticalSection.
    mutable std::mutex m_InBufferCriticalSection;
    std::condition_variable m_DataArrived;
    QByteArray m_InBuffer;
    QByteArray m_ReceivedTail;     // last bytes received, to see markers that straddle deliveries
    bool m_MayBeComplete = false;
    bool m_WakeRequested = false;

    // Reader side (one exchanging thread at a time): guarded by m_OutBufferCriticalSection.
    mutable std::mutex m_OutBufferCriticalSection;
    QByteArray m_Buffer;
    QList<QByteArray> m_OutBuffer;
    std::atomic<uint64_t> m_Generation{0};   // written under m_OutBufferCriticalSection

    std::mutex m_WriteLock;        // a clear and its write go out together
    mutable std::mutex m_ConnectorLock;
    std::shared_ptr<TConnector> m_Connector;
    std::atomic<bool> m_OnTerminate{false};
};

// Text for log lines: commands that carry a password or digest ("PERM:...=") keep only their key.
QString RedactForLog(const QString& text);
