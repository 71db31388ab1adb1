// What the main window does with what a person sends it around modal dialogs, page changes and
// running operations: keys and clicks on the real widgets, Escape and the title-bar close of a
// question, and the module's cable pulled while a dialog is open.

#include "CfgDM.h"
#include "FieldEdit.h"
#include "IncfDM.h"
#include "Main.Actions.h"
#include "Main.Commands.h"
#include "Main.Navigation.h"
#include "ProgressbarDlg.h"
#include "UiTestSupport.h"

#include <QAction>
#include <QCloseEvent>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

QAction* Action(TfrmMain* w, const char* name) { return w->Actions()->Get(QLatin1String(name)); }

// A gesture that opens a modal dialog returns only once the dialog is closed, so whatever is
// done while it is open runs from the event loop: each step waits for its condition, then acts
// once. At the deadline a dialog still open is closed, so that a failing test ends.
class TModalScript : public QObject {
public:
    struct TStep {
        std::function<bool()> When;
        std::function<void()> Do;
    };
    explicit TModalScript(std::vector<TStep> steps, int deadlineMs = 30000)
        : m_Steps(std::move(steps)), m_DeadlineMs(deadlineMs)
    {
        m_Clock.start();
        m_Timer.setInterval(5);
        QObject::connect(&m_Timer, &QTimer::timeout, this, [this] { Tick(); });
        m_Timer.start();
    }
    bool Finished() const { return m_Next == m_Steps.size(); }
    bool TimedOut() const { return m_TimedOut; }

private:
    void Tick()
    {
        if (m_Clock.elapsed() > m_DeadlineMs) {
            m_TimedOut = true;
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                dialog->done(QDialog::Rejected);
            return;
        }
        if (Finished() || !m_Steps[m_Next].When())
            return;
        // A step's gesture may itself run a loop; the next step may already be due inside it.
        m_Steps[m_Next++].Do();
    }
    std::vector<TStep> m_Steps;
    size_t m_Next = 0;
    int m_DeadlineMs;
    QElapsedTimer m_Clock;
    QTimer m_Timer;
    bool m_TimedOut = false;
};

bool MessageShowing(const QString& constant)
{
    if (!TfrmMessageDlg::IsShowing())
        return false;
    const auto flat = [](QString t) { return t.remove(QLatin1Char('\r')).remove(QLatin1Char('\n')); };
    return flat(TfrmMessageDlg::Instance()->Text()) == flat(Msg(constant));
}
bool QuestionShowing(const char* constant) { return MessageShowing(QLatin1String(constant)); }

// Answers every message that opens (No to a question, OK to the rest), except the ones a test
// keeps open to act on itself.
class TMessageAnswerer : public QObject {
public:
    explicit TMessageAnswerer(QStringList keepOpen = {}) : m_KeepOpen(std::move(keepOpen))
    {
        m_Timer.setInterval(5);
        QObject::connect(&m_Timer, &QTimer::timeout, this, [this] {
            if (!TfrmMessageDlg::IsShowing())
                return;
            for (const QString& c : std::as_const(m_KeepOpen))
                if (MessageShowing(c))
                    return;
            TfrmMessageDlg* dlg = TfrmMessageDlg::Instance();
            m_Answered << dlg->Text();
            if (dlg->MessageType() == mtQuestion)
                dlg->NoButton()->click();
            else
                dlg->OkButton()->click();
        });
        m_Timer.start();
    }
    const QStringList& Answered() const { return m_Answered; }

private:
    QStringList m_KeepOpen;
    QStringList m_Answered;
    QTimer m_Timer;
};

// Escape, as pressed while the dialog has the keyboard: it reaches the focused control first.
void PressEscape(QWidget* dialog)
{
    QWidget* target = dialog->focusWidget() ? dialog->focusWidget() : dialog;
    QTest::keyClick(target, Qt::Key_Escape);
}

// The close button of the title bar: the window system's close request reaches the window as
// a spontaneous close event; when the window takes it, it goes.
bool TitleBarClose(QWidget* window)
{
    QCloseEvent event;
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::instance()->notify(window, &event);   // sendEvent would make it a program's own
    if (event.isAccepted() && window->isVisible())
        window->close();
    return event.isAccepted();
}

