/*
 * Runs the main window. It builds the command bar, navigation dock, page stack and help dock,
 * sends every action except help through ExecuteCommand, and keeps command and page visibility and
 * enabling in step with connection, privileges and settings by feeding a TRuleState or
 * TCommandState into the rule functions. DoAfterCreated must follow construction: it binds the
 * data modules and the link, creates the pages and starts the refresh timers. Three 100 ms timers
 * drive the window. RefreshUI polls the link for connection, messages and progress, and RefreshUI2
 * polls the connection. ReadWriteTick runs the read or write recorded in the settings
 * READ_WRITE_OPERATION_TYPE and READ_WRITE_OPERATION_STATUS until the status returns to 0. Holds
 * on the window are counted through m_CanEnable, m_Disabled, action tags and a modal counter.
 */
#include "Main.h"

#include "ApplicationManager.h"
#include "CfgDM.h"
#include "Common.IniFile.h"
#include "Common.Logger.h"
#include "Common.MD5.h"
#include "Common.Messages.h"
#include "Connection.Manager.h"
#include "DataModules.h"
#include "DebugLogDM.h"
#include "EventsDM.h"
#include "FieldEdit.h"
#include "HelpTopics.h"
#include "Main.Actions.h"
#include "Main.Commands.h"
#include "Main.Connection.h"
#include "Main.Events.h"
#include "Main.Navigation.h"
#include "Main.Page.h"
#include "Main.Program.h"
#include "Main.Registry.h"
#include "Main.Status.h"
#include "Main.StatusPlot.h"
#include "MainDM.h"
#include "MessageDlg.h"
#include "ModuleManagerDM.h"
#include "Page.AdminPermissions.h"
#include "Page.Appids.h"
#include "Page.General.h"
#include "Page.Inputs.h"
#include "Page.Output.h"
#include "ProgressbarDlg.h"
#include "RpEditorDlg.h"
#include "Settings.h"
#include "Ui.HelpText.h"
#include "StatusDM.h"
#include "WriteReviewDlg.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleFactory>
#include <QTextBrowser>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

namespace {
// The one window that Instance() returns; set in the constructor and cleared by the destructor
// only while it still points at that window.
TfrmMain* g_Main = nullptr;
const QString kSender = QStringLiteral("frmMain");
// Compared with the stored navbar layout version as a plain string in LoadFormLayout.
const QString kMinimumNavbarVersion = QStringLiteral("1.1.0.1008");
// Not a QStyleFactory key: ApplySkin turns it into the default style with a dark palette, and
// SkinNames appends it to the style keys.
const QString kDarkSkin = QStringLiteral("Fusion Dark");
const QString kDefaultSkin = QStringLiteral("Fusion");

// Sender("FormCreate") gives "FormCreate (frmMain)".
QString Sender(const QString& operation) { return operation + QStringLiteral(" (") + kSender + QLatin1Char(')'); }

// The page whose command shows it (Settings, About and the navigation items).
int PageOfAction(const QString& name)
{
    // Linear search over every page's action name; a command that is no page's action gives -1,
    // which ExecuteCommand reads as "not a page".
    for (int p = 0; p < pgCount; ++p)
        if (PageAction(TPage(p)) == name)
            return p;
    return -1;
}

void ShowHelpText(QTextBrowser* view, const QByteArray& content) { view->setHtml(HelpTextToHtml(content)); }
} // namespace

TfrmMain* TfrmMain::Instance() { return g_Main; }

// The window registers itself as the instance and the modal host before building anything. Pages
// and data modules arrive later, in DoAfterCreated.
TfrmMain::TfrmMain(QWidget* parent) : QMainWindow(parent), TfrmBase(this)
{
    setObjectName(kSender);
    g_Main = this;
    TModalHost::SetMain(this);
    FormCreate();
    resize(1280, 800);
    setWindowTitle(Msg(QStringLiteral("NovaSet_Pro")));
    BuildFrame();
    LogMessage(ltDebug, Sender(QStringLiteral("FormCreate")), QStringLiteral("Success."));
}

TfrmMain::~TfrmMain()
{
    if (m_RefreshUITimer)
        m_RefreshUITimer->stop();
    if (m_RefreshUI2Timer)
        m_RefreshUI2Timer->stop();
    TfrmMessageDlg::DestroyInstance();
    TfrmRpEditorDlg::DestroyInstance();
    // Each registration is removed only if it still names this window, so a later window's
    // registration survives.
    if (TModalHost::Main() == this)
        TModalHost::SetMain(nullptr);
    if (g_Main == this)
        g_Main = nullptr;
}

// Null until DoAfterCreated sets m_Modules; callers that may run earlier check for it.
TSettings* TfrmMain::Settings() const { return m_Modules ? m_Modules->Main->Settings() : nullptr; }
TConnectionPage* TfrmMain::ConnectionPage() const { return static_cast<TConnectionPage*>(m_Pages[pgConnection]); }

QWidget* TfrmMain::PaintTarget() const { return centralWidget() ? centralWidget() : const_cast<TfrmMain*>(this); }

// The actions are created first: the command bar, the commands and the navigation bar all look
// them up by name.
void TfrmMain::BuildFrame()
{
    m_Actions = new TMainActions(this);

    m_CommandBar = new QToolBar(this);
    m_CommandBar->setObjectName(QStringLiteral("CommandBar"));
    m_CommandBar->setMovable(false);
    m_CommandBar->setFloatable(false);
    m_CommandBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_CommandBar->setIconSize(QSize(32, 32));
    // The bar's toggle action and context menu are turned off so the user cannot hide it.
    m_CommandBar->toggleViewAction()->setEnabled(false);
    m_CommandBar->setContextMenuPolicy(Qt::PreventContextMenu);
    for (const QString& name : m_Actions->CommandBarOrder())
        m_CommandBar->addAction(m_Actions->Get(name));
    // The expanding spacer pushes About to the right end of the bar, where it shows as an icon
    // only.
    auto* spacer = new QWidget(m_CommandBar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_CommandBar->addWidget(spacer);
    m_CommandBar->addAction(m_Actions->Get(QStringLiteral("actAbout")));
    if (auto* about = qobject_cast<QToolButton*>(m_CommandBar->widgetForAction(m_Actions->Get(QStringLiteral("actAbout")))))
        about->setToolButtonStyle(Qt::ToolButtonIconOnly);
    addToolBar(Qt::TopToolBarArea, m_CommandBar);
    m_Commands = new TMainCommands(*this);
    m_Commands->AttachMenus();

    m_Nav = new TNavigationBar(*m_Actions, this);
    m_NavDock = new QDockWidget(this);
    m_NavDock->setObjectName(QStringLiteral("dpNavigation"));
    m_NavDock->setWidget(m_Nav);
    m_NavDock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    // An empty title-bar widget hides the dock's title; with no features the navigation dock
    // cannot be closed, moved or floated.
    m_NavDock->setTitleBarWidget(new QWidget(m_NavDock));
    m_NavDock->setMinimumWidth(190);
    addDockWidget(Qt::LeftDockWidgetArea, m_NavDock);

    m_Stack = new QStackedWidget(this);
    m_Stack->setObjectName(QStringLiteral("pcMain"));
    setCentralWidget(m_Stack);

    m_HelpView = new QTextBrowser(this);
    m_HelpView->setObjectName(QStringLiteral("reHelp"));
    m_HelpView->setReadOnly(true);
    m_HelpView->setTextInteractionFlags(Qt::TextBrowserInteraction);
    m_HelpView->setOpenExternalLinks(true);
    m_HelpDock = new QDockWidget(this);
    m_HelpDock->setObjectName(QStringLiteral("dpHelp"));
    m_HelpDock->setWidget(m_HelpView);
    m_HelpDock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    addDockWidget(Qt::RightDockWidgetArea, m_HelpDock);
    // Hidden by default; LoadFormLayout may show it again from the stored layout.
    m_HelpDock->hide();
    QAction* help = m_Actions->Get(QStringLiteral("actHelp"));
    // The help action and the dock's visibility follow each other both ways, so closing the dock
    // unchecks the action.
    connect(help, &QAction::triggered, this, [this](bool on) { m_HelpDock->setVisible(on); });
    connect(m_HelpDock, &QDockWidget::visibilityChanged, help, [this, help] { help->setChecked(m_HelpDock->isVisible()); });

    // Every command goes through one handler: log, validation gate, then its effect.
    for (QAction* a : m_Actions->All()) {
        const QString name = a->objectName();
        // Help is left out of ExecuteCommand, so opening help never runs the validation gate.
        if (name == QLatin1String("actHelp"))
            continue;
        // The action name is captured by value, so each lambda dispatches its own command.
        connect(a, &QAction::triggered, this, [this, name] { ExecuteCommand(name); });
    }
    // Exclusive group: checking one connection mode unchecks the others; USB starts checked,
    // matching the TCommandState default.
    auto* modes = new QActionGroup(this);
    modes->setExclusive(true);
    for (const char* mode : {"actSetConnectionModeUSB", "actSetConnectionModeQiv", "actSetConnectionModeKestrel",
                             "actSetConnectionModeVarnApi", "actSetConnectionModeUDP"})
        modes->addAction(m_Actions->Get(QLatin1String(mode)));
    m_Actions->Get(QStringLiteral("actSetConnectionModeUSB"))->setChecked(true);

    // Ctrl+0 switches to the next language anywhere in the window and is always consumed.
    auto* language = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_0), this);
    language->setContext(Qt::WindowShortcut);
    connect(language, &QShortcut::activated, this, &TfrmMain::NextLanguage);

    // Cancel from the progress dialog stops the running operation; its hiding releases the
    // window's hold.
    m_Progress = new TfrmProgressbarDlg(this);
    connect(m_Progress, &TfrmProgressbarDlg::Canceled, this, &TfrmMain::ProgressCanceled);
    connect(m_Progress, &TfrmProgressbarDlg::Hidden, this, &TfrmMain::ProgressHidden);

    // The refresh timers start in DoAfterCreated; the read-write timer starts only from Read and
    // Write.
    m_RefreshUITimer = new QTimer(this);
    m_RefreshUITimer->setInterval(100);
    connect(m_RefreshUITimer, &QTimer::timeout, this, &TfrmMain::RefreshUI);
    m_RefreshUI2Timer = new QTimer(this);
    m_RefreshUI2Timer->setInterval(100);
    connect(m_RefreshUI2Timer, &QTimer::timeout, this, &TfrmMain::RefreshUI2);
    m_ReadWriteTimer = new QTimer(this);
    m_ReadWriteTimer->setInterval(100);
    connect(m_ReadWriteTimer, &QTimer::timeout, this, &TfrmMain::ReadWriteTick);
}

