/*
 * Gives transport tests a simulated module with servers on ports the system picks, and a clock the
 * tests move by hand. Each Start helper builds a default module if none exists yet. A test that
 * needs its own overrides must call StartModule before starting any server. The servers are built
 * from the module, and TearDown drops them before it.
 */
#pragma once
// A simulated module with its relay service and its UDP side on free loopback ports, a clock
// tests move by hand, and a wait on the module's journal.

#include "link/LinkTestSupport.h"
#include "Sim.Module.h"
#include "Sim.Relay.h"
#include "Sim.Udp.h"
#include "Sim.Kestrel.h"
#include "link/LinkSimFixture.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

// A clock that stands still until a test moves it.
struct TManualClock {
    // Held through a shared pointer, so every function that Fn hands out reads the same count,
    // even after the TManualClock object itself is gone. The count starts at the real steady time.
    std::shared_ptr<std::atomic<int64_t>> Ticks = std::make_shared<std::atomic<int64_t>>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    std::function<std::chrono::steady_clock::time_point()> Fn() const
    {
        auto ticks = Ticks;
        return [ticks] { return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks->load())); };
    }
    // Converts to the clock's own tick unit first; for example, 1 ms adds 1,000,000 ticks when
    // steady_clock counts nanoseconds.
    void Advance(std::chrono::milliseconds by)
    {
        *Ticks += std::chrono::duration_cast<std::chrono::steady_clock::duration>(by).count();
    }
};

class NetSimTest : public ::testing::Test {
protected:
    void StartModule(const char* overrides = "{}")
    {
        TSimScenario scenario;
        QString error;
        // A failed ASSERT returns only from this helper, not from the test, so module stays unset
        // and the test goes on.
        ASSERT_TRUE(MakeFastScenario(overrides, &scenario, &error)) << error.toStdString();
        module = std::make_unique<TSimModule>(scenario);
    }
    void StartRelay(const TSimRelayOptions& options = {})
    {
        if (!module)
            StartModule();
        relay = std::make_unique<TSimRelayServer>(*module, options);
        QString error;
        ASSERT_TRUE(relay->Listen(0, &error)) << error.toStdString();
    }
    void StartUdp(const TSimUdpOptions& options = {})
    {
        if (!module)
            StartModule();
        udp = std::make_unique<TSimUdpServer>(*module, options);
        QString error;
        ASSERT_TRUE(udp->Listen(0, &error)) << error.toStdString();
    }
    void StartKestrel(const TSimKestrelOptions& options = {})
    {
        if (!module)
            StartModule();
        kestrel = std::make_unique<TSimKestrelServer>(*module, options);
        QString error;
        ASSERT_TRUE(kestrel->Listen(0, &error)) << error.toStdString();
    }
    void TearDown() override
    {
        // Servers go first and the module last, because each server was built on *module.
        kestrel.reset();
        relay.reset();
        udp.reset();
        module.reset();
    }
    // The messages the relay service received that begin with prefix.
    QStringList RelayGot(const QString& prefix) const { return relay->Received().filter(QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(prefix))); }

    // Declared first, so it is destroyed last and still catches what the servers and module log
    // while they shut down.
    TLogCapture log;
    std::unique_ptr<TSimModule> module;
    std::unique_ptr<TSimRelayServer> relay;
    std::unique_ptr<TSimUdpServer> udp;
    std::unique_ptr<TSimKestrelServer> kestrel;
};
