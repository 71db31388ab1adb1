// The real main window over the real data modules and the simulated module on its USB device.

#include "CfgDM.h"
#include "Common.IniFile.h"
#include "EventsDM.h"
#include "FieldEdit.h"
#include "GridView.h"
#include "IncfDM.h"
#include "Main.Actions.h"
#include "Main.Connection.h"
#include "Main.Events.h"
#include "Main.Navigation.h"
#include "Main.Status.h"
#include "StatusDM.h"
#include "UiTestSupport.h"

#include <QAction>
#include <QDir>
#include <QDockWidget>
#include <QHeaderView>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// There is no null check, so the action name must exist; a wrong name dereferences whatever Get
// returns.
QAction* Action(TfrmMain* w, const char* name) { return w->Actions()->Get(QLatin1String(name)); }

// What an editor does when the user types into it and leaves it.
void TypeAndLeave(TFieldLineEdit* editor, const QString& text)
{
    // Focus and selectAll make the typed text replace the old value as a user's would. Commit then
    // applies the value the way leaving the editor does, which is when validation and its warnings
    // happen.
    editor->setFocus();
    editor->selectAll();
    QTest::keyClicks(editor, text);
    editor->Commit();
}

TEST_F(MainWindowTest, StartsOnTheConnectionPageWithTheRulesOfADisconnectedWindow)
{
    // Start builds the window over the data modules; every test here calls it first.
    Start();
    EXPECT_EQ(window->CurrentPage(), pgConnection);
    EXPECT_EQ(window->Navigation()->MarkedPage(), pgConnection);
    EXPECT_EQ(window->FormMode(), fmDisconnected);
    EXPECT_TRUE(Action(window, "actConnect")->isEnabled());
    EXPECT_FALSE(Action(window, "actDisconnect")->isEnabled());
    EXPECT_FALSE(window->Navigation()->ItemShown(pgStatus));
    EXPECT_FALSE(window->Navigation()->GroupShown(ngMonitoring));
    EXPECT_TRUE(window->Navigation()->ItemShown(pgServers));
    EXPECT_FALSE(window->HelpPanel()->isVisible());
    // Every command can be reached from the keyboard and names its key in its hint.
    QSet<QString> keys;
    // Each shortcut is read in native text form, so it matches the text a tooltip shows on this
    // platform. The set catches two actions sharing one key, which would make that key ambiguous.
    for (QAction* a : window->Actions()->All()) {
        const QString key = a->shortcut().toString(QKeySequence::NativeText);
        EXPECT_FALSE(key.isEmpty()) << a->objectName().toStdString();
        EXPECT_TRUE(a->toolTip().contains(key)) << a->objectName().toStdString();
        EXPECT_FALSE(keys.contains(key)) << key.toStdString();
        keys.insert(key);
    }
    // These are compared with Qt standard keys rather than fixed strings, so they follow the
    // platform's own bindings.
    EXPECT_EQ(Action(window, "actRefresh")->shortcut(), QKeySequence(QKeySequence::Refresh));
    EXPECT_EQ(Action(window, "actAppend")->shortcut(), QKeySequence(QKeySequence::New));
    EXPECT_EQ(Action(window, "actDelete")->shortcut(), QKeySequence(QKeySequence::Delete));
    EXPECT_EQ(Action(window, "actSaveToFile")->shortcut(), QKeySequence(QKeySequence::Save));
    EXPECT_EQ(Action(window, "actImport")->shortcut(), QKeySequence(QKeySequence::Open));
    // Pages that need no module open from the keyboard; the help panel follows.
    Action(window, "actSettings")->trigger();
    EXPECT_EQ(window->CurrentPage(), pgSettings);
    EXPECT_EQ(window->Navigation()->MarkedPage(), pgSettings);
    Action(window, "actHelp")->trigger();
    EXPECT_TRUE(window->HelpPanel()->isVisible());
    // The settings help text is kept so the next page change can show that the panel swapped its
    // text.
    const QString settingsHelp = window->HelpView()->toPlainText();
    EXPECT_FALSE(settingsHelp.isEmpty());
    Action(window, "actConnectionParameters")->trigger();
    EXPECT_NE(window->HelpView()->toPlainText(), settingsHelp) << "each page shows its own text";
    // The heading weight shows up only in the HTML form, not in toPlainText.
    EXPECT_TRUE(window->HelpView()->toHtml().contains("font-weight")) << "headings stay bold";
}