// The default scenario with some configuration items replaced ("GROUP:NAME.ITEM" = value).
QByteArray ConfigOverride(const QMap<QString, QString>& items)
{
    QJsonObject scenario;
    QString error;
    if (!TSimScenario::LoadObject(TSimScenario::DefaultFile(), &scenario, &error))
        return QByteArray("{\"bad\": ") + error.toUtf8() + "}";
    QJsonArray config = scenario.value(QStringLiteral("config")).toArray();
    for (auto it = items.begin(); it != items.end(); ++it) {
        const QString group = it.key().section(QLatin1Char('.'), 0, 0);
        const QString item = it.key().section(QLatin1Char('.'), 1);
        for (qsizetype g = 0; g < config.size(); ++g) {
            QJsonObject go = config[g].toObject();
            if (go.value(QStringLiteral("group")).toString() != group)
                continue;
            QJsonObject values = go.value(QStringLiteral("items")).toObject();
            values.insert(item, it.value());
            go.insert(QStringLiteral("items"), values);
            config[g] = go;
        }
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("config"), config}}).toJson(QJsonDocument::Compact);
}

class WindowGesturesTest : public MainWindowTest {
protected:
    // The window takes the keyboard again, as when the user clicks into it.
    void Activate()
    {
        window->activateWindow();
        ASSERT_TRUE(PumpUntil([&] { return QGuiApplication::focusWindow() == window->windowHandle(); }, 3000));
    }
    // A window system gives the keyboard back to the window when a dialog over it closes; the
    // offscreen platform leaves no window active, so the test does what the window system would.
    void EnsureActive()
    {
        if (!QApplication::activeModalWidget() && QGuiApplication::focusWindow() != window->windowHandle())
            Activate();
    }
    // The command's own key, pressed where the keyboard is.
    void Press(const char* action)
    {
        EnsureActive();
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
        QTest::keySequence(target, Action(window, action)->shortcut());
    }
    void ClickNavigation(TPage page)
    {
        EnsureActive();
        TNavigationBar* nav = window->Navigation();
        const QRect item = nav->visualItemRect(nav->Item(page));
        ASSERT_TRUE(item.isValid()) << "page " << int(page) << " has no item on the navigation bar";
        QTest::mouseClick(nav->viewport(), Qt::LeftButton, {}, item.center());
    }
    TFieldLineEdit* Editor(const char* name)
    {
        auto* e = window->findChild<TFieldLineEdit*>(QLatin1String(name));
        EXPECT_NE(e, nullptr) << name;
        return e;
    }
    // Clicks into the editor, selects everything and types over it (the editor keeps the focus).
    void TypeOver(TFieldLineEdit* e, const QString& text)
    {
        EnsureActive();
        QTest::mouseClick(e, Qt::LeftButton);
        QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(e, text);
    }
    QString CfgValue(const char* field) { return modules->Cfg->mdCfg()->FieldByName(QLatin1String(field)).AsString(); }
    void SetCfgValue(const char* field, const QVariant& value)
    {
        TMemTable* cfg = modules->Cfg->mdCfg();
        cfg->Edit();
        cfg->FieldByName(QLatin1String(field)).SetValue(value);
        cfg->Post();
    }
    // No operation runs and the window is usable again.
    bool Settled(int timeoutMs = 30000)
    {
        return PumpUntil([&] {
            return !link->Connecting() && link->ProgressbarTransferMode() == tmNone && !link->DataSlot()->HasJob()
                   && Settings().AsInteger("READ_WRITE_OPERATION_STATUS") == 0 && !window->Progress()->isVisible()
                   && window->CanEnable() && window->EffectiveFormMode() != fmDisabled && !window->HasModalWindow();
        }, timeoutMs);
    }
    bool WriteSettled()
    {
        window->Write();
        return PumpUntil([&] { return Settings().AsInteger("READ_WRITE_OPERATION_TYPE") == -1; }, 30000) && Settled();
    }
    // Connect and Disconnect as the link stands.
    void ExpectConnectButtonsFollowTheLink(const char* when)
    {
        SCOPED_TRACE(when);
        EXPECT_EQ(Action(window, "actConnect")->isEnabled(), !link->Connected());
        EXPECT_EQ(Action(window, "actDisconnect")->isEnabled(), link->Connected());
        EXPECT_EQ(window->FormMode(), link->Connected() ? fmConnected : fmDisconnected);
    }
    // The connecting display that a lost USB link keeps up, ended by its Cancel button.
    void CancelReconnecting()
    {
        ASSERT_TRUE(PumpUntil([&] { return window->Progress()->isVisible() && window->Progress()->CancelEnabled(); }, 10000));
        QTest::mouseClick(window->Progress()->CloseButton(), Qt::LeftButton);
        ASSERT_TRUE(PumpUntil([&] { return !link->Connected() && !link->Connecting(); }, 10000));
        ASSERT_TRUE(Settled());
    }
};

