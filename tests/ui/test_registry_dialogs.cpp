// The module and server dialogs over a real registry file, checked with the file's own SQL:
// edit states, refusals, OK writes, every other close drops; and the row commands of the
// registry pages.

#include "Common.AES.h"
#include "FieldEdit.h"
#include "Main.Actions.h"
#include "Main.Registry.h"
#include "MessageDlg.h"
#include "ModuleDlg.h"
#include "ServerDlg.h"
#include "UiTestSupport.h"
#include "registry/RegistryFixture.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// These are the UIDs of the two servers inserted in SetUp.
const QString kKestrel = QStringLiteral("K000000001");
const QString kQiv = QStringLiteral("Q000000001");

class RegistryDialogTest : public RegistryTest {
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        Open();
        // The direct connection inserts rows that bypass the registry's own code.
        auto raw = Raw();
        raw->AddServer(kKestrel, QStringLiteral("Kestrel one"), TdmModuleManager::ReceivingServerType, QStringLiteral("10.0.0.1"), 4000, 0);
        raw->AddServer(kQiv, QStringLiteral("QIV one"), TdmModuleManager::ReceivingServerType, QStringLiteral("10.0.0.2"), 5000, 1,
                       QStringLiteral("ABCD-EFGH-1234-5678-WXYZ"));
        // The only module at the start, named Shop and tied to the Kestrel server. Tests that
        // count MODULE rows expect 1 because of it.
        raw->AddModule(QStringLiteral("M000000001"), QStringLiteral("Shop"), kKestrel, QStringLiteral("00:11:22:33:44:55"));
        // The direct connection is dropped before the registry reloads the rows just inserted.
        raw.reset();
        registry->Refresh();
        // New modules take this identifier as the connected module's, as the append test expects
        // to see.
        registry->ConnectedModuleIdentifier = [] { return QStringLiteral("AA:BB:CC:DD:EE:FF"); };
        settings->SetValue(QStringLiteral("POWER_USER"), true);
    }
    // Runs `inside` while the dialog is shown modal; the dialog's result.
    static int Run(TfrmBaseDlg& dlg, TEditState state, const std::function<void()>& inside)
    {
        // The edit state is set before the dialog is shown.
        dlg.SetEditState(state);
        // A zero timer runs `inside` once the modal loop is running. If the dialog is still open
        // afterwards, it is closed through actClose so ShowModal returns and the test cannot hang.
        QTimer::singleShot(0, &dlg, [&dlg, inside] {
            inside();
            if (dlg.isVisible())
                dlg.actClose()->trigger();
        });
        return dlg.ShowModal();
    }
    // setText clears a QLineEdit's modified flag, so it is set back to true to make the change
    // look like user input.
    static void Type(QLineEdit* edit, const QString& text)
    {
        edit->setText(text);
        edit->setModified(true);
    }
    TMessageRecorder messages;
};

TEST_F(RegistryDialogTest, NewModuleIsWrittenOnOKWithItsPasswordEncrypted)
{
    // The registry row is appended first, so the dialog edits that new row.
    registry->AppendModule();
    TfrmModuleDlg dlg(*registry, settings.get());
    const int result = Run(dlg, esAppend, [&] {
        EXPECT_TRUE(dlg.ServerBox()->isEnabled());
        // A new module starts on the built-in server, and its identifier is filled in from
        // ConnectedModuleIdentifier.
        EXPECT_EQ(dlg.ServerBox()->currentData().toString(), QLatin1String(TdmModuleManager::BuiltInServer));
        EXPECT_EQ(dlg.KestrelIdentifierEdit()->text(), QStringLiteral("AA:BB:CC:DD:EE:FF"));
        Type(dlg.NameEdit(), QStringLiteral("Bakery"));
        // Commit writes the name into the module row as leaving the editor would.
        dlg.NameEdit()->Commit();
        dlg.CommentEdit()->setPlainText(QStringLiteral("back door"));
        Type(dlg.Password1Edit(), QStringLiteral("1234"));
        Type(dlg.Password2Edit(), QStringLiteral("1234"));
        dlg.actOK()->trigger();
    });
    EXPECT_EQ(result, QDialog::Accepted);
    // The row is read back with plain SQL from the registry file, not through the registry's own
    // table.
    const QVariantMap row = Raw()->Row(QStringLiteral("SELECT * FROM MODULE WHERE NAME = 'Bakery'"));
    ASSERT_FALSE(row.isEmpty()) << messages.Texts().join('|').toStdString();
    EXPECT_EQ(row.value("IDENTIFIER").toString(), QStringLiteral("AA:BB:CC:DD:EE:FF"));
    EXPECT_EQ(row.value("COMMENT").toString(), QStringLiteral("back door"));
    // The stored password is not the plain text, but it decrypts back to it.
    EXPECT_NE(row.value("PASSWORD").toString(), QStringLiteral("1234"));
    EXPECT_EQ(TEncryptionAES::DecryptPassword(row.value("PASSWORD").toString()), QStringLiteral("1234"));
    EXPECT_EQ(registry->ModuleOperation(), opNone);
}

