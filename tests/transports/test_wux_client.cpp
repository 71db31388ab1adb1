// Whole directory jobs over verified HTTPS against the loopback directory: log in, the request,
// log out; the service's refusals per request; certificates, timeouts, shutdown and secrets.

#include "WuxDirectoryFixture.h"

namespace {

// These are the four request paths a job can use. The server journal records each request by its
// path, so each test states the expected request order as a list of these.
const QString kLogin = QStringLiteral("/api/auth/login");
const QString kList = QStringLiteral("/api/devices/getDeviceList");
const QString kRemoter = QStringLiteral("/api/remoter/getRemoterIdentifier");
const QString kLogout = QStringLiteral("/api/auth/logout");

// A device-list job makes exactly three requests in order: log in, list, log out. It runs its
// callback exactly once.
TEST_F(WuxDirectoryTest, DeviceListJobLogsInListsAndLogsOut)
{
    StartServer();
    TWuxJobResult r = Run(Account(), tdGetDeviceList);
    EXPECT_EQ(r.Callbacks, 1);
    EXPECT_TRUE(r.Error.isEmpty()) << r.Error.toStdString() << " " << r.Detail.toStdString();
    EXPECT_EQ(r.Status, nsAuthenticated);
    EXPECT_EQ(server->JournalPaths(), QStringList({kLogin, kList, kLogout}));
    // The default scenario serves three devices. The first has two accounts and one ICC, the
    // second is suspended, and the third is blocked and has no firmware version.
    ASSERT_EQ(r.Devices.size(), 3u);
    EXPECT_EQ(r.Devices[0]->m_SerialNumber, "NS4-000123");
    EXPECT_EQ(r.Devices[0]->m_FirmwareVersion, "2.14.3");
    EXPECT_EQ(r.Devices[0]->AccountNumbers(), "1234,1235");
    EXPECT_EQ(r.Devices[0]->Iccs(), "8936300000000000123");
    EXPECT_TRUE(r.Devices[1]->m_IsSuspended);
    EXPECT_TRUE(r.Devices[2]->m_IsBlocked);
    EXPECT_TRUE(r.Devices[2]->m_FirmwareVersion.isEmpty());
    // The session of the login is the one used and given back.
    const auto& journal = server->Journal();
    // Journal entry 1 is the list request and entry 2 the logout. Both carry the session id the
    // login answered with.
    EXPECT_TRUE(journal[1].Body.contains("SESSION-7f3a9c"));
    EXPECT_TRUE(journal[2].Body.contains("SESSION-7f3a9c"));
    // r.Status is taken when the callback runs. By the time Run returns, the logout is done and
    // the client reports disconnected, inactive and without a transfer mode.
    EXPECT_EQ(client->Status(), nsDisconnected);
    EXPECT_FALSE(client->Active());
    EXPECT_EQ(client->ProgressbarTransferMode(), tmNone);
    // Handed over: the client keeps no list.
    EXPECT_TRUE(client->GetDeviceList().empty());
}

// The device id travels in the request body. Host, port and remoter id are read from the answer
// and logged together in one line.
TEST_F(WuxDirectoryTest, ConnectionParametersJobAsksForTheChosenDevice)
{
    StartServer();
    TWuxJobResult r = Run(Account(), tdGetRemoterIdentifier, QStringLiteral("dev-1001"));
    EXPECT_TRUE(r.Error.isEmpty()) << r.Detail.toStdString();
    EXPECT_EQ(server->JournalPaths(), QStringList({kLogin, kRemoter, kLogout}));
    EXPECT_TRUE(server->Journal()[1].Body.contains("\"deviceId\":\"dev-1001\""));
    EXPECT_EQ(r.Parameters.Host, "127.0.0.1");
    EXPECT_EQ(r.Parameters.Port, 5101);
    EXPECT_EQ(r.Parameters.RemoterIdentifier, "A1F");
    EXPECT_EQ(log.Count("Result host: 127.0.0.1, port: 5101, remoterId: A1F"), 1);
}

// The second Open happens inside the first job's callback, before that job has logged out. The
// second job waits for that logout, so the journal shows two complete login-request-logout
// sequences.
TEST_F(WuxDirectoryTest, JobOpenedWhileThePreviousLogsOutRunsAfterIt)
{
    StartServer();
    auto second = std::make_shared<TWuxJobResult>();
    TWuxNextClient* c = client.get();
    const TWuxNextAccount account = Account();
    // The dialog's way: the list's callback at once asks for a device's parameters.
    c->Open(TWuxNextClientJob::FromAccount(account, tdGetDeviceList, QString(), [c, second, account] {
        c->Open(TWuxNextClientJob::FromAccount(account, tdGetRemoterIdentifier, QStringLiteral("dev-1002"), [c, second] {
            second->Ended = true;
            second->Error = c->GetErrorMessage();
            second->Parameters = c->GetConnectionParameters();
        }));
    }));
    ASSERT_TRUE(PumpUntil([&] { return second->Ended && !c->Busy(); }, 15000));
    EXPECT_TRUE(second->Error.isEmpty());
    // dev-1002's remoter id differs from dev-1001's "A1F". This shows the second job asked for its
    // own device.
    EXPECT_EQ(second->Parameters.RemoterIdentifier, "00:1A:2B:3C:4D:5E");
    EXPECT_EQ(server->JournalPaths(), QStringList({kLogin, kList, kLogout, kLogin, kRemoter, kLogout}));
}

// One refusal scenario: which request the simulator faults and how, the job and device, whether a
// wrong password is sent, and the expected error text, status, failure kind and request paths.
struct TFaultCase {
    const char* Request;   // scenario fault key, "" for none
    const char* Fault;
    TWuxNextClientTodoType Todo;
    const char* Device;
    bool WrongPassword;
    const char* Error;
    TWuxNextStatus Status;   // when the callback ran
    TWuxNextFailure Failure;
    QStringList Paths;
};

// nfRefused is used when the service answers with its own error message. nfBadAnswer is used when
// the HTTP status or body is unusable, and the error text is then the generic "ConnectionError". A
// failed login ends the job with the login alone in the journal. A failure after login still logs
// out. The same message maps to different statuses per request; for example, "Unauthorized" after
// the list gives nsConnectionFailed, but after the remoter request nsAutheticationFailed.
TEST_F(WuxDirectoryTest, RefusalsEndTheJobWithTheirMessageAndStatus)
{
    const QStringList loginOnly{kLogin};
    const QStringList listed{kLogin, kList, kLogout};
    const QStringList asked{kLogin, kRemoter, kLogout};
    const TFaultCase cases[] = {
        {"", "", tdGetDeviceList, "", true, "Invalid username or password", nsAutheticationFailed, nfRefused, loginOnly},
        {"login", "userBlocked", tdGetDeviceList, "", false, "User blocked", nsBlocked, nfRefused, loginOnly},
        {"login", "companyBlocked", tdGetRemoterIdentifier, "dev-1001", false, "Company blocked", nsBlocked, nfRefused, loginOnly},
        {"login", "internalError", tdGetDeviceList, "", false, "Internal error", nsConnectionFailed, nfRefused, loginOnly},
        {"login", "status:500", tdGetDeviceList, "", false, "ConnectionError", nsConnectionFailed, nfBadAnswer, loginOnly},
        {"login", "notJson", tdGetDeviceList, "", false, "ConnectionError", nsConnectionFailed, nfBadAnswer, loginOnly},
        {"deviceList", "unauthorized", tdGetDeviceList, "", false, "Unauthorized", nsConnectionFailed, nfRefused, listed},
        {"deviceList", "internalError", tdGetDeviceList, "", false, "Internal error", nsConnectionFailed, nfRefused, listed},
        {"deviceList", "userBlocked", tdGetDeviceList, "", false, "User blocked", nsBlocked, nfRefused, listed},
        {"deviceList", "companyBlocked", tdGetDeviceList, "", false, "Company blocked", nsBlocked, nfRefused, listed},
        {"deviceList", "status:503", tdGetDeviceList, "", false, "ConnectionError", nsConnectionFailed, nfBadAnswer, listed},
        {"deviceList", "notObject", tdGetDeviceList, "", false, "ConnectionError", nsConnectionFailed, nfBadAnswer, listed},
        {"remoterIdentifier", "unauthorized", tdGetRemoterIdentifier, "dev-1001", false, "Unauthorized", nsAutheticationFailed, nfRefused, asked},
        {"remoterIdentifier", "accessDenied", tdGetRemoterIdentifier, "dev-1001", false, "Access denied", nsAutheticationFailed, nfRefused, asked},
        {"remoterIdentifier", "invalidRequest", tdGetRemoterIdentifier, "dev-1001", false, "Invalid request", nsAutheticationFailed, nfRefused, asked},
        {"remoterIdentifier", "internalError", tdGetRemoterIdentifier, "dev-1001", false, "Internal error", nsConnectionFailed, nfRefused, asked},
        {"remoterIdentifier", "status:404", tdGetRemoterIdentifier, "dev-1001", false, "ConnectionError", nsConnectionFailed, nfBadAnswer, asked},
        {"", "", tdGetRemoterIdentifier, "dev-unknown", false, "Access denied", nsAutheticationFailed, nfRefused, asked},
    };
    for (const TFaultCase& c : cases) {
        SCOPED_TRACE(std::string(c.Request) + " " + c.Fault + " " + c.Device);
        TSimDirectoryScenario scenario = TSimDirectoryScenario::Default();
        // An empty Request string means the default scenario without faults. The wrong-password
        // case and the unknown-device case use it.
        if (*c.Request)
            scenario.Faults.insert(QLatin1String(c.Request), QLatin1String(c.Fault));
        // The journal is compared whole for each case, so each StartServer must begin with an
        // empty journal.
        StartServer(scenario);
        TWuxNextAccount account = Account();
        if (c.WrongPassword)
            account.Password = QStringLiteral("guess");
        TWuxJobResult r = Run(account, c.Todo, QLatin1String(c.Device));
        EXPECT_EQ(r.Callbacks, 1);
        EXPECT_EQ(r.Error, QLatin1String(c.Error));
        EXPECT_EQ(r.Status, c.Status);
        EXPECT_EQ(r.Failure, c.Failure);
        // An unusable answer says what was wrong with it.
        EXPECT_EQ(r.Detail.isEmpty(), c.Failure == nfRefused) << r.Detail.toStdString();
        EXPECT_TRUE(r.Devices.empty());
        EXPECT_TRUE(r.Parameters.RemoterIdentifier.isEmpty());
        EXPECT_EQ(server->JournalPaths(), c.Paths);
        EXPECT_FALSE(client->Active());
    }
}

// A logout answered with status 500 leaves the finished job's devices and empty error as they
// were. A following job still completes and returns its remoter id.
TEST_F(WuxDirectoryTest, FailedLogoutLeavesTheJobsResult)
{
    TSimDirectoryScenario scenario = TSimDirectoryScenario::Default();
    scenario.Faults.insert(QStringLiteral("logout"), QStringLiteral("status:500"));
    StartServer(scenario);
    TWuxJobResult r = Run(Account(), tdGetDeviceList);
    EXPECT_TRUE(r.Error.isEmpty());
    EXPECT_EQ(r.Devices.size(), 3u);
    // The next job is not held up by the failed logout.
    TWuxJobResult again = Run(Account(), tdGetRemoterIdentifier, QStringLiteral("dev-1001"));
    EXPECT_EQ(again.Parameters.RemoterIdentifier, "A1F");
}

TEST_F(WuxDirectoryTest, UntrustedCertificateIsRefusedWithAClearMessage)
{
    // Signed by a CA neither the system nor the account's CA file trusts.
    StartServer(TSimDirectoryScenario::Default(), &Certificates().Stranger);
    // The loop tries no CA file and then the CA file that trusts the usual server. Either way the
    // handshake is refused before any request arrives, so the journal stays empty and the failure
    // is nfCertificate.
    for (const QString& caFile : {QString(), Certificates().Trusted.CaFile}) {
        SCOPED_TRACE(caFile.toStdString());
        TWuxNextAccount account = Account();
        account.CaFile = caFile;
        TWuxJobResult r = Run(account, tdGetDeviceList);
        EXPECT_EQ(r.Error, "ConnectionError");
        EXPECT_TRUE(r.Detail.startsWith("The directory's certificate was refused")) << r.Detail.toStdString();
        EXPECT_EQ(r.Failure, nfCertificate);
        EXPECT_TRUE(server->Journal().isEmpty());
        EXPECT_TRUE(r.Devices.empty());
    }
}

// Each case is caught before connecting: a plain http scheme, an empty address, a CA file that
// does not exist, and a file holding a key but no certificate. All end with nfConfiguration and a
// non-empty detail.
TEST_F(WuxDirectoryTest, UnusableAddressOrCaFileEndsTheJobBeforeAnyRequest)
{
    StartServer();
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("http://localhost"), Certificates().Trusted.CaFile},   // never plain HTTP
        {QString(), Certificates().Trusted.CaFile},
        {QStringLiteral("localhost"), Certificates().Dir.path() + "/missing.pem"},
        {QStringLiteral("localhost"), Certificates().Trusted.KeyFile},         // no certificate inside
    };
    for (const auto& [address, caFile] : cases) {
        SCOPED_TRACE((address + " " + caFile).toStdString());
        TWuxNextAccount account = Account();
        account.Address = address;
        account.CaFile = caFile;
        TWuxJobResult r = Run(account, tdGetDeviceList);
        EXPECT_EQ(r.Error, "ConnectionError");
        EXPECT_FALSE(r.Detail.isEmpty());
        EXPECT_EQ(r.Failure, nfConfiguration);
        EXPECT_TRUE(server->Journal().isEmpty());
    }
}

