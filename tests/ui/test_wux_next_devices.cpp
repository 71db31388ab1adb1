// The WUX.Next device list in the window: the company's devices from the loopback directory,
// filtered, and a chosen device's connection parameters filling the QIV connection that
// Connect uses, with the registry offer.

#include "Common.AES.h"
#include "Connection.QivIdentifiers.h"
#include "GridView.h"
#include "IncfDM.h"
#include "Main.Actions.h"
#include "ModuleManagerDM.h"
#include "Qiv.Connector.h"
#include "Sim.Qiv.h"
#include "UiTestSupport.h"
#include "WuxNextDevicesDlg.h"
#include "transports/WuxDirectoryFixture.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <QToolBar>
#include <QTreeView>

namespace {

// The QIV group stored as the registered server's PASSWORD. It is expected back in QIV_GROUP and
// is one input of the expected module identifier.
const QString kGroup = QStringLiteral("A3BC-DEF0-1234-5678-9ABC");

class WuxNextDevicesTest : public MainWindowTest {
protected:
    // Starts the window, then a directory server on a free port (port 0) using the trusted test
    // certificate. It builds an account from the scenario's company and credentials. The
    // certificates must have been created first, or every TLS step would fail.
    void StartAll(TSimDirectoryScenario scenario = TSimDirectoryScenario::Default())
    {
        ASSERT_TRUE(TWuxTestCertificates::Get().Ok) << TWuxTestCertificates::Get().Error.toStdString();
        Start();
        server = std::make_unique<TSimDirectoryServer>(std::move(scenario));
        QString error;
        ASSERT_TRUE(server->Listen(TWuxTestCertificates::Get().Trusted, 0, &error)) << error.toStdString();
        client = std::make_unique<TWuxNextClient>();
        account.Address = QStringLiteral("localhost");
        account.Port = server->Port();
        account.Company = server->Scenario().Company;
        account.User = server->Scenario().User;
        account.Password = server->Scenario().Password;
        account.CaFile = TWuxTestCertificates::Get().Trusted.CaFile;
    }
    // The dialog was constructed with a reference to the client, so it is destroyed first. The
    // client goes before the server it talks to, and only then is the window torn down.
    void TearDown() override
    {
        dlg.reset();
        client.reset();
        server.reset();
        MainWindowTest::TearDown();
    }

    TdmModuleManager& Registry() { return *modules->ModuleManager; }

    // A QIV server the installer registered before, with its group.
    QString RegisterQivServer(const QString& address, int port, const QString& group)
    {
        Registry().AppendServer();
        Registry().mdServer()->FieldByName("NAME").SetAsString("Alarm centre");
        Registry().mdServerConfigKestrel()->FieldByName("PROTOCOL").SetValue(1);
        Registry().mdServerConfigKestrel()->FieldByName("ADDRESS").SetAsString(address);
        Registry().mdServerConfigKestrel()->FieldByName("PORT").SetValue(port);
        Registry().mdServerConfigKestrel()->FieldByName("PASSWORD").SetAsString(group);
        const QString uid = Registry().mdServer()->FieldByName("UID").AsString();
        Registry().PostServer();
        return uid;
    }

    // The dialog starts its device request on its own. OpenList waits up to 15 s until neither the
    // dialog nor the client is busy.
    void OpenList()
    {
        dlg = std::make_unique<TfrmWuxNextDevicesDlg>(*client, account, Settings(), Registry(), window);
        dlg->show();
        ASSERT_TRUE(PumpUntil([&] { return !dlg->Waiting() && !client->Busy(); }, 15000));
    }

    int RowOf(const QString& serial) { return RowOfIn(dlg.get(), serial); }
    // Linear scan of the device table by serial number, returning -1 if none matches. It is static
    // so the timer in the connected test can use it on a dialog found through findChildren.
    static int RowOfIn(TfrmWuxNextDevicesDlg* list, const QString& serial)
    {
        TMemTable* t = list->mdDevices();
        const int f = t->FieldByName("SERIAL_NUMBER").Index();
        for (int r = 0; r < t->RecordCount(); ++r)
            if (t->RowValue(r, f).toString() == serial)
                return r;
        return -1;
    }

