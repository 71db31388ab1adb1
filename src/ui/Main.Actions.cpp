/*
 * Builds every main-window QAction from one fixed table and registers each under its object name,
 * both in a hash for lookup and in a list in creation order. Each action carries two dynamic
 * properties: its caption constant, which Localize turns into text and a tooltip, and an integer
 * tag read back through Tag. Where the desktop defines a standard shortcut that key is used,
 * otherwise the listed fallback. The command bar order and the page actions come from static
 * tables, not from the creation order.
 */
#include "Main.Actions.h"

#include "Common.Messages.h"
#include "Main.Rules.h"
#include "Ui.Icons.h"

#include <QAction>
#include <QIcon>
#include <QKeySequence>
#include <QWidget>

namespace {
// The desktop's key for a standard command, or ours where the platform has none.
QKeySequence Standard(QKeySequence::StandardKey key, const QKeySequence& fallback)
{
    // QKeySequence(StandardKey) is empty when the platform binds nothing to that command; Refresh
    // without a binding thus gets F5.
    const QKeySequence k(key);
    return k.isEmpty() ? fallback : k;
}

// The property names are shared by Add, Tag, SetTag and Localize, so all four must use these same
// constants.
const char* const kTagProperty = "novasetTag";
const char* const kCaptionProperty = "novasetCaption";

// The command bar, left to right.
const char* const kCommandBar[] = {
    "actConnect", "actDisconnect", "actRead", "actWrite", "actRefresh", "actDirectConnect", "actAppend", "actModify",
    "actClone", "actDelete", "actExport", "actImport", "actFollowEvents", "actStopFollowEvents", "actEventStatus",
    "actResetLayout", "actChangeAdminPassword", "actChangeSuperAdminPassword", "actFirmwareUpload", "actGetStatus",
    "actManualCancelAlarms", "actSaveToFile", "actRestartModule", "actConfigurator", "actFactoryReset",
    "actWuxNextAuthParams", "actGetModulesFromWuxNext", "actOutputManualControl", "actATLog"};
} // namespace

// Icons go through UiIcon; this only passes the freedesktop name along.
QIcon TMainActions::Icon(const QString& freedesktopName) { return UiIcon(freedesktopName); }

