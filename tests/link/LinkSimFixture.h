#pragma once
// The production link (USB connector, data slot, information slot) against a simulated module
// on its in-process USB device.

#include "Common.MD5.h"
#include "Connection.Commands.h"
#include "Connection.DataSlot.h"
#include "Connection.InformationSlot.h"
#include "HID.Connector.h"
#include "LinkTestSupport.h"
#include "Sim.Module.h"
#include "Sim.Scenario.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// The connector owns its device; the module owns its own. This hands the module's device to the
// connector without giving it away, and counts scans.
class TDeviceRef : public THIDDevice {
public:
    explicit TDeviceRef(THIDDevice* device) : m_Device(device) {}
    bool Open() override { return m_Device->Open(); }
    void Close() override { m_Device->Close(); }
    bool IsOpen() const override { return m_Device->IsOpen(); }
    bool IsPresent() const override
    {
        ++Scans;
        return m_Device->IsPresent();
    }
    int Write(const uint8_t* report, int size) override { return m_Device->Write(report, size); }
    int Read(uint8_t* report, int size, int timeoutMs) override { return m_Device->Read(report, size, timeoutMs); }
    int ErrorCode() const override { return m_Device->ErrorCode(); }
    QString ErrorText() const override { return m_Device->ErrorText(); }
    mutable std::atomic<int> Scans{0};

private:
    THIDDevice* m_Device;
};

inline QJsonObject MergeJsonObjects(const QJsonObject& base, const QJsonObject& over)
{
    QJsonObject merged = base;
    for (auto it = over.begin(); it != over.end(); ++it) {
        if (it.value().isObject() && merged.value(it.key()).isObject())
            merged.insert(it.key(), MergeJsonObjects(merged.value(it.key()).toObject(), it.value().toObject()));
        else
            merged.insert(it.key(), it.value());
    }
    return merged;
}

// The default scenario on an instant link, without automatic deliveries and with quick
// restarts, with the given JSON on top.
inline bool MakeFastScenario(const char* overrides, TSimScenario* scenario, QString* error)
{
    const QJsonObject fast = QJsonDocument::fromJson(R"({
        "base": "default.json",
        "link": {"latencyMs": 0, "reportsPerMs": 0},
        "autoDelivery": {"enabled": false},
        "timing": {"restartDelayMs": 30, "restartDownMs": 300, "firmwareApplyMs": 30, "operatorScanMs": 80}
    })").object();
    QJsonParseError pe;
    const QJsonDocument over = QJsonDocument::fromJson(QByteArray(overrides), &pe);
    if (pe.error != QJsonParseError::NoError) {
        *error = QStringLiteral("bad overrides: ") + QString::fromUtf8(overrides);
        return false;
    }
    return TSimScenario::FromJson(QJsonDocument(MergeJsonObjects(fast, over.object())).toJson(), scenario, error);
}

inline QString Digest(const char* password)
{
    return THasherMD5::HashMD5(QString::fromLatin1(password));
}

// The result lines of one table (table ETX row), without the table's name.
inline QStringList LinesOf(const QStringList& lines, const QString& table)
{
    QStringList out;
    for (const QString& l : lines)
        if (l.startsWith(table + Commands::ETX))
            out << l.mid(table.size() + 1);
    return out;
}

// The module's rows in the reply form "<index><v1><v2>...", optionally only those whose column
// evqColumn holds evqUid.
inline QStringList SimRows(const TSimModule& module, const QString& table, const QString& evqUid = QString(), int evqColumn = -1)
{
    QStringList out;
    const QList<QStringList> rows = module.Rows(table);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (evqColumn >= 0 && rows[i].value(evqColumn) != evqUid)
            continue;
        QString text = QStringLiteral("<%1>").arg(i);
        for (const QString& v : rows[i])
            text += QLatin1Char('<') + v + QLatin1Char('>');
        out << text;
    }
    return out;
}