// A dialog opened over the window and closed after the link went down or came up leaves Connect
// and Disconnect as the link stands, not as they were when it opened.
TEST_F(WindowGesturesTest, AfterAModalDialogConnectAndDisconnectFollowTheLink)
{
    TMessageAnswerer messages({QStringLiteral("ModuleRestartQuestion"), QStringLiteral("ReConfigureQuestion")});
    Start();
    ASSERT_TRUE(ConnectAndRead());
    Activate();

    {
        SCOPED_TRACE("cable pulled under the password dialog, closed with Escape");
        QPointer<QWidget> dialog;
        TModalScript script({
            {[] { return QApplication::activeModalWidget() != nullptr; },
             [&] {
                 dialog = QApplication::activeModalWidget();
                 module->Unplug();
             }},
            {[&] { return !window->Connected() && !TfrmMessageDlg::IsShowing(); }, [&] { PressEscape(dialog); }},
        });
        Press("actChangeAdminPassword");
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->objectName(), "frmChangePasswordDlg");
        ASSERT_TRUE(script.Finished());
        ASSERT_FALSE(script.TimedOut());
        CancelReconnecting();
        ExpectConnectButtonsFollowTheLink("after the password dialog");
    }

    // The cable back; Connect is the way to the module again.
    module->Plug();
    Activate();
    Press("actConnect");
    ASSERT_TRUE(PumpUntil([&] { return window->Connected(); }, 20000));
    ASSERT_TRUE(Settled());

    {
        SCOPED_TRACE("cable pulled under the restart question, which the link closes");
        TModalScript script({{[] { return QuestionShowing("ModuleRestartQuestion"); }, [&] { module->Unplug(); }}});
        Activate();
        Press("actRestartModule");
        ASSERT_TRUE(script.Finished());
        ASSERT_FALSE(script.TimedOut());
        EXPECT_EQ(module->RestartCount(), 0);
        CancelReconnecting();
        ExpectConnectButtonsFollowTheLink("after the restart question");
    }

    {
        SCOPED_TRACE("the link comes up under the configurator question, which it closes");
        module->Plug();
        TModalScript guard({});   // only its deadline: the question must close with the link
        Activate();
        Press("actConnect");
        Press("actConfigurator");
        ASSERT_FALSE(guard.TimedOut());
        ASSERT_TRUE(PumpUntil([&] { return window->Connected(); }, 20000));
        ASSERT_TRUE(Settled());
        EXPECT_FALSE(window->Configurator());
        ExpectConnectButtonsFollowTheLink("after the configurator question");
    }
}

