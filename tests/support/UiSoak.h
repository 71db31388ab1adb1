#pragma once
// An interaction soak of the real window against the simulated module: random, seeded sequences
// of what a person does (clicks on navigation items, command buttons, editors, grid rows and
// every button of every dialog that opens; typing valid and invalid text; Tab, Enter, Escape,
// arrows, shortcuts; the wheel over any widget), while the simulated module drops the link,
// restarts and answers slowly. After every step it checks what must always hold:
//   - stuck: the event loop answers within two seconds; the window is not left blocked with
//     nothing running; no operation runs forever;
//   - connect_state: once calm (no dialog, nothing running), Connect is usable exactly when the
//     link is down and Disconnect exactly when it is up;
//   - unreviewed_write: every write to the module's tables that reaches the module was listed by
//     a review the person confirmed with Write;
//   - lost_edit: a change waiting to be written goes away only by an explicit Read, a No to the
//     write question, an undo in the review, a write that sent it, or the person editing it
//     again (or an operation the person confirmed that starts over: restart, factory reset,
//     configurator, import);
//   - lost_secret: a secret (any editor that hides what is typed) does not become empty unless
//     the person typed into it.
// Steps are driven by single-shot timers, never by blocking waits, so a step that opens a modal
// dialog (a nested event loop) is followed by steps that answer it from inside that loop.
//
// Used by bench/bench_ui_soak.cpp (many seeded runs, each in a child process) and by
// tests/ui/test_ui_soak.cpp (one short run with a fixed seed).

#include "CfgDM.h"
#include "Common.Messages.h"
#include "Connection.DataSlot.h"
#include "Connection.Manager.h"
#include "DataModules.h"
#include "FieldEdit.h"
#include "Main.Actions.h"
#include "Main.Commands.h"
#include "Main.Connection.h"
#include "Main.Navigation.h"
#include "Main.Page.h"
#include "Main.h"
#include "MainDM.h"
#include "MessageDlg.h"
#include "ProgressbarDlg.h"
#include "Settings.h"
#include "Sim.Command.h"
#include "Sim.Module.h"
#include "WritePreview.h"
#include "WriteReviewDlg.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

enum TUiSoakCheck { ucStuck, ucLostEdit, ucUnreviewedWrite, ucConnectState, ucLostSecret, ucCheckCount };

inline const char* UiSoakCheckName(int check)
{
    static const char* const names[] = {"stuck", "lost_edit", "unreviewed_write", "connect_state", "lost_secret"};
    return check >= 0 && check < ucCheckCount ? names[check] : "?";
}

struct TUiSoakViolation {
    TUiSoakCheck Check = ucStuck;
    int Step = 0;          // steps done when it was seen
    QString Signature;     // the same fault seen again has the same signature
    QString What;
};

// What the soak drives: the window over its data modules and connection manager, and the
// simulated module behind the USB link.
struct TUiSoakTarget {
    TfrmMain* Window = nullptr;
    TDataModules* Modules = nullptr;
    TConnectionManager* Link = nullptr;
    TSimModule* Module = nullptr;
    QString Password;   // the module's administrator password
    QString Folder;     // where the file commands save and find their files
    // How long an operation may run before it counts as never ending, and how long the end of a
    // run waits for calm before the person presses the progress's Cancel (twice that: gives up).
    int PatienceMs = 60000;
    // Stretches the time limits (the two-second answer, the calm and patience times) for slow
    // builds such as the sanitizers'.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    double TimeScale = 3.0;
#else
    double TimeScale = 1.0;
#endif
};

class TUiSoak : public QObject {
public:
    TUiSoak(const TUiSoakTarget& target, quint32 seed) : m_T(target), m_Seed(seed), m_Random(seed)
    {
        // Writes always go through the review: the check of what reaches the module relies on it.
        Settings().SetValue(QStringLiteral("REVIEW_BEFORE_WRITE"), true);
        for (TFieldLineEdit* e : m_T.Window->findChildren<TFieldLineEdit*>())
            if (e->echoMode() != QLineEdit::Normal && e->BoundTable())
                m_Secrets.push_back({e->BoundTable(), e->BoundField()});
        m_PreviousChooseFile = m_T.Window->Commands()->ChooseFile;
        m_T.Window->Commands()->ChooseFile = [this](const TFileRequest& r) { return ChooseFile(r); };
        // Every answer to a message counts, also to one closed before a step saw it.
        HookMessage(TfrmMessageDlg::Instance());
        QAction* read = Action("actRead");
        connect(read, &QAction::triggered, this, [this] { MarkDiscard(QStringLiteral("Read")); });
        m_Heartbeat.setInterval(50);
        connect(&m_Heartbeat, &QTimer::timeout, this, [this] { Beat(); });
    }

    ~TUiSoak() override
    {
        m_Heartbeat.stop();
        if (m_T.Window)
            m_T.Window->Commands()->ChooseFile = m_PreviousChooseFile;
    }

    // Runs steps until `steps` are done or `maxMs` have passed, then closes whatever is open the
    // way a person leaves (No, Cancel, Close), waits until the window is calm and checks a last
    // time.
    void Run(int steps, int maxMs)
    {
        m_MaxSteps = steps;
        m_MaxMs = maxMs;
        m_Clock.start();
        m_Beat.start();
        m_Heartbeat.start();
        m_T.Window->activateWindow();
        // The state the checks compare against.
        m_Baseline = Pending();
        m_SecretValues = SecretValues();
        m_FailedReadsSeen = m_T.Modules->Main->FailedReads();
        QEventLoop loop;
        m_Loop = &loop;
        ScheduleStep(0);
        loop.exec();
        m_Loop = nullptr;
        m_Heartbeat.stop();
    }

    // How much the run exercised: checks made while calm, and of them with changes waiting to be
    // written; step checks while connected; reviews confirmed with Write; table writes the
    // module received; the most changes waiting at once.
    struct TStats {
        int SettledChecks = 0;
        int ChecksWithPending = 0;
        int ConnectedChecks = 0;
        int WritesConfirmed = 0;
        int TableWrites = 0;
        int MostPending = 0;
    };
    const TStats& Stats() const { return m_Stats; }

    quint32 Seed() const { return m_Seed; }
    const QStringList& Steps() const { return m_Steps; }
    const QList<TUiSoakViolation>& Violations() const { return m_Violations; }
    int Count(TUiSoakCheck check) const
    {
        int n = 0;
        for (const TUiSoakViolation& v : m_Violations)
            n += v.Check == check ? 1 : 0;
        return n;
    }

    // The seed, each violation and the steps up to it (each distinct fault with its steps once).
    QString Report() const
    {
        QString out = QStringLiteral("seed %1, %2 steps, %3 violations; %4 calm checks (%5 with changes waiting, at most %6), %7 steps "
                                     "connected, %8 writes confirmed, %9 table writes received\n")
                          .arg(m_Seed)
                          .arg(m_Steps.size())
                          .arg(m_Violations.size())
                          .arg(m_Stats.SettledChecks)
                          .arg(m_Stats.ChecksWithPending)
                          .arg(m_Stats.MostPending)
                          .arg(m_Stats.ConnectedChecks)
                          .arg(m_Stats.WritesConfirmed)
                          .arg(m_Stats.TableWrites);
        QSet<QString> shown;
        for (const TUiSoakViolation& v : m_Violations) {
            out += QStringLiteral("  [%1] after step %2: %3\n").arg(QLatin1String(UiSoakCheckName(v.Check))).arg(v.Step).arg(v.What);
            if (shown.contains(v.Signature))
                continue;
            shown.insert(v.Signature);
            out += StepsText(v.Step);
        }
        return out;
    }

    QString StepsText(int upTo) const
    {
        QString out;
        for (int i = 0; i < std::min<int>(upTo, m_Steps.size()); ++i)
            out += QStringLiteral("      %1. %2\n").arg(i + 1).arg(m_Steps[i]);
        return out;
    }