// The data modules and the link are kept here; before this call Settings() is null and most
// commands cannot run.
void TfrmMain::DoAfterCreated(TDataModules& modules, TConnectionManager* link)
{
    LogMessage(ltDebug, Sender(QStringLiteral("DoAfterCreated")), QStringLiteral("Do."));
    m_Modules = &modules;
    m_Link = link;
    // The navigation and dock layout is restored before the pages exist.
    LoadFormLayout();
    TSettings* settings = Settings();
    TdmMain* main = modules.Main.get();
    // Data-module messages are queued; RefreshUI shows them one at a time when no dialog is open.
    main->ShowMessage = [this](TMessageType type, const QString& text) { QueueMessage(type, text); };
    // After a read or a package load the permissions may forbid the page shown.
    main->RefreshActions = [this] {
        SetActionsVisibilities();
        SetCustomProperties();
    };
    settings->OnEnableWriteChanged = [this] { SetActionsVisibilities(); };
    modules.Cfg->OnCfgRowTaken = [this] { SetCustomProperties(); };
    modules.Cfg->OnActionsChanged = [this] { SetActionsVisibilities(); };
    // Language changes during the init phase are ignored, because this method calls Localize
    // itself. Later ones are queued, so Localize runs from the event loop after the setting change
    // has returned.
    settings->OnLanguageChanged = [this](int) {
        if (!InitPhase())
            QMetaObject::invokeMethod(this, [this] { Localize(); }, Qt::QueuedConnection);
    };
    connect(modules.Events.get(), &TdmEvents::EventsChanged, this, [this] { SetCustomProperties(); });

    // Pages are created in TPage order and added to the stack in that order, so m_Pages[p] and the
    // stack index p refer to the same page.
    m_Pages[pgConnection] = new TConnectionPage(*this);
    m_Pages[pgModuleManager] = new TRegistryPage(pgModuleManager, *this);
    m_Pages[pgServers] = new TRegistryPage(pgServers, *this);
    m_Pages[pgGeneral] = new TGeneralPage(*this);
    m_Pages[pgInputs] = new TInputsPage(*this);
    m_Pages[pgOutput] = new TOutputPage(*this);
    m_Pages[pgAppids] = new TAppidsPage(*this);
    m_Pages[pgAdminPermissions] = new TAdminPermissionsPage(*this);
    m_Pages[pgStatus] = new TStatusPage(*this);
    m_Pages[pgEvents] = new TEventsPage(*this);
    m_Pages[pgDebugLog] = new TDebugLogPage(*this);
    m_Pages[pgSettings] = new TSettingsPage(*this);
    m_Pages[pgAbout] = new TAboutPage(*this);
    for (TMainPage* page : m_Pages)
        m_Stack->addWidget(page);
    m_Commands->AttachPages();
    RegisterGridViews();

    // Grid views are registered just above, before this call.
    TfrmBase::DoAfterCreated();   // grids restored, initialisation over
    auto* settingsPage = static_cast<TSettingsPage*>(m_Pages[pgSettings]);
    // A stored "DevExpressStyle", or a name not in SkinNames, shows "Fusion" on the settings page,
    // and ApplySkin maps it to that style too.
    ApplySkin(settings->AsString(QStringLiteral("SKIN_NAME")));
    const QString skin = settings->AsString(QStringLiteral("SKIN_NAME"));
    settingsPage->ShowSkin(SkinNames().contains(skin) ? skin : kDefaultSkin);
    // Forced, so the disconnected form mode, visibilities and page rules are applied even if the
    // value does not change.
    SetConnected(false, true);
    Localize();
    ShowPage(pgConnection);
    ConnectionPage()->PasswordEditor()->setFocus();
    SetActionsVisibilities();
    m_RefreshUITimer->start();
    m_RefreshUI2Timer->start();
    RestoreFormPosition(QStringLiteral("Main"));
    // Every page gets the rules once; later, SetActionsVisibilities and SetCustomProperties apply
    // them only to the page concerned.
    TRuleState rules = RuleState();
    for (TMainPage* page : m_Pages)
        page->ApplyLayoutRules(rules);
    LogMessage(ltDebug, Sender(QStringLiteral("DoAfterCreated")), QStringLiteral("Done."));
}

void TfrmMain::RegisterGridViews()
{
    // Pages left null are skipped.
    for (TMainPage* page : m_Pages)
        if (page)
            for (TGridView* g : page->Grids())
                RegisterGridView(g);
}

// ---------------------------------------------------------------------------------------------
// Rules and state

TRuleState TfrmMain::RuleState() const
{
    TRuleState s;
    s.Connected = m_Connected;
    s.Configurator = m_Configurator;
    s.Admin = m_HasAdminPrivileges;
    s.SuperAdmin = m_HasSuperAdminPrivileges;
    if (TSettings* settings = Settings()) {
        s.Wifi = settings->AsBoolean(QStringLiteral("IS_WIFI_VERSION"));
        s.PowerUser = settings->AsBoolean(QStringLiteral("POWER_USER"));
        s.Production = settings->AsBoolean(QStringLiteral("PRODUCTION"));
    }
    // Permission flags 1 to 9 map to bits 1 to 9: DEV:ACFG.RINF.DISPLAY.3 true sets Flags |= 8, so
    // Flag(3) is true. Bit 0 is never set. Without settings, the Wifi, PowerUser and Production
    // flags stay false.
    if (m_Modules && m_Modules->Cfg && m_Modules->Cfg->mdCfg()) {
        const TMemTable* cfg = m_Modules->Cfg->mdCfg();
        for (int n = 1; n <= 9; ++n)
            if (const TField* f = cfg->FindField(QStringLiteral("DEV:ACFG.RINF.DISPLAY.%1").arg(n)); f && f->AsBoolean())
                s.Flags |= 1u << n;
    }
    return s;
}

bool TfrmMain::CurrentPageHasRows() const
{
    const TMainPage* page = m_Pages[m_CurrentPage];
    // A page without a rows table counts as having no rows, as does an inactive or empty table.
    const TMemTable* t = page ? page->RowsTable() : nullptr;
    return t && t->Active() && t->RecordCount() > 0;
}