    // The table row is mapped through the model to a view index before setting it current. The
    // wait for message dialogs to close is not asserted.
    void Choose(const QString& serial)
    {
        const int row = RowOf(serial);
        ASSERT_GE(row, 0);
        dlg->Grid()->Tree()->setCurrentIndex(dlg->Grid()->Model()->IndexOfTableRow(row));
        dlg->UseButton()->click();
        ASSERT_TRUE(PumpUntil([&] { return !dlg->Waiting() && !client->Busy(); }, 15000));
        PumpUntil([] { return !TfrmMessageDlg::IsShowing(); }, 2000);
    }

    TMessageRecorder messages;
    std::unique_ptr<TSimDirectoryServer> server;
    std::unique_ptr<TWuxNextClient> client;
    std::unique_ptr<TfrmWuxNextDevicesDlg> dlg;
    TWuxNextAccount account;
};

TEST_F(WuxNextDevicesTest, ChosenDeviceFillsTheQivConnectionAndJoinsTheRegistry)
{
    StartAll();
    const QString qivServer = RegisterQivServer("127.0.0.1", 5101, kGroup);
    OpenList();
    TMemTable* t = dlg->mdDevices();
    // The default scenario lists three devices. Later cells are read by serial, so the row order
    // does not matter.
    ASSERT_EQ(t->RecordCount(), 3);
    const auto cell = [&](const char* serial, const char* field) {
        return t->RowValue(RowOf(QLatin1String(serial)), t->FieldByName(QLatin1String(field)).Index()).toString();
    };
    EXPECT_EQ(cell("NS4-000123", "FIRMWARE_VERSION"), "2.14.3");
    EXPECT_EQ(cell("NS4-000123", "ACCOUNT_NUMBERS"), "1234,1235");
    EXPECT_EQ(cell("NS4-000124", "STATE"), Msg("WuxNextDeviceSuspended"));
    EXPECT_EQ(cell("NS2-000077", "STATE"), Msg("WuxNextDeviceBlocked"));
    EXPECT_TRUE(dlg->StatusLabel()->text().contains("3"));

    // The filter row narrows the list.
    dlg->Grid()->SetFilterText("DEVICE_TYPE", "4G");
    PumpUntil([&] { return dlg->Grid()->Model()->DataRowCount() == 2; }, 2000);
    EXPECT_EQ(dlg->Grid()->Model()->DataRowCount(), 2);
    dlg->Grid()->SetFilterText("DEVICE_TYPE", QString());

    // The connection page's password belongs to whatever module was connected last, not to
    // the directory's device.
    Settings().SetValue("ADMIN_PASSWORD", "4321");
    messages.Answer(TfrmMessageDlg::mrYes);   // add it to the registry
    Choose("NS4-000123");
    EXPECT_EQ(dlg->ChosenMode(), cmQIV);
    EXPECT_TRUE(messages.Contains(Msg("WuxNextAddToRegistryQuestion")));
    // What Connect takes for a QIV connection.
    EXPECT_FALSE(Settings().AsBoolean("QIV_WUX_NEXT"));
    EXPECT_EQ(Settings().AsString("QIV_SERVER"), qivServer);
    EXPECT_EQ(Settings().AsString("QIV_GROUP"), kGroup);
    EXPECT_EQ(Settings().AsString("QIV_IDENTIFIER"), "A1F");
    EXPECT_EQ(Settings().AsString("QIV_WUX_NEXT_IDENTIFIER"), "dev-1001");
    const TServerParameters p = Registry().GetServerParameters(Settings().AsString("QIV_SERVER"));
    EXPECT_EQ(p.Address, "127.0.0.1");
    EXPECT_EQ(p.Port, 5101);
    EXPECT_EQ(p.ConnectionMode(), cmQIV);
    // The test expects MakeQivIdentifiers, given the stored group and the directory's identifier
    // "A1F", to yield the module identifier that the simulated QIV server accepts in the next
    // test.
    EXPECT_EQ(MakeQivIdentifiers(Settings().AsString("QIV_GROUP"), Settings().AsString("QIV_IDENTIFIER"), false).ModuleIdentifier,
              0x0DAA1Fu);
    // Registered, and chosen as the QIV module.
    const QString module = Settings().AsString("QIV_MODULE");
    ASSERT_FALSE(module.isEmpty());
    ASSERT_TRUE(Registry().mdModule()->Locate("UID", module));
    EXPECT_EQ(Registry().mdModule()->FieldByName("IDENTIFIER").AsString(), "A1F");
    EXPECT_EQ(Registry().mdModule()->FieldByName("UID_SERVER").AsString(), qivServer);
    EXPECT_TRUE(Registry().mdModule()->FieldByName("PASSWORD").AsString().isEmpty());
    // Two separate sessions are expected: one login and logout for the list, and another for the
    // chosen device's connection parameters.
    EXPECT_EQ(server->JournalPaths(), QStringList({"/api/auth/login", "/api/devices/getDeviceList", "/api/auth/logout",
                                              "/api/auth/login", "/api/remoter/getRemoterIdentifier", "/api/auth/logout"}));
}

// The whole path: the directory names the simulator's QIV server as the device's server, and
// Connect with the filled settings reaches the module behind it and reads it.
TEST_F(WuxNextDevicesTest, AChosenDeviceIsReachedThroughItsQivServer)
{
    // A free local port is found and released, so the simulated QIV server can listen there. The
    // scenario sends device dev-1001 to it.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    TSimDirectoryScenario scenario = TSimDirectoryScenario::Default();
    scenario.Connections.insert(QStringLiteral("dev-1001"),
                                QJsonObject{{"serverHostName", "127.0.0.1"}, {"serverPort", int(port)}, {"remoterId", "A1F"}});
    // Only the QIV mode gets a real network connector. The connection below must therefore go
    // through TCP to the simulator.
    networkConnectors = [](TConnectionMode mode) -> std::shared_ptr<TConnector> {
        return mode == cmQIV ? std::make_shared<TQivConnector>() : nullptr;
    };
    StartAll(std::move(scenario));
    TSimQivOptions options;
    options.ModuleIdentifier = 0x0DAA1F;   // the group's prefix and the directory's "A1F"
    TSimQivServer qiv(*module, options);
    QString error;
    ASSERT_TRUE(qiv.Listen(port, &error)) << error.toStdString();
    RegisterQivServer("127.0.0.1", port, kGroup);

    OpenList();
    messages.Answer(TfrmMessageDlg::mrNo);   // not into the registry
    Choose("NS4-000123");
    ASSERT_EQ(dlg->ChosenMode(), cmQIV);
    // The dialog is destroyed before connecting, so only the settings it filled drive Connect.
    dlg.reset();
    window->SetConnectionMode(cmQIV);
    ASSERT_TRUE(ConnectAndRead()) << messages.Texts().join('|').toStdString();
    // The first line the QIV server receives is the authentication with the derived module
    // identifier.
    EXPECT_EQ(qiv.Received().value(0), "AUTH 0DAFFE>0DAA1F ok") << qiv.Received().join('|').toStdString();
    EXPECT_GT(modules->Incf->mdIncf()->RecordCount(), 0);
    window->Disconnect();
    ASSERT_TRUE(PumpUntil([&] { return !window->Connected() && !link->Connected(); }, 10000));
}

TEST_F(WuxNextDevicesTest, UnknownServerIsRegisteredAndTheMissingGroupNamed)
{
    StartAll();
    OpenList();
    // Counted before choosing, since the device's server is not registered and must be added once.
    const int qivServers = Registry().mdQiv()->RecordCount();
    messages.Answer(TfrmMessageDlg::mrNo);   // not into the registry
    Choose("NS4-000123");
    EXPECT_EQ(dlg->ChosenMode(), cmQIV);
    EXPECT_TRUE(messages.Contains(Msg("WuxNextQivGroupMissing")));
    EXPECT_EQ(Registry().mdQiv()->RecordCount(), qivServers + 1);
    const TServerParameters p = Registry().GetServerParameters(Settings().AsString("QIV_SERVER"));
    EXPECT_EQ(p.ConnectionMode(), cmQIV);
    // The new server is named from the directory's host and port.
    EXPECT_EQ(p.Name, "127.0.0.1 (5101)");
    EXPECT_EQ(Settings().AsString("QIV_IDENTIFIER"), "A1F");
    // Declining the registry question leaves no module chosen, while the server and identifier are
    // still filled.
    EXPECT_TRUE(Settings().AsString("QIV_MODULE").isEmpty());
}

TEST_F(WuxNextDevicesTest, BlockedOrSuspendedDeviceIsNotAskedFor)
{
    StartAll();
    OpenList();
    // Both the suspended and the blocked device must produce only the refusal message, with no
    // further dialogs.
    for (const char* serial : {"NS4-000124", "NS2-000077"}) {
        messages.Clear();
        Choose(QLatin1String(serial));
        EXPECT_EQ(messages.Texts(), QStringList{Msg("WuxNextModuleCannotBeModified")}) << serial;
    }
    EXPECT_EQ(dlg->ChosenMode(), cmNone);
    // Refused devices never cause a request for connection parameters.
    EXPECT_FALSE(server->JournalPaths().contains("/api/remoter/getRemoterIdentifier"));
}

TEST_F(WuxNextDevicesTest, DirectoryFailuresAreShownWithTheirReason)
{
    TSimDirectoryScenario scenario = TSimDirectoryScenario::Default();
    // The device list request fails with the scenario's companyBlocked fault. The message must
    // carry the reason text as well as the general failure.
    scenario.Faults.insert("deviceList", "companyBlocked");
    StartAll(scenario);
    OpenList();
    EXPECT_TRUE(messages.Contains(Msg("WuxNextGetDeviceListFailed")));
    EXPECT_TRUE(messages.Contains("Company blocked"));
    EXPECT_EQ(dlg->mdDevices()->RecordCount(), 0);

    // Listed, then the connection parameters come too late.
    server->Scenario().Faults.clear();
    // The parameters answer is delayed 3000 ms while the client gives up after 200 ms. The choice
    // must fail with a time-out and leave the QIV identifier empty.
    server->Scenario().Faults.insert("remoterIdentifier", "slow:3000");
    client->SetReadTimeoutMs(200);
    dlg->LoadDevices();
    ASSERT_TRUE(PumpUntil([&] { return !dlg->Waiting() && !client->Busy(); }, 15000));
    messages.Clear();
    Choose("NS4-000123");
    EXPECT_TRUE(messages.Contains(Msg("WuxNextGetConnectionParametersTimeOut")));
    EXPECT_EQ(dlg->ChosenMode(), cmNone);
    EXPECT_TRUE(Settings().AsString("QIV_IDENTIFIER").isEmpty());
}

TEST_F(WuxNextDevicesTest, UntrustedDirectoryIsRefusedInTheList)
{
    StartAll();
    // Without the test CA the TLS handshake is refused. The empty journal shows no request reached
    // the server.
    account.CaFile.clear();   // the system's store alone does not know the test CA
    OpenList();
    EXPECT_TRUE(messages.Contains(Msg("WuxNextGetDeviceListFailed")));
    EXPECT_TRUE(messages.Contains(Msg("ConnectionError")));
    EXPECT_TRUE(messages.Contains("certificate was refused"));
    EXPECT_TRUE(server->JournalPaths().isEmpty());
}

TEST_F(WuxNextDevicesTest, AnswerDecidesTheConnectionMode)
{
    StartAll();
    struct TCase {
        const char* Host;
        int Port;
        const char* Identifier;
        TConnectionMode Mode;
    };
    // A lowercase QIV identifier is accepted and stored upper-cased. An identifier in
    // colon-separated pairs selects Kestrel. A four-character or empty identifier, an empty host,
    // port 0 and port 70000 are each rejected with a reason.
    const TCase cases[] = {
        {"qiv.example", 5101, "a1f", cmQIV},
        {"kestrel.example", 7700, "00:1a:2B:3C:4D:5E", cmKestrel},
        {"qiv.example", 5101, "A1F0", cmNone},
        {"qiv.example", 5101, "", cmNone},
        {"", 5101, "A1F", cmNone},
        {"qiv.example", 0, "A1F", cmNone},
        {"qiv.example", 70000, "A1F", cmNone},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Identifier);
        // Both identifiers are cleared first, so each case starts from empty settings and a
        // rejection can be seen to leave them empty.
        Settings().SetValue("QIV_IDENTIFIER", QString());
        Settings().SetValue("KESTREL_IDENTIFIER", QString());
        QString problem;
        const TConnectionMode mode = TfrmWuxNextDevicesDlg::FillConnection({QLatin1String(c.Host), c.Port, QLatin1String(c.Identifier)},
                                                                           "dev-x", Settings(), Registry(), &problem);
        EXPECT_EQ(mode, c.Mode);
        if (mode == cmNone) {
            EXPECT_FALSE(problem.isEmpty());
            EXPECT_TRUE(Settings().AsString("QIV_IDENTIFIER").isEmpty());
            continue;
        }
        const QString prefix = mode == cmQIV ? "QIV_" : "KESTREL_";
        EXPECT_EQ(Settings().AsString(prefix + "IDENTIFIER"), QLatin1String(c.Identifier).toString().toUpper());
        const TServerParameters p = Registry().GetServerParameters(Settings().AsString(prefix + "SERVER"));
        EXPECT_EQ(p.Address, QLatin1String(c.Host));
        EXPECT_EQ(p.Port, c.Port);
        EXPECT_EQ(p.ConnectionMode(), mode);
    }
}

} // namespace

