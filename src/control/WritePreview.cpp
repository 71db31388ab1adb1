/*
 * Builds a dry run of the write and can undo its lines. Build asks the main module for the write
 * lines while a write trace gathers the lines the table writers described, pairs the two lists in
 * order, and turns each line into review entries through Describe, which sets the tool's value
 * beside the module's value as ReadValue finds it. Entries point back to their line by index, so
 * m_Lines must be complete before any Describe runs. Undo edits the table rows back to the
 * module's values through ChangeRow; this leaves the preview out of date until it is built again.
 */
#include "WritePreview.h"

#include "BaseDM.h"
#include "Common.Logger.h"
#include "Connection.Commands.h"
#include "DBHelper.h"
#include "MainDM.h"

#include <functional>

namespace {
const QString kStatus = QStringLiteral("STATUS");
const QString kName = QStringLiteral("NAME");

// A value as a line carries it (TDBHelper::LineValue), for values that are not in a current row.
QString LineText(const TField& field, const QVariant& value)
{
    // An invalid value gives an empty text; whether the module's value was found at all is kept
    // apart in HasOld and HasNew.
    if (!value.isValid())
        return QString();
    switch (field.DataType()) {
    case TFieldType::ftBoolean: return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    // Fifteen significant digits, so 0.1 reads "0.1" on both sides and old and new compare equal
    // as text.
    case TFieldType::ftFloat: return QString::number(value.toDouble(), 'g', 15);
    case TFieldType::ftDateTime: return value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    default: return value.toString();
    }
}

// Empty when the table has no such field, e.g. a table without NAME.
QString RowText(const TMemTable& table, TBookmark row, const QString& field)
{
    const TField* f = table.FindField(field);
    return f ? LineText(*f, table.BookmarkValue(row, f->Index())) : QString();
}

// Runs change on the row in edit state and posts it. The current row is changed where it stands
// (a row the window is editing stays in edit state); any other row is reached with the filter
// off, and the table comes back to its current row and filter afterwards.
void ChangeRow(TMemTable& table, TBookmark row, const std::function<void(TMemTable&)>& change)
{
    // The row already current and not being inserted is changed in place: from browse state it is
    // edited and posted, while a row the window holds in edit state gets the change and stays
    // unposted.
    if (table.State() != TDataSetState::dsInsert && table.GetBookmark() == row) {
        const bool browsing = table.State() == TDataSetState::dsBrowse;
        if (browsing)
            table.Edit();
        change(table);
        if (browsing)
            table.Post();
        return;
    }
    // Any pending edit or insert is left before the table moves to another row.
    table.CheckBrowseMode();
    TDisableControlsGuard frozen(table);
    const bool wasFiltered = table.Filtered();
    // Bookmark 0 stands for "no current row", so an empty table is not repositioned afterwards.
    const TBookmark current = table.IsEmpty() ? 0 : table.GetBookmark();
    // With the filter off, a row the filter hides can still be reached by its bookmark.
    table.SetFiltered(false);
    const auto restore = [&] {
        table.CheckBrowseMode();
        table.SetFiltered(wasFiltered);
        if (current && table.BookmarkValid(current))
            table.GotoBookmark(current);
    };
    try {
        table.GotoBookmark(row);
        table.Edit();
        change(table);
        table.Post();
    } catch (...) {
        if (table.State() == TDataSetState::dsEdit)
            table.Cancel();
        restore();
        throw;
    }
    restore();
}
} // namespace

TWritePreview TWritePreview::Build(TdmMain& main)
{
    // The flags are read before WriteLines; if it throws, the preview keeps them, with no lines
    // and the error text.
    TWritePreview p(main);
    p.m_FingerprintMismatch = main.FingerprintMismatch();
    p.m_FullRewrite = main.FullRewritePending();
    QStringList todos;
    TWriteTrace trace;
    try {
        todos = main.WriteLines(true);
    } catch (const TUnsafeValueError& e) {
        p.m_Error = e.Text();
        return p;
    }
    // These are the lines the trace gathered while WriteLines(true) ran.
    const TWriteLines& described = trace.Lines();
    qsizetype next = 0;
    for (const QString& text : todos) {
        if (next < described.size() && described[next].Text == text) {
            p.m_Lines << described[next++];
            continue;
        }
        // A line no writer described: shown as it is, never undone.
        LogMessage(ltWarning, QStringLiteral("Build (WritePreview)"), QStringLiteral("Line without description: ") + text.left(60));
        TWriteLine line;
        line.Kind = TWriteLine::wkReset;
        line.Text = text;
        // The table name is the second ETX-separated part of the line; it is empty if the line has
        // fewer parts.
        line.Table = Commands::Split(text, Commands::ETX).value(1);
        p.m_Lines << line;
    }
    // Changes are added in line order, so Changes() follows Lines().
    for (int i = 0; i < p.m_Lines.size(); ++i)
        p.Describe(i);
    return p;
}

