#pragma once
// One table of the module: rows of column values in the module's column order, identifiers,
// capacity, and the row selection of the command language (filters and ranges).
//
// Row index: the 0-based position of a row in the table (or its storage slot, with the sparse
// slots variant). A select reports it before the row's values, and a "[+start,count]" range
// starts at that index, so a reader that continues from "last index + 1" never skips or repeats
// a row, with or without a filter.

#include "Sim.Command.h"
#include "Sim.Scenario.h"
#include "Sim.Schema.h"

#include <QList>
#include <QString>
#include <QStringList>

class TSimTable {
public:
    explicit TSimTable(const TSimTableSchema& schema);

    const TSimTableSchema& Schema() const { return m_Schema; }
    const QString& Name() const { return m_Schema.Name; }
    int Count() const { return int(m_Rows.size()); }
    int Capacity() const { return m_Capacity; }
    void SetCapacity(int capacity) { m_Capacity = capacity; }
    bool HasRoom() const { return Count() < m_Capacity; }
    // The scenario's choices where a module was free (ADD of an existing identifier, ...).
    void SetVariants(const TSimVariants& variants) { m_Variants = variants; }

    const QStringList& Row(int index) const { return m_Rows[index]; }
    QString Value(int index, const QString& lowerColumn) const;
    int FindUid(const QString& uid) const;   // -1 when absent or the table has no identifiers
    // Rows whose column equals the value, in table order.
    QList<int> FindAll(const QString& lowerColumn, const QString& value) const;

    // Reply text of one row: "<index><v1><v2>...".
    QString RowText(int index) const;

    // An identifier of the module's own form that no row uses.
    QString NextUid() const;

    // Checks a value against a column's type and width; empty text on success, else the reason.
    QString CheckValue(int column, const QString& value) const;

    // Adds a row from field/value pairs; columns not named get their defaults, a missing
    // identifier is made by the module. An identifier that exists already replaces that row in
    // place (the module treats ADD as insert-or-replace by key), or, as the variants say, is
    // refused or added as a second row of that identifier. Returns the row index, or -1 with
    // the reason.
    int Add(const TSimRowData& pairs, QString* error);
    // Appends a row of complete values (module-made rows); no checks. Returns its index.
    int AppendRaw(const QStringList& values);
    // Sets fields of one row; false with the reason (unknown field, bad value, identifier taken).
    bool Modify(int index, const TSimRowData& pairs, QString* error);
    bool SetValue(int index, const QString& lowerColumn, const QString& value, QString* error);
    void Remove(int index);
    void Clear()
    {
        m_Rows.clear();
        m_Slots.clear();
    }
    // The row index a reply shows for a row: its position, or its storage slot (sparse slots).
    int IndexOf(int position) const { return Sparse() ? m_Slots[position] : position; }
    // Sparse slots: spreads the rows over the table's slots, leaving a free slot before each of
    // the first rows while there are free slots (rows loaded from a scenario).
    void Spread();

    // Rows matching every "=" term of the filter, in table order. False when a term names a
    // column the table does not have.
    bool Matching(const QList<TSimFilterTerm>& filter, QList<int>* rows, QString* error) const;
    // The rows a filter and a range select, in table order.
    bool Select(const QList<TSimFilterTerm>& filter, const TSimRange& range, QList<int>* rows,
                QString* error) const;

private:
    bool Sparse() const { return m_Variants.RowSlots == TSimVariants::rsSparse; }
    // Inserts a row in slot order (sparse: the lowest free slot, or after the last one).
    int Insert(const QStringList& values, bool reuseSlot);

    TSimTableSchema m_Schema;
    TSimVariants m_Variants;
    int m_Capacity = 0;
    QList<QStringList> m_Rows;
    QList<int> m_Slots;   // per row its slot, ascending; kept in step with m_Rows
};
