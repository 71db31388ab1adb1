/*
 * Shows a TMemTable read-only in a tree view: TMemTableModel wraps the table, and TGridModel
 * filters, sorts and optionally groups its rows into a flat list or a two-level tree of group rows
 * and data rows. TGridTree reserves a top viewport margin where it stacks the band header, the
 * column header and the filter row, and TGridDelegate draws centred check boxes, coloured selected
 * cells and copy buttons. TGridView wires these together. Filter editors feed a timer that pushes
 * their text into the model, and each model rebuild resets the sort indicator, expansion,
 * selection, footer and overlay positions. The selection and the table's current row follow each
 * other, with m_Syncing breaking the echo, and the column layout can be stored in and restored
 * from an ini file.
 */
#include "GridView.h"

#include "Common.IniFile.h"
#include "Common.Messages.h"
#include "Ui.Icons.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyleOptionHeader>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

// ---------------------------------------------------------------------------------------------
// TGridModel

namespace {
// Without grouping every data row also carries this id, so an id of 0 alone does not mark a group
// row.
constexpr quintptr kGroupRow = 0;   // internal id of group rows; data rows carry group + 1

// Returns a negative, zero or positive result. Null or invalid values sort before all others, and
// two strings compare without letter case ("abc" before "ABD"). Any other pair uses
// QVariant::compare.
int CompareVariants(const QVariant& a, const QVariant& b)
{
    const bool an = !a.isValid() || a.isNull();
    const bool bn = !b.isValid() || b.isNull();
    if (an || bn)
        return an == bn ? 0 : (an ? -1 : 1);
    if (a.typeId() == QMetaType::QString && b.typeId() == QMetaType::QString)
        return QString::compare(a.toString(), b.toString(), Qt::CaseInsensitive);
    // Unordered (for example a number against a string) falls through to a case-insensitive
    // comparison of the two values' text.
    const QPartialOrdering o = QVariant::compare(a, b);
    if (o == QPartialOrdering::Less)
        return -1;
    if (o == QPartialOrdering::Greater)
        return 1;
    if (o == QPartialOrdering::Equivalent)
        return 0;
    return QString::compare(a.toString(), b.toString(), Qt::CaseInsensitive);
}
} // namespace

// Any structural change of the source rebuilds the whole mapping. Value changes go through
// SourceDataChanged, which rebuilds only when they can move rows, and header changes pass straight
// on because columns map one to one.
TGridModel::TGridModel(TMemTableModel* source, QObject* parent) : QAbstractItemModel(parent), m_Source(source)
{
    connect(source, &QAbstractItemModel::modelReset, this, &TGridModel::Rebuild);
    connect(source, &QAbstractItemModel::rowsInserted, this, &TGridModel::Rebuild);
    connect(source, &QAbstractItemModel::rowsRemoved, this, &TGridModel::Rebuild);
    connect(source, &QAbstractItemModel::layoutChanged, this, &TGridModel::Rebuild);
    connect(source, &QAbstractItemModel::dataChanged, this, &TGridModel::SourceDataChanged);
    connect(source, &QAbstractItemModel::headerDataChanged, this, &QAbstractItemModel::headerDataChanged);
    Rebuild();
}

// A column below 0 means no grouping. An unchanged column returns early to avoid a needless model
// reset.
void TGridModel::SetGroupColumn(int column)
{
    if (column == m_GroupColumn)
        return;
    m_GroupColumn = column;
    Rebuild();
}

// Always rebuilds, even when nothing changed. A column of -1 is ignored, and Compare flips only
// the primary column for descending order; the then-column always sorts ascending.
void TGridModel::SetSort(int column, Qt::SortOrder order, int thenColumn)
{
    m_SortColumn = column;
    m_SortOrder = order;
    m_ThenColumn = thenColumn;
    Rebuild();
}

// Empty text removes the column's entry, so it no longer counts in Accepts or in
// SourceDataChanged's rebuild check.
void TGridModel::SetFilterText(int column, const QString& text)
{
    if (text.isEmpty())
        m_Filters.remove(column);
    else
        m_Filters.insert(column, text);
    Rebuild();
}

void TGridModel::SetWildcardFilter(bool on)
{
    m_Wildcard = on;
    Rebuild();
}

// Text columns get a leading %: typed "abc" becomes "%abc", a like-condition matching cells that
// end in "abc". On other columns "12" has no % or _ and must equal the cell, while "1%" matches
// cells starting with 1.
TGridModel::TFilterCondition TGridModel::WildcardCondition(const QString& typed, bool textColumn)
{
    TFilterCondition c;
    c.Value = textColumn ? QStringLiteral("%") + typed : typed;
    c.Like = c.Value.contains(QLatin1Char('%')) || c.Value.contains(QLatin1Char('_'));
    return c;
}

// Without wildcards the whole cell text must equal the value, ignoring case.
bool TGridModel::ConditionMatches(const QString& cell, const TFilterCondition& condition)
{
    if (!condition.Like)
        return cell.compare(condition.Value, Qt::CaseInsensitive) == 0;
    return FilterMatches(cell, condition.Value);
}

