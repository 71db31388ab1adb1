#pragma once
// The program's core as the window drives it (data modules, main controller, connection
// manager) on a temporary installation, linked to a simulated module over USB, or on loopback
// through the simulator's relay service or its UDP side: connect and read, write, and what the
// module was told. Test programs that use it link the simulator.

#include "ApplicationManager.h"
#include "Connection.Manager.h"
#include "DataModules.h"
#include "MainDM.h"
#include "Settings.h"
#include "Qiv.Connector.h"
#include "Sim.Qiv.h"
#include "Sim.Relay.h"
#include "Sim.Udp.h"
#include "Sim.Kestrel.h"
#include "Kestrel.Connector.h"
#include "TCP.Connector.h"
#include "UDP.Connector.h"
#include "TestEnvironment.h"
#include "link/LinkSimFixture.h"

#include <gtest/gtest.h>

#include <memory>

class ControllerSimTest : public ::testing::Test {
protected:
    // overrides: JSON laid over the fast default scenario (see MakeFastScenario); mode: the
    // link to the module (the relay service and the UDP side listen on free loopback ports).
    void Start(const char* overrides = "{}", TConnectionMode mode = cmUSB)
    {
        inst.InstallDataFiles();
        manager = std::make_unique<TApplicationManager>(QStringLiteral("VARN"), QStringLiteral("novaSET PRO"),
                                                        inst.Environment());
        TSimScenario scenario;
        QString error;
        ASSERT_TRUE(MakeFastScenario(overrides, &scenario, &error)) << error.toStdString();
        module = std::make_unique<TSimModule>(scenario);
        ASSERT_TRUE(module->LoadErrors().isEmpty()) << module->LoadErrors().join(QLatin1Char('\n')).toStdString();
        QString listenError;
        if (mode == cmVarnApi) {
            relay = std::make_unique<TSimRelayServer>(*module);
            ASSERT_TRUE(relay->Listen(0, &listenError)) << listenError.toStdString();
        } else if (mode == cmUDP) {
            udp = std::make_unique<TSimUdpServer>(*module);
            ASSERT_TRUE(udp->Listen(0, &listenError)) << listenError.toStdString();
        } else if (mode == cmQIV) {
            TSimQivOptions options;
            options.ModuleIdentifier = QivModuleIdentifier;
            qiv = std::make_unique<TSimQivServer>(*module, options);
            ASSERT_TRUE(qiv->Listen(0, &listenError)) << listenError.toStdString();
        }
        if (mode == cmKestrel) {
            kestrel = std::make_unique<TSimKestrelServer>(*module);
            ASSERT_TRUE(kestrel->Listen(0, &listenError)) << listenError.toStdString();
        }
        modules = std::make_unique<TDataModules>();
        link = std::make_unique<TConnectionManager>([this](TConnectionMode m) -> std::shared_ptr<TConnector> {
            switch (m) {
            case cmUSB: return std::make_shared<THIDConnector>(std::make_unique<TDeviceRef>(module->Device()));
            case cmVarnApi: return std::make_shared<TTCPConnector>();
            case cmUDP: return std::make_shared<TUDPConnector>();
            case cmQIV: return std::make_shared<TQivConnector>();
            case cmKestrel: {
                // A lost module is reached again at once rather than after the 10 s interval.
                auto client = std::make_unique<TKestrelClient>();
                TKestrelTimings timings;
                timings.RetryInterval = std::chrono::milliseconds(200);
                client->SetTimings(timings);
                return std::make_shared<TKestrelConnector>(std::move(client));
            }
            default: return nullptr;
            }
        });
        link->Start();
        if (mode != cmUSB)
            link->SetConnectionMode(mode);
        modules->ConnectLink(*link);
        modules->Main->ShowMessage = [this](TMessageType, const QString& text) { messages << text; };
        manager->m_InitPhase = false;
    }

    void TearDown() override
    {
        link.reset();
        relay.reset();
        udp.reset();
        qiv.reset();
        kestrel.reset();
        modules.reset();
        module.reset();
        manager.reset();
    }

