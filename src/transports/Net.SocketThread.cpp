#include "Net.SocketThread.h"

#include "Common.ThreadOrder.h"

#include <QThread>
#include <QTimer>

#include <condition_variable>
#include <mutex>

TSocketThread::TSocketThread(const QString& name) : m_Name(name) {}

TSocketThread::~TSocketThread()
{
    Stop();
}

void TSocketThread::Start()
{
    if (m_Thread)
        return;
    m_Thread = new QThread();
    m_Thread->setObjectName(m_Name);
    m_Context = new QObject();
    m_Timer = new QTimer(m_Context);
    m_Timer->setSingleShot(true);
    m_Timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(m_Timer, &QTimer::timeout, m_Context, [this] {
        if (m_Fire) {
            auto fire = m_Fire;
            fire();
        }
    });
    m_Context->moveToThread(m_Thread);
    m_Running = true;
    m_Thread->start();
}

void TSocketThread::Stop(int limitMs)
{
    if (!m_Thread)
        return;
    Call([this] {
        m_Timer->stop();
        m_Fire = nullptr;
    }, limitMs);
    m_Running = false;
    m_Thread->quit();
    if (m_Thread->wait(QDeadlineTimer(limitMs))) {
        // The thread has ended, so nothing of the context (the timer, whatever the owner left
        // under it) can be in use any more.
        delete m_Context;
        delete m_Thread;
    }
    // Otherwise both are left to the end of the process rather than destroyed under a running
    // loop.
    m_Thread = nullptr;
    m_Context = nullptr;
    m_Timer = nullptr;
}

bool TSocketThread::InThread() const
{
    return m_Thread && QThread::currentThread() == m_Thread;
}

void TSocketThread::Post(std::function<void()> work)
{
    if (!m_Running || !m_Context)
        return;
    InvokeQueued(m_Context, std::move(work));
}

bool TSocketThread::Call(const std::function<void()>& work, int limitMs)
{
    if (!m_Context)
        return false;
    if (InThread()) {
        work();
        return true;
    }
    if (!m_Running)
        return false;
    // The work's fate is settled under the lock: it starts only while the caller still waits
    // for it, and a caller that gives up first takes it back before it starts. Work that has
    // started is waited for. So the caller's frame outlives every run of the work, and work
    // reported not done never runs.
    enum TPhase { phQueued, phRunning, phDone, phWithdrawn };
    struct TState {
        std::mutex Lock;
        std::condition_variable Changed;
        TPhase Phase = phQueued;
        std::function<void()> Work;
    };
    auto state = std::make_shared<TState>();
    state->Work = work;
    const bool queued = InvokeQueued(m_Context, [state] {
        {
            std::lock_guard lock(state->Lock);
            if (state->Phase == phWithdrawn)
                return;
            state->Phase = phRunning;
        }
        struct TDone {
            TState& State;
            ~TDone()
            {
                std::lock_guard lock(State.Lock);
                State.Phase = phDone;
                State.Changed.notify_all();
            }
        } done{*state};
        state->Work();
    });
    if (!queued)
        return false;
    std::unique_lock lock(state->Lock);
    if (state->Changed.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return state->Phase == phDone; }))
        return true;
    if (state->Phase == phQueued) {
        state->Phase = phWithdrawn;
        state->Work = nullptr;
        return false;
    }
    state->Changed.wait(lock, [&] { return state->Phase == phDone; });
    return true;
}

void TSocketThread::ArmTimer(std::chrono::milliseconds delay, std::function<void()> fire)
{
    m_Fire = std::move(fire);
    m_Timer->start(int(std::clamp<long long>(delay.count(), 0, 24LL * 3600 * 1000)));
}

void TSocketThread::DisarmTimer()
{
    m_Timer->stop();
    m_Fire = nullptr;
}
