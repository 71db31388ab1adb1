/*
 * Checks three password editors, then drives a single-shot timer state machine. Each OperationTick
 * reads m_PasswordOperationStatus and does one of three things: it queues a job on the data slot,
 * re-arms itself while a job runs, or finishes with a message or with acceptance. The job
 * callbacks only set the status; the next tick acts on it. The check job carries the MD5 digest of
 * the current password, and the change job carries a level prefix followed by the digest of the
 * new one. While Busy, the buttons stay disabled and reject is ignored.
 */
#include "ChangePasswordDlg.h"

#include "Common.Logger.h"
#include "Common.MD5.h"
#include "Common.Messages.h"
#include "MessageDlg.h"
#include "Settings.h"

#include <QAction>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVBoxLayout>

const QString TfrmChangePasswordDlg::ForbiddenCharacters = QStringLiteral("~<>=|&$%\",^'");
// Defined after ForbiddenCharacters in the same file, so it is built from the already-initialised
// string.
const QString TfrmChangePasswordDlg::ForbiddenInNewPassword = ForbiddenCharacters + QStringLiteral("?");

namespace {
const QString kSender = QStringLiteral("frmChangePasswordDlg");

// Any character but the forbidden ones, at most the longest password.
QRegularExpression AllowedPattern(const QString& forbidden, int maxLength)
{
    // Escaping keeps characters such as | ^ $ from acting as regex syntax inside the negated
    // class; the validator requires the whole text to match, so at most maxLength allowed
    // characters pass.
    return QRegularExpression(QStringLiteral("[^") + QRegularExpression::escape(forbidden) + QStringLiteral("]{0,")
                              + QString::number(maxLength) + QStringLiteral("}"));
}
} // namespace

TfrmChangePasswordDlg::TfrmChangePasswordDlg(TDataSlot* slot, TSettings* settings, QWidget* parent)
    : TfrmBaseDlg(QStringLiteral("frmChangePasswordDlg"), parent), m_Slot(slot), m_Settings(settings)
{
    setWindowTitle(Msg(QStringLiteral("AdminPasswordChange")));
    auto* layout = new QVBoxLayout(DataGroup());
    layout->setContentsMargins(0, 0, 0, 0);
    auto* form = new QFormLayout();
    layout->addLayout(form);
    m_Current = MakePasswordEdit(QStringLiteral("edtCurrentPassword"), ForbiddenCharacters);
    m_CurrentLabel = new QLabel(Msg(QStringLiteral("CurrentPassword")), this);
    m_CurrentLabel->setBuddy(m_Current);
    form->addRow(m_CurrentLabel, m_Current);
    m_New = MakePasswordEdit(QStringLiteral("edtNewPassword"), ForbiddenInNewPassword);
    form->addRow(Msg(QStringLiteral("PasswordNew")), m_New);
    m_Confirm = MakePasswordEdit(QStringLiteral("edtConfirmPassword"), ForbiddenInNewPassword);
    form->addRow(Msg(QStringLiteral("PasswordNewConfirm")), m_Confirm);

    QString shown;
    for (const QChar c : ForbiddenInNewPassword)
        shown += (shown.isEmpty() ? QString() : QStringLiteral("  ")) + c;
    auto* rules = new QLabel(FormatMsg(QStringLiteral("PasswordCharactersInfo"), {shown}), this);
    rules->setObjectName(QStringLiteral("lblPasswordRules"));
    rules->setWordWrap(true);
    layout->addWidget(rules);

    // With true, Close and its action read "Cancel"; the OK button is handed back into m_OkButton
    // for SetButtonsEnabled.
    m_actOK = AddOkCommand([this] { OKExecute(); }, true, &m_OkButton);

    m_OperationTimer = new QTimer(this);
    m_OperationTimer->setObjectName(QStringLiteral("tmrOperation"));
    // Single-shot: each state re-arms the timer itself, so stopping it halts the machine and no
    // tick overlaps another.
    m_OperationTimer->setSingleShot(true);
    m_OperationTimer->setInterval(OperationTickMs);
    connect(m_OperationTimer, &QTimer::timeout, this, &TfrmChangePasswordDlg::OperationTick);
}

QLineEdit* TfrmChangePasswordDlg::MakePasswordEdit(const QString& name, const QString& forbidden)
{
    auto* edit = new QLineEdit(this);
    edit->setObjectName(name);
    edit->setEchoMode(QLineEdit::Password);
    edit->setMaxLength(MaxLength);
    // Wide enough for 14 'M' characters in the editor's font.
    edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(QLatin1Char('M')) * 14);
    // What the module cannot take cannot be typed (an apostrophe included).
    edit->setValidator(new QRegularExpressionValidator(AllowedPattern(forbidden, MaxLength), edit));
    // The editor is captured so each editor checks its own text.
    connect(edit, &QLineEdit::editingFinished, this, [this, edit] { CheckLength(edit); });
    return edit;
}

