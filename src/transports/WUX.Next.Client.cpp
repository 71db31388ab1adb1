#include "WUX.Next.Client.h"

#include "Common.Logger.h"
#include "Common.Messages.h"
#include "Common.ThreadOrder.h"
#include "Common.UiHandOver.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>
#include <QUrl>

#include <utility>

namespace {
// The most recently constructed client; Instance returns it, and a destructor clears it only while
// it still points to that object.
TWuxNextClient* g_Client = nullptr;

// Builds the log source label, e.g. "Post" becomes "Post (WuxNextClient)".
QString Sender(const char* operation) { return QLatin1String(operation) + QStringLiteral(" (WuxNextClient)"); }

// The error message a job ends with whenever it has no usable words from the directory itself.
const QString kConnectionError = QStringLiteral("ConnectionError");
} // namespace

// Copies an account into a job, trimming surrounding whitespace from the address so Login's checks
// see the bare host; the account's port (443 unless set) is copied as is.
TWuxNextClientJob TWuxNextClientJob::FromAccount(const TWuxNextAccount& account, TWuxNextClientTodoType todoType,
                                                 const QString& todo, TCallbackProcedure callback)
{
    TWuxNextClientJob job;
    job.Host = account.Address.trimmed();
    job.Port = account.Port;
    job.CompanyName = account.Company;
    job.UserName = account.User;
    job.Password = account.Password;
    job.TodoType = todoType;
    job.Todo = todo;
    job.CallbackProcedure = std::move(callback);
    job.CaFile = account.CaFile;
    return job;
}

// The state a worker thread keeps for its requests: the network access, the TLS settings of the
// job and the request in flight (touched only on the worker thread).
struct TWuxNextRequestContext : QObject {
    // Set by Login and reused by every later Post of the same job, the log-out included.
    QSslConfiguration Ssl;
    QUrl Base;
    // A guarded pointer, so it reads null once the reply object is deleted; AbortRequest checks it
    // before aborting.
    QPointer<QNetworkReply> Reply;
    bool ForJob = false;   // the request in flight is a job's own, not the log-out after it
};

// m_Thread is the last member, so it is built after everything Execute touches; the thread starts
// only after g_Client is set and then idles on m_Wake until a job arrives.
TWuxNextClient::TWuxNextClient() : m_Thread(*this)
{
    LogMessage(ltDebug, Sender("Create"), QStringLiteral("Create.."));
    g_Client = this;
    m_Thread.start();
}

// DoBeforeDestroy returns at once when the thread has already run to its end, so an earlier
// explicit call makes this one cheap.
TWuxNextClient::~TWuxNextClient()
{
    DoBeforeDestroy();
    if (g_Client == this)
        g_Client = nullptr;
}

TWuxNextClient* TWuxNextClient::Instance() { return g_Client; }

// A second Open before the thread takes the first replaces the waiting job, so only the last one
// runs; it is taken only once no job is active.
void TWuxNextClient::Open(const TWuxNextClientJob& job)
{
    {
        std::lock_guard lock(m_CriticalSection);
        m_WaitingJob = job;
    }
    m_Wake.notify_all();
}

// Clearing the current job under the lock also destroys its callback, so FinalizeTodo finds none
// to run; setting m_Todo to tdNothing first lets Post see the request as abandoned.
void TWuxNextClient::Close()
{
    {
        std::lock_guard lock(m_CriticalSection);
        m_WaitingJob.reset();
        m_WuxNextClientJob = TWuxNextClientJob();
        m_Todo = tdNothing;
        if (!m_Active)
            return;
    }
    // Step turns this status into a log-out; AbortRequest(true) below leaves a log-out already in
    // flight running and aborts only a job's own request.
    SetStatus(ncDisconnecting);
    // Nobody waits for the answer any more: the request ends now, not when the directory answers.
    AbortRequest(true);
    m_Wake.notify_all();
}

