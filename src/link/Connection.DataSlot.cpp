#include "Connection.DataSlot.h"

#include "Common.Logger.h"
#include "Common.Messages.h"
#include "Common.UiHandOver.h"
#include "Connection.Commands.h"
#include "Connection.DataSlot.Detail.h"

#include <algorithm>

// The slot itself: the job record and its fields, waiting, the slot loop with the hand-over of
// results, and the exchanges every job family builds on. The job families live in their own
// units (Connection.DataSlot.Properties, .Tables, .Events, .Passwords, .Status, .Firmware).

using namespace Commands;
using namespace DataSlotDetail;

namespace {

// Building the text of a debug line costs more than the exchange it describes; skip it when
// nobody writes debug lines.
bool DebugOn()
{
    const TLogger* logger = TLogger::Program();
    return logger && logger->LogDebug();
}

} // namespace

TDataSlot::TDataSlot(uint16_t index, TSplitMode splitMode, TConnectionHost* host)
    : TSlot(index, splitMode, host)
{
}

TDataSlot::~TDataSlot()
{
    Stop();
}

// ---------------------------------------------------------------------------------------------
// Job record, flags and fields

bool TDataSlot::CreateJob(const TJob& job)
{
    {
        std::lock_guard lock(m_JobLock);
        if (m_HasJob)
            return false;
        m_Job = job;
        m_HasJob = true;
        m_QueuedSerial = ++m_LastSerial;
    }
    Wake();
    return true;
}

bool TDataSlot::HasJob() const
{
    std::lock_guard lock(m_JobLock);
    return m_HasJob;
}

TJobType TDataSlot::JobType() const
{
    std::lock_guard lock(m_JobLock);
    return m_HasJob ? m_Job.JobType : jtNone;
}

void TDataSlot::SetCancel(bool value)
{
    if (!value) {
        m_Cancel = false;
        return;
    }
    {
        std::lock_guard lock(m_JobLock);
        m_CancelUpTo = m_LastSerial;
        m_Cancel = true;
    }
    Wake();
}

void TDataSlot::CancelQueued()
{
    {
        std::lock_guard lock(m_JobLock);
        m_CancelUpTo = m_LastSerial;
        m_CancelQueued = true;
    }
    Wake();
}

void TDataSlot::LeaveCancelToQueuedJob()
{
    {
        std::lock_guard lock(m_JobLock);
        if (m_Cancel.exchange(false))
            m_CancelQueued = true;
    }
    Wake();
}

void TDataSlot::SetWaitingRequest(bool value)
{
    if (!value) {
        if (std::shared_ptr<TChannel> channel = Channel())
            channel->ClearOutBuffer();
    }
    m_WaitingRequest = value;
    Debug(QStringLiteral("SetWaitingRequest (DataSlot)"), BoolText(value));
    Wake();
}

QString TDataSlot::ResultText()
{
    std::lock_guard lock(m_CriticalSection);
    QString out;
    out.swap(m_ResultText);
    return out;
}

void TDataSlot::SetResultText(const QString& text)
{
    std::lock_guard lock(m_CriticalSection);
    m_ResultText = text;
}

QStringList TDataSlot::Result()
{
    std::lock_guard lock(m_CriticalSection);
    QStringList out;
    out.swap(m_Result);
    return out;
}

void TDataSlot::SetJobResultText(const TJob& job, const QString& text)
{
    std::lock_guard lock(m_CriticalSection);
    ResultsOf(job).Text = text;
}

void TDataSlot::AddResultLine(const TJob& job, const QString& line)
{
    std::lock_guard lock(m_CriticalSection);
    ResultsOf(job).Lines << line;
}

QStringList TDataSlot::JobResultLines(const TJob& job)
{
    std::lock_guard lock(m_CriticalSection);
    return ResultsOf(job).Lines;
}

TMessageType TDataSlot::MessageType() const
{
    std::lock_guard lock(m_FieldsLock);
    return m_MessageType;
}

QString TDataSlot::MessageText() const
{
    std::lock_guard lock(m_FieldsLock);
    return m_MessageText;
}

bool TDataSlot::TakeMessage(TMessageType& type, QString& text)
{
    std::lock_guard lock(m_FieldsLock);
    if (m_MessageType == mtNone)
        return false;
    type = m_MessageType;
    text = m_MessageText;
    m_MessageType = mtNone;
    m_MessageText.clear();
    return true;
}