// The question on leaving a page with changes: Yes writes and No reads, each then showing the
// page; every other way out of the question stays on the page with the changes kept.
TEST_F(WindowGesturesTest, OnlyAnExplicitNoOfThePageChangeQuestionReadsTheModuleAgain)
{
    enum TOutcome { Kept, ReadAgain, Written };
    struct TCase {
        const char* Name;
        const char* Apn;
        std::function<void(TfrmMessageDlg*)> Answer;
        TOutcome Outcome;
    };
    TMessageAnswerer messages({QStringLiteral("WriteModificationsQuestion")});
    Start();
    ASSERT_TRUE(ConnectAndRead());
    Activate();
    const QString original = module->Property("GPRS:APN1.APN");
    ASSERT_FALSE(original.isEmpty());
    // The cable goes last: the window stays without a link afterwards.
    const TCase cases[] = {
        {"Escape", "apn.escape", [](TfrmMessageDlg* d) { PressEscape(d); }, Kept},
        {"title-bar close", "apn.closed", [](TfrmMessageDlg* d) { TitleBarClose(d); }, Kept},
        {"No", "apn.no", [](TfrmMessageDlg* d) { QTest::mouseClick(d->NoButton(), Qt::LeftButton); }, ReadAgain},
        {"Yes", "apn.yes", [](TfrmMessageDlg* d) { QTest::mouseClick(d->YesButton(), Qt::LeftButton); }, Written},
        {"cable pulled", "apn.pulled", [this](TfrmMessageDlg*) { module->Unplug(); }, Kept},
    };
    QString onModule = original;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        if (window->CurrentPage() != pgGeneral)
            ClickNavigation(pgGeneral);
        ASSERT_EQ(window->CurrentPage(), pgGeneral);
        TFieldLineEdit* apn = Editor("edtGPRS:APN1APN");
        TypeOver(apn, QLatin1String(c.Apn));

        TModalScript script({{[] { return QuestionShowing("WriteModificationsQuestion"); },
                              [&] { c.Answer(TfrmMessageDlg::Instance()); }}});
        ClickNavigation(pgInputs);
        ASSERT_TRUE(script.Finished()) << "no question";
        ASSERT_FALSE(script.TimedOut());
        if (c.Outcome != Kept || window->Connected())
            ASSERT_TRUE(Settled());

        if (c.Outcome == Written)
            onModule = QLatin1String(c.Apn);
        EXPECT_EQ(module->Property("GPRS:APN1.APN"), onModule);
        if (c.Outcome == Kept) {
            EXPECT_NE(window->CurrentPage(), pgInputs);
            EXPECT_EQ(CfgValue("GPRS:APN1.APN"), QLatin1String(c.Apn));
            EXPECT_EQ(apn->text(), QLatin1String(c.Apn));
            EXPECT_TRUE(modules->Main->HasModifications());
            EXPECT_FALSE(modules->Incf->mdIncf()->IsEmpty()) << "the tables were emptied";
        } else {
            EXPECT_EQ(window->CurrentPage(), pgInputs);
            EXPECT_EQ(CfgValue("GPRS:APN1.APN"), onModule);
            EXPECT_FALSE(modules->Main->HasModifications());
        }
    }
}

// The item of the page already shown changes nothing, and so has nothing to ask.
TEST_F(WindowGesturesTest, ClickingTheItemOfThePageShownDoesNothing)
{
    TMessageRecorder messages;
    Start();
    ASSERT_TRUE(ConnectAndRead());
    Activate();
    ClickNavigation(pgGeneral);
    ASSERT_EQ(window->CurrentPage(), pgGeneral);
    TypeOver(Editor("edtGPRS:APN1APN"), "apn.same");
    ClickNavigation(pgGeneral);
    QTest::qWait(50);
    EXPECT_TRUE(messages.Shown().empty()) << messages.Texts().join('|').toStdString();
    EXPECT_EQ(window->CurrentPage(), pgGeneral);
    EXPECT_EQ(CfgValue("GPRS:APN1.APN"), "apn.same");
    EXPECT_TRUE(modules->Main->HasModifications());
    EXPECT_EQ(Settings().AsInteger("READ_WRITE_OPERATION_STATUS"), 0) << "nothing was read";
}

