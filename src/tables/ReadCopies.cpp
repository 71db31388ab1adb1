/*
 * Keeps a snapshot per table of every row's field values, keyed by bookmark. Take refreshes one
 * table's snapshot and Row looks a single row up in it.
 */
#include "ReadCopies.h"

void TReadCopies::Take(const TMemTable& table)
{
    // operator[] creates the entry, so an inactive table ends up with an empty copy and Row
    // returns nullptr for all of its rows.
    QHash<TBookmark, std::vector<QVariant>>& rows = m_Tables[&table];
    rows.clear();
    if (!table.Active())
        return;
    for (TBookmark b : table.AllBookmarks()) {
        std::vector<QVariant> values;
        values.reserve(size_t(table.FieldCount()));
        for (int i = 0; i < table.FieldCount(); ++i)
            values.push_back(table.BookmarkValue(b, i));
        rows.insert(b, std::move(values));
    }
}

const std::vector<QVariant>* TReadCopies::Row(const TMemTable* table, TBookmark row) const
{
    const auto t = m_Tables.constFind(table);
    if (t == m_Tables.constEnd())
        return nullptr;
    const auto r = t->constFind(row);
    return r == t->constEnd() ? nullptr : &*r;
}
