/*
 * Adapts a TMemTable to Qt's flat table model. Row and column counts come straight from the
 * table's record and field counts, and data, flags and setData pick the field for the column and
 * vary by its data type. Attach relays each table signal to the matching begin/end model call, so
 * the model's counts change only inside those pairs; SetTable and the table's destruction wrap the
 * switch in a model reset. setData converts the value through the field and skips unchanged
 * values; otherwise it runs the table's browse-mode check, Edit and Post, and reports any refusal
 * through EditRefused. Captions are kept by case-folded field name and are not cleared by
 * SetTable.
 */
#include "Common.MemTableModel.h"

#include <stdexcept>

TMemTableModel::TMemTableModel(TMemTable* table, QObject* parent) : QAbstractTableModel(parent), m_Table(table)
{
    // Attach connects nothing for a null table, which leaves a model with no rows or columns.
    Attach();
}

void TMemTableModel::SetTable(TMemTable* table)
{
    if (table == m_Table)
        return;
    // The reset brackets the pointer swap, so views drop what they cached of the old table before
    // they read counts from the new one.
    beginResetModel();
    // A null signal and a null slot remove every connection from the old table to this model,
    // lambdas included, so the old table can no longer drive begin/end calls.
    if (m_Table)
        disconnect(m_Table, nullptr, this, nullptr);
    m_Table = table;
    Attach();
    endResetModel();
}

void TMemTableModel::Attach()
{
    TMemTable* t = m_Table;
    if (!t)
        return;
    // Each about-to/done pair of table signals maps onto one of Qt's begin/end pairs, so the table
    // must emit both halves in order for the model's counts to stay consistent.
    connect(t, &TMemTable::RowsAboutToBeInserted, this,
            [this](int first, int last) { beginInsertRows(QModelIndex(), first, last); });
    connect(t, &TMemTable::RowsInserted, this, [this] { endInsertRows(); });
    connect(t, &TMemTable::RowsAboutToBeRemoved, this,
            [this](int first, int last) { beginRemoveRows(QModelIndex(), first, last); });
    connect(t, &TMemTable::RowsRemoved, this, [this] { endRemoveRows(); });
    connect(t, &TMemTable::RowChanged, this, [this](int row, int field) {
        const int columns = columnCount();
        if (columns == 0 || row < 0 || row >= rowCount())
            return;
        // A negative field means the whole row. For 5 columns, RowChanged(3, -1) gives dataChanged
        // over (3,0)..(3,4), while RowChanged(3, 2) covers only (3,2).
        emit dataChanged(index(row, field < 0 ? 0 : field), index(row, field < 0 ? columns - 1 : field));
    });
    connect(t, &TMemTable::AboutToBeReset, this, [this] { beginResetModel(); });
    connect(t, &TMemTable::Reset, this, [this] { endResetModel(); });
    connect(t, &TMemTable::CurrentChanged, this, [this](int row) { emit CurrentRowChanged(row); });
    // The table empties itself (with a reset) in its destructor; here only the pointer goes.
    connect(t, &QObject::destroyed, this, [this] {
        // The reset encloses the pointer clearing, so views forget every row before rowCount turns
        // 0.
        beginResetModel();
        m_Table = nullptr;
        endResetModel();
    });
}

TField* TMemTableModel::Field(int column) const
{
    // A missing table or an out-of-range column gives null, which callers treat as no field.
    if (!m_Table || column < 0 || column >= m_Table->FieldCount())
        return nullptr;
    return m_Table->Fields()[size_t(column)];
}

int TMemTableModel::ColumnOf(const QString& fieldName) const
{
    const TField* f = m_Table ? m_Table->FindField(fieldName) : nullptr;
    return f ? f->Index() : -1;
}

void TMemTableModel::SetCaption(const QString& fieldName, const QString& caption)
{
    // The caption is stored even when no current column has that field, and "Name" and "NAME"
    // share one entry; the header is refreshed only for an existing column.
    m_Captions.insert(fieldName.toCaseFolded(), caption);
    const int column = ColumnOf(fieldName);
    if (column >= 0)
        emit headerDataChanged(Qt::Horizontal, column, column);
}

QString TMemTableModel::Caption(int column) const
{
    const TField* f = Field(column);
    if (!f)
        return QString();
    return m_Captions.value(f->FieldName().toCaseFolded(), f->FieldName());
}

// RecNo is 1-based, with 0 or less meaning no record: RecNo 1 gives row 0, and RecNo 0 gives -1.
int TMemTableModel::CurrentRow() const { return m_Table && m_Table->RecNo() > 0 ? m_Table->RecNo() - 1 : -1; }

void TMemTableModel::SetCurrentRow(int row)
{
    // A closed table or an out-of-range row is ignored silently; row 4 sets RecNo 5.
    if (m_Table && m_Table->Active() && row >= 0 && row < m_Table->RecordCount())
        m_Table->SetRecNo(row + 1);
}