// While a write runs, neither a page key, the help key nor a command key acts behind it; closing
// asks first, and No lets the write finish whole. Yes stops it and closes.
TEST_F(WindowGesturesTest, ARunningWriteHoldsTheWindowAndClosingAsksFirst)
{
    Start();
    ASSERT_TRUE(ConnectAndRead());
    Activate();
    ClickNavigation(pgGeneral);
    const auto startSlowWrite = [&](const char* value) {
        // The module takes its time over the new value, so the write is surely running.
        TSimFault slow;
        slow.Type = ftDelay;
        slow.OnKey = QLatin1String(value);
        slow.DelayMs = 5000;
        slow.Times = 1;
        module->AddFault(slow);
        TypeOver(Editor("edtGPRS:APN1APN"), QLatin1String(value));
        Press("actWrite");
        ASSERT_TRUE(PumpUntil([&] { return window->Progress()->isVisible() && window->Disabled(); }, 10000));
        Activate();
    };
    startSlowWrite("apn.slow");

    TMessageRecorder messages;   // a question gets No
    const auto ask = [&](const char* what, const std::function<void()>& gesture) {
        SCOPED_TRACE(what);
        messages.Clear();
        gesture();
        QTest::qWait(30);
        ASSERT_EQ(messages.Shown().size(), 1u) << messages.Texts().join('|').toStdString();
        EXPECT_TRUE(messages.Contains(Msg("CloseDuringOperationQuestion")));
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(window->CloseInProgress());
    };
    const auto inert = [&](const char* what, const char* action) {
        SCOPED_TRACE(what);
        messages.Clear();
        Press(action);
        QTest::qWait(30);
        EXPECT_TRUE(messages.Shown().empty()) << messages.Texts().join('|').toStdString();
        EXPECT_EQ(window->CurrentPage(), pgGeneral);
        EXPECT_FALSE(window->HelpPanel()->isVisible());
    };
    inert("page key", "actInputs");
    inert("About key", "actAbout");
    inert("help key", "actHelp");
    ask("title-bar close", [&] { EXPECT_FALSE(TitleBarClose(window)); });
    ask("quit key", [&] { Press("actQuit"); });

    ASSERT_TRUE(window->Progress()->isVisible()) << "the write ended before the gestures were done";
    ASSERT_TRUE(Settled());
    EXPECT_EQ(module->Property("GPRS:APN1.APN"), "apn.slow");
    EXPECT_EQ(module->RestartCount(), 0);
    Activate();
    Press("actInputs");
    EXPECT_EQ(window->CurrentPage(), pgInputs) << "the page key is back after the write";

    // Yes stops the write and closes.
    Press("actGeneralSettings");
    ASSERT_EQ(window->CurrentPage(), pgGeneral);
    startSlowWrite("apn.stopped");
    messages.Clear();
    messages.Answer(TfrmMessageDlg::mrYes);
    EXPECT_TRUE(TitleBarClose(window));
    EXPECT_TRUE(messages.Contains(Msg("CloseDuringOperationQuestion")));
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(window->CloseInProgress());
    EXPECT_FALSE(link->Connected());
}

// A command that holds the window (here the list's save dialog) holds every command and page
// behind it, Query among them, until it is done.
TEST_F(WindowGesturesTest, WhileACommandHoldsTheWindowNoOtherCommandOrPageCanRun)
{
    Start("{}", [this] { Settings().SetValue("POWER_USER", true); });
    ASSERT_TRUE(ConnectAndRead());
    Activate();
    ClickNavigation(pgDebugLog);
    ASSERT_EQ(window->CurrentPage(), pgDebugLog);
    ASSERT_TRUE(Action(window, "actEventStatus")->isVisible());
    ASSERT_TRUE(Action(window, "actEventStatus")->isEnabled());
    QStringList enabledWhileHeld;
    int asked = 0;
    window->Commands()->ChooseFile = [&](const TFileRequest&) {
        ++asked;
        for (QAction* a : window->Actions()->All())
            if (a->isEnabled() && a->objectName() != QLatin1String("actQuit"))
                enabledWhileHeld << a->objectName();
        return QString();
    };
    Press("actSaveToFile");
    ASSERT_EQ(asked, 1);
    EXPECT_TRUE(enabledWhileHeld.isEmpty()) << enabledWhileHeld.join(' ').toStdString();
    EXPECT_TRUE(Action(window, "actEventStatus")->isEnabled());
    EXPECT_TRUE(Action(window, "actInputs")->isEnabled());
}

