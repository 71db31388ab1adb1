#pragma once
// Work handed to another thread through Qt's event queue (a queued call) is ordered by the
// queue's own locks. Qt is not built with ThreadSanitizer, so the sanitizer does not see that
// order and takes whatever the sender wrote before posting (the work's captures, the objects it
// reaches) as racing with the receiver. The two calls below state the order for the sanitizer:
// the sender calls HandOverOrder on a token before posting, the receiver TakeOverOrder on the
// same token before it runs the work. In every other build they are empty. Queued calls of our
// own go through InvokeQueued below, which does both.

#if defined(__SANITIZE_THREAD__)
#define NOVASET_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NOVASET_UNDER_TSAN 1
#endif
#endif

#ifdef NOVASET_UNDER_TSAN
#include <sanitizer/tsan_interface.h>
inline void HandOverOrder(void* token) { __tsan_release(token); }
inline void TakeOverOrder(void* token) { __tsan_acquire(token); }
#else
inline void HandOverOrder(void*) {}
inline void TakeOverOrder(void*) {}
#endif

#include <QMetaObject>
#include <QObject>

#include <functional>
#include <utility>

// Work for a queued call that carries its order with it. Qt moves the callable into storage
// of its own inside invokeMethod, after anything the sender could annotate; so the callable
// states the order itself: its storage is handed over once built, taken over before it runs,
// handed back after it ran and taken over again by whichever thread destroys it.
class TQueuedWork {
public:
    explicit TQueuedWork(std::function<void()> work) : m_Work(std::move(work)) { HandOverOrder(this); }
    TQueuedWork(TQueuedWork&& other) noexcept : m_Work(std::move(other.m_Work)) { HandOverOrder(this); }
    TQueuedWork(const TQueuedWork& other) : m_Work(other.m_Work) { HandOverOrder(this); }
    TQueuedWork& operator=(const TQueuedWork&) = delete;
    TQueuedWork& operator=(TQueuedWork&&) = delete;
    ~TQueuedWork() { TakeOverOrder(this); }

    void operator()()
    {
        TakeOverOrder(this);
        if (m_Work)
            m_Work();
        HandOverOrder(this);
    }

private:
    std::function<void()> m_Work;
};

// Queues work into the thread of context; false when Qt refused it.
inline bool InvokeQueued(QObject* context, std::function<void()> work)
{
    return QMetaObject::invokeMethod(context, TQueuedWork(std::move(work)), Qt::QueuedConnection);
}
