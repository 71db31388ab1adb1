/*
 * Builds the module write lines for the configuration tables and resets their row status after a
 * write; STATUS 0 means unchanged, 1 new, 2 changed and 3 deleted. GetModifications walks every
 * row through TBulkPass, lets the optional module-row callback correct each status, and turns each
 * value into a checked "<name=value>" pair, so one reserved character stops the whole table.
 * THandlersOff silences field change handlers while new rows get blank values. VisitRow finds and
 * edits one row and then returns the cursor and filter to their earlier state, even when the visit
 * throws. TReplyRow splits a reply row into values and reports missing or non-numeric values as
 * exceptions.
 */
#include "DBHelper.h"

#include "Common.Logger.h"
#include "Common.Messages.h"
#include "WriteLines.h"

#include <QUuid>

#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {
// Empty until SetModuleRows sets it; GetModifications checks it before each call and uses the row
// status alone while it is empty.
TDBHelper::TModuleRows g_ModuleRows;
const QString kStatus = QStringLiteral("STATUS");
const QString kName = QStringLiteral("NAME");

// Restores the change handlers of a table's fields on every way out.
class THandlersOff {
public:
    // std::exchange takes each handler out and leaves null behind, so no field reacts while the
    // guard is alive.
    explicit THandlersOff(TMemTable& table) : m_Table(table)
    {
        for (TField* f : table.Fields())
            m_Saved.push_back(std::exchange(f->OnChange, nullptr));
    }
    ~THandlersOff()
    {
        const auto& fields = m_Table.Fields();
        // The saved handlers go back by position, and both sizes bound the loop, so a field list
        // that changed in between cannot index past either list.
        for (size_t i = 0; i < fields.size() && i < m_Saved.size(); ++i)
            fields[i]->OnChange = std::move(m_Saved[i]);
    }
    THandlersOff(const THandlersOff&) = delete;
    THandlersOff& operator=(const THandlersOff&) = delete;

private:
    TMemTable& m_Table;
    std::vector<std::function<void(TField&)>> m_Saved;
};

// Bulk pass over every row of a table, hidden ones included: posts a pending edit, freezes
// the bound controls, switches the filter off and comes back to the current row afterwards.
class TBulkPass {
public:
    explicit TBulkPass(TMemTable& table) : m_Table(table), m_WasFiltered(table.Filtered())
    {
        m_Table.CheckBrowseMode();
        m_Table.DisableControls();
        m_Table.SetFiltered(false);
        // An empty table has no row to bookmark, so m_Bookmark stays 0 and the destructor skips
        // GotoBookmark.
        if (!m_Table.IsEmpty())
            m_Bookmark = m_Table.GetBookmark();
        m_Table.First();
    }
    ~TBulkPass()
    {
        // A destructor must not throw, so failures while restoring are only logged. EnableControls
        // sits outside the try, so the bound controls always thaw.
        try {
            m_Table.CheckBrowseMode();
            if (m_Bookmark && m_Table.BookmarkValid(m_Bookmark))
                m_Table.GotoBookmark(m_Bookmark);
            m_Table.FreeBookmark(m_Bookmark);
            m_Table.SetFiltered(m_WasFiltered);
        } catch (const std::exception& e) {
            LogError(QStringLiteral("BulkPass (DBHelper)"), e);
        }
        m_Table.EnableControls();
    }
    TBulkPass(const TBulkPass&) = delete;
    TBulkPass& operator=(const TBulkPass&) = delete;

private:
    TMemTable& m_Table;
    bool m_WasFiltered;
    TBookmark m_Bookmark = 0;
};

// A row pair of the table's line; the value is checked before it is placed.
QString Pair(const QString& table, const QString& name, const QString& value)
{
    // Throws TUnsafeValueError before any text is built. For example, Pair("EVCFG", "UID", "AB12")
    // gives "<uid=AB12>", because the field name is lowercased.
    TDBHelper::CheckValue(table, name, value);
    return QLatin1Char('<') + name.toLower() + QLatin1Char('=') + value + QLatin1Char('>');
}
} // namespace

void TDBHelper::InitFieldsOnNewRecord(TMemTable& table)
{
    // Handlers come back when quiet goes out of scope, after every field has its blank value.
    THandlersOff quiet(table);
    for (TField* f : table.Fields()) {
        switch (f->DataType()) {
        case TFieldType::ftInteger: f->SetAsInteger(0); break;
        case TFieldType::ftString: f->SetAsString(QString()); break;
        case TFieldType::ftBoolean: f->SetAsBoolean(false); break;
        default: break;
        }
    }
}

