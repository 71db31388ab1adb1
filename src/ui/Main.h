#pragma once
// The main window: frame, navigation, command bar, help panel, state and enabling, the refresh
// timers, page changes and the layout persistence. The pages are units of their own
// (Main.Connection, Main.Registry, Main.Status, Main.Events, Main.Pages); the rules are plain
// functions (Main.Rules); the commands live in one collection (Main.Actions).

#include "Base.h"
#include "BaseDlg.h"
#include "Connection.DataSlot.h"
#include "Main.Rules.h"

#include <QMainWindow>
#include <QPointer>
#include <QQueue>

#include <algorithm>
#include <array>

class QDockWidget;
class QStackedWidget;
class QTextBrowser;
class QTimer;
class QToolBar;
class TConnectionManager;
class TDataModules;
class TMainActions;
class TMainCommands;
class TMainPage;
class TNavigationBar;
class TSettings;
class TfrmProgressbarDlg;
class TConnectionPage;


class TfrmMain : public QMainWindow, public TfrmBase, public TModalHost {
    Q_OBJECT
public:
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;
    static TfrmMain* Instance();

    // Run once by the entry sequence after the data modules and the connection manager exist.
    void DoAfterCreated(TDataModules& modules, TConnectionManager* link);
    using TfrmBase::DoAfterCreated;

    TDataModules* Modules() const { return m_Modules; }
    TConnectionManager* Link() const { return m_Link; }
    TSettings* Settings() const;
    TMainActions* Actions() const { return m_Actions; }
    TMainCommands* Commands() const { return m_Commands; }
    TNavigationBar* Navigation() const { return m_Nav; }
    TfrmProgressbarDlg* Progress() const { return m_Progress; }
    QDockWidget* HelpPanel() const { return m_HelpDock; }
    QTextBrowser* HelpView() const { return m_HelpView; }
    TMainPage* PageWidget(TPage page) const { return m_Pages[page]; }
    TConnectionPage* ConnectionPage() const;
    TPage CurrentPage() const { return m_CurrentPage; }

    // State.
    bool Connected() const { return m_Connected; }
    TFormMode FormMode() const override { return m_FormMode; }
    // Disabled while an operation or a dialog over the window holds it; otherwise the link's mode.
    TFormMode EffectiveFormMode() const { return m_Disabled || m_ModalsOverMain > 0 ? fmDisabled : m_FormMode; }
    void SetFormMode(TFormMode mode) override;
    bool Disabled() const override { return m_Disabled; }
    void SetDisabled(bool value) override;
    bool HasAdminPrivileges() const { return m_HasAdminPrivileges; }
    bool HasSuperAdminPrivileges() const { return m_HasSuperAdminPrivileges; }
    bool HasModalWindow() const override { return m_ModalWindows > 0; }
    void SetHasModalWindow(bool value) override { m_ModalWindows = std::max(0, m_ModalWindows + (value ? 1 : -1)); }
    void BeginModal() override;
    void EndModal() override;
    QWidget* HostWidget() override { return this; }
    bool Configurator() const { return m_Configurator; }
    void SetConfigurator(bool value) { m_Configurator = value; }
    bool ModuleNameChange() const { return m_ModuleNameChange; }
    void SetModuleNameChange(bool value) { m_ModuleNameChange = value; }
    bool CheckConnectionParametersFailed() const { return m_CheckConnectionParametersFailed; }
    void SetCheckConnectionParametersFailed(bool value) { m_CheckConnectionParametersFailed = value; }
    bool CanEnable() const { return m_CanEnable; }
    // Nothing but Quit may act: an operation runs, a command is under way or a dialog is open.
    bool Held() const { return EffectiveFormMode() == fmDisabled || !m_CanEnable; }
    // A read, a write or another job of the module is under way (its progress is shown).
    bool OperationRunning() const;

