#pragma once
// The program's core as the window drives it (data modules, main controller, connection
// manager) on a temporary installation, linked over USB to a simulated module: connect and
// read, write, and what the module was told. Test programs that use it link the simulator.

#include "ApplicationManager.h"
#include "Connection.Manager.h"
#include "DataModules.h"
#include "MainDM.h"
#include "Settings.h"
#include "TestEnvironment.h"
#include "link/LinkSimFixture.h"

#include <gtest/gtest.h>

#include <memory>

class ControllerSimTest : public ::testing::Test {
protected:
    // overrides: JSON laid over the fast default scenario (see MakeFastScenario).
    void Start(const char* overrides = "{}")
    {
        inst.InstallDataFiles();
        manager = std::make_unique<TApplicationManager>(QStringLiteral("VARN"), QStringLiteral("novaSET PRO"),
                                                        inst.Environment());
        TSimScenario scenario;
        QString error;
        ASSERT_TRUE(MakeFastScenario(overrides, &scenario, &error)) << error.toStdString();
        module = std::make_unique<TSimModule>(scenario);
        ASSERT_TRUE(module->LoadErrors().isEmpty()) << module->LoadErrors().join(QLatin1Char('\n')).toStdString();
        modules = std::make_unique<TDataModules>();
        link = std::make_unique<TConnectionManager>([this](TConnectionMode mode) -> std::shared_ptr<TConnector> {
            if (mode != cmUSB)
                return nullptr;
            return std::make_shared<THIDConnector>(std::make_unique<TDeviceRef>(module->Device()));
        });
        link->Start();
        modules->ConnectLink(*link);
        modules->Main->ShowMessage = [this](TMessageType, const QString& text) { messages << text; };
        manager->m_InitPhase = false;
    }

    void TearDown() override
    {
        link.reset();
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
        link->Connect(password ? Digest(password) : QString(), TConnectorConfig());
        return PumpUntil([&] {
            return link->Connected() && !link->Connecting() && link->ProgressbarTransferMode() == tmNone
                   && Settings().AsInteger(QStringLiteral("READ_WRITE_OPERATION_STATUS")) == 0
                   && !link->DataSlot()->HasJob();
        }, 20000);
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
    std::unique_ptr<TDataModules> modules;
    std::unique_ptr<TConnectionManager> link;
    QStringList messages;
};
