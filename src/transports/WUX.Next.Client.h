#pragma once
// The client of the WUX.Next device directory: a worker thread that takes one job at a time
// (log in, the job's request, log out), posts JSON over HTTPS and keeps the results for the
// user-interface thread, where the job's callback runs when the job ends.
//
// Only verified HTTPS: TLS 1.2 or newer, the peer's certificate checked against the system's
// store plus an optional CA file (a company's own directory server), redirects only to HTTPS,
// and a read timeout that ends a silent request with "ConnectionError". The password and the
// session id never reach a log line.

#include "Connection.DataSlot.h"   // TTransferMode, TCallbackProcedure
#include "WUX.Next.Records.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

class QNetworkAccessManager;
class QObject;

// The directory account as the caller keeps it; the password in the clear (decrypted by the
// caller just before use).
struct TWuxNextAccount {
    QString Address;    // host name of the directory service
    quint16 Port = 443;
    QString Company;
    QString User;
    QString Password;
    QString CaFile;     // extra trusted CA certificates (PEM); empty: the system's store only
};

struct TWuxNextClientJob {
    QString Host;
    int Port = 0;
    QString CompanyName;
    QString UserName;
    QString Password;
    TWuxNextClientTodoType TodoType = tdNothing;
    QString Todo;                        // the device id for tdGetRemoterIdentifier
    TCallbackProcedure CallbackProcedure;
    QString CaFile;

    static TWuxNextClientJob FromAccount(const TWuxNextAccount& account, TWuxNextClientTodoType todoType,
                                         const QString& todo = QString(), TCallbackProcedure callback = {});
};

// Why the last job ended without its result, for callers that act on the kind (the command-line
// program's exit codes); the error message and detail stay the texts to show.
enum TWuxNextFailure {
    nfNone,           // the job did its request
    nfRefused,        // the directory said no: its "errorMessage" (password, blocked, device...)
    nfUnreachable,    // no connection: unknown host, refused, closed
    nfCertificate,    // the directory's certificate is not trusted
    nfTimeout,        // no answer within the read timeout
    nfBadAnswer,      // an HTTP status other than 200, an insecure redirect, or no JSON object
    nfConfiguration,  // the account cannot be used: no valid address, a CA file without certificates
};

class TWuxNextClient {
public:
    static constexpr int DefaultReadTimeoutMs = 20000;
    // However the answer comes (a byte now and then restarts the read timeout), a request ends
    // by this deadline, and an answer larger than the bound is refused as it arrives.
    static constexpr int DefaultRequestDeadlineMs = 60000;
    static constexpr qint64 MaxAnswerBytes = 16 * 1024 * 1024;
    static constexpr int StopLimitMs = 5000;

    TWuxNextClient();      // inactive, nsDisconnected; the thread starts at once and idles
    ~TWuxNextClient();
    TWuxNextClient(const TWuxNextClient&) = delete;
    TWuxNextClient& operator=(const TWuxNextClient&) = delete;

    static TWuxNextClient* Instance();

    // Starts a job. While the previous job is still logging out, the new one waits for it.
    void Open(const TWuxNextClientJob& job);
    // Abandons the job: its request in flight is aborted, no callback runs, the thread logs out.
    void Close();
    // Stops the thread (an open request is aborted; a callback not yet run is dropped) and
    // waits for it, however long that takes: it is never killed.
    void DoBeforeDestroy();

    TDeviceList GetDeviceList();                        // the client keeps none afterwards
    TWuxNextConnectionParameters GetConnectionParameters() const;
    QString GetErrorMessage();                           // cleared by reading
    // What went wrong below the error message of a "ConnectionError" (certificate, timeout,
    // refused connection, HTTP status); cleared when a job starts.
    QString ErrorDetail() const;
    // The last job ended because the directory did not answer in time.
    bool TimedOut() const { return m_TimedOut; }
    // The kind of the last job's failure; nfNone while a job runs and after one that succeeded.
    TWuxNextFailure Failure() const { return m_Failure; }