// Without a link the mode is USB, as the TCommandState Usb comment states.
int TfrmMain::ConnectionModeValue() const { return m_Link ? int(m_Link->ConnectionMode()) : int(cmUSB); }

void TfrmMain::SetActionsVisibilities(TPage page)
{
    // A call made while another is running returns at once. The guard is lowered before
    // SetActionsEnableds and the page rules, so calls from those run in full.
    if (m_ChangingVisibility)
        return;
    m_ChangingVisibility = true;
    // Repainting of the bar is suspended while many actions change visibility, and enabled again
    // at the end.
    m_CommandBar->setUpdatesEnabled(false);
    const TRuleState rules = RuleState();
    for (int p = 0; p < pgCount; ++p)
        m_Actions->Get(PageAction(TPage(p)))->setVisible(PageVisible(TPage(p), rules));
    for (int g = 0; g < ngCount; ++g)
        m_Nav->SetGroupVisible(TNavGroup(g), GroupVisible(TNavGroup(g), rules));
    // Only the connection, privilege, mode and WUX NEXT fields are set here. The rest keep their
    // defaults, e.g. FormMode 2 and no rows.
    TCommandState cs;
    cs.Page = page;
    cs.Connected = m_Connected;
    cs.Admin = m_HasAdminPrivileges;
    cs.SuperAdmin = m_HasSuperAdminPrivileges;
    cs.Usb = ConnectionModeValue() == cmUSB;
    cs.SupportWuxNext = Settings() && Settings()->AsBoolean(QStringLiteral("SUPPORT_WUX_NEXT"));
    for (const QString& name : m_Actions->CommandBarOrder())
        m_Actions->Get(name)->setVisible(CommandVisible(name, cs));
    m_ChangingVisibility = false;
    SetActionsEnableds();
    if (TMainPage* p = m_Pages[page]) {
        // The Status page's data is refreshed before its layout rules are applied.
        if (page == pgStatus && m_Modules)
            m_Modules->Status->RefreshModuleStatus2();
        p->ApplyLayoutRules(rules);
    }
    m_CommandBar->setUpdatesEnabled(true);
}

void TfrmMain::SetActionsEnableds()
{
    TCommandState cs;
    cs.Page = m_CurrentPage;
    cs.Connected = m_Connected;
    cs.Disabled = m_Disabled;
    cs.Admin = m_HasAdminPrivileges;
    cs.SuperAdmin = m_HasSuperAdminPrivileges;
    cs.Usb = ConnectionModeValue() == cmUSB;
    cs.Rows = CurrentPageHasRows();
    cs.FormMode = int(EffectiveFormMode());
    if (TSettings* s = Settings()) {
        cs.EnableWrite = s->AsBoolean(QStringLiteral("ENABLE_WRITE"));
        cs.EventsFollow = s->AsBoolean(QStringLiteral("EVENTS_FOLLOW"));
    }
    // While the window is held its keys must not reach behind the operation or the dialog:
    // no command, page, help or navigation key acts. Quit stays; it asks first.
    const bool held = Held();
    for (const QString& name : m_Actions->CommandBarOrder()) {
        QAction* a = m_Actions->Get(name);
        // A command held by DisableActions stays disabled until EnableActions.
        if (TMainActions::Tag(a) == 2)
            continue;
        a->setEnabled(!held && CommandEnabled(name, cs));
    }
    // Connection modes can be switched only while effectively disconnected and not held.
    const bool disconnected = EffectiveFormMode() == fmDisconnected;
    for (const char* mode : {"actSetConnectionModeUSB", "actSetConnectionModeQiv", "actSetConnectionModeKestrel",
                             "actSetConnectionModeVarnApi", "actSetConnectionModeUDP"})
        m_Actions->Get(QLatin1String(mode))->setEnabled(disconnected && !held);
    // Page, help and navigation-focus actions depend only on the hold, not on the command rules.
    for (const QString& name : m_Actions->PageActions())
        m_Actions->Get(name)->setEnabled(!held);
    for (const char* name : {"actHelp", "actFocusNavigation"})
        m_Actions->Get(QLatin1String(name))->setEnabled(!held);
}

void TfrmMain::SetFormMode(TFormMode mode)
{
    // Before the data modules are bound, a mode request during init is dropped and m_FormMode
    // keeps its previous value.
    if (InitPhase() && m_Modules == nullptr)
        return;
    m_FormMode = mode;
    ApplyFormMode();
}

void TfrmMain::ApplyFormMode()
{
    // The effective mode, not the stored one, decides enabling; SetDisabled changes only
    // m_Disabled and then reapplies the stored mode.
    const TFormMode effective = EffectiveFormMode();
    const int connectionMode = ConnectionModeValue();
    const bool enabled = effective != fmDisabled;
    // Disabling moves the focus away; the editor that had it gets it back afterwards, so the
    // validation gate still finds the editor the user left wrong.
    if (!enabled && m_NavDock->isEnabled())
        m_FocusBeforeDisable = focusWidget();
    if (TConnectionPage* page = ConnectionPage())
        page->ApplyFormMode(int(effective), connectionMode);
    // Each mode has its own pair of connect and disconnect pictures.
    static const char* const connectIcons[] = {"network-transmit-receive", "drive-multidisk", "network-server", "network-wired",
                                               "network-cellular-signal-good", "network-transmit"};
    // Modes outside 0 to 5 keep the current icon, since the table has six entries.
    if (connectionMode >= 0 && connectionMode <= 5)
        m_Actions->Get(QStringLiteral("actConnect"))->setIcon(TMainActions::Icon(QLatin1String(connectIcons[connectionMode])));
    if (centralWidget())
        centralWidget()->setEnabled(enabled);
    m_NavDock->setEnabled(enabled);
    m_CommandBar->setEnabled(enabled);
    // The saved focus is restored only if that widget can still take it; the pointer is cleared
    // either way.
    if (enabled && m_FocusBeforeDisable) {
        if (m_FocusBeforeDisable->isEnabled() && m_FocusBeforeDisable->isVisible())
            m_FocusBeforeDisable->setFocus(Qt::OtherFocusReason);
        m_FocusBeforeDisable = nullptr;
    }
    SetActionsEnableds();
    // Without force this acts only when the LOCKED setting has changed since the last pass.
    ApplyParameterLock();
}

void TfrmMain::SetDisabled(bool value)
{
    // While m_CanEnable is false, false cannot clear the flag. For example, disabled with
    // m_CanEnable false, SetDisabled(false) leaves it true. EnableActions sets m_CanEnable first,
    // then clears it.
    m_Disabled = m_CanEnable ? value : (m_Disabled || value);
    SetFormMode(m_FormMode);
}

// Actions with tag 1 that are enabled become tag 2 and disabled. Tag 2 records exactly which ones
// EnableActions turns back on; SetActionsEnableds leaves them alone until then.
void TfrmMain::DisableActions()
{
    m_CanEnable = false;
    for (QAction* a : m_Actions->All())
        if (TMainActions::Tag(a) == 1 && a->isEnabled()) {
            TMainActions::SetTag(a, 2);
            a->setEnabled(false);
        }
    SetActionsEnableds();
}

// m_CanEnable must be set before SetDisabled(false), or the disabled flag could not be cleared.
void TfrmMain::EnableActions()
{
    for (QAction* a : m_Actions->All())
        if (TMainActions::Tag(a) == 2) {
            TMainActions::SetTag(a, 1);
            a->setEnabled(true);
        }
    m_CanEnable = true;
    SetDisabled(false);
}

// Only the outermost modal acts; nested ones just count.
void TfrmMain::BeginModal()
{
    if (m_ModalsOverMain++ > 0)
        return;
    // An operation that held the window before the dialog opened still holds it afterwards.
    m_HeldBeforeModal = !m_CanEnable;
    DisableActions();
    ApplyFormMode();
}

void TfrmMain::EndModal()
{
    // An EndModal with no open modal is ignored; only the last closing one releases.
    if (m_ModalsOverMain == 0 || --m_ModalsOverMain > 0)
        return;
    // The stored mode followed the link while the dialog was open; only the dialog's hold goes.
    // A progress shown meanwhile keeps the window until it is hidden.
    if (m_HeldBeforeModal || m_Progress->isVisible())
        ApplyFormMode();
    else
        EnableActions();
}

