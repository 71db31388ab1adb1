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
    struct TState {
        std::mutex Lock;
        std::condition_variable Done;
        bool Ran = false;
    };
    auto state = std::make_shared<TState>();
    InvokeQueued(m_Context, [state, work] {
        work();
        std::lock_guard lock(state->Lock);
        state->Ran = true;
        state->Done.notify_all();
    });
    std::unique_lock lock(state->Lock);
    return state->Done.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return state->Ran; });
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
