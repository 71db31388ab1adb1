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
    SetJobResultText(job, result);
    FinishJob(job, good, false);
}

void TDataSlot::ChangePasswords(TJob& job)
{
    QString reply;
    const bool good = Run(job.NoWaitJob, PropertyCommand(job.Todo), reply, false, true) && !Cancelled(job);
    SetJobResultText(job, good ? QStringLiteral("CHANGE_PASSWORD_SUCCESS") : QStringLiteral("CHANGE_PASSWORD_FAILED"));
    FinishJob(job, good, true);
}