TEST_F(RegistryDialogTest, ModifyKeepsTheServerShowsThePasswordAndEveryOtherCloseDrops)
{
    // An encrypted "old" is written directly, so the dialog must decrypt it for display.
    Raw()->MustExec(QStringLiteral("UPDATE MODULE SET PASSWORD = ? WHERE UID = 'M000000001'"),
                    {TEncryptionAES::EncryptPassword(QStringLiteral("old"))});
    registry->Refresh();
    ASSERT_TRUE(registry->mdModule()->Locate(QStringLiteral("UID"), QStringLiteral("M000000001")));
    // Pass 0 closes through actClose and pass 1 through reject; both must drop the edit.
    for (int way = 0; way < 2; ++way) {
        // The modify has to be started again each pass, because the previous close returned the
        // registry to browse.
        ASSERT_TRUE(registry->ModifyModule());
        TfrmModuleDlg dlg(*registry, settings.get());
        const int result = Run(dlg, esModify, [&] {
            EXPECT_FALSE(dlg.ServerBox()->isEnabled());
            EXPECT_EQ(dlg.Password1Edit()->text(), QStringLiteral("old"));
            EXPECT_EQ(dlg.Password2Edit()->text(), QStringLiteral("old"));
            Type(dlg.NameEdit(), QStringLiteral("Renamed"));
            // The committed name is now in the in-memory row, which the close has to undo.
            dlg.NameEdit()->Commit();
            if (way == 0)
                dlg.actClose()->trigger();
            else
                dlg.reject();   // Escape or the window's close button
        });
        EXPECT_EQ(result, QDialog::Rejected);
        EXPECT_EQ(dlg.EditState(), esBrowse);
        EXPECT_EQ(registry->ModuleOperation(), opNone);
        // Both the file and the in-memory table must still hold Shop.
        EXPECT_EQ(Raw()->Row(QStringLiteral("SELECT NAME FROM MODULE WHERE UID = 'M000000001'")).value("NAME").toString(), QStringLiteral("Shop"));
        EXPECT_EQ(Value(*registry->mdModule(), "NAME"), QStringLiteral("Shop"));
    }
}

// What OK refuses, in its order, and the message each refusal shows; the dialog stays open.
TEST_F(RegistryDialogTest, OKRefusesIncompleteModulesInOrder)
{
    struct TCase {
        const char* Name;
        const char* Identifier;
        const char* Password1;
        const char* Password2;
        const char* Message;
    };
    // Each row passes the checks before its own. The second row has no identifier and no passwords
    // yet expects IdentifierRequired, which shows the identifier is checked before the password.
    const TCase cases[] = {
        {"", "00:11:22:33:44:55", "1", "1", "NameIsRequired"},
        {"n", "", "", "", "IdentifierRequired"},
        {"n", "00:11:22:33:44:55", "", "", "NewPasswordRequired"},
        {"n", "00:11:22:33:44:55", "1", "2", "NewPasswordsDifferrents"},
    };
    for (const TCase& c : cases) {
        // An empty connected identifier keeps the identifier field empty, so the second case
        // really has none.
        registry->ConnectedModuleIdentifier = [] { return QString(); };
        registry->AppendModule();
        TfrmModuleDlg dlg(*registry, settings.get());
        messages.Clear();
        Run(dlg, esAppend, [&] {
            Type(dlg.NameEdit(), QString::fromLatin1(c.Name));
            Type(dlg.KestrelIdentifierEdit(), QString::fromLatin1(c.Identifier));
            Type(dlg.Password1Edit(), QString::fromLatin1(c.Password1));
            Type(dlg.Password2Edit(), QString::fromLatin1(c.Password2));
            // OK is refused, so the dialog must still be visible; Run closes it afterwards.
            dlg.actOK()->trigger();
            EXPECT_TRUE(dlg.isVisible()) << c.Message;
        });
        EXPECT_TRUE(messages.Contains(Msg(QString::fromLatin1(c.Message)))) << c.Message << ": " << messages.Texts().join('|').toStdString();
        // Only the Shop row from SetUp remains, so no refused case wrote anything.
        EXPECT_EQ(Raw()->Count(QStringLiteral("MODULE")), 1) << c.Message;
    }
}

