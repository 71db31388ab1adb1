// Connecting from the Connection mode page the way a person does it: mode button, server list
// stepped with the keyboard, identifier and password typed, Enter in the password. The module
// sits behind the simulator's QIV server, Kestrel server and cloud relay, each registered as a
// server of the registry, and the registry file is read back with its own SQL.

#include "Common.AES.h"
#include "FieldEdit.h"
#include "Kestrel.Connector.h"
#include "Main.Actions.h"
#include "Main.Connection.h"
#include "ModuleManagerDM.h"
#include "Qiv.Connector.h"
#include "Sim.Kestrel.h"
#include "Sim.Qiv.h"
#include "Sim.Relay.h"
#include "TCP.Connector.h"
#include "UiTestSupport.h"
#include "registry/RegistryFixture.h"

#include <QAction>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// The QIV server's group (its password): the group code 0DA goes before the module's digits.
const QString kGroup = QStringLiteral("A3BC-DEF0-1234-5678-9ABC");

class ConnectGesturesTest : public MainWindowTest {
protected:
    void StartWithServers()
    {
        networkConnectors = [](TConnectionMode mode) -> std::shared_ptr<TConnector> {
            if (mode == cmQIV)
                return std::make_shared<TQivConnector>();
            if (mode == cmVarnApi)
                return std::make_shared<TTCPConnector>();
            if (mode != cmKestrel)
                return nullptr;
            auto client = std::make_unique<TKestrelClient>();
            TKestrelTimings timings;
            timings.RetryInterval = std::chrono::milliseconds(100);
            client->SetTimings(timings);
            return std::make_shared<TKestrelConnector>(std::move(client));
        };
        Start();
        TSimQivOptions options;
        options.ModuleIdentifier = 0x0DAA1F;
        qiv = std::make_unique<TSimQivServer>(*module, options);
        kestrel = std::make_unique<TSimKestrelServer>(*module);
        relay = std::make_unique<TSimRelayServer>(*module);
        QString error;
        ASSERT_TRUE(qiv->Listen(0, &error)) << error.toStdString();
        ASSERT_TRUE(kestrel->Listen(0, &error)) << error.toStdString();
        ASSERT_TRUE(relay->Listen(0, &error)) << error.toStdString();
        qivServer = AddServer(TdmModuleManager::ReceivingServerType, "Alarm centre", qiv->Port(), 1, kGroup);
        kestrelServer = AddServer(TdmModuleManager::ReceivingServerType, "Kestrel centre", kestrel->Port(), 0, QString());
        cloudServer = AddServer(TdmModuleManager::CloudServerType, "Local relay", relay->Port(), 0, QString());
    }
    void TearDown() override
    {
        // They hold the module.
        qiv.reset();
        kestrel.reset();
        relay.reset();
        MainWindowTest::TearDown();
    }

    TdmModuleManager& Registry() { return *modules->ModuleManager; }
    TConnectionPage* Page() { return window->ConnectionPage(); }

    QString AddServer(const char* type, const char* name, int port, int protocol, const QString& group)
    {
        Registry().AppendServer();
        Registry().mdServer()->FieldByName("UID_SERVER_TYPE").SetAsString(QLatin1String(type));
        Registry().mdServer()->FieldByName("NAME").SetAsString(QLatin1String(name));
        TMemTable* config = QLatin1String(type) == QLatin1String(TdmModuleManager::CloudServerType) ? Registry().mdServerConfigCloud()
                                                                                                   : Registry().mdServerConfigKestrel();
        config->FieldByName("ADDRESS").SetAsString("127.0.0.1");
        config->FieldByName("PORT").SetValue(port);
        if (config == Registry().mdServerConfigKestrel()) {
            config->FieldByName("PROTOCOL").SetValue(protocol);
            config->FieldByName("PASSWORD").SetAsString(group);
        }
        const QString uid = Registry().mdServer()->FieldByName("UID").AsString();
        Registry().PostServer();
        return uid;
    }