void TWuxNextClient::DoBeforeDestroy()
{
    if (!m_Thread.isRunning() && m_Thread.isFinished())
        return;
    LogMessage(ltDebug, Sender("DoBeforeDestroy"), QStringLiteral("Stopping.."));
    // The flag and the notify get a waiting Execute out of its wait; AbortRequest ends a Post in
    // its event loop, and a Post not yet waiting skips the loop because the flag is set.
    m_DoTerminate = true;
    m_Wake.notify_all();
    AbortRequest();
    // A finished job waiting for the user-interface thread (this thread) gives up at once.
    const bool wasShuttingDown = TUiHandOver::IsShuttingDown();
    TUiHandOver::BeginShutdown();
    // The bounded wait exists only to log the warning; the unbounded wait that follows is what
    // actually stops.
    if (!m_Thread.wait(m_StopLimitMs.load())) {
        // Killing the thread would leave what it held broken (the heap's own locks among them:
        // the program then crashed at exit). What it can be doing is bounded (reading
        // certificates on a busy machine, a request being aborted), so it is waited for.
        LogMessage(ltWarning, Sender("DoBeforeDestroy"), QStringLiteral("The thread is still stopping"));
        m_Thread.wait();
    }
    if (!wasShuttingDown)
        TUiHandOver::EndShutdown();
    LogMessage(ltDebug, Sender("DoBeforeDestroy"), QStringLiteral("Stopped."));
}

TDeviceList TWuxNextClient::GetDeviceList()
{
    std::lock_guard lock(m_CriticalSection);
    // Moves the list out under the lock, so each list is handed over once.
    return std::move(m_DeviceList);
}

TWuxNextConnectionParameters TWuxNextClient::GetConnectionParameters() const
{
    std::lock_guard lock(m_CriticalSection);
    return m_ConnectionParameters;
}

QString TWuxNextClient::GetErrorMessage()
{
    std::lock_guard lock(m_CriticalSection);
    // Reading clears the message; ErrorMessage below reads it without clearing.
    return std::exchange(m_ErrorMessage, QString());
}

QString TWuxNextClient::ErrorMessage() const
{
    std::lock_guard lock(m_CriticalSection);
    return m_ErrorMessage;
}

QString TWuxNextClient::ErrorDetail() const
{
    std::lock_guard lock(m_CriticalSection);
    return m_ErrorDetail;
}

bool TWuxNextClient::Busy() const
{
    std::lock_guard lock(m_CriticalSection);
    // A waiting job counts too, so Busy stays true from Open until that job's log-out has ended.
    return m_Active || m_WaitingJob.has_value();
}

QString TWuxNextClient::ProgressbarText() const
{
    std::lock_guard lock(m_CriticalSection);
    return m_ProgressbarText;
}

void TWuxNextClient::SetStatus(TWuxNextStatus status, bool logged)
{
    // logged is false for the internal moves into disconnecting and disconnected that happen after
    // every job.
    m_Status = status;
    if (logged)
        LogMessage(ltDebug, Sender("SetStatus"), QStringLiteral("New status: %1").arg(WuxNextStatusName(status)));
}

void TWuxNextClient::SetProgress(TTransferMode mode, const QString& text)
{
    {
        // The text is a QString and needs the lock; the numeric fields are atomics, so a reader
        // may see text and numbers from different moments.
        std::lock_guard lock(m_CriticalSection);
        m_ProgressbarText = text;
    }
    m_ProgressbarMax = 0;
    m_ProgressbarPosition = 0;
    m_ProgressbarCancelButtonIsEnabled = false;
    m_ProgressbarTransferMode = mode;
}

void TWuxNextClient::AbortRequest(bool jobOnly)
{
    std::lock_guard lock(m_CriticalSection);
    // The reply belongs to the worker thread, so the abort is queued onto the context object
    // living there; the lock keeps Execute from clearing m_ThreadContext in between. Example:
    // Close during a log-out sees ForJob false with jobOnly true, so the log-out continues.
    if (auto* context = static_cast<TWuxNextRequestContext*>(m_ThreadContext))
        InvokeQueued(context, [context, jobOnly] {
            if (context->Reply && (context->ForJob || !jobOnly))
                context->Reply->abort();
        });
}