// Field rules: which values the controls take, by the module's server.
TEST_F(RegistryDialogTest, IdentifierAndIccidRulesDependOnTheServer)
{
    struct TCase {
        const char* Server;    // empty: the built-in cloud service
        const char* Control;   // "kestrel", "qiv", "iccid"
        const char* Value;
        bool Accepted;
        const char* Message;
    };
    // On the Kestrel server, six colon-joined pairs pass and "00-11-22" fails. On QIV, "A1F"
    // passes and "A1FF" fails. For the ICCID, 19 digits fail, 19 digits plus F pass, 20 digits
    // pass, and an X fails.
    const TCase cases[] = {
        {"K000000001", "kestrel", "00:11:22:33:44:5F", true, ""},
        {"K000000001", "kestrel", "00-11-22", false, "WrongModuleIdentifierWarning"},
        {"", "kestrel", "not a mac", true, ""},   // a cloud service takes any identifier
        {"Q000000001", "qiv", "A1F", true, ""},
        {"Q000000001", "qiv", "A1FF", false, "WrongModuleIdentifierWarning"},
        {"", "iccid", "8936201234567890123", false, "WrongSimID"},
        {"", "iccid", "8936201234567890123F", true, ""},
        {"", "iccid", "89362012345678901234", true, ""},
        {"", "iccid", "893620123456789012X4", false, "WrongSimID"},
    };
    for (const TCase& c : cases) {
        registry->AppendModule();
        // With no server given, the new row keeps its default server.
        if (*c.Server)
            Set(*registry->mdModule(), "UID_SERVER", QString::fromLatin1(c.Server));
        TfrmModuleDlg dlg(*registry, settings.get());
        messages.Clear();
        Run(dlg, esAppend, [&] {
            const QString control = QString::fromLatin1(c.Control);
            // Picks the editor the case names; it must be the visible one for that server.
            TFieldLineEdit* edit = control == "kestrel" ? dlg.KestrelIdentifierEdit()
                                   : control == "qiv"   ? dlg.QivIdentifierEdit()
                                                        : dlg.IccidEdit();
            EXPECT_TRUE(edit->isVisible()) << c.Value;
            Type(edit, QString::fromLatin1(c.Value));
            // Commit reports acceptance, which must match the case.
            EXPECT_EQ(edit->Commit(), c.Accepted) << c.Value;
            const QString stored = Value(*registry->mdModule(), control == "iccid" ? "ICCID" : "IDENTIFIER");
            // An accepted value is stored as typed or upper-cased, and a rejected one is not
            // stored.
            EXPECT_EQ(stored == QString::fromLatin1(c.Value).toUpper() || stored == QString::fromLatin1(c.Value), c.Accepted) << c.Value;
        });
        // A rejection must show the named message, and an acceptance must show none.
        if (*c.Message)
            EXPECT_TRUE(messages.Contains(Msg(QString::fromLatin1(c.Message)))) << c.Value;
        else
            EXPECT_TRUE(messages.Texts().isEmpty()) << c.Value << ": " << messages.Texts().join('|').toStdString();
    }
}