// Without % or _ the filter is a case-insensitive substring test ("ab" matches "CAB"). Otherwise %
// becomes any run of characters, _ becomes exactly one, all else is escaped, and the pattern must
// cover the whole cell: "a_c" matches "ABC" but not "abcd". DotMatchesEverything lets % span line
// breaks.
bool TGridModel::FilterMatches(const QString& cell, const QString& filter)
{
    if (filter.isEmpty())
        return true;
    if (!filter.contains(QLatin1Char('%')) && !filter.contains(QLatin1Char('_')))
        return cell.contains(filter, Qt::CaseInsensitive);
    QString pattern;
    for (const QChar c : filter) {
        if (c == QLatin1Char('%'))
            pattern += QStringLiteral(".*");
        else if (c == QLatin1Char('_'))
            pattern += QLatin1Char('.');
        else
            pattern += QRegularExpression::escape(QString(c));
    }
    const QRegularExpression re(QRegularExpression::anchoredPattern(pattern),
                                QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    return re.match(cell).hasMatch();
}

// The text the filters see: the cell callback's display value when it gives a valid one, else the
// source's display text, so filters match what the grid shows. Without a table it is empty.
QString TGridModel::CellText(int tableRow, int column) const
{
    const TMemTable* t = m_Source->Table();
    if (!t)
        return {};
    if (m_Cell) {
        const QVariant v = m_Cell(*t, tableRow, column, Qt::DisplayRole);
        if (v.isValid())
            return v.toString();
    }
    return m_Source->data(m_Source->index(tableRow, column), Qt::DisplayRole).toString();
}

// Every filter must match, and with no filters every row is accepted. In wildcard mode only
// columns whose field is ftString get the leading %; a column without a field counts as non-text.
bool TGridModel::Accepts(int tableRow) const
{
    const TMemTable* t = m_Source->Table();
    for (auto it = m_Filters.cbegin(); it != m_Filters.cend(); ++it) {
        const QString cell = CellText(tableRow, it.key());
        if (m_Wildcard) {
            const TField* f = t ? m_Source->Field(it.key()) : nullptr;
            if (!ConditionMatches(cell, WildcardCondition(it.value(), f && f->DataType() == TFieldType::ftString)))
                return false;
        } else if (!FilterMatches(cell, it.value())) {
            return false;
        }
    }
    return true;
}

// Sorts on raw row values, not on displayed text. Ties fall back to table row order, which keeps
// the comparator a strict order and equal keys in table order. It is only reached from Rebuild's
// sort, which has rows only when a table exists.
int TGridModel::Compare(int a, int b) const
{
    const TMemTable* t = m_Source->Table();
    for (int column : {m_SortColumn, m_ThenColumn}) {
        if (column < 0)
            continue;
        int c = CompareVariants(t->RowValue(a, column), t->RowValue(b, column));
        if (column == m_SortColumn && m_SortOrder == Qt::DescendingOrder)
            c = -c;
        if (c != 0)
            return c;
    }
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Resets the model and redoes everything from scratch: filter, sort, group, then the two maps from
// table row to group and position within it, which stay -1 for filtered-out rows. Example with no
// sort: group values B, A, B, A in rows 0-3 collect as B:{0,2}, A:{1,3}. After sorting the groups
// this gives A:{1,3}, B:{0,2}, m_GroupOfRow [1,0,1,0] and m_PosOfRow [0,0,1,1].
void TGridModel::Rebuild()
{
    beginResetModel();
    m_Groups.clear();
    const TMemTable* t = m_Source->Table();
    const int rows = t ? m_Source->rowCount() : 0;
    m_GroupOfRow.assign(size_t(rows), -1);
    m_PosOfRow.assign(size_t(rows), -1);
    m_RowCount = 0;
    std::vector<int> accepted;
    accepted.reserve(size_t(rows));
    for (int r = 0; r < rows; ++r)
        if (Accepts(r))
            accepted.push_back(r);
    if (m_SortColumn >= 0 || m_ThenColumn >= 0)
        std::stable_sort(accepted.begin(), accepted.end(), [this](int a, int b) { return Compare(a, b) < 0; });
    if (m_GroupColumn >= 0 && t) {
        // Groups are keyed by the value's text, so values with the same text share a group. The
        // stable sort on the group values keeps each group's rows in the order the row sort gave
        // them.
        QHash<QString, int> byKey;
        std::vector<TGroup> groups;
        for (int r : accepted) {
            const QVariant v = t->RowValue(r, m_GroupColumn);
            const QString key = v.toString();
            auto it = byKey.find(key);
            if (it == byKey.end()) {
                it = byKey.insert(key, int(groups.size()));
                groups.push_back({v, {}});
            }
            groups[size_t(*it)].Rows.push_back(r);
        }
        std::stable_sort(groups.begin(), groups.end(),
                         [](const TGroup& a, const TGroup& b) { return CompareVariants(a.Value, b.Value) < 0; });
        m_Groups = std::move(groups);
    } else {
        // Ungrouped, one valueless group holds every accepted row, and index and rowCount read
        // group 0 as the flat list.
        m_Groups.push_back({QVariant(), std::move(accepted)});
    }
    for (size_t g = 0; g < m_Groups.size(); ++g)
        for (size_t i = 0; i < m_Groups[g].Rows.size(); ++i) {
            m_GroupOfRow[size_t(m_Groups[g].Rows[i])] = int(g);
            m_PosOfRow[size_t(m_Groups[g].Rows[i])] = int(i);
            // m_RowCount counts data rows only, never group rows.
            ++m_RowCount;
        }
    endResetModel();
    // Sent after endResetModel, so listeners already see the new layout.
    emit Rebuilt();
}

void TGridModel::SourceDataChanged(const QModelIndex& from, const QModelIndex& to)
{
    // A change of a value that decides order, grouping or the filter moves rows.
    for (int c = from.column(); c <= to.column(); ++c)
        if (c == m_GroupColumn || c == m_SortColumn || c == m_ThenColumn || m_Filters.contains(c)) {
            Rebuild();
            return;
        }
    // Otherwise each table row is forwarded on its own, because a contiguous table range lands on
    // scattered grid positions. Rows that are filtered out give an invalid index and are skipped.
    for (int r = from.row(); r <= to.row(); ++r) {
        const QModelIndex a = IndexOfTableRow(r, from.column());
        if (a.isValid())
            emit dataChanged(a, IndexOfTableRow(r, to.column()));
    }
}

// Checks that grouping is on, because ungrouped data rows also carry kGroupRow.
bool TGridModel::IsGroupRow(const QModelIndex& index) const
{
    return index.isValid() && m_GroupColumn >= 0 && index.internalId() == kGroupRow;
}

// A grouped data row's id minus one is its group; ungrouped rows all sit in group 0. Group rows,
// invalid indexes and positions beyond the current groups give -1.
int TGridModel::TableRow(const QModelIndex& index) const
{
    if (!index.isValid() || IsGroupRow(index))
        return -1;
    const size_t g = m_GroupColumn >= 0 ? size_t(index.internalId() - 1) : 0;
    if (g >= m_Groups.size() || size_t(index.row()) >= m_Groups[g].Rows.size())
        return -1;
    return m_Groups[g].Rows[size_t(index.row())];
}

// The inverse of TableRow. It is invalid for rows that are filtered out or newer than the last
// Rebuild, and ungrouped rows get kGroupRow as index() gives them.
QModelIndex TGridModel::IndexOfTableRow(int tableRow, int column) const
{
    if (tableRow < 0 || size_t(tableRow) >= m_GroupOfRow.size() || m_GroupOfRow[size_t(tableRow)] < 0)
        return {};
    const int g = m_GroupOfRow[size_t(tableRow)];
    return createIndex(m_PosOfRow[size_t(tableRow)], column, m_GroupColumn >= 0 ? quintptr(g + 1) : kGroupRow);
}

// Ungrouped, all rows sit at the top level. Grouped, the top level holds the group rows (id 0),
// and only a group row has children, each carrying its parent's row plus one.
QModelIndex TGridModel::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0 || column < 0 || column >= columnCount())
        return {};
    if (m_GroupColumn < 0) {
        if (parent.isValid() || m_Groups.empty() || size_t(row) >= m_Groups[0].Rows.size())
            return {};
        return createIndex(row, column, kGroupRow);
    }
    if (!parent.isValid())
        return size_t(row) < m_Groups.size() ? createIndex(row, column, kGroupRow) : QModelIndex();
    if (!IsGroupRow(parent) || size_t(parent.row()) >= m_Groups.size()
        || size_t(row) >= m_Groups[size_t(parent.row())].Rows.size())
        return {};
    return createIndex(row, column, quintptr(parent.row() + 1));
}

