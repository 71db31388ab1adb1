#pragma once
// The data slot is the one place where the program talks to the module: every command is sent,
// and every reply judged, here. Work arrives as jobs. The slot's thread executes one queued job
// at a time and runs the job's success or failure callback on the user-interface thread. The
// connection manager can also execute a job in its own thread (a waiting request); it pre-empts
// the queued job, which pauses at its next step and resumes afterwards.
//
// Waiting: exchanges block on the channel until a reply is complete (or the deadline, a cancel
// or a waiting request wakes them); the slot thread blocks until a job is queued. Nothing polls.

#include "Connection.Slot.h"

#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

enum TJobType {
    jtNone = 0,
    jtRead = 1,
    jtWrite = 2,
    jtSelect = 3,
    jtMultiSelect = 4,
    jtFollow = 5,
    jtStopFollow = 6,
    jtMultiTodo = 7,
    jtCheckPassword = 8,
    jtChangePasswords = 9,
    jtRunCustomCommand = 10,
    jtFirmwareUpload = 11,
    jtGetStatus = 12,
    jtUnused13 = 13,
    jtFcfgChecking = 14,
    jtGetDebugLog = 15
};

enum TOperationDirection { odWrite = 0, odRead = 1 };

// What a progress display shows; tmNone hides it.
enum TTransferMode {
    tmNone, tmRead, tmWrite, tmExport, tmImport, tmConnecting, tmDisconnecting, tmReset, tmDelete,
    tmInitialize1, tmInitialize2
};

// The kind of a message to the user. Workers may leave any kind but mtQuestion.
enum TMessageType { mtNone, mtQuestion, mtError, mtWarning, mtInformation };

// A method without arguments, run on the user-interface thread.
using TCallbackProcedure = std::function<void()>;

struct TJob {
    TJobType JobType = jtNone;
    bool SilentMode = false;
    QString ProgressbarText;
    bool NoWaitJob = false;   // set by the slot: true while the job runs as a waiting request
    TCallbackProcedure CallbackProcedure;
    TCallbackProcedure CallbackProcedureCaseOfFailure;
    bool ForcedCallback = false;
    QString Table;
    QString Filter;
    QString Todo;
    QStringList Todos;
    TOperationDirection Direction = odWrite;
};

struct TSelectItem {
    QString Prop;
    QString Table;
    QString Filter;
    int Count = 0;
};

// One read of an event and where its linked rows start.
struct TEventItem {
    QString Master;
    QString MsevsPosition;
    QString EvexPosition;
};
using TEventItems = QList<TEventItem>;

struct TProgressState {
    TTransferMode Mode = tmNone;
    int Max = 0;
    int Position = 0;
    bool CancelButtonIsEnabled = false;
    QString Text;
};

// Reply timeouts applied whenever the slot binds its channel to a connector.
struct TLinkTimeouts {
    int TableMs = 20000;
    int OtherMs = 20000;
    int WaitingRequestLocalMs = 1000;    // USB
    int WaitingRequestRemoteMs = 50000;  // every other link
};

class TDataSlot : public TSlot {
public:
    static constexpr int FirmwareBlockSize = 2048;
    static constexpr int FirmwareChunkSize = 256;
    static constexpr int RestartWaitMs = 60000;
    static constexpr int LostLinkDecisionMs = 2000;

    TDataSlot(uint16_t index, TSplitMode splitMode, TConnectionHost* host);
    ~TDataSlot() override;

    // Queues a job; false (and nothing changes) while one is queued.
    bool CreateJob(const TJob& job);
    // Runs a job in the calling thread; with waitingRequest it pre-empts the queued job.
    void ExecuteJob(const TJob& job, bool waitingRequest);
    void SetWaitingRequest(bool value);

    bool HasJob() const;
    TJobType JobType() const;
    // A cancel of either kind is pending.
    bool Cancel() const { return m_Cancel.load() || m_CancelQueued.load(); }
    // Cancels the queued job and waiting requests alike (the user's Cancel, a disconnect).
    void SetCancel(bool value);
    // Cancels the queued job (running, paused or waiting to run) but no waiting request: the
    // connect sequence goes on while the work queued for a module that is gone is dropped.
    void CancelQueued();
    // A new connect sequence begins: a cancel still pending stays with the queued job it was
    // meant for, but no longer stops the sequence's waiting requests.
    void LeaveCancelToQueuedJob();
    bool WaitingRequest() const { return m_WaitingRequest.load(); }
    bool WaitingOperationProgress() const { return m_WaitingOperationProgress.load(); }