// The window's directory command: the stored account (password encrypted) opens the list, and
// the chosen device leaves the window on the Connection mode page in the QIV mode.
TEST_F(WuxNextDevicesTest, TheQueryCommandUsesTheStoredAccountAndSwitchesTheMode)
{
    StartAll();
    // The window's command must use this same client, so it talks to the test's directory server.
    ASSERT_EQ(TWuxNextClient::Instance(), client.get());
    const QString qivServer = RegisterQivServer("127.0.0.1", 5101, kGroup);
    Settings().SetValue("SUPPORT_WUX_NEXT", true);
    Settings().SetValue("WUX_NEXT_HOST", account.Address);
    Settings().SetValue("WUX_NEXT_PORT", int(account.Port));
    Settings().SetValue("WUX_NEXT_COMPANY", account.Company);
    Settings().SetValue("WUX_NEXT_USER", account.User);
    // The command reads the password encrypted, as the account settings store it.
    Settings().SetValue("WUX_NEXT_PASSWORD", TEncryptionAES::EncryptPassword(account.Password));
    Settings().SetValue("WUX_NEXT_CA_FILE", account.CaFile);
    window->ShowPage(pgModuleManager);
    QAction* query = window->Actions()->Get("actGetModulesFromWuxNext");
    ASSERT_TRUE(query->isVisible());
    bool listed = false;
    // Scheduled before the trigger because the trigger returns only after the list has been
    // handled, as the assertion right after it shows. The steps run while the trigger is still on
    // the stack.
    QTimer::singleShot(50, window, [&] {
        TfrmWuxNextDevicesDlg* shown = nullptr;
        PumpUntil([&] {
            for (TfrmWuxNextDevicesDlg* d : window->findChildren<TfrmWuxNextDevicesDlg*>())
                if (d->isVisible())
                    shown = d;
            return shown && !shown->Waiting() && !client->Busy();
        }, 15000);
        // If no visible list appeared within 15 s, nothing is chosen and listed stays false,
        // failing the test.
        if (!shown)
            return;
        TMemTable* t = shown->mdDevices();
        const int f = t->FieldByName("SERIAL_NUMBER").Index();
        for (int r = 0; r < t->RecordCount(); ++r)
            if (t->RowValue(r, f).toString() == "NS4-000123") {
                listed = true;
                shown->Grid()->Tree()->setCurrentIndex(shown->Grid()->Model()->IndexOfTableRow(r));
            }
        messages.Answer(TfrmMessageDlg::mrNo);   // not into the registry this time
        shown->UseButton()->click();
    });
    query->trigger();
    ASSERT_TRUE(listed);
    EXPECT_EQ(window->CurrentPage(), pgConnection);
    EXPECT_EQ(window->ConnectionModeValue(), int(cmQIV));
    EXPECT_EQ(Settings().AsString("QIV_SERVER"), qivServer);
    EXPECT_EQ(Settings().AsString("QIV_IDENTIFIER"), "A1F");
}

