/*
 * Runs one worker thread per slot and keeps the slot's channel in step with the host's current
 * connector. Start launches Execute on the thread. Stop and StopWithin set the stop flag, wake any
 * wait, and then join or detach the thread. Idle is the thread's wait, which Wake ends early.
 * BindChannel, called from the thread, replaces the channel under m_ChannelLock while other
 * threads read it through Channel.
 */
#include "Connection.Slot.h"

#include "Common.Logger.h"

TSlot::TSlot(uint16_t index, TSplitMode splitMode, TConnectionHost* host)
    : m_Index(index), m_SplitMode(splitMode), m_ConnectorIdentifier(QUuid::createUuid()), m_Host(host)
{
}

TSlot::~TSlot()
{
    Stop();
}

void TSlot::Start()
{
    // m_Terminated keeps a thread that has already run to its end from being started again.
    if (!m_Thread.joinable() && !m_Terminated)
        m_Thread = std::thread([this] { Execute(); });
}

void TSlot::Stop()
{
    SetDoTerminateThread(true);
    // Joining from the slot's own thread, when Stop is reached from Execute, would make
    // std::thread::join throw, so the join is skipped there.
    if (m_Thread.joinable() && m_Thread.get_id() != std::this_thread::get_id())
        m_Thread.join();
    std::lock_guard lock(m_ChannelLock);
    m_Channel.reset();
}

bool TSlot::StopWithin(int limitMs)
{
    SetDoTerminateThread(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    // Polls every 10 ms for the thread's own MarkTerminated, since a join cannot time out.
    while (m_Thread.joinable() && !m_Terminated && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (m_Thread.joinable() && !m_Terminated && m_Thread.get_id() != std::this_thread::get_id()) {
        LogMessage(ltError, QStringLiteral("Stop (Slot)"),
                   QStringLiteral("The slot of channel %1 did not stop within %2 ms; left behind").arg(m_Index).arg(limitMs));
        m_Thread.detach();
        return false;
    }
    Stop();
    return true;
}

void TSlot::SetDoTerminateThread(bool value)
{
    m_DoTerminateThread = value;
    if (value)
        Wake();
}

void TSlot::Wake()
{
    {
        std::lock_guard lock(m_WakeLock);
        // The flag is set under the lock, so Idle returns even when Wake comes before it starts
        // waiting.
        m_WakeRequested = true;
    }
    m_WakeCondition.notify_all();
    // A wait inside the channel, such as a request in progress, is woken too.
    if (std::shared_ptr<TChannel> channel = Channel())
        channel->Wake();
}

bool TSlot::Idle(int ms)
{
    std::unique_lock lock(m_WakeLock);
    m_WakeCondition.wait_for(lock, std::chrono::milliseconds(ms),
                             [this] { return m_WakeRequested || m_DoTerminateThread.load(); });
    // Cleared so that one wake ends only the current wait.
    m_WakeRequested = false;
    return !m_DoTerminateThread.load();
}

void TSlot::MarkTerminated()
{
    m_Terminated = true;
}

std::shared_ptr<TChannel> TSlot::Channel() const
{
    std::lock_guard lock(m_ChannelLock);
    return m_Channel;
}

bool TSlot::BindChannel(std::shared_ptr<TConnector>* bound)
{
    std::shared_ptr<TConnector> connector = m_Host ? m_Host->CurrentConnector() : nullptr;
    if (bound)
        *bound = connector;
    std::shared_ptr<TChannel> old;
    {
        std::lock_guard lock(m_ChannelLock);
        // m_ConnectorIdentifier is a fresh random value while there is no connector, so any later
        // connector differs and gets a new channel.
        if (m_Channel && connector && connector->Identifier() == m_ConnectorIdentifier)
            return false;
        if (m_Channel && !connector && !m_Channel->Connector())
            return false;
        old = std::move(m_Channel);
        m_Channel = std::make_shared<TChannel>(m_Index, m_SplitMode, connector);
        m_ConnectorIdentifier = connector ? connector->Identifier() : QUuid::createUuid();
    }
    // A reader of the old channel (a waiting request) may still hold it; it ends with it.
    if (old)
        old->Wake();
    return true;
}
