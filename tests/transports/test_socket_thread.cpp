// The socket thread's Call when the thread is stalled: a call that gives up leaves no work
// behind to run later (it would write into the caller's finished frame, or send what the caller
// was told was not sent), and work that has begun is waited for.
#include "link/LinkTestSupport.h"

#include "Net.SocketThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Holds the socket thread in one piece of work until released.
struct TStall {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Entered = false;
    bool Released = false;

    void Hold(TSocketThread& thread)
    {
        thread.Post([this] {
            std::unique_lock lock(Lock);
            Entered = true;
            Changed.notify_all();
            Changed.wait(lock, [this] { return Released; });
        });
        std::unique_lock lock(Lock);
        Changed.wait(lock, [this] { return Entered; });
    }
    void Release()
    {
        std::lock_guard lock(Lock);
        Released = true;
        Changed.notify_all();
    }
};

TEST(SocketThread, ACallThatGivesUpOnAStalledThreadNeverRunsItsWorkLater)
{
    TSocketThread thread(QStringLiteral("Stalled"));
    thread.Start();
    TStall stall;
    stall.Hold(thread);
    auto ran = std::make_shared<std::atomic<int>>(0);
    EXPECT_FALSE(thread.Call([ran] { ++*ran; }, 100));
    stall.Release();
    // Whatever was queued behind the stall has had its turn once this runs.
    ASSERT_TRUE(thread.Call([] {}, 5000));
    EXPECT_EQ(ran->load(), 0);
    // The thread serves calls as before.
    EXPECT_TRUE(thread.Call([ran] { ++*ran; }, 5000));
    EXPECT_EQ(ran->load(), 1);
    thread.Stop();
}

TEST(SocketThread, WorkThatBeganBeforeTheLimitIsWaitedForAndReportedDone)
{
    TSocketThread thread(QStringLiteral("Slow"));
    thread.Start();
    int result = 0;
    // The work itself outlasts the limit: the caller's frame must stay until it is over.
    EXPECT_TRUE(thread.Call([&result] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        result = 42;
    }, 50));
    EXPECT_EQ(result, 42);
    thread.Stop();
}

} // namespace
