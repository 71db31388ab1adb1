// The module-settings pages in the real window over the simulated module: input rules per
// editor kind, the groups each privilege sees, the parameter lock, edits reaching the module
// on Write, and the registration QR code.

#include "AppidsDM.h"
#include "CfgDM.h"
#include "Common.QRCode.h"
#include "DBHelper.h"
#include "EvcfgexDM.h"
#include "FieldEdit.h"
#include "HmusrgDM.h"
#include "IncfDM.h"
#include "IncfDlg.h"
#include "Main.Actions.h"
#include "Page.AdminPermissions.h"
#include "Page.Appids.h"
#include "Page.General.h"
#include "Page.Inputs.h"
#include "Page.Output.h"
#include "RemoteMonitoringDM.h"
#include "StatusDM.h"
#include "Main.Status.h"
#include "UiTestSupport.h"
#include "ZbarDecode.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Fixture on the real main window; the helpers find pages and editors by name, act like a user
// typing, and wait for module work to finish.
class SettingsPagesTest : public MainWindowTest {
protected:
    void StartConnected()
    {
        // ASSERT_TRUE leaves only this helper, not the calling test; the module's journal, joined
        // with '|', is printed to show what it received.
        Start();
        ASSERT_TRUE(ConnectAndRead()) << module->Journal().join('|').toStdString();
    }
    // The casts rely on PageWidget returning these page classes for these page ids.
    TGeneralPage* General() { return static_cast<TGeneralPage*>(window->PageWidget(pgGeneral)); }
    TOutputPage* Output() { return static_cast<TOutputPage*>(window->PageWidget(pgOutput)); }
    TAppidsPage* Appids() { return static_cast<TAppidsPage*>(window->PageWidget(pgAppids)); }
    TAdminPermissionsPage* Admin() { return static_cast<TAdminPermissionsPage*>(window->PageWidget(pgAdminPermissions)); }
    template <class T = TFieldLineEdit>
    T* Editor(const char* name)
    {
        // The search covers the whole window by object name; EXPECT records a missing editor but
        // still returns nullptr, so callers assert or dereference at their own risk.
        T* e = window->findChild<T*>(QLatin1String(name));
        EXPECT_NE(e, nullptr) << name;
        return e;
    }
    // The user types into the editor (replacing its text) and leaves it.
    bool TypeAndLeave(TFieldLineEdit* e, const QString& text)
    {
        // Select-all plus Delete empties the editor, then keyClicks sends one key at a time so
        // that per-keystroke filtering applies; Commit reports whether the text was accepted.
        e->setFocus();
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Delete);
        QTest::keyClicks(e, text);
        return e->Commit();
    }
    bool WriteAndSettle()
    {
        window->Write();
        // Waits up to 20000 ms until the status is 0, no job is queued on the data slot, the
        // operation type is back to -1, and the window is enabled again.
        return PumpUntil([&] {
            return Settings().AsInteger("READ_WRITE_OPERATION_STATUS") == 0 && !link->DataSlot()->HasJob()
                   && Settings().AsInteger("READ_WRITE_OPERATION_TYPE") == -1 && !window->Disabled();
        }, 20000);
    }
    // Reads the value from the editor's bound table, not from the visible text.
    QString Stored(TFieldLineEdit* e) { return e->Table()->FieldByName(e->FieldName()).AsString(); }
    // A property line as the module's journal shows it.
    static QString Prop(const QString& assignment) { return QStringLiteral("PROP => ") + assignment; }
};

