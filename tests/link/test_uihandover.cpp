#include "LinkTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

class UiHandOverTest : public ::testing::Test {
protected:
    void TearDown() override { TUiHandOver::EndShutdown(); }
};

TEST_F(UiHandOverTest, WorkerWaitsUntilTheCallableRanOnTheUiThread)
{
    const auto uiThread = std::this_thread::get_id();
    std::thread::id ranOn;
    int value = 0;
    auto worker = std::async(std::launch::async, [&] {
        const bool ran = TUiHandOver::Run([&] {
            ranOn = std::this_thread::get_id();
            value = 42;
        });
        // The worker's locals are safe to read: the callable has finished.
        return ran && value == 42;
    });
    ASSERT_TRUE(PumpUntil([&] { return worker.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(worker.get());
    EXPECT_EQ(ranOn, uiThread);
}

TEST_F(UiHandOverTest, RunsDirectlyOnTheUiThread)
{
    bool ran = false;
    EXPECT_TRUE(TUiHandOver::Run([&] { ran = true; }));
    EXPECT_TRUE(ran);   // no event loop turn was needed
}

TEST_F(UiHandOverTest, ShutdownReleasesAWaitingWorkerAndTheCallableNeverRuns)
{
    std::atomic<bool> ran{false};
    auto worker = std::async(std::launch::async, [&] { return TUiHandOver::Run([&] { ran = true; }); });
    // The UI thread is busy elsewhere (does not pump): the worker must not hang at shutdown.
    EXPECT_EQ(worker.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    TUiHandOver::BeginShutdown();
    ASSERT_EQ(worker.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_FALSE(worker.get());
    // The queued call is still in the event queue; it must not touch the worker's gone locals.
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);

    // During shutdown nothing is handed over any more, and nothing waits.
    auto late = std::async(std::launch::async, [] { return TUiHandOver::Run([] {}); });
    ASSERT_EQ(late.wait_for(std::chrono::seconds(1)), std::future_status::ready);
    EXPECT_FALSE(late.get());
}

TEST_F(UiHandOverTest, ExceptionOfTheCallableStaysOnTheUiThread)
{
    TLogCapture log;
    auto worker = std::async(std::launch::async, [] { return TUiHandOver::Run([] { throw std::runtime_error("boom"); }); });
    ASSERT_TRUE(PumpUntil([&] { return worker.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(worker.get());
    EXPECT_EQ(log.Count(QStringLiteral("| boom")), 1);
}

TEST_F(UiHandOverTest, SleepUnlessShutdownWakesAtShutdown)
{
    auto sleeper = std::async(std::launch::async, [] { return TUiHandOver::SleepUnlessShutdown(10000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    TUiHandOver::BeginShutdown();
    ASSERT_EQ(sleeper.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_FALSE(sleeper.get());
}

} // namespace