// The owner widget is both the QObject parent and the widget the actions are added to, which is
// what lets their window-context shortcuts fire.
TMainActions::TMainActions(QWidget* owner) : QObject(owner), m_Owner(owner)
{
    using K = QKeySequence;
    Add("actConnect", "CmdConnect", UiIcons::Connect, K(Qt::CTRL | Qt::SHIFT | Qt::Key_C), 1);
    Add("actDisconnect", "CmdDisconnect", UiIcons::Disconnect, K(Qt::CTRL | Qt::SHIFT | Qt::Key_X), 1);
    Add("actRead", "CmdRead", "view-refresh", K(Qt::CTRL | Qt::SHIFT | Qt::Key_R), 1);
    Add("actWrite", "CmdWrite", "document-save", K(Qt::CTRL | Qt::SHIFT | Qt::Key_W), 1);
    Add("actRefresh", "CmdRefresh", "view-list", Standard(K::Refresh, K(Qt::Key_F5)), 0);
    Add("actDirectConnect", "CmdDirectConnect", "network-transmit-receive", K(Qt::CTRL | Qt::Key_Return), 0);
    Add("actAppend", "CmdAppend", "document-new", Standard(K::New, K(Qt::CTRL | Qt::Key_N)), 1);
    Add("actModify", "CmdModify", "document-edit", K(Qt::Key_F2), 1);
    Add("actClone", "CmdClone", "edit-copy", K(Qt::CTRL | Qt::SHIFT | Qt::Key_D), 1);
    Add("actDelete", "CmdDelete", "edit-delete", Standard(K::Delete, K(Qt::Key_Delete)), 1);
    Add("actExport", "CmdExport", "document-save-as", Standard(K::SaveAs, K(Qt::CTRL | Qt::SHIFT | Qt::Key_S)), 1);
    Add("actImport", "CmdImport", "document-open", Standard(K::Open, K(Qt::CTRL | Qt::Key_O)), 1);
    Add("actFollowEvents", "CmdFollowEvents", "media-playback-start", K(Qt::CTRL | Qt::SHIFT | Qt::Key_F), 1);
    Add("actStopFollowEvents", "CmdStopFollowEvents", "media-playback-stop", K(Qt::CTRL | Qt::SHIFT | Qt::Key_T), 1);
    Add("actEventStatus", "CmdEventStatus", "edit-find", K(Qt::CTRL | Qt::SHIFT | Qt::Key_Q), 1);
    Add("actResetLayout", "CmdResetLayout", "document-revert", K(Qt::CTRL | Qt::SHIFT | Qt::Key_L), 1);
    Add("actChangeAdminPassword", "CmdChangeAdminPassword", "dialog-password", K(Qt::CTRL | Qt::SHIFT | Qt::Key_P), 1);
    Add("actChangeSuperAdminPassword", "CmdChangeSuperAdminPassword", "system-users",
        K(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_P), 1);
    Add("actFirmwareUpload", "CmdFirmwareUpload", "software-update-available", K(Qt::CTRL | Qt::SHIFT | Qt::Key_U), 1);
    Add("actGetStatus", "CmdGetStatus", "network-receive", K(Qt::CTRL | Qt::SHIFT | Qt::Key_G), 1);
    Add("actManualCancelAlarms", "CmdManualCancelAlarms", "alarm", K(Qt::CTRL | Qt::SHIFT | Qt::Key_M), 0);
    Add("actSaveToFile", "CmdSaveToFile", "document-save", Standard(K::Save, K(Qt::CTRL | Qt::Key_S)), 0);
    Add("actRestartModule", "CmdRestartModule", "system-reboot", K(Qt::CTRL | Qt::SHIFT | Qt::Key_B), 0);
    Add("actConfigurator", "CmdConfigurator", "preferences-other", K(Qt::CTRL | Qt::SHIFT | Qt::Key_N), 0);
    Add("actFactoryReset", "CmdFactoryReset", "document-revert", K(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_R), 0);
    Add("actWuxNextAuthParams", "CmdWuxNextAuthParams", "system-users", K(Qt::CTRL | Qt::ALT | Qt::Key_A), 0);
    Add("actGetModulesFromWuxNext", "CmdGetModulesFromWuxNext", "edit-find", K(Qt::CTRL | Qt::ALT | Qt::Key_Q), 0);
    Add("actOutputManualControl", "CmdOutputManualControl", "network-transmit", K(Qt::CTRL | Qt::SHIFT | Qt::Key_O), 0);
    // The AT log command is checkable, so it toggles instead of firing once.
    QAction* at = Add("actATLog", "CmdATLog", "utilities-terminal", K(Qt::CTRL | Qt::SHIFT | Qt::Key_Y), 0);
    at->setCheckable(true);

    // Navigation: one action per page.
    const QKeySequence pageKeys[pgCount] = {
        K(Qt::ALT | Qt::Key_1), K(Qt::ALT | Qt::Key_2), K(Qt::ALT | Qt::Key_3), K(Qt::ALT | Qt::Key_4),
        K(Qt::ALT | Qt::Key_5), K(Qt::ALT | Qt::Key_6), K(Qt::ALT | Qt::Key_7), K(Qt::ALT | Qt::Key_8),
        K(Qt::ALT | Qt::Key_9), K(Qt::ALT | Qt::SHIFT | Qt::Key_E), K(Qt::ALT | Qt::SHIFT | Qt::Key_D),
        Standard(K::Preferences, K(Qt::ALT | Qt::SHIFT | Qt::Key_S)), K(Qt::ALT | Qt::SHIFT | Qt::Key_A)};
    // pageKeys and pageIcons are both indexed by page number, so their entries must stay in TPage
    // order.
    const char* const pageIcons[pgCount] = {"network-wired", "drive-multidisk", "network-server", "preferences-other",
                                            "network-receive", "network-transmit", "phone", "system-users",
                                            "network-cellular-signal-good", "x-office-calendar", "utilities-terminal",
                                            "preferences-system", "help-about"};
    // Page actions take their name and caption constant from PageAction and PageCaptionConstant,
    // and have tag 0.
    for (int p = 0; p < pgCount; ++p)
        Add(PageAction(TPage(p)), PageCaptionConstant(TPage(p)), QLatin1String(pageIcons[p]), pageKeys[p], 0);

    // Mode bar commands and the program's own ones.
    Add("actSetConnectionModeUSB", "ModeUSB", "drive-multidisk", K(Qt::CTRL | Qt::ALT | Qt::Key_1), 0);
    Add("actSetConnectionModeQiv", "ModeQIV", "network-server", K(Qt::CTRL | Qt::ALT | Qt::Key_2), 0);
    Add("actSetConnectionModeKestrel", "ModeKestrel", "network-wired", K(Qt::CTRL | Qt::ALT | Qt::Key_3), 0);
    Add("actSetConnectionModeVarnApi", "ModeVarnApi", "network-cellular-signal-good", K(Qt::CTRL | Qt::ALT | Qt::Key_4), 0);
    Add("actSetConnectionModeUDP", "ModeUDP", "network-transmit", K(Qt::CTRL | Qt::ALT | Qt::Key_5), 0);
    // The five connection-mode actions are checkable; Get finds them by the names just added.
    for (const char* mode : {"actSetConnectionModeUSB", "actSetConnectionModeQiv", "actSetConnectionModeKestrel",
                             "actSetConnectionModeVarnApi", "actSetConnectionModeUDP"})
        Get(QLatin1String(mode))->setCheckable(true);
    Add("actHelp", "CmdHelp", "help-browser", Standard(K::HelpContents, K(Qt::Key_F1)), 0)->setCheckable(true);
    Add("actQuit", "CmdQuit", "application-exit", Standard(K::Quit, K(Qt::CTRL | Qt::Key_Q)), 0);
    // The empty icon name makes Add skip setIcon; the action still has its F6 shortcut.
    Add("actFocusNavigation", "CmdFocusNavigation", QString(), K(Qt::Key_F6), 0);
    // Localize runs last, so every action added above has its text and tooltip before the
    // constructor returns.
    Localize();
}