// A data row's parent is the group row at its id minus one, in column 0.
QModelIndex TGridModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || m_GroupColumn < 0 || child.internalId() == kGroupRow)
        return {};
    return createIndex(int(child.internalId() - 1), 0, kGroupRow);
}

// Group rows report children only in column 0, where the tree view looks for them.
int TGridModel::rowCount(const QModelIndex& parent) const
{
    if (m_GroupColumn < 0)
        return parent.isValid() || m_Groups.empty() ? 0 : int(m_Groups[0].Rows.size());
    if (!parent.isValid())
        return int(m_Groups.size());
    if (IsGroupRow(parent) && parent.column() == 0 && size_t(parent.row()) < m_Groups.size())
        return int(m_Groups[size_t(parent.row())].Rows.size());
    return 0;
}

// Every parent, group rows included, has the source's full column set.
int TGridModel::columnCount(const QModelIndex&) const { return m_Source->columnCount(); }

// Group rows answer only display, font and background. Display is GroupText's result or "caption:
// value" of the group column. For data rows the cell callback is asked first for every role, and
// an invalid answer falls through to the source.
QVariant TGridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    if (IsGroupRow(index)) {
        const TGroup& g = m_Groups[size_t(index.row())];
        // The span shows the first visible column, whichever field that is.
        if (role == Qt::DisplayRole) {
            if (GroupText)
                return GroupText(g.Value);
            return m_Source->Caption(m_GroupColumn) + QStringLiteral(": ") + g.Value.toString();
        }
        if (role == Qt::FontRole) {
            QFont f = QApplication::font();
            f.setBold(true);
            return f;
        }
        if (role == Qt::BackgroundRole)
            return QApplication::palette().alternateBase();
        return {};
    }
    const int row = TableRow(index);
    if (row < 0)
        return {};
    if (m_Cell && m_Source->Table()) {
        const QVariant v = m_Cell(*m_Source->Table(), row, index.column(), role);
        if (v.isValid())
            return v;
    }
    return m_Source->data(m_Source->index(row, index.column()), role);
}

// Columns are the source's columns, so headers pass through unchanged.
QVariant TGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    return m_Source->headerData(section, orientation, role);
}

Qt::ItemFlags TGridModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Grids are read-only: a cell never opens an editor.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// ---------------------------------------------------------------------------------------------
// TGridDelegate

QRect TGridDelegate::ButtonRect(const QRect& cell)
{
    // A square at the cell's right edge, at most 22 pixels, centred vertically. A cell 30 high
    // gets side 22 and a top offset of 4; a cell 18 high gets side 16 and offset 1.
    const int side = std::min(cell.height() - 2, 22);
    return QRect(cell.right() - side, cell.top() + (cell.height() - side) / 2, side, side);
}

// Only the horizontal bits of the column's alignment replace the model's, so vertical alignment
// stays. Columns with no entry (value 0) keep the default.
void TGridDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    const Qt::Alignment a = ColumnAlign.value(index.column()) & Qt::AlignHorizontal_Mask;
    if (a)
        option->displayAlignment = (option->displayAlignment & ~Qt::AlignHorizontal_Mask) | a;
}

