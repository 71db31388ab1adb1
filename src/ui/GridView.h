#pragma once
// The one grid of the program: a view on a TMemTable (through TMemTableModel) with grouping,
// sorting, a filter row, a footer count, bands, the empty-grid text, cell styles and hints
// through a callback, a cell copy button, a pop-up menu and a stored layout. Every grid of
// every window is a TGridView configured by its page.

#include "Common.MemTableModel.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QLineEdit;
class QTimer;
class TGridView;

// The rows a grid shows: the table's visible rows, filtered by the filter row, sorted, and
// grouped under group rows when a group column is set. Group rows have no parent; data rows
// are their children (or top-level rows without grouping).
class TGridModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit TGridModel(TMemTableModel* source, QObject* parent = nullptr);

    TMemTableModel* Source() const { return m_Source; }

    // Style and text of one cell: called for every role; an invalid result keeps the default.
    // `row` is the table's visible row; values of other fields come from the table's RowValue.
    using TCellCallback = std::function<QVariant(const TMemTable& table, int row, int column, int role)>;
    void SetCellCallback(TCellCallback callback) { m_Cell = std::move(callback); }

    // Grouping: the column whose values form the groups (-1 none); the group row's text comes
    // from the callback (default "caption: value"); groups are ordered by their value.
    void SetGroupColumn(int column);
    int GroupColumn() const { return m_GroupColumn; }
    std::function<QString(const QVariant& value)> GroupText;

    // Sorting inside the groups; a second key orders equal values.
    void SetSort(int column, Qt::SortOrder order, int thenColumn = -1);
    int SortColumn() const { return m_SortColumn; }
    Qt::SortOrder SortOrder() const { return m_SortOrder; }
    int ThenColumn() const { return m_ThenColumn; }

    // Filter row: every non-empty text must match its column. "%" and "_" make the text a
    // pattern over the whole cell ("%" any run, "_" one character); otherwise the cell must
    // contain the text. Letter case never matters.
    void SetFilterText(int column, const QString& text);
    QString FilterText(int column) const { return m_Filters.value(column); }
    static bool FilterMatches(const QString& cell, const QString& filter);
    // The wildcard filter of the code finder: typed text of a text column is searched for at
    // the end of the cell ("%" + text: a word matches the cells ending with it, "word%" the
    // cells containing it, "%" alone every cell); other columns compare the typed value.
    void SetWildcardFilter(bool on);
    bool WildcardFilter() const { return m_Wildcard; }
    struct TFilterCondition {
        bool Like = false;   // "%" and "_" patterns over the whole cell; otherwise equal
        QString Value;
    };
    static TFilterCondition WildcardCondition(const QString& typed, bool textColumn);
    static bool ConditionMatches(const QString& cell, const TFilterCondition& condition);

    int DataRowCount() const { return int(m_RowCount); }
    bool IsGroupRow(const QModelIndex& index) const;
    // Table row of a data row, -1 for group rows; and back (invalid when hidden).
    int TableRow(const QModelIndex& index) const;
    QModelIndex IndexOfTableRow(int tableRow, int column = 0) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void sort(int column, Qt::SortOrder order) override { SetSort(column, order, m_ThenColumn); }

signals:
    void Rebuilt();

private:
    struct TGroup {
        QVariant Value;
        std::vector<int> Rows;   // table rows
    };
    void Rebuild();
    void SourceDataChanged(const QModelIndex& from, const QModelIndex& to);
    QString CellText(int tableRow, int column) const;
    bool Accepts(int tableRow) const;
    int Compare(int a, int b) const;

    TMemTableModel* m_Source;
    TCellCallback m_Cell;
    int m_GroupColumn = -1;
    int m_SortColumn = -1;
    int m_ThenColumn = -1;
    Qt::SortOrder m_SortOrder = Qt::AscendingOrder;
    QHash<int, QString> m_Filters;
    bool m_Wildcard = false;
    std::vector<TGroup> m_Groups;   // one group holding every row without grouping
    std::vector<int> m_GroupOfRow;  // table row -> group index or -1
    std::vector<int> m_PosOfRow;    // table row -> position inside its group
    size_t m_RowCount = 0;
};

