#include "Connection.DataSlot.h"

#include "Common.Logger.h"
#include "Common.Messages.h"
#include "Connection.Commands.h"
#include "Connection.DataSlot.Detail.h"

// Table jobs: single table commands, paged selects of one or several tables, and the list of
// changes a write sends (multiple todo).

using namespace Commands;
using namespace DataSlotDetail;

namespace {
// Runs one command with both of Run's flags false, unlike the selects, and logs a failure under
// the given sender; the four record methods below and DoMultiTodos go through it.
bool TableCommand(TDataSlot& slot, bool noWaitJob, const QString& command, const QString& sender)
{
    QString reply;
    const bool ok = slot.Run(noWaitJob, command, reply, false, false);
    if (!ok)
        LogMessage(ltError, sender, QStringLiteral("Error, command = ") + CommandForLog(command));
    return ok;
}
} // namespace

bool TDataSlot::ResetTable(bool noWaitJob, const QString& table)
{
    return TableCommand(*this, noWaitJob, ResetCommand(table), QStringLiteral("ResetTable (DataSlot)"));
}

bool TDataSlot::DeleteRecord(bool noWaitJob, const QString& table, const QString& filter)
{
    return TableCommand(*this, noWaitJob, DeleteCommand(table, filter), QStringLiteral("DeleteRecord (DataSlot)"));
}

bool TDataSlot::AddRecord(bool noWaitJob, const QString& table, const QString& row)
{
    return TableCommand(*this, noWaitJob, AddCommand(table, row), QStringLiteral("AddRecord (DataSlot)"));
}

bool TDataSlot::ModifyRecord(bool noWaitJob, const QString& table, const QString& filter, const QString& row)
{
    return TableCommand(*this, noWaitJob, ModifyCommand(table, filter, row), QStringLiteral("ModifyRecord (DataSlot)"));
}

// Reads until count rows have been read, count coming from an earlier count request; each page is
// asked from start with GetRowsPerPage(table) rows, and onPage gets the raw reply and its rows. An
// interrupted request is asked again after the waiting request; any other failure returns false.
bool TDataSlot::SelectPages(const TJob& job, const QString& table, const QString& filter, int count,
                            const std::function<void(const QString&, const QStringList&)>& onPage, QString& lastCommand)
{
    int start = 0;
    int read = 0;
    bool good = true;
    const int perPage = GetRowsPerPage(table);
    while (read < count && !Cancelled(job) && good) {
        lastCommand = SelectCommand(table, filter, start, perPage);
        QString reply;
        if (Run(job.NoWaitJob, lastCommand, reply, true, true)) {
            if (!Cancelled(job)) {
                int last = -1;
                const QStringList rows = ReplyRows(reply, &last);
                read += rows.size();
                AdvanceProgressbar(job, rows.size());
                // A page without rows is asked again from the same start.
                if (!rows.isEmpty() && last >= 0)
                    start = last + 1;
                // Called for an empty page too, with no rows.
                onPage(reply, rows);
            }
        } else {
            good = InterruptedAfterFailure(job);
        }
        WaitForWaitingRequest(job);
    }
    return good;
}

void TDataSlot::SelectRecords(TJob& job)
{
    static const QString Sender = QStringLiteral("SelectRecords (DataSlot)");
    SetProgressbar(job, tmInitialize1, Msg(QStringLiteral("Initialize")), true, 0, 0);
    int capacity = 0;
    int count = 0;
    // Starts as the count command, so a failed count is logged with it.
    QString lastCommand = CountCommand(job.Table, job.Filter);
    bool good = GetRecordCount(job.NoWaitJob, job.Table, capacity, count, job.Filter);
    QString text;
    // A count of zero reads nothing and finishes with an empty, successful result.
    if (good && count > 0) {
        SetProgressbar(job, tmRead, job.ProgressbarText, true, 0, count);
        // The result is the raw replies joined in page order.
        good = SelectPages(job, job.Table, job.Filter, count, [&](const QString& reply, const QStringList&) { text += reply; },
                           lastCommand);
    }
    SetJobResultText(job, text);
    if (!good && !Cancelled(job)) {
        LogMessage(ltError, Sender, QStringLiteral("Error, select = ") + CommandForLog(lastCommand));
        FailureMessage(job, QStringLiteral("SelectFailure"));
    }
    FinishJob(job, good, true);
}

