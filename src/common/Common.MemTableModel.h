#pragma once
// Item model over a TMemTable for grids and editors: one model row per visible table row, one
// column per field. It follows every change of the table (rows inserted, removed or changed,
// open, close, filter, load, and the one reset after a bulk update under DisableControls).
// Edits through setData go through the table's own Edit/Post, so the change handlers, the
// BeforePost checks and the filter apply exactly as for code.

#include "Common.MemTable.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QPointer>

class TMemTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TMemTableModel(TMemTable* table, QObject* parent = nullptr);

    TMemTable* Table() const { return m_Table; }
    void SetTable(TMemTable* table);
    TField* Field(int column) const;
    int ColumnOf(const QString& fieldName) const;   // -1 when the table has no such field

    // Header text of a field's column; the field name when none is set.
    void SetCaption(const QString& fieldName, const QString& caption);
    QString Caption(int column) const;

    // A read-only model refuses every edit; single fields refuse through TField::ReadOnly.
    bool ReadOnly() const { return m_ReadOnly; }
    void SetReadOnly(bool readOnly) { m_ReadOnly = readOnly; }

    // The table's current row as a model row (-1 when none); setting it moves the table.
    int CurrentRow() const;
    void SetCurrentRow(int row);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    // Display: the value (null and blobs show nothing, booleans show as check boxes);
    // Edit: the value; CheckState: booleans; TextAlignment: numbers to the right.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Makes the row current, then Edit, SetValue, Post (only SetValue when that row is already
    // being edited or inserted). False when the value does not convert or the table refuses
    // the value or the row; the row is then left as it was and EditRefused tells why.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

signals:
    void CurrentRowChanged(int row);
    // An edit through setData was refused; reason is the refusal's text for the user.
    void EditRefused(const QModelIndex& index, const QString& reason);

private:
    void Attach();
    bool IsCell(const QModelIndex& index) const;

    QPointer<TMemTable> m_Table;
    QHash<QString, QString> m_Captions;   // case-folded field name -> caption
    bool m_ReadOnly = false;
};
