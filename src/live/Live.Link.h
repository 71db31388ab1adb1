#pragma once
// How the live data modules (status, events, debug messages, stored debug log) reach the data
// slot, and the few things they need of the configuration tables and of the windows. The main
// controller connects these once the connection manager has made its slot; until then jobs are
// dropped with a log line and lookups give empty texts.

#include "BaseDM.h"
#include "Connection.DataSlot.h"
#include "Connection.InformationSlot.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>

class TDataSlot;
class TdmDebug;
class TdmEvents;
class TdmStatus;

struct TLiveLink {
    // Queues a job in the data slot; false while another job is queued.
    std::function<bool(const TJob&)> CreateJob;
    // The slot's single-text result (reading clears it) and its result lines (taken).
    std::function<QString()> ResultText;
    std::function<QStringList()> Result;
    // The current connection mode of the connection manager.
    std::function<TConnectionMode()> ConnectionMode;

    // The process-wide link of the live modules.
    static TLiveLink& Current();
    // Fills the four functions from a data slot (its host gives the connection mode); null
    // clears them.
    static void ConnectDataSlot(TDataSlot* slot);
};

// The information slot's receivers: status, debug messages and event changes. A module that is
// null, or gone by the time a message comes, drops its messages.
TInformationHandlers LiveInformationHandlers(TdmStatus* status, TdmDebug* debug, TdmEvents* events);

// Connects the status and event modules' lookups to the configuration table modules: event
// names of the input events, event configurations, user events and server events, device
// names, action names, the report schedule's first channel and the station names. The table
// modules are found when a lookup runs, so the order of creation does not matter.
void ConnectConfigurationLookups(TdmStatus* status, TdmEvents* events);

// Jobs a data module must not lose. The data slot takes one job at a time; a refused job waits
// here, in order, and is offered again every 10 ms from the user-interface thread's event loop.
// The thread is never blocked meanwhile: the slot may be waiting for it to run a callback of the
// job it still holds.
class TJobRetryQueue {
public:
    static constexpr int RetryMs = 10;

    explicit TJobRetryQueue(QObject* owner) : m_Owner(owner) {}

    // One try, for the jobs that are simply not made when the slot is busy.
    static bool TryOnce(const TJob& job);
    // Queues now when nothing of this module waits and the slot accepts, else keeps the job.
    // False when there is no data slot at all: the job is dropped and no callback will come.
    bool Queue(const TJob& job);
    int Pending() const { return int(m_Pending.size()); }
    void Clear() { m_Pending.clear(); }

private:
    void ScheduleRetry();
    void Retry();

    QObject* m_Owner;
    std::deque<TJob> m_Pending;
    bool m_RetryScheduled = false;
};

// Reading the settings record by name; a missing record gives the fallback. Every live module
// consults the record on each message, so these never throw.
namespace LiveSettings {
int Integer(const QString& field, int fallback);
bool Boolean(const QString& field, bool fallback);
void SetBoolean(const QString& field, bool value);
// "SLOG:ENABLED=" followed by the information tags the settings ask for.
QString SlogCommand();
} // namespace LiveSettings

// Splits keeping empty pieces.
QStringList LiveSplit(const QString& text, QChar separator);
// The text of a message constant, or an empty text (found false) when the language has none.
// The part after the prefix is tried as given, then in upper and in lower case, since the module
// writes its keys in mixed case ("FWv") and the language files in upper case.
QString FindMessage(const QString& prefix, const QString& suffix, bool* found = nullptr);