TEST_F(WuxDirectoryTest, HttpsAddressIsTakenAsItsHost)
{
    StartServer();
    TWuxNextAccount account = Account();
    account.Address = QStringLiteral("https://localhost/");
    TWuxJobResult r = Run(account, tdGetDeviceList);
    EXPECT_TRUE(r.Error.isEmpty()) << r.Detail.toStdString();
    EXPECT_EQ(r.Devices.size(), 3u);
}

// A redirect is followed to HTTPS only: to plain HTTP the password would travel in the clear.
TEST_F(WuxDirectoryTest, RedirectIsFollowedOnlyToHttps)
{
    // With "redirect:https" the login is answered with a move under "/moved". The journal then
    // shows both login paths before the list, and the second login carries the same body.
    TSimDirectoryScenario scenario = TSimDirectoryScenario::Default();
    scenario.Faults.insert(QStringLiteral("login"), QStringLiteral("redirect:https"));
    StartServer(scenario);
    TWuxJobResult moved = Run(Account(), tdGetDeviceList);
    EXPECT_TRUE(moved.Error.isEmpty()) << moved.Detail.toStdString();
    EXPECT_EQ(moved.Devices.size(), 3u);
    EXPECT_EQ(server->JournalPaths(), QStringList({kLogin, "/moved" + kLogin, kList, kLogout}));
    // The request keeps its body (and method) across the redirect.
    EXPECT_TRUE(server->Journal()[1].Body.contains("\"userName\":\"installer\""));

    // The second run replaces the login fault with a redirect to plain HTTP. It is refused as a
    // bad answer whose detail says "not HTTPS", and only the first login reaches the journal.
    scenario.Faults.insert(QStringLiteral("login"), QStringLiteral("redirect:http"));
    StartServer(scenario);
    TWuxJobResult r = Run(Account(), tdGetDeviceList);
    EXPECT_EQ(r.Error, "ConnectionError");
    EXPECT_EQ(r.Failure, nfBadAnswer);
    EXPECT_TRUE(r.Detail.contains("not HTTPS")) << r.Detail.toStdString();
    EXPECT_EQ(server->JournalPaths(), QStringList({kLogin}));
}