void TDBHelper::CloneRecord(TMemTable& table)
{
    // The values are read before Append, because Append moves to the new row, and its new-record
    // handler may already have set fields there.
    std::vector<QVariant> values;
    values.reserve(size_t(table.FieldCount()));
    for (const TField* f : table.Fields())
        values.push_back(f->Value());
    table.Append();
    const auto& fields = table.Fields();
    for (size_t i = 0; i < fields.size(); ++i)
        fields[i]->SetValue(values[i]);
    // These fields are set after the copy on purpose, so they override the copied values: the
    // clone is written as new and gets a UID of its own.
    if (TField* f = table.FindField(kStatus))
        f->SetAsInteger(1);
    if (TField* f = table.FindField(QStringLiteral("FROM.MODULE")))
        f->SetAsBoolean(false);
    if (TField* f = table.FindField(QStringLiteral("UID")))
        f->SetAsString(GetNewGuidAsIdentifier());
}

QString TDBHelper::GetNewGuidAsIdentifier()
{
    // Id128 gives 32 hex digits with no braces or hyphens; only the first 10 are kept, in upper
    // case.
    return QUuid::createUuid().toString(QUuid::Id128).toUpper().left(10);
}

void TDBHelper::ResetOperationStatus(TMemTable& table)
{
    const QString sender = QStringLiteral("ResetOperationStatus (dmBase)");
    LogMessage(ltDebug, sender, QStringLiteral("MemData = ") + table.Name());
    TBulkPass pass(table);
    TField& status = table.FieldByName(kStatus);
    const TField* name = table.FindField(kName);
    while (!table.Eof()) {
        const int s = status.AsInteger();
        const QString n = name ? name->AsString() : QString();
        // Rows that were added or changed are now on the module and become unchanged.
        if (s == 1 || s == 2) {
            LogMessage(ltDebug, sender, QStringLiteral("%1 change from %2 to 0").arg(n).arg(s));
            table.Edit();
            status.SetAsInteger(0);
            table.Post();
            table.Next();
        } else if (s == 3) {
            LogMessage(ltDebug, sender, n + QStringLiteral(" delete"));
            // There is no Next after Delete: the loop relies on the delete bringing the following
            // row under the cursor.
            table.Delete();
        } else {
            LogMessage(ltDebug, sender, QStringLiteral("%1 not change (%2)").arg(n).arg(s));
            table.Next();
        }
    }
}

TUnsafeValueError::TUnsafeValueError(const QString& table, const QString& field, const QString& reserved)
    : std::invalid_argument(FormatMsg(QStringLiteral("UnsafeValue"), {table, field, reserved}).toStdString()),
      m_Table(table),
      m_Field(field)
{
}

QString TDBHelper::ReservedPart(const QString& value)
{
    // The scan returns the first reserved piece in string order. A single ':' passes; only two in
    // a row count, so "a:b" passes and "a::b" gives "\"::\"".
    for (qsizetype i = 0; i < value.size(); ++i) {
        switch (value[i].unicode()) {
        case 0x0D: return QStringLiteral("CR (0x0D)");
        case 0x0A: return QStringLiteral("LF (0x0A)");
        case ETX: return QStringLiteral("ETX (0x03)");
        case '<': return QStringLiteral("\"<\"");
        case '>': return QStringLiteral("\">\"");
        case ':':
            if (i + 1 < value.size() && value[i + 1] == QLatin1Char(':'))
                return QStringLiteral("\"::\"");
            break;
        default: break;
        }
    }
    return QString();
}

void TDBHelper::CheckValue(const QString& table, const QString& field, const QString& value)
{
    const QString reserved = ReservedPart(value);
    if (!reserved.isEmpty())
        throw TUnsafeValueError(table, field, reserved);
}

QString TDBHelper::LineValue(const TField& field)
{
    if (field.DataType() == TFieldType::ftBoolean)
        return field.AsBoolean() ? QStringLiteral("1") : QStringLiteral("0");
    return field.AsString();
}

