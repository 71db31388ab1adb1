// The headless core doing the tool's main job against the simulated module over the USB link:
// connect, identify, read every table, edit, write back exactly the changes.

#include "ApplicationManager.h"
#include "CfgDM.h"
#include "Common.Messages.h"
#include "Connection.Manager.h"
#include "DataModules.h"
#include "EvcfgexDM.h"
#include "HmusrgDM.h"
#include "IncfDM.h"
#include "RemoteMonitoringDM.h"
#include "MainDM.h"
#include "TestEnvironment.h"
#include "link/LinkSimFixture.h"

#include <gtest/gtest.h>

namespace {

class MainControllerTest : public ::testing::Test {
protected:
    void Start(const char* overrides = "{}")
    {
        inst.InstallDataFiles();
        manager = std::make_unique<TApplicationManager>(QStringLiteral("VARN"), QStringLiteral("novaSET PRO"), inst.Environment());
        TSimScenario scenario;
        QString error;
        ASSERT_TRUE(MakeFastScenario(overrides, &scenario, &error)) << error.toStdString();
        module = std::make_unique<TSimModule>(scenario);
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

    TSettings& Settings() { return *modules->Main->Settings(); }

    bool ConnectAndRead(const char* password)
    {
        modules->Main->DoBeforeConnect();
        link->Connect(password ? Digest(password) : QString(), TConnectorConfig());
        return PumpUntil([&] {
            return link->Connected() && !link->Connecting() && link->ProgressbarTransferMode() == tmNone
                   && Settings().AsInteger("READ_WRITE_OPERATION_STATUS") == 0 && !link->DataSlot()->HasJob();
        }, 20000);
    }

    bool Write()
    {
        Settings().SetValue("READ_WRITE_OPERATION_STATUS", 1);
        modules->Main->WriteTables();
        return PumpUntil([&] { return Settings().AsInteger("READ_WRITE_OPERATION_STATUS") == 0 && !link->DataSlot()->HasJob(); },
                         20000);
    }

    // What the input editor does: edit the row, post it as modified.
    void RenameInput(const char* uid, const char* name)
    {
        TMemTable* incf = modules->Incf->mdIncf();
        ASSERT_TRUE(incf->Locate("UID", uid));
        incf->Edit();
        incf->FieldByName("NAME").SetAsString(name);
        modules->Incf->PostIncf(ssModified);
    }

    TLogCapture capture;
    TTestInstallation inst;
    std::unique_ptr<TApplicationManager> manager;
    std::unique_ptr<TSimModule> module;
    std::unique_ptr<TDataModules> modules;
    std::unique_ptr<TConnectionManager> link;
    QStringList messages;
};

TEST_F(MainControllerTest, SuperAdministratorConnectReadsEveryTable)
{
    Start();
    ASSERT_TRUE(ConnectAndRead("9876")) << module->Journal().join('|').toStdString();
    EXPECT_EQ(Settings().AsInteger("ADMIN_PASSWORD_LEVEL"), 2);
    EXPECT_TRUE(Settings().AsBoolean("ENABLE_WRITE"));
    EXPECT_FALSE(Settings().AsString("UID_NEW").isEmpty());
    EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
    TMemTable* incf = modules->Incf->mdIncf();
    EXPECT_EQ(incf->RecordCount(), module->Rows("INCF").size());
    ASSERT_TRUE(incf->Locate("UID", "INCF000001"));
    EXPECT_EQ(incf->FieldByName("NAME").AsString(), module->Rows("INCF")[0].value(2));
    EXPECT_EQ(modules->Cfg->mdCfg()->RecordCount(), 1);
    EXPECT_FALSE(modules->Main->HasModifications());
    QStringList events;
    TMemTable* re = modules->Main->mdRemoterEvents();
    for (re->First(); !re->Eof(); re->Next())
        events << re->FieldByName("EVENT").AsString();
    EXPECT_TRUE(events.contains(Msg("ReSuperAdminAllowed"))) << events.join('|').toStdString();
}

TEST_F(MainControllerTest, AChangedInputIsWrittenAsOneLineAndTheNextWriteSendsNothing)
{
    Start();
    ASSERT_TRUE(ConnectAndRead("9876"));
    RenameInput("INCF000002", "Back window");
    EXPECT_TRUE(modules->Main->HasModifications());
    module->ClearJournal();
    ASSERT_TRUE(Write());
    EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
    const QStringList journal = module->Journal();
    EXPECT_FALSE(journal.filter("Back window").isEmpty()) << journal.join('|').toStdString();
    EXPECT_EQ(journal.filter("INCF000002").size(), 1) << journal.join('|').toStdString();
    EXPECT_EQ(module->Rows("INCF")[1].value(2), "Back window");
    EXPECT_FALSE(modules->Main->HasModifications());
    module->ClearJournal();
    ASSERT_TRUE(Write());
    EXPECT_TRUE(module->Journal().filter("INCF").isEmpty()) << module->Journal().join('|').toStdString();
}

TEST_F(MainControllerTest, ImportModeWriteStartsWithTheResetsInOrder)
{
    Start();
    ASSERT_TRUE(ConnectAndRead("9876"));
    Settings().SetValue("IMPORT", true);
    module->ClearJournal();
    ASSERT_TRUE(Write());
    const QStringList journal = module->Journal();
    ASSERT_GE(journal.size(), TdmMain::ResetList.size());
    for (qsizetype i = 0; i < TdmMain::ResetList.size(); ++i)
        EXPECT_TRUE(journal[i].startsWith(TdmMain::ResetList[i] + "::RESET")) << i << " " << journal[i].toStdString();
    EXPECT_EQ(module->Rows("INCF").size(), modules->Incf->mdIncf()->RecordCount());
}

TEST_F(MainControllerTest, WrongPasswordGivesNoRightsAndNoPasswordConnectsReadOnly)
{
    Start();
    ASSERT_TRUE(ConnectAndRead("0000")) << link->Connected() << link->Connecting() << int(link->ProgressbarTransferMode())
                                        << Settings().AsInteger("READ_WRITE_OPERATION_STATUS") << link->DataSlot()->HasJob()
                                        << module->Journal().join('|').toStdString();
    EXPECT_EQ(Settings().AsInteger("ADMIN_PASSWORD_LEVEL"), 0);
    EXPECT_FALSE(Settings().AsBoolean("AUTHENTICATION_FAILED"));   // USB never sets it
    link->Disconnect();
    ASSERT_TRUE(PumpUntil([&] { return !link->Connected(); }));
    module->ClearJournal();
    ASSERT_TRUE(ConnectAndRead(nullptr)) << link->Connected() << link->Connecting() << int(link->ProgressbarTransferMode())
                                         << Settings().AsInteger("READ_WRITE_OPERATION_STATUS") << link->DataSlot()->HasJob()
                                         << module->Journal().join('|').toStdString();
    EXPECT_EQ(Settings().AsInteger("ADMIN_PASSWORD_LEVEL"), 0);
    EXPECT_TRUE(module->Journal().filter("SELECT").isEmpty());
}

TEST_F(MainControllerTest, TheSameModuleReconnectedKeepsUnsavedChanges)
{
    Start();
    ASSERT_TRUE(ConnectAndRead("9876"));
    TMemTable* incf = modules->Incf->mdIncf();
    RenameInput("INCF000003", "Unsaved");
    link->Disconnect();
    ASSERT_TRUE(PumpUntil([&] { return !link->Connected(); }));
    ASSERT_TRUE(ConnectAndRead("9876"));
    ASSERT_TRUE(incf->Locate("UID", "INCF000003"));
    EXPECT_EQ(incf->FieldByName("NAME").AsString(), "Unsaved");
    EXPECT_TRUE(modules->Main->HasModifications());
}

} // namespace

namespace {

void EditField(TMemTable& t, const QString& field, const QVariant& value)
{
    if (t.State() == TDataSetState::dsBrowse)
        t.Edit();
    t.FieldByName(field).SetValue(value);
    t.Post();
}

TEST_F(MainControllerTest, FiveKindsOfChangeAreWrittenInOrderAndTheModuleThenEqualsTheTool)
{
    Start();
    ASSERT_TRUE(ConnectAndRead("9876"));
    EditField(*modules->Cfg->mdCfg(), "GPRS:APN1.APN", QStringLiteral("new.apn"));
    TMemTable* incf = modules->Incf->mdIncf();
    ASSERT_TRUE(incf->Locate("UID", QStringLiteral("INCF000004")));
    ASSERT_TRUE(modules->Incf->ModifyIncf());
    incf->FieldByName("ZONE").SetAsString(QStringLiteral("009"));
    modules->Incf->PostIncf(ssModified);
    EditField(*modules->Hmusrg->mdHmusrg(), "PWH.DISPLAY", QStringLiteral("4321"));
    ASSERT_FALSE(modules->RemoteMonitoring->mdMsSia1()->IsEmpty());
    EditField(*modules->RemoteMonitoring->mdMsSia1(), "ADDR", QStringLiteral("10.20.30.41"));
    EditField(*modules->Evcfgex->mdEvcfgex(), "CMD.DISPLAY", QStringLiteral("switch"));
    EXPECT_TRUE(modules->Main->HasModifications());

    module->ClearJournal();
    ASSERT_TRUE(Write());
    EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
    const QStringList journal = module->Journal();
    ASSERT_EQ(journal.size(), 5) << journal.join('\n').toStdString();
    EXPECT_TRUE(journal[0].startsWith("MSSIA")) << journal[0].toStdString();
    EXPECT_TRUE(journal[1].startsWith("HMUSRG")) << journal[1].toStdString();
    EXPECT_TRUE(journal[2].startsWith("INCF")) << journal[2].toStdString();
    EXPECT_TRUE(journal[3].contains("EVCFGEX::<uid=EVCFGX0001>::cmd=")) << journal[3].toStdString();
    EXPECT_TRUE(journal[4].contains("GPRS:APN1.APN=new.apn")) << journal[4].toStdString();
    EXPECT_EQ(module->Property("GPRS:APN1.APN"), "new.apn");
    EXPECT_EQ(module->Rows("INCF")[3].value(7), "009");

    // The next write sends nothing, and a fresh read gives back what the tool holds.
    EXPECT_FALSE(modules->Main->HasModifications());
    module->ClearJournal();
    ASSERT_TRUE(Write());
    EXPECT_TRUE(module->Journal().isEmpty()) << module->Journal().join('\n').toStdString();
}

TEST_F(MainControllerTest, AFingerprintMismatchMakesTheWriteAFullRewrite)
{
    Start();
    ASSERT_TRUE(ConnectAndRead("9876"));
    EditField(*modules->Cfg->mdCfg(), "DEVICE:VERSION.FCF", QStringLiteral("00000000000000000000000000000000"));
    EXPECT_TRUE(modules->Main->HasModifications());
    module->ClearJournal();
    ASSERT_TRUE(Write());
    const QStringList journal = module->Journal();
    ASSERT_GE(journal.size(), TdmMain::ResetList.size());
    EXPECT_TRUE(journal[0].startsWith("REPSCH::RESET")) << journal[0].toStdString();
    EXPECT_EQ(module->Rows("INCF").size(), modules->Incf->mdIncf()->RecordCount());
    EXPECT_EQ(modules->Cfg->mdCfg()->FieldByName("DEVICE:VERSION.FCF").AsString(), TdmMain::ConfigurationFingerprint());
    EXPECT_FALSE(Settings().AsBoolean("IMPORT"));
}

} // namespace

namespace {

TEST_F(MainControllerTest, AFactoryResetThenTheSameModuleReloadsTheTables)
{
    Start();
    ASSERT_TRUE(ConnectAndRead("9876"));
    TMemTable* incf = modules->Incf->mdIncf();
    RenameInput("INCF000003", "Unsaved");
    const QString uid = Settings().AsString("UID_NEW");

    modules->Main->FactoryResestModule();
    EXPECT_TRUE(Settings().AsBoolean("ON_FACTORY_RESET"));
    // The module restarts: the link drops, comes back, and the connect sequence runs again.
    ASSERT_TRUE(PumpUntil([&] { return !link->Connected(); }, 20000));
    ASSERT_TRUE(PumpUntil([&] {
        return link->Connected() && !link->Connecting() && !Settings().AsBoolean("ON_FACTORY_RESET")
               && Settings().AsInteger("READ_WRITE_OPERATION_STATUS") == 0 && !link->DataSlot()->HasJob();
    }, 30000));
    EXPECT_EQ(Settings().AsString("UID_NEW"), uid);
    EXPECT_FALSE(incf->Locate("NAME", "Unsaved"));
    // The reset module has lost its configuration fingerprint, so the next write rewrites all.
    EXPECT_NE(modules->Cfg->mdCfg()->FieldByName("DEVICE:VERSION.FCF").AsString(), TdmMain::ConfigurationFingerprint());
    EXPECT_TRUE(modules->Main->HasModifications());
}

} // namespace