void TfrmChangePasswordDlg::CheckLength(QLineEdit* edit)
{
    // The message takes the focus from the editor; that is no second leaving.
    if (m_Checking || !isVisible())
        return;
    const qsizetype n = edit->text().size();
    // Example: with MinLength 4, three characters are refused, while empty text and four to eight
    // characters pass (the editor stops at eight).
    if (n == 0 || n >= MinLength)
        return;
    // Set around the modal message, because moving the focus to it fires editingFinished again on
    // this editor.
    m_Checking = true;
    TfrmMessageDlg::ShowError(this, Msg(QStringLiteral("NewPasswordLengthError")));
    edit->setFocus();
    edit->selectAll();
    m_Checking = false;
}

bool TfrmChangePasswordDlg::SuperAdminLogin() const
{
    // Without a settings record, this is false, so the current password is always asked for.
    return m_Settings && m_Settings->AsInteger(QStringLiteral("ADMIN_PASSWORD_LEVEL")) == 2;
}

bool TfrmChangePasswordDlg::Busy() const
{
    // The timer stays armed while a callback's result waits for the next tick, so the dialog
    // counts as busy until that tick handles it.
    return m_OperationTimer->isActive() || m_PasswordOperationStatus == pcsCheckPassword
           || m_PasswordOperationStatus == pcsChangePassword;
}

void TfrmChangePasswordDlg::DoBeforeShow()
{
    TfrmBaseDlg::DoBeforeShow();
    m_OperationTimer->stop();
    m_PasswordOperationStatus = pcsNone;
    for (QLineEdit* e : {m_Current, m_New, m_Confirm})
        e->clear();
    // Example: level plAdmin with a super-admin login skips the current password; level
    // plSuperAdmin always checks it.
    m_CheckQurrentPassword = !(m_RequiredPasswordLevel == plAdmin && SuperAdminLogin());
    setWindowTitle(Msg(m_RequiredPasswordLevel == plSuperAdmin ? QStringLiteral("SuperAdminPasswordChange")
                                                               : QStringLiteral("AdminPasswordChange")));
    // A run that ended while disabled would otherwise leave the buttons off on the next showing.
    SetButtonsEnabled(true);
}

void TfrmChangePasswordDlg::DoAfterShow()
{
    // The label is greyed out with the editor so a skipped current password reads as not needed.
    m_Current->setEnabled(m_CheckQurrentPassword);
    m_CurrentLabel->setEnabled(m_CheckQurrentPassword);
    (m_CheckQurrentPassword ? m_Current : m_New)->setFocus();
}

void TfrmChangePasswordDlg::SetButtonsEnabled(bool enabled)
{
    m_OkButton->setEnabled(enabled);
    m_actOK->setEnabled(enabled);
    CloseButton()->setEnabled(enabled);
    actClose()->setEnabled(enabled);
}

void TfrmChangePasswordDlg::reject()
{
    // Escape and the close button do nothing while a job runs; the Cancel button is disabled by
    // then as well.
    if (Busy())
        return;
    TfrmBaseDlg::reject();
}

void TfrmChangePasswordDlg::OKExecute()
{
    // Reset so a retry after a failure starts again from the check step.
    m_PasswordOperationStatus = pcsNone;
    SetButtonsEnabled(false);
    // refuse returns void, so "return refuse(...)" shows the warning, re-enables the buttons and
    // ends OKExecute.
    const auto refuse = [this](const char* constant, QLineEdit* focus) {
        TfrmMessageDlg::ShowWarning(this, Msg(QLatin1String(constant)));
        SetButtonsEnabled(true);
        focus->setFocus();
    };
    if (m_CheckQurrentPassword && m_Current->text().isEmpty())
        return refuse("CurrentPasswordRequired", m_Current);
    if (m_New->text().isEmpty() || m_Confirm->text().isEmpty())
        return refuse("NewPasswordRequired", m_New->text().isEmpty() ? m_New : m_Confirm);
    if (m_New->text() != m_Confirm->text())
        return refuse("NewPasswordsDifferrents", m_Confirm);
    // A short password the editor was not left with is refused like a typed one.
    for (QLineEdit* e : {m_Current, m_New, m_Confirm}) {
        const qsizetype n = e->text().size();
        // Disabled editors (the current password when it is skipped) are not checked; e.g. new and
        // confirm both "abc" pass the equality check and are refused here.
        if (e->isEnabled() && n > 0 && n < MinLength)
            return refuse("NewPasswordLengthError", e);
    }
    // Without a current-password check, the machine starts at pcsCheckPasswordSuccess, so the
    // first tick goes straight to StartChange.
    m_PasswordOperationStatus = m_CheckQurrentPassword ? pcsNone : pcsCheckPasswordSuccess;
    StartTimer(OperationTickMs);
}

void TfrmChangePasswordDlg::StartTimer(int ms)
{
    m_OperationTimer->start(ms);
}

void TfrmChangePasswordDlg::StopOperation()
{
    m_OperationTimer->stop();
    SetButtonsEnabled(true);
}