QStringList TWritePreview::JobLines() const
{
    QStringList out;
    for (const TWriteLine& l : m_Lines)
        out << l.Text;
    return out;
}

QStringList TWritePreview::Commands() const
{
    QStringList out;
    for (const TWriteLine& l : m_Lines) {
        QString command = Commands::TodoCommand(l.Text);
        // Only one trailing CR LF is removed.
        if (command.endsWith(Commands::CRLF))
            command.chop(Commands::CRLF.size());
        out << command;
    }
    return out;
}

QStringList TWritePreview::Tables() const
{
    QStringList out;
    // Tables keep the order of their first line, and repeats are skipped.
    for (const TWriteLine& l : m_Lines)
        if (!out.contains(l.Table))
            out << l.Table;
    return out;
}

// The module's value comes from the first source the line has. A mirror table supplies its first
// row; a ReadField supplies that field of the data row for whatever field is asked; otherwise the
// read copy of the row, indexed by the table's field positions, is used. False means the module's
// value is unknown.
bool TWritePreview::ReadValue(const TWriteLine& line, const QString& field, QVariant* value) const
{
    if (line.Mirror) {
        const TField* f = line.Mirror->FindField(field);
        if (!f || !line.Mirror->Active() || line.Mirror->IsEmpty())
            return false;
        *value = line.Mirror->RowValue(0, f->Index());
        return true;
    }
    if (!line.Data)
        return false;
    if (!line.ReadField.isEmpty()) {
        const TField* f = line.Data->FindField(line.ReadField);
        if (!f)
            return false;
        *value = line.Data->BookmarkValue(line.Row, f->Index());
        return true;
    }
    const std::vector<QVariant>* copy = m_Main->ReadCopies().Row(line.Data, line.Row);
    const TField* f = line.Data->FindField(field);
    // The copy is indexed by the field's position in the table, so a field past its end has no
    // known value.
    if (!copy || !f || size_t(f->Index()) >= copy->size())
        return false;
    *value = (*copy)[size_t(f->Index())];
    return true;
}

void TWritePreview::Describe(int index)
{
    const TWriteLine& line = m_Lines[index];
    TWriteChange base;
    base.Line = index;
    base.Kind = line.Kind;
    base.Table = line.Table;
    base.Row = line.Key;
    // Property lines get no row name, because their Row is a property key.
    if (line.Data && line.Kind != TWriteLine::wkProperty && line.Data->FindField(kName))
        base.RowName = RowText(*line.Data, line.Row, kName);
    // Adds one entry for a field of the line. It returns false when the field is not in the table,
    // or when onlyChanged is set and the module's text equals the sent text.
    const auto fieldChange = [&](const QString& field, bool onlyChanged) {
        TWriteChange c = base;
        c.Field = field;
        const TField* f = line.Data ? line.Data->FindField(field) : nullptr;
        if (!f)
            return false;
        c.New = LineText(*f, line.Data->BookmarkValue(line.Row, f->Index()));
        c.HasNew = true;
        QVariant old;
        if (ReadValue(line, field, &old)) {
            c.Old = LineText(*f, old);
            c.HasOld = true;
        }
        if (onlyChanged && c.HasOld && c.Old == c.New)
            return false;
        m_Changes << c;
        return true;
    };
    switch (line.Kind) {
    case TWriteLine::wkReset:
    case TWriteLine::wkDelete:
        m_Changes << base;
        break;
    case TWriteLine::wkProperty:
    case TWriteLine::wkCell:
    case TWriteLine::wkAdd:
        for (const QString& field : line.Fields)
            fieldChange(field, false);
        break;
    case TWriteLine::wkModify: {
        bool any = false;
        for (const QString& field : line.Fields)
            any = fieldChange(field, true) || any;
        if (!any)
            m_Changes << base;   // marked changed, yet every value is the module's
        break;
    }
    }
}

bool TWritePreview::CanUndo(int index) const
{
    // After a full rewrite nothing can be undone, because every row is sent again whatever the
    // module holds.
    if (m_FullRewrite || index < 0 || index >= m_Lines.size())
        return false;
    const TWriteLine& line = m_Lines[index];
    // Row 0 is no row, and a reset line has no module state to return to.
    if (!line.Data || line.Row == 0 || line.Kind == TWriteLine::wkReset)
        return false;
    if (line.Kind == TWriteLine::wkAdd || line.Kind == TWriteLine::wkDelete)
        return true;
    QVariant old;
    // A changed row or property can only be undone if the module's value of its first field is
    // known.
    return !line.Fields.isEmpty() && ReadValue(line, line.Fields.first(), &old);
}