// Views and testers ask with invalid indexes on purpose: answer quietly (checkIndex would warn).
bool TMemTableModel::IsCell(const QModelIndex& index) const
{
    // Checks that the index belongs to this model and is a top-level cell within the current
    // counts.
    return index.isValid() && index.model() == this && !index.parent().isValid() && index.row() < rowCount()
        && index.column() < columnCount();
}

int TMemTableModel::rowCount(const QModelIndex& parent) const
{
    // A flat model: a valid parent has no children.
    return parent.isValid() || !m_Table ? 0 : m_Table->RecordCount();
}

int TMemTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() || !m_Table ? 0 : m_Table->FieldCount();
}

QVariant TMemTableModel::data(const QModelIndex& index, int role) const
{
    if (!IsCell(index))
        return QVariant();
    const TField* f = Field(index.column());
    if (!f)
        return QVariant();
    const TFieldType type = f->DataType();
    switch (role) {
    case Qt::DisplayRole:
        // Booleans are shown through CheckStateRole and blobs not at all, so their display text is
        // empty.
        if (type == TFieldType::ftBoolean || type == TFieldType::ftBlob)
            return QVariant();
        return m_Table->RowValue(index.row(), index.column());
    case Qt::EditRole:
        return m_Table->RowValue(index.row(), index.column());
    case Qt::CheckStateRole:
        if (type != TFieldType::ftBoolean)
            return QVariant();
        return int(m_Table->RowValue(index.row(), index.column()).toBool() ? Qt::Checked : Qt::Unchecked);
    case Qt::TextAlignmentRole:
        if (type == TFieldType::ftInteger || type == TFieldType::ftFloat)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant();
    default:
        return QVariant();
    }
}

QVariant TMemTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal) {
        if (role != Qt::DisplayRole || section < 0 || section >= columnCount())
            return QVariant();
        return Caption(section);
    }
    // Vertical headers keep the base class's row numbering.
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags TMemTableModel::flags(const QModelIndex& index) const
{
    if (!IsCell(index))
        return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    const TField* f = Field(index.column());
    // With no field, a read-only model or a read-only field, the cell stays selectable but not
    // editable.
    if (!f || m_ReadOnly || f->ReadOnly())
        return result;
    return result | (f->DataType() == TFieldType::ftBoolean ? Qt::ItemIsUserCheckable : Qt::ItemIsEditable);
}

bool TMemTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!IsCell(index))
        return false;
    TMemTable* table = m_Table;
    TField* f = Field(index.column());
    if (!f || m_ReadOnly || f->ReadOnly())
        return false;
    QVariant wanted = value;
    if (role == Qt::CheckStateRole) {
        if (f->DataType() != TFieldType::ftBoolean)
            return false;
        // The check state becomes a bool: Qt::Checked gives true, and Unchecked or
        // PartiallyChecked give false.
        wanted = value.toInt() == int(Qt::Checked);
    } else if (role != Qt::EditRole && role != Qt::DisplayRole) {
        return false;
    }

    QVariant converted;
    try {
        converted = f->ConvertValue(wanted);
    } catch (const std::invalid_argument& e) {
        emit EditRefused(index, QString::fromUtf8(e.what()));
        return false;
    }
    // A grid commits every editor it opened; an unchanged value must not post the row (and
    // an emptied null text stays null), or a change handler would mark the row modified.
    const QVariant current = table->RowValue(index.row(), index.column());
    // For example, a null string cell whose editor commits "" counts as the same and returns true
    // without posting.
    const bool same = current.isValid()
        ? converted.isValid() && current == converted
        : !converted.isValid() || (f->DataType() == TFieldType::ftString && converted.toString().isEmpty());
    if (same)
        return true;

    const bool editing = table->State() == TDataSetState::dsInsert || table->State() == TDataSetState::dsEdit;
    // ownEdit is false only when the table is already editing or inserting this very row; the
    // value then goes into that pending row, and posting stays with whoever started it.
    const bool ownEdit = !(editing && table->RecNo() - 1 == index.row());
    TBookmark row = 0;
    if (ownEdit) {
        // Posting another pending row may hide it and shift the rows: find ours again. A
        // refused post leaves that row pending, not ours to cancel.
        row = table->RowBookmark(index.row());
        try {
            // Any exception here is reported as refused, and the other row's state is left as the
            // table left it.
            table->CheckBrowseMode();
        } catch (const std::exception& e) {
            emit EditRefused(index, QString::fromUtf8(e.what()));
            return false;
        }
        // When the bookmark no longer leads to a row, the edit is dropped without EditRefused.
        if (!table->BookmarkValid(row))
            return false;
    }
    try {
        if (ownEdit) {
            table->GotoBookmark(row);
            table->Edit();
        }
        f->SetValue(converted);
        if (ownEdit)
            table->Post();
        return true;
    } catch (const std::exception& e) {
        // Only an edit this call opened is cancelled; a pending edit that belongs to someone else
        // is left alone.
        if (ownEdit && (table->State() == TDataSetState::dsEdit || table->State() == TDataSetState::dsInsert))
            table->Cancel();
        emit EditRefused(index, QString::fromUtf8(e.what()));
        return false;
    }
}