void TfrmMain::SetCustomProperties()
{
    const TRuleState rules = RuleState();
    // Tables of the offline configurator are shown without a link.
    if (!rules.Active() && m_CurrentPage != pgConnection) {
        ShowPage(pgConnection);
        return;
    }
    // A non-super-administrator is moved off a page the rules forbid, but not while a modal window
    // is open.
    if (!rules.SuperAdmin && !PageAllowed(m_CurrentPage, rules) && !HasModalWindow()) {
        ShowPage(pgConnection);
        return;
    }
    if (TMainPage* page = m_Pages[m_CurrentPage])
        page->ApplyLayoutRules(rules);
}

// Level 1 gives administrator, level 2 administrator and super administrator, and any other level
// neither. RefreshUI calls this every 100 ms, so it returns early when nothing changed.
void TfrmMain::ActualizepPrivileges()
{
    TSettings* settings = Settings();
    if (!settings)
        return;
    const int level = settings->AsInteger(QStringLiteral("ADMIN_PASSWORD_LEVEL"));
    const bool super = level == 2;
    const bool admin = level == 1 || level == 2;
    if (super == m_HasSuperAdminPrivileges && admin == m_HasAdminPrivileges)
        return;
    m_HasSuperAdminPrivileges = super;
    m_HasAdminPrivileges = admin;
    // Forced, because the editors' lock depends on privileges as well as on the LOCKED value.
    ApplyParameterLock(true);
    SetActionsVisibilities();
}

void TfrmMain::ApplyParameterLock(bool force)
{
    // The LOCKED value decides only whether the pass runs. Which editors are disabled comes from
    // each bound configuration field's Tag.
    TSettings* settings = Settings();
    if (!settings || !m_Modules)
        return;
    const bool locked = settings->AsBoolean(QStringLiteral("LOCKED"));
    if (locked == m_Locked && !force)
        return;
    const TMemTable* cfg = m_Modules->Cfg->mdCfg();
    const QString reason = Msg(QStringLiteral("ParameterLockedHint"));
    // Every editor bound to a field: those of locked configuration fields are disabled and say
    // why; a rule of the page (a dependent flag, a shown-only value) keeps its own say.
    QList<TBoundEditor*> editors;
    for (TMainPage* page : m_Pages)
        if (auto* settingsPage = qobject_cast<TSettingsPageBase*>(page))
            editors += settingsPage->BoundEditors();
    for (TBoundEditor* editor : std::as_const(editors)) {
        auto* w = dynamic_cast<QWidget*>(editor);
        bool allowed = true;
        // Only editors bound to the configuration table are checked: Tag 12 disables the editor
        // with the hint, Tag 3 allows it. Editors of other tables or of fields not found stay
        // allowed.
        if (editor->BoundTable() == cfg)
            if (const TField* f = cfg->FindField(editor->BoundField()))
                allowed = f->Tag() < 10;
        const bool wasLocked = w->property("lockDisabled").toBool();
        w->setProperty("lockDisabled", !allowed);
        // Two properties combine: lockDisabled is set by this pass, ruleDisabled is read here, and
        // the editor is enabled only when neither holds.
        w->setEnabled(allowed && !w->property("ruleDisabled").toBool());
        // The tooltip is cleared only if this pass had set it, so other tooltips survive.
        if (!allowed)
            w->setToolTip(reason);
        else if (wasLocked)
            w->setToolTip(QString());
    }
    m_Locked = locked;
}

void TfrmMain::SetConnected(bool value, bool forced)
{
    TSettings* settings = Settings();
    // Checked on every poll while connected; Disconnecting() keeps it from starting a second
    // disconnect while one is under way.
    if (value && settings && settings->AsBoolean(QStringLiteral("AUTHENTICATION_FAILED")) && m_Link && !m_Link->Disconnecting())
        Disconnect();
    if (value == m_Connected && !forced)
        return;
    m_Connected = value;
    // A change of connection switches the form mode, closes any shown message dialog and reapplies
    // visibilities and page rules.
    SetFormMode(value ? fmConnected : fmDisconnected);
    TfrmMessageDlg::CloseShowing();
    SetActionsVisibilities();
    SetCustomProperties();
}

// ---------------------------------------------------------------------------------------------
// Validation gate and pages

bool TfrmMain::ValidationGate()
{
    // Cleared here and read after each Commit, which may set it while the editor's checks run.
    m_HasValidationError = false;
    // Leaving the active editor runs its checks; the focus stays where it is.
    if (auto* editor = qobject_cast<TFieldLineEdit*>(focusWidget()))
        editor->Commit();
    if (m_HasValidationError)
        return false;
    // A refused value holds on after the focus left its editor (the message took the focus, Tab
    // or a click moved on): its check runs again, so the message says why nothing happens, and
    // the editor gets the focus back for the correction, its group unfolded if the user folded
    // it meanwhile. An editor the page's rules hide holds nothing: it cannot be corrected.
    if (auto* page = qobject_cast<TSettingsPageBase*>(m_Pages[m_CurrentPage])) {
        for (TBoundEditor* bound : page->BoundEditors()) {
            auto* editor = dynamic_cast<TFieldLineEdit*>(bound);
            if (!editor || !editor->HoldsBlockingRefusal())
                continue;
            QList<TLayoutGroup*> folded;
            for (QWidget* w = editor->parentWidget(); w && w != page; w = w->parentWidget())
                if (auto* group = qobject_cast<TLayoutGroup*>(w); group && group->Folded())
                    folded << group;
            // Folded groups around the editor are unfolded so that the visibility check and Commit
            // see it. They are folded back if the editor passes or is hidden.
            for (TLayoutGroup* group : std::as_const(folded))
                group->SetFolded(false);
            if (!editor->isVisibleTo(page) || editor->Commit()) {
                for (TLayoutGroup* group : std::as_const(folded))
                    group->SetFolded(true);
                continue;
            }
            // The first editor that still refuses its value takes the focus with its text
            // selected, and the gate closes.
            editor->setFocus(Qt::OtherFocusReason);
            editor->selectAll();
            return false;
        }
    }
    return !m_HasValidationError;
}

bool TfrmMain::ChangePage(TPage page)
{
    LogMessage(ltDebug, PageName(page) + QStringLiteral("(") + kSender + QStringLiteral(")"), QStringLiteral("Change tab.."));
    if (!ValidationGate())
        return false;
    TSettings* settings = Settings();
    // The question comes only when connected, not held, writing is enabled, the user is an
    // administrator and there are modifications; going to Servers never asks.
    if (page != pgServers && settings && !m_Disabled && m_FormMode == fmConnected
        && settings->AsBoolean(QStringLiteral("ENABLE_WRITE")) && m_HasAdminPrivileges && m_Modules->Main->HasModifications()) {
        // Reading gives the changes up, so only an explicit No reads. A question closed any
        // other way (Escape, its close button, the link going down) keeps them and the page.
        const int answer = TfrmMessageDlg::ShowQuestion(this, Msg(QStringLiteral("WriteModificationsQuestion")));
        if (answer == TfrmMessageDlg::mrYes) {
            // Write returns true as soon as the timer-driven write is started, so the page changes
            // while it runs; a refused write keeps the page.
            if (!Write())
                return false;
        } else if (answer == TfrmMessageDlg::mrNo) {
            Read();
        } else {
            return false;
        }
    }
    ShowPage(page);
    return true;
}

void TfrmMain::ShowPage(TPage page)
{
    // Pages not yet created are ignored.
    if (!m_Pages[page])
        return;
    // Visibilities are computed for the target page before m_CurrentPage changes;
    // SetActionsEnableds then uses the new current page.
    SetActionsVisibilities(page);
    m_CurrentPage = page;
    m_Stack->setCurrentWidget(m_Pages[page]);
    m_Nav->SetCurrentPage(page);
    SetActionsEnableds();
    ShowHelpForPage();
    // The first focus is set only once the window is visible.
    if (QWidget* first = m_Pages[page]->FirstFocus(); first && isVisible())
        first->setFocus();
    emit PageChanged(page);
}

void TfrmMain::ShowHelpForPage()
{
    TSettings* settings = Settings();
    if (!settings)
        return;
    // The help topic comes from the page's name, then the loaded HELP_TEXT is rendered.
    settings->LoadHelp(HelpTopicOfPage(PageName(m_CurrentPage)), false);
    ShowHelpText(m_HelpView, settings->Value(QStringLiteral("HELP_TEXT")).toByteArray());
}