// ---------------------------------------------------------------------------------------------
// The thread

void TWuxNextClient::Execute()
{
    LogMessage(ltDebug, Sender("Execute"), QStringLiteral("Execute.."));
    // Both objects are locals of the worker thread, so they are created and destroyed there; the
    // pointers published below are valid only until Execute clears them at its end.
    QNetworkAccessManager http;
    http.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    TWuxNextRequestContext context;
    m_HTTPConnection = &http;
    {
        std::lock_guard lock(m_CriticalSection);
        m_ThreadContext = &context;
    }
    while (!m_DoTerminate) {
        {
            std::unique_lock lock(m_CriticalSection);
            // While a job is active the predicate is already true, so the loop calls Step
            // repeatedly without blocking.
            m_Wake.wait(lock, [this] { return m_DoTerminate || m_Active || m_WaitingJob.has_value(); });
            if (m_DoTerminate)
                break;
            // A job opened during a log-out waits here until Step sets m_Active false.
            if (!m_Active && m_WaitingJob) {
                // Open: the previous job and its results make way for this one.
                m_WuxNextClientJob = std::move(*m_WaitingJob);
                m_WaitingJob.reset();
                m_DeviceListHash.clear();
                m_ErrorDetail.clear();
                m_Todo = m_WuxNextClientJob.TodoType;
                m_TimedOut = false;
                m_Failure = nfNone;
                m_Status = nsDisconnected;
                m_Active = true;
            }
        }
        // An exception from a step is logged and the loop goes on from the same state.
        try {
            Step();
        } catch (const std::exception& e) {
            LogError(Sender("Execute"), e);
        }
    }
    {
        std::lock_guard lock(m_CriticalSection);
        m_ThreadContext = nullptr;
    }
    m_HTTPConnection = nullptr;
    LogMessage(ltDebug, Sender("Execute"), QStringLiteral("Terminated."));
}

bool TWuxNextClient::Step()
{
    const TWuxNextStatus status = m_Status;
    const TWuxNextClientTodoType todo = m_Todo;
    bool hasSession = false;
    {
        std::lock_guard lock(m_CriticalSection);
        hasSession = !m_SessionId.isEmpty();
    }
    if (status == ncDisconnecting) {
        // Clearing m_Active lets Execute take a waiting job; a failed log-out leaves the status at
        // disconnecting until that job resets it.
        if (hasSession)
            Logout();
        SetProgress(tmNone, QString());
        m_Active = false;
        return true;
    }
    // A job that ended with a session open, however it ended, logs out: the directory should not
    // keep sessions nobody uses.
    if (todo == tdNothing && hasSession) {
        SetStatus(ncDisconnecting, false);
        return true;
    }
    switch (status) {
    case nsDisconnected:
        if (todo == tdNothing) {
            SetProgress(tmNone, QString());
            m_Active = false;
            return false;
        }
        SetStatus(nsConnecting);
        SetProgress(tmConnecting, Msg(QStringLiteral("ConnectingToWuxNext")));
        return true;
    case nsConnecting:
        if (todo != tdNothing) {
            Login();
            return true;
        }
        break;
    // The job was already ended by FinalizeTodo; the status is kept for readers while the client
    // goes inactive.
    case nsAutheticationFailed:
    case nsBlocked:
        m_Todo = tdNothing;
        SetProgress(tmNone, QString());
        m_Active = false;
        return true;
    case nsAuthenticated:
        if (todo == tdGetDeviceList) {
            GetDeviceListRequest();
            return true;
        }
        if (todo == tdGetRemoterIdentifier) {
            GetRemoterIdentifier();
            return true;
        }
        SetStatus(ncDisconnecting, false);
        return true;
    default:
        // No state leads here with a job; should one ever, the job ends instead of the loop
        // spinning on it.
        if (todo != tdNothing) {
            SetStatus(nsConnectionFailed);
            FinalizeTodo(kConnectionError);
        }
        break;
    }
    // Reached after a failure: the status returns to disconnected, while m_Failure and ErrorDetail
    // still tell how the job ended.
    if (m_Todo == tdNothing) {
        SetStatus(nsDisconnected, false);
        SetProgress(tmNone, QString());
        m_Active = false;
    }
    return true;
}