    TdmMain& Main() { return *modules->Main; }
    TSettings& Settings() { return *modules->Main->Settings(); }

    // Connects with the password (none: nullptr) and waits until the connect sequence and its
    // read are over.
    bool ConnectAndRead(const char* password)
    {
        modules->Main->DoBeforeConnect();
        link->Connect(password ? Digest(password) : QString(), Config());
        return PumpUntil([&] {
            return link->Connected() && !link->Connecting() && link->ProgressbarTransferMode() == tmNone
                   && Settings().AsInteger(QStringLiteral("READ_WRITE_OPERATION_STATUS")) == 0
                   && !link->DataSlot()->HasJob();
        }, 20000);
    }

    // Connects with the config and waits until the attempt has ended without a link; the error
    // message it ended with (empty when it did not end so in time).
    QString ConnectUntilRefused(const TConnectorConfig& config, int timeoutMs = 10000)
    {
        modules->Main->DoBeforeConnect();
        link->Connect(Digest("9876"), config);
        QString text;
        const bool ended = PumpUntil([&] {
            TMessageType type = mtNone;
            if (link->DataSlot()->TakeMessage(type, text))
                EXPECT_EQ(type, mtError);
            return !text.isEmpty() && !link->Connecting() && !link->Connected() && link->ProgressbarTransferMode() == tmNone;
        }, timeoutMs);
        return ended ? text : QString();
    }

    // What the window hands the manager for the test's link.
    TConnectorConfig Config() const
    {
        TConnectorConfig config;
        if (relay) {
            config.ServerAddress = QStringLiteral("127.0.0.1");
            config.ServerPort = relay->Port();
            config.SimIdentifier = QStringLiteral("8936304419071234567");
        }
        if (udp)
            config.ModuleIpAddress = QStringLiteral("127.0.0.1:%1").arg(udp->Port());
        if (qiv) {
            // Group "A5", module "123", as the window forms them.
            config.ServerAddress = QStringLiteral("127.0.0.1");
            config.ServerPort = qiv->Port();
            config.GroupIdentifier = QStringLiteral("0BA");
            config.OwnIdentifier = 0x0BAFFE;
            config.ModuleIdentifier = QivModuleIdentifier;
        }
        if (kestrel) {
            config.ServerAddress = QStringLiteral("127.0.0.1");
            config.ServerPort = kestrel->Port();
            config.PartnerIdentifier = QStringLiteral("0000");
            config.ModuleMacAddress = QStringLiteral("0A:1B:2C:3D:4E:5F");
        }
        return config;
    }

    // What the Read command starts, waited for until it is over.
    bool Read()
    {
        Settings().SetValue(QStringLiteral("READ_WRITE_OPERATION_STATUS"), 1);
        modules->Main->ReadTables();
        return PumpUntil([&] {
            return Settings().AsInteger(QStringLiteral("READ_WRITE_OPERATION_STATUS")) == 0 && !link->DataSlot()->HasJob();
        }, 20000);
    }

    // What the Write command starts, waited for until it is over.
    bool Write()
    {
        Settings().SetValue(QStringLiteral("READ_WRITE_OPERATION_STATUS"), 1);
        modules->Main->WriteTables();
        return PumpUntil([&] {
            return Settings().AsInteger(QStringLiteral("READ_WRITE_OPERATION_STATUS")) == 0 && !link->DataSlot()->HasJob();
        }, 20000);
    }

    TLogCapture capture;
    TTestInstallation inst;
    std::unique_ptr<TApplicationManager> manager;
    std::unique_ptr<TSimModule> module;
    std::unique_ptr<TSimRelayServer> relay;
    std::unique_ptr<TSimUdpServer> udp;
    std::unique_ptr<TSimQivServer> qiv;
    static constexpr uint32_t QivModuleIdentifier = 0x0BA123;
    std::unique_ptr<TSimKestrelServer> kestrel;
    std::unique_ptr<TDataModules> modules;
    std::unique_ptr<TConnectionManager> link;
    QStringList messages;
};
