/*
 * Fills and serves the shared link through which the live modules reach the data slot, builds the
 * information slot's receivers and the configuration lookups, and runs the retry queue that keeps
 * refused jobs in order. Every queued job passes through Offer, which either hands it to the
 * slot's CreateJob or, with no slot connected, logs and drops it; Queue and Retry build on Offer,
 * while TryOnce makes one bare attempt. Lookups find the configuration table modules through
 * Instance each time they run. The settings helpers read the single settings record and fall back
 * on any absence or exception.
 */
#include "Live.Link.h"

#include "AppidsDM.h"
#include "Common.Logger.h"
#include "Common.Messages.h"
#include "DebugDM.h"
#include "EvcfgDM.h"
#include "EvcfgexDM.h"
#include "EventsDM.h"
#include "InevDM.h"
#include "RemoteMonitoringDM.h"
#include "Settings.h"
#include "SrvevDM.h"
#include "StatusDM.h"
#include "UevcfgDM.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

TLiveLink& TLiveLink::Current()
{
    // Created on first use and shared for the life of the process; readers take it by reference,
    // so ConnectDataSlot's changes are seen at their next call.
    static TLiveLink link;
    return link;
}

void TLiveLink::ConnectDataSlot(TDataSlot* slot)
{
    TLiveLink& link = Current();
    if (!slot) {
        // A default link has all four functions empty, which Offer, TryOnce and the callers'
        // checks treat as having no slot.
        link = TLiveLink();
        return;
    }
    // The lambdas hold the raw slot pointer, so the slot has to be disconnected with a null call
    // before it is destroyed.
    link.CreateJob = [slot](const TJob& job) { return slot->CreateJob(job); };
    link.ResultText = [slot] { return slot->ResultText(); };
    link.Result = [slot] { return slot->Result(); };
    link.ConnectionMode = [slot] { return slot->Host() ? slot->Host()->ConnectionMode() : cmNone; };
}

TInformationHandlers LiveInformationHandlers(TdmStatus* status, TdmDebug* debug, TdmEvents* events)
{
    TInformationHandlers handlers;
    // A receiver is set only for a given module; the QPointer turns a module destroyed meanwhile
    // into a silent drop rather than a call on freed memory.
    if (status)
        handlers.ReceiveModuleStatusInformation = [m = QPointer<TdmStatus>(status)](const QString& tag, const QString& text) {
            if (m)
                m->ReceiveModuleStatusInformation(tag, text);
        };
    if (debug)
        handlers.ReceiveDebugInformation = [m = QPointer<TdmDebug>(debug)](const QString& tag, const QString& text, bool unlimited,
                                                                           int kind, const QDateTime& arrived) {
            if (m)
                m->ReceiveDebugInformation(tag, text, unlimited, kind, arrived);
        };
    if (events)
        handlers.ReceiveEvents = [m = QPointer<TdmEvents>(events)](const QString& tag, const QString& text) {
            if (m)
                m->ReceiveEvents(tag, text);
        };
    return handlers;
}

namespace {
// A field of a one-row configuration table; empty when the table or its row is not there.
QString OneRowField(const TMemTable* table, const QString& field)
{
    if (!table || !table->Active() || table->IsEmpty())
        return QString();
    const TField* f = table->FindField(field);
    return f ? f->AsString() : QString();
}

template <class TModule>
TdmEvents::TEventDescriber Describer()
{
    // The module is looked up on every call, so a describer made before its table module exists
    // gives default parameters until the module appears.
    return [](const QString& uid) {
        TModule* m = TModule::Instance();
        return m ? m->GetEventParameters(uid) : TEventParameters();
    };
}
} // namespace

void ConnectConfigurationLookups(TdmStatus* status, TdmEvents* events)
{
    if (status)
        status->StationName = [](int channel) {
            const TdmRemoteMonitoring* m = TdmRemoteMonitoring::Instance();
            return m ? OneRowField(m->mdMsCl(channel), QStringLiteral("NAME")) : QString();
        };
    if (!events)
        return;
    events->SetEventDescriber(QStringLiteral("INEV"), Describer<TdmInev>());
    events->SetEventDescriber(QStringLiteral("EVCFG"), Describer<TdmEvcfg>());
    events->SetEventDescriber(QStringLiteral("UEVCFG"), Describer<TdmUevcfg>());
    events->SetEventDescriber(QStringLiteral("SRVEV"), Describer<TdmSrvev>());
    events->DescribeDevice = Describer<TdmAppids>();
    events->GetEvexName = [](const QString& uid) {
        TdmEvcfgex* m = TdmEvcfgex::Instance();
        return m ? m->GetEvexName(uid) : QStringLiteral("?");
    };
    events->FirstChannelUid = [] {
        const TdmRemoteMonitoring* m = TdmRemoteMonitoring::Instance();
        return m ? OneRowField(m->mdRepSch(), QStringLiteral("UID1")) : QString();
    };
}