// Every editor kind against its rule: what is stored, which message shows, whether it blocks.
TEST_F(SettingsPagesTest, InputRulesPerEditorKind)
{
    // Created before Start so that every message shown during the test is recorded.
    TMessageRecorder messages;
    StartConnected();
    // key16 has 16 characters and hex32 32 hex digits: the AES cases below accept exactly these
    // two forms and refuse 17 characters, 31 digits, 32 characters with a non-hex g, and 33
    // digits.
    const QString key16 = "abcdefghijklmnop";
    const QString hex32 = "0123456789abcdef0123456789ABCDEF";
    struct TCase {
        const char* Editor;
        QString Typed;
        QString Stored;          // empty with Refused: the previous value stays
        const char* Message;     // nullptr: no message
        bool Blocks;
    };
    // Filtering depends on the editor: the APN editor drops spaces ("in ter,net.example" becomes
    // "internet.example") while the user-name editor keeps them, as the paste test shows.
    const std::vector<TCase> cases = {
        // Patterns checked on leaving, letters made upper case where the editor says so.
        {"edtREP:CFGUC", "12A", {}, "InvalidIdentifier", true},
        {"edtREP:CFGUC", "", {}, "InvalidIdentifier", true},
        {"edtREP:CFGUC", "12ab", "12AB", nullptr, false},
        {"edtGPRS:APN1PINDISPLAY", "12", {}, "InvalidPin", true},
        {"edtGPRS:APN1PINDISPLAY", "4321", "4321", nullptr, false},
        {"edtGPRS:APN1PINDISPLAY", "", "", nullptr, false},
        {"edtQIV1GID", "1f", {}, "InvalidIdentifier", true},
        {"edtQIV2DID", "a1F", "a1F", nullptr, false},
        {"edtSIA1SIAUC", "12345678", "123456", nullptr, false},   // the pattern stops at six
        {"edtQIV1ADDR", "10.0.7", {}, "InvalidIpAddress", true},
        {"edtKR2ADDR", "192.168.10.200", "192.168.10.200", nullptr, false},
        // Typing refuses what cannot become a match, and the separators of free text.
        {"edtGPRS:APN1APN", "in ter,net.example", "internet.example", nullptr, false},
        {"edtGPRS:APN1UN", "us=er|na$me'", "username", nullptr, false},
        // Numbers: clamped without a message, empty is 0 (then clamped).
        {"edtQIV1LFQ", "30", "60", nullptr, false},
        {"edtKR1LFQ", "30", "30", nullptr, false},
        {"edtKR1LFQ", "9999", "600", nullptr, false},   // three digits: 999, clamped
        {"edtSIA2LFQ", "99999", "86400", nullptr, false},
        {"edtQIV1PORT", "", "0", nullptr, false},
        {"edtSIA2PORT", "70000", "65535", nullptr, false},
        // Encryption keys: refused but not blocking.
        {"edtSIA1CRK", key16, key16, nullptr, false},
        {"edtSIA1CRK", key16 + "q", {}, "InvalidAesKey", false},
        {"edtSIA1CRK", hex32.left(31), {}, "InvalidAesKey", false},
        {"edtSIA1CRK", hex32, hex32, nullptr, false},
        {"edtSIA1CRK", hex32.left(31) + "g", {}, "InvalidAesKey", false},
        {"edtSIA1CRK", hex32 + "0", {}, "InvalidAesKey", false},
        // Partition: refused, not blocking.
        {"edtNVS:PCFPART1", "1", {}, "InvalidIdentifier", false},
        {"edtNVS:PCFPART1", "07", "07", nullptr, false},
        // Registration password.
        {"edtPWHDISPLAY", "", {}, "RegistrationPinCodeRequired", true},
        {"edtPWHDISPLAY", "ab1", {}, "RegistrationPinCodeRequired", true},
        {"edtPWHDISPLAY", "Ab12cd", "Ab12cd", nullptr, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Editor) + " <- " + c.Typed.toStdString());
        TFieldLineEdit* e = Editor(c.Editor);
        ASSERT_NE(e, nullptr);
        // A value other than the one typed, so that every case is a change.
        const QString before = Stored(e);
        // The recorder and the validation flag are reset so each case is judged on its own.
        messages.Clear();
        window->m_HasValidationError = false;
        const bool ok = TypeAndLeave(e, c.Typed);
        // Waits up to 2000 ms for a message dialog to close before its outcome is checked.
        PumpUntil([&] { return !TfrmMessageDlg::IsShowing(); }, 2000);
        if (c.Message) {
            EXPECT_FALSE(ok);
            ASSERT_EQ(messages.Shown().size(), 1u);
            EXPECT_EQ(messages.Shown()[0].Type, mtError);
            EXPECT_TRUE(messages.Contains(Msg(c.Message))) << messages.Texts().join('|').toStdString();
            EXPECT_EQ(Stored(e), before) << "a refused value is not written";
            EXPECT_EQ(e->selectedText(), e->text()) << "the refused text stays, selected";
            EXPECT_EQ(window->m_HasValidationError, c.Blocks);
            // Put a good value back so that the next case starts clean.
            e->setText(before);
            e->setModified(true);
            e->Commit();
        } else {
            // Accepted input: no message, and both the table and the editor show the possibly
            // transformed value, such as "12ab" stored as "12AB".
            EXPECT_TRUE(ok);
            EXPECT_TRUE(messages.Shown().empty()) << messages.Texts().join('|').toStdString();
            EXPECT_EQ(Stored(e), c.Stored);
            EXPECT_EQ(e->text(), c.Stored);
            EXPECT_FALSE(window->m_HasValidationError);
        }
    }
}

