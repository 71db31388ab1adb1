#pragma once
// Changing the module's administrator or super-administrator password. The current password is
// checked first (unless a super administrator changes the administrator password), then the
// new one is sent; both go to the data slot as jobs carrying MD5 digests. An operation timer
// drives the steps and never blocks the user-interface thread: while the slot is busy it simply
// ticks again.

#include "BaseDlg.h"
#include "Connection.DataSlot.h"

#include <QPointer>

class QAction;
class QLabel;
class QLineEdit;
class QTimer;
class TSettings;

enum TPasswordLevel { plNone, plAdmin, plSuperAdmin };
enum TPasswordOperationStatus {
    pcsNone,
    pcsCheckPassword,
    pcsCheckPasswordSuccess,
    pcsCheckPasswordFailed,
    pcsChangePassword,
    pcsChangePasswordSuccess,
    pcsChangePasswordFailed
};

class TfrmChangePasswordDlg : public TfrmBaseDlg {
    Q_OBJECT
public:
    static constexpr int OperationTickMs = 100;
    static constexpr int SlotBusyRetryMs = 10;
    static constexpr int MinLength = 4;
    static constexpr int MaxLength = 8;
    // Characters no password may hold; the new password may not hold a question mark either.
    static const QString ForbiddenCharacters;
    static const QString ForbiddenInNewPassword;

    // The jobs go to the data slot; the settings record tells the privilege level of the login.
    TfrmChangePasswordDlg(TDataSlot* slot, TSettings* settings, QWidget* parent = nullptr);

    void SetDataSlot(TDataSlot* slot) { m_Slot = slot; }
    void SetRequiredPasswordLevel(TPasswordLevel level) { m_RequiredPasswordLevel = level; }
    TPasswordLevel RequiredPasswordLevel() const { return m_RequiredPasswordLevel; }
    bool CheckCurrentPassword() const { return m_CheckQurrentPassword; }
    TPasswordOperationStatus PasswordOperationStatus() const { return m_PasswordOperationStatus; }

    QLineEdit* CurrentPasswordEdit() const { return m_Current; }
    QLineEdit* NewPasswordEdit() const { return m_New; }
    QLineEdit* ConfirmPasswordEdit() const { return m_Confirm; }
    QPushButton* OkButton() const { return m_OkButton; }
    QAction* actOK() const { return m_actOK; }
    bool Busy() const;

protected:
    void DoBeforeShow() override;
    void DoAfterShow() override;
    void reject() override;   // Escape and the window's close button wait for a running job

private:
    QLineEdit* MakePasswordEdit(const QString& name, const QString& forbidden);
    void CheckLength(QLineEdit* edit);
    void OKExecute();
    void SetButtonsEnabled(bool enabled);
    void OperationTick();
    void StartTimer(int ms);
    void StopOperation();
    // Queues a job on the data slot; false while the slot is busy (the timer tries again).
    bool QueueJob(TJobType type, const QString& todo, void (TfrmChangePasswordDlg::*callback)());
    void StartCheck();
    void StartChange();
    void CheckCurrentPasswordCallback();
    void ChangePasswordCallback();
    void JobFailedCallback();
    bool SuperAdminLogin() const;

    TDataSlot* m_Slot;
    TSettings* m_Settings;
    TPasswordLevel m_RequiredPasswordLevel = plAdmin;
    bool m_CheckQurrentPassword = true;
    TPasswordOperationStatus m_PasswordOperationStatus = pcsNone;
    QTimer* m_OperationTimer;
    QLineEdit* m_Current;
    QLineEdit* m_New;
    QLineEdit* m_Confirm;
    QLabel* m_CurrentLabel;
    QAction* m_actOK;
    QPushButton* m_OkButton;
    bool m_Checking = false;
};