TEST_F(MainWindowTest, ModeButtonsChooseTheModeAndItsEditors)
{
    Start();
    TConnectionPage* page = window->ConnectionPage();
    // USB is the starting mode here, so the internet parameters start disabled.
    EXPECT_FALSE(page->InternetGroup()->isEnabled()) << "USB needs no internet parameters";
    page->ModeButton(cmQIV)->click();
    EXPECT_EQ(link->ConnectionMode(), cmQIV);
    // Choosing QIV turns ENABLE_STATUS off, and going back to USB turns it on again.
    EXPECT_FALSE(Settings().AsBoolean("ENABLE_STATUS"));
    EXPECT_TRUE(Action(window, "actSetConnectionModeQiv")->isChecked());
    EXPECT_TRUE(page->InternetGroup()->isEnabled());
    EXPECT_TRUE(page->IdentifierEditor(cmQIV)->isVisible());
    // Only the identifier editor of the chosen mode is visible; switching modes swaps which one is
    // shown.
    EXPECT_FALSE(page->IdentifierEditor(cmKestrel)->isVisible());
    page->ModeButton(cmKestrel)->click();
    EXPECT_TRUE(page->IdentifierEditor(cmKestrel)->isVisible());
    EXPECT_FALSE(page->IdentifierEditor(cmQIV)->isVisible());
    page->ModeButton(cmUSB)->click();
    EXPECT_EQ(link->ConnectionMode(), cmUSB);
    EXPECT_TRUE(Settings().AsBoolean("ENABLE_STATUS"));
    EXPECT_FALSE(page->InternetGroup()->isEnabled());
    // The first three buttons take a quarter of the bar each, the last one the rest.
    const int w0 = page->ModeButton(cmUSB)->width();
    EXPECT_EQ(page->ModeButton(cmQIV)->width(), w0);
    EXPECT_GE(page->ModeButton(cmVarnApi)->width(), w0);
}

TEST_F(MainWindowTest, AWrongIdentifierWarnsAndBlocksPagesAndCommandsUntilCorrected)
{
    TMessageRecorder messages;
    Start();
    TConnectionPage* page = window->ConnectionPage();
    page->ModeButton(cmQIV)->click();
    // Both registry links are filled in so the test can see typing clear them.
    Settings().SetValue("QIV_MODULE", "MOD0000001");
    Settings().SetValue("QIV_MODULE_BACKUP", "MOD0000001");
    TFieldLineEdit* id = page->IdentifierEditor(cmQIV);
    id->setFocus();
    QTest::keyClicks(id, "1g");
    // Typing means the identifier no longer belongs to the chosen registry entry.
    EXPECT_TRUE(Settings().AsString("QIV_MODULE").isEmpty());
    EXPECT_TRUE(Settings().AsString("QIV_MODULE_BACKUP").isEmpty());
    id->Commit();
    // The warning arrives through the event loop, so events are pumped until a message is
    // recorded.
    ASSERT_TRUE(PumpUntil([&] { return !messages.Shown().empty(); }));
    EXPECT_EQ(messages.Shown()[0].Type, mtWarning);
    EXPECT_TRUE(messages.Contains(Msg("WrongModuleIdentifierWarning")));
    EXPECT_TRUE(window->CheckConnectionParametersFailed());
    // The rejected value is not stored; the editor's upper-casing is why "1G" is the form
    // compared.
    EXPECT_NE(Settings().AsString("QIV_IDENTIFIER"), "1G");

    // The focus stays in the editor: the next page change and command run its check again.
    id->setFocus();
    messages.Clear();
    // ChangePage reports the refusal as false and the window stays on the connection page.
    EXPECT_FALSE(window->ChangePage(pgSettings));
    EXPECT_EQ(window->CurrentPage(), pgConnection);
    ASSERT_EQ(window->focusWidget(), id);
    Action(window, "actAbout")->trigger();
    EXPECT_EQ(window->CurrentPage(), pgConnection);
    // Connect must start nothing while the identifier check is failing.
    Action(window, "actConnect")->trigger();
    EXPECT_FALSE(link->Connecting() || link->Connected());

    TypeAndLeave(id, "12a");
    // The editor upper-cases the valid input, and that form is what reaches the settings.
    EXPECT_EQ(id->text(), "12A");
    EXPECT_EQ(Settings().AsString("QIV_IDENTIFIER"), "12A");
    EXPECT_FALSE(window->CheckConnectionParametersFailed());
    EXPECT_TRUE(window->ChangePage(pgSettings));

    // Kestrel: six hex pairs joined by colons.
    window->ChangePage(pgConnection);
    page->ModeButton(cmKestrel)->click();
    TFieldLineEdit* mac = page->IdentifierEditor(cmKestrel);
    messages.Clear();
    // The last pair has a single digit, so this fails, while "0f" below passes and is stored
    // upper-cased.
    TypeAndLeave(mac, "aa:bb:cc:dd:ee:f");
    ASSERT_TRUE(PumpUntil([&] { return !messages.Shown().empty(); }));
    EXPECT_TRUE(window->CheckConnectionParametersFailed());
    TypeAndLeave(mac, "aa:bb:cc:dd:ee:0f");
    EXPECT_EQ(Settings().AsString("KESTREL_IDENTIFIER"), "AA:BB:CC:DD:EE:0F");
    EXPECT_FALSE(window->CheckConnectionParametersFailed());
}

