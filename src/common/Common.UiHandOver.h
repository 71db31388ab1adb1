#pragma once
// Synchronous hand-over of work to the user-interface thread. Workers (slots, connection
// manager, transports) never touch data modules or windows themselves: they hand a callable to
// the UI thread and wait until it has run, so the callable may safely use the worker's locals.
//
// Shutdown: once BeginShutdown() has been called, every worker waiting here wakes and gives up,
// and later hand-overs return at once without running. A callable the UI thread has already
// started is always waited for (it cannot be abandoned half-way); one it has not started is
// never run afterwards, so the worker's captured locals are never used after it returned.
// The UI thread itself therefore never waits for a worker that waits for it.

#include <functional>

class TUiHandOver {
public:
    // Runs fn on the UI thread (the thread of the QCoreApplication) and waits until it has run.
    // Runs fn directly when called on that thread, and also when no application object exists
    // (headless tools and benchmarks have no event loop to hand over to). Returns true when fn
    // ran, false when shutdown started before it could run (or the event was discarded because
    // the application went away). Exceptions of fn are caught and logged on the UI thread; they
    // never cross to the worker.
    static bool Run(const std::function<void()>& fn);

    // Starts the shutdown: wakes every waiting worker; hand-overs from now on do nothing.
    static void BeginShutdown();
    static bool IsShuttingDown();
    // Ends the shutdown state again (a test that runs several lives in one process).
    static void EndShutdown();

    // Whether the caller is on the UI thread (true when no application object exists).
    static bool IsUiThread();

    // Sleeps up to ms milliseconds, waking early when shutdown starts. Returns false when it
    // woke for shutdown. For worker steps that have nothing to wait on but time.
    static bool SleepUnlessShutdown(int ms);
};