// Returns 200 with the answer filled, 0 for an abandoned request, a timeout, no connection or a
// refused certificate, and the HTTP status for a bad answer carrying a code other than 200;
// callers only compare the result with 200.
int TWuxNextClient::Post(const char* path, const QByteArray& body, QByteArray* answer)
{
    auto* context = static_cast<TWuxNextRequestContext*>(m_ThreadContext);
    QUrl url = context->Base;
    url.setPath(QLatin1String(path));
    LogMessage(ltDebug, Sender("Post"), QStringLiteral("URL: %1 Content: %2").arg(url.toString(), WuxNextRequest::MaskedForLog(body)));
    answer->clear();

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setSslConfiguration(context->Ssl);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);

    // Captured before the wait: if Close clears m_Todo meanwhile, the difference afterwards marks
    // the request as abandoned.
    const bool forJob = m_Todo != tdNothing;
    QNetworkReply* reply = m_HTTPConnection->post(request, body);
    context->Reply = reply;
    context->ForJob = forJob;
    QStringList sslErrors;
    bool timedOut = false;
    bool pastDeadline = false;
    bool tooLarge = false;
    const qint64 maxBytes = m_MaxAnswerBytes.load();
    QEventLoop loop;
    QTimer readTimeout;
    readTimeout.setSingleShot(true);
    // Any upload or download progress restarts readTimeout, so it limits silence; deadline is
    // never restarted. With the defaults, an answer trickling one byte every 10 s never trips the
    // 20000 ms read timeout but is ended at 60000 ms.
    QObject::connect(&readTimeout, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        reply->abort();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        timedOut = pastDeadline = true;
        reply->abort();
    });
    const auto progressed = [&] { readTimeout.start(m_ReadTimeoutMs.load()); };
    QObject::connect(reply, &QNetworkReply::uploadProgress, &loop, progressed);
    QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, [&](qint64 received, qint64 total) {
        // With the default 16 MiB bound, a reply announcing a larger total is aborted at its first
        // progress signal, before the body is read.
        if (received > maxBytes || total > maxBytes) {
            tooLarge = true;
            reply->abort();
            return;
        }
        progressed();
    });
    // The errors are collected for the detail text and are not ignored, so the reply still fails
    // on them.
    QObject::connect(reply, &QNetworkReply::sslErrors, &loop, [&](const QList<QSslError>& errors) {
        for (const QSslError& e : errors)
            sslErrors << e.errorString();
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    readTimeout.start(m_ReadTimeoutMs.load());
    deadline.start(m_RequestDeadlineMs.load());
    // Skips the event loop when stopping, or when the reply finished before the finished signal
    // was connected, since that signal would not come again.
    if (!m_DoTerminate && !reply->isFinished())
        loop.exec();
    readTimeout.stop();
    deadline.stop();
    // From here on AbortRequest finds no reply to abort.
    context->Reply = nullptr;
    context->ForJob = false;

    const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    TWuxNextFailure failure = nfNone;
    QString detail;
    // Checked first, so an abort caused by Close is not recorded as the directory being
    // unreachable.
    if (forJob && m_Todo == tdNothing) {
        // The job was abandoned (Close): its end is no failure of the directory's.
        LogMessage(ltDebug, Sender("Post"), QStringLiteral("Request abandoned"));
        reply->deleteLater();
        return 0;
    }
    // The client's own aborts (size, deadline, read timeout) come back with code 0, so their flags
    // are tested before the code, which would otherwise read as unreachable.
    if (tooLarge) {
        failure = nfBadAnswer;
        detail = QStringLiteral("The directory's answer is larger than %1 bytes").arg(maxBytes);
    } else if (pastDeadline) {
        m_TimedOut = true;
        failure = nfTimeout;
        detail = QStringLiteral("No complete answer within %1 ms").arg(m_RequestDeadlineMs.load());
    } else if (timedOut) {
        m_TimedOut = true;
        failure = nfTimeout;
        detail = QStringLiteral("No answer within %1 ms").arg(m_ReadTimeoutMs.load());
    } else if (!sslErrors.isEmpty()) {
        failure = nfCertificate;
        detail = QStringLiteral("The directory's certificate was refused: ") + sslErrors.join(QStringLiteral("; "));
    } else if (error == QNetworkReply::InsecureRedirectError || error == QNetworkReply::TooManyRedirectsError) {
        // The request (and the password in it) goes nowhere but to HTTPS addresses.
        failure = nfBadAnswer;
        // RemoveUserInfo keeps any user name or password in the redirect target out of the detail.
        const QString target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl().toString(QUrl::RemoveUserInfo);
        detail = error == QNetworkReply::InsecureRedirectError
                     ? QStringLiteral("The directory redirected to an address that is not HTTPS, which is refused: %1").arg(target)
                     : QStringLiteral("The directory redirected too often");
    } else if (code == 0) {
        failure = nfUnreachable;
        detail = reply->errorString();
    } else if (code != 200) {
        failure = nfBadAnswer;
        detail = QStringLiteral("HTTP status %1").arg(code);
    }
    if (code != 0 && !timedOut)
        LogMessage(ltDebug, Sender("Post"), QStringLiteral("ResposeCode: %1").arg(code));
    if (failure != nfNone) {
        // An ordinary bad HTTP status is left to the debug line above; unreachable, certificate,
        // timeout and size failures are logged as errors.
        if (failure != nfBadAnswer || code == 0 || tooLarge)
            LogMessage(ltError, Sender("Post"), QStringLiteral("Exception: %1").arg(detail));
        SetFailure(failure, detail);
        reply->deleteLater();
        // Whatever status came with it, an answer refused here is no answer.
        return failure == nfBadAnswer && code != 200 ? code : 0;
    }
    *answer = reply->readAll();
    reply->deleteLater();
    return code;
}

void TWuxNextClient::Login()
{
    auto* context = static_cast<TWuxNextRequestContext*>(m_ThreadContext);
    TWuxNextClientJob job;
    {
        std::lock_guard lock(m_CriticalSection);
        job = m_WuxNextClientJob;
    }
    // The address is a host name; a full URL is taken only with the https scheme.
    QUrl base;
    // A full URL keeps only its host: path, query and any port in it are dropped, and the job's
    // port is applied below.
    if (job.Host.contains(QStringLiteral("://"))) {
        base = QUrl(job.Host);
        if (base.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 || base.host().isEmpty()) {
            SetFailure(nfConfiguration, QStringLiteral("Only https addresses are used: %1").arg(job.Host));
            SetStatus(nsConnectionFailed);
            FinalizeTodo(kConnectionError);
            return;
        }
        base = QUrl(QStringLiteral("https://") + base.host());
    } else {
        base.setScheme(QStringLiteral("https"));
        base.setHost(job.Host);
    }
    if (job.Host.isEmpty() || !base.isValid() || base.host().isEmpty()) {
        SetFailure(nfConfiguration, QStringLiteral("No valid directory address: \"%1\"").arg(job.Host));
        SetStatus(nsConnectionFailed);
        FinalizeTodo(kConnectionError);
        return;
    }
    // Port 0 leaves the URL on the default HTTPS port.
    if (job.Port > 0)
        base.setPort(job.Port);
    context->Base = base;

    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setProtocol(QSsl::TlsV1_2OrLater);
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!job.CaFile.isEmpty()) {
        // Reading certificates may take a while (a large file, the system's store on a busy
        // machine): the log says where the time went.
        LogMessage(ltDebug, Sender("Login"), QStringLiteral("Reading the trusted certificates: %1").arg(job.CaFile));
        const QList<QSslCertificate> extra = QSslCertificate::fromPath(job.CaFile, QSsl::Pem);
        if (extra.isEmpty()) {
            const QString detail = QStringLiteral("The CA file cannot be read or holds no certificate: %1").arg(job.CaFile);
            LogMessage(ltError, Sender("Login"), detail);
            SetFailure(nfConfiguration, detail);
            SetStatus(nsConnectionFailed);
            FinalizeTodo(kConnectionError);
            return;
        }
        // Added to, not instead of, the system's store (setting any CA list ends the store's
        // loading on demand, so the store is listed here too).
        ssl.setCaCertificates(QSslConfiguration::systemCaCertificates() + extra);
    }
    context->Ssl = ssl;

    QByteArray answer;
    const int code = Post(WuxNextRequest::LoginPath, WuxNextRequest::Login(job.CompanyName, job.UserName, job.Password), &answer);
    {
        std::lock_guard lock(m_CriticalSection);
        // Cleared whatever the login's outcome, before the answer is even looked at.
        m_WuxNextClientJob.Password.clear();   // not kept longer than needed
    }
    // Post has already noted the failure kind, unless the request was abandoned.
    if (code != 200) {
        SetStatus(nsConnectionFailed);
        FinalizeTodo(kConnectionError);
        return;
    }
    QJsonObject o;
    // A failed parse notes nfBadAnswer, so Refusal then returns "ConnectionError" instead of the
    // directory's words.
    ParseAnswer(answer, &o);
    const auto common = WuxNextResponse::Common(o);
    {
        std::lock_guard lock(m_CriticalSection);
        // Stored even when the login was refused, so a session the directory did hand out is
        // logged out by the next Step.
        m_SessionId = WuxNextResponse::SessionId(o);
    }
    if (common.Successful) {
        SetStatus(nsAuthenticated);
        return;
    }
    // An error the directory does not name must not leave the loop logging in again.
    SetStatus(WuxNextErrors::AfterLogin(common.ErrorMessage, nsConnectionFailed));
    FinalizeTodo(Refusal(common.ErrorMessage));
}