TEST_F(RegistryDialogTest, SwitchingANewModuleToQivEmptiesTheIdentifierAndBackFillsIt)
{
    registry->AppendModule();
    // Choosing Kestrel first fills the identifier from the connected module.
    Set(*registry->mdModule(), "UID_SERVER", kKestrel);
    TfrmModuleDlg dlg(*registry, settings.get());
    Run(dlg, esAppend, [&] {
        EXPECT_EQ(Value(*registry->mdModule(), "IDENTIFIER"), QStringLiteral("AA:BB:CC:DD:EE:FF"));
        // Switching to QIV empties the identifier and shows the QIV editor; switching back to
        // Kestrel fills it in again.
        dlg.ServerBox()->setCurrentIndex(dlg.ServerBox()->findData(kQiv));
        EXPECT_EQ(Value(*registry->mdModule(), "IDENTIFIER"), QString());
        EXPECT_TRUE(dlg.QivIdentifierEdit()->isVisible());
        EXPECT_FALSE(dlg.KestrelIdentifierEdit()->isVisible());
        dlg.ServerBox()->setCurrentIndex(dlg.ServerBox()->findData(kKestrel));
        EXPECT_EQ(Value(*registry->mdModule(), "IDENTIFIER"), QStringLiteral("AA:BB:CC:DD:EE:FF"));
    });
}

TEST_F(RegistryDialogTest, NewServerIsWrittenWithTheConfigurationOfItsType)
{
    registry->AppendServer();
    TfrmServerDlg dlg(*registry, settings.get());
    const int result = Run(dlg, esAppend, [&] {
        EXPECT_TRUE(dlg.TypeBox()->isEnabled());
        EXPECT_TRUE(dlg.ProtocolBox()->isEnabled());
        // The password editor is visible from the start with the protocol a new server begins
        // with.
        EXPECT_TRUE(dlg.PasswordEdit()->isVisible());   // protocol 1 to start with
        Type(dlg.NameEdit(), QStringLiteral("Station"));
        Type(dlg.AddressEdit(), QStringLiteral("192.168.1.9"));
        Type(dlg.PortEdit(), QStringLiteral("7000"));
        Type(dlg.PasswordEdit(), QStringLiteral("AAAA-BBBB-CCCC-DDDD-1234"));
        dlg.actOK()->trigger();
    });
    EXPECT_EQ(result, QDialog::Accepted) << messages.Texts().join('|').toStdString();
    auto raw = Raw();
    const QVariantMap server = raw->Row(QStringLiteral("SELECT * FROM SERVER WHERE NAME = 'Station'"));
    ASSERT_FALSE(server.isEmpty());
    EXPECT_EQ(server.value("UID_SERVER_TYPE").toString(), QLatin1String(TdmModuleManager::ReceivingServerType));
    // The configuration is found through the server's UID_SERVER_CONFIG. Only the Kestrel
    // configuration table gets a row; the cloud one must stay empty.
    const QVariantMap config = raw->Row(QStringLiteral("SELECT * FROM SERVER_CONFIG_KESTREL WHERE UID = ?"), {server.value("UID_SERVER_CONFIG")});
    EXPECT_EQ(config.value("ADDRESS").toString(), QStringLiteral("192.168.1.9"));
    EXPECT_EQ(config.value("PORT").toInt(), 7000);
    EXPECT_EQ(config.value("PROTOCOL").toInt(), 1);
    EXPECT_EQ(config.value("PASSWORD").toString(), QStringLiteral("AAAA-BBBB-CCCC-DDDD-1234"));
    EXPECT_EQ(raw->Count(QStringLiteral("SERVER_CONFIG_CLOUD"), QStringLiteral("UID = ?"), {server.value("UID_SERVER_CONFIG")}), 0);
}