void TDataSlot::SetMessage(TMessageType type, const QString& text)
{
    if (type == mtQuestion)
        throw std::logic_error("The question is prohibited!");
    std::lock_guard lock(m_FieldsLock);
    m_MessageType = type;
    m_MessageText = text;
}

TProgressState TDataSlot::Progress() const
{
    std::lock_guard lock(m_FieldsLock);
    return m_Progress;
}

void TDataSlot::SetProgressbar(const TJob& job, TTransferMode mode, const QString& text, bool cancelAllowed, int position, int max)
{
    if (job.SilentMode)
        return;
    std::lock_guard lock(m_FieldsLock);
    m_Progress.Mode = mode;
    m_Progress.Text = text;
    m_Progress.CancelButtonIsEnabled = cancelAllowed;
    m_Progress.Position = position;
    m_Progress.Max = max;
}

void TDataSlot::SetProgressbarPosition(const TJob& job, int position)
{
    if (job.SilentMode)
        return;
    std::lock_guard lock(m_FieldsLock);
    m_Progress.Position = position;
}

void TDataSlot::AdvanceProgressbar(const TJob& job, int by)
{
    if (job.SilentMode)
        return;
    std::lock_guard lock(m_FieldsLock);
    m_Progress.Position += by;
}

void TDataSlot::ResetProgressbar(const TJob& job)
{
    if (job.SilentMode)
        return;
    std::lock_guard lock(m_FieldsLock);
    m_Progress.Mode = tmNone;
}

void TDataSlot::FailureMessage(const TJob& job, const QString& constant)
{
    if (!job.SilentMode && !Cancelled(job))
        SetMessage(mtError, Msg(constant));
}

void TDataSlot::SetBindingTimeouts(const TLinkTimeouts& timeouts)
{
    {
        std::lock_guard lock(m_StateLock);
        m_BindingTimeouts = timeouts;
    }
    // Applies to the channel already bound too.
    if (std::shared_ptr<TChannel> channel = Channel()) {
        const std::shared_ptr<TConnector> connector = channel->Connector();
        m_TimeOutInMsTable = timeouts.TableMs;
        m_TimeOutInMsOther = timeouts.OtherMs;
        m_TimeOutWaitingRequest = connector && connector->Mode() == cmUSB ? timeouts.WaitingRequestLocalMs
                                                                          : timeouts.WaitingRequestRemoteMs;
    }
}

int TDataSlot::RowsPerPage(TConnectionMode mode, const QString& table)
{
    if (mode == cmUDP || mode == cmNone) {
        return 1;
    }
    if (table == QLatin1String("REPSCH") || table == QLatin1String("HMUSRG") || table == QLatin1String("HMUSR"))
        return 1;
    if (table == QLatin1String("MSCL") || table == QLatin1String("MSQIV") || table == QLatin1String("MSKR")
        || table == QLatin1String("MSSIA"))
        return 2;
    if (table == QLatin1String("INCF"))
        return 4;
    if (table == QLatin1String("CFG") || table == QLatin1String("APPIDS")) {
        switch (mode) {
        case cmUSB: return 10;
        case cmVarnApi: return 2;
        default: return 1;
        }
    }
    return mode == cmUSB ? 10 : 1;
}

int TDataSlot::GetRowsPerPage(const QString& table) const
{
    return RowsPerPage(Host() ? Host()->ConnectionMode() : cmNone, table);
}

// ---------------------------------------------------------------------------------------------
// Waiting

void TDataSlot::Wake()
{
    TSlot::Wake();
    {
        std::lock_guard lock(m_StateLock);
        ++m_Wakes;
    }
    m_StateChanged.notify_all();
}

void TDataSlot::WaitState(int ms, const std::function<bool()>& pred)
{
    std::unique_lock lock(m_StateLock);
    m_StateChanged.wait_for(lock, std::chrono::milliseconds(std::max(ms, 0)), [&] { return pred() || m_DoTerminateThread.load(); });
}

bool TDataSlot::Cancelled(bool noWaitJob) const
{
    if (m_DoTerminateThread.load())
        return true;
    if (noWaitJob)
        return m_Cancel.load();
    // A cancel raised before the queued job was accepted is not meant for it.
    return (m_Cancel.load() || m_CancelQueued.load()) && m_RunningSerial.load() <= m_CancelUpTo.load();
}

bool TDataSlot::Interrupted(const TJob& job) const
{
    return !job.NoWaitJob && m_WaitingRequest.load() && !Cancelled(job);
}

