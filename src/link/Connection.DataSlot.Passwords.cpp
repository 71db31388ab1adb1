/*
 * Checks a password against the module and keeps the session's own login. The connect sequence's
 * check (a no-wait job) records the accepted password and its level under m_SessionLock. Any later
 * check that ends at a different login sends the session's password again, so the module stays
 * logged in as the session. ChangePasswords updates the recorded password when the session's own
 * level is changed, and ForgetSessionLogin clears it.
 */
#include "Connection.DataSlot.h"

#include "Common.Logger.h"
#include "Connection.Commands.h"
#include "Connection.DataSlot.Detail.h"

// Password jobs: checking the administrator password and changing the passwords.

using namespace Commands;
using namespace DataSlotDetail;

void TDataSlot::CheckPassword(TJob& job)
{
    static const QString Sender = QStringLiteral("CheckPassword (DataSlot)");
    QString result;
    // A step a waiting request overtook is asked again: only the module's answer refuses.
    for (int round = 0; round < 2 && result.isEmpty() && !Cancelled(job); ++round) {
        QString reply;
        // The higher level is tried first, so a password valid for both reports level 2.
        if (ReadStep(job, PropertyCommand(QStringLiteral("PERM:AP2=") + job.Todo), reply) && !Cancelled(job)) {
            result = QStringLiteral("SUPER_ADMIN_PASSWORD_ACCEPTED");
            break;
        }
        if (Cancelled(job))
            break;
        if (ReadStep(job, PropertyCommand(QStringLiteral("PERM:AP1=") + job.Todo), reply) && !Cancelled(job)) {
            result = QStringLiteral("ADMIN_PASSWORD_ACCEPTED");
            break;
        }
    }
    // A cancel never counts as an accepted password.
    const bool good = !result.isEmpty();
    if (!good) {
        result = QStringLiteral("ADMIN_PASSWORD_NOT_ACCEPTED");
        LogMessage(ltError, Sender, QStringLiteral("Failed"));
        FailureMessage(job, QStringLiteral("CheckPasswordFailed"));
    }
    // 2 for the higher password, 1 for the lower, 0 when none was accepted.
    const int level = !good ? 0 : result.startsWith(QStringLiteral("SUPER_")) ? 2 : 1;
    if (job.NoWaitJob) {
        // The connect sequence's check is the session's login.
        std::lock_guard lock(m_SessionLock);
        // A failed connect check records no login: an empty digest and level 0.
        m_SessionDigest = good ? job.Todo : QString();
        m_SessionLevel = level;
    } else if (!Cancelled(job)) {
        // Skipped for a cancelled check; RestoreSessionLogin decides whether anything needs
        // sending again.
        RestoreSessionLogin(job, level, job.Todo);
    }
    SetJobResultText(job, result);
    FinishJob(job, good, false);
}

void TDataSlot::ForgetSessionLogin()
{
    std::lock_guard lock(m_SessionLock);
    m_SessionDigest.clear();
    m_SessionLevel = 0;
}

// Nothing is sent when the session has no login, or when the check ended at the session's own
// level and password. For example, with the session at level 2 and a check accepted at level 1
// with another password, AP2 is sent again with the session's password. The values are copied
// under the lock and the request is sent after it is released.
void TDataSlot::RestoreSessionLogin(const TJob& job, int checkedLevel, const QString& checkedDigest)
{
    QString digest;
    int level = 0;
    {
        std::lock_guard lock(m_SessionLock);
        digest = m_SessionDigest;
        level = m_SessionLevel;
    }
    if (level == 0 || (checkedLevel == level && checkedDigest == digest))
        return;
    QString reply;
    const QString key = level == 2 ? QStringLiteral("PERM:AP2=") : QStringLiteral("PERM:AP1=");
    if (!ReadStep(job, PropertyCommand(key + digest), reply))
        LogMessage(ltError, QStringLiteral("CheckPassword (DataSlot)"), QStringLiteral("Session login not restored"));
}

void TDataSlot::ChangePasswords(TJob& job)
{
    QString reply;
    const bool good = Run(job.NoWaitJob, PropertyCommand(job.Todo), reply, false, true) && !Cancelled(job);
    if (good) {
        // The session's own password changed: its login now goes by the new one.
        std::lock_guard lock(m_SessionLock);
        // The level comes from the key: APC2 is 2, APC1 is 1, and anything else is 0, which leaves
        // the session alone. The new password is all text after the first '=', so "PERM:APC1=abc"
        // gives "abc".
        const int changed = job.Todo.startsWith(QStringLiteral("PERM:APC2=")) ? 2 : job.Todo.startsWith(QStringLiteral("PERM:APC1=")) ? 1 : 0;
        if (changed != 0 && changed == m_SessionLevel)
            m_SessionDigest = job.Todo.section(QLatin1Char('='), 1);
    }
    SetJobResultText(job, good ? QStringLiteral("CHANGE_PASSWORD_SUCCESS") : QStringLiteral("CHANGE_PASSWORD_FAILED"));
    FinishJob(job, good, true);
}