// Draws a small copy button in the cells the predicate names; clicking it copies the text.
class TGridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    std::function<bool(const QModelIndex&)> HasCopyButton;
    // Horizontal alignment of a column's cells as designed; a centred check column draws its
    // check box in the middle of the cell.
    QHash<int, Qt::Alignment> ColumnAlign;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    static QRect ButtonRect(const QRect& cell);

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

signals:
    void Copied(const QString& text);
};

class TGridTree;

class TGridView : public QWidget {
    Q_OBJECT
public:
    // The grid view's name names its layout file.
    TGridView(const QString& name, TMemTable* table, QWidget* parent = nullptr);
    ~TGridView() override;

    TMemTableModel* TableModel() const { return m_TableModel; }
    TGridModel* Model() const { return m_Model; }
    QTreeView* Tree() const;
    TMemTable* Table() const { return m_TableModel->Table(); }

    // Design: captions, visible columns in order and their widths; fields not named are hidden.
    struct TColumn {
        QString Field;
        QString CaptionConstant;   // message constant of the header (localised)
        int Width = 120;
        Qt::Alignment Align = {};
    };
    void SetColumns(const std::vector<TColumn>& columns);
    // Columns that exist only for the rules (hidden, and not offered in the pop-up menu).
    void SetColumnVisible(const QString& field, bool visible);
    bool ColumnVisible(const QString& field) const;
    int Column(const QString& field) const { return m_TableModel->ColumnOf(field); }

    void SetGrouping(const QString& field, std::function<QString(const QVariant&)> groupText = {});
    void SetSorting(const QString& field, Qt::SortOrder order, const QString& thenField = QString());
    void SetCellCallback(TGridModel::TCellCallback callback);
    void SetFilterRow(bool visible, int delayMs = 100);
    // The code finder's filter row: applied as typed, text found at the cell's end.
    void SetWildcardFilter(bool on);
    void SetFooter(bool visible);
    struct TBand {
        QString CaptionConstant;
        QStringList Fields;
    };
    void SetBands(const std::vector<TBand>& bands);
    void SetCopyButton(std::function<bool(const TMemTable& table, int row, int column)> predicate);
    void SetWordWrap(bool wrap);

    // Localisation: headers, bands, prompts, the empty-grid text.
    void Localize();

    // The filter row's text of a column (typing applies it after the delay).
    void SetFilterText(const QString& field, const QString& text);
    QLineEdit* FilterEditor(const QString& field) const;
    QString FooterText() const;
    QString EmptyText() const;

    bool ColumnAutoWidth() const { return m_ColumnAutoWidth; }
    void SetColumnAutoWidth(bool value);
    void OptimalColumnWidth();
    void ExpandAll();

    // Layout: column order, widths, visibility, sorting and "ColumnAutoWidth". Restore keeps
    // the design values of whatever the file does not mention; false when there is no file.
    void StoreLayout(const QString& fileName) const;
    bool RestoreLayout(const QString& fileName);

    // The pop-up menu (also for tests): column auto width and optimal column width.
    QMenu* PopupMenu() const { return m_Menu; }

signals:
    void RowDoubleClicked(int tableRow);
    void CurrentTableRowChanged(int tableRow);
    void PopupOpened(TGridView* view);
    void TextCopied(const QString& text);

private:
    void RebuildFilterEditors();
    void PlaceOverlays();
    void UpdateFooter();
    void SyncSelectionFromTable();
    void ApplyFilters();

    friend class TGridTree;
    TMemTableModel* m_TableModel = nullptr;
    TGridModel* m_Model = nullptr;
    TGridTree* m_Tree = nullptr;
    TGridDelegate* m_Delegate = nullptr;
    QWidget* m_FilterRow = nullptr;
    QWidget* m_BandHeader = nullptr;
    QLabel* m_Footer = nullptr;
    QMenu* m_Menu = nullptr;
    QAction* m_AutoWidthAction = nullptr;
    QTimer* m_FilterTimer = nullptr;
    QHash<int, QLineEdit*> m_FilterEditors;
    std::vector<TColumn> m_Columns;
    std::vector<TBand> m_Bands;
    bool m_FilterVisible = false;
    bool m_FooterVisible = false;
    bool m_ColumnAutoWidth = false;
    bool m_Syncing = false;
};