// Add stores the caption constant now and sets the visible text only in Localize. A repeated name
// would replace its hash entry while m_All kept both actions.
QAction* TMainActions::Add(const QString& name, const QString& captionConstant, const QString& icon, const QKeySequence& key,
                           int tag)
{
    auto* a = new QAction(m_Owner);
    a->setObjectName(name);
    a->setProperty(kCaptionProperty, captionConstant);
    if (!icon.isEmpty())
        a->setIcon(Icon(icon));
    if (!key.isEmpty())
        a->setShortcut(key);
    // Window context means a shortcut works anywhere in the owner's window, not only in the
    // focused widget.
    a->setShortcutContext(Qt::WindowShortcut);
    SetTag(a, tag);
    m_Owner->addAction(a);
    m_ByName.insert(name, a);
    m_All.append(a);
    return a;
}

// An unknown name gives nullptr, which is the default value of QHash::value.
QAction* TMainActions::Get(const QString& name) const { return m_ByName.value(name); }

// A new list is built from kCommandBar on each call.
QStringList TMainActions::CommandBarOrder() const
{
    QStringList out;
    for (const char* n : kCommandBar)
        out << QLatin1String(n);
    return out;
}

QStringList TMainActions::PageActions() const
{
    QStringList out;
    for (int p = 0; p < pgCount; ++p)
        out << PageAction(TPage(p));
    return out;
}

// An action whose tag was never set reads as 0, because an invalid QVariant converts to 0.
int TMainActions::Tag(const QAction* action) { return action->property(kTagProperty).toInt(); }
void TMainActions::SetTag(QAction* action, int tag) { action->setProperty(kTagProperty, tag); }

// The tooltip adds the shortcut in the platform's own notation. For example, caption "Connect"
// with Ctrl+Shift+C gives "Connect (Ctrl+Shift+C)"; without a shortcut the tooltip is the caption
// alone.
void TMainActions::Localize()
{
    for (QAction* a : std::as_const(m_All)) {
        const QString caption = Msg(a->property(kCaptionProperty).toString());
        a->setText(caption);
        a->setIconText(caption);
        const QString key = a->shortcut().toString(QKeySequence::NativeText);
        a->setToolTip(key.isEmpty() ? caption : caption + QStringLiteral(" (") + key + QLatin1Char(')'));
    }
}
