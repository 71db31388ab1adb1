// Connect to the simulated module over the production USB link and read every table, then write
// one changed property; prints name=value lines. The ideal time of a run is the shortest the
// simulator's link model allows for its exchanges (TLinkIdeal), printed with its parts.

#include "BenchSupport.h"
#include "CfgDM.h"
#include "Common.MD5.h"
#include "Common.UiHandOver.h"
#include "Connection.Manager.h"
#include "DataModules.h"
#include "HID.Connector.h"
#include "MainDM.h"
#include "Sim.Module.h"
#include "Sim.Scenario.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <cstdio>

namespace {

} // namespace

// The connect and read run first, and the one-property write after it, because the write changes a
// table the read filled.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    TTestInstallation inst;
    inst.InstallDataFiles();
    TApplicationManager manager(QStringLiteral("VARN"), QStringLiteral("novaSET PRO"), inst.Environment());

    TSimScenario scenario;
    QString error;
    // One report per millisecond gives TLinkIdeal an interval of 1.0 ms, and each answered line
    // adds 2 ms of latency plus any per-text extras.
    if (!TSimScenario::FromJson(R"({"base": "default.json", "link": {"latencyMs": 2, "reportsPerMs": 1},
                                    "autoDelivery": {"enabled": false}})", &scenario, &error)) {
        std::fprintf(stderr, "scenario: %s\n", qPrintable(error));
        return 1;
    }
    TSimModule module(scenario);
    // Set by the connector factory below, which keeps a pointer to the counting device the
    // connector owns.
    TCountingDevice* counter = nullptr;
    auto modules = std::make_unique<TDataModules>();
    auto link = std::make_unique<TConnectionManager>([&](TConnectionMode mode) -> std::shared_ptr<TConnector> {
        if (mode != cmUSB)
            return nullptr;
        auto device = std::make_unique<TCountingDevice>(module.Device());
        counter = device.get();
        return std::make_shared<THIDConnector>(std::move(device));
    });
    link->Start();
    modules->ConnectLink(*link);
    manager.m_InitPhase = false;
    TSettings& settings = *modules->Main->Settings();

    // Connect and read.
    module.ClearJournal();
    counter->StreamBytes = 0;
    // The statistics and the cleared journal bound the connect and read for TLinkIdeal::Of.
    TSimLinkStats linkBefore = module.SimDevice()->Stats();
    QElapsedTimer t;
    t.start();
    link->Connect(THasherMD5::HashMD5(QStringLiteral("9876")), TConnectorConfig());
    const bool read = Pump([&] {
        return link->Connected() && !link->Connecting() && settings.AsBoolean(QStringLiteral("ENABLE_WRITE"))
               && settings.AsInteger(QStringLiteral("READ_WRITE_OPERATION_STATUS")) == 0 && !link->DataSlot()->HasJob();
    }, 120000);
    // The wall time covers the whole connect handshake and the table read.
    const double connectMs = double(t.nsecsElapsed()) / 1e6;
    if (!read) {
        std::fprintf(stderr, "the read did not finish\n");
        return 1;
    }
    // Every line the module journaled since the clear, firmware chunks included.
    const qsizetype connectExchanges = module.Journal().size();
    const TLinkIdeal connectIdeal = TLinkIdeal::Of(module, linkBefore);
    std::printf("connect_to_tables_ms=%.1f\n", connectMs);
    std::printf("connect_exchanges=%lld\n", static_cast<long long>(connectExchanges));
    std::printf("connect_stream_bytes=%lld\n", static_cast<long long>(counter->StreamBytes));
    connectIdeal.Print("connect");
    // For example, 1200 ms measured against an 800 ms ideal prints 1.500.
    std::printf("connect_read_ratio=%.3f\n", connectMs / connectIdeal.TotalMs());

    // One changed property.
    TMemTable* cfg = modules->Cfg->mdCfg();
    TField* changed = nullptr;
    // Picks the first field tagged 1 that holds a string and whose name has no PIN in it.
    for (TField* f : cfg->Fields())
        if (f->Tag() == 1 && f->DataType() == TFieldType::ftString && !f->FieldName().contains(QStringLiteral("PIN"))) {
            changed = f;
            break;
        }
    if (!changed) {
        std::fprintf(stderr, "no property to change\n");
        return 1;
    }
    // Edit is called only from browse; Post then stores the change in the table.
    if (cfg->State() == TDataSetState::dsBrowse)
        cfg->Edit();
    // Keeps at most Size - 1 characters and appends "x", so the value still fits: with a size of
    // 20, "abc" becomes "abcx" and a 20-character value keeps 19 plus "x".
    changed->SetAsString(changed->AsString().left(changed->Size() - 1) + QStringLiteral("x"));
    cfg->Post();
    module.ClearJournal();
    counter->StreamBytes = 0;
    linkBefore = module.SimDevice()->Stats();
    t.restart();
    // The status is set to 1 before the write, and the wait below treats the write as done once it
    // is back to 0 with no job queued.
    settings.SetValue(QStringLiteral("READ_WRITE_OPERATION_STATUS"), 1);
    modules->Main->WriteTables();
    const bool written = Pump([&] {
        return settings.AsInteger(QStringLiteral("READ_WRITE_OPERATION_STATUS")) == 0 && !link->DataSlot()->HasJob();
    }, 60000);
    const double writeMs = double(t.nsecsElapsed()) / 1e6;
    if (!written) {
        std::fprintf(stderr, "the write did not finish\n");
        return 1;
    }
    const qsizetype writeExchanges = module.Journal().size();
    std::printf("write_one_change_ms=%.1f\n", writeMs);
    std::printf("write_one_change_exchanges=%lld\n", static_cast<long long>(writeExchanges));
    const TLinkIdeal writeIdeal = TLinkIdeal::Of(module, linkBefore);
    writeIdeal.Print("write_one_change");
    std::printf("write_one_change_ratio=%.3f\n", writeMs / writeIdeal.TotalMs());

    // Same teardown order as the read's setup in reverse: the link first, then the data modules.
    link.reset();
    modules.reset();
    return 0;
}