// Pasted text loses the separators of the command language, as typed text does.
TEST_F(SettingsPagesTest, PastedFreeTextLosesTheSeparators)
{
    StartConnected();
    TFieldLineEdit* user = Editor("edtGPRS:APN1UN");
    user->setFocus();
    // Each of ~ < > = | & $ % " , ^ ? ' is removed while the space before o survives, giving
    // "abcdefghijklmn o".
    QGuiApplication::clipboard()->setText("a~b<c>d=e|f&g$h%i\"j,k^l?m'n o");
    user->paste();
    EXPECT_EQ(user->text(), "abcdefghijklmn o");
    ASSERT_TRUE(user->Commit());
    EXPECT_EQ(Stored(user), "abcdefghijklmn o");
}

TEST_F(SettingsPagesTest, ABlockingRefusalStopsCommandsAndPageChangesUntilCorrected)
{
    TMessageRecorder messages;
    StartConnected();
    ASSERT_TRUE(window->ChangePage(pgGeneral));
    TFieldLineEdit* uc = Editor("edtREP:CFGUC");
    // The text is replaced but not committed, so the change of page is what triggers validation.
    uc->setFocus();
    uc->selectAll();
    QTest::keyClicks(uc, "12A");
    EXPECT_FALSE(window->ChangePage(pgInputs));
    EXPECT_EQ(window->CurrentPage(), pgGeneral);
    EXPECT_TRUE(messages.Contains(Msg("InvalidIdentifier")));
    // The refused text stays selected for correction.
    EXPECT_EQ(uc->selectedText(), "12A");
    // Appending 4 gives "12A4", which passes where "12A" did not, so the page change now goes
    // through and the value is stored.
    uc->setFocus();
    QTest::keyClick(uc, Qt::Key_End);
    QTest::keyClicks(uc, "4");
    EXPECT_TRUE(window->ChangePage(pgInputs));
    EXPECT_EQ(modules->Cfg->mdCfg()->FieldByName("REP:CFG.UC").AsString(), "12A4");
    // The page change asked whether to write the change; the No reads the module again, which
    // holds the window until it ends.
    ASSERT_TRUE(PumpUntil([&] {
        return Settings().AsInteger("READ_WRITE_OPERATION_TYPE") == -1 && !link->DataSlot()->HasJob() && !window->Disabled();
    }, 20000));

    // A refused partition does not hold the user.
    ASSERT_TRUE(window->ChangePage(pgOutput));
    TFieldLineEdit* part = Editor("edtNVS:PCFPART1");
    part->setFocus();
    part->selectAll();
    QTest::keyClicks(part, "5");
    messages.Clear();
    EXPECT_TRUE(window->ChangePage(pgGeneral));
    EXPECT_TRUE(messages.Contains(Msg("InvalidIdentifier")));
}