bool TDataSlot::InterruptedAfterFailure(const TJob& job)
{
    if (Interrupted(job))
        return true;
    if (job.NoWaitJob || Cancelled(job))
        return false;
    // A waiting request that took the link during this exchange may be over already by the time
    // the failure is judged; the step was overtaken, not refused, and is asked again.
    if (m_Overtaken)
        return true;
    // An exchange of the queued job that failed because the link went down is a lost link, not
    // a refusal: the connection manager pauses the job as soon as it sees the loss (within one
    // of its rounds). Waiting for that decision keeps the job from failing in the meantime.
    switch (HostLink()) {
    case qlDown: return false;
    // The link went down under the exchange, or it is back and its connect sequence runs: the
    // step is asked again once the link serves the queue again (Run waits for that).
    case qlPending: return true;
    case qlReady: break;
    }
    const auto linkDown = [this] {
        const std::shared_ptr<TConnector> connector = Host() ? Host()->CurrentConnector() : nullptr;
        return !connector || !connector->IsConnected();
    };
    if (!linkDown())
        return false;
    WaitState(LostLinkDecisionMs, [&] { return m_WaitingRequest.load() || Cancelled(job); });
    return Interrupted(job);
}

void TDataSlot::WaitForWaitingRequest(const TJob& job)
{
    if (job.NoWaitJob)
        return;
    // A pause for a link that nobody brings back would never end: the job goes on and meets
    // the missing link at its next exchange.
    for (;;) {
        uint64_t seen;
        {
            std::lock_guard lock(m_StateLock);
            seen = m_Wakes;
        }
        if (!m_WaitingRequest.load() || Cancelled(job) || HostLink() == qlDown)
            return;
        WaitState(100, [&] { return !m_WaitingRequest.load() || Cancelled(job) || m_Wakes != seen; });
    }
}

TQueuedJobLink TDataSlot::HostLink() const
{
    return Host() ? Host()->QueuedJobLink() : qlReady;
}

TDataSlot::TLinkWait TDataSlot::WaitForLink(bool noWaitJob)
{
    // A waiting request is the connect sequence's own exchange: it never waits here.
    if (noWaitJob)
        return lwGo;
    for (;;) {
        uint64_t seen;
        {
            std::lock_guard lock(m_StateLock);
            seen = m_Wakes;
        }
        if (Cancelled(noWaitJob))
            return lwCancelled;
        switch (HostLink()) {
        case qlReady: return lwGo;
        case qlDown: return lwDown;
        case qlPending: break;
        }
        // The manager wakes the slot when the link or the sequence changes; the limit is only a
        // safety net.
        WaitState(100, [&] { return Cancelled(noWaitJob) || m_Wakes != seen; });
    }
}

// ---------------------------------------------------------------------------------------------
// Slot loop and job execution

void TDataSlot::Bind()
{
    std::shared_ptr<TConnector> connector;
    if (!BindChannel(&connector))
        return;
    TLinkTimeouts timeouts;
    {
        std::lock_guard lock(m_StateLock);
        timeouts = m_BindingTimeouts;
    }
    m_TimeOutInMsTable = timeouts.TableMs;
    m_TimeOutInMsOther = timeouts.OtherMs;
    m_TimeOutWaitingRequest = connector && connector->Mode() == cmUSB ? timeouts.WaitingRequestLocalMs
                                                                      : timeouts.WaitingRequestRemoteMs;
}

void TDataSlot::Execute()
{
    // The slot starts without a job (m_HasJob is false from construction, so a job queued
    // between Start and the first round is kept).
    while (!m_DoTerminateThread) {
        try {
            // The channel needs a connector to write to.
            while (!m_DoTerminateThread && !(Host() && Host()->CurrentConnector()))
                WaitState(50, [this] { return Host() && Host()->CurrentConnector() != nullptr; });
            if (m_DoTerminateThread)
                break;
            Bind();
            // A cancel that came while no job ran drops the jobs queued before it.
            TakeBackCancel();
            TJob job;
            bool hasJob;
            {
                std::lock_guard lock(m_JobLock);
                hasJob = m_HasJob;
                if (hasJob) {
                    job = m_Job;
                    m_RunningSerial = m_QueuedSerial;
                }
            }
            if (hasJob)
                ExecuteJob(job, false);
            else
                WaitState(100, [this] {
                    return HasJob() || m_CancelQueued.load() || (m_Cancel.load() && !m_WaitingOperationProgress.load());
                });
            TakeBackCancel();
        } catch (const std::exception& e) {
            LogError(QStringLiteral("Execute (DataSlot)"), e);
            WaitState(100, [] { return false; });
        } catch (...) {
            LogError(QStringLiteral("Execute (DataSlot)"), QStringLiteral("Unknown exception"));
            WaitState(100, [] { return false; });
        }
    }
    MarkTerminated();
    Debug(QStringLiteral("Execute (DataSlot)"), QStringLiteral("Terminated."));
}