TEST_F(RegistryDialogTest, ServerOKRefusesAMissingNameAndABadPasswordAndCancelDrops)
{
    ASSERT_TRUE(registry->mdServer()->Locate(QStringLiteral("UID"), kQiv));
    ASSERT_TRUE(registry->ModifyServer());
    TfrmServerDlg dlg(*registry, settings.get());
    const int result = Run(dlg, esModify, [&] {
        // An existing server cannot change its type or protocol.
        EXPECT_FALSE(dlg.TypeBox()->isEnabled());
        EXPECT_FALSE(dlg.ProtocolBox()->isEnabled());
        EXPECT_EQ(dlg.AddressEdit()->text(), QStringLiteral("10.0.0.2"));
        EXPECT_EQ(dlg.PasswordEdit()->text(), QStringLiteral("ABCD-EFGH-1234-5678-WXYZ"));
        // An empty name is refused first, and then a short password is refused with the QIV
        // password message.
        Type(dlg.NameEdit(), QString());
        dlg.actOK()->trigger();
        EXPECT_TRUE(messages.Contains(Msg(QStringLiteral("NameIsRequired"))));
        Type(dlg.NameEdit(), QStringLiteral("Changed"));
        Type(dlg.AddressEdit(), QStringLiteral("10.9.9.9"));
        Type(dlg.PasswordEdit(), QStringLiteral("ABCD-EFGH"));
        dlg.actOK()->trigger();
        EXPECT_TRUE(messages.Contains(Msg(QStringLiteral("WrongQivServerPassword"))));
        EXPECT_TRUE(dlg.isVisible());
    });
    // The dialog never closed through OK, so Run's close rejects it and nothing reaches the file.
    EXPECT_EQ(result, QDialog::Rejected);
    auto raw = Raw();
    EXPECT_EQ(raw->Row(QStringLiteral("SELECT NAME FROM SERVER WHERE UID = ?"), {kQiv}).value("NAME").toString(), QStringLiteral("QIV one"));
    // The configuration row this server is looked up under, kQiv with C appended, still holds the
    // old address.
    EXPECT_EQ(raw->Row(QStringLiteral("SELECT ADDRESS FROM SERVER_CONFIG_KESTREL WHERE UID = ?"), {kQiv + "C"}).value("ADDRESS").toString(),
              QStringLiteral("10.0.0.2"));
    EXPECT_EQ(registry->ServerOperation(), opNone);
}

