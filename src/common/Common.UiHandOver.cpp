#include "Common.UiHandOver.h"

#include "Common.Logger.h"
#include "Common.ThreadOrder.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// One lock and one condition for every hand-over: hand-overs are rare (a few per job) and the
// shutdown must reach all waiters at once.
std::mutex g_Lock;
std::condition_variable g_Changed;
std::atomic<bool> g_ShuttingDown{false};

struct TCall {
    std::function<void()> Fn;
    bool Started = false;     // the UI thread took it; it will finish
    bool Finished = false;    // ran, or the event carrying it was destroyed unrun
    bool Abandoned = false;   // the worker gave up; the UI thread must not run it
    bool Ran = false;
};

// Lives inside the queued functor only. When Qt destroys the functor (after running it, or unrun
// because the receiver or application went away) the worker is released.
struct TCompletion {
    std::shared_ptr<TCall> Call;
    explicit TCompletion(std::shared_ptr<TCall> call) : Call(std::move(call)) {}
    TCompletion(const TCompletion&) = delete;
    TCompletion& operator=(const TCompletion&) = delete;
    ~TCompletion()
    {
        {
            std::lock_guard lock(g_Lock);
            Call->Finished = true;
        }
        g_Changed.notify_all();
    }
};

void RunGuarded(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Run (UiHandOver)"), e);
    } catch (...) {
        LogError(QStringLiteral("Run (UiHandOver)"), QStringLiteral("Unknown exception"));
    }
}

} // namespace

bool TUiHandOver::IsUiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

bool TUiHandOver::Run(const std::function<void()>& fn)
{
    if (!fn)
        return true;
    if (IsUiThread()) {
        RunGuarded(fn);
        return true;
    }
    if (g_ShuttingDown.load())
        return false;

    auto call = std::make_shared<TCall>();
    call->Fn = fn;
    auto completion = std::make_shared<TCompletion>(call);
    const bool posted = InvokeQueued(
        QCoreApplication::instance(),
        [completion]() {
            const std::shared_ptr<TCall>& c = completion->Call;
            {
                std::lock_guard lock(g_Lock);
                if (c->Abandoned)
                    return;
                c->Started = true;
            }
            RunGuarded(c->Fn);
            std::lock_guard lock(g_Lock);
            c->Ran = true;
        });
    completion.reset();   // from now on only the queued functor owns it
    if (!posted)
        return false;

    std::unique_lock lock(g_Lock);
    g_Changed.wait(lock, [&] { return call->Finished || (g_ShuttingDown.load() && !call->Started); });
    if (!call->Finished) {
        // Shutdown before the UI thread got to it: it must never run now.
        call->Abandoned = true;
        return false;
    }
    return call->Ran;
}

void TUiHandOver::BeginShutdown()
{
    {
        std::lock_guard lock(g_Lock);
        g_ShuttingDown.store(true);
    }
    g_Changed.notify_all();
}

bool TUiHandOver::IsShuttingDown()
{
    return g_ShuttingDown.load();
}

void TUiHandOver::EndShutdown()
{
    std::lock_guard lock(g_Lock);
    g_ShuttingDown.store(false);
}

bool TUiHandOver::SleepUnlessShutdown(int ms)
{
    std::unique_lock lock(g_Lock);
    return !g_Changed.wait_for(lock, std::chrono::milliseconds(ms), [] { return g_ShuttingDown.load(); });
}