    // Each step as it starts (the bench hands it to its parent before it runs, so a crash still
    // knows its steps), and each violation as it is found.
    std::function<void(int number, const QString& step)> OnStep;
    std::function<void(const TUiSoakViolation&)> OnViolation;
    // While the run ends (dialogs closed, waiting for calm), every tick.
    std::function<void()> OnAlive;

private:
    struct TChoice {
        int Weight = 0;
        QString Text;
        std::function<void()> Do;
        int NextDelayMs = -1;
    };
    struct TPendingChange {
        QString Value;
        const TMemTable* Data = nullptr;
        QString Field;
        QString Row;
        QString Command;
    };
    using TPendingMap = QMap<QString, TPendingChange>;
    struct TPendingState {
        bool Valid = false;       // the preview could be built
        bool FullRewrite = false;
        // The tables hold a module's configuration or a package. Edits of the initial values
        // (no read has succeeded) are offline work that the next connect's read replaces.
        bool OfAModule = false;
        TPendingMap Changes;
        int Edits = 0;            // changes whose value differs from the module's
    };
    struct TSecret {
        TMemTable* Table;
        QString Field;
    };

    // ----------------------------------------------------------------------------------------
    // Small helpers

    TSettings& Settings() const { return *m_T.Modules->Main->Settings(); }
    QAction* Action(const char* name) const { return m_T.Window->Actions()->Get(QLatin1String(name)); }
    int Pick(int n) { return n <= 1 ? 0 : int(m_Random.bounded(n)); }
    bool Chance(int percent) { return int(m_Random.bounded(100)) < percent; }
    int Scaled(int ms) const { return int(ms * m_T.TimeScale); }
    template <typename T>
    T PickOne(const QList<T>& list) { return list.at(Pick(int(list.size()))); }

    static QString Flat(QString text) { return text.remove(QLatin1Char('\r')).remove(QLatin1Char('\n')); }

    static QString Describe(QWidget* w)
    {
        if (!w)
            return QStringLiteral("(nothing)");
        QString name = w->objectName();
        if (auto* b = dynamic_cast<TBoundEditor*>(w))
            name = QString::fromLatin1(w->metaObject()->className()) + QLatin1Char('[') + b->BoundField() + QLatin1Char(']');
        if (name.isEmpty())
            name = QString::fromLatin1(w->metaObject()->className());
        QString text;
        if (auto* tb = qobject_cast<QToolButton*>(w); tb && tb->defaultAction())
            text = tb->defaultAction()->objectName();
        else if (auto* b = qobject_cast<QAbstractButton*>(w))
            text = b->text().remove(QLatin1Char('&'));
        if (!text.isEmpty() && text != name)
            name += QStringLiteral(" \"") + text + QLatin1Char('"');
        QWidget* top = w->window();
        if (top && top != TfrmMain::Instance())
            name += QStringLiteral(" in ") + (top->objectName().isEmpty() ? QString::fromLatin1(top->metaObject()->className()) : top->objectName());
        return name;
    }

    // The window the person acts in: the modal dialog on top, else the main window.
    QWidget* ActiveWindow() const
    {
        if (QWidget* modal = QApplication::activeModalWidget())
            return modal;
        return m_T.Window;
    }

    QWidget* FocusIn(QWidget* top) const
    {
        QWidget* f = QApplication::focusWidget();
        if (f && f->window() == top)
            return f;
        return top->focusWidget();
    }

    template <typename T>
    static QList<T*> Visible(QWidget* root)
    {
        QList<T*> out;
        for (T* w : root->findChildren<T*>())
            if (w->isVisible() && w->window() == root->window())
                out << w;
        return out;
    }

    // The person's input into an editor: its field, the field it stands for (a ".DISPLAY" or
    // ".DECODED" editor writes the module's field behind it) and the row it edits.
    void Touch(QWidget* w)
    {
        auto* b = dynamic_cast<TBoundEditor*>(w);
        TMemTable* t = b ? b->BoundTable() : nullptr;
        if (!t)
            return;
        const QString field = b->BoundField();
        m_TouchedFields.insert(FieldKey(t, field));
        for (const char* suffix : {".DISPLAY", ".DECODED"})
            if (const qsizetype at = field.indexOf(QLatin1String(suffix)); at > 0)
                m_TouchedFields.insert(FieldKey(t, field.left(at)));
        if (t->Active() && !t->IsEmpty() && t->FindField(QStringLiteral("UID")))
            m_TouchedRows.insert(RowKey(t, t->FieldByName(QStringLiteral("UID")).AsString()));
    }
    static QString FieldKey(const TMemTable* t, const QString& field)
    {
        return QString::number(reinterpret_cast<quintptr>(t), 16) + QLatin1Char('|') + field;
    }
    static QString RowKey(const TMemTable* t, const QString& row)
    {
        return QString::number(reinterpret_cast<quintptr>(t), 16) + QStringLiteral("|row|") + row;
    }

    // A dialog's interaction may change the row the window's current page shows (the input
    // dialog, a deletion): that row counts as edited by the person.
    void TouchCurrentRow()
    {
        TMainPage* page = m_T.Window->PageWidget(m_T.Window->CurrentPage());
        TMemTable* t = page ? page->RowsTable() : nullptr;
        if (t && t->Active() && !t->IsEmpty() && t->FindField(QStringLiteral("UID")))
            m_TouchedRows.insert(RowKey(t, t->FieldByName(QStringLiteral("UID")).AsString()));
    }

    void MarkDiscard(const QString& why)
    {
        m_Discard = true;
        if (m_DiscardWhy.isEmpty())
            m_DiscardWhy = why;
    }

    void Violation(TUiSoakCheck check, const QString& signature, const QString& what)
    {
        TUiSoakViolation v;
        v.Check = check;
        v.Step = int(m_Steps.size());
        v.Signature = QLatin1String(UiSoakCheckName(check)) + QStringLiteral(": ") + signature;
        v.What = what;
        if (check == ucLostEdit || check == ucLostSecret)
            v.What += QStringLiteral(" (during steps %1 to %2)").arg(m_SettledAtStep + 1).arg(m_Steps.size());
        m_Violations << v;
        if (m_Verbose)
            std::fprintf(stderr, "ui soak VIOLATION [%s] after step %d: %s\n", UiSoakCheckName(check), v.Step, qPrintable(what));
        if (OnViolation)
            OnViolation(v);
    }

    // ----------------------------------------------------------------------------------------
    // The steps

    void ScheduleStep(int ms) { QTimer::singleShot(ms, this, [this] { Step(); }); }

    void Step()
    {
        if (m_Finishing)
            return;
        Check();
        if (int(m_Steps.size()) >= m_MaxSteps || m_Clock.elapsed() >= m_MaxMs) {
            BeginFinish();
            return;
        }
        TChoice choice = Choose();
        m_Steps << choice.Text;
        if (m_Verbose)
            std::fprintf(stderr, "ui soak step %d: %s\n", int(m_Steps.size()), qPrintable(choice.Text));
        if (OnStep)
            OnStep(int(m_Steps.size()), choice.Text);
        // The next step is due before this one acts: an action that opens a modal dialog only
        // returns once the dialog is closed, and the steps that close it run inside its loop.
        ScheduleStep(choice.NextDelayMs >= 0 ? choice.NextDelayMs : 10 + Pick(150));
        if (choice.Do)
            choice.Do();
    }

    TChoice Choose()
    {
        std::vector<TChoice> choices;
        if (QWidget* popup = QApplication::activePopupWidget())
            PopupChoices(popup, choices);
        else if (QWidget* modal = QApplication::activeModalWidget())
            DialogChoices(modal, choices);
        else
            MainChoices(choices);
        SimulatorChoices(choices);
        int total = 0;
        for (const TChoice& c : choices)
            total += std::max(0, c.Weight);
        if (total <= 0)
            return {1, QStringLiteral("wait"), {}, 300};
        int at = Pick(total);
        for (TChoice& c : choices) {
            at -= std::max(0, c.Weight);
            if (at < 0)
                return c;
        }
        return choices.back();
    }

    // Mouse and keys as a person gives them, on the widget itself.
    void Click(QWidget* w, QPoint at = QPoint(), bool twice = false)
    {
        if (!w)
            return;
        if (at.isNull())
            at = w->rect().center();
        Touch(w);
        if (twice)
            QTest::mouseDClick(w, Qt::LeftButton, {}, at);
        else
            QTest::mouseClick(w, Qt::LeftButton, {}, at);
    }

    void Key(QWidget* top, Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        QWidget* target = FocusIn(top);
        if (!target)
            target = top;
        Touch(target);
        QTest::keyClick(target, key, modifiers);
    }