    // The results of the job whose callback is running. A job gathers its results apart from
    // every other job and hands them over on the user-interface thread right before its
    // callback, so a waiting request never touches what the job it pre-empts has gathered.
    // Reading returns the text and clears it.
    QString ResultText();
    void SetResultText(const QString& text);
    // All result lines; the slot's list is emptied. The caller owns the copy.
    QStringList Result();

    TMessageType MessageType() const;
    QString MessageText() const;
    // The pending message, taken (the refresh timer shows it once).
    bool TakeMessage(TMessageType& type, QString& text);
    void SetMessage(TMessageType type, const QString& text);
    TProgressState Progress() const;

    int TimeOutInMsTable() const { return m_TimeOutInMsTable; }
    int TimeOutInMsOther() const { return m_TimeOutInMsOther; }
    int TimeOutWaitingRequest() const { return m_TimeOutWaitingRequest; }
    void SetBindingTimeouts(const TLinkTimeouts& timeouts);

    // One exchange: write command, wait for its reply. True on success; reply without LFs.
    // refused, when given, tells a failure the module answered with its error reply from one
    // where no answer came (a lost link, a timeout, a module that restarted).
    bool Run(bool noWaitJob, const QString& command, QString& reply, bool pollWhileWaiting, bool normalTimeout,
             bool* refused = nullptr);
    bool GetRecordCount(bool noWaitJob, const QString& table, int& capacity, int& count, const QString& filter);
    bool ResetTable(bool noWaitJob, const QString& table);
    bool DeleteRecord(bool noWaitJob, const QString& table, const QString& filter);
    bool AddRecord(bool noWaitJob, const QString& table, const QString& row);
    bool ModifyRecord(bool noWaitJob, const QString& table, const QString& filter, const QString& row);
    // The session's login is the password check the connect sequence makes; a new session
    // starts without one.
    void ForgetSessionLogin();
    int GetRowsPerPage(const QString& table) const;
    // How many rows of the table the key filter ("<uid=X>") selects on the module; false when
    // that could not be asked.
    bool RowsOnModule(const TJob& job, const QString& table, const QString& keyFilter, int& count);
    static int RowsPerPage(TConnectionMode mode, const QString& table);

    void Wake() override;

protected:
    void Execute() override;

private:
    using TClock = std::chrono::steady_clock;

    // What one job has gathered so far.
    struct TJobResults {
        QString Text;
        QStringList Lines;
    };

    void Bind();
    void RunJob(TJob& job);
    void ClearJob(const TJob& job);
    // After a queued job ended or while the slot idles: a pending cancel is taken back, and the
    // queued job is dropped only when the cancel was raised while it was already queued.
    void TakeBackCancel();
    // Chooses and runs the callback at the end of a job (after clearing it).
    void FinishJob(const TJob& job, bool success, bool strictCancel);
    // Publishes the job's results and runs the callback on the user-interface thread.
    void HandOver(const TJob& job, const TCallbackProcedure& callback);
    bool Cancelled(bool noWaitJob) const;
    bool Cancelled(const TJob& job) const { return Cancelled(job.NoWaitJob); }
    bool Interrupted(const TJob& job) const;   // a waiting request pauses this queued job
    // After a failed exchange: also true when the link went down under a queued job and the
    // connection manager paused it.
    bool InterruptedAfterFailure(const TJob& job);
    void WaitForWaitingRequest(const TJob& job);
    // Before an exchange of the queued job: waits while the link is being opened or the connect
    // sequence runs.
    enum TLinkWait { lwGo, lwCancelled, lwDown };
    TLinkWait WaitForLink(bool noWaitJob);
    TQueuedJobLink HostLink() const;
    // Waits until pred holds, something wakes the slot, or the time is up.
    void WaitState(int ms, const std::function<bool()>& pred);
    // A read-type step: a failure while a waiting request interrupts is repeated afterwards.
    bool ReadStep(const TJob& job, const QString& command, QString& reply);
    // Writes a line the module does not answer (firmware chunks).
    bool WriteOnly(const TJob& job, const QString& line);
    bool SelectPages(const TJob& job, const QString& table, const QString& filter, int count,
                     const std::function<void(const QString& reply, const QStringList& rows)>& onPage,
                     QString& lastCommand);

