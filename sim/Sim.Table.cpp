/*
 * Keeps one table's rows as lists of column texts in schema order, with a parallel list of storage
 * slots that only matters in the sparse variant. Add and Modify check field/value pairs through
 * ColumnIndex and CheckValue before any row changes, while AppendRaw takes module-made rows
 * unchecked. Both place rows through Insert, which keeps the slots ascending. Select narrows rows
 * with Matching, then applies an optional positioning term and the range kind. RowText renders a
 * chosen row with the index IndexOf reports.
 */
#include "Sim.Table.h"

#include <QRegularExpression>

TSimTable::TSimTable(const TSimTableSchema& schema)
    : m_Schema(schema), m_Capacity(schema.DefaultCapacity)
{
}

// An unknown column or an out-of-range index gives an empty string, which looks the same as a
// stored empty value.
QString TSimTable::Value(int index, const QString& lowerColumn) const
{
    const int c = m_Schema.ColumnIndex(lowerColumn);
    if (index < 0 || index >= m_Rows.size() || c < 0)
        return QString();
    return m_Rows[index].value(c);
}

// Compares column 0 exactly and returns the first hit, so when the variants allow duplicate
// identifiers the earliest row wins.
int TSimTable::FindUid(const QString& uid) const
{
    if (!m_Schema.HasUid())
        return -1;
    for (int i = 0; i < m_Rows.size(); ++i)
        if (m_Rows[i].value(0) == uid)
            return i;
    return -1;
}

QList<int> TSimTable::FindAll(const QString& lowerColumn, const QString& value) const
{
    QList<int> found;
    const int c = m_Schema.ColumnIndex(lowerColumn);
    if (c < 0)
        return found;
    for (int i = 0; i < m_Rows.size(); ++i)
        if (m_Rows[i].value(c) == value)
            found.append(i);
    return found;
}

// The leading index comes from IndexOf, so with sparse slots a row at position 2 in slot 5 holding
// a and b reads "<5><a><b>". The index must be a valid position.
QString TSimTable::RowText(int index) const
{
    QString text = QLatin1Char('<') + QString::number(IndexOf(index)) + QLatin1Char('>');
    for (const QString& v : m_Rows[index])
        text += QLatin1Char('<') + v + QLatin1Char('>');
    return text;
}

QString TSimTable::NextUid() const
{
    // The number after the highest one in use of the module's own form, so identifiers are
    // never reused while their rows exist.
    int highest = 0;
    const QString& prefix = m_Schema.UidPrefix;
    for (const QStringList& r : m_Rows) {
        const QString uid = r.value(0);
        // Rows holding prefix+"0000000007" and prefix+"0000000012" make highest 12, so MakeUid
        // gets 13. Identifiers whose tail does not parse as a number are skipped.
        if (uid.startsWith(prefix)) {
            bool ok = false;
            const int n = uid.mid(prefix.size()).toInt(&ok);
            if (ok)
                highest = qMax(highest, n);
        }
    }
    return TSimSchema::MakeUid(prefix, highest + 1);
}

QString TSimTable::CheckValue(int column, const QString& value) const
{
    const TSimColumn& col = m_Schema.Columns[column];
    // Values holding the reply's framing characters are refused, since RowText wraps each value in
    // angle brackets.
    if (value.contains(QLatin1Char('<')) || value.contains(QLatin1Char('>')) || value.contains(QStringLiteral("::")))
        return QStringLiteral("value of %1 holds a separator").arg(col.Name);
    if (col.Integer && !value.isEmpty()) {
        // The pattern allows up to 10 digits, which is more than an int holds, so the range check
        // below still refuses "3000000000". Empty values skip this check.
        static const QRegularExpression re(QStringLiteral("^-?[0-9]{1,10}$"));
        bool ok = re.match(value).hasMatch();
        if (ok)
            value.toLongLong(&ok);
        if (!ok || value.toLongLong() > 2147483647LL || value.toLongLong() < -2147483648LL)
            return QStringLiteral("%1 is not an integer: '%2'").arg(col.Name, value);
    }
    if (col.MaxLength > 0 && value.size() > col.MaxLength)
        return QStringLiteral("%1 longer than %2").arg(col.Name).arg(col.MaxLength);
    return QString();
}

