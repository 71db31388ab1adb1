/*
 * Provides the shared behaviour of the program's windows and a group box that folds. TLayoutGroup
 * folds when its caption is clicked or when it has focus and Space or Return is pressed.
 * TWheelGuard is one application-wide event filter, installed by the first TfrmBase. It keeps
 * combo boxes and spin boxes from taking wheel events unless they have the focus. TfrmBase needs
 * FormCreate, then DoAfterCreated, then FormClose: the grids are registered while the init phase
 * is on, their layouts are restored before it ends, and they are stored to per-view ini files once
 * closing starts. It also keeps the window position in the user settings file, holds a
 * single-owner painting lock and validates editor input.
 */
#include "Base.h"

#include "ApplicationManager.h"
#include "Common.IniFile.h"
#include "Common.Logger.h"
#include "Common.Messages.h"
#include "GridView.h"
#include "MessageDlg.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScreen>
#include <QStyleOptionGroupBox>
#include <QWidget>

// ---------------------------------------------------------------------------------------------
// TLayoutGroup

TLayoutGroup::TLayoutGroup(const QString& captionConstant, bool foldable, QWidget* parent)
    : QGroupBox(PaddedCaption(Msg(captionConstant)), parent), m_CaptionConstant(captionConstant), m_Foldable(foldable)
{
    // Tab focus lets the keyboard reach the group so keyPressEvent can fold it.
    if (foldable)
        setFocusPolicy(Qt::TabFocus);
}

QString TLayoutGroup::PaddedCaption(const QString& caption)
{
    // " Name" becomes " Name " and an empty caption becomes a single blank.
    QString c = caption;
    if (!c.startsWith(QLatin1Char(' ')))
        c.prepend(QLatin1Char(' '));
    if (!c.endsWith(QLatin1Char(' ')))
        c.append(QLatin1Char(' '));
    return c;
}

void TLayoutGroup::SetFolded(bool folded)
{
    if (!m_Foldable || folded == m_Folded)
        return;
    m_Folded = folded;
    // Only direct child widgets are hidden; deeper widgets vanish with them, and child windows
    // such as dialogs are left alone.
    for (QObject* o : children())
        if (auto* w = qobject_cast<QWidget*>(o); w && !w->isWindow())
            w->setVisible(!folded);
    setFlat(folded);
    // A folded group keeps one text line plus 8 pixels; unfolding sets the maximum back to
    // QWIDGETSIZE_MAX, not to any earlier limit.
    setMaximumHeight(folded ? fontMetrics().height() + 8 : QWIDGETSIZE_MAX);
}

void TLayoutGroup::mouseReleaseEvent(QMouseEvent* event)
{
    QStyleOptionGroupBox o;
    initStyleOption(&o);
    const QRect label = style()->subControlRect(QStyle::CC_GroupBox, &o, QStyle::SC_GroupBoxLabel, this);
    // The label rectangle is widened by 4 pixels left and right and 2 above and below; clicks
    // elsewhere keep the normal group box handling.
    if (m_Foldable && label.adjusted(-4, -2, 4, 2).contains(event->position().toPoint())) {
        SetFolded(!m_Folded);
        return;
    }
    QGroupBox::mouseReleaseEvent(event);
}

void TLayoutGroup::keyPressEvent(QKeyEvent* event)
{
    // Only the group's own keys: Enter in one of its editors comes here too when the editor
    // leaves it to the form, and must not fold the editor away.
    if (m_Foldable && hasFocus() && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return)) {
        SetFolded(!m_Folded);
        return;
    }
    QGroupBox::keyPressEvent(event);
}

// ---------------------------------------------------------------------------------------------
// TfrmBase

namespace {
// Lists and number boxes take the wheel only while they have the focus, and the wheel does not
// give it to them: a wheel turned over a long page to scroll it passes over them on its way and
// must not change the one that happens to be under the pointer. The event is left to the parents
// instead, so the page's scroll area scrolls. One filter on the application covers every window
// and dialog, whoever builds its lists.
class TWheelGuard : public QObject {
public:
    using QObject::QObject;