// While a module is connected the directory is not asked: choosing a device would rewrite the
// connection settings and the mode under the live link.
TEST_F(WuxNextDevicesTest, TheQueryIsRefusedWhileConnected)
{
    StartAll();
    RegisterQivServer("127.0.0.1", 5101, kGroup);
    Settings().SetValue("SUPPORT_WUX_NEXT", true);
    Settings().SetValue("WUX_NEXT_HOST", account.Address);
    Settings().SetValue("WUX_NEXT_PORT", int(account.Port));
    Settings().SetValue("WUX_NEXT_COMPANY", account.Company);
    Settings().SetValue("WUX_NEXT_USER", account.User);
    Settings().SetValue("WUX_NEXT_PASSWORD", TEncryptionAES::EncryptPassword(account.Password));
    Settings().SetValue("WUX_NEXT_CA_FILE", account.CaFile);
    // Connects first in the fixture's mode. The later checks expect that mode to be USB and
    // unchanged after the refused query.
    ASSERT_TRUE(ConnectAndRead()) << messages.Texts().join('|').toStdString();
    ASSERT_TRUE(window->ChangePage(pgModuleManager));
    QAction* query = window->Actions()->Get("actGetModulesFromWuxNext");
    ASSERT_TRUE(query->isVisible() && query->isEnabled());
    const QString identifier = Settings().AsString("QIV_IDENTIFIER");
    const QString qivServer = Settings().AsString("QIV_SERVER");

    // Should the list open after all, the first device is chosen, as a hurried user would.
    QTimer chooser;
    chooser.setInterval(20);
    QObject::connect(&chooser, &QTimer::timeout, window, [&] {
        for (TfrmWuxNextDevicesDlg* d : window->findChildren<TfrmWuxNextDevicesDlg*>())
            if (d->isVisible() && !d->Waiting() && !client->Busy() && d->mdDevices()->RecordCount() > 0) {
                chooser.stop();
                d->Grid()->Tree()->setCurrentIndex(d->Grid()->Model()->IndexOfTableRow(RowOfIn(d, "NS4-000123")));
                d->UseButton()->click();
            }
    });
    chooser.start();
    // The command bar's button, once the bar has laid out the page's commands.
    QWidget* button = nullptr;
    // Waits up to 3 s for the toolbar to create a visible button for the command, so a real mouse
    // click can be used instead of triggering the action.
    PumpUntil([&] {
        for (QToolBar* bar : window->findChildren<QToolBar*>())
            if (QWidget* w = bar->widgetForAction(query); w && w->isVisible())
                button = w;
        return button != nullptr;
    }, 3000);
    ASSERT_TRUE(button);
    QTest::mouseClick(button, Qt::LeftButton);
    chooser.stop();
    ASSERT_TRUE(PumpUntil([&] { return !messages.Shown().empty(); }, 3000));
    // The refusal is expected as the first message, of the information type.
    EXPECT_EQ(messages.Shown()[0].Type, mtInformation);
    EXPECT_TRUE(messages.Contains(Msg("WuxNextDisconnectFirst"))) << messages.Texts().join('|').toStdString();
    EXPECT_TRUE(server->JournalPaths().isEmpty()) << server->JournalPaths().join('|').toStdString();
    // The window's mode, the link's mode, the QIV settings, the live connection and the current
    // page must all be exactly as before the click.
    EXPECT_EQ(window->ConnectionModeValue(), int(cmUSB));
    EXPECT_EQ(link->ConnectionMode(), cmUSB);
    EXPECT_EQ(Settings().AsString("QIV_IDENTIFIER"), identifier);
    EXPECT_EQ(Settings().AsString("QIV_SERVER"), qivServer);
    EXPECT_TRUE(window->Connected());
    EXPECT_EQ(window->CurrentPage(), pgModuleManager);
}