    // A click puts the focus where the mouse is.
    void ClickInto(QWidget* w)
    {
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(4, w->height() / 2));
        ASSERT_EQ(window->focusWidget(), w) << w->objectName().toStdString();
    }
    void TypeInto(QLineEdit* e, const QString& text)
    {
        ASSERT_NO_FATAL_FAILURE(ClickInto(e));
        QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
        if (text.isEmpty())
            QTest::keyClick(e, Qt::Key_Delete);
        else
            QTest::keyClicks(e, text);
    }
    // From the identifier, Shift+Tab goes back through the server list to the module list; the
    // arrow keys step through a list from its top until the entry is chosen.
    void ChooseWithKeys(int mode, TLookupCombo* list, int backtabs, const QString& key)
    {
        ASSERT_NO_FATAL_FAILURE(ClickInto(Page()->IdentifierEditor(mode)));
        for (int i = 0; i < backtabs; ++i)
            QTest::keyClick(window->focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        ASSERT_EQ(window->focusWidget(), list);
        QTest::keyClick(list, Qt::Key_Home);
        for (int i = 0; i < list->count() && list->currentData().toString() != key; ++i)
            QTest::keyClick(list, Qt::Key_Down);
        ASSERT_EQ(list->currentData().toString(), key);
    }
    void PressEnterInPassword()
    {
        ASSERT_NO_FATAL_FAILURE(ClickInto(Page()->PasswordEditor()));
        QTest::keyClick(Page()->PasswordEditor(), Qt::Key_Return);
    }
    bool ConnectedAndRead()
    {
        return PumpUntil([&] {
            return window->Connected() && !link->Connecting() && link->ProgressbarTransferMode() == tmNone
                   && Settings().AsInteger("READ_WRITE_OPERATION_STATUS") == 0 && !link->DataSlot()->HasJob() && !window->Disabled();
        }, 20000);
    }
    void DisconnectAndWait()
    {
        window->Actions()->Get("actDisconnect")->trigger();
        ASSERT_TRUE(PumpUntil([&] { return !window->Connected() && !link->Connected() && !window->Disabled(); }, 10000));
    }
    QList<QVariantMap> ModulesOf(const QString& server)
    {
        TRawDatabase raw(manager->m_UserCommonDataPath + QStringLiteral("/ModuleManager.mm3"));
        return raw.Rows(QStringLiteral("SELECT * FROM MODULE WHERE UID_SERVER = ?"), {server});
    }

    TMessageRecorder messages;
    std::unique_ptr<TSimQivServer> qiv;
    std::unique_ptr<TSimKestrelServer> kestrel;
    std::unique_ptr<TSimRelayServer> relay;
    QString qivServer, kestrelServer, cloudServer;
};

// The server chosen, the identifier typed rather than taken from the registry's list: Connect
// reaches the module and registers it under that server with the typed identifier and password;
// connecting again finds the entry instead of adding a second one. The mode's module choice
// stays empty: only a module taken from the registry sets it.
TEST_F(ConnectGesturesTest, ATypedIdentifierConnectsAndIsRegisteredOnce)
{
    StartWithServers();
    struct TCase {
        TConnectionMode Mode;
        QString Server;
        const char* Typed;
        const char* Stored;
        const char* ModuleSetting;
    };
    const TCase cases[] = {
        {cmQIV, qivServer, "a1f", "A1F", "QIV_MODULE"},
        {cmKestrel, kestrelServer, "0a:1b:2c:3d:4e:5f", "0A:1B:2C:3D:4E:5F", "KESTREL_MODULE"},
        {cmVarnApi, cloudServer, "aa:bb:cc:dd:ee:01", "AA:BB:CC:DD:EE:01", "VARNAPI_MODULE"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Stored);
        messages.Clear();
        QTest::mouseClick(Page()->ModeButton(c.Mode), Qt::LeftButton);
        ASSERT_EQ(window->ConnectionModeValue(), int(c.Mode));
        ASSERT_NO_FATAL_FAILURE(ChooseWithKeys(c.Mode, Page()->ServerCombo(c.Mode), 1, c.Server));
        ASSERT_NO_FATAL_FAILURE(TypeInto(Page()->IdentifierEditor(c.Mode), QLatin1String(c.Typed)));
        ASSERT_NO_FATAL_FAILURE(TypeInto(Page()->PasswordEditor(), "9876"));
        QTest::keyClick(Page()->PasswordEditor(), Qt::Key_Return);
        ASSERT_TRUE(ConnectedAndRead()) << messages.Texts().join('|').toStdString();

        QList<QVariantMap> rows = ModulesOf(c.Server);
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows[0].value("IDENTIFIER").toString(), QLatin1String(c.Stored));
        EXPECT_EQ(rows[0].value("NAME").toString(), QLatin1String(c.Stored));
        EXPECT_EQ(rows[0].value("UID_MODULE_TYPE").toString(), QLatin1String(TdmModuleManager::ModuleType));
        EXPECT_EQ(TEncryptionAES::DecryptPassword(rows[0].value("PASSWORD").toString()), "9876");
        EXPECT_TRUE(Settings().AsString(QLatin1String(c.ModuleSetting)).isEmpty());
        DisconnectAndWait();

        ASSERT_NO_FATAL_FAILURE(PressEnterInPassword());
        ASSERT_TRUE(ConnectedAndRead()) << messages.Texts().join('|').toStdString();
        EXPECT_EQ(ModulesOf(c.Server).size(), 1);
        DisconnectAndWait();
    }
    EXPECT_EQ(qiv->Received().value(0), "AUTH 0DAFFE>0DAA1F ok") << qiv->Received().join('|').toStdString();
}

