/*
 * Follows the module's event log. On a USB link it first switches on the live reports of every
 * event table, then counts the first table. Without a number in the job's filter it reads all rows
 * of all three tables page by page. With a whole number it reads only that many newest events of
 * the first table, then the rows of the second and third tables each of those events points to.
 * Every row goes into the job's results as table name, ETX and row, and the linked-row pass parses
 * the first table's lines back out of those results, so it must run after the newest pass.
 * StopFollow switches the reports off and clears the job without finishing it.
 */
#include "Connection.DataSlot.h"

#include "Common.Logger.h"
#include "Connection.Commands.h"
#include "Connection.DataSlot.Detail.h"

// Event reading jobs: following the module's event log (switching its live reports on and
// reading its history) and switching the live reports off.

using namespace Commands;
using namespace DataSlotDetail;

namespace {

// Order matters: index 0 is the table counted and read for the newest events, and the positions
// parsed from its rows are looked up in index 1 and index 2.
const QStringList EventTables{QStringLiteral("EVQM"), QStringLiteral("MSEVS"), QStringLiteral("EVEXLOG")};
// Each switch is sent to each table: with true to switch on in Follow, with false to switch off in
// StopFollow.
const QStringList EventSwitches{QStringLiteral("EVREP_ADD"), QStringLiteral("EVREP_CHONE"), QStringLiteral("EVREP_DEL")};
// Rows asked per page; a linked-rows page holding exactly this many is taken as full, so another
// page is asked.
constexpr int EventPageSize = 5;

// True only when the trimmed text is non-empty and parses as an int: " 12 " gives 12, while "all"
// or "" gives false, and value is still written as 0.
bool WholeNumber(const QString& text, int& value)
{
    bool ok = false;
    value = text.trimmed().toInt(&ok);
    return ok && !text.trimmed().isEmpty();
}

} // namespace

// Reads the rows of table that belong to event master, starting at the row with uid position and
// paging on from the last row of each full page; each row is added as table, ETX and row. Returns
// false only for a failure that is neither an interruption by a waiting request nor a row that has
// left the module; lastCommand keeps the last select for the caller's error line.
bool TDataSlot::ReadLinkedEventRows(const TJob& job, const QString& table, const QString& master, const QString& position,
                                    QString& lastCommand)
{
    // An event without rows in this table names none: there is nothing to position on.
    if (position.isEmpty())
        return true;
    QString at = position;
    bool ok = true;
    bool full = true;
    bool firstPage = true;
    // Ends after a failure, a page shorter than EventPageSize, or a cancel.
    while (ok && full && !Cancelled(job)) {
        lastCommand = SelectAtCommand(table, QStringLiteral("<uid@") + at + QStringLiteral("><evq_uid=") + master + QStringLiteral(">"),
                                      EventPageSize);
        QString reply;
        ok = Run(job.NoWaitJob, lastCommand, reply, true, true);
        AdvanceProgressbar(job);
        if (!ok) {
            int held = 0;
            // Otherwise the failure is forgiven only if a count of rows with uid at succeeds and
            // gives zero; any other case leaves ok false and ends the loop.
            if (InterruptedAfterFailure(job)) {
                ok = true;   // the same page again once the request is over
                WaitForWaitingRequest(job);
            } else if (!Cancelled(job) && RowsOnModule(job, table, QStringLiteral("<uid=") + at + QStringLiteral(">"), held)
                       && held == 0) {
                // The row left the live queue since the event was read; a module may refuse a
                // position on it rather than select nothing. The event's other rows go with it.
                Debug(QStringLiteral("Follow (DataSlot)"), QStringLiteral("Gone: ") + CommandForLog(lastCommand));
                ok = true;
                full = false;
            }
            // Skips the row handling: with ok false or full false the loop ends, and with ok true
            // after an interruption the same page is asked again from the same at.
            continue;
        }
        const QStringList rows = ReplyRows(reply);
        // Every page after the first starts with the last row of the page before.
        for (qsizetype i = firstPage ? 0 : 1; i < rows.size(); ++i)
            AddResultLine(job, table + ETX + rows.at(i));
        firstPage = false;
        // For example, a page of 5 rows is full: at becomes the second value of its fifth row, the
        // next page starts there and its first row is skipped as a repeat; a page of 3 rows ends
        // the loop.
        full = rows.size() == EventPageSize;
        if (full)
            at = RowValues(rows.at(EventPageSize - 1)).value(1);
        WaitForWaitingRequest(job);
    }
    return ok;
}