// A centre-aligned column with a check state draws the item without its indicator, then draws the
// indicator alone, centred in the cell, without focus. Only Qt::Checked draws as on, so a partial
// state draws off.
void TGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QVariant check = index.data(Qt::CheckStateRole);
    if (check.isValid() && (ColumnAlign.value(index.column()) & Qt::AlignHCenter)) {
        QStyleOptionViewItem o = option;
        initStyleOption(&o, index);
        const QWidget* w = o.widget;
        QStyle* style = w ? w->style() : QApplication::style();
        QRect box = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &o, w);
        box.moveCenter(option.rect.center());
        o.features &= ~QStyleOptionViewItem::HasCheckIndicator;
        style->drawControl(QStyle::CE_ItemViewItem, &o, painter, w);
        QStyleOptionViewItem c = o;
        c.rect = box;
        c.state = (c.state & ~QStyle::State_HasFocus)
                  | (check.toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off);
        style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &c, painter, w);
        return;
    }
    // With a button, the text area ends 2 pixels left of it so text does not run under the button.
    const bool button = HasCopyButton && HasCopyButton(index);
    QStyleOptionViewItem o = option;
    if (button)
        o.rect.setRight(ButtonRect(option.rect).left() - 2);
    // Cell colours must survive selection: a coloured cell keeps its colour with a frame.
    const QVariant bg = index.data(Qt::BackgroundRole);
    if (bg.isValid() && (option.state & QStyle::State_Selected)) {
        painter->fillRect(option.rect, bg.value<QBrush>());
        o.state &= ~QStyle::State_Selected;
        QStyledItemDelegate::paint(painter, o, index);
        painter->save();
        painter->setPen(option.palette.color(QPalette::Highlight));
        // The -1 adjustment keeps the frame's right and bottom lines inside the cell.
        painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
        painter->restore();
    } else {
        QStyledItemDelegate::paint(painter, o, index);
    }
    if (button) {
        QStyleOptionButton b;
        b.rect = ButtonRect(option.rect);
        b.icon = UiIcon(QStringLiteral("edit-copy"));
        b.iconSize = QSize(b.rect.width() - 6, b.rect.height() - 6);
        // Text stands in when the icon theme has no copy icon, so the button is never blank.
        if (b.icon.isNull())
            b.text = QStringLiteral("…");
        b.state = QStyle::State_Enabled | QStyle::State_Raised;
        QApplication::style()->drawControl(QStyle::CE_PushButton, &b, painter);
    }
}