void TfrmChangePasswordDlg::OperationTick()
{
    // pcsNone starts the check, pcsCheckPasswordSuccess starts the change, the in-flight states
    // poll, and the result states stop the timer and finish.
    switch (m_PasswordOperationStatus) {
    case pcsNone:
        StartCheck();
        return;
    case pcsCheckPasswordSuccess:
        StartChange();
        return;
    case pcsCheckPasswordFailed:
        // Stopping first re-enables the buttons and halts the timer before the modal warning runs
        // its own event loop.
        StopOperation();
        TfrmMessageDlg::ShowWarning(this, Msg(QStringLiteral("InvalidCurrentPassword")));
        m_Current->setFocus();
        m_Current->selectAll();
        return;
    case pcsChangePasswordSuccess:
        StopOperation();
        // The only path that clears m_CancelOnClose, so only a confirmed change closes as not
        // cancelled.
        m_CancelOnClose = false;
        done(QDialog::Accepted);
        return;
    case pcsChangePasswordFailed:
        StopOperation();
        TfrmMessageDlg::ShowWarning(this, Msg(QStringLiteral("SetNewPasswordsFailed")));
        return;
    case pcsCheckPassword:
    case pcsChangePassword:
        StartTimer(OperationTickMs);   // the job runs
        return;
    }
}

bool TfrmChangePasswordDlg::QueueJob(TJobType type, const QString& todo, void (TfrmChangePasswordDlg::*callback)())
{
    // Only one job at a time: the slot must be idle before another is created.
    if (m_Slot->HasJob())
        return false;
    TJob job;
    job.JobType = type;
    job.Todo = todo;
    job.SilentMode = true;
    job.ForcedCallback = true;
    // The dialog may be gone by the time the slot answers.
    const QPointer<TfrmChangePasswordDlg> self(this);
    // The callback is a member pointer, called through the QPointer only while the dialog still
    // exists.
    job.CallbackProcedure = [self, callback] {
        if (self)
            (self->*callback)();
    };
    job.CallbackProcedureCaseOfFailure = [self] {
        if (self)
            self->JobFailedCallback();
    };
    return m_Slot->CreateJob(job);
}

void TfrmChangePasswordDlg::StartCheck()
{
    if (!m_Slot) {
        LogMessage(ltWarning, QStringLiteral("StartCheck (") + kSender + QLatin1Char(')'), QStringLiteral("No data slot"));
        m_PasswordOperationStatus = pcsChangePasswordFailed;
        // A zero delay lets OperationTick show the failure message on the next event-loop pass.
        StartTimer(0);
        return;
    }
    // The status moves on only once the slot took the job; until then the timer asks again.
    if (!QueueJob(jtCheckPassword, THasherMD5::HashMD5(m_Current->text()), &TfrmChangePasswordDlg::CheckCurrentPasswordCallback)) {
        // The status stays pcsNone, so the tick 10 ms later calls StartCheck again.
        StartTimer(SlotBusyRetryMs);
        return;
    }
    m_PasswordOperationStatus = pcsCheckPassword;
    StartTimer(OperationTickMs);
}

void TfrmChangePasswordDlg::StartChange()
{
    if (!m_Slot) {
        LogMessage(ltWarning, QStringLiteral("StartChange (") + kSender + QLatin1Char(')'), QStringLiteral("No data slot"));
        m_PasswordOperationStatus = pcsChangePasswordFailed;
        StartTimer(0);
        return;
    }
    // The prefix depends on the level being changed; the digest of the new password follows the
    // '='.
    const QString key = m_RequiredPasswordLevel == plSuperAdmin ? QStringLiteral("PERM:APC2=") : QStringLiteral("PERM:APC1=");
    if (!QueueJob(jtChangePasswords, key + THasherMD5::HashMD5(m_New->text()), &TfrmChangePasswordDlg::ChangePasswordCallback)) {
        StartTimer(SlotBusyRetryMs);
        return;
    }
    m_PasswordOperationStatus = pcsChangePassword;
    StartTimer(OperationTickMs);
}

void TfrmChangePasswordDlg::CheckCurrentPasswordCallback()
{
    // Without a slot the result is empty, so the check counts as failed.
    const QString result = m_Slot ? m_Slot->ResultText() : QString();
    // A super-administrator password passes the administrator check too.
    const bool accepted = m_RequiredPasswordLevel == plSuperAdmin ? result.contains(QStringLiteral("SUPER_ADMIN_PASSWORD_ACCEPTED"))
                                                                  : result.contains(QStringLiteral("ADMIN_PASSWORD_ACCEPTED"));
    m_PasswordOperationStatus = accepted ? pcsCheckPasswordSuccess : pcsCheckPasswordFailed;
}

void TfrmChangePasswordDlg::ChangePasswordCallback()
{
    const QString result = m_Slot ? m_Slot->ResultText() : QString();
    // An exact match is needed here, unlike the substring test of the check.
    m_PasswordOperationStatus = result == QLatin1String("CHANGE_PASSWORD_SUCCESS") ? pcsChangePasswordSuccess : pcsChangePasswordFailed;
}

// Runs during either step, so a cancelled check shows the "set failed" warning rather than
// "invalid current password".
void TfrmChangePasswordDlg::JobFailedCallback()
{
    // Cancelled (a disconnect, the user): no answer about the password, so no "invalid
    // password" either; the change did not happen.
    m_PasswordOperationStatus = pcsChangePasswordFailed;
}