    TWuxNextClientTodoType Todo() const { return m_Todo; }
    QString ErrorMessage() const;
    TWuxNextStatus Status() const { return m_Status; }
    bool Active() const { return m_Active; }
    bool Busy() const;   // a job runs, waits, or is being logged out
    TTransferMode ProgressbarTransferMode() const { return m_ProgressbarTransferMode; }
    bool ProgressbarCancelButtonIsEnabled() const { return m_ProgressbarCancelButtonIsEnabled; }
    int ProgressbarPosition() const { return m_ProgressbarPosition; }
    int ProgressbarMax() const { return m_ProgressbarMax; }
    QString ProgressbarText() const;

    void SetReadTimeoutMs(int ms) { m_ReadTimeoutMs = ms; }
    int ReadTimeoutMs() const { return m_ReadTimeoutMs; }
    void SetRequestDeadlineMs(int ms) { m_RequestDeadlineMs = ms; }
    // After this long a stop says in the log that it still waits for the thread.
    void SetStopLimitMs(int ms) { m_StopLimitMs = ms; }
    void SetMaxAnswerBytes(qint64 bytes) { m_MaxAnswerBytes = bytes; }

private:
    class TThread : public QThread {
    public:
        explicit TThread(TWuxNextClient& client) : m_Client(client) {}
    protected:
        void run() override { m_Client.Execute(); }
    private:
        TWuxNextClient& m_Client;
    };

    void Execute();
    bool Step();   // one pass of the loop; false when there is nothing to do
    void SetStatus(TWuxNextStatus status, bool logged = true);
    void SetProgress(TTransferMode mode, const QString& text);
    int Post(const char* path, const QByteArray& body, QByteArray* answer);
    void Login();
    void GetDeviceListRequest();
    void GetRemoterIdentifier();
    void Logout();
    void FinalizeTodo(const QString& errorMessage);
    void SetFailure(TWuxNextFailure failure, const QString& detail);
    // The answer as a JSON object; false (the failure noted) when it is none.
    bool ParseAnswer(const QByteArray& answer, QJsonObject* object);
    // The error a refused request ends with: the directory's own words, or "ConnectionError"
    // when the answer was unusable or named no reason (the failure noted either way).
    QString Refusal(const QString& errorMessage);
    // Aborts the request in flight; `jobOnly`: only when it is a job's own (not the log-out).
    void AbortRequest(bool jobOnly = false);

    QNetworkAccessManager* m_HTTPConnection = nullptr;   // lives in the thread
    QObject* m_ThreadContext = nullptr;                  // lives in the thread
    mutable std::mutex m_CriticalSection;   // results, error texts, progress text, jobs
    std::condition_variable m_Wake;
    std::atomic<TWuxNextStatus> m_Status{nsDisconnected};
    std::atomic<bool> m_Active{false};
    std::atomic<bool> m_DoTerminate{false};
    std::atomic<bool> m_TimedOut{false};
    std::atomic<TWuxNextFailure> m_Failure{nfNone};
    std::atomic<int> m_ReadTimeoutMs{DefaultReadTimeoutMs};
    std::atomic<int> m_RequestDeadlineMs{DefaultRequestDeadlineMs};
    std::atomic<int> m_StopLimitMs{StopLimitMs};
    std::atomic<qint64> m_MaxAnswerBytes{MaxAnswerBytes};
    TWuxNextClientJob m_WuxNextClientJob;
    std::optional<TWuxNextClientJob> m_WaitingJob;
    std::atomic<TWuxNextClientTodoType> m_Todo{tdNothing};
    QString m_SessionId;
    QString m_ErrorMessage;
    QString m_ErrorDetail;
    QString m_DeviceListHash;
    TDeviceList m_DeviceList;
    TWuxNextConnectionParameters m_ConnectionParameters;
    std::atomic<TTransferMode> m_ProgressbarTransferMode{tmNone};
    std::atomic<int> m_ProgressbarMax{0};
    std::atomic<int> m_ProgressbarPosition{0};
    std::atomic<bool> m_ProgressbarCancelButtonIsEnabled{false};
    QString m_ProgressbarText;
    TThread m_Thread;
};