// Which groups a privilege level sees, by the permission flags and the program's flags.
TEST_F(SettingsPagesTest, GroupsShownPerPrivilegeAndFlags)
{
    // No connection is made; the layout rules are driven directly with a built state.
    Start();
    struct TCase {
        const char* Name;
        bool Super;
        unsigned Flags;   // bit n: flag n
        bool Wifi, PowerUser;
        // Modem, SIM PIN, APN, cloud, identification, channels, serial, time; permissions, password
        std::array<bool, 10> Shown;
    };
    // Same bit mask as elsewhere: {3, 8} gives 8 + 256 = 264.
    const auto f = [](std::initializer_list<int> n) {
        unsigned bits = 0;
        for (int i : n)
            bits |= 1u << i;
        return bits;
    };
    // Editors need their group as well: with "level 1, APN in wifi" the APN entry is on but the
    // modem group is off, so the APN editor is expected hidden.
    const std::vector<TCase> cases = {
        {"super", true, 0, false, false, {1, 1, 1, 0, 1, 1, 1, 1, 1, 1}},
        {"super wifi", true, 0, true, false, {0, 1, 1, 0, 1, 1, 1, 1, 1, 1}},
        {"super power user", true, 0, false, true, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"level 1, flag 4 only", false, f({4}), false, false, {0, 0, 0, 0, 0, 1, 0, 1, 0, 0}},
        {"level 1, flag 4, power user", false, f({4}), false, true, {0, 0, 0, 1, 0, 1, 0, 1, 0, 0}},
        {"level 1, SIM only", false, f({2}), false, false, {1, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"level 1, APN only", false, f({1}), false, false, {1, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
        {"level 1, APN in wifi", false, f({1}), true, false, {0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
        {"level 1, 3 and 8", false, f({3, 8}), false, false, {0, 0, 0, 0, 1, 0, 1, 0, 0, 0}},
        {"level 1, 6 and 9", false, f({6, 9}), false, false, {0, 0, 0, 0, 0, 0, 0, 0, 1, 1}},
        {"level 1, nothing", false, 0, false, false, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    TGeneralPage* g = General();
    TAppidsPage* a = Appids();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TRuleState s;
        s.Connected = true;
        s.Admin = true;
        s.SuperAdmin = c.Super;
        s.Flags = c.Flags;
        s.Wifi = c.Wifi;
        s.PowerUser = c.PowerUser;
        // Both pages get the same state; isVisibleTo asks whether a widget would show with its
        // page, so the pages need not be the current one.
        g->ApplyLayoutRules(s);
        a->ApplyLayoutRules(s);
        // The channel entry counts only when channels 1 and 2 are both visible.
        const std::array<bool, 10> shown = {
            g->ModemGroup()->isVisibleTo(g), g->SimPinShown(), g->ApnShown(), g->CloudGroup()->isVisibleTo(g),
            g->IdentificationGroup()->isVisibleTo(g),
            g->ChannelGroup(1)->isVisibleTo(g) && g->ChannelGroup(2)->isVisibleTo(g), g->SerialGroup()->isVisibleTo(g),
            g->TimeGroup()->isVisibleTo(g), a->PermissionsGroup()->isVisibleTo(a), a->PasswordShown()};
        EXPECT_EQ(shown, c.Shown);
        EXPECT_EQ(Editor("edtGPRS:APN1PINDISPLAY")->isVisibleTo(g), c.Shown[0] && c.Shown[1]);
        EXPECT_EQ(Editor("edtGPRS:APN1APN")->isVisibleTo(g), c.Shown[0] && c.Shown[2]);
        EXPECT_EQ(Editor("edtPWHDISPLAY")->isVisibleTo(a), c.Shown[9]);
    }
}

// The station editors follow the channel's protocol, whoever changes it.
TEST_F(SettingsPagesTest, StationEditorsFollowTheProtocol)
{
    StartConnected();
    TGeneralPage* g = General();
    TFieldComboBox* protocol = Editor<TFieldComboBox>("cmbMSCL2MSTBL");
    struct TCase {
        const char* Protocol;
        bool Qiv, Kr, Sia, Second;
    };
    for (const TCase& c : {TCase{"MSKR", false, true, false, false}, TCase{"MSSIA", false, false, true, true},
                           TCase{"MSQIV", true, false, false, true}}) {
        SCOPED_TRACE(c.Protocol);
        // findData searches the item data, so the protocol codes are stored as data, not as the
        // shown text.
        const int index = protocol->findData(QString::fromLatin1(c.Protocol));
        ASSERT_GE(index, 0);
        protocol->setCurrentIndex(index);
        // setCurrentIndex alone does not emit activated, which Qt sends only for user choices, so
        // it is emitted here to act like the user.
        emit protocol->activated(index);
        EXPECT_EQ(modules->RemoteMonitoring->mdMsCl(2)->FieldByName("MS_TBL").AsString(), c.Protocol);
        EXPECT_EQ(g->StationSet(2, "MSQIV")->isVisibleTo(g), c.Qiv);
        EXPECT_EQ(g->StationSet(2, "MSKR")->isVisibleTo(g), c.Kr);
        EXPECT_EQ(g->StationSet(2, "MSSIA")->isVisibleTo(g), c.Sia);
        EXPECT_EQ(g->SecondRow(2)->isVisibleTo(g), c.Second);
    }
    // A value set by the table module (a read, a package) counts as well; unknown hides all.
    TMemTable* cl = modules->RemoteMonitoring->mdMsCl(2);
    // Changing the field through Edit/Post sends no combo-box signal; the page must react to the
    // table itself, and an unknown code hides every station set.
    cl->Edit();
    cl->FieldByName("MS_TBL").SetAsString("OTHER");
    cl->Post();
    for (const char* p : {"MSQIV", "MSKR", "MSSIA"})
        EXPECT_FALSE(g->StationSet(2, p)->isVisibleTo(g)) << p;
    EXPECT_FALSE(g->SecondRow(2)->isVisibleTo(g));
}

// Locked configuration fields disable exactly their editors, and say why.
TEST_F(SettingsPagesTest, TheParameterLockDisablesExactlyTheLockedFields)
{
    StartConnected();
    TMemTable* cfg = modules->Cfg->mdCfg();
    const QStringList locked = {"GPRS:APN1.APN", "NVS:PCF.PART1", "ESER:CFG.BAUD", "DEV:ACFG.RINF.DISPLAY.2"};
    for (const QString& f : locked)
        cfg->FieldByName(f).SetTag(11);
    Settings().SetValue("LOCKED", true);
    window->ApplyParameterLock();
    // Counts the editors found bound to a locked field, so the total must match the four names.
    int checked = 0;
    for (TPage p : {pgGeneral, pgOutput, pgAppids, pgAdminPermissions}) {
        for (TBoundEditor* e : static_cast<TSettingsPageBase*>(window->PageWidget(p))->BoundEditors()) {
            auto* w = dynamic_cast<QWidget*>(e);
            const bool isLocked = e->BoundTable() == cfg && locked.contains(e->BoundField());
            // Editors disabled by layout rules are skipped, since their enabled state does not
            // show the lock.
            if (w->property("ruleDisabled").toBool())
                continue;
            EXPECT_EQ(w->isEnabled(), !isLocked) << e->BoundField().toStdString();
            EXPECT_EQ(w->toolTip() == Msg("ParameterLockedHint"), isLocked) << e->BoundField().toStdString();
            checked += isLocked;
        }
    }
    EXPECT_EQ(checked, locked.size());
    // Lifting the lock enables them again.
    for (const QString& f : locked)
        cfg->FieldByName(f).SetTag(ctModule);
    Settings().SetValue("LOCKED", false);
    window->ApplyParameterLock();
    EXPECT_TRUE(Editor("edtGPRS:APN1APN")->isEnabled());
    EXPECT_TRUE(Editor("edtGPRS:APN1APN")->toolTip().isEmpty());
}

// An edit on each page goes into its table and reaches the module on Write as one line.
TEST_F(SettingsPagesTest, EditsReachTheModuleOnWrite)
{
    TMessageRecorder messages;
    StartConnected();
    ASSERT_TRUE(window->ChangePage(pgGeneral));
    ASSERT_TRUE(TypeAndLeave(Editor("edtGPRS:APN1APN"), "net.example"));
    // Clearing the journal before each Write limits the filter to lines from that Write; joining
    // must give a single line, as two lines would contain '|'.
    module->ClearJournal();
    ASSERT_TRUE(WriteAndSettle());
    EXPECT_EQ(module->Journal().filter("APN1.APN").join('|'), Prop("GPRS:APN1.APN=net.example"));

    // Output: the partition.
    ASSERT_TRUE(TypeAndLeave(Editor("edtNVS:PCFPART1"), "07"));
    module->ClearJournal();
    ASSERT_TRUE(WriteAndSettle());
    EXPECT_EQ(module->Journal().filter("PCF.PART1").join('|'), Prop("NVS:PCF.PART1=07"));

    // Admin permissions: the serial-port flag changes the mask.
    TFieldCheckBox* serial = Admin()->FlagBox(8);
    const int mask = modules->Cfg->mdCfg()->FieldByName("DEV:ACFG.RINF").AsInteger();
    serial->click();
    const int expected = mask ^ (1 << 7);
    EXPECT_EQ(modules->Cfg->mdCfg()->FieldByName("DEV:ACFG.RINF").AsInteger(), expected);
    module->ClearJournal();
    ASSERT_TRUE(WriteAndSettle());
    EXPECT_EQ(module->Journal().filter("ACFG.RINF").join('|'), Prop(QString("DEV:ACFG.RINF=%1").arg(expected)));

    // Mobile devices: a notification category of the user group.
    TMemTable* group = modules->Hmusrg->mdHmusrg();
    const int tmask = group->FieldByName("TMASK").AsInteger();
    window->findChild<TFieldCheckBox*>("chkTMASKDISPLAY5")->click();
    EXPECT_NE(group->FieldByName("TMASK").AsInteger(), tmask);
    module->ClearJournal();
    ASSERT_TRUE(WriteAndSettle());
    const QStringList lines = module->Journal().filter("HMUSRG");
    // The user group must reach the module as exactly one HMUSRG line carrying the new mask.
    ASSERT_EQ(lines.size(), 1) << module->Journal().join('|').toStdString();
    EXPECT_TRUE(lines[0].contains(QString::number(group->FieldByName("TMASK").AsInteger()))) << lines[0].toStdString();
}

TEST_F(SettingsPagesTest, RelayParametersFollowTheOperationAndTheirEditor)
{
    StartConnected();
    TOutputPage* out = Output();
    TFieldComboBox* operation = Editor<TFieldComboBox>("cmbCMDDISPLAY");
    // Returns false when the combo has no such operation, so the optional types can be tried
    // without failing.
    const auto choose = [&](const char* type) {
        const int i = operation->findData(QString::fromLatin1(type));
        if (i < 0)
            return false;
        operation->setCurrentIndex(i);
        emit operation->activated(i);
        return true;
    };
    ASSERT_TRUE(choose("pulse") || choose("mono"));
    EXPECT_TRUE(out->ParametersItem()->isEnabled());
    if (choose("switch"))
        EXPECT_FALSE(out->ParametersItem()->isEnabled());
    ASSERT_TRUE(choose("mono"));
    TMemTable* relay = modules->Evcfgex->mdEvcfgex();
    const QString decoded = relay->FieldByName("CMD.DECODED").AsString();
    QString shownType;
    // Stands in for the parameter dialog; returning the value unchanged is taken as a cancel, and
    // the owner and the operation type passed in are recorded.
    out->GetRpValue = [&](QWidget* owner, const QString& type, const QString& value) {
        EXPECT_EQ(owner, window);
        shownType = type;
        return value;   // cancelled
    };
    out->SettingsButton()->click();
    EXPECT_EQ(shownType, "mono");
    // A cancel leaves the decoded command unchanged and the table in browse state, so no edit is
    // left open.
    EXPECT_EQ(relay->FieldByName("CMD.DECODED").AsString(), decoded);
    EXPECT_EQ(relay->State(), TDataSetState::dsBrowse);
}

TEST_F(SettingsPagesTest, ClearingTheMenuFlagDisablesAndClearsTheParametersFlag)
{
    StartConnected();
    TAdminPermissionsPage* a = Admin();
    // Both flags are set first, whatever the read values were, so clearing flag 7 shows its effect
    // on flag 6 and its field.
    if (!a->FlagBox(7)->isChecked())
        a->FlagBox(7)->click();
    if (!a->FlagBox(6)->isChecked())
        a->FlagBox(6)->click();
    EXPECT_TRUE(a->FlagBox(6)->isEnabled());
    a->FlagBox(7)->click();
    EXPECT_FALSE(a->FlagBox(6)->isEnabled());
    EXPECT_FALSE(a->FlagBox(6)->isChecked());
    EXPECT_FALSE(modules->Cfg->mdCfg()->FieldByName("DEV:ACFG.RINF.DISPLAY.6").AsBoolean());
}

TEST_F(SettingsPagesTest, InputsGridIsReadOnlyAndADoubleClickRunsModify)
{
    StartConnected();
    ASSERT_TRUE(window->ChangePage(pgInputs));
    auto* page = static_cast<TInputsPage*>(window->PageWidget(pgInputs));
    EXPECT_EQ(page->RowsTable(), modules->Incf->mdIncf());
    TGridView* grid = page->Grid();
    ASSERT_GT(grid->Model()->DataRowCount(), 0);
    // The status column shows a check value but is not user-checkable, and the model refuses to
    // set it.
    const QModelIndex st = grid->Model()->index(0, grid->Column("ST.DISPLAY"));
    EXPECT_FALSE(grid->Model()->flags(st) & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(grid->Model()->setData(st, Qt::Checked, Qt::CheckStateRole));
    const QString isen = grid->Model()->data(grid->Model()->index(0, grid->Column("ISEN"))).toString();
    EXPECT_TRUE(isen.endsWith(" ms")) << isen.toStdString();
    QAction* modify = window->Actions()->Get("actModify");
    EXPECT_TRUE(modify->isEnabled());
    QSignalSpy spy(modify, &QAction::triggered);
    // Modify opens the input editor; it is closed again as soon as it shows.
    bool editor = false;
    // The timer is armed before the double click so that it can fire while the editor is open,
    // even if opening it runs its own event loop.
    QTimer::singleShot(50, window, [&] {
        for (TfrmIncfDlg* dlg : window->findChildren<TfrmIncfDlg*>())
            if (dlg->isVisible()) {
                editor = true;
                dlg->actClose()->trigger();
            }
    });
    emit grid->RowDoubleClicked(0);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_TRUE(editor);
}

// The registration QR holds exactly "address,port,identifier"; save and print keep 500 x 500.
TEST_F(SettingsPagesTest, RegistrationQrCodeDecodesToItsTextAndIsSavedAndPrinted)
{
    // The decoding checks need the zbarimg tool, so the test is skipped without it.
    if (!ZbarAvailable())
        GTEST_SKIP() << "zbarimg is not installed";
    StartConnected();
    // The identifier comes with the status snapshot.
    modules->Status->GetStatus();
    TAppidsPage* a = Appids();
    // The registration text needs the identifier from the status snapshot, so this waits up to
    // 20000 ms for it and for the queued job to finish.
    ASSERT_TRUE(PumpUntil([&] { return !a->RegistrationText().isEmpty() && !link->DataSlot()->HasJob(); }, 20000));
    ASSERT_TRUE(window->ChangePage(pgAppids));
    ASSERT_FALSE(a->QrPicture().isNull()) << "drawn when the page is shown";
    const TMemTable* cfg = modules->Cfg->mdCfg();
    const QString text = a->RegistrationText();
    ASSERT_FALSE(text.isEmpty());
    EXPECT_TRUE(text.startsWith(cfg->FieldByName("REM:IPR1.IP").AsString() + "," + cfg->FieldByName("REM:IPR1.PORT").AsString() + ","))
        << text.toStdString();
    // The temporary folder and the files saved in it are removed when the test ends.
    QTemporaryDir dir;
    QString chosenFolder;
    // Stands in for the save dialog: checks the proposed name, picks the bitmap filter and returns
    // a path without extension, so the saving code must add ".bmp".
    a->AskSaveFileName = [&](QWidget*, const QString& folder, const QString& proposed, QString* filter) {
        chosenFolder = folder;
        EXPECT_TRUE(proposed.startsWith("QR-Code-") && proposed.endsWith(".bmp")) << proposed.toStdString();
        *filter = "Bitmap (*.bmp)";
        return dir.filePath("registration");   // no extension: ".bmp" is added
    };
    a->QrCodeSaveToFile();
    const QImage saved(dir.filePath("registration.bmp"));
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.size(), QSize(500, 500));
    EXPECT_EQ(ZbarDecode(dir.filePath("registration.bmp")), text);
    // Saving remembers the chosen folder as the work directory.
    EXPECT_EQ(Settings().AsString("WORK_DIRECTORY"), QDir(dir.path()).absolutePath());

    QImage printed;
    // Stands in for printing; returning true lets printing proceed with the captured picture.
    a->PrintPicture = [&](QWidget*, const QImage& picture) {
        printed = picture;
        return true;
    };
    a->QrCodePrint();
    EXPECT_EQ(printed.size(), QSize(500, 500));
    // Printing also leaves a QR-Code-*.bmp file in the application data QRCode folder.
    EXPECT_FALSE(QDir(manager->m_AppdataPath + "/QRCode").entryList({"QR-Code-*.bmp"}).isEmpty());

    // The identifier QR of the Status page holds the identifier alone.
    auto* statusPage = static_cast<TStatusPage*>(window->PageWidget(pgStatus));
    const QString tidPicture = dir.filePath("tid.png");
    ASSERT_TRUE(statusPage->QrImage()->pixmap().save(tidPicture));
    // section(',', 2) keeps everything from the third field on, so "host,1,ab" gives "ab".
    EXPECT_EQ(ZbarDecode(tidPicture), text.section(',', 2));
    statusPage->GenerateQRCodeTid(QString());
    EXPECT_TRUE(statusPage->QrImage()->pixmap().isNull()) << "an empty identifier clears the picture";

    // A new cloud port redraws it at once.
    TMemTable* c = modules->Cfg->mdCfg();
    c->Edit();
    // Posting the new port must change the registration text at once, with no page change.
    c->FieldByName("REM:IPR1.PORT").SetAsInteger(4321);
    c->Post();
    EXPECT_TRUE(a->RegistrationText().contains(",4321,"));
    const QString png = dir.filePath("shown.png");
    ASSERT_TRUE(a->QrPicture().save(png));
    EXPECT_EQ(ZbarDecode(png), a->RegistrationText());
}

} // namespace

namespace {
// Tab goes through every editor of a page from top to bottom, left to right in a row.
TEST_F(SettingsPagesTest, TabReachesEveryEditorTopToBottom)
{
    StartConnected();
    for (TPage p : {pgGeneral, pgOutput, pgAppids, pgAdminPermissions}) {
        SCOPED_TRACE(PageName(p).toStdString());
        ASSERT_TRUE(window->ChangePage(p));
        auto* page = static_cast<TSettingsPageBase*>(window->PageWidget(p));
        QSet<QWidget*> expected;
        for (TBoundEditor* e : page->BoundEditors()) {
            auto* w = dynamic_cast<QWidget*>(e);
            // An editor is expected in the tab walk only if it is visible, enabled, takes tab
            // focus and is not a read-only line edit.
            if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !(qobject_cast<QLineEdit*>(w) && qobject_cast<QLineEdit*>(w)->isReadOnly()))
                expected.insert(w);
        }
        ASSERT_FALSE(expected.isEmpty());
        QWidget* first = page->FirstFocus();
        ASSERT_NE(first, nullptr);
        QSet<QWidget*> reached;
        QPoint last(-1, -1);
        // Follows the focus chain from the page's first focus widget until every expected editor
        // is met, ignoring widgets outside the set and repeats.
        for (QWidget* w = first; w && reached.size() < expected.size(); w = w->nextInFocusChain()) {
            if (!expected.contains(w) || reached.contains(w))
                continue;
            // Uses the left edge at half height, in page coordinates, so editors of different
            // heights on one row compare alike.
            const QPoint at = w->mapTo(page, QPoint(0, w->height() / 2));
            // The next editor is lower, or on the same line further right.
            EXPECT_TRUE(at.y() > last.y() + 4 || (std::abs(at.y() - last.y()) <= 4 && at.x() > last.x()))
                << w->objectName().toStdString();
            last = at;
            reached.insert(w);
        }
        EXPECT_EQ(reached.size(), expected.size());
    }
}
} // namespace
