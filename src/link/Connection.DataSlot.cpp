#include "Connection.DataSlot.h"

#include "Common.Logger.h"
#include "Common.Messages.h"
#include "Common.UiHandOver.h"
#include "Connection.Commands.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

using namespace Commands;

namespace {

const QStringList EventTables{QStringLiteral("EVQM"), QStringLiteral("MSEVS"), QStringLiteral("EVEXLOG")};
const QStringList EventSwitches{QStringLiteral("EVREP_ADD"), QStringLiteral("EVREP_CHONE"), QStringLiteral("EVREP_DEL")};
constexpr int EventPageSize = 5;

// Building the text of a debug line costs more than the exchange it describes; skip it when
// nobody writes debug lines.
bool DebugOn()
{
    const TLogger* logger = TLogger::Program();
    return logger && logger->LogDebug();
}

void Debug(const QString& sender, const QString& text)
{
    LogMessage(ltDebug, sender, text);
}

QString BoolText(bool value)
{
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

// A command as it appears in log lines: without its line end, secrets masked.
QString CommandForLog(const QString& command)
{
    QString out = command;
    const qsizetype crlf = out.indexOf(CRLF);
    if (crlf >= 0)
        out.remove(crlf, 2);
    return RedactForLog(out);
}

bool WholeNumber(const QString& text, int& value)
{
    bool ok = false;
    value = text.trimmed().toInt(&ok);
    return ok && !text.trimmed().isEmpty();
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
    { std::lock_guard lock(m_StateLock); }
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
    while (m_WaitingRequest.load() && !Cancelled(job)) {
        std::unique_lock lock(m_StateLock);
        m_StateChanged.wait(lock, [&] { return !m_WaitingRequest.load() || Cancelled(job); });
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

bool TDataSlot::Run(bool noWaitJob, const QString& command, QString& reply, bool pollWhileWaiting, bool normalTimeout)
{
    static const QString Sender = QStringLiteral("Run (DataSlot)");
    reply.clear();
    const bool debug = DebugOn();
    if (!noWaitJob)
        m_Overtaken = false;
    try {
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

namespace {
bool TableCommand(TDataSlot& slot, bool noWaitJob, const QString& command, const QString& sender)
{
    QString reply;
    const bool ok = slot.Run(noWaitJob, command, reply, false, false);
    if (!ok)
        LogMessage(ltError, sender, QStringLiteral("Error, command = ") + CommandForLog(command));
    return ok;
}
} // namespace

bool TDataSlot::ResetTable(bool noWaitJob, const QString& table)
{
    return TableCommand(*this, noWaitJob, ResetCommand(table), QStringLiteral("ResetTable (DataSlot)"));
}

bool TDataSlot::DeleteRecord(bool noWaitJob, const QString& table, const QString& filter)
{
    return TableCommand(*this, noWaitJob, DeleteCommand(table, filter), QStringLiteral("DeleteRecord (DataSlot)"));
}

bool TDataSlot::AddRecord(bool noWaitJob, const QString& table, const QString& row)
{
    return TableCommand(*this, noWaitJob, AddCommand(table, row), QStringLiteral("AddRecord (DataSlot)"));
}

bool TDataSlot::ModifyRecord(bool noWaitJob, const QString& table, const QString& filter, const QString& row)
{
    return TableCommand(*this, noWaitJob, ModifyCommand(table, filter, row), QStringLiteral("ModifyRecord (DataSlot)"));
}

bool TDataSlot::SelectPages(const TJob& job, const QString& table, const QString& filter, int count,
                            const std::function<void(const QString&, const QStringList&)>& onPage, QString& lastCommand)
{
    int start = 0;
    int read = 0;
    bool good = true;
    const int perPage = GetRowsPerPage(table);
    while (read < count && !Cancelled(job) && good) {
        lastCommand = SelectCommand(table, filter, start, perPage);
        QString reply;
        if (Run(job.NoWaitJob, lastCommand, reply, true, true)) {
            if (!Cancelled(job)) {
                int last = -1;
                const QStringList rows = ReplyRows(reply, &last);
                read += rows.size();
                AdvanceProgressbar(job, rows.size());
                // A page without rows is asked again from the same start.
                if (!rows.isEmpty() && last >= 0)
                    start = last + 1;
                onPage(reply, rows);
            }
        } else {
            good = InterruptedAfterFailure(job);
        }
        WaitForWaitingRequest(job);
    }
    return good;
}

// ---------------------------------------------------------------------------------------------
// Jobs

void TDataSlot::ReadModuleProperties(TJob& job)
{
    const QStringList items = Split(job.Todo, QLatin1Char('\r'));
    SetProgressbar(job, tmRead, job.ProgressbarText, true, 0, items.size());
    QStringList replies;
    bool good = true;
    QString command;
    for (qsizetype i = 0; i < items.size() && good && !Cancelled(job); ++i) {
        command = PropertyCommand(items.at(i));
        QString reply;
        if (Run(job.NoWaitJob, command, reply, true, true)) {
            if (!Cancelled(job))
                replies << reply;
        } else if (InterruptedAfterFailure(job)) {
            --i;   // asked again once the waiting request is over
        } else {
            good = false;
        }
        SetProgressbarPosition(job, static_cast<int>(replies.size()));
        WaitForWaitingRequest(job);
    }
    SetJobResultText(job, replies.join(QLatin1Char('\r')));
    if (!good) {
        LogMessage(ltError, QStringLiteral("ReadModuleProperties (DataSlot)"), QStringLiteral("Read error, query = ") + CommandForLog(command));
        FailureMessage(job, QStringLiteral("ReadFailure"));
    }
    FinishJob(job, good, false);
}

void TDataSlot::WriteModuleProperties(TJob& job)
{
    static const QString Sender = QStringLiteral("WriteModuleProperties (DataSlot)");
    const QStringList items = Split(job.Todo, QLatin1Char('\r'));
    SetProgressbar(job, tmWrite, job.ProgressbarText, true, 0, items.size());
    bool good = true;
    QString command;
    for (qsizetype i = 0; i < items.size() && good && !Cancelled(job); ++i) {
        command = PropertyCommand(items.at(i));
        QString reply;
        good = Run(job.NoWaitJob, command, reply, false, true);
        SetProgressbarPosition(job, static_cast<int>(i + 1));
        WaitForWaitingRequest(job);
    }
    SetJobResultText(job, QString());
    if (!Cancelled(job)) {
        if (job.Todo.contains(QLatin1String("IPState:SRTime=86395"))) {
            if (good) {
                LogMessage(ltError, Sender, QStringLiteral("Module restart success"));
                SetMessage(mtInformation, Msg(QStringLiteral("ModuleRestartSuccess")));
            } else {
                LogMessage(ltError, Sender, QStringLiteral("Module restart failed"));
                SetMessage(mtError, Msg(QStringLiteral("ModuleRestartFailed")));
            }
        } else if (job.Todo.contains(QLatin1String("REM:FRESET=1"))) {
            if (!good) {
                LogMessage(ltError, Sender, QStringLiteral("Factory reset disabled"));
                SetMessage(mtError, Msg(QStringLiteral("FactoryResestModuleDisabled")));
            }
        } else if (!good) {
            LogMessage(ltError, Sender, QStringLiteral("Write error, command = ") + CommandForLog(command));
            FailureMessage(job, QStringLiteral("WritingFailure"));
        }
    }
    FinishJob(job, good, false);
}

void TDataSlot::SelectRecords(TJob& job)
{
    static const QString Sender = QStringLiteral("SelectRecords (DataSlot)");
    SetProgressbar(job, tmInitialize1, Msg(QStringLiteral("Initialize")), true, 0, 0);
    int capacity = 0;
    int count = 0;
    QString lastCommand = CountCommand(job.Table, job.Filter);
    bool good = GetRecordCount(job.NoWaitJob, job.Table, capacity, count, job.Filter);
    QString text;
    if (good && count > 0) {
        SetProgressbar(job, tmRead, job.ProgressbarText, true, 0, count);
        good = SelectPages(job, job.Table, job.Filter, count, [&](const QString& reply, const QStringList&) { text += reply; },
                           lastCommand);
    }
    SetJobResultText(job, text);
    if (!good && !Cancelled(job)) {
        LogMessage(ltError, Sender, QStringLiteral("Error, select = ") + CommandForLog(lastCommand));
        FailureMessage(job, QStringLiteral("SelectFailure"));
    }
    FinishJob(job, good, true);
}

void TDataSlot::MultiSelect(TJob& job)
{
    static const QString Sender = QStringLiteral("SelectRecords (DataSlot)");
    SetProgressbar(job, tmInitialize1, Msg(QStringLiteral("Initialize")), true, 0, 0);
    QList<TSelectItem> items;
    bool good = true;
    QString lastCommand;
    int max = 0;
    for (const QString& line : job.Todos) {
        if (Cancelled(job))
            break;
        const QStringList fields = Split(line, ETX);
        TSelectItem item;
        if (fields.first() == QLatin1String("SELECT")) {
            item.Table = fields.value(1);
            item.Filter = fields.value(2);
            int capacity = 0;
            lastCommand = CountCommand(item.Table, item.Filter);
            if (!GetRecordCount(job.NoWaitJob, item.Table, capacity, item.Count, item.Filter)) {
                good = false;
                break;
            }
            max += item.Count;
        } else {
            item.Prop = fields.value(1);
            ++max;
        }
        items << item;
    }
    if (good && !Cancelled(job)) {
        SetProgressbar(job, tmRead, job.ProgressbarText, true, 0, max);
        for (const TSelectItem& item : items) {
            if (!good || Cancelled(job))
                break;
            if (!item.Table.isEmpty()) {
                if (item.Count > 0)
                    good = SelectPages(job, item.Table, item.Filter, item.Count,
                                       [&](const QString&, const QStringList& rows) {
                                           for (const QString& row : rows)
                                               AddResultLine(job, item.Table + ETX + row);
                                       },
                                       lastCommand);
            } else {
                lastCommand = PropertyCommand(item.Prop + QStringLiteral("?"));
                QString reply;
                good = ReadStep(job, lastCommand, reply);
                if (good && !Cancelled(job))
                    AddResultLine(job, QStringLiteral("PROP") + ETX + reply);
                AdvanceProgressbar(job);
                WaitForWaitingRequest(job);
            }
        }
    }
    if (!good && !Cancelled(job)) {
        LogMessage(ltError, Sender, QStringLiteral("Error, select = ") + CommandForLog(lastCommand));
        FailureMessage(job, QStringLiteral("SelectFailure"));
    }
    FinishJob(job, good, true);
}

void TDataSlot::DoMultiTodos(TJob& job)
{
    static const QString Sender = QStringLiteral("DoMultiTodos (DataSlot)");
    SetProgressbar(job, tmWrite, job.ProgressbarText, true, 0, job.Todos.size());
    bool good = true;
    int position = 0;
    for (const QString& line : job.Todos) {
        if (Cancelled(job) || !good)
            break;
        ++position;
        if (line.isEmpty())
            continue;
        const QStringList f = Split(line, ETX);
        const QString& kind = f.first();
        bool success = true;
        if (kind == QLatin1String("ADD")) {
            success = AddRecord(job.NoWaitJob, f.value(1), f.value(2));
        } else if (kind == QLatin1String("MOD")) {
            success = ModifyRecord(job.NoWaitJob, f.value(1), f.value(2), f.value(3));
        } else if (kind == QLatin1String("DEL")) {
            success = DeleteRecord(job.NoWaitJob, f.value(1), f.value(2));
        } else if (kind == QLatin1String("RESET")) {
            ResetTable(job.NoWaitJob, f.value(1));   // a failed reset does not stop the list
        } else if (kind == QLatin1String("PROP")) {
            QString reply;
            success = Run(job.NoWaitJob, PropertyCommand(f.value(1)), reply, false, true);
        }
        Debug(Sender, QStringLiteral("success = ") + BoolText(success) + QLatin1Char(' ') + RedactForLog(f.value(1)));
        if (!success) {
            LogMessage(ltError, Sender, QStringLiteral("Command = ") + RedactForLog(line));
            good = false;
        }
        SetProgressbarPosition(job, position);
        WaitForWaitingRequest(job);
    }
    FinishJob(job, good, true);
}

void TDataSlot::CheckPassword(TJob& job)
{
    static const QString Sender = QStringLiteral("CheckPassword (DataSlot)");
    QString result;
    // A step a waiting request overtook is asked again: only the module's answer refuses.
    for (int round = 0; round < 2 && result.isEmpty() && !Cancelled(job); ++round) {
        QString reply;
        if (ReadStep(job, PropertyCommand(QStringLiteral("PERM:AP2=") + job.Todo), reply) && !Cancelled(job)) {
            result = QStringLiteral("SUPER_ADMIN_PASSWORD_ACCEPTED");
            break;
        }
        if (Cancelled(job))
            break;
        if (ReadStep(job, PropertyCommand(QStringLiteral("PERM:AP1=") + job.Todo), reply) && !Cancelled(job)) {
            result = QStringLiteral("ADMIN_PASSWORD_ACCEPTED");
            break;
        }
    }
    // A cancel never counts as an accepted password.
    const bool good = !result.isEmpty();
    if (!good) {
        result = QStringLiteral("ADMIN_PASSWORD_NOT_ACCEPTED");
        LogMessage(ltError, Sender, QStringLiteral("Failed"));
        FailureMessage(job, QStringLiteral("CheckPasswordFailed"));
    }
    SetJobResultText(job, result);
    FinishJob(job, good, false);
}

void TDataSlot::ChangePasswords(TJob& job)
{
    QString reply;
    const bool good = Run(job.NoWaitJob, PropertyCommand(job.Todo), reply, false, true) && !Cancelled(job);
    SetJobResultText(job, good ? QStringLiteral("CHANGE_PASSWORD_SUCCESS") : QStringLiteral("CHANGE_PASSWORD_FAILED"));
    FinishJob(job, good, true);
}

void TDataSlot::RunCustomCommand(TJob& job)
{
    const QStringList lines = Split(job.Todo, QLatin1Char('\r'));
    SetProgressbar(job, tmWrite, job.ProgressbarText, true, 0, lines.size());
    bool good = true;
    QString command;
    const bool poll = job.Direction == odRead;
    for (qsizetype i = 0; i < lines.size() && good && !Cancelled(job); ++i) {
        command = lines.at(i) + CRLF;
        QString reply;
        if (!Run(job.NoWaitJob, command, reply, poll, true)) {
            if (InterruptedAfterFailure(job))
                --i;
            else
                good = false;
        }
        SetProgressbarPosition(job, static_cast<int>(i + 1));
        WaitForWaitingRequest(job);
    }
    SetJobResultText(job, QString());
    if (!good) {
        LogMessage(ltError, QStringLiteral("RunCustomCommand (DataSlot)"), QStringLiteral("Error, command  = ") + CommandForLog(command));
        FailureMessage(job, QStringLiteral("WritingFailure"));
    }
    FinishJob(job, good, false);
}

void TDataSlot::GetStatus(TJob& job)
{
    SetProgressbar(job, tmInitialize1, job.ProgressbarText, true, 0, 0);
    QString command = PropertyCommand(job.Todo);
    QString first;
    QString second;
    bool good = ReadStep(job, command, first);
    if (good && !Cancelled(job) && first.contains(ContinuedMarker)) {
        command = PropertyCommand(KeyStatus2 + QStringLiteral("?"));
        good = ReadStep(job, command, second);
    }
    QString text = first;
    text.remove(ContinuedMarker);
    QString rest = second;
    if (rest.startsWith(KeyStatus2 + QStringLiteral("=")))
        rest.remove(0, KeyStatus2.size() + 1);
    SetJobResultText(job, text + rest);
    if (!good) {
        LogMessage(ltError, QStringLiteral("GetStatus (DataSlot)"), QStringLiteral("Error, query = ") + CommandForLog(command));
        FailureMessage(job, QStringLiteral("ReadFailure"));
    }
    FinishJob(job, good, false);
}

void TDataSlot::FcfgChecking(TJob& job)
{
    QString command = PropertyCommand(KeyFactoryFlag + QStringLiteral("?"));
    QString flag;
    QString list;
    bool good = ReadStep(job, command, flag);
    if (good && !Cancelled(job) && flag != KeyFactoryFlag + QStringLiteral("=0")) {
        command = PropertyCommand(KeyFactoryConfig + QStringLiteral("?"));
        good = ReadStep(job, command, list);
    }
    SetJobResultText(job, list);
    if (!good) {
        LogMessage(ltError, QStringLiteral("FcfgChecking (DataSlot)"), QStringLiteral("Error, query = ") + CommandForLog(command));
        FailureMessage(job, QStringLiteral("ReadFailure"));
    }
    FinishJob(job, good, false);
}

void TDataSlot::GetDebugLog(TJob& job)
{
    int total = 0;
    int capacity = 0;
    if (!(job.Filter == QLatin1String("all") && GetRecordCount(job.NoWaitJob, QStringLiteral("DEBLOG"), capacity, total, QString())))
        total = job.Filter.trimmed().toInt();
    SetProgressbar(job, tmRead, job.ProgressbarText, false, 0, total);
    const int rows = Host() && Host()->ConnectionMode() == cmQIV ? 1 : 2;
    bool ok = true;
    QString command;
    for (int c = total; ok && c > 0 && !Cancelled(job); c -= rows) {
        QString reply;
        command = SelectNewestCommand(QStringLiteral("DEBLOG"), QString(), c, rows);
        // A page a waiting request overtook is asked again; the log must not end short.
        ok = ReadStep(job, command, reply);
        if ((ok || job.ForcedCallback) && !Cancelled(job)) {
            SetJobResultText(job, reply);
            if (job.CallbackProcedure)
                HandOver(job, job.CallbackProcedure);
        }
        SetProgressbarPosition(job, total - std::max(c - rows, 0));
    }
    ResetProgressbar(job);
    if (!ok && !Cancelled(job)) {
        LogMessage(ltError, QStringLiteral("GetDebugLog (DataSlot)"), QStringLiteral("Error, query = ") + CommandForLog(command));
        FailureMessage(job, QStringLiteral("ReadFailure"));
    }
    if (job.CallbackProcedureCaseOfFailure)
        HandOver(job, job.CallbackProcedureCaseOfFailure);
    ClearJob(job);
}

// ---------------------------------------------------------------------------------------------
// Event reading

bool TDataSlot::ReadLinkedEventRows(const TJob& job, const QString& table, const QString& master, const QString& position,
                                    QString& lastCommand)
{
    QString at = position;
    bool ok = true;
    bool full = true;
    bool firstPage = true;
    while (ok && full && !Cancelled(job)) {
        lastCommand = SelectAtCommand(table, QStringLiteral("<uid@") + at + QStringLiteral("><evq_uid=") + master + QStringLiteral(">"),
                                      EventPageSize);
        QString reply;
        ok = Run(job.NoWaitJob, lastCommand, reply, true, true);
        AdvanceProgressbar(job);
        if (!ok) {
            if (InterruptedAfterFailure(job)) {
                ok = true;   // the same page again once the request is over
                WaitForWaitingRequest(job);
            }
            continue;
        }
        const QStringList rows = ReplyRows(reply);
        // Every page after the first starts with the last row of the page before.
        for (qsizetype i = firstPage ? 0 : 1; i < rows.size(); ++i)
            AddResultLine(job, table + ETX + rows.at(i));
        firstPage = false;
        full = rows.size() == EventPageSize;
        if (full)
            at = RowValues(rows.at(EventPageSize - 1)).value(1);
        WaitForWaitingRequest(job);
    }
    return ok;
}

void TDataSlot::Follow(TJob& job)
{
    static const QString Sender = QStringLiteral("Follow (DataSlot)");
    SetProgressbar(job, tmInitialize1, job.ProgressbarText, true, 0, 0);
    QString reply;
    QString lastCommand;
    if (Host() && Host()->ConnectionMode() == cmUSB) {
        lastCommand = PropertyCommand(job.Todo);
        bool ok = Run(job.NoWaitJob, lastCommand, reply, false, true) && !Cancelled(job);
        for (qsizetype t = 0; ok && t < EventTables.size() && !Cancelled(job); ++t)
            for (qsizetype s = 0; ok && s < EventSwitches.size() && !Cancelled(job); ++s)
                ok = Run(job.NoWaitJob, TableSwitchCommand(EventTables.at(t), EventSwitches.at(s), true), reply, false, true);
    }

    int capacity = 0;
    int total = 0;
    bool last = GetRecordCount(job.NoWaitJob, EventTables.at(0), capacity, total, QString());
    if (!last)
        total = 0;
    int newest = 0;
    const bool readNewest = WholeNumber(job.Filter, newest);
    if (readNewest && newest < total)
        total = std::max(newest, 0);
    // The module's queue is live and may not hold still while it is read: Cancel stays offered.
    SetProgressbar(job, tmRead, job.ProgressbarText, true, 0, total / 4 + 2 * total);

    if (last && total > 0) {
        if (!readNewest) {
            for (qsizetype t = 0; last && t < EventTables.size() && !Cancelled(job); ++t) {
                const QString& table = EventTables.at(t);
                int count = total;
                if (t > 0 && !GetRecordCount(job.NoWaitJob, table, capacity, count, QString())) {
                    last = false;
                    break;
                }
                int start = 0;
                int read = 0;
                while (read < count && !Cancelled(job) && last) {
                    lastCommand = SelectCommand(table, QString(), start, EventPageSize);
                    if (Run(job.NoWaitJob, lastCommand, reply, true, true)) {
                        int index = -1;
                        const QStringList rows = ReplyRows(reply, &index);
                        for (const QString& row : rows)
                            AddResultLine(job, table + ETX + row);
                        read += rows.size();
                        // Events leave the queue while it is read: a page without rows is
                        // where the table ends now, whatever the count said.
                        if (rows.isEmpty() || index < 0) {
                            AdvanceProgressbar(job);
                            break;
                        }
                        start = index + 1;
                    } else {
                        last = InterruptedAfterFailure(job);
                    }
                    AdvanceProgressbar(job);
                    WaitForWaitingRequest(job);
                }
            }
        } else {
            int page = std::min(4, total);
            int remaining = total;
            while (last && remaining > 0 && !Cancelled(job)) {
                lastCommand = SelectNewestCommand(EventTables.at(0), QString(), remaining, page);
                last = Run(job.NoWaitJob, lastCommand, reply, true, true);
                AdvanceProgressbar(job);
                if (last) {
                    const QStringList rows = ReplyRows(reply);
                    for (const QString& row : rows)
                        AddResultLine(job, EventTables.at(0) + ETX + row);
                    // An empty page would ask for nothing forever: it ends the newest events.
                    if (rows.isEmpty())
                        break;
                    page = static_cast<int>(rows.size());
                    remaining -= page;
                } else if (InterruptedAfterFailure(job)) {
                    last = true;
                    WaitForWaitingRequest(job);
                }
            }
            TEventItems items;
            const QStringList lines = JobResultLines(job);
            const QString prefix = EventTables.at(0) + ETX;
            for (const QString& line : lines) {
                if (!line.startsWith(prefix))
                    continue;
                QString row = line.mid(prefix.size());
                row.remove(QLatin1Char('<'));
                const QStringList pieces = Split(row, QLatin1Char('>'));
                items << TEventItem{pieces.value(1), pieces.value(8), pieces.value(9)};
            }
            for (const TEventItem& item : items) {
                if (!last || Cancelled(job))
                    break;
                last = ReadLinkedEventRows(job, EventTables.at(1), item.Master, item.MsevsPosition, lastCommand);
            }
            for (const TEventItem& item : items) {
                if (!last || Cancelled(job))
                    break;
                last = ReadLinkedEventRows(job, EventTables.at(2), item.Master, item.EvexPosition, lastCommand);
            }
        }
    }
    if (!last && !Cancelled(job))
        LogMessage(ltError, Sender, QStringLiteral("Error, select = ") + CommandForLog(lastCommand));
    FinishJob(job, last, true);
}

void TDataSlot::StopFollow(TJob& job)
{
    SetProgressbar(job, tmInitialize1, job.ProgressbarText, false, 0, 0);
    for (const QString& table : EventTables) {
        QString reply;
        bool ok = true;
        for (qsizetype s = 0; ok && s < EventSwitches.size(); ++s)
            ok = Run(job.NoWaitJob, TableSwitchCommand(table, EventSwitches.at(s), false), reply, false, true);
        if (!ok)
            Debug(QStringLiteral("SelectRecords (DataSlot)"), QStringLiteral("Failed, key = ") + table);
    }
    ResetProgressbar(job);
    ClearJob(job);
}

// ---------------------------------------------------------------------------------------------
// Firmware

void TDataSlot::FirmwareUpload(TJob& job)
{
    static const QString Sender = QStringLiteral("FirmwareUpload (DataSlot)");
    QFile file(job.Todo);
    bool good = true;
    QString command;
    const qint64 size = QFileInfo(job.Todo).size();
    if (!file.open(QIODevice::ReadOnly)) {
        LogMessage(ltError, Sender, QStringLiteral("Cannot open ") + job.Todo);
        if (!job.SilentMode)
            SetMessage(mtError, Msg(QStringLiteral("WritingFailure")));
        ClearJob(job);
        return;
    }
    // The module checks every block against its digest, but chunk lines carry whole 256-byte
    // chunks only: a block with a partial chunk could never pass, so such a file is refused
    // before the module is told anything.
    if (size <= 0 || size % FirmwareChunkSize != 0) {
        LogMessage(ltError, Sender, QStringLiteral("Firmware file size %1 is not a whole number of %2-byte chunks: ")
                                        .arg(size)
                                        .arg(FirmwareChunkSize)
                                        + job.Todo);
        if (!job.SilentMode)
            SetMessage(mtError, Msg(QStringLiteral("FirmwareFileInvalid")));
        ClearJob(job);
        return;
    }

    SetProgressbar(job, tmWrite, job.ProgressbarText, true, 0, static_cast<int>(size));
    Debug(Sender, QStringLiteral("Upload new firmware.."));
    QString reply;
    command = PropertyCommand(QStringLiteral("FW:START=1"));
    Debug(Sender, command);
    good = Run(job.NoWaitJob, command, reply, false, true);
    int acknowledged = 0;
    while (!file.atEnd() && !Cancelled(job) && good) {
        try {
            const QByteArray block = file.read(FirmwareBlockSize);
            if (block.isEmpty())
                break;
            for (int k = 0; k < block.size() / FirmwareChunkSize && good && !Cancelled(job); ++k) {
                command = FirmwareChunkLine(k + 1, block.mid(k * FirmwareChunkSize, FirmwareChunkSize));
                Debug(Sender, QStringLiteral("Command = ") + command);
                good = WriteOnly(job, command);
            }
            if (!good || Cancelled(job))
                break;
            command = FirmwareBlockCheck(block);
            Debug(Sender, command);
            good = Run(job.NoWaitJob, command, reply, false, true);
            SetProgressbarPosition(job, acknowledged * FirmwareBlockSize);
            if (good)
                ++acknowledged;
        } catch (const std::exception& e) {
            LogError(Sender, QStringLiteral("(") + CommandForLog(command) + QStringLiteral(") -> ") + QString::fromLocal8Bit(e.what()));
            good = false;
        }
    }
    file.close();
    if (good && !Cancelled(job)) {
        command = PropertyCommand(QStringLiteral("FW:FIN=1"));
        Debug(Sender, command);
        good = Run(job.NoWaitJob, command, reply, false, true);
    }
    const bool cancelled = Cancelled(job);
    Debug(Sender, good && !cancelled ? QStringLiteral("Success.") : QStringLiteral("Failed."));
    if (!good && !cancelled) {
        LogMessage(ltError, Sender, QStringLiteral("Error, commald = ") + CommandForLog(command));
        if (!job.SilentMode) {
            ResetProgressbar(job);
            SetMessage(mtError, Msg(QStringLiteral("WritingFailure")));
        }
    } else if (good && !cancelled) {
        Debug(Sender, QStringLiteral("Show init progressbar"));
        SetProgressbar(job, tmInitialize2, Msg(QStringLiteral("ApplyFirmwareUpdate")), false, 0, 0);
        Debug(Sender, QStringLiteral("Waiting for restrat.."));
        const TClock::time_point until = TClock::now() + std::chrono::milliseconds(RestartWaitMs);
        // A module that restarts quickly may be back before anyone looks: a counted loss of
        // the link ends the wait as well.
        const std::shared_ptr<TConnector> connector = Host() ? Host()->CurrentConnector() : nullptr;
        const uint64_t losses = connector ? connector->LinkLosses() : 0;
        auto restarted = [&] {
            return !(Host() && Host()->IsModuleConnected()) || Cancelled(job) || (connector && connector->LinkLosses() != losses);
        };
        // The manager wakes the slot when the link drops; the short bound covers a manager that
        // does not.
        while (!restarted() && TClock::now() < until)
            WaitState(100, restarted);
        Debug(Sender, QStringLiteral("Finished."));
    }
    ClearJob(job);
}