// A registry entry written by another program can hold a QIV identifier that is not three hex
// digits; chosen from the list it is refused at Connect, as the command-line program refuses it,
// and nothing reaches the server.
TEST_F(ConnectGesturesTest, AChosenModuleWithAnIdentifierOfTheWrongFormIsRefusedAtConnect)
{
    StartWithServers();
    Registry().AppendModule();
    Registry().mdModule()->FieldByName("NAME").SetAsString("Foreign");
    Registry().mdModule()->FieldByName("IDENTIFIER").SetAsString("A1FF");
    Registry().mdModule()->FieldByName("UID_SERVER").SetAsString(qivServer);
    Registry().SetModulePassword("9876");
    const QString foreign = Registry().mdModule()->FieldByName("UID").AsString();
    Registry().PostModule();

    QTest::mouseClick(Page()->ModeButton(cmQIV), Qt::LeftButton);
    ASSERT_NO_FATAL_FAILURE(ChooseWithKeys(cmQIV, Page()->ModuleCombo(cmQIV), 2, foreign));
    ASSERT_EQ(Settings().AsString("QIV_IDENTIFIER"), "A1FF");
    ASSERT_NO_FATAL_FAILURE(PressEnterInPassword());
    ASSERT_TRUE(PumpUntil([&] { return messages.Contains(Msg("WrongModuleIdentifierWarning")); }, 3000))
        << messages.Texts().join('|').toStdString();
    QTest::qWait(300);
    EXPECT_FALSE(link->Connecting() || link->Connected());
    EXPECT_TRUE(window->Actions()->Get("actConnect")->isEnabled());
    EXPECT_TRUE(qiv->Received().isEmpty()) << qiv->Received().join('|').toStdString();
}

// Enter in the administrator password runs Connect, but only with a password in it.
TEST_F(ConnectGesturesTest, EnterInTheAdministratorPasswordConnectsOnlyWhenItHoldsOne)
{
    Start();
    TFieldLineEdit* password = Page()->PasswordEditor();
    ASSERT_EQ(window->ConnectionModeValue(), int(cmUSB));

    // Enter stays with the password: the group around it does not fold away and hide it.
    ASSERT_NO_FATAL_FAILURE(TypeInto(password, QString()));
    QTest::keyClick(password, Qt::Key_Return);
    QTest::qWait(300);
    EXPECT_TRUE(password->isVisible());
    EXPECT_TRUE(messages.Texts().isEmpty()) << messages.Texts().join('|').toStdString();
    EXPECT_FALSE(link->Connecting() || link->Connected());
    EXPECT_TRUE(module->Journal().isEmpty()) << module->Journal().join('|').toStdString();

    // Typed and not yet left: Enter stores it and connects with it.
    ASSERT_NO_FATAL_FAILURE(TypeInto(password, "9876"));
    QTest::keyClick(password, Qt::Key_Return);
    ASSERT_TRUE(ConnectedAndRead()) << messages.Texts().join('|').toStdString();
    EXPECT_TRUE(password->isVisible());
    EXPECT_EQ(Settings().AsString("ADMIN_PASSWORD"), "9876");
    EXPECT_GE(Settings().AsInteger("ADMIN_PASSWORD_LEVEL"), 1);
    EXPECT_TRUE(messages.Texts().isEmpty()) << messages.Texts().join('|').toStdString();
}

} // namespace