// ---------------------------------------------------------------------------------------------

namespace {
// True when the job is settled: taken by the slot, or dropped because there is no slot.
bool Offer(const TJob& job)
{
    const TLiveLink& link = TLiveLink::Current();
    // Returning true lets Retry pop the job, so a queue whose slot has gone empties itself with
    // one warning per job instead of retrying forever.
    if (!link.CreateJob) {
        LogMessage(ltWarning, QStringLiteral("CreateJob (LiveLink)"),
                   QStringLiteral("No data slot, job dropped: ") + QString::number(job.JobType));
        return true;   // nothing will ever take it: waiting would only pile jobs up
    }
    return link.CreateJob(job);
}
} // namespace

bool TJobRetryQueue::TryOnce(const TJob& job)
{
    const TLiveLink& link = TLiveLink::Current();
    return link.CreateJob && link.CreateJob(job);
}

bool TJobRetryQueue::Queue(const TJob& job)
{
    // Offer is called only for its warning; false tells the caller that no callback will come.
    if (!TLiveLink::Current().CreateJob) {
        Offer(job);
        return false;
    }
    // A job goes straight to the slot only when nothing waits; otherwise it queues behind the
    // waiting ones, so jobs reach the slot in the order they were queued, and the result is true
    // either way.
    if (m_Pending.empty() && Offer(job))
        return true;
    m_Pending.push_back(job);
    ScheduleRetry();
    return true;
}

void TJobRetryQueue::ScheduleRetry()
{
    // The flag keeps one timer at a time however many jobs wait; without an application object no
    // timer can run and the jobs stay pending.
    if (m_RetryScheduled || m_Pending.empty() || !QCoreApplication::instance())
        return;
    m_RetryScheduled = true;
    // The owner is the timer's context, so the callback, which uses this queue through this, does
    // not run once the owner is destroyed.
    QTimer::singleShot(RetryMs, m_Owner, [this] { Retry(); });
}

void TJobRetryQueue::Retry()
{
    m_RetryScheduled = false;
    // Stops at the first refusal, keeping that job at the front: with three waiting and the slot
    // taking the first but refusing the second, two stay and another 10 ms timer is set.
    while (!m_Pending.empty() && Offer(m_Pending.front()))
        m_Pending.pop_front();
    ScheduleRetry();
}

// ---------------------------------------------------------------------------------------------

namespace LiveSettings {
namespace {
TSettings* Record()
{
    TSettings* s = TSettings::Instance();
    if (!s || !s->mdSettings()->Active() || s->mdSettings()->IsEmpty())
        return nullptr;
    return s;
}
} // namespace

int Integer(const QString& field, int fallback)
{
    try {
        if (TSettings* s = Record()) {
            // An unknown field or a conversion that throws a std::exception ends in the fallback
            // below, as does a null field.
            const TField& f = s->mdSettings()->FieldByName(field);
            return f.IsNull() ? fallback : f.AsInteger();
        }
    } catch (const std::exception&) {
    }
    return fallback;
}

bool Boolean(const QString& field, bool fallback)
{
    try {
        if (TSettings* s = Record()) {
            const TField& f = s->mdSettings()->FieldByName(field);
            return f.IsNull() ? fallback : f.AsBoolean();
        }
    } catch (const std::exception&) {
    }
    return fallback;
}

void SetBoolean(const QString& field, bool value)
{
    if (TSettings* s = Record())
        s->SetValue(field, value);
}

QString SlogCommand()
{
    TSettings* s = Record();
    return QStringLiteral("SLOG:ENABLED=") + (s ? s->GetEnabledSlogTags() : QString());
}
} // namespace LiveSettings

QStringList LiveSplit(const QString& text, QChar separator) { return text.split(separator, Qt::KeepEmptyParts); }

QString FindMessage(const QString& prefix, const QString& suffix, bool* found)
{
    const TMessages& messages = TMessages::Instance();
    // The first name found wins: prefix "StatusItem" with suffix "FWv" tries "StatusItemFWv",
    // "StatusItemFWV", then "StatusItemfwv".
    for (const QString& name : {prefix + suffix, prefix + suffix.toUpper(), prefix + suffix.toLower()}) {
        if (messages.Contains(name)) {
            if (found)
                *found = true;
            return messages.Get(name);
        }
    }
    if (found)
        *found = false;
    return QString();
}