// Only a release inside the button copies the cell's displayed text (callback text included),
// emits Copied and consumes the event. Other clicks in the cell go on to the base class as usual.
bool TGridDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                const QModelIndex& index)
{
    if (event->type() == QEvent::MouseButtonRelease && HasCopyButton && HasCopyButton(index)) {
        const auto* me = static_cast<QMouseEvent*>(event);
        if (ButtonRect(option.rect).contains(me->position().toPoint())) {
            const QString text = index.data(Qt::DisplayRole).toString();
            QApplication::clipboard()->setText(text);
            emit Copied(text);
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

// ---------------------------------------------------------------------------------------------
// The tree with the band header and the filter row between the header and the rows.

class TGridTree : public QTreeView {
public:
    explicit TGridTree(TGridView* grid) : QTreeView(grid), m_Grid(grid) {}
    // Margins for the band header and the filter row, and their places, now.
    void Relayout() { updateGeometries(); }

protected:
    // Stacks, from the top, the band header, the column header, the filter row and then the rows,
    // all inside the top viewport margin. With a header 24 high and a filter row 22 high and bands
    // set, the margin is 70. The bands then sit at 70 above the viewport, the header at 46 and the
    // filter row at 22. m_Placing stops the re-entry that setViewportMargins causes, and the null
    // check returns before the overlays exist and after the destructor clears them.
    void updateGeometries() override
    {
        QTreeView::updateGeometries();
        if (m_Placing || !m_Grid->m_FilterRow || !m_Grid->m_BandHeader)
            return;
        m_Placing = true;
        const int bands = m_Grid->m_Bands.empty() ? 0 : header()->sizeHint().height();
        const int filter = m_Grid->m_FilterVisible ? m_Grid->m_FilterRow->height() : 0;
        const int head = header()->isHidden() ? 0 : header()->sizeHint().height();
        const QMargins want(0, bands + head + filter, 0, 0);
        if (viewportMargins() != want)
            setViewportMargins(want);
        const QRect vg = viewport()->geometry();
        if (!header()->isHidden())
            header()->setGeometry(vg.left(), vg.top() - filter - head, vg.width(), head);
        m_Grid->m_BandHeader->setVisible(bands > 0);
        if (bands > 0)
            m_Grid->m_BandHeader->setGeometry(vg.left(), vg.top() - filter - head - bands, vg.width(), bands);
        m_Grid->m_FilterRow->setVisible(filter > 0);
        if (filter > 0)
            m_Grid->m_FilterRow->setGeometry(vg.left(), vg.top() - filter, vg.width(), filter);
        m_Grid->PlaceOverlays();
        m_Placing = false;
    }

    // Group rows are one bold caption across the whole row, whatever columns are shown.
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const auto* m = static_cast<const TGridModel*>(model());
        if (!m->IsGroupRow(index)) {
            QTreeView::drawRow(painter, option, index);
            return;
        }
        // Selected group rows take the highlight colours; the caption is inset 6 pixels on each
        // side.
        const bool selected = selectionModel() && selectionModel()->isSelected(index);
        const QRect r = option.rect;
        painter->save();
        painter->fillRect(r, selected ? palette().highlight() : palette().alternateBase());
        QFont f = font();
        f.setBold(true);
        painter->setFont(f);
        painter->setPen(palette().color(selected ? QPalette::HighlightedText : QPalette::Text));
        painter->drawText(r.adjusted(6, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft, index.data(Qt::DisplayRole).toString());
        painter->restore();
    }

    // Only horizontal scrolling moves section positions, so only then must filter cells and band
    // captions follow.
    void scrollContentsBy(int dx, int dy) override
    {
        QTreeView::scrollContentsBy(dx, dy);
        if (dx != 0 && m_Grid->m_FilterRow)
            m_Grid->PlaceOverlays();
    }

    // The empty hint also shows when filters hide every row, since rowCount counts only visible
    // top-level rows.
    void paintEvent(QPaintEvent* event) override
    {
        QTreeView::paintEvent(event);
        if (model() && model()->rowCount() == 0 && m_Grid->m_FilterRow) {
            QPainter p(viewport());
            p.setPen(palette().color(QPalette::PlaceholderText));
            p.drawText(viewport()->rect().adjusted(8, 8, -8, -8), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                       m_Grid->EmptyText());
        }
    }

    // PopupOpened goes first so listeners can adjust the menu. The auto-width check is refreshed
    // because SetColumnAutoWidth and RestoreLayout can change it without the menu.
    void contextMenuEvent(QContextMenuEvent* event) override
    {
        emit m_Grid->PopupOpened(m_Grid);
        m_Grid->m_AutoWidthAction->setChecked(m_Grid->m_ColumnAutoWidth);
        m_Grid->m_Menu->popup(event->globalPos());
    }

private:
    TGridView* m_Grid;
    bool m_Placing = false;
};

namespace {
// The band captions above the column header, each over the columns it holds.
class TBandHeader : public QWidget {
public:
    // Keeps a pointer to the grid's band list, so a later SetBands is seen at the next paint.
    TBandHeader(QHeaderView* header, const std::vector<TGridView::TBand>* bands, TGridView* grid, QWidget* parent)
        : QWidget(parent), m_Header(header), m_Bands(bands), m_Grid(grid)
    {
    }

protected:
    // Each band spans from its leftmost to its rightmost visible section, in viewport coordinates,
    // so it follows scrolling. A band over sections at x 0 (width 80) and x 80 (width 50) covers 0
    // to 130. Bands with no visible known field are skipped, and non-adjacent fields also cover
    // the sections between them.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        for (const TGridView::TBand& band : *m_Bands) {
            int left = INT_MAX, right = INT_MIN;
            for (const QString& f : band.Fields) {
                const int c = m_Grid->Column(f);
                if (c < 0 || m_Header->isSectionHidden(c))
                    continue;
                const int x = m_Header->sectionViewportPosition(c);
                left = std::min(left, x);
                right = std::max(right, x + m_Header->sectionSize(c));
            }
            if (left >= right)
                continue;
            QStyleOptionHeader o;
            o.initFrom(this);
            o.rect = QRect(left, 0, right - left, height());
            o.text = Msg(band.CaptionConstant);
            o.textAlignment = Qt::AlignCenter;
            o.position = QStyleOptionHeader::Middle;
            style()->drawControl(QStyle::CE_Header, &o, &p, this);
        }
    }

private:
    QHeaderView* m_Header;
    const std::vector<TGridView::TBand>* m_Bands;
    TGridView* m_Grid;
};
} // namespace

// ---------------------------------------------------------------------------------------------
// TGridView

TGridView::TGridView(const QString& name, TMemTable* table, QWidget* parent) : QWidget(parent)
{
    setObjectName(name);
    // The table model is read-only, and the tree's own sorting stays off because TGridModel sorts
    // on header clicks. The tree is created before the overlays, and its updateGeometries waits
    // until both exist.
    m_TableModel = new TMemTableModel(table, this);
    m_TableModel->SetReadOnly(true);
    m_Model = new TGridModel(m_TableModel, this);
    m_Tree = new TGridTree(this);
    m_Tree->setObjectName(name + QStringLiteral("Tree"));
    m_Tree->setModel(m_Model);
    m_Tree->setRootIsDecorated(false);
    m_Tree->setItemsExpandable(false);
    m_Tree->setAllColumnsShowFocus(true);
    m_Tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_Tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_Tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_Tree->setUniformRowHeights(true);
    m_Tree->setSortingEnabled(false);
    m_Tree->header()->setSectionsClickable(true);
    m_Tree->header()->setSortIndicatorShown(true);
    m_Tree->header()->setStretchLastSection(true);
    m_Tree->header()->setContextMenuPolicy(Qt::DefaultContextMenu);
    m_Delegate = new TGridDelegate(m_Tree);
    m_Tree->setItemDelegate(m_Delegate);
    connect(m_Delegate, &TGridDelegate::Copied, this, &TGridView::TextCopied);

    m_FilterRow = new QWidget(m_Tree);
    m_FilterRow->setObjectName(name + QStringLiteral("FilterRow"));
    // A throwaway line edit's size hint sets the height, so filter cells are as tall as ordinary
    // editors.
    m_FilterRow->setFixedHeight(QLineEdit().sizeHint().height());
    m_FilterRow->hide();
    m_BandHeader = new TBandHeader(m_Tree->header(), &m_Bands, this, m_Tree);
    m_BandHeader->hide();

    m_Footer = new QLabel(this);
    m_Footer->setObjectName(name + QStringLiteral("Footer"));
    m_Footer->setContentsMargins(6, 2, 6, 2);
    m_Footer->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_Tree);
    layout->addWidget(m_Footer);

    // Each keystroke restarts this single-shot timer, so filters apply once typing pauses for the
    // interval (100 ms until SetFilterRow sets another).
    m_FilterTimer = new QTimer(this);
    m_FilterTimer->setSingleShot(true);
    m_FilterTimer->setInterval(100);
    connect(m_FilterTimer, &QTimer::timeout, this, &TGridView::ApplyFilters);

    m_Menu = new QMenu(this);
    m_AutoWidthAction = m_Menu->addAction(Msg(QStringLiteral("GridColumnAutoWidth")));
    m_AutoWidthAction->setCheckable(true);
    connect(m_AutoWidthAction, &QAction::triggered, this, [this](bool on) { SetColumnAutoWidth(on); });
    // Localize finds this action by its position, index 1 in the menu.
    QAction* optimal = m_Menu->addAction(Msg(QStringLiteral("GridOptimalColumnWidth")));
    connect(optimal, &QAction::triggered, this, &TGridView::OptimalColumnWidth);
    m_Tree->header()->installEventFilter(this);
    connect(m_Tree->header(), &QHeaderView::customContextMenuRequested, this, [this](const QPoint& p) {
        emit PopupOpened(this);
        m_AutoWidthAction->setChecked(m_ColumnAutoWidth);
        m_Menu->popup(m_Tree->header()->mapToGlobal(p));
    });
    m_Tree->header()->setContextMenuPolicy(Qt::CustomContextMenu);

    // Clicking the column already sorted ascending turns it descending; any other click sorts that
    // column ascending.
    connect(m_Tree->header(), &QHeaderView::sectionClicked, this, [this](int section) {
        const Qt::SortOrder order = m_Model->SortColumn() == section && m_Model->SortOrder() == Qt::AscendingOrder
                                        ? Qt::DescendingOrder
                                        : Qt::AscendingOrder;
        m_Model->SetSort(section, order);
    });
    connect(m_Tree->header(), &QHeaderView::sectionResized, this, [this] { PlaceOverlays(); });
    connect(m_Tree->header(), &QHeaderView::sectionMoved, this, [this] { PlaceOverlays(); });
    // A reset collapses groups and loses the current index, so after each rebuild this restores
    // the indicator, expansion and selection of the table's current row, then the footer count and
    // overlay positions.
    connect(m_Model, &TGridModel::Rebuilt, this, [this] {
        m_Tree->header()->setSortIndicator(m_Model->SortColumn(), m_Model->SortOrder());
        ExpandAll();
        SyncSelectionFromTable();
        UpdateFooter();
        PlaceOverlays();
    });
    connect(m_Tree, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
        const int row = m_Model->TableRow(index);
        if (row >= 0)
            emit RowDoubleClicked(row);
    });
    // The selected data row becomes the table's current row. Group rows give -1 and leave the
    // table alone, and m_Syncing stops the table's CurrentRowChanged from echoing back into the
    // selection.
    connect(m_Tree->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& current) {
        if (m_Syncing)
            return;
        const int row = m_Model->TableRow(current);
        if (row < 0)
            return;
        m_Syncing = true;
        if (m_TableModel->CurrentRow() != row)
            m_TableModel->SetCurrentRow(row);
        m_Syncing = false;
        emit CurrentTableRowChanged(row);
    });
    connect(m_TableModel, &TMemTableModel::CurrentRowChanged, this, [this] {
        if (!m_Syncing)
            SyncSelectionFromTable();
    });
    UpdateFooter();
}