void TDataSlot::ExecuteJob(const TJob& queued, bool waitingRequest)
{
    TJob job = queued;
    job.NoWaitJob = waitingRequest;
    if (!waitingRequest) {
        Bind();
        RunJob(job);
        return;
    }
    m_WaitingRequest = true;
    Wake();   // a queued exchange that does not poll ends now
    // Give the queued job's exchange in flight the time to take its reply (at most 50 ms), so
    // that its late reply does not meet this request's command.
    WaitState(50, [this] { return !m_QueuedExchangeActive.load(); });
    {
        std::lock_guard lock(m_ExchangeLock);
        m_WaitingOperationProgress = true;
    }
    try {
        Bind();
        RunJob(job);
    } catch (const std::exception& e) {
        LogError(QStringLiteral("ExecuteJob (DataSlot)"), e);
    } catch (...) {
        LogError(QStringLiteral("ExecuteJob (DataSlot)"), QStringLiteral("Unknown exception"));
    }
    m_WaitingOperationProgress = false;
    Wake();
}

void TDataSlot::RunJob(TJob& job)
{
    {
        // A job starts from nothing; one retried after an exception starts over.
        std::lock_guard lock(m_CriticalSection);
        ResultsOf(job) = TJobResults();
    }
    switch (job.JobType) {
    case jtNone: ClearJob(job); break;
    case jtRead: ReadModuleProperties(job); break;
    case jtWrite: WriteModuleProperties(job); break;
    case jtSelect: SelectRecords(job); break;
    case jtMultiSelect: MultiSelect(job); break;
    case jtFollow: Follow(job); break;
    case jtStopFollow: StopFollow(job); break;
    case jtMultiTodo: DoMultiTodos(job); break;
    case jtCheckPassword: CheckPassword(job); break;
    case jtChangePasswords: ChangePasswords(job); break;
    case jtRunCustomCommand: RunCustomCommand(job); break;
    case jtFirmwareUpload: FirmwareUpload(job); break;
    case jtGetStatus: GetStatus(job); break;
    case jtFcfgChecking: FcfgChecking(job); break;
    case jtGetDebugLog: GetDebugLog(job); break;
    default: ClearJob(job); break;
    }
}

void TDataSlot::ClearJob(const TJob& job)
{
    if (job.NoWaitJob)
        return;
    {
        std::lock_guard lock(m_JobLock);
        m_HasJob = false;
        m_Job = TJob();
    }
    {
        std::lock_guard lock(m_FieldsLock);
        m_Progress.Mode = tmNone;
    }
    Wake();
}

void TDataSlot::TakeBackCancel()
{
    bool dropped = false;
    {
        std::lock_guard lock(m_JobLock);
        // A waiting request in progress keeps seeing the cancel; it is taken back after it.
        const bool all = m_Cancel.load() && !m_WaitingOperationProgress.load();
        if (!all && !m_CancelQueued.load())
            return;
        if (all)
            m_Cancel = false;
        m_CancelQueued = false;
        // A job accepted after the cancel (for example one the cancelled job's own callback
        // queued) is a new request and stays.
        if (m_HasJob && m_QueuedSerial <= m_CancelUpTo.load()) {
            m_HasJob = false;
            m_Job = TJob();
            dropped = true;
        }
    }
    if (dropped) {
        {
            std::lock_guard lock(m_FieldsLock);
            m_Progress.Mode = tmNone;
        }
        Wake();
    }
}

