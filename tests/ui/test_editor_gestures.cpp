// The editors of the module-settings pages and their dialogs under what a person does with the
// keyboard, the mouse and its wheel: a refused value holds every command until corrected, secret
// fields survive stray keys, the wheel scrolls the page instead of changing an unfocused list or
// number, Read replaces what an editor holds, the relay operation needs its row, and a value the
// table itself refuses says why.

#include "CfgDM.h"
#include "EvcfgexDM.h"
#include "FieldEdit.h"
#include "IncfDlg.h"
#include "Main.Actions.h"
#include "Main.Navigation.h"
#include "Main.Page.h"
#include "ProgressbarDlg.h"
#include "RemoteMonitoringDM.h"
#include "RpEditorDlg.h"
#include "UiTestSupport.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionGroupBox>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

#include <gtest/gtest.h>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

class EditorGesturesTest : public MainWindowTest {
protected:
    void StartConnected(const char* overrides = "{}", const std::function<void()>& beforeWindow = {})
    {
        Start(overrides, beforeWindow);
        ASSERT_TRUE(ConnectAndRead()) << module->Journal().join('|').toStdString();
    }

    template <class T = TFieldLineEdit>
    T* Find(const char* name)
    {
        T* w = window->findChild<T*>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    // After a message box the window system gives the activation back to the window below it;
    // the offscreen platform leaves that to whoever shows the next window.
    void Settle()
    {
        PumpUntil([] { return !TfrmMessageDlg::IsShowing(); }, 2000);
        QApplication::processEvents();
        QWidget* active = QApplication::activeWindow();
        if (!QApplication::activeModalWidget() && (!active || !active->isVisible())) {
            window->activateWindow();
            PumpUntil([&] { return QApplication::activeWindow() == window; }, 1000);
        }
    }

    // The widget the keyboard types into: an open drop-down, else the focused widget.
    QWidget* KeyboardTarget()
    {
        if (QWidget* popup = QApplication::activePopupWidget())
            return popup->focusWidget() ? popup->focusWidget() : popup;
        if (QWidget* f = QApplication::focusWidget())
            return f;
        return QApplication::activeModalWidget() ? QApplication::activeModalWidget() : window;
    }
    void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(KeyboardTarget(), key, modifiers);
        Settle();
    }
    void TypeText(const QString& text)
    {
        QTest::keyClicks(KeyboardTarget(), text);
        Settle();
    }

    // A click at the right end of a text editor puts the cursor after the last character.
    void ClickAtEnd(QWidget* editor)
    {
        QTest::mouseClick(editor, Qt::LeftButton, Qt::NoModifier, QPoint(editor->width() - 4, editor->height() / 2));
        Settle();
    }
    // Into the editor, everything in it replaced by the text, and on with Tab.
    void Retype(QWidget* editor, const QString& text)
    {
        ClickAtEnd(editor);
        Press(Qt::Key_A, Qt::ControlModifier);
        if (text.isEmpty())
            Press(Qt::Key_Delete);
        else
            TypeText(text);
        Press(Qt::Key_Tab);
    }