// ---------------------------------------------------------------------------------------------
// Commands

void TfrmMain::ExecuteCommand(const QString& name)
{
    LogMessage(ltDebug, name + QStringLiteral("(") + kSender + QStringLiteral(")"), QStringLiteral("Execute.."));
    // The item of the page already shown changes nothing, so it has nothing to ask either.
    if (const int page = PageOfAction(name); page >= 0 && page == m_CurrentPage)
        return;
    // The AT log toggle bypasses the gate, so it works while an editor holds a refused value.
    if (name != QLatin1String("actATLog") && !ValidationGate())
        return;
    if (const int page = PageOfAction(name); page >= 0) {
        if (page == pgServers)
            ShowPage(pgServers);   // the registry of servers never asks about module changes
        else
            ChangePage(TPage(page));
        return;
    }
    TSettings* settings = Settings();
    // Without settings nothing below runs. TMainCommands gets the command first, and true means it
    // handled it.
    if (!settings || m_Commands->Execute(name))
        return;
    if (name == QLatin1String("actSetConnectionModeUSB"))
        SetConnectionMode(cmUSB);
    else if (name == QLatin1String("actSetConnectionModeQiv"))
        SetConnectionMode(cmQIV);
    else if (name == QLatin1String("actSetConnectionModeKestrel"))
        SetConnectionMode(cmKestrel);
    else if (name == QLatin1String("actSetConnectionModeVarnApi"))
        SetConnectionMode(cmVarnApi);
    else if (name == QLatin1String("actSetConnectionModeUDP"))
        SetConnectionMode(cmUDP);
    else if (name == QLatin1String("actConnect"))
        Connect();
    else if (name == QLatin1String("actDisconnect"))
        Disconnect();
    else if (name == QLatin1String("actRead"))
        Read();
    else if (name == QLatin1String("actWrite"))
        Write();
    else if (name == QLatin1String("actRefresh"))
        m_Modules->ModuleManager->Refresh();
    else if (name == QLatin1String("actStopFollowEvents")) {
        m_Modules->Events->FollowEventsStop();
        SetActionsEnableds();
    } else if (name == QLatin1String("actGetStatus"))
        m_Modules->Status->GetStatus();
    else if (name == QLatin1String("actManualCancelAlarms"))
        m_Modules->Main->StopAlarm();
    else if (name == QLatin1String("actRestartModule")) {
        if (TfrmMessageDlg::ShowQuestion(this, Msg(QStringLiteral("ModuleRestartQuestion"))) == TfrmMessageDlg::mrYes)
            m_Modules->Main->RestartModule();
    } else if (name == QLatin1String("actFactoryReset")) {
        if (TfrmMessageDlg::ShowQuestion(this, Msg(QStringLiteral("ModuleFactoryResetQuestion"))) == TfrmMessageDlg::mrYes) {
            TfrmMessageDlg::ShowInformation(this, Msg(QStringLiteral("ModuleFactoryResetInfo")));
            m_Modules->Main->FactoryResestModule();
        }
    } else if (name == QLatin1String("actOutputManualControl")) {
        const TMemTable* status = m_Modules->Status->mdModuleStatus();
        // REL1 equal to 1 counts as on; a missing REL1 counts as off, so output 1 is switched on.
        const bool on = status->FindField(QStringLiteral("REL1")) && status->FieldByName(QStringLiteral("REL1")).AsInteger() == 1;
        m_Modules->Status->SetOutputState(1, !on);
    } else if (name == QLatin1String("actATLog"))
        m_Modules->Main->SetATLog(1, m_Actions->Get(name)->isChecked());
    else if (name == QLatin1String("actResetLayout")) {
        if (TfrmMessageDlg::ShowQuestion(this, Msg(QStringLiteral("ResetLayoutQuestion"))) == TfrmMessageDlg::mrYes) {
            // With SAVE_LAYOUT off, closeEvent deletes the stored layout; the stored skin name is
            // the one ApplySkin maps to the default style.
            settings->SetValue(QStringLiteral("SAVE_LAYOUT"), false);
            settings->SaveSettingValue(QStringLiteral("UI"), QStringLiteral("Skin"), QStringLiteral("DevExpressStyle"));
            TfrmMessageDlg::ShowInformation(this, Msg(QStringLiteral("NeedRestartRemoter")));
        }
    } else if (name == QLatin1String("actQuit")) {
        // Quitting stops a running operation only when the user says so.
        if (OperationRunning() && !StopOperationForClosing())
            return;
        // close() from here is not spontaneous, so closeEvent does not ask about the operation a
        // second time.
        close();
    }
    else if (name == QLatin1String("actFocusNavigation"))
        m_Nav->setFocus();
    else if (auto* registryPage = qobject_cast<TRegistryPage*>(m_Pages[m_CurrentPage]))
        registryPage->ExecuteRowCommand(name);
}

void TfrmMain::SetConnectionMode(int mode)
{
    if (m_Link)
        m_Link->SetConnectionMode(TConnectionMode(mode));
    if (TSettings* settings = Settings()) {
        // Status and log streaming are enabled only for USB.
        settings->SetValue(QStringLiteral("ENABLE_STATUS"), mode == cmUSB);
        settings->SetValue(QStringLiteral("ENABLE_LOG"), mode == cmUSB);
    }
    const char* const actions[] = {"", "actSetConnectionModeUSB", "actSetConnectionModeQiv", "actSetConnectionModeKestrel",
                                   "actSetConnectionModeVarnApi", "actSetConnectionModeUDP"};
    // The action names are indexed by mode value; a mode outside cmUSB to cmUDP checks nothing.
    if (mode >= cmUSB && mode <= cmUDP)
        m_Actions->Get(QLatin1String(actions[mode]))->setChecked(true);
    if (TConnectionPage* page = ConnectionPage())
        page->ShowMode(mode);
    // Switching mode always returns the form to disconnected.
    SetFormMode(fmDisconnected);
    SetActionsVisibilities();
}