    static void Install()
    {
        // The guard is a child of the application and the QPointer turns null when it is deleted,
        // so a later application instance gets a new guard.
        static QPointer<TWheelGuard> guard;
        // Without an application nothing is installed, and the next form's constructor tries
        // again.
        if (guard || !QCoreApplication::instance())
            return;
        guard = new TWheelGuard(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(guard);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        // Polish reaches each widget before it is first shown, which is where the focus policy is
        // adjusted.
        if (type != QEvent::Wheel && type != QEvent::Polish)
            return false;
        auto* w = qobject_cast<QWidget*>(watched);
        // The casts also match subclasses such as QSpinBox and date editors.
        if (!w || !(qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSpinBox*>(w)))
            return false;
        if (type == QEvent::Polish) {
            // With WheelFocus a wheel turn would give the box focus first; StrongFocus leaves it
            // reachable by click and Tab only.
            if (w->focusPolicy() == Qt::WheelFocus)
                w->setFocusPolicy(Qt::StrongFocus);
            return false;
        }
        if (w->hasFocus())
            return false;
        // The event is marked not accepted as well as filtered, which is what lets it go on to the
        // parents.
        event->ignore();
        return true;
    }
};
} // namespace

// Each form's construction calls Install, but only the first call with an application creates the
// guard.
TfrmBase::TfrmBase(QWidget* form) : m_Form(form) { TWheelGuard::Install(); }
TfrmBase::~TfrmBase() = default;

QString TfrmBase::FormName() const { return m_Form->objectName(); }

void TfrmBase::FormCreate()
{
    LogMessage(ltDebug, QStringLiteral("FormCreate (%1)").arg(FormName()), QStringLiteral("Create.."));
    m_InitPhase = true;
    // The grids are registered with the init phase on, so handlers fired while views are set up
    // can test InitPhase().
    RegisterGridViews();
}

void TfrmBase::DoAfterCreated()
{
    // The layouts are restored before the init phase ends, so changes they trigger still count as
    // initialisation.
    RestoreGridSettings();
    m_InitPhase = false;
}

void TfrmBase::FormClose()
{
    LogMessage(ltDebug, QStringLiteral("FormClose (%1)").arg(FormName()), QStringLiteral("Close.."));
    // The init phase is turned on again so handlers running during closing and storing can ignore
    // the changes.
    m_InitPhase = true;
    StoreGridSettings();
}

void TfrmBase::RegisterGridView(TGridView* view)
{
    // Null and repeated views are ignored, so a view is never stored twice or connected twice.
    if (!view || m_GridViews.contains(view))
        return;
    m_GridViews.append(view);
    // The connection ends when the view is destroyed; the active grid is the last one whose pop-up
    // opened and is never cleared here.
    QObject::connect(view, &TGridView::PopupOpened, view, [this](TGridView* v) { m_ActiveGridView = v; });
}

QString TfrmBase::LayoutsFolder()
{
    const auto* m = TApplicationManager::Instance();
    // Without an application manager the layouts go under the temporary folder.
    return m ? m->m_AppdataPath + QStringLiteral("/Layouts") : QDir::tempPath() + QStringLiteral("/Layouts");
}

void TfrmBase::RestoreGridSettings()
{
    for (TGridView* v : std::as_const(m_GridViews))
        RestoreGridSettingsFromFile(v, LayoutsFolder());
}

void TfrmBase::StoreGridSettings()
{
    for (TGridView* v : std::as_const(m_GridViews))
        StoreGridSettingsToFile(v, LayoutsFolder());
}

void TfrmBase::DeleteGridSettings()
{
    for (TGridView* v : std::as_const(m_GridViews))
        DeleteGridSettingsFromFile(v, LayoutsFolder());
}

bool TfrmBase::RestoreGridSettingsFromFile(TGridView* view, const QString& folder)
{
    try {
        // For example, a view named grdDevices in folder F reads F/grdDevices.ini; the view's own
        // result is passed back, and a thrown exception is logged and gives false.
        return view->RestoreLayout(folder + QLatin1Char('/') + view->objectName() + QStringLiteral(".ini"));
    } catch (const std::exception& e) {
        LogError(QStringLiteral("RestoreGridSettingsFromFile (%1)").arg(FormName()), e);
        return false;
    }
}

bool TfrmBase::StoreGridSettingsToFile(TGridView* view, const QString& folder)
{
    try {
        // mkpath also creates missing parent folders and succeeds when the folder already exists.
        if (!QDir().mkpath(folder))
            throw std::runtime_error(("Cannot create " + folder).toStdString());
        view->StoreLayout(folder + QLatin1Char('/') + view->objectName() + QStringLiteral(".ini"));
        return true;
    } catch (const std::exception& e) {
        LogError(QStringLiteral("StoreGridSettingsToFile (%1)").arg(FormName()), e);
        return false;
    }
}

bool TfrmBase::DeleteGridSettingsFromFile(TGridView* view, const QString& folder)
{
    const QString file = folder + QLatin1Char('/') + view->objectName() + QStringLiteral(".ini");
    try {
        // A file that does not exist counts as deleted.
        if (QFileInfo::exists(file) && !QFile::remove(file))
            throw std::runtime_error(("Cannot delete " + file).toStdString());
        return true;
    } catch (const std::exception& e) {
        LogError(QStringLiteral("DeleteGridSettingsFromFile (%1)").arg(FormName()), e);
        return false;
    }
}

void TfrmBase::SaveFormPosition(const QString& section)
{
    const auto* m = TApplicationManager::Instance();
    // Positions are written only into an existing settings file; the file is never created here.
    if (!m || !QFileInfo::exists(m->UserSettingsFile()))
        return;
    try {
        TIniFile ini(m->UserSettingsFile());
        const bool maximized = m_Form->isMaximized();
        // When maximized, the stored size is left as it was, so it still gives the normal geometry
        // to restore.
        if (!maximized) {
            const QRect g = m_Form->geometry();
            ini.WriteInteger(section, QStringLiteral("Top"), g.top());
            ini.WriteInteger(section, QStringLiteral("Left"), g.left());
            ini.WriteInteger(section, QStringLiteral("Height"), g.height());
            ini.WriteInteger(section, QStringLiteral("Width"), g.width());
        }
        ini.WriteString(section, QStringLiteral("Maximized"), maximized ? QStringLiteral("1") : QStringLiteral("0"));
    } catch (const std::exception& e) {
        LogError(QStringLiteral("SaveFormPosition (%1)").arg(FormName()), e);
    }
}

void TfrmBase::RestoreFormPosition(const QString& section)
{
    const auto* m = TApplicationManager::Instance();
    const TIniFile ini(m ? m->UserSettingsFile() : QString());
    const int height = ini.ReadInteger(section, QStringLiteral("Height"), 0);
    const int width = ini.ReadInteger(section, QStringLiteral("Width"), 0);
    // Both stored sizes must be positive; otherwise the window keeps its size and is only centred.
    if (height > 0 && width > 0) {
        m_Form->setGeometry(ini.ReadInteger(section, QStringLiteral("Left"), 0), ini.ReadInteger(section, QStringLiteral("Top"), 0),
                            width, height);
    } else {
        // No stored size: the main window centres on the screen, others on the main window.
        const QWidget* over = section == QLatin1String("Main") ? nullptr : m_Form->parentWidget();
        const QRect area = over ? over->geometry()
                                : (m_Form->screen() ? m_Form->screen()->availableGeometry() : QRect(0, 0, 1024, 768));
        QRect g(QPoint(0, 0), m_Form->size());
        // For a 400x300 window and the area 0,0,1024,768 the centre is 511,383, so the window
        // moves to 312,234.
        g.moveCenter(area.center());
        m_Form->move(g.topLeft());
    }
    // Maximizing comes after the geometry, so the restored geometry is what un-maximizing returns
    // to.
    if (ini.ReadString(section, QStringLiteral("Maximized")) == QLatin1String("1"))
        m_Form->setWindowState(m_Form->windowState() | Qt::WindowMaximized);
}

void TfrmBase::DeleteFormPosition(const QString& section)
{
    const auto* m = TApplicationManager::Instance();
    if (!m || !QFileInfo::exists(m->UserSettingsFile()))
        return;
    try {
        TIniFile ini(m->UserSettingsFile());
        // The whole section goes, including Maximized, so the next restore centres the window.
        ini.EraseSection(section);
    } catch (const std::exception& e) {
        LogError(QStringLiteral("DeleteFormPosition (%1)").arg(FormName()), e);
    }
}

bool TfrmBase::LockPainting(quint8 owner)
{
    // Owner 0 means free and cannot lock; a second lock fails even for the same owner, so locks do
    // not nest.
    if (m_Locker != 0 || owner == 0)
        return false;
    m_Locker = owner;
    PaintTarget()->setUpdatesEnabled(false);
    return true;
}

bool TfrmBase::UnlockPainting(quint8 owner)
{
    if (owner == 0 || owner != m_Locker)
        return false;
    m_Locker = 0;
    PaintTarget()->setUpdatesEnabled(true);
    // update() repaints what was skipped while updates were off.
    PaintTarget()->update();
    return true;
}

void TfrmBase::PrepareLayoutGroups(QWidget* root)
{
    // findChildren searches the whole tree, and each caption is read again from its message
    // constant, so it follows the current language.
    for (TLayoutGroup* g : root->findChildren<TLayoutGroup*>())
        g->setTitle(TLayoutGroup::PaddedCaption(Msg(g->CaptionConstant())));
}

bool TfrmBase::ValidateExactLength(QLineEdit* editor, int length)
{
    if (editor->text().size() == length)
        return true;
    // The error flag is set but never cleared here.
    TfrmMessageDlg::ShowError(m_Form, Msg(QStringLiteral("InvalidIdentifier")));
    m_HasValidationError = true;
    return false;
}

namespace {
class TNumberKeyFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const QString t = static_cast<QKeyEvent*>(event)->text();
            // Only key presses whose text is exactly one of these five characters are swallowed;
            // every other event passes on.
            if (t.size() == 1 && QStringLiteral("-,.eE").contains(t[0]))
                return true;
        }
        return QObject::eventFilter(watched, event);
    }
};
} // namespace

void TfrmBase::FilterNumberKeys(QWidget* editor)
{
    // The filter is a child of the editor and is deleted with it; calling this twice installs two
    // filters.
    editor->installEventFilter(new TNumberKeyFilter(editor));
}

int TfrmBase::ValidateNumber(const QString& text, int minimum, int maximum, bool nullable)
{
    bool ok = false;
    // " 42 " gives 42; text that is not an integer gives 0, or the minimum when nullable.
    int v = text.trimmed().toInt(&ok);
    if (!ok)
        v = nullable ? minimum : 0;
    // std::clamp needs minimum <= maximum: 150 in 0..100 gives 100, and a failed parse with range
    // 1..9 still becomes 1.
    return std::clamp(v, minimum, maximum);
}