    void Wheel(QWidget* w, bool down)
    {
        if (!w)
            return;
        Touch(w);
        const QPointF at = QPointF(w->rect().center());
        QWheelEvent e(at, QPointF(w->mapToGlobal(at.toPoint())), QPoint(), QPoint(0, down ? -120 : 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(w, &e);
    }

    // Text a person types: valid for the editor (its pattern accepts it) or not.
    QString TextFor(QWidget* editor)
    {
        auto* page = m_T.Window->ConnectionPage();
        if (page && editor == page->PasswordEditor() && Chance(70))
            return m_T.Password;
        static const QStringList pool = {
            QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("7"), QStringLiteral("42"), QStringLiteral("255"),
            QStringLiteral("1000"), QStringLiteral("65535"), QStringLiteral("99999999"), QStringLiteral("-3"), QStringLiteral("12.5"),
            QStringLiteral("abc"), QStringLiteral("Soak"), QStringLiteral("Zone 3"), QStringLiteral("FFE"), QStringLiteral("A1"),
            QStringLiteral("0F3"), QStringLiteral("12A"), QStringLiteral("aa:bb:cc:dd:ee:0f"), QStringLiteral("AA:BB:CC:DD:EE:FF"),
            QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.1"), QStringLiteral("300.1.1.1"), QStringLiteral("internet"),
            QStringLiteral("apn.soak-1"), QStringLiteral("x<y"), QStringLiteral("a=b"), QStringLiteral("100%"), QStringLiteral("~"),
            QStringLiteral("\"q\""), QStringLiteral("'"), QStringLiteral("na\u00efve"), QStringLiteral("\u00c4\u00d6\u00dc"),
            QString(70, QLatin1Char('L')), QStringLiteral("0000"), QStringLiteral("1234"), QStringLiteral("5678"), QStringLiteral(" "),
            QStringLiteral("0123456789ABCDEF0123456789ABCDEF"), QStringLiteral("secret12")};
        QStringList candidates = pool;
        QString digits, hex, letters;
        for (int i = 0, n = 1 + Pick(6); i < n; ++i)
            digits += QChar(u'0' + Pick(10));
        for (int i = 0, n = 1 + Pick(32); i < n; ++i)
            hex += QStringLiteral("0123456789ABCDEF").at(Pick(16));
        for (int i = 0, n = 1 + Pick(12); i < n; ++i)
            letters += QChar(u'a' + Pick(26));
        candidates << digits << hex << letters;
        // The module's password never goes anywhere but the password editor, so no dialog can
        // change it by chance (the runs depend on it).
        candidates.removeAll(m_T.Password);
        const bool wantValid = Chance(60);
        if (auto* fe = qobject_cast<TFieldLineEdit*>(editor)) {
            QStringList fitting;
            for (const QString& c : std::as_const(candidates))
                if (fe->MaskAccepts(c) == wantValid)
                    fitting << c;
            if (!fitting.isEmpty())
                return PickOne(fitting);
        }
        return PickOne(candidates);
    }

    // QTest's own typing takes ASCII only; other characters go in as the key that carries them.
    static void TypeText(QWidget* w, const QString& text)
    {
        for (const QChar ch : text) {
            if (!w)
                return;
            if (ch.unicode() < 128)
                QTest::keyClick(w, ch.toLatin1());
            else
                QTest::sendKeyEvent(QTest::Click, w, Qt::Key(ch.toUpper().unicode()), QString(ch), Qt::NoModifier);
        }
    }

    void TypeInto(QWidget* top)
    {
        QWidget* e = FocusIn(top);
        if (!e)
            return;
        Touch(e);
        m_Dirty << QPointer<QWidget>(e);
        const QString text = m_PendingText;
        if (m_PendingSelectAll)
            QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
        TypeText(e, text);
    }

    bool TypableFocus(QWidget* top) const
    {
        QWidget* f = FocusIn(top);
        if (!f || !f->isEnabled() || !f->isVisible())
            return false;
        if (auto* le = qobject_cast<QLineEdit*>(f))
            return !le->isReadOnly();
        if (auto* sb = qobject_cast<QAbstractSpinBox*>(f))
            return !sb->isReadOnly();
        if (auto* cb = qobject_cast<QComboBox*>(f))
            return cb->isEditable();
        return false;
    }

    void AddTyping(QWidget* top, std::vector<TChoice>& c, int weight)
    {
        if (!TypableFocus(top))
            return;
        QWidget* f = FocusIn(top);
        m_PendingText = TextFor(f);
        m_PendingSelectAll = Chance(75);
        const QString shown = f->inherits("QLineEdit") && static_cast<QLineEdit*>(f)->echoMode() != QLineEdit::Normal
                                  ? (m_PendingText == m_T.Password ? QStringLiteral("<the password>") : QStringLiteral("<%1 characters>").arg(m_PendingText.size()))
                                  : QLatin1Char('"') + m_PendingText + QLatin1Char('"');
        const QString text = m_PendingText;
        const bool selectAll = m_PendingSelectAll;
        c.push_back({weight, QStringLiteral("type %1%2 into %3").arg(selectAll ? QStringLiteral("(over all) ") : QString(), shown, Describe(f)),
                     [this, top, text, selectAll] {
                         m_PendingText = text;
                         m_PendingSelectAll = selectAll;
                         TypeInto(top);
                     }});
    }

    void AddKeys(QWidget* top, std::vector<TChoice>& c, int scale)
    {
        const QString where = Describe(FocusIn(top));
        const auto key = [&](int w, Qt::Key k, Qt::KeyboardModifiers m, const char* name) {
            QPointer<QWidget> t(top);
            c.push_back({w * scale, QStringLiteral("key %1 on %2").arg(QLatin1String(name), where), [this, t, k, m] {
                             if (t)
                                 Key(t, k, m);
                         }});
        };
        key(5, Qt::Key_Tab, {}, "Tab");
        key(2, Qt::Key_Backtab, Qt::ShiftModifier, "Shift+Tab");
        key(4, Qt::Key_Return, {}, "Enter");
        key(3, Qt::Key_Escape, {}, "Escape");
        key(2, Qt::Key_Down, {}, "Down");
        key(1, Qt::Key_Up, {}, "Up");
        key(1, Qt::Key_Space, {}, "Space");
        if (qobject_cast<QLineEdit*>(FocusIn(top)))
            key(2, Qt::Key_Backspace, {}, "Backspace");
    }

    void AddWheel(QWidget* top, std::vector<TChoice>& c, int weight)
    {
        QList<QWidget*> targets;
        for (QWidget* w : Visible<QWidget>(top))
            if (w->isEnabled() && (qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QAbstractScrollArea*>(w)
                                   || qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractButton*>(w) || Chance(3)))
                targets << w;
        if (targets.isEmpty())
            return;
        QPointer<QWidget> w(PickOne(targets));
        const bool down = Chance(50);
        c.push_back({weight, QStringLiteral("wheel %1 over %2").arg(down ? QStringLiteral("down") : QStringLiteral("up"), Describe(w)),
                     [this, w, down] { Wheel(w, down); }});
    }

    // Clicks on rows of the grids (trees) of a window or page; a double click runs Modify.
    void AddGridClicks(QWidget* root, std::vector<TChoice>& c, int weight)
    {
        QList<QTreeView*> trees;
        for (QTreeView* t : Visible<QTreeView>(root))
            if (t->model() && t->model()->rowCount() > 0)
                trees << t;
        if (trees.isEmpty())
            return;
        QTreeView* t = PickOne(trees);
        const QModelIndex index = t->model()->index(Pick(t->model()->rowCount()), 0);
        const QRect r = t->visualRect(index);
        if (!r.isValid())
            return;
        const bool twice = Chance(30);
        QPointer<QTreeView> tree(t);
        c.push_back({weight, QStringLiteral("%1 row %2 of %3").arg(twice ? QStringLiteral("double-click") : QStringLiteral("click")).arg(index.row()).arg(Describe(t)),
                     [this, tree, r, twice] {
                         if (tree)
                             Click(tree->viewport(), r.center(), twice);
                     }});
    }

    void NavigationClick(std::vector<TChoice>& c, int weight, QTreeWidgetItem* item)
    {
        TNavigationBar* nav = m_T.Window->Navigation();
        const QRect r = nav->visualItemRect(item);
        if (r.isValid())
            c.push_back({weight, QStringLiteral("click navigation \"%1\"").arg(item->text(0)), [this, nav, r] { Click(nav->viewport(), r.center()); }});
    }

    // An edit as a person makes it: click into the editor, type over its text, leave it with Tab
    // or Enter (or stay).
    void AddEdit(std::vector<TChoice>& c, int weight, TFieldLineEdit* editor)
    {
        QPointer<TFieldLineEdit> x(editor);
        const QString text = TextFor(editor);
        const int leave = Pick(3);   // 0 Tab, 1 Enter, 2 stay
        const bool hidden = editor->echoMode() != QLineEdit::Normal;
        c.push_back({weight,
                     QStringLiteral("click %1, type %2%3").arg(Describe(editor),
                                                               hidden ? (text == m_T.Password ? QStringLiteral("the password")
                                                                                              : QStringLiteral("<%1 characters>").arg(text.size()))
                                                                      : QLatin1Char('"') + text + QLatin1Char('"'),
                                                               leave == 0 ? QStringLiteral(", Tab") : leave == 1 ? QStringLiteral(", Enter") : QString()),
                     [this, x, text, leave] {
                         Click(x);
                         if (m_Verbose)
                             std::fprintf(stderr, "ui soak trace: focus after the click: %s\n", qPrintable(Describe(FocusIn(m_T.Window))));
                         if (!x || FocusIn(m_T.Window) != x)
                             return;   // the click went elsewhere (a message, a disabled editor)
                         m_Dirty << QPointer<QWidget>(x.data());
                         QTest::keyClick(x, Qt::Key_A, Qt::ControlModifier);
                         TypeText(x, text);
                         if (x && leave < 2)
                             QTest::keyClick(x, leave == 0 ? Qt::Key_Tab : Qt::Key_Return);
                     }});
    }

    void MainChoices(std::vector<TChoice>& c)
    {
        TfrmMain* w = m_T.Window;
        // A click on the window makes it the active one again after a dialog went away.
        if (QApplication::activeWindow() != w)
            w->activateWindow();
        const bool connected = m_T.Link->Connected();
        const TPage current = w->CurrentPage();
        const bool modulePage = GroupOfPage(current) == ngModule;
        TNavigationBar* nav = w->Navigation();
        auto* bar = w->findChild<QToolBar*>(QStringLiteral("CommandBar"));

        // Navigation items and groups.
        QList<QTreeWidgetItem*> items;
        for (int p = 0; p < pgCount; ++p)
            if (nav->ItemShown(TPage(p)))
                items << nav->Item(TPage(p));
        for (int g = 0; g < ngCount; ++g)
            if (nav->GroupShown(TNavGroup(g)) && Chance(20))
                items << nav->GroupItem(TNavGroup(g));
        if (!items.isEmpty())
            NavigationClick(c, 8, PickOne(items));
        // A connected person mostly works on the module's pages; one who is not connects.
        if (connected && !modulePage && Chance(60)) {
            QList<QTreeWidgetItem*> pages;
            for (TPage p : {pgGeneral, pgInputs, pgOutput, pgAppids, pgAdminPermissions})
                if (nav->ItemShown(p))
                    pages << nav->Item(p);
            if (!pages.isEmpty())
                NavigationClick(c, 8, PickOne(pages));
        }
        if (!connected && current != pgConnection)
            NavigationClick(c, 4, nav->Item(pgConnection));

        // Command bar buttons: disabled ones too (a person clicks them, nothing happens), but
        // mostly the enabled ones; Disconnect seldom.
        if (bar) {
            QList<QWidget*> buttons;
            for (QAction* a : bar->actions())
                if (a->isVisible())
                    if (QWidget* b = bar->widgetForAction(a); b && b->isVisible() && qobject_cast<QToolButton*>(b)) {
                        const bool seldom = a->objectName() == QLatin1String("actDisconnect") || a->objectName() == QLatin1String("actAbout");
                        for (int i = 0, n = seldom ? 1 : b->isEnabled() ? 3 : 1; i < n; ++i)
                            buttons << b;
                    }
            if (!buttons.isEmpty()) {
                QPointer<QWidget> b(PickOne(buttons));
                c.push_back({10, QStringLiteral("click command %1").arg(Describe(b)), [this, b] { Click(b); }});
            }
            const auto command = [&](const char* name, int weight) {
                if (QWidget* b = bar->widgetForAction(Action(name)); b && b->isVisible()) {
                    QPointer<QWidget> p(b);
                    c.push_back({weight, QStringLiteral("click command %1").arg(Describe(b)), [this, p] { Click(p); }});
                }
            };
            if (!connected)
                command("actConnect", 4);
            if (connected && modulePage) {
                command("actWrite", m_T.Modules->Main->HasModifications() ? 10 : 2);
                command("actRead", 2);
            }
        }
        // Shortcuts.
        QList<QAction*> keyed;
        for (QAction* a : w->Actions()->All())
            if (!a->shortcut().isEmpty() && a->objectName() != QLatin1String("actQuit"))
                keyed << a;
        if (!keyed.isEmpty()) {
            QAction* a = PickOne(keyed);
            const QKeyCombination k = a->shortcut()[0];
            c.push_back({2, QStringLiteral("key %1 (%2)").arg(a->shortcut().toString(), a->objectName()),
                         [this, w, k] { Key(w, k.key(), k.keyboardModifiers()); }});
        }
        // The current page's editors, buttons and grids.
        if (TMainPage* page = w->PageWidget(current)) {
            QList<QWidget*> widgets;
            QList<TFieldLineEdit*> lineEditors;
            for (QWidget* x : Visible<QWidget>(page)) {
                if (qobject_cast<QLineEdit*>(x) || qobject_cast<QComboBox*>(x) || qobject_cast<QAbstractButton*>(x)
                    || qobject_cast<QAbstractSpinBox*>(x))
                    widgets << x;
                if (auto* e = qobject_cast<TFieldLineEdit*>(x); e && e->isEnabled() && !e->isReadOnly())
                    lineEditors << e;
            }
            if (!widgets.isEmpty()) {
                QPointer<QWidget> x(PickOne(widgets));
                c.push_back({modulePage ? 12 : 8, QStringLiteral("click %1").arg(Describe(x)), [this, x] { Click(x); }});
            }
            if (!lineEditors.isEmpty() && (modulePage || !connected))
                AddEdit(c, modulePage ? 16 : 4, PickOne(lineEditors));
            AddGridClicks(page, c, 4);
            // A folded group is unfolded (and an open one folded) by a click on its caption.
            QList<QGroupBox*> groups;
            for (QGroupBox* g : Visible<QGroupBox>(page))
                if (!g->title().isEmpty())
                    groups << g;
            if (!groups.isEmpty()) {
                QGroupBox* g = PickOne(groups);
                QStyleOptionGroupBox o;
                o.initFrom(g);
                o.text = g->title();
                o.subControls = QStyle::SC_GroupBoxLabel;
                const QPoint at = g->style()->subControlRect(QStyle::CC_GroupBox, &o, QStyle::SC_GroupBoxLabel, g).center();
                QPointer<QGroupBox> p(g);
                c.push_back({3, QStringLiteral("click the caption of %1 \"%2\"").arg(Describe(g), g->title().trimmed()), [this, p, at] {
                                 if (p)
                                     Click(p, at);
                             }});
            }
            TConnectionPage* cp = w->ConnectionPage();
            if (page == cp) {
                if (!connected && cp->PasswordEditor()->isEnabled() && cp->PasswordEditor()->isVisible())
                    AddEdit(c, 12, cp->PasswordEditor());
                if (m_T.Link->ConnectionMode() != cmUSB) {
                    QPointer<QWidget> x(cp->ModeButton(cmUSB));
                    c.push_back({6, QStringLiteral("click %1").arg(Describe(x)), [this, x] { Click(x); }});
                }
            }
        }
        AddTyping(w, c, 14);
        AddKeys(w, c, 1);
        AddWheel(w, c, 3);
        // The progress display's Cancel.
        TfrmProgressbarDlg* progress = w->Progress();
        if (progress->isVisible() && progress->CloseButton()->isVisible()) {
            QPointer<QWidget> b(progress->CloseButton());
            c.push_back({2, QStringLiteral("click %1").arg(Describe(b)), [this, b] { Click(b); }});
        }
        c.push_back({3, QStringLiteral("wait"), {}, 800 + Pick(2000)});
    }

    void MessageChoices(TfrmMessageDlg* dlg, std::vector<TChoice>& c)
    {
        HookMessage(dlg);
        const QString text = Flat(dlg->Text()).left(70);
        QList<QPair<int, QPushButton*>> buttons;
        if (dlg->MessageType() == mtQuestion)
            buttons = {{40, dlg->YesButton()}, {35, dlg->NoButton()}};
        else
            buttons = {{60, dlg->OkButton()}};
        for (const auto& [weight, b] : buttons) {
            QPointer<QPushButton> p(b);
            c.push_back({weight, QStringLiteral("click %1 on \"%2\"").arg(Describe(b), text), [this, p] { Click(p); }});
        }
        QPointer<TfrmMessageDlg> d(dlg);
        c.push_back({10, QStringLiteral("key Escape on \"%1\"").arg(text), [this, d] {
                         if (d)
                             Key(d, Qt::Key_Escape);
                     }});
        c.push_back({6, QStringLiteral("key Enter on \"%1\"").arg(text), [this, d] {
                         if (d)
                             Key(d, Qt::Key_Return);
                     }});
    }

    void DialogChoices(QWidget* dlg, std::vector<TChoice>& c)
    {
        if (dlg != m_LastDialog) {
            m_LastDialog = dlg;
            m_DialogSteps = 0;
        }
        ++m_DialogSteps;
        if (auto* message = qobject_cast<TfrmMessageDlg*>(dlg)) {
            MessageChoices(message, c);
            return;
        }
        auto* review = qobject_cast<TfrmWriteReviewDlg*>(dlg);
        if (review)
            HookReview(review);
        else if (qobject_cast<TfrmBaseDlg*>(dlg))
            TouchCurrentRow();   // an editing dialog works on the page's current row
        QList<QAbstractButton*> buttons;
        for (QAbstractButton* b : Visible<QAbstractButton>(dlg))
            if (!review || b != review->AlwaysReviewBox())
                buttons << b;
        if (!buttons.isEmpty()) {
            QPointer<QAbstractButton> b(PickOne(buttons));
            c.push_back({16, QStringLiteral("click %1").arg(Describe(b)), [this, b] { Click(b); }});
        }
        if (review)
            for (const auto& [name, weight] : {std::pair{"btnWrite", 14}, std::pair{"btnClose", 5}, std::pair{"btnUndo", 3}})
                if (auto* b = review->findChild<QPushButton*>(QLatin1String(name)); b && b->isVisible()) {
                    QPointer<QPushButton> p(b);
                    c.push_back({weight, QStringLiteral("click %1").arg(Describe(b)), [this, p] { Click(p); }});
                }
        QList<QWidget*> editors;
        for (QWidget* x : Visible<QWidget>(dlg))
            if ((qobject_cast<QLineEdit*>(x) || qobject_cast<QComboBox*>(x) || qobject_cast<QAbstractSpinBox*>(x)) && x->isEnabled())
                editors << x;
        if (!editors.isEmpty()) {
            QPointer<QWidget> x(PickOne(editors));
            c.push_back({8, QStringLiteral("click %1").arg(Describe(x)), [this, x] { Click(x); }});
        }
        AddTyping(dlg, c, 10);
        AddKeys(dlg, c, 1);
        AddWheel(dlg, c, 2);
        AddGridClicks(dlg, c, review ? 6 : 3);
        QPointer<QWidget> d(dlg);
        if (review) {
            c.push_back({2, QStringLiteral("key Ctrl+Z in the review"), [this, d] {
                             if (d)
                                 Key(d, Qt::Key_Z, Qt::ControlModifier);
                         }});
            c.push_back({2, QStringLiteral("key Ctrl+Enter in the review"), [this, d] {
                             if (d)
                                 Key(d, Qt::Key_Return, Qt::ControlModifier);
                         }});
        }
        // A person does not stay in a dialog for ever.
        c.push_back({m_DialogSteps > 20 ? 60 : 4, QStringLiteral("key Escape on %1").arg(Describe(dlg)), [this, d] {
                         if (d)
                             QTest::keyClick(d, Qt::Key_Escape);
                     }});
    }

    void PopupChoices(QWidget* popup, std::vector<TChoice>& c)
    {
        QPointer<QWidget> p(popup);
        if (auto* menu = qobject_cast<QMenu*>(popup)) {
            QList<QAction*> entries;
            for (QAction* a : menu->actions())
                if (a->isVisible() && a->isEnabled() && !a->isSeparator())
                    entries << a;
            if (!entries.isEmpty()) {
                QAction* a = PickOne(entries);
                const QRect r = menu->actionGeometry(a);
                c.push_back({6, QStringLiteral("click menu entry \"%1\"").arg(a->text().remove(QLatin1Char('&'))), [this, p, r] {
                                 if (p)
                                     Click(p, r.center());
                             }});
            }
        } else if (auto* view = popup->findChild<QAbstractItemView*>(); view && view->model() && view->model()->rowCount() > 0) {
            const QModelIndex index = view->model()->index(Pick(view->model()->rowCount()), 0, view->rootIndex());
            const QRect r = view->visualRect(index);
            QPointer<QAbstractItemView> v(view);
            c.push_back({6, QStringLiteral("click list entry %1 \"%2\"").arg(index.row()).arg(index.data().toString()), [this, v, r] {
                             if (v)
                                 Click(v->viewport(), r.center());
                         }});
        }
        c.push_back({2, QStringLiteral("key Escape on the pop-up"), [p] {
                         if (p)
                             QTest::keyClick(p, Qt::Key_Escape);
                     }});
    }

    // What happens to the module meanwhile: the link drops, the module restarts, it answers
    // slowly, the cable is pulled and plugged back.
    void SimulatorChoices(std::vector<TChoice>& c)
    {
        TSimModule* m = m_T.Module;
        const int down = 300 + Pick(2200);
        c.push_back({1, QStringLiteral("module: link drops for %1 ms").arg(down), [m, down] { m->DropLink(down); }});
        c.push_back({1, QStringLiteral("module: restarts"), [m] { m->RestartNow(); }});
        TSimFault slow;
        slow.Type = ftDelay;
        slow.DelayMs = 1000 + Pick(3000);
        slow.Times = 1 + Pick(3);
        c.push_back({1, QStringLiteral("module: the next %1 answers come %2 ms late").arg(slow.Times).arg(slow.DelayMs),
                     [m, slow] { m->AddFault(slow); }});
        const int unplugged = 500 + Pick(2500);
        c.push_back({1, QStringLiteral("module: cable pulled for %1 ms").arg(unplugged), [this, m, unplugged] {
                         m->Unplug();
                         QTimer::singleShot(unplugged, this, [m] { m->Plug(); });
                     }});
    }

    // The file dialogs of Export, Import, Save to file and Firmware update.
    QString ChooseFile(const TFileRequest& r)
    {
        if (Chance(35))
            return QString();
        const QDir dir(m_T.Folder);
        if (r.Filter.contains(QLatin1String("vf4"))) {
            // Never a real firmware: a short file (refused silently) or a wrong header.
            const QString path = dir.filePath(QStringLiteral("soak.vf4"));
            QFile f(path);
            if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
                f.write(Chance(50) ? QByteArray(10, 'x') : QByteArray("NotNovaSet") + QByteArray(60, '\0'));
            return path;
        }
        if (r.Save)
            return dir.filePath(QStringLiteral("soak-%1.%2").arg(m_Files++).arg(r.DefaultSuffix.isEmpty() ? QStringLiteral("nspcfg") : r.DefaultSuffix));
        const QStringList packages = dir.entryList({QStringLiteral("*.nspcfg")}, QDir::Files);
        if (packages.isEmpty() || !r.Filter.contains(QLatin1String("nspcfg")))
            return QString();
        // Loading a package replaces the tables: the person chose to start from it.
        MarkDiscard(QStringLiteral("Import"));
        m_SecretsReset = true;
        return dir.filePath(PickOne(packages));
    }

    // ----------------------------------------------------------------------------------------
    // What answers mean

    void HookMessage(TfrmMessageDlg* dlg)
    {
        if (m_HookedMessage == dlg)
            return;
        m_HookedMessage = dlg;
        connect(dlg, &QDialog::finished, this, [this, dlg](int result) { MessageAnswered(dlg->Text(), dlg->MessageType(), result); });
    }

    bool Is(const QString& shown, const char* constant) const { return Flat(shown) == Flat(TfrmMessageDlg::WrapText(Msg(QLatin1String(constant)))); }

    void MessageAnswered(const QString& text, TMessageType type, int result)
    {
        if (type != mtQuestion)
            return;
        const bool yes = result == TfrmMessageDlg::mrYes;
        const bool no = result == TfrmMessageDlg::mrNo;
        if (Is(text, "WriteModificationsQuestion") && no)
            MarkDiscard(QStringLiteral("No to the write question"));
        // Operations the person confirmed that start from fresh tables.
        for (const char* q : {"ReadPropertiesQuestion", "ModuleRestartQuestion", "ModuleFactoryResetQuestion", "ReConfigureQuestion"})
            if (yes && Is(text, q)) {
                MarkDiscard(QStringLiteral("Yes to ") + QLatin1String(q));
                if (qstrcmp(q, "ReadPropertiesQuestion") != 0)
                    m_SecretsReset = true;
            }
        if (yes && text.contains(QLatin1String("?")) && (Is(text, "DeleteAppidQuestion") || Is(text, "DeleteModuleQuestion") || Is(text, "DeleteServerQuestion")))
            TouchCurrentRow();
    }

    void HookReview(TfrmWriteReviewDlg* dlg)
    {
        if (m_HookedReview == dlg)
            return;
        m_HookedReview = dlg;
        // Whatever way Write is given (button, Ctrl+Enter), what the review shows at that moment
        // is what the person confirmed.
        connect(dlg->actWrite(), &QAction::triggered, this, [this, dlg] {
            const TWritePreview& p = dlg->Preview();
            const QStringList commands = p.Commands();
            ++m_Stats.WritesConfirmed;
            for (const QString& command : commands)
                m_Allowed.insert(TSimModule::Redact(command));
            for (const TWriteChange& change : p.Changes())
                m_Confirmed.insert(ChangeKey(change), TSimModule::Redact(commands.value(change.Line)));
        });
        connect(dlg->actUndo(), &QAction::triggered, this, [this] { MarkDiscard(QStringLiteral("Undo in the review")); });
        connect(dlg->actUndoAll(), &QAction::triggered, this, [this] { MarkDiscard(QStringLiteral("Undo all in the review")); });
    }

    // ----------------------------------------------------------------------------------------
    // The checks

    void Beat()
    {
        const qint64 gap = m_Beat.restart();
        if (gap > Scaled(2000))
            Violation(ucStuck, QStringLiteral("the event loop did not answer"),
                      QStringLiteral("the event loop did not answer for %1 ms (last step: %2)").arg(gap).arg(m_Steps.isEmpty() ? QString() : m_Steps.last()));
    }

    bool OperationRunning() const
    {
        const TDataSlot* slot = m_T.Link->DataSlot();
        return m_T.Link->Connecting() || m_T.Link->Disconnecting() || m_T.Link->ProgressbarTransferMode() != tmNone
               || (slot && slot->HasJob()) || Settings().AsInteger(QStringLiteral("READ_WRITE_OPERATION_STATUS")) != 0;
    }

    bool Calm() const
    {
        return !QApplication::activeModalWidget() && !QApplication::activePopupWidget() && !OperationRunning()
               && !m_T.Window->Progress()->isVisible();
    }

    // Verbose runs say at every step what became of the secrets and of the edits waiting.
    void Trace()
    {
        const QMap<QString, QStringList> secrets = SecretValues();
        for (auto it = secrets.cbegin(); it != secrets.cend(); ++it)
            if (m_TraceSecrets.contains(it.key()) && m_TraceSecrets.value(it.key()) != it.value())
                std::fprintf(stderr, "ui soak trace: secret %s: [%s] -> [%s]\n", qPrintable(it.key().section(QLatin1Char('|'), 2)),
                             qPrintable(m_TraceSecrets.value(it.key()).join(QLatin1Char(','))), qPrintable(it.value().join(QLatin1Char(','))));
        m_TraceSecrets = secrets;
        if (OperationRunning())
            return;
        const TPendingState pending = Pending();
        QStringList keys = pending.Changes.keys();
        if (keys != m_TraceEdits)
            std::fprintf(stderr, "ui soak trace: edits waiting: %s\n", qPrintable(keys.join(QStringLiteral(", "))));
        m_TraceEdits = keys;
    }

    void Check()
    {
        if (m_Verbose)
            Trace();
        ScanJournal();
        // The window follows the link on its 100 ms timers: calm counts from the link's last change.
        const bool linkUp = m_T.Link->Connected();
        const bool calm = Calm() && linkUp == m_LinkUp;
        m_LinkUp = linkUp;
        if (linkUp)
            ++m_Stats.ConnectedChecks;
        if (!calm)
            m_CalmSince.invalidate();
        else if (!m_CalmSince.isValid())
            m_CalmSince.start();
        CheckHeld();
        CheckEndless();
        if (calm && m_CalmSince.elapsed() >= Scaled(600))
            SettledChecks();
    }

    // Nothing runs and no dialog is open, yet the window stays blocked.
    void CheckHeld()
    {
        const TDataSlot* slot = m_T.Link->DataSlot();
        const bool idle = !QApplication::activeModalWidget() && !QApplication::activePopupWidget() && !m_T.Link->Connecting()
                          && !m_T.Link->Disconnecting() && m_T.Link->ProgressbarTransferMode() == tmNone && !(slot && slot->HasJob());
        const int status = Settings().AsInteger(QStringLiteral("READ_WRITE_OPERATION_STATUS"));
        const bool blocked = m_T.Window->Disabled() || m_T.Window->EffectiveFormMode() == fmDisabled || m_T.Window->Progress()->isVisible()
                             || status != 0;
        if (!(idle && blocked)) {
            m_HeldSince.invalidate();
            m_HeldReported = false;
            return;
        }
        if (!m_HeldSince.isValid())
            m_HeldSince.start();
        else if (!m_HeldReported && m_HeldSince.elapsed() > Scaled(std::min(15000, m_T.PatienceMs))) {
            m_HeldReported = true;
            Violation(ucStuck, QStringLiteral("the window stays blocked with nothing running"),
                      QStringLiteral("the window stays blocked with nothing running for %1 s (disabled %2, form mode %3, progress shown %4, "
                                     "read/write status %5)")
                          .arg(m_HeldSince.elapsed() / 1000)
                          .arg(m_T.Window->Disabled())
                          .arg(int(m_T.Window->EffectiveFormMode()))
                          .arg(m_T.Window->Progress()->isVisible())
                          .arg(status));
        }
    }

    // An operation that never ends (the slowest injected fault is over within seconds).
    void CheckEndless()
    {
        if (!OperationRunning()) {
            m_RunningSince.invalidate();
            m_EndlessReported = false;
            return;
        }
        if (!m_RunningSince.isValid())
            m_RunningSince.start();
        else if (!m_EndlessReported && m_RunningSince.elapsed() > Scaled(m_T.PatienceMs)) {
            m_EndlessReported = true;
            Violation(ucStuck, QStringLiteral("an operation does not end"),
                      QStringLiteral("an operation has been running for %1 s (%2; the connection's last events: %3)")
                          .arg(m_RunningSince.elapsed() / 1000)
                          .arg(StateText(), RecentRemoterEvents(8)));
        }
    }

    // Writes to the module's tables: rows added, changed, deleted, tables emptied, cells and
    // the configuration's properties set. Logins, passwords, the stream, restart and the
    // other commands are not table writes.
    bool IsTableWrite(const QString& line, QString* what) const
    {
        const TSimCommand c = TSimCommandParser::Parse(line);
        switch (c.Kind) {
        case ckAdd: *what = c.Table + QStringLiteral(" add"); return true;
        case ckModify: *what = c.Table + QStringLiteral(" modify"); return true;
        case ckDelete: *what = c.Table + QStringLiteral(" delete"); return true;
        case ckReset: *what = c.Table + QStringLiteral(" reset"); return true;
        case ckCellSet: *what = c.Table + QStringLiteral(" cell ") + c.Column; return true;
        case ckPropertySet: {
            const TMemTable* cfg = m_T.Modules->Cfg->mdCfg();
            if (cfg && cfg->FindField(c.Key)) {
                *what = QStringLiteral("property ") + c.Key;
                return true;
            }
            return false;
        }
        default: return false;
        }
    }

    void ScanJournal()
    {
        const QStringList journal = m_T.Module->Journal();
        if (journal.size() < m_JournalAt)
            m_JournalAt = 0;
        QStringList unreviewed;
        QSet<QString> kinds;
        for (; m_JournalAt < journal.size(); ++m_JournalAt) {
            const QString& line = journal[m_JournalAt];
            QString what;
            if (!IsTableWrite(line, &what))
                continue;
            m_Journaled.insert(line);
            ++m_Stats.TableWrites;
            if (!m_Allowed.contains(line)) {
                // What the review listed for the same row, if anything.
                const QString row = line.section(QStringLiteral("::["), 0, 0);
                QString listed;
                for (const QString& a : std::as_const(m_Allowed))
                    if (a.startsWith(row))
                        listed = a;
                unreviewed << QLatin1Char('"') + line.left(160) + QLatin1Char('"')
                                  + (listed.isEmpty() ? QStringLiteral(" (the review listed nothing for it)")
                                                      : QStringLiteral(" (the review listed \"%1\")").arg(listed.left(160)));
                kinds.insert(what);
            }
        }
        if (!unreviewed.isEmpty()) {
            QStringList names = kinds.values();
            names.sort();
            Violation(ucUnreviewedWrite, names.join(QLatin1Char(',')),
                      QStringLiteral("the module received %1 table write(s) no review the person confirmed listed: %2%3")
                          .arg(unreviewed.size())
                          .arg(unreviewed.mid(0, 3).join(QStringLiteral("; ")), unreviewed.size() > 3 ? QStringLiteral("; ...") : QString()));
        }
    }

    bool Usable(QAction* a) const
    {
        if (!a->isEnabled() || !a->isVisible() || !m_T.Window->isEnabled())
            return false;
        auto* bar = m_T.Window->findChild<QToolBar*>(QStringLiteral("CommandBar"));
        QWidget* b = bar ? bar->widgetForAction(a) : nullptr;
        return b && b->isVisible() && b->isEnabled();
    }

    void SettledChecks()
    {
        ++m_Stats.SettledChecks;
        // Connect and Disconnect follow the link.
        const bool connected = m_T.Link->Connected();
        const bool canConnect = Usable(Action("actConnect"));
        const bool canDisconnect = Usable(Action("actDisconnect"));
        if (canConnect == connected || canDisconnect != connected) {
            const QString sig = QStringLiteral("Connect %1, Disconnect %2 while %3")
                                    .arg(canConnect ? QStringLiteral("usable") : QStringLiteral("not usable"),
                                         canDisconnect ? QStringLiteral("usable") : QStringLiteral("not usable"),
                                         connected ? QStringLiteral("connected") : QStringLiteral("disconnected"));
            if (sig != m_ConnectStateReported) {
                m_ConnectStateReported = sig;
                Violation(ucConnectState, sig,
                          sig + QStringLiteral(" (window connected %1, form mode %2, disabled %3)")
                                    .arg(m_T.Window->Connected())
                                    .arg(int(m_T.Window->FormMode()))
                                    .arg(m_T.Window->Disabled()));
            }
        } else {
            m_ConnectStateReported.clear();
        }

        // Editors with text the person left in them still count as edited by the person.
        QSet<QString> touched = m_TouchedFields;
        for (const QPointer<QWidget>& d : std::as_const(m_Dirty))
            if (d)
                Touch(d), touched.unite(m_TouchedFields);
        m_Dirty.removeIf([](const QPointer<QWidget>& d) {
            if (!d)
                return true;
            auto* le = qobject_cast<TFieldLineEdit*>(d.data());
            const bool pending = le && le->BoundTable() && le->BoundTable()->Active() && le->BoundTable()->FindField(le->BoundField())
                                 && le->text() != le->BoundTable()->FieldByName(le->BoundField()).AsString();
            return !d->hasFocus() && !pending;
        });

        CheckSecrets(touched);
        CheckPending(touched);

        m_SettledAtStep = int(m_Steps.size());
        // A confirmed write is over once the window is calm again.
        m_Allowed.clear();
        m_Confirmed.clear();
        m_Journaled.clear();
        m_TouchedFields.clear();
        m_TouchedRows.clear();
        m_Discard = false;
        m_DiscardWhy.clear();
        m_SecretsReset = false;
    }

    QMap<QString, QStringList> SecretValues() const
    {
        QMap<QString, QStringList> values;
        for (const TSecret& s : m_Secrets) {
            QStringList rows;
            if (s.Table && s.Table->Active())
                if (const TField* f = s.Table->FindField(s.Field))
                    for (int r = 0; r < s.Table->RecordCount(); ++r)
                        rows << s.Table->RowValue(r, f->Index()).toString();
            values.insert(FieldKey(s.Table, s.Field) + QLatin1Char('|') + s.Field, rows);
        }
        return values;
    }

    void CheckSecrets(const QSet<QString>& touched)
    {
        const QMap<QString, QStringList> now = SecretValues();
        // A read that fails or is cancelled starts the tables over (Write stays off until a
        // read succeeds); the module still holds the secrets and the next read shows them.
        if (m_T.Modules->Main->FailedReads() != m_FailedReadsSeen) {
            m_FailedReadsSeen = m_T.Modules->Main->FailedReads();
            m_SecretsReset = true;
        }
        if (!m_SecretsReset)
            for (auto it = m_SecretValues.cbegin(); it != m_SecretValues.cend(); ++it) {
                const QString fieldKey = it.key().section(QLatin1Char('|'), 0, 1);
                if (touched.contains(fieldKey))
                    continue;
                const QStringList& after = now.value(it.key());
                for (int r = 0; r < it.value().size(); ++r)
                    if (!it.value()[r].isEmpty() && after.value(r).isEmpty()) {
                        const QString field = it.key().section(QLatin1Char('|'), 2);
                        Violation(ucLostSecret, field,
                                  QStringLiteral("the secret %1 (row %2 of %3, now %4 rows) became empty without being typed")
                                      .arg(field)
                                      .arg(r)
                                      .arg(it.value().size())
                                      .arg(after.size()));
                        break;
                    }
            }
        m_SecretValues = now;
    }

    static QString ChangeKey(const TWriteChange& c) { return c.Table + QLatin1Char('|') + c.Row + QLatin1Char('|') + c.Field; }

    // The person's edits a write would send now, by table, row and field: values that differ from
    // the module's as last read or written, and rows added or deleted (in a full rewrite every
    // row is sent again, so only the changed values count there).
    TPendingState Pending() const
    {
        TPendingState s;
        const TWritePreview p = TWritePreview::Build(*m_T.Modules->Main);
        if (!p.Error().isEmpty())
            return s;
        s.Valid = true;
        s.FullRewrite = p.FullRewrite();
        s.OfAModule = m_T.Modules->Main->HoldsConfiguration();
        const QStringList commands = p.Commands();
        for (const TWriteChange& c : p.Changes()) {
            const bool edited = c.Kind == TWriteLine::wkReset ? false
                                : c.HasOld                     ? c.Old != c.New
                                                               : !s.FullRewrite && (c.Kind == TWriteLine::wkAdd || c.Kind == TWriteLine::wkDelete);
            if (!edited)
                continue;
            const TWriteLine& line = p.Lines()[c.Line];
            TPendingChange pc;
            pc.Value = QString::number(int(c.Kind)) + QLatin1Char(':') + c.New;
            pc.Data = line.Data;
            pc.Field = c.Field;
            pc.Row = c.Row;
            pc.Command = TSimModule::Redact(commands.value(c.Line));
            s.Changes.insert(ChangeKey(c), pc);
        }
        s.Edits = int(s.Changes.size());
        return s;
    }

    void CheckPending(const QSet<QString>& touched)
    {
        const TPendingState now = Pending();
        if (!now.Valid)
            return;   // a value no command can carry: the review refuses the write; look again later
        if (m_Baseline.Valid && m_Baseline.OfAModule && !m_Discard) {
            QStringList lost;
            QSet<QString> tables;
            for (auto it = m_Baseline.Changes.cbegin(); it != m_Baseline.Changes.cend(); ++it) {
                const TPendingChange& before = it.value();
                const auto after = now.Changes.constFind(it.key());
                if (after != now.Changes.cend() && after->Value == before.Value)
                    continue;
                if (touched.contains(FieldKey(before.Data, before.Field)) || touched.contains(RowKey(before.Data, before.Row))
                    || m_TouchedRows.contains(RowKey(before.Data, before.Row)))
                    continue;
                // Written: the person confirmed this very change and its command reached the module.
                if (const auto confirmed = m_Confirmed.constFind(it.key());
                    confirmed != m_Confirmed.cend() && m_Journaled.contains(confirmed.value()))
                    continue;
                tables.insert(it.key().section(QLatin1Char('|'), 0, 0));
                lost << QStringLiteral("%1 = \"%2\" %3")
                            .arg(it.key(), before.Value.section(QLatin1Char(':'), 1),
                                 after == now.Changes.cend() ? QStringLiteral("went away")
                                                             : QStringLiteral("became \"%1\"").arg(after->Value.section(QLatin1Char(':'), 1)));
            }
            if (!lost.isEmpty()) {
                QStringList names = tables.values();
                names.sort();
                Violation(ucLostEdit, names.join(QLatin1Char(',')),
                          QStringLiteral("%1 edit(s) waiting to be written were lost without Read, No, undo or a write that sent them: %2%3")
                              .arg(lost.size())
                              .arg(lost.mid(0, 4).join(QStringLiteral("; ")), lost.size() > 4 ? QStringLiteral("; ...") : QString()));
            }
        }
        m_Baseline = now;
        m_Stats.MostPending = std::max(m_Stats.MostPending, now.Edits);
        if (now.Edits > 0)
            ++m_Stats.ChecksWithPending;
    }

    // ----------------------------------------------------------------------------------------
    // The end of a run

    void BeginFinish()
    {
        m_Finishing = true;
        m_FinishClock.start();
        m_CalmSince.invalidate();
        FinishTick();
    }

    // What keeps the window from being calm, for the reports.
    QString StateText() const
    {
        const TDataSlot* slot = m_T.Link->DataSlot();
        QWidget* modal = QApplication::activeModalWidget();
        return QStringLiteral("dialog %1, pop-up %2, link connected %3 connecting %4 disconnecting %5 progress mode %6, job %7, "
                              "read/write status %8, progress shown %9, window disabled %10")
            .arg(modal ? Describe(modal) : QStringLiteral("none"))
            .arg(QApplication::activePopupWidget() != nullptr)
            .arg(m_T.Link->Connected())
            .arg(m_T.Link->Connecting())
            .arg(m_T.Link->Disconnecting())
            .arg(int(m_T.Link->ProgressbarTransferMode()))
            .arg(slot && slot->HasJob())
            .arg(Settings().AsInteger(QStringLiteral("READ_WRITE_OPERATION_STATUS")))
            .arg(m_T.Window->Progress()->isVisible())
            .arg(m_T.Window->Disabled());
    }

    // The newest lines of the connection page's event list, newest last.
    QString RecentRemoterEvents(int count) const
    {
        QStringList lines;
        const TMemTable* t = m_T.Modules->Main->mdRemoterEvents();
        if (t && t->Active())
            if (const TField* ts = t->FindField(QStringLiteral("TIMESTAMP")), *ev = t->FindField(QStringLiteral("EVENT")); ts && ev) {
                QList<QPair<QString, QString>> rows;
                for (int r = 0; r < t->RecordCount(); ++r)
                    rows << qMakePair(t->RowValue(r, ts->Index()).toDateTime().toString(QStringLiteral("HH:mm:ss.zzz")), t->RowValue(r, ev->Index()).toString());
                std::sort(rows.begin(), rows.end());
                for (qsizetype i = std::max<qsizetype>(0, rows.size() - count); i < rows.size(); ++i)
                    lines << rows[i].first + QLatin1Char(' ') + Flat(rows[i].second);
            }
        return lines.join(QStringLiteral(" | "));
    }

    void FinishTick()
    {
        if (OnAlive)
            OnAlive();
        // A person facing a progress that does not end presses its Cancel after a while.
        TfrmProgressbarDlg* progress = m_T.Window->Progress();
        if (m_FinishClock.elapsed() > Scaled(m_T.PatienceMs) && progress->isVisible() && progress->CloseButton()->isEnabled()
            && !m_FinishCancelled) {
            m_FinishCancelled = true;
            QTest::mouseClick(progress->CloseButton(), Qt::LeftButton);
        }
        ScanJournal();
        CheckHeld();
        CheckEndless();
        const bool forced = m_FinishClock.elapsed() > Scaled(2 * m_T.PatienceMs);
        if (QWidget* popup = QApplication::activePopupWidget()) {
            QTest::keyClick(popup, Qt::Key_Escape);
        } else if (QWidget* modal = QApplication::activeModalWidget()) {
            if (auto* message = qobject_cast<TfrmMessageDlg*>(modal)) {
                HookMessage(message);
                QTest::mouseClick(message->MessageType() == mtQuestion ? message->NoButton() : message->OkButton(), Qt::LeftButton);
            } else if (auto* dlg = qobject_cast<TfrmBaseDlg*>(modal); dlg && dlg->CloseButton()->isEnabled()) {
                QTest::mouseClick(dlg->CloseButton(), Qt::LeftButton);
            } else if (forced) {
                static_cast<QDialog*>(modal)->done(QDialog::Rejected);
            } else {
                QTest::keyClick(modal, Qt::Key_Escape);
            }
        }
        if (Calm()) {
            if (!m_CalmSince.isValid())
                m_CalmSince.start();
            if (m_CalmSince.elapsed() >= Scaled(600)) {
                CheckHeld();
                SettledChecks();
                if (m_Loop)
                    m_Loop->quit();
                return;
            }
        } else {
            m_CalmSince.invalidate();
        }
        if (forced) {
            Violation(ucStuck, QStringLiteral("the window never became calm at the end"),
                      QStringLiteral("the window did not become calm within %1 s after the last step, Cancel on the progress pressed %2 (%3)")
                          .arg(Scaled(2 * m_T.PatienceMs) / 1000)
                          .arg(m_FinishCancelled)
                          .arg(StateText()));
            if (m_Loop)
                m_Loop->quit();
            return;
        }
        QTimer::singleShot(100, this, [this] { FinishTick(); });
    }

    TUiSoakTarget m_T;
    const bool m_Verbose = qEnvironmentVariableIsSet("UI_SOAK_VERBOSE");
    quint32 m_Seed;
    QRandomGenerator m_Random;
    std::function<QString(const TFileRequest&)> m_PreviousChooseFile;
    QEventLoop* m_Loop = nullptr;
    int m_MaxSteps = 0;
    int m_MaxMs = 0;
    QElapsedTimer m_Clock;
    QStringList m_Steps;
    QList<TUiSoakViolation> m_Violations;
    bool m_Finishing = false;
    QElapsedTimer m_FinishClock;
    bool m_FinishCancelled = false;
    QMap<QString, QStringList> m_TraceSecrets;
    QStringList m_TraceEdits;

    QTimer m_Heartbeat;
    QElapsedTimer m_Beat;
    QElapsedTimer m_CalmSince;
    QElapsedTimer m_HeldSince;
    bool m_HeldReported = false;
    QElapsedTimer m_RunningSince;
    bool m_EndlessReported = false;
    QString m_ConnectStateReported;
    bool m_LinkUp = false;
    int m_SettledAtStep = 0;
    TStats m_Stats;

    QPointer<QWidget> m_LastDialog;
    int m_DialogSteps = 0;
    QPointer<TfrmMessageDlg> m_HookedMessage;
    QPointer<TfrmWriteReviewDlg> m_HookedReview;
    QString m_PendingText;
    bool m_PendingSelectAll = false;
    int m_Files = 0;

    // Since the last calm moment.
    QSet<QString> m_Allowed;                // redacted commands of confirmed reviews
    QHash<QString, QString> m_Confirmed;    // change key -> its redacted command
    QSet<QString> m_Journaled;              // table writes the module received
    QSet<QString> m_TouchedFields;
    QSet<QString> m_TouchedRows;
    QList<QPointer<QWidget>> m_Dirty;
    bool m_Discard = false;
    QString m_DiscardWhy;
    bool m_SecretsReset = false;
    int m_FailedReadsSeen = 0;
    int m_JournalAt = 0;

    TPendingState m_Baseline;
    std::vector<TSecret> m_Secrets;
    QMap<QString, QStringList> m_SecretValues;
};