void TfrmMain::Connect()
{
    // Returns silently while the connection parameters failed their check or there is no link.
    if (m_CheckConnectionParametersFailed || !m_Link)
        return;
    TSettings* settings = Settings();
    TConnectorConfig config;
    QString digest;
    m_Configurator = false;
    const int mode = ConnectionModeValue();
    // The warning returns false, so the chains below stop at the first missing field.
    const auto missing = [this](const char* constant) {
        TfrmMessageDlg::ShowWarning(this, Msg(QLatin1String(constant)));
        return false;
    };
    bool complete = true;
    const auto empty = [settings](const char* field) { return settings->AsString(QLatin1String(field)).isEmpty(); };
    TdmModuleManager* registry = m_Modules->ModuleManager.get();
    if (mode == cmQIV && !settings->AsBoolean(QStringLiteral("QIV_WUX_NEXT"))) {
        // The group is the chosen server's password. No editor holds it: a typed connection has
        // no other source, and a group left from a module chosen earlier belongs to its server.
        const TServerParameters server = registry->GetServerParameters(settings->AsString(QStringLiteral("QIV_SERVER")));
        if (!server.ConfigType.isEmpty())
            settings->SetValue(QStringLiteral("QIV_GROUP"), server.Password);
        // For example, with a QIV server set and no group, this warns "MissingQivServerPassword"
        // and the connection is not attempted.
        complete = empty("QIV_SERVER") ? missing("MissingServerAddress")
                   : empty("QIV_GROUP") ? missing("MissingQivServerPassword")
                   : empty("QIV_IDENTIFIER") ? missing("MissingModuleIdentifier")
                   // A registry entry another program wrote can hold what the editor would refuse.
                   : !ConnectionPage()->CheckIdentifier(cmQIV, settings->AsString(QStringLiteral("QIV_IDENTIFIER")))
                       ? missing("WrongModuleIdentifierWarning")
                       : true;
    } else if (mode == cmKestrel && !settings->AsBoolean(QStringLiteral("KESTREL_WUX_NEXT"))) {
        complete = empty("KESTREL_SERVER") ? missing("MissingReceiverAddress")
                   : empty("KESTREL_IDENTIFIER") ? missing("MissingModuleIdentifier") : true;
    } else if (mode == cmVarnApi) {
        complete = empty("VARNAPI_SERVER") ? missing("MissingServerAddress")
                   : empty("VARNAPI_IDENTIFIER") ? missing("MissingSimIdentifier") : true;
    } else if (mode == cmUDP) {
        complete = empty("UDP_ADDRESS") ? missing("MissingModuleIpAddress") : true;
    }
    if (!complete)
        return;
    const QString password = settings->AsString(QStringLiteral("ADMIN_PASSWORD"));
    // The password is sent only as its MD5 digest; an empty password leaves the digest empty.
    if (!password.isEmpty())
        digest = THasherMD5::HashMD5(password);
    if (password.isEmpty()) {
        // An empty password is accepted only over USB, after the user agrees to a read-only
        // connection; other modes warn and focus the password field.
        if (mode == cmUSB) {
            if (TfrmMessageDlg::ShowQuestion(this, Msg(QStringLiteral("ReadOnlyConnectionQuestion"))) != TfrmMessageDlg::mrYes)
                return;
        } else {
            TfrmMessageDlg::ShowWarning(this, Msg(QStringLiteral("MissingPassword")));
            ConnectionPage()->PasswordEditor()->setFocus();
            return;
        }
    }
    const bool multiRemoter = settings->AsInteger(QStringLiteral("QIV_MULTIREMOTER")) == 1;
    // USB, and QIV or Kestrel with their WUX NEXT setting, keep the default configuration.
    if (mode == cmQIV && !settings->AsBoolean(QStringLiteral("QIV_WUX_NEXT"))) {
        config = TdmModuleManager::ServerConnectorConfig(cmQIV, registry->GetServerParameters(settings->AsString(QStringLiteral("QIV_SERVER"))),
                                                         settings->AsString(QStringLiteral("QIV_IDENTIFIER")),
                                                         settings->AsString(QStringLiteral("QIV_GROUP")), multiRemoter);
    } else if (mode == cmKestrel && !settings->AsBoolean(QStringLiteral("KESTREL_WUX_NEXT"))) {
        config = TdmModuleManager::ServerConnectorConfig(cmKestrel,
                                                         registry->GetServerParameters(settings->AsString(QStringLiteral("KESTREL_SERVER"))),
                                                         settings->AsString(QStringLiteral("KESTREL_IDENTIFIER")), QString(), false);
    } else if (mode == cmVarnApi) {
        config = TdmModuleManager::ServerConnectorConfig(cmVarnApi,
                                                         registry->GetServerParameters(settings->AsString(QStringLiteral("VARNAPI_SERVER"))),
                                                         settings->AsString(QStringLiteral("VARNAPI_IDENTIFIER")), QString(), false);
    } else if (mode == cmUDP) {
        config.ModuleIpAddress = settings->AsString(QStringLiteral("UDP_ADDRESS"));
    }
    // The connect command and both connection groups are disabled before the link starts
    // connecting.
    m_Actions->Get(QStringLiteral("actConnect"))->setEnabled(false);
    ConnectionPage()->GeneralGroup()->setEnabled(false);
    ConnectionPage()->InternetGroup()->setEnabled(false);
    m_Modules->Main->DoBeforeConnect();
    ActualizepPrivileges();
    // The registry keeps modules reached through a server; a direct-IP module has none.
    if (mode == cmQIV || mode == cmKestrel || mode == cmVarnApi) {
        // A registry failure is logged and does not stop the connection.
        try {
            const QString uid = registry->AddModuleToManager(TConnectionMode(mode));
            if (m_ModuleNameChange && !uid.isEmpty())
                settings->SetValue(mode == cmQIV ? QStringLiteral("QIV_MODULE")
                                   : mode == cmKestrel ? QStringLiteral("KESTREL_MODULE") : QStringLiteral("VARNAPI_MODULE"),
                                   uid);
        } catch (const std::exception& e) {
            LogError(Sender(QStringLiteral("actConnectExecute")), e);
        }
    }
    // The plot starts a new session for each connection attempt.
    static_cast<TStatusPage*>(m_Pages[pgStatus])->Plot()->Clear();
    m_Link->Connect(digest, config);
}

void TfrmMain::Disconnect()
{
    if (!m_Link)
        return;
    m_Actions->Get(QStringLiteral("actDisconnect"))->setEnabled(false);
    m_Link->Disconnect();
    // The data slot is told to cancel, so a transfer in progress stops with the disconnect.
    if (TDataSlot* slot = m_Link->DataSlot())
        slot->SetCancel(true);
    m_Modules->Cfg->ClearReadOnly(false);
    ActualizepPrivileges();
}

void TfrmMain::Read()
{
    TSettings* settings = Settings();
    // The window is held first; the read itself starts on the timer's next tick, 100 ms later, in
    // ReadWriteTick.
    DisableActions();
    SetDisabled(true);
    settings->SetValue(QStringLiteral("READ_WRITE_OPERATION_TYPE"), 0);
    settings->SetValue(QStringLiteral("READ_WRITE_OPERATION_STATUS"), 1);
    settings->SetValue(QStringLiteral("IMPORT"), false);
    m_ReadWriteTimer->start();
}

void TfrmMain::StartReadWriteTimer() { m_ReadWriteTimer->start(); }