void TWuxNextClient::GetDeviceListRequest()
{
    SetProgress(tmInitialize1, Msg(QStringLiteral("Initialize")));
    QString session;
    {
        std::lock_guard lock(m_CriticalSection);
        session = m_SessionId;
    }
    QByteArray answer;
    // A failure leaves any device list from an earlier job untouched.
    if (Post(WuxNextRequest::DeviceListPath, WuxNextRequest::DeviceList(session), &answer) != 200) {
        SetStatus(nsConnectionFailed);
        FinalizeTodo(kConnectionError);
        return;
    }
    QJsonObject o;
    ParseAnswer(answer, &o);
    const auto common = WuxNextResponse::Common(o);
    if (common.Successful) {
        TDeviceList devices = WuxNextResponse::Devices(o);
        LogMessage(ltDebug, Sender("GetDeviceList"), QStringLiteral("Devices: %1").arg(devices.size()));
        std::lock_guard lock(m_CriticalSection);
        m_DeviceListHash = WuxNextResponse::Hash(o);
        m_DeviceList = std::move(devices);
    } else {
        SetStatus(WuxNextErrors::AfterDeviceList(common.ErrorMessage, nsConnectionFailed));
    }
    // On success the directory's own message is passed on as it came.
    FinalizeTodo(common.Successful ? common.ErrorMessage : Refusal(common.ErrorMessage));
}