// The simulator holds the remoter answer for 5000 ms while the read timeout is 300 ms. The job
// must end well under 4 s with nfTimeout, TimedOut set and the 300 ms limit named in the detail.
TEST_F(WuxDirectoryTest, SilentDirectoryEndsTheJobAfterTheReadTimeout)
{
    TSimDirectoryScenario scenario = TSimDirectoryScenario::Default();
    scenario.Faults.insert(QStringLiteral("remoterIdentifier"), QStringLiteral("slow:5000"));
    StartServer(scenario);
    client->SetReadTimeoutMs(300);
    QElapsedTimer t;
    t.start();
    TWuxJobResult r = Run(Account(), tdGetRemoterIdentifier, QStringLiteral("dev-1001"));
    EXPECT_LT(t.elapsed(), 4000);
    EXPECT_EQ(r.Error, "ConnectionError");
    EXPECT_TRUE(client->TimedOut());
    EXPECT_EQ(r.Failure, nfTimeout);
    EXPECT_TRUE(r.Detail.contains("300 ms")) << r.Detail.toStdString();
    EXPECT_TRUE(r.Parameters.RemoterIdentifier.isEmpty());
    // The session is still given back.
    EXPECT_EQ(server->JournalPaths().last(), kLogout);
}

// A directory that answers, but never completely or without end: the overall deadline and the
// bound on an answer's size end the job however the bytes come.
TEST_F(WuxDirectoryTest, ATricklingOrOversizedAnswerEndsTheJob)
{
    struct TCase {
        const char* Fault;
        TWuxNextFailure Failure;
        const char* Detail;
    };
    // The trickle's pauses stay below the 1000 ms read timeout, so only the 1500 ms overall
    // deadline can end it. The huge answer exceeds the 100000-byte bound and is ended as a bad
    // answer.
    const TCase cases[] = {
        {"trickle:150", nfTimeout, "No complete answer within 1500 ms"},
        {"huge:400000", nfBadAnswer, "larger than 100000 bytes"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Fault);
        TSimDirectoryScenario scenario = TSimDirectoryScenario::Default();
        scenario.Faults.insert(QStringLiteral("deviceList"), QLatin1String(c.Fault));
        StartServer(scenario);
        client->SetReadTimeoutMs(1000);   // shorter than the deadline, longer than the trickle's pause
        client->SetRequestDeadlineMs(1500);
        client->SetMaxAnswerBytes(100000);
        QElapsedTimer t;
        t.start();
        TWuxJobResult r = Run(Account(), tdGetDeviceList);
        // The 8000 ms bound leaves room for the deadline or size check plus the logout that
        // follows.
        EXPECT_LT(t.elapsed(), 8000);
        EXPECT_EQ(r.Error, "ConnectionError");
        EXPECT_EQ(r.Failure, c.Failure);
        EXPECT_TRUE(r.Detail.contains(QLatin1String(c.Detail))) << r.Detail.toStdString();
        EXPECT_TRUE(r.Devices.empty());
        // Even after a timed-out or oversized answer, the session is given back.
        EXPECT_EQ(server->JournalPaths().last(), kLogout);
    }
}