TEST_F(MainWindowTest, AQivConnectionWithoutPasswordWarnsAndFocusesThePassword)
{
    TMessageRecorder messages;
    Start();
    TConnectionPage* page = window->ConnectionPage();
    page->ModeButton(cmQIV)->click();
    Settings().SetValue("QIV_SERVER", "SRV");
    Settings().SetValue("QIV_GROUP", "1234");
    Settings().SetValue("QIV_IDENTIFIER", "123");
    // Server, group and identifier are set and only the password is empty, so the missing password
    // is the one gap.
    Settings().SetValue("ADMIN_PASSWORD", QString());
    window->Connect();
    ASSERT_TRUE(PumpUntil([&] { return !messages.Shown().empty(); }));
    EXPECT_TRUE(messages.Contains(Msg("MissingPassword")));
    EXPECT_FALSE(link->Connecting());
    // With both server and password now empty, the missing server message is among those shown.
    Settings().SetValue("QIV_SERVER", QString());
    messages.Clear();
    window->Connect();
    ASSERT_TRUE(PumpUntil([&] { return !messages.Shown().empty(); }));
    EXPECT_TRUE(messages.Contains(Msg("MissingServerAddress")));
}

TEST_F(MainWindowTest, ChangingPagesWithChangesAsksNoReadsYesWritesServersNeverAsks)
{
    TMessageRecorder messages;
    Start();
    ASSERT_TRUE(ConnectAndRead());
    TMemTable* incf = modules->Incf->mdIncf();
    // A failed ASSERT inside this lambda returns only from the lambda and the test goes on.
    // Posting as modified is what makes HasModifications true.
    const auto rename = [&](const char* name) {
        ASSERT_TRUE(incf->Locate("UID", "INCF000002"));
        incf->Edit();
        incf->FieldByName("NAME").SetAsString(name);
        modules->Incf->PostIncf(ssModified);
        ASSERT_TRUE(modules->Main->HasModifications());
    };
    // Waits up to 20 s for the read or write started by the answer to finish: status 0, no pending
    // job, operation type -1 and the window enabled again.
    const auto settled = [&] {
        return PumpUntil([&] {
            return Settings().AsInteger("READ_WRITE_OPERATION_STATUS") == 0 && !link->DataSlot()->HasJob()
                   && Settings().AsInteger("READ_WRITE_OPERATION_TYPE") == -1 && !window->Disabled();
        }, 20000);
    };

    rename("Back door");
    messages.Clear();
    // The recorder replies No to the next dialog it sees.
    messages.Answer(TfrmMessageDlg::mrNo);
    // State checked before the page change, so a failure here points at the setup rather than at
    // the question.
    ASSERT_FALSE(window->Disabled());
    ASSERT_EQ(window->FormMode(), fmConnected);
    ASSERT_TRUE(Settings().AsBoolean("ENABLE_WRITE"));
    ASSERT_TRUE(window->HasAdminPrivileges());
    EXPECT_TRUE(window->ChangePage(pgStatus));
    // Exactly one message means the page change asked once and showed nothing else.
    ASSERT_EQ(messages.Shown().size(), 1u) << messages.Texts().join('|').toStdString();
    EXPECT_TRUE(messages.Contains(Msg("WriteModificationsQuestion"))) << messages.Texts().join('|').toStdString();
    ASSERT_TRUE(settled());
    // Answering No re-reads the module, which drops the local rename.
    EXPECT_FALSE(modules->Main->HasModifications()) << "No reads the module again";
    ASSERT_TRUE(incf->Locate("UID", "INCF000002"));
    EXPECT_NE(incf->FieldByName("NAME").AsString(), "Back door");

    rename("Back window");
    // The journal is cleared so the filter below can only match this write.
    module->ClearJournal();
    messages.Clear();
    messages.Answer(TfrmMessageDlg::mrYes);
    EXPECT_TRUE(window->ChangePage(pgEvents));
    ASSERT_TRUE(settled());
    EXPECT_FALSE(module->Journal().filter("Back window").isEmpty()) << module->Journal().join('|').toStdString();
    // The simulated module's own INCF table now holds the written name.
    EXPECT_EQ(module->Rows("INCF")[1].value(2), "Back window");

    rename("Garage");
    messages.Clear();
    // The Servers page is left without any question, and the pending change survives.
    Action(window, "actServers")->trigger();
    EXPECT_EQ(window->CurrentPage(), pgServers);
    EXPECT_TRUE(messages.Shown().empty());
    EXPECT_TRUE(modules->Main->HasModifications());
}