    // The wheel of the mouse over a widget: the window system hands it to the top-level window,
    // which gives it to the widget under the pointer and on to its parents while none takes it.
    static void Wheel(QWidget* over, int angle)
    {
        QWidget* top = over->window();
        const QPoint at = over->mapTo(top, over->rect().center());
        QWheelEvent event(QPointF(at), QPointF(top->mapToGlobal(at)), QPoint(), QPoint(0, angle), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QSpontaneKeyEvent::setSpontaneous(&event);
        QApplication::instance()->notify(top->windowHandle(), &event);
        QApplication::processEvents();
    }

    void ClickCaption(TLayoutGroup* group)
    {
        QStyleOptionGroupBox o;
        o.initFrom(group);
        o.text = group->title();
        o.lineWidth = 1;
        o.textAlignment = group->alignment();
        o.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        const QRect label = group->style()->subControlRect(QStyle::CC_GroupBox, &o, QStyle::SC_GroupBoxLabel, group);
        QTest::mouseClick(group, Qt::LeftButton, Qt::NoModifier, label.center());
        Settle();
    }
    void ClickCommand(const char* name)
    {
        auto* bar = window->findChild<QToolBar*>(QStringLiteral("CommandBar"));
        QWidget* button = bar ? bar->widgetForAction(window->Actions()->Get(QLatin1String(name))) : nullptr;
        ASSERT_NE(button, nullptr) << name;
        ASSERT_TRUE(button->isVisible() && button->isEnabled()) << name;
        QTest::mouseClick(button, Qt::LeftButton);
        Settle();
    }
    void ClickNavigation(TPage page)
    {
        TNavigationBar* nav = window->Navigation();
        QTreeWidgetItem* item = nav->Item(page);
        ASSERT_NE(item, nullptr);
        nav->scrollToItem(item);
        QTest::mouseClick(nav->viewport(), Qt::LeftButton, Qt::NoModifier, nav->visualItemRect(item).center());
        Settle();
    }
    // Runs the work inside the dialog's own event loop once the dialog is shown and active, so
    // the focus it gives itself on activation has landed before anything is sent to it.
    void WhenActive(std::function<QDialog*()> find, std::function<void(QDialog*)> work)
    {
        auto* poll = new QTimer(window);
        auto started = std::make_shared<QElapsedTimer>();
        started->start();
        poll->setInterval(10);
        QObject::connect(poll, &QTimer::timeout, window, [poll, started, find, work] {
            QDialog* dlg = find();
            if (!dlg || (QApplication::activeWindow() != dlg && started->elapsed() < 10000))
                return;
            poll->stop();
            poll->deleteLater();
            QApplication::processEvents();
            work(dlg);
        });
        poll->start();
    }
    bool Idle()
    {
        const bool idle = PumpUntil([&] {
            return Settings().AsInteger("READ_WRITE_OPERATION_STATUS") == 0 && !link->DataSlot()->HasJob()
                   && !window->Held() && !TfrmMessageDlg::IsShowing() && !window->Progress()->isVisible();
        }, 20000);
        Settle();
        return idle;
    }

    QString Value(TMemTable* table, const char* field) { return table->FieldByName(QLatin1String(field)).AsString(); }
    TMemTable* Cfg() { return modules->Cfg->mdCfg(); }
    static QString Prop(const QString& assignment) { return QStringLiteral("PROP => ") + assignment; }
};

// A blocking refusal keeps holding once the focus has left the editor: the message took the
// focus, Tab moved on, the mouse went to the command bar or the navigation.
TEST_F(EditorGesturesTest, ARefusedValueHoldsEveryCommandAfterTheFocusLeftIt)
{
    TMessageRecorder messages;
    StartConnected();
    ClickNavigation(pgGeneral);
    ASSERT_EQ(window->CurrentPage(), pgGeneral);
    // A change waiting to be written, to see whether a Write or a Read got through.
    auto* apn = Find("edtGPRS:APN1APN");
    Retype(apn, "net.example");
    ASSERT_EQ(Value(Cfg(), "GPRS:APN1.APN"), "net.example");
    auto* uc = Find("edtREP:CFGUC");
    const QString stored = Value(Cfg(), "REP:CFG.UC");
    messages.Clear();
    Retype(uc, "12A");
    ASSERT_TRUE(messages.Contains(Msg("InvalidIdentifier"))) << messages.Texts().join('|').toStdString();
    ASSERT_EQ(Value(Cfg(), "REP:CFG.UC"), stored);

    const struct {
        const char* Name;
        std::function<void()> Gesture;
    } gestures[] = {
        {"Tab, then Write", [&] { Press(Qt::Key_Tab); ClickCommand("actWrite"); }},
        {"Tab, then the navigation", [&] { Press(Qt::Key_Tab); ClickNavigation(pgInputs); }},
        {"a click into another editor, then Read", [&] { ClickAtEnd(apn); ClickCommand("actRead"); }},
        {"Tab twice, then Write", [&] { Press(Qt::Key_Tab); Press(Qt::Key_Tab); ClickCommand("actWrite"); }},
        {"its group folded by a click on the caption, then Write",
         [&] {
             auto* group = Find<TLayoutGroup>("lgGroupIdentification");
             ClickCaption(group);
             ASSERT_TRUE(group->Folded());
             ClickCommand("actWrite");
             EXPECT_FALSE(group->Folded());
         }},
    };
    for (const auto& g : gestures) {
        SCOPED_TRACE(g.Name);
        messages.Clear();
        module->ClearJournal();
        g.Gesture();
        ASSERT_TRUE(Idle());
        EXPECT_EQ(window->CurrentPage(), pgGeneral);
        EXPECT_EQ(window->Navigation()->MarkedPage(), pgGeneral);
        EXPECT_TRUE(messages.Contains(Msg("InvalidIdentifier"))) << messages.Texts().join('|').toStdString();
        EXPECT_TRUE(module->Journal().filter("APN1.APN").isEmpty()) << "nothing written";
        EXPECT_EQ(Value(Cfg(), "GPRS:APN1.APN"), "net.example") << "nothing read";
        EXPECT_EQ(uc->text(), "12A");
        EXPECT_EQ(QApplication::focusWidget(), uc) << "the refused editor has the focus back";
    }

    // Corrected, everything goes through.
    ClickAtEnd(uc);
    TypeText("4");
    Press(Qt::Key_Tab);
    EXPECT_EQ(Value(Cfg(), "REP:CFG.UC"), "12A4");
    module->ClearJournal();
    messages.Clear();
    ClickCommand("actWrite");
    ASSERT_TRUE(Idle());
    EXPECT_EQ(module->Journal().filter("APN1.APN").join('|'), Prop("GPRS:APN1.APN=net.example"));
    EXPECT_EQ(module->Journal().filter("CFG.UC").join('|'), Prop("REP:CFG.UC=12A4"));
    ClickNavigation(pgInputs);
    EXPECT_EQ(window->CurrentPage(), pgInputs);
}

// SIM PIN, APN password and the stations' encryption keys stay masked; no stray key empties
// one, a single character can be put right, and only a deliberate clearing stores an empty one.
TEST_F(EditorGesturesTest, StrayKeysLeaveASecretAndOneCharacterCanBeCorrected)
{
    TMessageRecorder messages;
    StartConnected();
    ClickNavigation(pgGeneral);
    TdmRemoteMonitoring* rm = modules->RemoteMonitoring.get();
    // Both channels on SIA, so that their keys are shown.
    for (int channel : {1, 2})
        WriteField(*rm->mdMsCl(channel), "MS_TBL", "MSSIA");
    const struct {
        const char* Editor;
        TMemTable* Table;
        const char* Field;
        QString Secret;
        bool Digits;
    } secrets[] = {
        {"edtGPRS:APN1PINDISPLAY", Cfg(), "GPRS:APN1.PIN.DISPLAY", "4321", true},
        {"edtGPRS:APN1PW", Cfg(), "GPRS:APN1.PW", "s3cret", false},
        {"edtSIA1CRK", rm->mdMsSia(1), "CRK", "k3yOne", false},
        {"edtSIA2CRK", rm->mdMsSia(2), "CRK", "k3yTwo", false},
    };
    for (const auto& s : secrets) {
        const QString corrected = s.Secret.chopped(1) + (s.Digits ? "9" : "x");
        const struct {
            const char* Name;
            std::function<void()> Keys;
            QString Stored;
        } gestures[] = {
            {"Enter", [&] { Press(Qt::Key_Return); }, s.Secret},
            {"Escape, Tab", [&] { Press(Qt::Key_Escape); Press(Qt::Key_Tab); }, s.Secret},
            {"a letter, Tab", [&] { TypeText("q"); Press(Qt::Key_Tab); }, s.Digits ? s.Secret : s.Secret + "q"},
            {"Backspace, one character, Tab",
             [&] { Press(Qt::Key_Backspace); TypeText(s.Digits ? "9" : "x"); Press(Qt::Key_Tab); }, corrected},
            {"select all, Delete, Tab",
             [&] { Press(Qt::Key_A, Qt::ControlModifier); Press(Qt::Key_Delete); Press(Qt::Key_Tab); }, QString()},
        };
        for (const auto& g : gestures) {
            SCOPED_TRACE(std::string(s.Editor) + ": " + g.Name);
            WriteField(*s.Table, QLatin1String(s.Field), s.Secret);
            auto* e = Find(s.Editor);
            ASSERT_TRUE(e->isVisible());
            ASSERT_EQ(e->text(), s.Secret);
            messages.Clear();
            ClickAtEnd(e);
            EXPECT_FALSE(e->displayText().contains(s.Secret.left(3))) << "masked while edited";
            g.Keys();
            EXPECT_EQ(Value(s.Table, s.Field), g.Stored);
            EXPECT_EQ(e->text(), g.Stored);
            if (!g.Stored.isEmpty())
                EXPECT_FALSE(e->displayText().contains(g.Stored.left(3))) << "masked";
            EXPECT_TRUE(messages.Shown().empty()) << messages.Texts().join('|').toStdString();
        }
    }
}

// The wheel over a list or a number that does not have the focus scrolls the page and changes
// nothing, on every page of the window and in the dialogs; the focused one still takes it.
TEST_F(EditorGesturesTest, TheWheelOverAnUnfocusedListOrNumberChangesNothing)
{
    TMessageRecorder messages;
    Start();
    // Small enough that the long pages scroll.
    window->resize(1000, 520);
    QApplication::processEvents();
    const auto editors = [](QWidget* root) {
        QList<QWidget*> out;
        for (QWidget* w : root->findChildren<QWidget*>())
            if ((qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSpinBox*>(w)) && w->isVisible() && w->isEnabled())
                out << w;
        return out;
    };
    const auto valueOf = [](QWidget* w) {
        if (auto* c = qobject_cast<QComboBox*>(w))
            return c->currentText();
        return qobject_cast<QAbstractSpinBox*>(w)->text();
    };
    int tried = 0;
    int scrolled = 0;
    // Every list and number of a page or dialog, none of them focused.
    const auto wheelOverAll = [&](QWidget* root, const char* name) {
        for (QWidget* w : editors(root)) {
            SCOPED_TRACE(std::string(name) + " " + w->objectName().toStdString());
            if (w->hasFocus())
                continue;
            auto* scroll = qobject_cast<QScrollArea*>(w->parentWidget() ? w->parentWidget() : nullptr);
            for (QWidget* p = w->parentWidget(); p && !scroll; p = p->parentWidget())
                scroll = qobject_cast<QScrollArea*>(p);
            for (int angle : {-120, 120}) {
                if (scroll)
                    scroll->ensureWidgetVisible(w);
                QScrollBar* bar = scroll ? scroll->verticalScrollBar() : nullptr;
                const int scrollBefore = bar ? bar->value() : 0;
                const bool canScroll = bar && (angle < 0 ? scrollBefore < bar->maximum() : scrollBefore > bar->minimum());
                const QString before = valueOf(w);
                Wheel(w, angle);
                Settle();
                EXPECT_EQ(valueOf(w), before);
                EXPECT_FALSE(w->hasFocus());
                if (canScroll) {
                    EXPECT_NE(bar->value(), scrollBefore) << "the page scrolls";
                    ++scrolled;
                }
                ++tried;
            }
        }
    };
    wheelOverAll(window->PageWidget(pgConnection), "Connection");
    ASSERT_TRUE(ConnectAndRead());
    for (TPage p : {pgGeneral, pgOutput, pgAppids, pgAdminPermissions, pgSettings}) {
        window->ChangePage(p);
        // The focus in a text editor of the page, where there is one.
        for (auto* e : window->PageWidget(p)->findChildren<TFieldLineEdit*>())
            if (e->isVisible() && e->isEnabled() && !e->isReadOnly()) {
                ClickAtEnd(e);
                break;
            }
        wheelOverAll(window->PageWidget(p), qPrintable(PageName(p)));
    }
    EXPECT_GT(tried, 22);
    EXPECT_GT(scrolled, 5);
    EXPECT_TRUE(messages.Shown().empty()) << messages.Texts().join('|').toStdString();

    // The input editor: its numbers are not focused when it opens.
    window->ChangePage(pgInputs);
    bool inputEditor = false;
    WhenActive([&] {
        for (TfrmIncfDlg* dlg : window->findChildren<TfrmIncfDlg*>())
            if (dlg->isVisible())
                return static_cast<QDialog*>(dlg);
        return static_cast<QDialog*>(nullptr);
    }, [&](QDialog* dlg) {
        inputEditor = true;
        wheelOverAll(dlg, "input editor");
        static_cast<TfrmIncfDlg*>(dlg)->actClose()->trigger();
    });
    window->Actions()->Get("actModify")->trigger();
    EXPECT_TRUE(inputEditor);

    // The relay operation editor from the Output page.
    window->ChangePage(pgOutput);
    auto* operation = Find<TFieldComboBox>("cmbCMDDISPLAY");
    ASSERT_TRUE(operation->isEnabled());
    bool relayEditor = false;
    WhenActive([&] {
        TfrmRpEditorDlg* dlg = TfrmRpEditorDlg::Instance();
        return dlg && dlg->isVisible() ? static_cast<QDialog*>(dlg) : nullptr;
    }, [&](QDialog* dlg) {
        relayEditor = true;
        wheelOverAll(dlg, "relay operation editor");
        static_cast<TfrmRpEditorDlg*>(dlg)->actClose()->trigger();
    });
    QTest::mouseClick(Find<QPushButton>("btnRelayParameters"), Qt::LeftButton);
    EXPECT_TRUE(relayEditor);
    EXPECT_TRUE(messages.Shown().empty()) << messages.Texts().join('|').toStdString();

    // The focused list takes the wheel: Tab from the APN password reaches the network selection.
    window->ChangePage(pgGeneral);
    auto* nws = Find<TFieldComboBox>("cmbMDM1:CFGNWS");
    ClickAtEnd(Find("edtGPRS:APN1PW"));
    Press(Qt::Key_Tab);
    Press(Qt::Key_Tab);
    ASSERT_TRUE(nws->hasFocus());
    const QString mode = Value(Cfg(), "MDM1:CFG.NWS");
    Wheel(nws, nws->currentIndex() + 1 < nws->count() ? -120 : 120);
    EXPECT_NE(Value(Cfg(), "MDM1:CFG.NWS"), mode);
}

// Read puts the module's value into an editor that still holds a value it refused (a refusal
// that does not block leaves Read available).
TEST_F(EditorGesturesTest, ReadReplacesARefusedValueInItsEditor)
{
    TMessageRecorder messages;
    StartConnected();
    TdmRemoteMonitoring* rm = modules->RemoteMonitoring.get();
    const struct {
        TPage Page;
        const char* Editor;
        TMemTable* Table;
        const char* Field;
        QString Typed;
        const char* Message;
    } cases[] = {
        {pgOutput, "edtNVS:PCFPART1", Cfg(), "NVS:PCF.PART1", "5", "InvalidIdentifier"},
        {pgGeneral, "edtSIA1CRK", rm->mdMsSia(1), "CRK", "0123456789abcdefX", "InvalidAesKey"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Editor);
        ClickNavigation(c.Page);
        ASSERT_EQ(window->CurrentPage(), c.Page);
        WriteField(*rm->mdMsCl(1), "MS_TBL", "MSSIA");
        auto* e = Find(c.Editor);
        const QString moduleValue = Value(c.Table, c.Field);
        messages.Clear();
        Retype(e, c.Typed);
        ASSERT_TRUE(messages.Contains(Msg(QLatin1String(c.Message)))) << messages.Texts().join('|').toStdString();
        ASSERT_EQ(e->text(), c.Typed);
        ClickCommand("actRead");
        ASSERT_TRUE(Idle());
        EXPECT_EQ(Value(c.Table, c.Field), moduleValue);
        EXPECT_EQ(e->text(), moduleValue);
        // Nothing refused is left behind: leaving the editor again says nothing.
        messages.Clear();
        WriteField(*rm->mdMsCl(1), "MS_TBL", "MSSIA");
        ClickAtEnd(e);
        Press(Qt::Key_Tab);
        EXPECT_TRUE(messages.Shown().empty()) << messages.Texts().join('|').toStdString();
    }
}

// Without the relay row of the extended actions (its defaults come from the data file) no
// relay operation can be chosen, and nothing of the table is ever written.
TEST_F(EditorGesturesTest, WithoutTheRelayRowNoRelayOperationCanBeChosen)
{
    TMessageRecorder messages;
    StartConnected("{}", [&] { QFile::remove(inst.ExeFolder() + QStringLiteral("/devoDERodezeza.mdc")); });
    TMemTable* relay = modules->Evcfgex->mdEvcfgex();
    ASSERT_EQ(relay->TotalRecordCount(), 0);
    ClickNavigation(pgOutput);
    ASSERT_EQ(window->CurrentPage(), pgOutput);
    auto* operation = Find<TFieldComboBox>("cmbCMDDISPLAY");
    // The keyboard on whatever has the focus, the wheel and a click on the list.
    Press(Qt::Key_Down);
    Press(Qt::Key_Down);
    Wheel(operation, -120);
    QTest::mouseClick(operation, Qt::LeftButton);
    Settle();
    if (QApplication::activePopupWidget()) {
        Press(Qt::Key_Down);
        Press(Qt::Key_Return);
    }
    EXPECT_FALSE(operation->isEnabled());
    EXPECT_FALSE(Find<QPushButton>("btnRelayParameters")->isEnabled());
    EXPECT_EQ(relay->TotalRecordCount(), 0);
    EXPECT_TRUE(messages.Shown().empty()) << messages.Texts().join('|').toStdString();

    module->ClearJournal();
    ClickCommand("actWrite");
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(module->Journal().filter("EVCFGEX").isEmpty()) << module->Journal().join('|').toStdString();
    // Nor in a full rewrite.
    Settings().SetValue("IMPORT", true);
    const QStringList lines = modules->Main->WriteLines(true);
    for (const QString& line : lines)
        EXPECT_FALSE(line.startsWith("ADD") && line.contains("EVCFGEX")) << line.toStdString();
}

// A value the table refuses (the command language reserves "::") shows the table's message; the
// value is not stored and, like any refused value, holds the commands.
TEST_F(EditorGesturesTest, AValueTheTableRefusesShowsWhy)
{
    TMessageRecorder messages;
    StartConnected();
    ClickNavigation(pgGeneral);
    TdmRemoteMonitoring* rm = modules->RemoteMonitoring.get();
    const struct {
        const char* Editor;
        const char* Table;
        TMemTable* Data;
        const char* Field;
    } cases[] = {
        {"edtGPRS:APN1UN", "CFG", Cfg(), "GPRS:APN1.UN"},
        {"edtGPRS:APN1PW", "CFG", Cfg(), "GPRS:APN1.PW"},
        {"edtMSCL1NAME", "MSCL", rm->mdMsCl(1), "NAME"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Editor);
        auto* e = Find(c.Editor);
        const QString before = Value(c.Data, c.Field);
        messages.Clear();
        Retype(e, "a::b");
        EXPECT_TRUE(messages.Contains(FormatMsg("UnsafeValue", {c.Table, c.Field, "\"::\""})))
            << messages.Texts().join('|').toStdString();
        EXPECT_EQ(Value(c.Data, c.Field), before);
        EXPECT_EQ(e->text(), "a::b");
        messages.Clear();
        ClickCommand("actWrite");
        ASSERT_TRUE(Idle());
        EXPECT_TRUE(messages.Contains(FormatMsg("UnsafeValue", {c.Table, c.Field, "\"::\""})));
        EXPECT_EQ(QApplication::focusWidget(), e);
        // Put right, it is stored.
        Retype(e, "a:b");
        EXPECT_EQ(Value(c.Data, c.Field), "a:b");
    }
}

} // namespace