// Cancel in the device list: the request in flight ends at once, the callback never runs and
// the session is given back.
TEST_F(WuxDirectoryTest, CloseDuringARequestAbortsItAndLogsOut)
{
    // called turns true only if the job's callback runs, which a cancel must prevent.
    bool called = false;
    ASSERT_NO_FATAL_FAILURE(StartSlowDeviceListJob(&called));
    QElapsedTimer t;
    t.start();
    client->Close();
    // Busy must turn false within 5 s. By then the logout is the last request in the journal.
    EXPECT_TRUE(PumpUntil([&] { return !client->Busy(); }, 5000));
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_FALSE(called);
    EXPECT_EQ(server->JournalPaths().last(), kLogout);
    // A cancel is no failure of the directory's.
    EXPECT_EQ(log.Count("Exception"), 0) << log.Lines().filter("Exception").join('\n').toStdString();
}

// The simulator keeps its certificates while they hold and makes new ones when they would not.
TEST_F(WuxDirectoryTest, TheSimulatorsCertificatesAreUsedAgainOnlyWhileTheyHold)
{
    const TSimDirectoryCertificates& made = Certificates().Trusted;
    TSimDirectoryCertificates found;
    // Usable finds the certificates in the folder and fills found. It reports them unusable when
    // checked three days ahead, and also for a folder that does not exist.
    EXPECT_TRUE(TSimDirectoryCertificates::Usable(made.Folder, &found));
    EXPECT_EQ(found.CaFile, made.CaFile);
    EXPECT_FALSE(TSimDirectoryCertificates::Usable(made.Folder, &found, QDateTime::currentDateTimeUtc().addDays(3)));
    EXPECT_FALSE(TSimDirectoryCertificates::Usable(made.Folder + "/missing", &found));
    // Neither group nor others may read the folder, so both bits masked out must leave no
    // permissions.
    EXPECT_EQ(QFileInfo(made.Folder).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
    // The default folder is outside the system's temporary directory.
    EXPECT_FALSE(TSimDirectoryCertificates::DefaultFolder().startsWith(QDir::tempPath()));
}

// The shutdown path must return within 3 s. The callback stays uncalled even after pending events
// are processed, and the shutting-down flag is clear afterwards.
TEST_F(WuxDirectoryTest, ShutdownDuringARequestStopsAtOnceWithoutTheCallback)
{
    bool called = false;
    ASSERT_NO_FATAL_FAILURE(StartSlowDeviceListJob(&called));
    QElapsedTimer t;
    t.start();
    client->DoBeforeDestroy();
    EXPECT_LT(t.elapsed(), 3000);
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
    EXPECT_FALSE(TUiHandOver::IsShuttingDown());
}

// A stop while the worker reads certificates (a large CA file, or the system's store on a busy
// machine) waits for it. The thread used to be killed after five seconds, in the middle of
// whatever it held, and the program crashed at exit with a corrupt heap.
TEST_F(WuxDirectoryTest, AStopWhileCertificatesAreReadWaitsInsteadOfKillingTheThread)
{
    // A CA file of 1500 copies of the trusted CA makes the worker spend noticeable time reading
    // certificates.
    StartServer();
    QFile ca(Certificates().Trusted.CaFile);
    ASSERT_TRUE(ca.open(QIODevice::ReadOnly));
    const QByteArray one = ca.readAll();
    QTemporaryDir dir;
    QFile many(dir.filePath("many.pem"));
    ASSERT_TRUE(many.open(QIODevice::WriteOnly));
    for (int i = 0; i < 1500; ++i)
        many.write(one);
    many.close();
    TWuxNextAccount account = Account();
    account.CaFile = many.fileName();
    bool called = false;
    // A 20 ms stop limit is shorter than reading that file. The log must show "still stopping"
    // once and never "did not stop".
    client->SetStopLimitMs(20);
    client->Open(TWuxNextClientJob::FromAccount(account, tdGetDeviceList, QString(), [&called] { called = true; }));
    // The test waits until the reading has begun, so the stop lands in the middle of it.
    ASSERT_TRUE(PumpUntil([&] { return log.Count("Reading the trusted certificates") > 0; }, 10000));
    client->DoBeforeDestroy();
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
    EXPECT_EQ(log.Count("did not stop"), 0);
    EXPECT_EQ(log.Count("still stopping"), 1) << "the stop did not meet the certificates being read";
    EXPECT_FALSE(TUiHandOver::IsShuttingDown());
}

// Three jobs run, one with a wrong password. Every log line is then checked for the real password,
// the wrong one and the session id.
TEST_F(WuxDirectoryTest, NoLogLineShowsThePasswordOrTheSession)
{
    StartServer();
    Run(Account(), tdGetDeviceList);
    Run(Account(), tdGetRemoterIdentifier, QStringLiteral("dev-1001"));
    TWuxNextAccount wrong = Account();
    wrong.Password = QStringLiteral("Wr0ng-Guess");
    Run(wrong, tdGetDeviceList);
    const QStringList lines = log.Lines();
    // There are seven requests in all: three for each successful job plus the refused login.
    EXPECT_GE(lines.filter("URL: https://localhost:").size(), 7);
    // All seven requests, the refused login included, come back with status 200. A refusal is
    // carried in the answer's body.
    EXPECT_GE(lines.filter("ResposeCode: 200").size(), 7);
    for (const QString& line : lines) {
        EXPECT_FALSE(line.contains(server->Scenario().Password)) << line.toStdString();
        EXPECT_FALSE(line.contains("Wr0ng-Guess")) << line.toStdString();
        EXPECT_FALSE(line.contains(server->Scenario().SessionId)) << line.toStdString();
    }
    EXPECT_GE(log.Count("New status: nsAuthenticated"), 2);
    EXPECT_GE(log.Count("ErrorMessage: Invalid username or password"), 1);
}

} // namespace