void TDataSlot::MultiSelect(TJob& job)
{
    static const QString Sender = QStringLiteral("SelectRecords (DataSlot)");
    SetProgressbar(job, tmInitialize1, Msg(QStringLiteral("Initialize")), true, 0, 0);
    QList<TSelectItem> items;
    bool good = true;
    QString lastCommand;
    int max = 0;
    for (const QString& line : job.Todos) {
        if (Cancelled(job))
            break;
        const QStringList fields = Split(line, ETX);
        TSelectItem item;
        if (fields.first() == QLatin1String("SELECT")) {
            item.Table = fields.value(1);
            item.Filter = fields.value(2);
            int capacity = 0;
            lastCommand = CountCommand(item.Table, item.Filter);
            if (!GetRecordCount(job.NoWaitJob, item.Table, capacity, item.Count, item.Filter)) {
                good = false;
                break;
            }
            max += item.Count;
        } else {
            item.Prop = fields.value(1);
            ++max;
        }
        items << item;
    }
    if (good && !Cancelled(job)) {
        SetProgressbar(job, tmRead, job.ProgressbarText, true, 0, max);
        for (const TSelectItem& item : items) {
            if (!good || Cancelled(job))
                break;
            if (!item.Table.isEmpty()) {
                // A table with no matching rows is skipped without a request.
                if (item.Count > 0)
                    good = SelectPages(job, item.Table, item.Filter, item.Count,
                                       [&](const QString&, const QStringList& rows) {
                                           for (const QString& row : rows)
                                               AddResultLine(job, item.Table + ETX + row);
                                       },
                                       lastCommand);
            } else {
                lastCommand = PropertyCommand(item.Prop + QStringLiteral("?"));
                QString reply;
                good = ReadStep(job, lastCommand, reply);
                if (good && !Cancelled(job))
                    AddResultLine(job, QStringLiteral("PROP") + ETX + reply);
                AdvanceProgressbar(job);
                WaitForWaitingRequest(job);
            }
        }
    }
    if (!good && !Cancelled(job)) {
        LogMessage(ltError, Sender, QStringLiteral("Error, select = ") + CommandForLog(lastCommand));
        FailureMessage(job, QStringLiteral("SelectFailure"));
    }
    FinishJob(job, good, true);
}

namespace {
// The identifier filter of a row sent with ADD ("<uid=X>"), empty when the row names none.
QString KeyFilterOfRow(const QString& row)
{
    // For example, "<uid=7><a=1>" gives "<uid=7>"; a row without "<uid=", or without a closing
    // '>', gives an empty filter.
    const qsizetype at = row.indexOf(QStringLiteral("<uid="));
    if (at < 0)
        return QString();
    const qsizetype end = row.indexOf(QLatin1Char('>'), at);
    return end < 0 ? QString() : row.mid(at, end - at + 1);
}
} // namespace

// count is set to 0 first. An empty filter returns false without a request, so callers that act on
// the count do nothing; otherwise the result is that of the count request.
bool TDataSlot::RowsOnModule(const TJob& job, const QString& table, const QString& keyFilter, int& count)
{
    int capacity = 0;
    count = 0;
    return !keyFilter.isEmpty() && GetRecordCount(job.NoWaitJob, table, capacity, count, keyFilter);
}