void TWuxNextClient::GetRemoterIdentifier()
{
    SetProgress(tmInitialize1, Msg(QStringLiteral("Initialize")));
    QString session;
    QString deviceId;
    {
        std::lock_guard lock(m_CriticalSection);
        session = m_SessionId;
        deviceId = m_WuxNextClientJob.Todo;
    }
    QByteArray answer;
    if (Post(WuxNextRequest::RemoterIdentifierPath, WuxNextRequest::RemoterIdentifier(session, deviceId), &answer) != 200) {
        SetStatus(nsConnectionFailed);
        FinalizeTodo(kConnectionError);
        return;
    }
    QJsonObject o;
    ParseAnswer(answer, &o);
    const auto common = WuxNextResponse::Common(o);
    if (common.Successful) {
        const TWuxNextConnectionParameters p = WuxNextResponse::ConnectionParameters(o);
        LogMessage(ltDebug, Sender("GetRemoterIdentifier"),
                   QStringLiteral("Result host: %1, port: %2, remoterId: %3").arg(p.Host).arg(p.Port).arg(p.RemoterIdentifier));
        std::lock_guard lock(m_CriticalSection);
        m_ConnectionParameters = p;
    } else {
        SetStatus(WuxNextErrors::AfterRemoterIdentifier(common.ErrorMessage, nsConnectionFailed));
    }
    FinalizeTodo(common.Successful ? common.ErrorMessage : Refusal(common.ErrorMessage));
}