TGridView::~TGridView()
{
    // The tree's last geometry updates while its children go must not reach the filter cells
    // that go with them.
    m_FilterEditors.clear();
    m_FilterRow = nullptr;
    m_BandHeader = nullptr;
    // The overlay pointers are already null, so geometry updates during the tree's deletion return
    // early in updateGeometries and PlaceOverlays.
    delete m_Tree;
    m_Tree = nullptr;
}

QTreeView* TGridView::Tree() const { return m_Tree; }

// Hides every column, then shows only the listed ones in list order, with their widths. [Name, Id]
// puts Name at visual 0 and Id at 1. Fields Column cannot find are skipped, and listed alignments
// replace all earlier ones. Captions come from Localize.
void TGridView::SetColumns(const std::vector<TColumn>& columns)
{
    m_Columns = columns;
    QHeaderView* h = m_Tree->header();
    const int count = m_TableModel->columnCount();
    for (int c = 0; c < count; ++c)
        m_Tree->setColumnHidden(c, true);
    int visual = 0;
    m_Delegate->ColumnAlign.clear();
    for (const TColumn& col : m_Columns) {
        const int c = Column(col.Field);
        if (c < 0)
            continue;
        if (col.Align)
            m_Delegate->ColumnAlign.insert(c, col.Align);
        m_Tree->setColumnHidden(c, false);
        h->moveSection(h->visualIndex(c), visual++);
        h->resizeSection(c, col.Width);
    }
    Localize();
}

// Filter cells exist only for visible columns, so their set is rebuilt.
void TGridView::SetColumnVisible(const QString& field, bool visible)
{
    const int c = Column(field);
    if (c >= 0)
        m_Tree->setColumnHidden(c, !visible);
    RebuildFilterEditors();
}

bool TGridView::ColumnVisible(const QString& field) const
{
    const int c = Column(field);
    return c >= 0 && !m_Tree->isColumnHidden(c);
}

// GroupText is set before the group column, so the rebuild that SetGroupColumn starts already uses
// it. An empty field ends grouping, and children get a 12-pixel indent only while grouped.
void TGridView::SetGrouping(const QString& field, std::function<QString(const QVariant&)> groupText)
{
    m_Model->GroupText = std::move(groupText);
    m_Tree->setRootIsDecorated(false);
    m_Tree->setIndentation(field.isEmpty() ? 0 : 12);
    m_Model->SetGroupColumn(field.isEmpty() ? -1 : Column(field));
}

// Empty field names mean no primary or no secondary sort column (-1).
void TGridView::SetSorting(const QString& field, Qt::SortOrder order, const QString& thenField)
{
    m_Model->SetSort(field.isEmpty() ? -1 : Column(field), order, thenField.isEmpty() ? -1 : Column(thenField));
}

// The viewport is repainted so cells show the new callback's values at once.
void TGridView::SetCellCallback(TGridModel::TCellCallback callback)
{
    m_Model->SetCellCallback(std::move(callback));
    m_Tree->viewport()->update();
}

// The delay becomes the timer's interval, and filter editors are created or removed to match.
void TGridView::SetFilterRow(bool visible, int delayMs)
{
    m_FilterVisible = visible;
    m_FilterTimer->setInterval(delayMs);
    RebuildFilterEditors();
}

// Turning wildcards on makes filters apply on the next event-loop pass; turning them off leaves
// the interval as it is.
void TGridView::SetWildcardFilter(bool on)
{
    m_Model->SetWildcardFilter(on);
    if (on)
        m_FilterTimer->setInterval(0);
}

void TGridView::SetFooter(bool visible)
{
    m_FooterVisible = visible;
    m_Footer->setVisible(visible);
    UpdateFooter();
}