bool TWritePreview::Undo(int index, const QString& field)
{
    if (!CanUndo(index))
        return false;
    const TWriteLine& line = m_Lines[index];
    // A named field must be one of the line's fields. Property and cell lines still restore only
    // their first field.
    if (!field.isEmpty() && !line.Fields.contains(field))
        return false;
    TMemTable& t = *line.Data;
    const TModuleValues asTheModuleHasIt;
    switch (line.Kind) {
    case TWriteLine::wkAdd: {
        // The module never had the row: it goes.
        t.CheckBrowseMode();
        TDisableControlsGuard frozen(t);
        const bool wasFiltered = t.Filtered();
        const TBookmark current = t.IsEmpty() ? 0 : t.GetBookmark();
        t.SetFiltered(false);
        if (t.BookmarkValid(line.Row)) {
            t.GotoBookmark(line.Row);
            t.Delete();
        }
        t.SetFiltered(wasFiltered);
        if (current && t.BookmarkValid(current))
            t.GotoBookmark(current);
        break;
    }
    case TWriteLine::wkDelete: {
        QVariant old;
        const bool known = ReadValue(line, line.Fields.value(0), &old);
        ChangeRow(t, line.Row, [&](TMemTable& table) {
            // The restored row's STATUS depends on what is known of it. If the module's values are
            // unknown, it is sent again as new. If they are known, it is ssNone unless some module
            // field (tag ctModule) now differs from the module's value, which gives ssModified.
            int status = ssNew;
            if (known) {
                status = ssNone;
                for (const TField* f : table.Fields()) {
                    QVariant v;
                    if (f->Tag() == ctModule && ReadValue(line, f->FieldName(), &v) && LineText(*f, v) != LineText(*f, f->Value()))
                        status = ssModified;
                }
            }
            table.FieldByName(kStatus).SetAsInteger(status);
        });
        break;
    }
    case TWriteLine::wkModify:
        return UndoModify(line, field);
    case TWriteLine::wkProperty:
    case TWriteLine::wkCell: {
        QVariant old;
        if (!ReadValue(line, line.Fields.first(), &old))
            return false;
        ChangeRow(t, line.Row, [&](TMemTable& table) { table.FieldByName(line.Fields.first()).SetValue(old); });
        break;
    }
    case TWriteLine::wkReset:
        return false;
    }
    return true;
}

bool TWritePreview::UndoModify(const TWriteLine& line, const QString& field)
{
    // An empty field undoes every field of the line; otherwise only that one field is undone.
    const QStringList targets = field.isEmpty() ? line.Fields : QStringList{field};
    ChangeRow(*line.Data, line.Row, [&](TMemTable& table) {
        // A field counts as the module's when its text in the row equals the text of the module's
        // value; an unknown module value never counts.
        const auto same = [&](const QString& name) {
            QVariant v;
            const TField& f = table.FieldByName(name);
            return ReadValue(line, name, &v) && LineText(f, v) == LineText(f, f.Value());
        };
        QStringList keep;   // fields already at the module's value stay there
        for (const QString& name : line.Fields)
            if (same(name))
                keep << name;
        for (const QString& name : targets) {
            QVariant v;
            if (ReadValue(line, name, &v))
                table.FieldByName(name).SetValue(v);
        }
        // A change handler may have moved a partner field (a code given to an input makes it
        // reported): what was the module's value before the undo is again.
        for (const QString& name : keep + targets) {
            QVariant v;
            if (!same(name) && ReadValue(line, name, &v))
                table.FieldByName(name).SetValue(v);
        }
        // STATUS returns from ssModified to ssNone only when every field of the line equals the
        // module's value. Undoing field A while B still differs leaves the row modified.
        bool all = true;
        for (const QString& name : line.Fields)
            all = all && same(name);
        TField* status = table.FindField(kStatus);
        if (all && status && status->AsInteger() == ssModified)
            status->SetAsInteger(ssNone);
    });
    return true;
}

int TWritePreview::UndoAll()
{
    int undone = 0;
    // Lines are undone in order against the same m_Lines; the count includes only lines whose Undo
    // returned true.
    for (int i = 0; i < m_Lines.size(); ++i)
        if (Undo(i))
            ++undone;
    return undone;
}