TEST_F(MainWindowTest, ConnectReadWatchStatusAndEventsLiveThenDisconnect)
{
    TMessageRecorder messages;
    Start();
    ASSERT_TRUE(ConnectAndRead()) << module->Journal().join('|').toStdString();
    EXPECT_EQ(window->FormMode(), fmConnected);
    EXPECT_TRUE(window->HasSuperAdminPrivileges());
    EXPECT_TRUE(window->Navigation()->ItemShown(pgGeneral));
    EXPECT_TRUE(window->Navigation()->ItemShown(pgStatus));
    EXPECT_TRUE(Action(window, "actDisconnect")->isEnabled());
    EXPECT_FALSE(Action(window, "actConnect")->isEnabled());
    // The read fills the connection page's events grid, so it has data rows.
    EXPECT_GT(window->ConnectionPage()->RemoterEvents()->Model()->DataRowCount(), 0);

    // Status: a changed value shows at once, coloured by its rule.
    Action(window, "actModuleStatus")->trigger();
    ASSERT_EQ(window->CurrentPage(), pgStatus);
    // The status page widget is cast to its known type to reach its grid.
    auto* status = static_cast<TStatusPage*>(window->PageWidget(pgStatus));
    TGridView* grid = status->StatusGrid();
    module->SetStatus("PWR", "8000");
    // Scans the table rows for key PWR and maps the matching table row to the model index of its
    // text column. It gives an invalid index while the row has not arrived.
    const auto pwrCell = [&]() -> QModelIndex {
        const TMemTable* t = grid->Table();
        const int key = grid->Column("ITEM.KEY");
        for (int r = 0; r < t->RecordCount(); ++r)
            if (t->RowValue(r, key).toString() == "PWR")
                return grid->Model()->IndexOfTableRow(r, grid->Column("ITEM.VALUE.TEXT"));
        return {};
    };
    // Waits up to 10 s until the raw value column of the PWR row reads 8000.
    ASSERT_TRUE(PumpUntil([&] {
        const QModelIndex i = pwrCell();
        return i.isValid() && grid->Table()->RowValue(grid->Model()->TableRow(i), grid->Column("ITEM.VALUE")).toString() == "8000";
    }, 10000));
    // 8000 is shown with the wrong-value colour, and 12000 below returns it to the default colour.
    EXPECT_EQ(pwrCell().data(Qt::BackgroundRole).value<QColor>(), StyleColor(csWrongValue));
    // The grid's first model row is a group row, not a data row.
    EXPECT_TRUE(grid->Model()->IsGroupRow(grid->Model()->index(0, 0)));
    module->SetStatus("PWR", "12000");
    ASSERT_TRUE(PumpUntil([&] { return pwrCell().data(Qt::BackgroundRole).value<QColor>() == StyleColor(csDefaultValue); }, 10000));

    // Events: following shows a new event as soon as the module reports it.
    Action(window, "actEvents")->trigger();
    ASSERT_EQ(window->CurrentPage(), pgEvents);
    ASSERT_TRUE(Action(window, "actFollowEvents")->isVisible());
    Action(window, "actFollowEvents")->trigger();
    // Following must be on and its job finished before an input fires, so the new event arrives
    // while the page follows.
    ASSERT_TRUE(PumpUntil([&] { return Settings().AsBoolean("EVENTS_FOLLOW") && !link->DataSlot()->HasJob(); }, 10000));
    auto* events = static_cast<TEventsPage*>(window->PageWidget(pgEvents));
    const int before = events->EventsGrid()->Model()->DataRowCount();
    // TriggerInput returns the UID of the event it caused; an empty UID means no event.
    const QString uid = module->TriggerInput(1, true);
    ASSERT_FALSE(uid.isEmpty());
    ASSERT_TRUE(PumpUntil([&] { return events->EventsGrid()->Table()->Locate("UID", uid); }, 10000));
    EXPECT_GT(events->EventsGrid()->Model()->DataRowCount(), before);

    Action(window, "actDisconnect")->trigger();
    ASSERT_TRUE(PumpUntil([&] { return !window->Connected() && !link->Connected(); }, 10000));
    EXPECT_EQ(window->FormMode(), fmDisconnected);
    EXPECT_FALSE(window->Navigation()->GroupShown(ngMonitoring));
    // No message may appear over the whole connect, read, watch and disconnect sequence.
    EXPECT_TRUE(messages.Shown().empty()) << messages.Texts().join('|').toStdString();
}