// The band header's height counts only when bands exist, so margins and places are recomputed now.
void TGridView::SetBands(const std::vector<TBand>& bands)
{
    m_Bands = bands;
    m_Tree->Relayout();
    PlaceOverlays();
}

// Wraps a table-level predicate into an index-level one. Group rows (-1) never get a button, and
// an empty predicate removes buttons.
void TGridView::SetCopyButton(std::function<bool(const TMemTable&, int, int)> predicate)
{
    if (!predicate) {
        m_Delegate->HasCopyButton = {};
        return;
    }
    m_Delegate->HasCopyButton = [this, predicate](const QModelIndex& index) {
        const int row = m_Model->TableRow(index);
        return row >= 0 && Table() && predicate(*Table(), row, index.column());
    };
}

void TGridView::SetWordWrap(bool wrap)
{
    m_Tree->setWordWrap(wrap);
    // Wrapped rows differ in height, so uniform row heights are turned off while wrapping.
    m_Tree->setUniformRowHeights(!wrap);
}

// Re-reads every message constant: column captions (columns without a constant keep theirs),
// filter placeholders, menu texts and the footer. It then repaints the band header and rows.
void TGridView::Localize()
{
    for (const TColumn& col : m_Columns)
        if (!col.CaptionConstant.isEmpty())
            m_TableModel->SetCaption(col.Field, Msg(col.CaptionConstant));
    for (QLineEdit* e : std::as_const(m_FilterEditors))
        e->setPlaceholderText(Msg(QStringLiteral("FilterRowText")));
    m_AutoWidthAction->setText(Msg(QStringLiteral("GridColumnAutoWidth")));
    m_Menu->actions().value(1)->setText(Msg(QStringLiteral("GridOptimalColumnWidth")));
    UpdateFooter();
    m_BandHeader->update();
    m_Tree->viewport()->update();
}

QString TGridView::EmptyText() const { return Msg(QStringLiteral("NoDataToDisplayInfoText")); }

// Keeps one editor per visible column while the filter row shows, keyed by logical column. Typing
// restarts the timer. A change to empty text also restarts it, so the clear button and
// programmatic clears apply too.
void TGridView::RebuildFilterEditors()
{
    const int count = m_TableModel->columnCount();
    for (int c = 0; c < count; ++c) {
        const bool want = m_FilterVisible && !m_Tree->isColumnHidden(c);
        QLineEdit* e = m_FilterEditors.value(c);
        if (want && !e) {
            e = new QLineEdit(m_FilterRow);
            const TField* f = m_TableModel->Field(c);
            e->setObjectName(objectName() + QStringLiteral("Filter.") + (f ? f->FieldName() : QString::number(c)));
            e->setPlaceholderText(Msg(QStringLiteral("FilterRowText")));
            e->setClearButtonEnabled(true);
            e->setFrame(false);
            connect(e, &QLineEdit::textEdited, this, [this] { m_FilterTimer->start(); });
            connect(e, &QLineEdit::textChanged, this, [this, e] {
                if (e->text().isEmpty())
                    m_FilterTimer->start();
            });
            m_FilterEditors.insert(c, e);
        } else if (!want && e) {
            m_FilterEditors.remove(c);
            delete e;
        }
    }
    m_Tree->updateGeometry();
    // Queued so the editors are placed again after pending header geometry updates settle, besides
    // the immediate relayout.
    QMetaObject::invokeMethod(this, [this] { PlaceOverlays(); }, Qt::QueuedConnection);
    m_Tree->Relayout();
}

// Each filter editor sits under its header section in viewport coordinates, one pixel narrower so
// neighbouring cells keep a gap. Editors of hidden sections are hidden.
void TGridView::PlaceOverlays()
{
    if (!m_FilterRow || !m_BandHeader)
        return;
    const QHeaderView* h = m_Tree->header();
    for (auto it = m_FilterEditors.cbegin(); it != m_FilterEditors.cend(); ++it) {
        const int c = it.key();
        QLineEdit* e = it.value();
        if (h->isSectionHidden(c)) {
            e->hide();
            continue;
        }
        e->setGeometry(h->sectionViewportPosition(c), 0, h->sectionSize(c) - 1, m_FilterRow->height());
        e->show();
    }
    m_BandHeader->update();
}

void TGridView::ApplyFilters()
{
    // Keep the focus in the filter row while the rows change.
    QWidget* focus = QApplication::focusWidget();
    bool changed = false;
    // Each editor whose text differs from the model's filter calls SetFilterText, and each such
    // call rebuilds, so two changed editors mean two rebuilds.
    for (auto it = m_FilterEditors.cbegin(); it != m_FilterEditors.cend(); ++it)
        if (it.value()->text() != m_Model->FilterText(it.key())) {
            m_Model->SetFilterText(it.key(), it.value()->text());
            changed = true;
        }
    // The focus is given back only when a rebuild happened.
    if (changed && focus)
        focus->setFocus();
}

// Also sets the model directly, so the filter applies at once without waiting for the timer. An
// empty text also starts the timer through textChanged, but ApplyFilters then finds nothing
// different.
void TGridView::SetFilterText(const QString& field, const QString& text)
{
    if (QLineEdit* e = FilterEditor(field))
        e->setText(text);
    m_Model->SetFilterText(Column(field), text);
}

QLineEdit* TGridView::FilterEditor(const QString& field) const { return m_FilterEditors.value(Column(field)); }

QString TGridView::FooterText() const { return m_Footer->text(); }

// Shows the model's data row count after filtering, group rows excluded. While hidden it is not
// updated, and SetFooter refreshes it when shown.
void TGridView::UpdateFooter()
{
    if (!m_FooterVisible)
        return;
    m_Footer->setText(Msg(QStringLiteral("GridFooterCount")) + QStringLiteral(": ") + QString::number(m_Model->DataRowCount()));
}

