#include "Connection.DataSlot.h"

#include "Common.Logger.h"
#include "Common.Messages.h"
#include "Connection.Commands.h"
#include "Connection.DataSlot.Detail.h"

// Property jobs: reading and writing module properties, and custom command lines.

using namespace Commands;
using namespace DataSlotDetail;

void TDataSlot::ReadModuleProperties(TJob& job)
{
    const QStringList items = Split(job.Todo, QLatin1Char('\r'));
    SetProgressbar(job, tmRead, job.ProgressbarText, true, 0, items.size());
    QStringList replies;
    bool good = true;
    QString command;
    // Stops at the first failure that is not an interruption.
    for (qsizetype i = 0; i < items.size() && good && !Cancelled(job); ++i) {
        command = PropertyCommand(items.at(i));
        QString reply;
        if (Run(job.NoWaitJob, command, reply, true, true)) {
            // The reply of a request that finished after a cancel is dropped.
            if (!Cancelled(job))
                replies << reply;
        } else if (InterruptedAfterFailure(job)) {
            // Together with the loop's ++i, the same item is sent again; progress follows the
            // replies kept, so a retry does not move it.
            --i;   // asked again once the waiting request is over
        } else {
            good = false;
        }
        SetProgressbarPosition(job, static_cast<int>(replies.size()));
        WaitForWaitingRequest(job);
    }
    // Set even on failure, so the caller gets the replies read before the failed item.
    SetJobResultText(job, replies.join(QLatin1Char('\r')));
    if (!good) {
        LogMessage(ltError, QStringLiteral("ReadModuleProperties (DataSlot)"), QStringLiteral("Read error, query = ") + CommandForLog(command));
        FailureMessage(job, QStringLiteral("ReadFailure"));
    }
    FinishJob(job, good, false);
}

void TDataSlot::WriteModuleProperties(TJob& job)
{
    static const QString Sender = QStringLiteral("WriteModuleProperties (DataSlot)");
    const QStringList items = Split(job.Todo, QLatin1Char('\r'));
    SetProgressbar(job, tmWrite, job.ProgressbarText, true, 0, items.size());
    bool good = true;
    bool refused = false;
    QString command;
    for (qsizetype i = 0; i < items.size() && good && !Cancelled(job); ++i) {
        command = PropertyCommand(items.at(i));
        QString reply;
        // refused is read only for the factory reset line; one failed line ends the loop.
        good = Run(job.NoWaitJob, command, reply, false, true, &refused);
        SetProgressbarPosition(job, static_cast<int>(i + 1));
        WaitForWaitingRequest(job);
    }
    SetJobResultText(job, QString());
    if (!Cancelled(job)) {
        // The restart line gets its own success or failure message through SetMessage, in place of
        // the usual failure handling.
        if (job.Todo.contains(QLatin1String("IPState:SRTime=86395"))) {
            if (good) {
                LogMessage(ltError, Sender, QStringLiteral("Module restart success"));
                SetMessage(mtInformation, Msg(QStringLiteral("ModuleRestartSuccess")));
            } else {
                LogMessage(ltError, Sender, QStringLiteral("Module restart failed"));
                SetMessage(mtError, Msg(QStringLiteral("ModuleRestartFailed")));
            }
        } else if (job.Todo.contains(QLatin1String("REM:FRESET=1"))) {
            // A module that takes the reset restarts at once, and its answer is often lost to
            // that restart: only its error reply says the reset was refused. The caller is
            // told which through the result text.
            if (refused) {
                LogMessage(ltError, Sender, QStringLiteral("Factory reset disabled"));
                SetMessage(mtError, Msg(QStringLiteral("FactoryResestModuleDisabled")));
                SetJobResultText(job, ErrorText);
            } else if (!good) {
                // No answer is taken as the restart: there is no failure message, though the job
                // still finishes as failed.
                LogMessage(ltInfo, Sender, QStringLiteral("Factory reset sent, no answer (the module restarts)"));
            }
        } else if (!good) {
            LogMessage(ltError, Sender, QStringLiteral("Write error, command = ") + CommandForLog(command));
            FailureMessage(job, QStringLiteral("WritingFailure"));
        }
    }
    FinishJob(job, good, false);
}

void TDataSlot::RunCustomCommand(TJob& job)
{
    const QStringList lines = Split(job.Todo, QLatin1Char('\r'));
    SetProgressbar(job, tmWrite, job.ProgressbarText, true, 0, lines.size());
    bool good = true;
    QString command;
    // Polls for a reply only for read jobs, as the read job does; other jobs send their lines the
    // way the write job does.
    const bool poll = job.Direction == odRead;
    for (qsizetype i = 0; i < lines.size() && good && !Cancelled(job); ++i) {
        command = lines.at(i) + CRLF;
        QString reply;
        if (!Run(job.NoWaitJob, command, reply, poll, true)) {
            // Together with the loop's ++i, the same line is sent again, and the progress position
            // stays where it was.
            if (InterruptedAfterFailure(job))
                --i;
            else
                good = false;
        }
        SetProgressbarPosition(job, static_cast<int>(i + 1));
        WaitForWaitingRequest(job);
    }
    SetJobResultText(job, QString());
    if (!good) {
        LogMessage(ltError, QStringLiteral("RunCustomCommand (DataSlot)"), QStringLiteral("Error, command  = ") + CommandForLog(command));
        FailureMessage(job, QStringLiteral("WritingFailure"));
    }
    FinishJob(job, good, false);
}