bool TDBHelper::GetModifications(const QString& tableName, const QString& keyField, TMemTable& data,
                                 QStringList& todos, bool importing, const TMemTable* mirror)
{
    if (!data.Active())
        return false;
    const QChar etx(ETX);
    // TBulkPass includes rows the filter hides and, on return or on a throw, brings back the
    // current row and the filter.
    TBulkPass pass(data);
    const TField& status = data.FieldByName(kStatus);
    const TField& key = data.FieldByName(keyField);
    const bool tracing = TWriteTrace::Active();
    QStringList lines;
    TWriteLines described;
    for (; !data.Eof(); data.Next()) {
        int s = status.AsInteger();
        // The callback runs only when importing or for changed and deleted rows. New and unchanged
        // rows outside an import keep their status, whatever the module holds.
        const TModuleRow onModule = g_ModuleRows && (importing || s == 2 || s == 3)
                                      ? g_ModuleRows(tableName, key.AsString(), importing)
                                      : TModuleRow::Unknown;
        // Traced cases while importing: STATUS 0 or 2 with the row Held becomes 2 (MOD); otherwise
        // it becomes 1 (ADD). A 3 that is not Held becomes 0 and is skipped.
        if (importing) {
            if (s == 0 || s == 2)
                s = onModule == TModuleRow::Held ? 2 : 1;
            else if (s == 3 && onModule != TModuleRow::Held)
                s = 0;
        } else if ((s == 2 || s == 3) && onModule == TModuleRow::Missing) {
            // Outside an import, a changed row the module lacks becomes an ADD, and a deletion of
            // such a row is dropped.
            s = s == 2 ? 1 : 0;
        }
        QString line;
        TWriteLine what;
        switch (s) {
        case 3:
            what.Kind = TWriteLine::wkDelete;
            what.Fields << key.FieldName();
            line = QStringLiteral("DEL") + etx + tableName + etx + Pair(tableName, key.FieldName(), key.AsString());
            break;
        case 2:
            what.Kind = TWriteLine::wkModify;
            // The MOD layout is "MOD", ETX, table, ETX, key pair, ETX, and then the pairs of the
            // tag-1 fields with no separator between them.
            line = QStringLiteral("MOD") + etx + tableName + etx + Pair(tableName, key.FieldName(), key.AsString()) + etx;
            for (const TField* f : data.Fields())
                if (f->Tag() == 1) {
                    line += Pair(tableName, f->FieldName(), LineValue(*f));
                    what.Fields << f->FieldName();
                }
            break;
        case 1:
            what.Kind = TWriteLine::wkAdd;
            line = QStringLiteral("ADD") + etx + tableName + etx;
            for (const TField* f : data.Fields())
                if (f->Tag() > 0) {
                    line += Pair(tableName, f->FieldName(), LineValue(*f));
                    what.Fields << f->FieldName();
                }
            break;
        default:
            // Status 0, or any other value, writes nothing, and no trace entry is built for it.
            continue;
        }
        lines.append(line);
        if (tracing) {
            what.Text = line;
            what.Table = tableName;
            what.Key = key.AsString();
            what.Data = &data;
            what.Row = data.GetBookmark();
            what.Mirror = mirror;
            described.append(what);
        }
    }
    todos.append(lines);
    TWriteTrace::Note(described);
    return !lines.isEmpty();
}

void TDBHelper::SetModuleRows(TModuleRows holds) { g_ModuleRows = std::move(holds); }

bool TDBHelper::VisitRow(TMemTable& table, const QString& field, const QVariant& value,
                         const std::function<void(TMemTable&)>& visit, bool allRows)
{
    if (!table.Active())
        return false;
    table.CheckBrowseMode();
    TDisableControlsGuard frozen(table);
    const bool wasFiltered = table.Filtered();
    // The bookmark is taken before the filter changes, so the row can be found again once the
    // filter is back.
    const TBookmark current = table.IsEmpty() ? 0 : table.GetBookmark();
    if (allRows)
        table.SetFiltered(false);
    bool found = false;
    // The catch block restores the cursor and filter just as the normal path does, then rethrows
    // the visit's exception to the caller.
    try {
        found = table.Locate(field, value);
        if (found)
            visit(table);
    } catch (...) {
        table.CheckBrowseMode();
        if (current && table.BookmarkValid(current))
            table.GotoBookmark(current);
        table.SetFiltered(wasFiltered);
        throw;
    }
    table.CheckBrowseMode();
    if (current && table.BookmarkValid(current))
        table.GotoBookmark(current);
    table.SetFiltered(wasFiltered);
    return found;
}

QStringList TDBHelper::DecodeRecord(const QString& record)
{
    // Example: "<0><AB><x>" becomes "<0<AB<x", then "0<AB<x", then splits into "0", "AB" and "x".
    // Values never hold "<" or ">", because ReservedPart refuses them on the way out.
    QString text = record;
    text.remove(QLatin1Char('>'));
    return text.mid(1).split(QLatin1Char('<'));
}

const QString& TReplyRow::Text(int position) const
{
    if (position < 0 || position >= m_Values.size())
        throw std::out_of_range(QStringLiteral("Reply row has no value %1 (%2 values)")
                                    .arg(position)
                                    .arg(m_Values.size())
                                    .toStdString());
    return m_Values[position];
}

int TReplyRow::Integer(int position) const
{
    const QString& text = Text(position);
    bool ok = false;
    // Base 10 only, so a value such as "0x10" fails. The error message shows at most the first 40
    // characters of the text.
    const int value = text.toInt(&ok, 10);
    if (!ok)
        throw std::invalid_argument(
            QStringLiteral("'%1' is not a valid integer value (value %2)").arg(text.left(40)).arg(position).toStdString());
    return value;
}