TEST_F(RegistryDialogTest, TheBuiltInServerChangesOnlyItsComment)
{
    // The built-in server row is located and put into modify state before the dialog opens.
    ASSERT_TRUE(registry->mdServer()->Locate(QStringLiteral("UID"), QLatin1String(TdmModuleManager::BuiltInServer)));
    ASSERT_TRUE(registry->ModifyServer());
    TfrmServerDlg dlg(*registry, settings.get());
    const int result = Run(dlg, esModify, [&] {
        EXPECT_FALSE(dlg.NameEdit()->isEnabled());
        EXPECT_FALSE(dlg.AddressEdit()->isEnabled());
        EXPECT_FALSE(dlg.PortEdit()->isEnabled());
        EXPECT_FALSE(dlg.ProtocolBox()->isVisible());
        // Either check passes, because the dialog may hold focus on the comment without being the
        // active window.
        EXPECT_TRUE(dlg.CommentEdit()->hasFocus() || dlg.focusWidget() == dlg.CommentEdit());
        dlg.CommentEdit()->setPlainText(QStringLiteral("ours"));
        dlg.actOK()->trigger();
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(Raw()->Row(QStringLiteral("SELECT COMMENT FROM SERVER WHERE UID = ?"), {QLatin1String(TdmModuleManager::BuiltInServer)})
                  .value("COMMENT").toString(),
              QStringLiteral("ours"));
}

TEST_F(RegistryDialogTest, ALockedRegistryKeepsTheDialogOpenWithItsWarning)
{
    registry->AppendModule();
    TfrmModuleDlg dlg(*registry, settings.get());
    auto raw = Raw();
    // A second connection holds an exclusive lock for the whole dialog run, so the write on OK
    // cannot get the file.
    raw->MustExec(QStringLiteral("BEGIN EXCLUSIVE"));
    Run(dlg, esAppend, [&] {
        Type(dlg.NameEdit(), QStringLiteral("Locked"));
        Type(dlg.Password1Edit(), QStringLiteral("1"));
        Type(dlg.Password2Edit(), QStringLiteral("1"));
        dlg.actOK()->trigger();
        EXPECT_TRUE(dlg.isVisible());
    });
    // The lock is released only after the dialog has closed and before the count below.
    raw->MustExec(QStringLiteral("ROLLBACK"));
    EXPECT_TRUE(messages.Contains(Msg(QStringLiteral("DatabaseIsLocked")))) << messages.Texts().join('|').toStdString();
    EXPECT_EQ(raw->Count(QStringLiteral("MODULE")), 1);
}

// Every text editor takes no more characters than its registry column holds, so what the user
// sees typed is what OK writes; the password boxes take no more than the column holds in its
// stored (encrypted) form.
TEST_F(RegistryDialogTest, EditorsTakeNoMoreThanTheirColumnsHoldAndOKWritesWhatIsShown)
{
    // Key clicks go through the editors the way typing does, which is the path their length limits
    // must stop.
    const auto typeInto = [](QWidget* editor, const QString& text) {
        editor->setFocus();
        QTest::keyClicks(editor, text);
    };
    // The real OK button is found by object name and clicked, rather than triggering the action.
    const auto okButton = [](QDialog& dlg) { return dlg.findChild<QPushButton*>(QStringLiteral("btnOK")); };
    // 55 and 260 characters are past the 50 and 255 limits the test expects.
    const QString name(55, QLatin1Char('N'));
    const QString comment(260, QLatin1Char('c'));

    // A new module on the built-in cloud service, which takes any identifier.
    registry->ConnectedModuleIdentifier = [] { return QString(); };
    registry->AppendModule();
    TfrmModuleDlg moduleDlg(*registry, settings.get());
    struct TShown {
        QString Name, Identifier, Iccid, Phone, Comment, Password;
    } shown;
    const int moduleResult = Run(moduleDlg, esAppend, [&] {
        typeInto(moduleDlg.NameEdit(), name);
        typeInto(moduleDlg.KestrelIdentifierEdit(), QString(55, QLatin1Char('a')));
        typeInto(moduleDlg.IccidEdit(), QString(25, QLatin1Char('1')));
        // "+ " plus 35 fives is 37 characters, which the phone editor cuts to 30.
        typeInto(moduleDlg.PhoneEdit(), QStringLiteral("+ ") + QString(35, QLatin1Char('5')));
        typeInto(moduleDlg.CommentEdit(), comment);
        // Only equality and non-emptiness are checked for the passwords, since their limit depends
        // on the encrypted length.
        typeInto(moduleDlg.Password1Edit(), QString(40, QLatin1Char('p')));
        typeInto(moduleDlg.Password2Edit(), QString(40, QLatin1Char('p')));
        // What the editors show is captured inside the run, so it can be compared with the row
        // written on OK.
        shown = {moduleDlg.NameEdit()->text(),  moduleDlg.KestrelIdentifierEdit()->text(), moduleDlg.IccidEdit()->text(),
                 moduleDlg.PhoneEdit()->text(), moduleDlg.CommentEdit()->toPlainText(),     moduleDlg.Password1Edit()->text()};
        EXPECT_EQ(shown.Name.size(), 50);
        EXPECT_EQ(shown.Identifier.size(), 50);
        EXPECT_EQ(shown.Iccid.size(), 20);
        EXPECT_EQ(shown.Phone.size(), 30);
        EXPECT_EQ(shown.Comment.size(), 255);
        EXPECT_FALSE(shown.Password.isEmpty());
        EXPECT_EQ(moduleDlg.Password2Edit()->text(), shown.Password);
        QTest::mouseClick(okButton(moduleDlg), Qt::LeftButton);
    });
    EXPECT_EQ(moduleResult, QDialog::Accepted) << messages.Texts().join('|').toStdString();
    // Every stored column must equal what was shown, including the decrypted password.
    const QVariantMap module = Raw()->Row(QStringLiteral("SELECT * FROM MODULE WHERE NAME = ?"), {shown.Name});
    ASSERT_FALSE(module.isEmpty());
    EXPECT_EQ(module.value("IDENTIFIER").toString(), shown.Identifier);
    EXPECT_EQ(module.value("ICCID").toString(), shown.Iccid);
    EXPECT_EQ(module.value("PHONE_NUMER").toString(), shown.Phone);
    EXPECT_EQ(module.value("COMMENT").toString(), shown.Comment);
    EXPECT_EQ(TEncryptionAES::DecryptPassword(module.value("PASSWORD").toString()), shown.Password);

    // A new receiving server.
    registry->AppendServer();
    TfrmServerDlg serverDlg(*registry, settings.get());
    QString serverName, address, serverComment;
    const int serverResult = Run(serverDlg, esAppend, [&] {
        typeInto(serverDlg.NameEdit(), name);
        // 55 characters are cut to 50, while the password is typed in full.
        typeInto(serverDlg.AddressEdit(), QString(55, QLatin1Char('h')));
        typeInto(serverDlg.PasswordEdit(), QStringLiteral("AAAA-BBBB-CCCC-DDDD-1234"));
        typeInto(serverDlg.CommentEdit(), comment);
        serverName = serverDlg.NameEdit()->text();
        address = serverDlg.AddressEdit()->text();
        serverComment = serverDlg.CommentEdit()->toPlainText();
        EXPECT_EQ(serverName.size(), 50);
        EXPECT_EQ(address.size(), 50);
        EXPECT_EQ(serverComment.size(), 255);
        QTest::mouseClick(okButton(serverDlg), Qt::LeftButton);
    });
    EXPECT_EQ(serverResult, QDialog::Accepted) << messages.Texts().join('|').toStdString();
    auto raw = Raw();
    const QVariantMap server = raw->Row(QStringLiteral("SELECT * FROM SERVER WHERE NAME = ?"), {serverName});
    ASSERT_FALSE(server.isEmpty());
    EXPECT_EQ(server.value("COMMENT").toString(), serverComment);
    // The address is stored in the Kestrel configuration row linked from the server.
    EXPECT_EQ(raw->Row(QStringLiteral("SELECT ADDRESS FROM SERVER_CONFIG_KESTREL WHERE UID = ?"), {server.value("UID_SERVER_CONFIG")})
                  .value("ADDRESS").toString(),
              address);
}

// The row commands of the registry pages, through the window's own actions.
class RegistryCommandsTest : public MainWindowTest {
protected:
    // The registry here is the window's own module manager, reached through the window's data
    // modules.
    TdmModuleManager& Registry() { return *modules->ModuleManager; }
    void Trigger(const char* action) { window->Actions()->Get(QString::fromLatin1(action))->trigger(); }
    TMessageRecorder messages;
};

TEST_F(RegistryCommandsTest, BuiltInServerCannotBeClonedOrDeletedAndUsedServersStay)
{
    Start();
    window->ChangePage(pgServers);
    ASSERT_TRUE(Registry().mdServer()->Locate(QStringLiteral("UID"), QLatin1String(TdmModuleManager::BuiltInServer)));
    // The server count is taken before both commands, so each one must leave it unchanged.
    const int servers = Registry().mdServer()->RecordCount();
    for (const char* action : {"actClone", "actDelete"}) {
        messages.Clear();
        // qobject_cast gives null if the page is not a registry page, which the ASSERT reports.
        auto* page = qobject_cast<TRegistryPage*>(window->PageWidget(pgServers));
        ASSERT_TRUE(page);
        page->ExecuteRowCommand(QString::fromLatin1(action));
        // Each refusal shows only the default-server message.
        EXPECT_EQ(messages.Texts(), QStringList{Msg(QStringLiteral("DefaultServerInfo"))}) << action;
        EXPECT_EQ(Registry().mdServer()->RecordCount(), servers);
    }
}

TEST_F(RegistryCommandsTest, DeleteModuleAsksAndDeletesOnYes)
{
    Start();
    // The module is added and posted straight through the registry, so the page has one row to
    // delete.
    Registry().AppendModule();
    Registry().mdModule()->FieldByName(QStringLiteral("NAME")).SetAsString(QStringLiteral("Gone"));
    Registry().mdModule()->FieldByName(QStringLiteral("IDENTIFIER")).SetAsString(QStringLiteral("00:00:00:00:00:01"));
    Registry().PostModule();
    window->ChangePage(pgModuleManager);
    ASSERT_TRUE(Registry().mdModule()->Locate(QStringLiteral("NAME"), QStringLiteral("Gone")));
    auto* page = qobject_cast<TRegistryPage*>(window->PageWidget(pgModuleManager));
    ASSERT_TRUE(page);
    page->ExecuteRowCommand(QStringLiteral("actDelete"));   // answered No
    EXPECT_TRUE(messages.Contains(Msg(QStringLiteral("DeleteModuleQuestion"))));
    // No deletion happened, so the count stays at 1.
    EXPECT_EQ(Registry().mdModule()->RecordCount(), 1);
    // The recorder replies Yes to the next question.
    messages.Answer(TfrmMessageDlg::mrYes);
    page->ExecuteRowCommand(QStringLiteral("actDelete"));
    EXPECT_EQ(Registry().mdModule()->RecordCount(), 0);
    // Also checks the registry file itself, to show the row was removed from disk and not only
    // from the table.
    TRawDatabase raw(manager->m_UserCommonDataPath + QStringLiteral("/ModuleManager.mm3"));
    EXPECT_EQ(raw.Count(QStringLiteral("MODULE"), QStringLiteral("NAME = 'Gone'")), 0);
}

} // namespace
