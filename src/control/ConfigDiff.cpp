/*
 * Freezes configuration tables into plain text and compares two such snapshots. Add turns each row
 * of a TMemTable into a key plus a map of its module-owned column values, and OfPackageTables does
 * this for every package member. CompareConfigurations walks the tables of both sides, then the
 * rows, then the fields, and reports changed values and rows that only one side has. Every value
 * is compared as text, so types never matter.
 */
#include "ConfigDiff.h"

#include "Common.MemTable.h"
#include "ConfigPackage.h"

#include <QFileInfo>

namespace {
// Tags of the columns that come from the module: its columns and the properties its parameter
// lock fixes. Local fields (0) and the shadows of locked properties (10) are the program's own.
bool IsModuleColumn(const TField& f) { return f.Tag() == 1 || f.Tag() == 11; }

// A null or invalid value becomes an empty string, so "null" and "empty" never show up as a
// difference.
QString Text(const QVariant& v)
{
    if (!v.isValid() || v.isNull())
        return QString();
    return v.toString();
}
} // namespace

void TConfigSnapshot::Add(const QString& name, const TMemTable& table)
{
    TTable t;
    // An inactive table is still added, but with no rows, so the other side's rows all count as
    // existing only there.
    if (table.Active()) {
        const TField* uid = table.FindField(QStringLiteral("UID"));
        for (int row = 0; row < table.RecordCount(); ++row) {
            QString key = uid ? Text(table.RowValue(row, uid->Index())) : QString();
            // Without a UID column, or with an empty UID, a row is keyed by its 1-based position,
            // so the third row becomes "#3". Duplicate keys become "A~2", "A~3", and so on, always
            // built from the part before "~". Duplicates on both sides therefore pair up by how
            // often the key has occurred.
            if (key.isEmpty())
                key = QStringLiteral("#%1").arg(row + 1);
            // Two rows with one identifier would hide each other: keep both apart.
            for (int n = 2; t.Rows.contains(key); ++n)
                key = key.section(QLatin1Char('~'), 0, 0) + QStringLiteral("~%1").arg(n);
            // Only columns tagged 1 or 11 are kept, so local fields can never produce a
            // difference.
            QMap<QString, QString> values;
            for (const TField* f : table.Fields())
                if (IsModuleColumn(*f))
                    values.insert(f->FieldName(), Text(table.RowValue(row, f->Index())));
            t.RowOrder << key;
            t.Rows.insert(key, values);
        }
    }
    // Adding a name again keeps its first place in TableOrder but replaces its rows.
    if (!Tables.contains(name))
        TableOrder << name;
    Tables.insert(name, t);
}

TConfigSnapshot TConfigSnapshot::OfPackageTables()
{
    TConfigSnapshot s;
    for (const TConfigPackage::TMember& m : TConfigPackage::Members())
        s.Add(QFileInfo(m.FileName).completeBaseName(), *m.Table);
    return s;
}

QList<TConfigDifference> CompareConfigurations(const TConfigSnapshot& left, const TConfigSnapshot& right)
{
    QList<TConfigDifference> out;
    // Tables are taken in the left side's order, followed by the tables only the right side has.
    QStringList tables = left.TableOrder;
    for (const QString& t : right.TableOrder)
        if (!tables.contains(t))
            tables << t;
    // A side that lacks a table is compared as this empty table, so all rows on the other side are
    // reported as existing only there.
    static const TConfigSnapshot::TTable empty;
    for (const QString& table : tables) {
        const TConfigSnapshot::TTable& l = left.Tables.contains(table) ? left.Tables[table] : empty;
        const TConfigSnapshot::TTable& r = right.Tables.contains(table) ? right.Tables[table] : empty;
        for (const QString& row : l.RowOrder) {
            const auto& lv = l.Rows[row];
            if (!r.Rows.contains(row)) {
                out << TConfigDifference{TConfigDifference::dkOnlyLeft, table, row, QString(), QString(), QString()};
                continue;
            }
            const auto& rv = r.Rows[row];
            // The fields are the left side's keys in QMap order, followed by the keys only the
            // right side has. value() returns an empty string for a missing field, so a missing
            // field and an empty one compare as equal.
            QStringList fields = lv.keys();
            for (const QString& f : rv.keys())
                if (!fields.contains(f))
                    fields << f;
            for (const QString& f : fields) {
                const QString a = lv.value(f), b = rv.value(f);
                if (a != b)
                    out << TConfigDifference{TConfigDifference::dkChanged, table, row, f, a, b};
            }
        }
        // Rows found only on the right come after all of the left side's rows for that table, in
        // the right side's order.
        for (const QString& row : r.RowOrder)
            if (!l.Rows.contains(row))
                out << TConfigDifference{TConfigDifference::dkOnlyRight, table, row, QString(), QString(), QString()};
    }
    return out;
}