void TWuxNextClient::Logout()
{
    QString session;
    {
        std::lock_guard lock(m_CriticalSection);
        session = m_SessionId;
    }
    QByteArray answer;
    const int code = Post(WuxNextRequest::LogoutPath, WuxNextRequest::Logout(session), &answer);
    {
        std::lock_guard lock(m_CriticalSection);
        // Cleared whatever the answer, so Step never tries the log-out again; SetFailure ignores
        // its failures because m_Todo is already tdNothing.
        m_SessionId.clear();
    }
    if (code == 200)
        SetStatus(nsDisconnected);
}

void TWuxNextClient::SetFailure(TWuxNextFailure failure, const QString& detail)
{
    // Only a job's own requests count: the log-out after it must not overwrite its ending.
    if (m_Todo == tdNothing)
        return;
    std::lock_guard lock(m_CriticalSection);
    m_Failure = failure;
    m_ErrorDetail = detail;
}

QString TWuxNextClient::Refusal(const QString& errorMessage)
{
    // A failure noted earlier (such as an answer that was not JSON) wins over any message text.
    if (m_Failure != nfNone)
        return kConnectionError;
    if (errorMessage.isEmpty()) {
        SetFailure(nfBadAnswer, QStringLiteral("The directory refused the request without saying why"));
        return kConnectionError;
    }
    // The directory's own words become the error message, with no detail beside them.
    SetFailure(nfRefused, QString());
    return errorMessage;
}

bool TWuxNextClient::ParseAnswer(const QByteArray& answer, QJsonObject* object)
{
    // Notes the failure but leaves each caller to decide what to do with the result.
    if (!WuxNextResponse::ParseObject(answer, object)) {
        SetFailure(nfBadAnswer, QStringLiteral("The directory's answer is not a JSON object"));
        return false;
    }
    return true;
}

void TWuxNextClient::FinalizeTodo(const QString& errorMessage)
{
    LogMessage(ltDebug, Sender("FinalizeTodo"), QStringLiteral("ErrorMessage: %1").arg(errorMessage));
    TCallbackProcedure callback;
    {
        std::lock_guard lock(m_CriticalSection);
        m_ErrorMessage = errorMessage;
        // One job, one callback: it is taken out of the job here.
        callback = std::move(m_WuxNextClientJob.CallbackProcedure);
        m_WuxNextClientJob.CallbackProcedure = {};
    }
    SetProgress(tmNone, QString());
    m_Todo = tdNothing;
    if (callback && !m_DoTerminate)
        TUiHandOver::Run(callback);
}