bool TfrmMain::Write()
{
    TSettings* settings = Settings();
    const TMemTable* cfg = m_Modules->Cfg->mdCfg();
    const QString userCode = QStringLiteral("REP:CFG.UC");
    // The check applies only when the configuration has the REP:CFG.UC field; an empty value sends
    // the user to the General page instead of writing.
    if (cfg->FindField(userCode) && cfg->FieldByName(userCode).AsString().isEmpty()) {
        LogMessage(ltDebug, Sender(QStringLiteral("actWriteExecute")), QStringLiteral("REP:CFG.UC is empty"));
        TfrmMessageDlg::ShowWarning(this, Msg(QStringLiteral("UserCodeForCidRequired")));
        ShowPage(pgGeneral);
        // The missing value is typed where the page shows it.
        if (auto* general = qobject_cast<TSettingsPageBase*>(m_Pages[pgGeneral]))
            for (TBoundEditor* editor : general->BoundEditors())
                if (editor->BoundTable() == cfg && editor->BoundField() == userCode)
                    if (auto* w = dynamic_cast<QWidget*>(editor); w && w->isVisible() && w->isEnabled())
                        w->setFocus(Qt::OtherFocusReason);
        return false;
    }
    if (QWidget* f = focusWidget()) {
        // A pending edit goes into its table before the write (and its review) starts.
        if (auto* editor = qobject_cast<TFieldLineEdit*>(f))
            editor->Commit();
    }
    // A review that is cancelled stops the write before the window is held.
    if (settings->AsBoolean(QStringLiteral("REVIEW_BEFORE_WRITE")) && !TfrmWriteReviewDlg::Review(this, *m_Modules->Main))
        return false;
    // From the review's Write on, the window is held: a key that reached an editor before the
    // write's progress showed would add lines nobody reviewed.
    DisableActions();
    SetDisabled(true);
    settings->SetValue(QStringLiteral("READ_WRITE_OPERATION_TYPE"), 1);
    settings->SetValue(QStringLiteral("READ_WRITE_OPERATION_STATUS"), 1);
    m_ReadWriteTimer->start();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Timers

void TfrmMain::QueueMessage(TMessageType type, const QString& text)
{
    // Messages of type mtNone and empty texts are dropped.
    if (type == mtNone || text.isEmpty())
        return;
    m_Messages.enqueue({type, text});
}

void TfrmMain::RefreshUI2()
{
    if (m_Link)
        SetConnected(m_Link->Connected());
}

void TfrmMain::RefreshUI()
{
    // Nothing is polled once closing has begun.
    if (!m_Link || m_CloseInProgress)
        return;
    SetConnected(m_Link->Connected());
    TDataSlot* slot = m_Link->DataSlot();
    TMessageType type = mtNone;
    QString text;
    // A message from the data slot goes before the queue. At most one message is shown per tick,
    // and questions are shown as information.
    if (slot && slot->TakeMessage(type, text) && type != mtNone) {
        if (m_Progress->isVisible())
            m_Progress->hide();
        TfrmMessageDlg::ShowMessage(this, type == mtQuestion ? mtInformation : type, text);
    } else if (!m_Messages.isEmpty() && !TfrmMessageDlg::IsShowing()) {
        const auto [queuedType, queuedText] = m_Messages.dequeue();
        if (m_Progress->isVisible())
            m_Progress->hide();
        TfrmMessageDlg::ShowMessage(this, queuedType == mtQuestion ? mtInformation : queuedType, queuedText);
    }
    TSettings* settings = Settings();
    if (!TfrmMessageDlg::IsShowing()) {
        const TTransferMode linkMode = m_Link->ProgressbarTransferMode();
        const TProgressState slotProgress = slot ? slot->Progress() : TProgressState();
        // The link's own progress has priority, then the slot's unless it was cancelled. The
        // dialog hides only when neither has progress and no read or write is pending.
        if (linkMode != tmNone) {
            m_Progress->Init(linkMode, m_Link->ProgressbarText(), m_Link->ProgressbarCancelButtonIsEnabled(), 0, 0);
        } else if (slotProgress.Mode != tmNone && !slot->Cancel()) {
            m_Progress->Init(slotProgress.Mode, slotProgress.Text, slotProgress.CancelButtonIsEnabled, slotProgress.Max,
                             slotProgress.Position);
        } else if (m_Progress->isVisible() && settings->AsInteger(QStringLiteral("READ_WRITE_OPERATION_STATUS")) == 0) {
            m_Progress->HideAndRestoreOld();
        }
    }
    // The operator search result is handled once: both flags are reset before the information is
    // shown.
    if (!TfrmMessageDlg::IsShowing() && !m_Progress->isVisible() && settings->AsBoolean(QStringLiteral("ON_GSM_OP_SEARCH_READY"))) {
        settings->SetValue(QStringLiteral("ON_GSM_OP_SEARCH"), false);
        settings->SetValue(QStringLiteral("ON_GSM_OP_SEARCH_READY"), false);
        TfrmMessageDlg::ShowInformation(this, Msg(QStringLiteral("ScanGsmOperatorsReady")));
        TMemTable* cfg = m_Modules->Cfg->mdCfg();
        if (cfg->FindField(QStringLiteral("MDM1:CFG.OPS")) && cfg->FindField(QStringLiteral("MDM1:CFG.OPS.DISPLAY"))) {
            // The configuration is put into edit mode only if it was browsing, and posted only in
            // that case, so an edit already open stays open.
            const bool browsing = cfg->State() == TDataSetState::dsBrowse;
            if (browsing)
                cfg->Edit();
            cfg->FieldByName(QStringLiteral("MDM1:CFG.OPS.DISPLAY")).SetAsString(cfg->FieldByName(QStringLiteral("MDM1:CFG.OPS")).AsString());
            if (browsing)
                cfg->Post();
        }
        m_Modules->Cfg->ReadGsmOperators();
    }
    ActualizepPrivileges();
}

void TfrmMain::ReadWriteTick()
{
    // The timer is stopped during the table call so no tick can overlap it.
    m_ReadWriteTimer->stop();
    TSettings* settings = Settings();
    auto* manager = TApplicationManager::Instance();
    if (manager)
        manager->m_OnReadWriteData = true;
    const int type = settings->AsInteger(QStringLiteral("READ_WRITE_OPERATION_TYPE"));
    int status = settings->AsInteger(QStringLiteral("READ_WRITE_OPERATION_STATUS"));
    // Type 1 writes and type 0 reads, each only while the status is 1.
    if (type == 1 && status == 1)
        m_Modules->Main->WriteTables();
    else if (type == 0 && status == 1)
        m_Modules->Main->ReadTables();
    // Read again, because the table call may have set the status back to 0.
    status = settings->AsInteger(QStringLiteral("READ_WRITE_OPERATION_STATUS"));
    // Status 0 ends the operation: type -1 marks it done and the window's hold is released.
    if (type != -1 && status == 0) {
        settings->SetValue(QStringLiteral("READ_WRITE_OPERATION_TYPE"), -1);
        settings->SetValue(QStringLiteral("IMPORT"), false);
        EnableActions();
    }
    if (manager)
        manager->m_OnReadWriteData = status != 0;
    // For example, a read whose call leaves the status at 1 is tried again 100 ms later.
    if (status != 0)
        m_ReadWriteTimer->start();
    else
        SetActionsVisibilities();
}

// ---------------------------------------------------------------------------------------------
// Progress dialog

void TfrmMain::ProgressCanceled(TTransferMode mode)
{
    if (m_Link) {
        if (TDataSlot* slot = m_Link->DataSlot())
            slot->SetCancel(true);
        m_Link->SetCancel(true);
    }
    TSettings* settings = Settings();
    m_Modules->Main->ResetReadWriteOperationStatus();
    // A cancelled transfer turns writing off. A cancelled connection disconnects, logs an event
    // and sets ADMIN_PASSWORD_LEVEL to 2.
    if (mode != tmConnecting) {
        settings->SetValue(QStringLiteral("ENABLE_WRITE"), false);
    } else {
        if (m_Link)
            m_Link->Disconnect();
        m_Modules->Main->AddRemoterEvent(Msg(QStringLiteral("Canceled")));
        settings->SetValue(QStringLiteral("ADMIN_PASSWORD_LEVEL"), 2);
        SetActionsEnableds();
    }
}

bool TfrmMain::OperationRunning() const
{
    const TSettings* settings = Settings();
    // Any one of the three counts: the disabled flag, a shown progress dialog, or a pending read
    // or write status.
    return m_Disabled || (m_Progress && m_Progress->isVisible())
           || (settings && settings->AsInteger(QStringLiteral("READ_WRITE_OPERATION_STATUS")) != 0);
}

bool TfrmMain::StopOperationForClosing()
{
    if (TfrmMessageDlg::ShowQuestion(this, Msg(QStringLiteral("CloseDuringOperationQuestion"))) != TfrmMessageDlg::mrYes)
        return false;
    // It may have ended while the question was open.
    if (OperationRunning()) {
        LogMessage(ltDebug, Sender(QStringLiteral("FormClose")), QStringLiteral("Operation stopped for closing."));
        // With no progress shown, the mode passed on is tmNone, which takes the non-connecting
        // path of ProgressCanceled.
        const TTransferMode mode = m_Progress->isVisible() ? m_Progress->TransferMode() : tmNone;
        m_Progress->hide();
        ProgressCanceled(mode);
    }
    return true;
}

void TfrmMain::ProgressHidden()
{
    // While a modal window is open the hold stays; EndModal decides then.
    if (HasModalWindow())
        return;
    EnableActions();
    SetDisabled(false);
    // The window is brought to the front only when it is shown and not closing.
    if (!m_CloseInProgress && isVisible()) {
        raise();
        activateWindow();
    }
}

// ---------------------------------------------------------------------------------------------
// Language and skins

void TfrmMain::Localize()
{
    const QString sender = QStringLiteral("Localize (Main)");
    TSettings* settings = Settings();
    if (!settings)
        return;
    LogMessage(ltDebug, sender, QStringLiteral("Lock.."));
    // Painting is unlocked only if this call took the lock, so a nested call leaves the outer lock
    // in place.
    const bool locked = LockPainting(1);
    TMemTable* languages = settings->mdLanguages();
    // The current row of the languages table becomes LOCALE_ID, written only when it differs.
    if (languages->Active() && !languages->IsEmpty()) {
        const int id = languages->FieldByName(QStringLiteral("LOCALE_ID")).AsInteger();
        LogMessage(ltDebug, sender, QStringLiteral("Set LanguageID.. (%1)").arg(id));
        if (settings->AsInteger(QStringLiteral("LOCALE_ID")) != id)
            settings->SetValue(QStringLiteral("LOCALE_ID"), id);
    }
    LogMessage(ltDebug, sender, QStringLiteral("Localize Datamodule.."));
    // The data module is localised before the actions, commands, navigation and pages, which all
    // read their captions afterwards.
    m_Modules->Main->Localize();
    LogMessage(ltDebug, sender, QStringLiteral("Localize grids.."));
    m_Actions->Localize();
    m_Commands->Localize();
    m_Nav->Localize();
    for (TMainPage* page : m_Pages)
        page->Localize();
    m_HelpDock->setWindowTitle(Msg(QStringLiteral("CmdHelp")));
    LogMessage(ltDebug, sender, QStringLiteral("Reload help.."));
    settings->LoadHelp(QString(), true);
    ShowHelpText(m_HelpView, settings->Value(QStringLiteral("HELP_TEXT")).toByteArray());
    LogMessage(ltDebug, sender, QStringLiteral("Unlock.."));
    if (locked)
        UnlockPainting(1);
    const auto* m = TApplicationManager::Instance();
    // The major version is added to the title only when the application manager exists.
    setWindowTitle(Msg(QStringLiteral("NovaSet_Pro")) + (m ? QStringLiteral(" v") + QString::number(m->m_Major) : QString()));
    PrepareLayoutGroups(this);
    LogMessage(ltDebug, sender, QStringLiteral("Success."));
}

void TfrmMain::NextLanguage()
{
    TSettings* settings = Settings();
    // Not behind a running operation or an open dialog; the key is taken all the same.
    if (!settings || InitPhase() || Held() || !settings->AsBoolean(QStringLiteral("MULTILANGUAGE")))
        return;
    TMemTable* languages = settings->mdLanguages();
    if (!languages->Active() || languages->IsEmpty())
        return;
    // Steps through the languages in a cycle: from the last row, Next reaches Eof and wraps to the
    // first.
    languages->Next();
    if (languages->Eof())
        languages->First();
    Localize();
}

QStringList TfrmMain::SkinNames()
{
    QStringList names = QStyleFactory::keys();
    names << kDarkSkin;
    return names;
}

void TfrmMain::ApplySkin(const QString& name)
{
    // The stored default name of the old toolkit means our default look.
    QString styleName = name;
    const bool dark = name == kDarkSkin;
    // The dark skin, an empty name, "DevExpressStyle" and any name that is not a style key all use
    // "Fusion"; the match ignores case.
    if (dark || name.isEmpty() || name == QLatin1String("DevExpressStyle") || !QStyleFactory::keys().contains(name, Qt::CaseInsensitive))
        styleName = kDefaultSkin;
    if (QStyle* style = QStyleFactory::create(styleName))
        QApplication::setStyle(style);
    // A non-dark skin gets the style's standard palette, replacing any dark palette set earlier.
    QPalette palette = QApplication::style()->standardPalette();
    if (dark) {
        palette.setColor(QPalette::Window, QColor(45, 45, 48));
        palette.setColor(QPalette::WindowText, QColor(220, 220, 220));
        palette.setColor(QPalette::Base, QColor(30, 30, 30));
        palette.setColor(QPalette::AlternateBase, QColor(55, 55, 60));
        palette.setColor(QPalette::Text, QColor(220, 220, 220));
        palette.setColor(QPalette::Button, QColor(55, 55, 60));
        palette.setColor(QPalette::ButtonText, QColor(220, 220, 220));
        palette.setColor(QPalette::Highlight, QColor(0, 120, 215));
        palette.setColor(QPalette::HighlightedText, Qt::white);
        palette.setColor(QPalette::ToolTipBase, QColor(60, 60, 60));
        palette.setColor(QPalette::ToolTipText, QColor(230, 230, 230));
        palette.setColor(QPalette::PlaceholderText, QColor(140, 140, 140));
        palette.setColor(QPalette::Link, QColor(100, 170, 255));
        palette.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 120, 120));
        palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120));
        palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 120, 120));
    }
    QApplication::setPalette(palette);
}