// The page of a user below super administrator closes when a read or an import takes away
// the permission it needs.
TEST_F(WindowGesturesTest, APageThatAReadOrAnImportForbidsCloses)
{
    TMessageRecorder messages;   // questions get No, everything else OK
    Start();
    QTemporaryDir dir;
    QString chosen;
    window->Commands()->ChooseFile = [&](const TFileRequest&) { return dir.filePath(chosen); };
    const auto flags = [&](std::initializer_list<int> off) {
        for (int n = 1; n <= 9; ++n)
            SetCfgValue(qPrintable(QStringLiteral("DEV:ACFG.RINF.DISPLAY.%1").arg(n)), !std::count(off.begin(), off.end(), n));
    };
    const auto exportAs = [&](const char* name) {
        chosen = QLatin1String(name);
        Action(window, "actExport")->trigger();
        ASSERT_TRUE(QFile::exists(dir.filePath(chosen)));
    };

    // The super administrator keeps inputs and outputs from the administrator on the module
    // and packs two sets of permissions: all of them, and none that opens the General page.
    ASSERT_TRUE(ConnectAndRead("9876"));
    window->ShowPage(pgGeneral);
    flags({5});
    ASSERT_TRUE(WriteSettled()) << messages.Texts().join('|').toStdString() << " type " << Settings().AsInteger("READ_WRITE_OPERATION_TYPE") << " status " << Settings().AsInteger("READ_WRITE_OPERATION_STATUS") << " dis " << window->Disabled() << " modal " << window->HasModalWindow() << " prog " << window->Progress()->isVisible();
    flags({});
    exportAs("all.nspcfg");
    flags({1, 2, 3, 4, 5, 8});
    exportAs("nogeneral.nspcfg");
    window->Read();
    ASSERT_TRUE(Settled());
    ASSERT_FALSE(modules->Main->HasModifications());
    window->Disconnect();
    ASSERT_TRUE(PumpUntil([&] { return !window->Connected(); }, 10000));

    // The administrator.
    ASSERT_TRUE(ConnectAndRead("1234"));
    ASSERT_FALSE(window->HasSuperAdminPrivileges());
    ASSERT_FALSE(window->Navigation()->ItemShown(pgInputs));
    Activate();
    ClickNavigation(pgGeneral);
    ASSERT_EQ(window->CurrentPage(), pgGeneral);

    {
        SCOPED_TRACE("read");
        chosen = QStringLiteral("all.nspcfg");
        Press("actImport");
        ASSERT_TRUE(window->Navigation()->ItemShown(pgInputs));
        // Leaving the page asks about the imported changes; No reads the module again, whose
        // permissions close the Inputs page.
        messages.Clear();
        ClickNavigation(pgInputs);
        EXPECT_TRUE(messages.Contains(Msg("WriteModificationsQuestion"))) << messages.Texts().join('|').toStdString();
        ASSERT_TRUE(Settled());
        EXPECT_FALSE(window->Navigation()->ItemShown(pgInputs));
        EXPECT_EQ(window->CurrentPage(), pgConnection);
    }
    {
        SCOPED_TRACE("import");
        Activate();
        ClickNavigation(pgGeneral);
        ASSERT_EQ(window->CurrentPage(), pgGeneral);
        chosen = QStringLiteral("nogeneral.nspcfg");
        Press("actImport");
        ASSERT_TRUE(Settled());
        EXPECT_FALSE(window->Navigation()->ItemShown(pgGeneral));
        EXPECT_EQ(window->CurrentPage(), pgConnection);
    }
}

// Write with an empty Contact ID endpoint identifier (as the module sent it) starts nothing and
// shows the General page with that editor focused.
TEST_F(WindowGesturesTest, WriteWithoutTheContactIdEndpointFocusesItsEditor)
{
    TMessageRecorder messages;
    const QByteArray overrides = ConfigOverride({{QStringLiteral("REP:CFG.UC"), QString()}});
    Start(overrides.constData());
    ASSERT_TRUE(ConnectAndRead());
    ASSERT_TRUE(CfgValue("REP:CFG.UC").isEmpty());
    Activate();
    const auto expectRefused = [&] {
        EXPECT_TRUE(messages.Contains(Msg("UserCodeForCidRequired"))) << messages.Texts().join('|').toStdString();
        EXPECT_EQ(window->CurrentPage(), pgGeneral);
        EXPECT_EQ(window->focusWidget(), Editor("edtREP:CFGUC"))
            << (window->focusWidget() ? window->focusWidget()->objectName().toStdString() : "nothing");
        EXPECT_EQ(Settings().AsInteger("READ_WRITE_OPERATION_STATUS"), 0);
    };
    {
        SCOPED_TRACE("write key on the Inputs page");
        ClickNavigation(pgInputs);
        ASSERT_EQ(window->CurrentPage(), pgInputs);
        module->ClearJournal();
        messages.Clear();
        Press("actWrite");
        QTest::qWait(50);
        expectRefused();
        EXPECT_TRUE(module->Journal().isEmpty()) << module->Journal().join('|').toStdString();
    }
    {
        SCOPED_TRACE("Yes to the page change question");
        TypeOver(Editor("edtGPRS:APN1APN"), "apn.uc");
        messages.Clear();
        messages.Answer(TfrmMessageDlg::mrYes);
        ClickNavigation(pgInputs);
        QTest::qWait(50);
        EXPECT_TRUE(messages.Contains(Msg("WriteModificationsQuestion")));
        expectRefused();
        EXPECT_EQ(CfgValue("GPRS:APN1.APN"), "apn.uc");
    }
}

} // namespace
