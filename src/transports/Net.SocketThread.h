#pragma once
// A socket living in its own thread with an event loop. The network links (cloud relay, UDP,
// and the alarm-server links) each own one: their Qt socket is created inside this thread and
// every socket operation runs there, driven by the socket's own events and by one deadline
// timer, so an idle link sleeps in the event loop and costs no CPU. Other threads hand work over
// with Post (queued, returns at once) or Call (waits for it; bounded while the thread has not
// taken it up, and withdrawn when the bound passes). The simulator's server
// sides use the same piece.
//
// Threads: Post and Call may be called from any thread; a Call made from the socket thread
// itself runs at once. After Stop nothing more runs and Call returns false.

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

class QThread;
class QTimer;

class TSocketThread {
public:
    using TClock = std::chrono::steady_clock;

    explicit TSocketThread(const QString& name);
    ~TSocketThread();
    TSocketThread(const TSocketThread&) = delete;
    TSocketThread& operator=(const TSocketThread&) = delete;

    // Starts the thread and its event loop; the context object lives in it from then on.
    void Start();
    // Ends the event loop and waits for the thread at most limitMs. Objects the owner made in
    // the thread must be deleted by a Call before this.
    void Stop(int limitMs = 3000);

    // Queued work runs after the caller has gone on: it must own what it uses (copies, shared
    // pointers), never refer to the caller's locals.
    void Post(std::function<void()> work);
    // Runs work in the thread and waits until it ran. False when the thread is stopping or the
    // limit passed before the work began: it then never runs. Work that began before the limit
    // is waited for however long it takes. Either way no run of the work outlives the call, so
    // it may refer to the caller's locals.
    bool Call(const std::function<void()>& work, int limitMs = 5000);

    bool InThread() const;
    bool Running() const { return m_Running.load(); }
    // Parent for the objects made in the thread (sockets, servers); lives in the thread.
    QObject* Context() const { return m_Context; }

    // The one deadline timer: fire runs once when delay has passed (re-arming replaces the
    // previous deadline). Only from the thread.
    void ArmTimer(std::chrono::milliseconds delay, std::function<void()> fire);
    void DisarmTimer();

private:
    QString m_Name;
    QThread* m_Thread = nullptr;
    QObject* m_Context = nullptr;
    QTimer* m_Timer = nullptr;
    std::function<void()> m_Fire;
    std::atomic<bool> m_Running{false};
};
