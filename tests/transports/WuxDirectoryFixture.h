#pragma once
// The directory client against the loopback HTTPS directory of the simulator. The test CA and
// certificates are made once per test program with the openssl program; a second, unrelated CA
// stands for a server nobody trusts.

#include "Sim.Directory.h"
#include "WUX.Next.Client.h"
#include "link/LinkTestSupport.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

struct TWuxTestCertificates {
    QTemporaryDir Dir;
    TSimDirectoryCertificates Trusted;   // the server's certificate comes from this CA
    TSimDirectoryCertificates Stranger;  // another CA, for "wrong CA file"
    QString Error;
    bool Ok = false;

    static TWuxTestCertificates& Get()
    {
        static TWuxTestCertificates c;
        return c;
    }

private:
    TWuxTestCertificates()
    {
        Ok = TSimDirectoryCertificates::Generate(Dir.path() + "/trusted", &Trusted, &Error)
             && TSimDirectoryCertificates::Generate(Dir.path() + "/stranger", &Stranger, &Error);
    }
};

// What a job left when its callback ran.
struct TWuxJobResult {
    bool Ended = false;
    int Callbacks = 0;
    QString Error;
    QString Detail;
    TWuxNextFailure Failure = nfNone;
    TWuxNextStatus Status = nsDisconnected;
    TDeviceList Devices;
    TWuxNextConnectionParameters Parameters;
};

class WuxDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(TWuxTestCertificates::Get().Ok) << TWuxTestCertificates::Get().Error.toStdString();
        client = std::make_unique<TWuxNextClient>();
    }
    void TearDown() override
    {
        client.reset();
        server.reset();
    }

    void StartServer(TSimDirectoryScenario scenario = TSimDirectoryScenario::Default(),
                     const TSimDirectoryCertificates* certificates = nullptr)
    {
        server = std::make_unique<TSimDirectoryServer>(std::move(scenario));
        QString error;
        ASSERT_TRUE(server->Listen(certificates ? *certificates : Certificates().Trusted, 0, &error)) << error.toStdString();
    }

    static TWuxTestCertificates& Certificates() { return TWuxTestCertificates::Get(); }

    TWuxNextAccount Account() const
    {
        TWuxNextAccount a;
        a.Address = QStringLiteral("localhost");
        a.Port = server ? server->Port() : 0;
        a.Company = server->Scenario().Company;
        a.User = server->Scenario().User;
        a.Password = server->Scenario().Password;
        a.CaFile = Certificates().Trusted.CaFile;
        return a;
    }

    // Starts a device-list job against a directory that answers it ten seconds late and waits
    // until the request is in flight; *called turns true if the job's callback ever runs.
    void StartSlowDeviceListJob(bool* called)
    {
        TSimDirectoryScenario scenario = TSimDirectoryScenario::Default();
        scenario.Faults.insert(QStringLiteral("deviceList"), QStringLiteral("slow:10000"));
        StartServer(scenario);
        client->Open(TWuxNextClientJob::FromAccount(Account(), tdGetDeviceList, QString(), [called] { *called = true; }));
        ASSERT_TRUE(PumpUntil([&] { return server->JournalPaths().contains(QStringLiteral("/api/devices/getDeviceList")); }, 10000));
    }

    // Runs one job to its end, logout included.
    TWuxJobResult Run(const TWuxNextAccount& account, TWuxNextClientTodoType todo, const QString& deviceId = QString(),
                      int timeoutMs = 15000)
    {
        auto result = std::make_shared<TWuxJobResult>();
        TWuxNextClient* c = client.get();
        c->Open(TWuxNextClientJob::FromAccount(account, todo, deviceId, [result, c] {
            ++result->Callbacks;
            result->Ended = true;
            result->Status = c->Status();
            result->Error = c->GetErrorMessage();
            result->Detail = c->ErrorDetail();
            result->Failure = c->Failure();
            result->Devices = c->GetDeviceList();
            result->Parameters = c->GetConnectionParameters();
        }));
        EXPECT_TRUE(PumpUntil([&] { return result->Ended && !c->Busy(); }, timeoutMs)) << "the job did not end";
        return std::move(*result);
    }

    TLogCapture log;   // first in, last out: the client logs until it is gone
    std::unique_ptr<TSimDirectoryServer> server;
    std::unique_ptr<TWuxNextClient> client;
};