    void SetProgressbar(const TJob& job, TTransferMode mode, const QString& text, bool cancelAllowed, int position, int max);
    void SetProgressbarPosition(const TJob& job, int position);
    void AdvanceProgressbar(const TJob& job, int by = 1);
    void ResetProgressbar(const TJob& job);
    void FailureMessage(const TJob& job, const QString& constant);
    TJobResults& ResultsOf(const TJob& job) { return job.NoWaitJob ? m_WaitingResults : m_QueuedResults; }
    void SetJobResultText(const TJob& job, const QString& text);
    void AddResultLine(const TJob& job, const QString& line);
    QStringList JobResultLines(const TJob& job);

    // The job families, each in a unit of its own (Connection.DataSlot.<family>.cpp).
    // Properties
    void ReadModuleProperties(TJob& job);
    void WriteModuleProperties(TJob& job);
    void RunCustomCommand(TJob& job);
    // Tables
    void SelectRecords(TJob& job);
    void MultiSelect(TJob& job);
    void DoMultiTodos(TJob& job);
    // Events
    void Follow(TJob& job);
    void StopFollow(TJob& job);
    bool ReadLinkedEventRows(const TJob& job, const QString& table, const QString& master, const QString& position,
                             QString& lastCommand);
    // Passwords
    void CheckPassword(TJob& job);
    void ChangePasswords(TJob& job);
    // Status
    void GetStatus(TJob& job);
    void FcfgChecking(TJob& job);
    void GetDebugLog(TJob& job);
    // Firmware
    void FirmwareUpload(TJob& job);

    mutable std::mutex m_JobLock;       // m_Job, m_HasJob, the serials
    TJob m_Job;
    bool m_HasJob = false;
    // Every accepted job gets the next serial; a cancel covers the jobs accepted before it.
    uint64_t m_LastSerial = 0;
    uint64_t m_QueuedSerial = 0;
    std::atomic<uint64_t> m_RunningSerial{0};   // the queued job the slot thread executes
    std::atomic<uint64_t> m_CancelUpTo{0};
    std::atomic<bool> m_Cancel{false};
    std::atomic<bool> m_CancelQueued{false};
    std::atomic<int> m_TimeOutInMsTable{3000};
    std::atomic<int> m_TimeOutInMsOther{3000};
    std::atomic<int> m_TimeOutWaitingRequest{1000};
    TLinkTimeouts m_BindingTimeouts;

    mutable std::mutex m_FieldsLock;    // message and progress fields (texts are not atomic)
    TMessageType m_MessageType = mtNone;
    QString m_MessageText;
    TProgressState m_Progress;

    std::atomic<bool> m_WaitingRequest{false};
    std::atomic<bool> m_WaitingOperationProgress{false};
    // Guarded by m_CriticalSection: the published results, what the queued job and the
    // waiting request gather, and how many hand-overs are running their callback.
    QString m_ResultText;
    QStringList m_Result;
    TJobResults m_QueuedResults;
    TJobResults m_WaitingResults;
    int m_HandOversRunning = 0;

    // Orders the writes of the two exchanging threads: once a waiting request executes, the
    // queued job writes nothing until it is over.
    std::mutex m_ExchangeLock;
    std::atomic<bool> m_QueuedExchangeActive{false};
    // The queued job's last exchange ended because a waiting request took the link (slot thread
    // only).
    bool m_Overtaken = false;
    // The password the session logged in with and the level it gave (guarded by
    // m_SessionLock): a later check of another password, which a module may take as a
    // login of its own or as a failed one that ends the session's login, is followed by this
    // login again.
    std::mutex m_SessionLock;
    QString m_SessionDigest;
    int m_SessionLevel = 0;
    void RestoreSessionLogin(const TJob& job, int checkedLevel, const QString& checkedDigest);

    std::mutex m_StateLock;
    std::condition_variable m_StateChanged;
    uint64_t m_Wakes = 0;   // counts Wake() calls (guarded by m_StateLock): a waiter sees any
};
