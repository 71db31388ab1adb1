/*
 * Reads the status, the factory configuration and the debug log. The status answer may be split
 * over two keys and is joined back together. The configuration list is read only when the flag key
 * is not zero. The debug log is read newest first in small pages, each page handed to the job's
 * callback as it arrives.
 */
#include "Connection.DataSlot.h"

#include "Common.Logger.h"
#include "Connection.Commands.h"
#include "Connection.DataSlot.Detail.h"

// Status jobs: the status snapshot, the factory-configuration lock and the module's stored
// debug log.

using namespace Commands;
using namespace DataSlotDetail;

void TDataSlot::GetStatus(TJob& job)
{
    SetProgressbar(job, tmInitialize1, job.ProgressbarText, true, 0, 0);
    QString command = PropertyCommand(job.Todo);
    QString first;
    QString second;
    bool good = ReadStep(job, command, first);
    // The first reply carries ContinuedMarker when the status goes on under KeyStatus2.
    if (good && !Cancelled(job) && first.contains(ContinuedMarker)) {
        command = PropertyCommand(KeyStatus2 + QStringLiteral("?"));
        good = ReadStep(job, command, second);
    }
    // The marker is removed and the second reply's "KeyStatus2=" prefix is stripped, so "A" plus
    // the marker and "KeyStatus2=B" give "AB".
    QString text = first;
    text.remove(ContinuedMarker);
    QString rest = second;
    if (rest.startsWith(KeyStatus2 + QStringLiteral("=")))
        rest.remove(0, KeyStatus2.size() + 1);
    // Set even on failure, with whatever parts were read.
    SetJobResultText(job, text + rest);
    if (!good) {
        LogMessage(ltError, QStringLiteral("GetStatus (DataSlot)"), QStringLiteral("Error, query = ") + CommandForLog(command));
        FailureMessage(job, QStringLiteral("ReadFailure"));
    }
    FinishJob(job, good, false);
}

void TDataSlot::FcfgChecking(TJob& job)
{
    QString command = PropertyCommand(KeyFactoryFlag + QStringLiteral("?"));
    QString flag;
    QString list;
    bool good = ReadStep(job, command, flag);
    // Any reply other than exactly the zero flag, unexpected text included, leads to the list
    // read; with the flag at zero the result is empty.
    if (good && !Cancelled(job) && flag != KeyFactoryFlag + QStringLiteral("=0")) {
        command = PropertyCommand(KeyFactoryConfig + QStringLiteral("?"));
        good = ReadStep(job, command, list);
    }
    SetJobResultText(job, list);
    if (!good) {
        LogMessage(ltError, QStringLiteral("FcfgChecking (DataSlot)"), QStringLiteral("Error, query = ") + CommandForLog(command));
        FailureMessage(job, QStringLiteral("ReadFailure"));
    }
    FinishJob(job, good, false);
}

void TDataSlot::GetDebugLog(TJob& job)
{
    int total = 0;
    int capacity = 0;
    // The count is used only for the filter "all" with a successful count; otherwise the filter is
    // read as a number, so a failed count for "all" or a non-number gives no pages and no error.
    if (!(job.Filter == QLatin1String("all") && GetRecordCount(job.NoWaitJob, QStringLiteral("DEBLOG"), capacity, total, QString())))
        total = job.Filter.trimmed().toInt();
    SetProgressbar(job, tmRead, job.ProgressbarText, false, 0, total);
    // Rows per page: 1 on a QIV link, else 2.
    const int rows = Host() && Host()->ConnectionMode() == cmQIV ? 1 : 2;
    bool ok = true;
    QString command;
    // c is how far from the newest end the next page is asked: total 5 with 2 rows per page asks
    // at 5, 3 and 1, and progress goes 2, 4, 5.
    for (int c = total; ok && c > 0 && !Cancelled(job); c -= rows) {
        QString reply;
        command = SelectNewestCommand(QStringLiteral("DEBLOG"), QString(), c, rows);
        // A page a waiting request overtook is asked again; the log must not end short.
        ok = ReadStep(job, command, reply);
        if ((ok || job.ForcedCallback) && !Cancelled(job)) {
            // Each page replaces the result text, so only the callback sees every page.
            SetJobResultText(job, reply);
            if (job.CallbackProcedure)
                HandOver(job, job.CallbackProcedure);
        }
        SetProgressbarPosition(job, total - std::max(c - rows, 0));
    }
    ResetProgressbar(job);
    if (!ok && !Cancelled(job)) {
        LogMessage(ltError, QStringLiteral("GetDebugLog (DataSlot)"), QStringLiteral("Error, query = ") + CommandForLog(command));
        FailureMessage(job, QStringLiteral("ReadFailure"));
    }
    // Handed over whether or not the read failed; the job is then cleared without FinishJob.
    if (job.CallbackProcedureCaseOfFailure)
        HandOver(job, job.CallbackProcedureCaseOfFailure);
    ClearJob(job);
}
