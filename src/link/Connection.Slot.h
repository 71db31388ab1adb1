#pragma once
// A slot is a worker thread that owns one channel and keeps it bound to whichever connector the
// connection manager holds at the moment. The data slot executes jobs on it; the information
// slot reads the module's unsolicited messages from it.

#include "Connection.Channel.h"
#include "Connection.Connector.h"

#include <QUuid>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

// Whether the job queued in the data slot may talk to the module now.
enum TQueuedJobLink {
    qlReady,     // the link is up and the connect sequence is over
    qlPending,   // the link is being opened (first or again) or the connect sequence runs: wait
    qlDown       // the link is down and nothing brings it up: the job fails
};

// What the slots need of the connection manager. The manager calls Wake() on both slots when its
// connector or its connected state changes, so that idle slots notice without polling.
class TConnectionHost {
public:
    virtual ~TConnectionHost() = default;
    // The current connector; null when there is none.
    virtual std::shared_ptr<TConnector> CurrentConnector() = 0;
    // The manager reports a usable link to the module.
    virtual bool IsModuleConnected() = 0;
    virtual TConnectionMode ConnectionMode() = 0;
    // A host without a connect sequence of its own leaves the link to the exchanges.
    virtual TQueuedJobLink QueuedJobLink() { return qlReady; }
};

class TSlot {
public:
    TSlot(uint16_t index, TSplitMode splitMode, TConnectionHost* host);
    // Stops the thread (see Stop) if the owner has not done so.
    virtual ~TSlot();
    TSlot(const TSlot&) = delete;
    TSlot& operator=(const TSlot&) = delete;

    // Starts the worker thread; the creator calls it once the object is fully built.
    void Start();
    // Sets the stop request, wakes the thread and waits for it (the loop ends within one round;
    // a thread waiting for the user-interface thread is released by the hand-over's shutdown).
    void Stop();
    // Stop with a limit: false when the thread has not ended within limitMs. It is then left
    // running on its own, and the owner must keep this object alive (it only ends the process).
    bool StopWithin(int limitMs);
    void SetDoTerminateThread(bool value);
    bool DoTerminateThread() const { return m_DoTerminateThread.load(); }
    bool Terminated() const { return m_Terminated.load(); }

    // Something the slot may be waiting for changed (connector, connected state, stop request).
    virtual void Wake();

    uint16_t Index() const { return m_Index; }
    TSplitMode SplitMode() const { return m_SplitMode; }
    TConnectionHost* Host() const { return m_Host; }
    // The current channel (it can be replaced by the slot thread at any time).
    std::shared_ptr<TChannel> Channel() const;

protected:
    virtual void Execute() = 0;
    // Makes a new channel when the manager's connector changed. Returns true when it did;
    // connector is the connector the channel is now bound to (null when there is none).
    bool BindChannel(std::shared_ptr<TConnector>* connector = nullptr);
    // Waits up to ms or until woken; false when the stop request is set.
    bool Idle(int ms);
    void MarkTerminated();

    std::atomic<bool> m_DoTerminateThread{false};
    std::atomic<bool> m_Terminated{false};
    std::mutex m_CriticalSection;   // guards the data slot's result fields
    const uint16_t m_Index;
    const TSplitMode m_SplitMode;
    QUuid m_ConnectorIdentifier;

private:
    TConnectionHost* const m_Host;
    mutable std::mutex m_ChannelLock;
    std::shared_ptr<TChannel> m_Channel;
    std::mutex m_WakeLock;
    std::condition_variable m_WakeCondition;
    bool m_WakeRequested = false;
    std::thread m_Thread;
};