// ---------------------------------------------------------------------------------------------
// Layout persistence

QString TfrmMain::NavbarLayoutFile() { return LayoutsFolder() + QStringLiteral("/NavbarLayout.ini"); }
QString TfrmMain::DockingLayoutFile() { return LayoutsFolder() + QStringLiteral("/DockingLayout.ini"); }
QString TfrmMain::LayoutVersionsFile() { return LayoutsFolder() + QStringLiteral("/LayoutVersions.ini"); }

void TfrmMain::LoadFormLayout()
{
    const TIniFile versions(LayoutVersionsFile());
    const QString navbarVersion = versions.ReadString(QStringLiteral("Navbar"), QStringLiteral("Version"));
    // Layouts of older programs do not fit today's navigation.
    if (navbarVersion >= kMinimumNavbarVersion && QFileInfo::exists(NavbarLayoutFile()))
        m_Nav->RestoreLayout(NavbarLayoutFile());
    if (QFileInfo::exists(DockingLayoutFile())) {
        const TIniFile docking(DockingLayoutFile());
        const QByteArray state = QByteArray::fromBase64(docking.ReadString(QStringLiteral("Docking"), QStringLiteral("State")).toLatin1());
        if (!state.isEmpty())
            restoreState(state);
        // Without the key, the help dock is hidden.
        m_HelpDock->setVisible(docking.ReadBool(QStringLiteral("Docking"), QStringLiteral("HelpVisible"), false));
    }
}

void TfrmMain::SaveFormLayout()
{
    LogMessage(ltDebug, Sender(QStringLiteral("SaveFormLayout")), QStringLiteral("Save.."));
    try {
        // The folder is created first; any exception while writing is logged and the close goes
        // on.
        QDir().mkpath(LayoutsFolder());
        const auto* m = TApplicationManager::Instance();
        const QString version = m ? m->m_Full : QString();
        TIniFile versions(LayoutVersionsFile());
        versions.WriteString(QStringLiteral("Navbar"), QStringLiteral("Version"), version);
        versions.WriteString(QStringLiteral("Docking"), QStringLiteral("Version"), version);
        m_Nav->StoreLayout(NavbarLayoutFile());
        TIniFile docking(DockingLayoutFile());
        docking.WriteString(QStringLiteral("Docking"), QStringLiteral("State"), QString::fromLatin1(saveState().toBase64()));
        docking.WriteBool(QStringLiteral("Docking"), QStringLiteral("HelpVisible"), m_HelpDock->isVisible());
    } catch (const std::exception& e) {
        LogError(Sender(QStringLiteral("SaveFormLayout")), e);
    }
}

void TfrmMain::DeleteFormLayout()
{
    // Both files are removed only when the navbar file exists.
    if (!QFileInfo::exists(NavbarLayoutFile()))
        return;
    LogMessage(ltDebug, Sender(QStringLiteral("DeleteFormLayout")), QStringLiteral("Delete.."));
    QFile::remove(NavbarLayoutFile());
    QFile::remove(DockingLayoutFile());
}

// ---------------------------------------------------------------------------------------------
// Closing

void TfrmMain::closeEvent(QCloseEvent* event)
{
    // Once closing has begun, further close requests are accepted straight away.
    if (m_CloseInProgress) {
        event->accept();
        return;
    }
    if (!ValidationGate()) {
        event->ignore();
        return;
    }
    // The title bar's close never cuts an operation short unasked: a write stopped in the middle
    // leaves the module half-written. (That close comes from the window system; the program's
    // own closes, Quit among them, have decided already.)
    if (event->spontaneous() && OperationRunning() && !StopOperationForClosing()) {
        event->ignore();
        return;
    }
    LogMessage(ltDebug, Sender(QStringLiteral("FormClose")), QStringLiteral("Close.."));
    // Marked before the timers stop, so a RefreshUI still pending returns at once.
    m_CloseInProgress = true;
    m_RefreshUITimer->stop();
    m_RefreshUI2Timer->stop();
    m_ReadWriteTimer->stop();
    TSettings* settings = Settings();
    const bool save = settings && settings->AsBoolean(QStringLiteral("SAVE_LAYOUT"));
    if (save)
        SaveFormPosition(QStringLiteral("Main"));
    else
        DeleteFormPosition(QStringLiteral("Main"));
    // The docking layout is taken while the window still shows its docks.
    if (save)
        SaveFormLayout();
    // The window hides only after its layout has been taken.
    hide();
    m_Progress->hide();
    FormClose();
    if (m_Link) {
        m_Link->Disconnect();
        // The link's last hand-overs need this thread: keep serving them while waiting.
        QElapsedTimer waited;
        waited.start();
        // Waits for the link to drop, at most 10 s, serving events in 10 ms slices.
        while (m_Link->Connected() && waited.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(10);
        }
    }
    // Without SAVE_LAYOUT the settings file, grid settings and layout files are all removed.
    if (!save) {
        if (settings)
            settings->ClearIniFile();
        DeleteGridSettings();
        DeleteFormLayout();
    }
    LogMessage(ltDebug, Sender(QStringLiteral("FormClose")), QStringLiteral("Closed."));
    event->accept();
}

// Passes every event to the base class unchanged.
bool TfrmMain::eventFilter(QObject* watched, QEvent* event) { return QMainWindow::eventFilter(watched, event); }