void TDataSlot::HandOver(const TJob& job, const TCallbackProcedure& callback)
{
    TJobResults& results = ResultsOf(job);
    const auto publish = [this, &results] {
        m_ResultText = std::move(results.Text);
        m_Result = std::move(results.Lines);
        results = TJobResults();
    };
    if (!callback) {
        // Nobody waits for these results; they are left for a later reader, but never over
        // those of a callback that is running.
        std::lock_guard lock(m_CriticalSection);
        if (m_HandOversRunning == 0)
            publish();
        return;
    }
    // Published on the user-interface thread right before the callback: callbacks run there
    // one at a time, so each sees exactly its own job's results.
    TUiHandOver::Run([&] {
        {
            std::lock_guard lock(m_CriticalSection);
            publish();
            ++m_HandOversRunning;
        }
        struct TDone {
            TDataSlot* Slot;
            ~TDone()
            {
                std::lock_guard lock(Slot->m_CriticalSection);
                --Slot->m_HandOversRunning;
            }
        } done{this};
        callback();
    });
}

void TDataSlot::FinishJob(const TJob& job, bool success, bool strictCancel)
{
    const bool cancelled = Cancelled(job);
    TCallbackProcedure callback;
    const bool notCancelled = strictCancel ? !cancelled : (!cancelled || job.NoWaitJob);
    if (notCancelled && (success || job.ForcedCallback) && job.CallbackProcedure)
        callback = job.CallbackProcedure;
    else if (job.CallbackProcedureCaseOfFailure)
        callback = job.CallbackProcedureCaseOfFailure;
    // Cleared first, so that the callback may queue the next job.
    ClearJob(job);
    HandOver(job, callback);
}

// ---------------------------------------------------------------------------------------------
// Exchanges

bool TDataSlot::Run(bool noWaitJob, const QString& command, QString& reply, bool pollWhileWaiting, bool normalTimeout,
                    bool* refused)
{
    static const QString Sender = QStringLiteral("Run (DataSlot)");
    reply.clear();
    if (refused)
        *refused = false;
    const bool debug = DebugOn();
    if (!noWaitJob)
        m_Overtaken = false;
    try {
        // The queued job talks to the module only over a link whose connect sequence is over:
        // a command sent before would meet the sequence's own, and a reply to it could be
        // taken for the sequence's.
        switch (WaitForLink(noWaitJob)) {
        case lwGo: break;
        case lwCancelled: return true;   // the caller sees the cancel
        case lwDown:
            if (debug)
                Debug(Sender, QStringLiteral("Run -> ") + CommandForLog(command) + QStringLiteral(" no link"));
            return false;
        }
        QString key;
        int timeout;
        if (IsPropertyCommand(command)) {
            timeout = m_TimeOutInMsOther;
            key = ExpectedKey(command);
        } else {
            timeout = m_TimeOutInMsTable;
        }
        if (m_WaitingRequest)
            timeout = m_TimeOutWaitingRequest;
        if (debug)
            Debug(Sender, QStringLiteral("Run -> ") + RedactForLog(command) + QStringLiteral(" <- (timeOut = ")
                              + QString::number(timeout) + QStringLiteral(" ms)"));

        std::shared_ptr<TChannel> channel = Channel();
        if (!channel) {
            Bind();
            channel = Channel();
        }
        if (!channel || !channel->Connector()) {
            if (debug)
                Debug(Sender, QStringLiteral("Run -> ") + CommandForLog(command) + QStringLiteral(" no connector"));
            return false;
        }

        uint64_t generation;
        {
            std::lock_guard lock(m_ExchangeLock);
            if (!noWaitJob && m_WaitingOperationProgress) {
                // The waiting request owns the link now; this step is tried again after it.
                m_Overtaken = true;
                if (debug)
                    Debug(Sender, QStringLiteral("Run -> ") + CommandForLog(command) + QStringLiteral(" deferred to waiting request"));
                return false;
            }
            if (!noWaitJob)
                m_QueuedExchangeActive = true;
            generation = channel->Write(command);
        }
        struct TActiveGuard {
            TDataSlot* Slot;
            bool Queued;
            ~TActiveGuard()
            {
                if (Queued) {
                    Slot->m_QueuedExchangeActive = false;
                    Slot->Wake();
                }
            }
        } activeGuard{this, !noWaitJob};

        const qint64 span = static_cast<qint64>(timeout) * (normalTimeout ? 1 : 100);
        const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(span);
        QString message;
        bool ended = false;
        bool expired = false;
        bool cancelled = false;
        for (;;) {
            if (Cancelled(noWaitJob)) {
                cancelled = true;
                break;
            }
            bool superseded = false;
            QString next;
            if (channel->Read(next, generation, superseded)) {
                const bool errorReply = next.contains(ErrorText);
                bool ends = key.isEmpty() || next.contains(key) || errorReply;
                if (ends && next.contains(KeyHwDescription) && key != KeyHwDescription) {
                    // A late type reply of the connect sequence; it is not ours.
                    Debug(Sender, QStringLiteral("Run -> ") + CommandForLog(command) + QStringLiteral(" drop Version:HW_Description"));
                    ends = false;
                }
                message = next;
                if (ends) {
                    ended = true;
                    break;
                }
                continue;
            }
            if (superseded) {
                expired = true;
                if (!noWaitJob)
                    m_Overtaken = true;
                if (debug)
                    Debug(Sender, QStringLiteral("Run -> ") + CommandForLog(command) + QStringLiteral(" superseded by another command"));
                break;
            }
            if (m_WaitingRequest && !noWaitJob && !pollWhileWaiting) {
                expired = true;
                m_Overtaken = true;
                break;
            }
            if (TClock::now() >= deadline) {
                expired = true;
                break;
            }
            channel->WaitForData(deadline, generation);
        }

        bool success;
        if (cancelled) {
            success = true;
            message.clear();
        } else {
            success = ended && !expired && !message.contains(ErrorText);
            if (refused)
                *refused = ended && !expired && message.contains(ErrorText);
        }
        if (!key.isEmpty() && debug)
            Debug(Sender, QStringLiteral("*prop= ") + key + QStringLiteral(" res= ") + RedactForLog(message) + QStringLiteral(" pos= ")
                              + QString::number(message.indexOf(key) + 1) + QStringLiteral(" (") + BoolText(success)
                              + QStringLiteral(")"));
        reply = success ? StripLineFeeds(message) : QString();
        if (debug)
            Debug(Sender, QStringLiteral("Run -> ") + CommandForLog(command) + QStringLiteral(" result -> ") + RedactForLog(reply));
        return success;
    } catch (const std::exception& e) {
        std::shared_ptr<TChannel> channel = Channel();
        std::shared_ptr<TConnector> connector = channel ? channel->Connector() : nullptr;
        LogError(Sender, QStringLiteral("(") + QString::fromLatin1(connector ? connector->ClassName() : "TConnector")
                             + QStringLiteral(") ") + QString::fromLocal8Bit(e.what()));
        reply.clear();
        return false;
    }
}