class LayoutTest : public MainWindowTest {
protected:
    // Layout files live in a Layouts folder under the app data path, and window position lives in
    // the per-user settings file.
    QString Layouts() const { return manager->m_AppdataPath + "/Layouts"; }
    QString LocalFile() const { return manager->UserSettingsFile(); }
};

TEST_F(LayoutTest, CloseStoresGridsNavigationDockingAndPositionWithSaveLayout)
{
    Start();
    Settings().SetValue("SAVE_LAYOUT", true);
    // A known geometry and column width are set so the restart below can be checked against exact
    // values.
    window->setGeometry(40, 50, 1100, 700);
    auto* events = static_cast<TEventsPage*>(window->PageWidget(pgEvents));
    events->EventsGrid()->Tree()->header()->resizeSection(events->EventsGrid()->Column("CID"), 177);
    // Closing is what writes the layout, because SAVE_LAYOUT was turned on just before.
    window->close();
    for (const char* f : {"tvRemoterEvents", "tvStatus", "tvModules", "tvServers", "tvDebugLog", "tvOperations", "tvEvents",
                          "tvDebug", "NavbarLayout", "DockingLayout", "LayoutVersions"})
        EXPECT_TRUE(QFile::exists(Layouts() + "/" + f + ".ini")) << f;
    const TIniFile local(LocalFile());
    // Width and the maximised flag are read from the Main section of the per-user settings file.
    EXPECT_EQ(local.ReadInteger("Main", "Width", 0), 1100);
    EXPECT_EQ(local.ReadString("Main", "Maximized"), "0");
    // The navigation layout is stamped with manager->m_Full as its version.
    EXPECT_EQ(TIniFile(Layouts() + "/LayoutVersions.ini").ReadString("Navbar", "Version"), manager->m_Full);

    // The next start restores them.
    delete window;
    window = nullptr;
    link->DoBeforeDestroy();
    link.reset();
    modules.reset();
    window = new TfrmMain();
    modules = std::make_unique<TDataModules>();
    // The restarted window gets nullptr as its second argument and restores the saved layout while
    // it is being set up.
    window->DoAfterCreated(*modules, nullptr);
    auto* again = static_cast<TEventsPage*>(window->PageWidget(pgEvents));
    EXPECT_EQ(again->EventsGrid()->Tree()->header()->sectionSize(again->EventsGrid()->Column("CID")), 177);
    EXPECT_EQ(window->geometry().width(), 1100);
}

TEST_F(LayoutTest, WithoutSaveLayoutCloseDeletesTheFilesAndThePosition)
{
    Start();
    Settings().SetValue("SAVE_LAYOUT", true);
    window->close();
    // The first close with SAVE_LAYOUT on leaves files behind, so the second close has something
    // to delete.
    ASSERT_TRUE(QFile::exists(Layouts() + "/tvStatus.ini"));
    ASSERT_TRUE(QFile::exists(Layouts() + "/NavbarLayout.ini"));
    delete window;
    window = nullptr;
    link->DoBeforeDestroy();
    link.reset();
    modules.reset();

    window = new TfrmMain();
    modules = std::make_unique<TDataModules>();
    window->DoAfterCreated(*modules, nullptr);
    // Saving is turned off on the restarted instance before it closes, which is what removes the
    // files and the position.
    modules->Main->Settings()->SetValue("SAVE_LAYOUT", false);
    window->close();
    for (const char* f : {"tvStatus", "tvEvents", "tvRemoterEvents", "NavbarLayout", "DockingLayout"})
        EXPECT_FALSE(QFile::exists(Layouts() + "/" + f + ".ini")) << f;
    EXPECT_FALSE(TIniFile(LocalFile()).ValueExists("Main", "Width"));
}

} // namespace
