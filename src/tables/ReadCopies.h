#pragma once
// The rows of the configuration tables as last read from or written to the module, for the
// tables whose changes are known only by their row status: what a change is undone to, and the
// old value a review of the write shows. Rows are known by bookmark, which no other row ever
// takes, so a table emptied and filled again simply has no copy of its new rows.

#include "Common.MemTable.h"

#include <QHash>

#include <vector>

class TReadCopies {
public:
    // Copies every row of the table, hidden ones included, replacing an earlier copy.
    void Take(const TMemTable& table);
    void Clear() { m_Tables.clear(); }
    // The values of the row as copied, by field index; nullptr when the row was not there.
    const std::vector<QVariant>* Row(const TMemTable* table, TBookmark row) const;

private:
    QHash<const TMemTable*, QHash<TBookmark, std::vector<QVariant>>> m_Tables;
};