void TDataSlot::DoMultiTodos(TJob& job)
{
    static const QString Sender = QStringLiteral("DoMultiTodos (DataSlot)");
    SetProgressbar(job, tmWrite, job.ProgressbarText, true, 0, job.Todos.size());
    bool good = true;
    int position = 0;
    // Lines the module's rows made the write send differently, for the user (translated).
    QStringList notes;
    QString refused;
    for (const QString& line : job.Todos) {
        if (Cancelled(job) || !good)
            break;
        ++position;
        if (line.isEmpty())
            continue;
        const QStringList f = Split(line, ETX);
        const QString& kind = f.first();
        // The same translation gives a dry run of the write its commands.
        QString command = TodoCommand(line);
        bool success = true;
        if (kind == QLatin1String("ADD")) {
            const QString table = f.value(1);
            // The row's uid filter; an empty one makes RowsOnModule return false, so the refusal
            // stands.
            const QString key = KeyFilterOfRow(f.value(2));
            success = TableCommand(*this, job.NoWaitJob, command, QStringLiteral("AddRecord (DataSlot)"));
            // A module may refuse an ADD of a row it has: the row is changed instead.
            int rows = 0;
            // Only a successful count above zero turns the ADD into a MOD of that uid.
            if (!success && !Cancelled(job) && RowsOnModule(job, table, key, rows) && rows > 0) {
                command = ModifyCommand(table, key, f.value(2));
                success = TableCommand(*this, job.NoWaitJob, command, QStringLiteral("ModifyRecord (DataSlot)"));
                if (success)
                    notes << FormatMsg(QStringLiteral("WriteRowExisted"), {CommandForLog(command)});
            }
        } else if (kind == QLatin1String("MOD")) {
            success = TableCommand(*this, job.NoWaitJob, command, QStringLiteral("ModifyRecord (DataSlot)"));
            // A row the module lacks (never had, or lost since the read) is added as the tool
            // has it: the change the user made is not lost.
            int rows = 0;
            // The refused MOD becomes an ADD of the line's row only when the count succeeds and
            // finds no row.
            if (!success && !Cancelled(job) && RowsOnModule(job, f.value(1), f.value(2), rows) && rows == 0) {
                command = AddCommand(f.value(1), f.value(3));
                success = TableCommand(*this, job.NoWaitJob, command, QStringLiteral("AddRecord (DataSlot)"));
                if (success)
                    notes << FormatMsg(QStringLiteral("WriteRowMissingAdded"), {CommandForLog(command)});
            }
        } else if (kind == QLatin1String("DEL")) {
            success = TableCommand(*this, job.NoWaitJob, command, QStringLiteral("DeleteRecord (DataSlot)"));
            // Gone already: what the line asks for is done.
            int rows = 0;
            // A refused DEL counts as done when its filter finds no row.
            if (!success && !Cancelled(job) && RowsOnModule(job, f.value(1), f.value(2), rows) && rows == 0) {
                success = true;
                notes << FormatMsg(QStringLiteral("WriteRowGone"), {CommandForLog(command)});
            }
        } else if (kind == QLatin1String("RESET")) {
            // a failed reset does not stop the list
            TableCommand(*this, job.NoWaitJob, command, QStringLiteral("ResetTable (DataSlot)"));
        } else if (kind == QLatin1String("PROP")) {
            QString reply;
            success = Run(job.NoWaitJob, command, reply, false, true);
            // A cell of a row the module no longer has cannot be set: the line is left out.
            const QStringList cell = Split(f.value(1), QStringLiteral("::"));   // table, filter, column=value
            int rows = 0;
            // The cell needs exactly three parts, and its row must be counted as gone.
            if (!success && !Cancelled(job) && cell.size() == 3 && RowsOnModule(job, cell[0], cell[1], rows) && rows == 0) {
                success = true;
                notes << FormatMsg(QStringLiteral("WriteRowGone"), {CommandForLog(command)});
            }
        }
        Debug(Sender, QStringLiteral("success = ") + BoolText(success) + QLatin1Char(' ') + RedactForLog(f.value(1)));
        if (!success) {
            LogMessage(ltError, Sender, QStringLiteral("Command = ") + RedactForLog(line));
            // Holds the command as last sent, such as the MOD tried after a refused ADD, for the
            // result text.
            refused = CommandForLog(command);
            good = false;
        }
        // position counts every line handled, skipped empty ones included.
        SetProgressbarPosition(job, position);
        WaitForWaitingRequest(job);
    }
    // The controller tells the user what became of the write: the line refused, or the lines
    // sent differently.
    if (!good)
        SetJobResultText(job, FormatMsg(QStringLiteral("WriteLineRefused"), {refused}));
    else
        SetJobResultText(job, notes.join(QLatin1Char('\n')));
    // Reports the outcome after the result text is set, so the caller can read it.
    FinishJob(job, good, true);
}