// Ends with FinishJob whatever happened; success needs the first table's count and every page or
// linked read to succeed or be recovered.
void TDataSlot::Follow(TJob& job)
{
    static const QString Sender = QStringLiteral("Follow (DataSlot)");
    SetProgressbar(job, tmInitialize1, job.ProgressbarText, true, 0, 0);
    QString reply;
    QString lastCommand;
    // Host() is checked for null; other connection modes go straight to the count.
    if (Host() && Host()->ConnectionMode() == cmUSB) {
        lastCommand = PropertyCommand(job.Todo);
        // A failed switch only ends the switching loops: the job goes on to the count, and last is
        // set independently of ok.
        bool ok = Run(job.NoWaitJob, lastCommand, reply, false, true) && !Cancelled(job);
        for (qsizetype t = 0; ok && t < EventTables.size() && !Cancelled(job); ++t)
            for (qsizetype s = 0; ok && s < EventSwitches.size() && !Cancelled(job); ++s)
                ok = Run(job.NoWaitJob, TableSwitchCommand(EventTables.at(t), EventSwitches.at(s), true), reply, false, true);
    }

    int capacity = 0;
    int total = 0;
    // Counted without a filter; a failed count leaves total 0 and last false, so nothing is read
    // and the error line shows lastCommand as set so far (the property command on USB, else
    // empty).
    bool last = GetRecordCount(job.NoWaitJob, EventTables.at(0), capacity, total, QString());
    if (!last)
        total = 0;
    int newest = 0;
    // A whole-number filter caps total: filter "10" with 50 events reads 10, "80" keeps 50, and
    // "-3" gives 0, so nothing is read and the job still succeeds.
    const bool readNewest = WholeNumber(job.Filter, newest);
    if (readNewest && newest < total)
        total = std::max(newest, 0);
    // The module's queue is live and may not hold still while it is read: Cancel stays offered.
    SetProgressbar(job, tmRead, job.ProgressbarText, true, 0, total / 4 + 2 * total);

    if (last && total > 0) {
        if (!readNewest) {
            // Full read: the first table uses the count already taken, and each later table is
            // counted first.
            for (qsizetype t = 0; last && t < EventTables.size() && !Cancelled(job); ++t) {
                const QString& table = EventTables.at(t);
                int count = total;
                // A failed count of a later table ends the whole read with last false.
                if (t > 0 && !GetRecordCount(job.NoWaitJob, table, capacity, count, QString())) {
                    last = false;
                    break;
                }
                int start = 0;
                int read = 0;
                while (read < count && !Cancelled(job) && last) {
                    lastCommand = SelectCommand(table, QString(), start, EventPageSize);
                    if (Run(job.NoWaitJob, lastCommand, reply, true, true)) {
                        int index = -1;
                        // The next page starts at index + 1; index stays below 0 when ReplyRows
                        // fills in none, which ends this table.
                        const QStringList rows = ReplyRows(reply, &index);
                        for (const QString& row : rows)
                            AddResultLine(job, table + ETX + row);
                        read += rows.size();
                        // Events leave the queue while it is read: a page without rows is
                        // where the table ends now, whatever the count said.
                        if (rows.isEmpty() || index < 0) {
                            // Stands in for the advance at the loop's end, which break skips.
                            AdvanceProgressbar(job);
                            break;
                        }
                        start = index + 1;
                    } else {
                        // An interrupted request keeps last true, and the same start is asked
                        // again after the wait; any other failure ends all tables.
                        last = InterruptedAfterFailure(job);
                    }
                    AdvanceProgressbar(job);
                    WaitForWaitingRequest(job);
                }
            }
        } else {
            // Newest events of the first table, with remaining counting down from total; page
            // begins at min(4, total) and then takes each reply's row count, so total 10 with 4
            // rows per reply goes 10, 6, 2.
            int page = std::min(4, total);
            int remaining = total;
            while (last && remaining > 0 && !Cancelled(job)) {
                lastCommand = SelectNewestCommand(EventTables.at(0), QString(), remaining, page);
                // A failure not caused by an interruption leaves last false and ends the loop; an
                // interrupted one asks the same page again.
                last = Run(job.NoWaitJob, lastCommand, reply, true, true);
                AdvanceProgressbar(job);
                if (last) {
                    const QStringList rows = ReplyRows(reply);
                    for (const QString& row : rows)
                        AddResultLine(job, EventTables.at(0) + ETX + row);
                    // An empty page would ask for nothing forever: it ends the newest events.
                    if (rows.isEmpty())
                        break;
                    page = static_cast<int>(rows.size());
                    remaining -= page;
                } else if (InterruptedAfterFailure(job)) {
                    last = true;
                    WaitForWaitingRequest(job);
                }
            }
            // Each event is parsed back out of the first table's result lines: with '<' removed
            // and split on '>', piece 1 is its master and pieces 8 and 9 its positions in the
            // second and third tables. A missing piece gives an empty string, and an empty
            // position reads nothing.
            TEventItems items;
            const QStringList lines = JobResultLines(job);
            const QString prefix = EventTables.at(0) + ETX;
            for (const QString& line : lines) {
                if (!line.startsWith(prefix))
                    continue;
                QString row = line.mid(prefix.size());
                row.remove(QLatin1Char('<'));
                const QStringList pieces = Split(row, QLatin1Char('>'));
                items << TEventItem{pieces.value(1), pieces.value(8), pieces.value(9)};
            }
            // All second-table reads run before any third-table read, so the results stay grouped
            // by table; the first failure or a cancel stops both loops.
            for (const TEventItem& item : items) {
                if (!last || Cancelled(job))
                    break;
                last = ReadLinkedEventRows(job, EventTables.at(1), item.Master, item.MsevsPosition, lastCommand);
            }
            for (const TEventItem& item : items) {
                if (!last || Cancelled(job))
                    break;
                last = ReadLinkedEventRows(job, EventTables.at(2), item.Master, item.EvexPosition, lastCommand);
            }
        }
    }
    // A cancelled job is not logged as an error.
    if (!last && !Cancelled(job))
        LogMessage(ltError, Sender, QStringLiteral("Error, select = ") + CommandForLog(lastCommand));
    FinishJob(job, last, true);
}

// Cancel is not offered and the loop does not check it. A failed switch skips that table's
// remaining switches and is logged only at debug level, and the next table is still switched off.
// The job is cleared rather than finished, so no success or failure is reported.
void TDataSlot::StopFollow(TJob& job)
{
    SetProgressbar(job, tmInitialize1, job.ProgressbarText, false, 0, 0);
    for (const QString& table : EventTables) {
        QString reply;
        bool ok = true;
        for (qsizetype s = 0; ok && s < EventSwitches.size(); ++s)
            ok = Run(job.NoWaitJob, TableSwitchCommand(table, EventSwitches.at(s), false), reply, false, true);
        if (!ok)
            Debug(QStringLiteral("SelectRecords (DataSlot)"), QStringLiteral("Failed, key = ") + table);
    }
    ResetProgressbar(job);
    ClearJob(job);
}