bool TDataSlot::ReadStep(const TJob& job, const QString& command, QString& reply)
{
    for (;;) {
        if (Run(job.NoWaitJob, command, reply, true, true))
            return true;
        if (!InterruptedAfterFailure(job))
            return false;
        WaitForWaitingRequest(job);
        if (Cancelled(job))
            return true;   // the caller sees the cancel
    }
}

bool TDataSlot::WriteOnly(const TJob& job, const QString& line)
{
    if (WaitForLink(job.NoWaitJob) != lwGo)
        return false;
    std::shared_ptr<TChannel> channel = Channel();
    if (!channel || !channel->Connector())
        return false;
    std::lock_guard lock(m_ExchangeLock);
    if (!job.NoWaitJob && m_WaitingOperationProgress)
        return false;
    channel->Write(line);
    return true;
}

bool TDataSlot::GetRecordCount(bool noWaitJob, const QString& table, int& capacity, int& count, const QString& filter)
{
    static const QString Sender = QStringLiteral("GetRecordCount (DataSlot)");
    const QString command = CountCommand(table, filter);
    QString reply;
    bool ok;
    TJob self;
    self.NoWaitJob = noWaitJob;
    // A refused count fails at once; only a count that a waiting request or a lost link
    // interrupted is asked again once that is over.
    for (;;) {
        ok = Run(noWaitJob, command, reply, true, true);
        if (ok || Cancelled(self) || !InterruptedAfterFailure(self))
            break;
        WaitForWaitingRequest(self);
    }
    if (Cancelled(self)) {
        LogMessage(ltError, Sender, QStringLiteral("Canceled."));
        return false;
    }
    if (!ok) {
        LogMessage(ltError, Sender, QStringLiteral("Error, select = ") + CommandForLog(command));
        return false;
    }
    try {
        const bool parsed = filter.isEmpty() ? ParseStatusCount(reply, count, capacity) : ParseRowCount(reply, count, capacity);
        if (!parsed)
            throw std::runtime_error(("Unreadable count reply: " + reply).toStdString());
        return true;
    } catch (const std::exception& e) {
        LogError(Sender, e);
        return false;
    }
}