class LinkSimTest : public ::testing::Test {
protected:
    void Start(const char* overrides = "{}")
    {
        TSimScenario scenario;
        QString error;
        ASSERT_TRUE(MakeFastScenario(overrides, &scenario, &error)) << error.toStdString();
        module = std::make_unique<TSimModule>(scenario);
        ASSERT_TRUE(module->LoadErrors().isEmpty()) << module->LoadErrors().join(QLatin1Char('\n')).toStdString();
        auto ref = std::make_unique<TDeviceRef>(module->Device());
        device = ref.get();
        connector = std::make_shared<THIDConnector>(std::move(ref));
        connector->Start();
        host.SetConnector(connector);
        slot = std::make_unique<TDataSlot>(DataChannelIndex, smData, &host);
        slot->SetBindingTimeouts(TLinkTimeouts{2000, 2000, 1000, 1000});
        slot->Start();
        connector->Open(TConnectorConfig());
        ASSERT_TRUE(PumpUntil([&] { return connector->IsConnected() && slot->Channel() != nullptr; }));
    }

    void TearDown() override
    {
        TUiHandOver::BeginShutdown();
        for (std::thread& t : helpers)
            if (t.joinable())
                t.join();
        if (info)
            info->Stop();
        if (slot)
            slot->Stop();
        if (connector)
            connector->DoBeforeDestroy();
        info.reset();
        slot.reset();
        connector.reset();
        module.reset();
        TUiHandOver::EndShutdown();
    }

    // Queues a job and pumps until it ended (cleared, and a callback ran when it has one).
    bool RunQueued(const TJob& job, int timeoutMs = 10000)
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        TJob wrapped = job;
        const bool hasCallback = job.CallbackProcedure || job.CallbackProcedureCaseOfFailure;
        if (job.CallbackProcedure)
            wrapped.CallbackProcedure = [done, f = job.CallbackProcedure] { f(); *done = true; };
        if (job.CallbackProcedureCaseOfFailure)
            wrapped.CallbackProcedureCaseOfFailure = [done, f = job.CallbackProcedureCaseOfFailure] { f(); *done = true; };
        if (!slot->CreateJob(wrapped))
            return false;
        return PumpUntil([&] { return !slot->HasJob() && (!hasCallback || *done); }, timeoutMs);
    }

    // A job with callbacks that record which one ran and take the results.
    struct TOutcome {
        bool Success = false;
        bool Failure = false;
        QString Text;
        QStringList Lines;
    };
    // Jobs with a single text result leave the result lines alone: they may belong to a queued
    // read that a waiting request interrupted.
    TJob Job(TJobType type, TOutcome& outcome)
    {
        TJob job;
        job.JobType = type;
        const bool lines = type == jtMultiSelect || type == jtFollow;
        job.CallbackProcedure = [this, &outcome, lines] {
            outcome.Success = true;
            outcome.Text = slot->ResultText();
            if (lines)
                outcome.Lines = slot->Result();
        };
        job.CallbackProcedureCaseOfFailure = [this, &outcome, lines] {
            outcome.Failure = true;
            outcome.Text = slot->ResultText();
            if (lines)
                outcome.Lines = slot->Result();
        };
        return job;
    }

    // Logs in as the given level through the queue (the module wants a login for tables).
    void Login(const char* password = "9876")
    {
        TOutcome o;
        TJob job = Job(jtCheckPassword, o);
        job.Todo = Digest(password);
        job.SilentMode = true;
        ASSERT_TRUE(RunQueued(job));
        ASSERT_TRUE(o.Success) << o.Text.toStdString();
        module->ClearJournal();
    }

    QStringList Lines(const QStringList& lines, const QString& source) const { return LinesOf(lines, source); }
    QStringList ModuleRows(const QString& table, const QString& evqUid = QString(), int evqColumn = -1) const
    {
        return SimRows(*module, table, evqUid, evqColumn);
    }
    QStringList JournalWith(const QString& needle) const { return module->Journal().filter(needle); }

    void Later(int ms, std::function<void()> f)
    {
        helpers.emplace_back([ms, f] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            f();
        });
    }

    TLogCapture log;
    TFakeHost host;
    std::unique_ptr<TSimModule> module;
    TDeviceRef* device = nullptr;
    std::shared_ptr<THIDConnector> connector;
    std::unique_ptr<TDataSlot> slot;
    std::unique_ptr<TInformationSlot> info;
    std::vector<std::thread> helpers;
};