int TSimTable::Add(const TSimRowData& pairs, QString* error)
{
    // Every column starts at its default, so a pair list naming nothing still gives a full row.
    // The first bad pair returns -1 before any row changes. On failure error is written through,
    // so it must not be null.
    QStringList values;
    for (const TSimColumn& c : m_Schema.Columns)
        values << c.Default;
    QList<bool> named(m_Schema.Columns.size(), false);
    for (const auto& p : pairs) {
        const int c = m_Schema.ColumnIndex(p.first);
        if (c < 0) {
            *error = QStringLiteral("%1 has no column '%2'").arg(Name(), p.first);
            return -1;
        }
        const QString why = CheckValue(c, p.second);
        if (!why.isEmpty()) {
            *error = why;
            return -1;
        }
        values[c] = p.second;
        named[c] = true;
    }
    if (m_Schema.HasUid()) {
        // An identifier that is left out or given empty is made by NextUid. A given identifier is
        // kept as it is, even when it is not of the module's form.
        if (!named[0] || values[0].isEmpty())
            values[0] = NextUid();
        const int existing = FindUid(values[0]);
        if (existing >= 0 && m_Variants.AddExisting == TSimVariants::aeRefuse) {
            *error = QStringLiteral("identifier '%1' exists").arg(values[0]);
            return -1;
        }
        // Replacing happens before the capacity check, so an existing identifier can still be
        // replaced in a full table. With neither refuse nor replace, the row falls through and is
        // added as a second row of that identifier.
        if (existing >= 0 && m_Variants.AddExisting == TSimVariants::aeReplace) {
            m_Rows[existing] = values;
            return existing;
        }
    }
    if (m_Rows.size() >= m_Capacity) {
        *error = QStringLiteral("%1 is full (%2 rows)").arg(Name()).arg(m_Capacity);
        return -1;
    }
    // reuseSlot true lets a client-added row take the lowest free slot in the sparse variant.
    return Insert(values, true);
}

int TSimTable::Insert(const QStringList& values, bool reuseSlot)
{
    // Dense tables append, and each slot equals its position.
    if (!Sparse()) {
        m_Rows.append(values);
        m_Slots.append(int(m_Rows.size()) - 1);
        return int(m_Rows.size()) - 1;
    }
    int slot = m_Slots.isEmpty() ? 0 : m_Slots.last() + 1;
    if (reuseSlot) {
        // Scans the ascending slots for the first gap: slots 1,3,5 give 0, and slots 0,1,3 give 2.
        // Without reuse the row goes one after the last slot.
        slot = 0;
        for (int taken : m_Slots) {
            if (taken != slot)
                break;
            ++slot;
        }
    }
    // Walks back so m_Slots stays ascending and position order matches slot order.
    int at = int(m_Rows.size());
    while (at > 0 && m_Slots[at - 1] > slot)
        --at;
    m_Rows.insert(at, values);
    m_Slots.insert(at, slot);
    return at;
}

void TSimTable::Spread()
{
    if (!Sparse())
        return;
    // With capacity 10 and 3 rows, 7 slots are free and the rows get slots 1,3,5. With capacity 5
    // only 2 are free and the slots become 1,3,4. Row order is unchanged.
    const int free = qMax(0, m_Capacity - Count());
    for (int i = 0; i < m_Slots.size(); ++i)
        m_Slots[i] = i + qMin(i + 1, free);
}

int TSimTable::AppendRaw(const QStringList& values)
{
    // Short rows are padded with column defaults and longer ones are cut to the column count. Such
    // rows always go after the last slot.
    QStringList row = values;
    while (row.size() < m_Schema.Columns.size())
        row << m_Schema.Columns[row.size()].Default;
    // The module's own rows (events, log lines) go after the last one.
    return Insert(row.mid(0, m_Schema.Columns.size()), false);
}