    // Operations other units call.
    TRuleState RuleState() const;
    void SetActionsVisibilities(TPage page);
    void SetActionsVisibilities() { SetActionsVisibilities(m_CurrentPage); }
    void SetActionsEnableds();
    void SetCustomProperties();
    void DisableActions() override;
    void EnableActions() override;
    void EnableActions(TModalHost*) = delete;
    void ActualizepPrivileges();
    void SetConnected(bool value, bool forced = false);
    void ApplyParameterLock(bool force = false);

    // The validation gate: false when the focused editor refuses its value, or an editor of the
    // current settings page still holds a value it refused with a blocking refusal.
    bool ValidationGate();
    // Changes the page (navigation and page commands); false when the gate stopped it.
    bool ChangePage(TPage page);
    void ShowPage(TPage page);

    // The connection mode chosen on the mode bar (or by a command).
    void SetConnectionMode(int mode);
    int ConnectionModeValue() const;

    // Commands that reach the core.
    void Connect();
    void Disconnect();
    void Read();
    // False when the write did not start (a required value is missing, the review was left).
    bool Write();
    // Starts the read/write timer that runs the operation the settings name.
    void StartReadWriteTimer();

    // Messages from the data modules, shown one at a time by the refresh timer.
    void QueueMessage(TMessageType type, const QString& text);

    void Localize();
    void NextLanguage();
    void ApplySkin(const QString& name);
    static QStringList SkinNames();

    // Layout persistence.
    void LoadFormLayout();
    void SaveFormLayout();
    void DeleteFormLayout();
    static QString NavbarLayoutFile();
    static QString DockingLayoutFile();
    static QString LayoutVersionsFile();

    // One tick of the refresh timers (tests run them directly).
    void RefreshUI();
    void RefreshUI2();
    void ReadWriteTick();

    void RegisterGridViews() override;
    bool CloseInProgress() const { return m_CloseInProgress; }

signals:
    void PageChanged(TPage page);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    QWidget* PaintTarget() const override;

private:
    void BuildFrame();
    void BuildActions();
    void ExecuteCommand(const QString& action);
    bool CurrentPageHasRows() const;
    void ApplyFormMode();
    void ShowHelpForPage();
    void ProgressCanceled(TTransferMode mode);
    // Asks whether to stop the running operation for closing; Yes stops it.
    bool StopOperationForClosing();
    void ProgressHidden();

    TDataModules* m_Modules = nullptr;
    TConnectionManager* m_Link = nullptr;
    TMainActions* m_Actions = nullptr;
    TMainCommands* m_Commands = nullptr;
    TNavigationBar* m_Nav = nullptr;
    QDockWidget* m_NavDock = nullptr;
    QToolBar* m_CommandBar = nullptr;
    QStackedWidget* m_Stack = nullptr;
    QDockWidget* m_HelpDock = nullptr;
    QTextBrowser* m_HelpView = nullptr;
    std::array<TMainPage*, pgCount> m_Pages{};
    TfrmProgressbarDlg* m_Progress = nullptr;
    QTimer* m_RefreshUITimer = nullptr;
    QTimer* m_RefreshUI2Timer = nullptr;
    QTimer* m_ReadWriteTimer = nullptr;
    QQueue<QPair<TMessageType, QString>> m_Messages;
    TPage m_CurrentPage = pgConnection;

    bool m_Connected = false;
    TFormMode m_FormMode = fmDisconnected;
    bool m_Disabled = false;
    bool m_CanEnable = true;
    bool m_HasAdminPrivileges = true;
    bool m_HasSuperAdminPrivileges = true;
    bool m_Configurator = false;
    bool m_Locked = false;
    bool m_CheckConnectionParametersFailed = false;
    bool m_ModuleNameChange = false;
    int m_ModalWindows = 0;
    int m_ModalsOverMain = 0;
    bool m_HeldBeforeModal = false;
    bool m_CloseInProgress = false;
    bool m_ConnectedForced = false;
    bool m_ChangingVisibility = false;
    QPointer<QWidget> m_FocusBeforeDisable;
};