void TGridView::SetColumnAutoWidth(bool value)
{
    m_ColumnAutoWidth = value;
    QHeaderView* h = m_Tree->header();
    // Stretch shares the width among all sections; Interactive lets the user resize them, with the
    // last section stretching.
    h->setSectionResizeMode(value ? QHeaderView::Stretch : QHeaderView::Interactive);
    h->setStretchLastSection(true);
    PlaceOverlays();
}

// Stretch mode ignores section resizes, so auto width is switched off while columns fit their
// contents, then turned back on.
void TGridView::OptimalColumnWidth()
{
    const bool autoWidth = m_ColumnAutoWidth;
    if (autoWidth)
        m_Tree->header()->setSectionResizeMode(QHeaderView::Interactive);
    for (int c = 0; c < m_TableModel->columnCount(); ++c)
        if (!m_Tree->isColumnHidden(c))
            m_Tree->resizeColumnToContents(c);
    if (autoWidth)
        SetColumnAutoWidth(true);
}

void TGridView::ExpandAll()
{
    // Only a grouped model has group rows to expand.
    if (m_Model->GroupColumn() >= 0)
        m_Tree->expandAll();
}

void TGridView::SyncSelectionFromTable()
{
    // The first visible column, so that showing the row never scrolls sideways to a hidden one.
    const QHeaderView* h = m_Tree->header();
    int column = 0;
    for (int v = 0; v < h->count(); ++v)
        if (!h->isSectionHidden(h->logicalIndex(v))) {
            column = h->logicalIndex(v);
            break;
        }
    const QModelIndex want = m_Model->IndexOfTableRow(m_TableModel->CurrentRow(), column);
    // Nothing to do when the current row is filtered out or already current. Row and parent are
    // compared because the same row number occurs in different groups. m_Syncing keeps the
    // currentRowChanged handler from writing back to the table.
    if (!want.isValid() || m_Tree->currentIndex().row() == want.row() && m_Tree->currentIndex().parent() == want.parent())
        return;
    m_Syncing = true;
    m_Tree->selectionModel()->setCurrentIndex(want, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_Syncing = false;
}

void TGridView::StoreLayout(const QString& fileName) const
{
    TIniFile ini(fileName);
    const QHeaderView* h = m_Tree->header();
    // The View section is erased so no stale keys survive. Column sections are overwritten key by
    // key, one per table column.
    ini.EraseSection(QStringLiteral("View"));
    ini.WriteBool(QStringLiteral("View"), QStringLiteral("ColumnAutoWidth"), m_ColumnAutoWidth);
    const TField* sort = m_TableModel->Field(m_Model->SortColumn());
    // The sort is stored by field name so it survives column reordering; no sort stores an empty
    // name. The then-column is not stored.
    ini.WriteString(QStringLiteral("View"), QStringLiteral("SortField"), sort ? sort->FieldName() : QString());
    ini.WriteInteger(QStringLiteral("View"), QStringLiteral("SortOrder"), int(m_Model->SortOrder()));
    for (int c = 0; c < m_TableModel->columnCount(); ++c) {
        const QString section = QStringLiteral("Column.") + m_TableModel->Field(c)->FieldName();
        ini.WriteInteger(section, QStringLiteral("Index"), h->visualIndex(c));
        ini.WriteInteger(section, QStringLiteral("Width"), h->sectionSize(c));
        ini.WriteBool(section, QStringLiteral("Visible"), !h->isSectionHidden(c));
    }
}

bool TGridView::RestoreLayout(const QString& fileName)
{
    // False only when the file is missing; any file that exists counts as restored.
    if (!QFileInfo::exists(fileName))
        return false;
    const TIniFile ini(fileName);
    QHeaderView* h = m_Tree->header();
    // Visual positions in the file's order; columns the file does not know stay where they are.
    std::vector<std::pair<int, int>> order;
    for (int c = 0; c < m_TableModel->columnCount(); ++c) {
        const QString section = QStringLiteral("Column.") + m_TableModel->Field(c)->FieldName();
        if (!ini.ValueExists(section, QStringLiteral("Index")))
            continue;
        order.emplace_back(ini.ReadInteger(section, QStringLiteral("Index"), h->visualIndex(c)), c);
        const int width = ini.ReadInteger(section, QStringLiteral("Width"), h->sectionSize(c));
        if (width > 0)
            h->resizeSection(c, width);
        // A missing width or visibility keeps the current one, and non-positive widths are
        // ignored.
        m_Tree->setColumnHidden(c, !ini.ReadBool(section, QStringLiteral("Visible"), !h->isSectionHidden(c)));
    }
    // Sorting places sections in ascending visual order. File positions A 2, B 0, C 1 move B to 0,
    // then C to 1, then A to 2. Positions outside the header are skipped.
    std::sort(order.begin(), order.end());
    for (const auto& [visual, c] : order)
        if (visual >= 0 && visual < h->count())
            h->moveSection(h->visualIndex(c), visual);
    if (ini.ValueExists(QStringLiteral("View"), QStringLiteral("SortField"))) {
        const QString field = ini.ReadString(QStringLiteral("View"), QStringLiteral("SortField"));
        const int column = field.isEmpty() ? -1 : Column(field);
        const auto order = Qt::SortOrder(ini.ReadInteger(QStringLiteral("View"), QStringLiteral("SortOrder"), 0));
        // SetSort runs only when something differs, avoiding a rebuild. The then-column is kept
        // only while the primary column stays; a missing order reads 0, ascending.
        if (column != m_Model->SortColumn() || order != m_Model->SortOrder())
            m_Model->SetSort(column, order, column == m_Model->SortColumn() ? m_Model->ThenColumn() : -1);
    }
    // A missing key keeps the current auto width. Filter editors are rebuilt because restored
    // visibility may have changed.
    SetColumnAutoWidth(ini.ReadBool(QStringLiteral("View"), QStringLiteral("ColumnAutoWidth"), m_ColumnAutoWidth));
    RebuildFilterEditors();
    return true;
}