bool TSimTable::Modify(int index, const TSimRowData& pairs, QString* error)
{
    // The index must be a valid position. The method works on a copy, so a failing pair leaves the
    // row untouched.
    QStringList values = m_Rows[index];
    for (const auto& p : pairs) {
        const int c = m_Schema.ColumnIndex(p.first);
        if (c < 0) {
            *error = QStringLiteral("%1 has no column '%2'").arg(Name(), p.first);
            return false;
        }
        const QString why = CheckValue(c, p.second);
        if (!why.isEmpty()) {
            *error = why;
            return false;
        }
        values[c] = p.second;
    }
    // A changed identifier must be non-empty and not used by any row. Keeping the same identifier
    // is always allowed.
    if (m_Schema.HasUid() && values[0] != m_Rows[index][0]) {
        if (values[0].isEmpty() || FindUid(values[0]) >= 0) {
            *error = QStringLiteral("identifier '%1' not usable").arg(values[0]);
            return false;
        }
    }
    m_Rows[index] = values;
    return true;
}

bool TSimTable::SetValue(int index, const QString& lowerColumn, const QString& value, QString* error)
{
    return Modify(index, TSimRowData{qMakePair(lowerColumn, value)}, error);
}

void TSimTable::Remove(int index)
{
    // An out-of-range index is ignored. The slot is removed in step, so the remaining rows keep
    // their slots and sparse tables get a gap.
    if (index >= 0 && index < m_Rows.size()) {
        m_Rows.removeAt(index);
        m_Slots.removeAt(index);
    }
}

bool TSimTable::Matching(const QList<TSimFilterTerm>& filter, QList<int>* rows, QString* error) const
{
    // Every term's field is checked, positioning terms included, but only "=" terms filter.
    // Results are appended to rows without clearing it, and an empty filter matches every row.
    QList<QPair<int, QString>> terms;
    for (const TSimFilterTerm& t : filter) {
        const int c = m_Schema.ColumnIndex(t.Field);
        if (c < 0) {
            *error = QStringLiteral("%1 has no column '%2'").arg(Name(), t.Field);
            return false;
        }
        if (!t.Positions)
            terms.append(qMakePair(c, t.Value));
    }
    for (int i = 0; i < m_Rows.size(); ++i) {
        bool ok = true;
        for (const auto& t : terms)
            if (m_Rows[i][t.first] != t.second) {
                ok = false;
                break;
            }
        if (ok)
            rows->append(i);
    }
    return true;
}

bool TSimTable::Select(const QList<TSimFilterTerm>& filter, const TSimRange& range, QList<int>* rows,
                       QString* error) const
{
    QList<int> matching;
    if (!Matching(filter, &matching, error))
        return false;

    // A "<field@value>" term puts the start on the first row holding that value; with no such
    // row nothing is selected.
    int position = 0;
    bool positioned = false;
    // Only the first positioning term counts. Its position is a table position from FindAll, not a
    // reported index.
    for (const TSimFilterTerm& t : filter) {
        if (!t.Positions)
            continue;
        const QList<int> at = FindAll(t.Field, t.Value);
        if (at.isEmpty() && m_Variants.PositionMiss == TSimVariants::pmError) {
            *error = QStringLiteral("no row holds %1 '%2'").arg(t.Field, t.Value);
            return false;
        }
        // With the other miss variant, a missing value selects nothing and still succeeds.
        if (at.isEmpty())
            return true;
        position = at.first();
        positioned = true;
        break;
    }

    QList<int> from;
    for (int r : matching)
        if (!positioned || r >= position)
            from.append(r);

    switch (range.Kind) {
    case rkAll:
        *rows = from;
        break;
    case rkPositioned:
        *rows = from.mid(0, range.Count);
        break;
    // The comparison uses the reported index from IndexOf, which is the slot in sparse tables,
    // against Start.
    case rkForward: {
        QList<int> after;
        for (int r : matching)
            if (IndexOf(r) >= range.Start)
                after.append(r);
        *rows = after.mid(0, range.Count);
        break;
    }
    case rkBackward: {
        // Takes the last Start matching rows. With 10 matching, Start 3 and Count 2, first is 7,
        // which gives matching[7] and matching[8].
        const int first = qMax(0, int(matching.size()) - range.Start);
        *rows = matching.mid(first, range.Count);
        break;
    }
    }
    return true;
}
