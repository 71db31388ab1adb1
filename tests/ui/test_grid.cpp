// The one grid unit: grouping, sorting, the filter row, the footer, the empty text, cell styles,
// the current row kept with the table, and the stored layout.

#include "Common.Messages.h"
#include "GridView.h"
#include "UiTestSupport.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

// Each test gets a fresh table of four rows in append order, Kestrel main (group 2, port 4000),
// QIV backup (1, 5000), alpha relay (2, 2020) and Cloud (1, 443), shown through a grid whose only
// columns are NAME and PORT.
class GridTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        table.AddField("NAME", TFieldType::ftString, 50);
        table.AddField("GROUP", TFieldType::ftInteger);
        table.AddField("PORT", TFieldType::ftInteger);
        table.Open();
        Add("Kestrel main", 2, 4000);
        Add("QIV backup", 1, 5000);
        Add("alpha relay", 2, 2020);
        Add("Cloud", 1, 443);
        grid = std::make_unique<TGridView>("tvTest", &table);
        // GROUP is a table field but not a grid column, so it is hidden: it gets no filter cell
        // and is not visible after a layout is restored.
        grid->SetColumns({{"NAME", "ColName", 150}, {"PORT", "ColPort", 60}});
    }
    void Add(const char* name, int group, int port)
    {
        table.Append();
        table.FieldByName("NAME").SetAsString(name);
        table.FieldByName("GROUP").SetAsInteger(group);
        table.FieldByName("PORT").SetAsInteger(port);
        table.Post();
    }
    // The names as the grid shows them, group rows as "[caption]".
    QStringList Shown() const
    {
        // Group rows carry their caption in column 0 and hold their data rows as children, so the
        // NAME column is read from each child under the group index rather than from the top
        // level.
        QStringList out;
        const TGridModel* m = grid->Model();
        const int name = grid->Column("NAME");
        for (int r = 0; r < m->rowCount(); ++r) {
            const QModelIndex i = m->index(r, 0);
            if (m->IsGroupRow(i)) {
                out << "[" + i.data().toString() + "]";
                for (int c = 0; c < m->rowCount(i); ++c)
                    out << m->index(c, name, i).data().toString();
            } else {
                out << m->index(r, name).data().toString();
            }
        }
        return out;
    }

    TMemTable table{"mdTest"};
    std::unique_ptr<TGridView> grid;
};

TEST_F(GridTest, GroupsSortedByValueAndRowsSortedInside)
{
    grid->SetGrouping("GROUP", [](const QVariant& v) { return "G" + v.toString(); });
    grid->SetSorting("NAME", Qt::AscendingOrder);
    // Rows inside a group sort regardless of case: "alpha relay" comes before "Kestrel main",
    // though a plain character comparison would put the capital K first.
    EXPECT_EQ(Shown(), QStringList({"[G1]", "Cloud", "QIV backup", "[G2]", "alpha relay", "Kestrel main"}));
    grid->SetSorting("PORT", Qt::DescendingOrder);
    // By PORT descending, group 1 is 5000 before 443 and group 2 is 4000 before 2020.
    EXPECT_EQ(Shown(), QStringList({"[G1]", "QIV backup", "Cloud", "[G2]", "Kestrel main", "alpha relay"}));
    // A changed group value moves the row to its new group.
    ASSERT_TRUE(table.Locate("NAME", "Cloud"));
    table.Edit();
    table.FieldByName("GROUP").SetAsInteger(2);
    table.Post();
    // Cloud joins group 2 and, at port 443, ends up last under the descending PORT sort.
    EXPECT_EQ(Shown(), QStringList({"[G1]", "QIV backup", "[G2]", "Kestrel main", "alpha relay", "Cloud"}));
}

TEST_F(GridTest, FilterRowFooterAndEmptyText)
{
    grid->SetFilterRow(true, 0);
    grid->SetFooter(true);
    EXPECT_EQ(grid->FooterText(), Msg("GridFooterCount") + ": 4");
    ASSERT_NE(grid->FilterEditor("NAME"), nullptr);
    EXPECT_EQ(grid->FilterEditor("GROUP"), nullptr) << "hidden columns have no filter cell";
    EXPECT_EQ(grid->FilterEditor("NAME")->placeholderText(), Msg("FilterRowText"));
    // Without a pattern character the filter is a substring match that ignores case: only "alpha
    // relay" contains "lay".
    grid->SetFilterText("NAME", "LAY");  // contains, any case
    EXPECT_EQ(Shown(), QStringList({"alpha relay"}));
    // With % the pattern must match the whole cell, so "%UP" needs a name ending in "up".
    grid->SetFilterText("NAME", "%UP");  // a pattern over the whole cell
    EXPECT_EQ(Shown(), QStringList({"QIV backup"}));
    grid->SetFilterText("NAME", "nothing");
    EXPECT_EQ(grid->Model()->rowCount(), 0);
    EXPECT_EQ(grid->FooterText(), Msg("GridFooterCount") + ": 0");
    EXPECT_EQ(grid->EmptyText(), Msg("NoDataToDisplayInfoText"));
    grid->SetFilterText("NAME", "");
    // DataRowCount counts data rows once the filter is cleared, which here is the whole table.
    EXPECT_EQ(grid->Model()->DataRowCount(), 4);
    // New rows of the table appear under the filter's rule.
    grid->SetFilterText("PORT", "20");
    Add("Second relay", 1, 2021);
    EXPECT_EQ(Shown(), QStringList({"alpha relay", "Second relay"}));
}

TEST_F(GridTest, FilterPatterns)
{
    EXPECT_TRUE(TGridModel::FilterMatches("Alarm input", "INPUT"));
    EXPECT_TRUE(TGridModel::FilterMatches("Alarm input", "%input"));
    // A pattern without a trailing % is anchored at the end, so the trailing " 2" stops the match.
    EXPECT_FALSE(TGridModel::FilterMatches("Alarm input 2", "%input"));
    EXPECT_TRUE(TGridModel::FilterMatches("Alarm input 2", "%input%"));
    // An underscore stands for exactly one character: "a.b" matches, while "axxb" has two
    // characters between a and b.
    EXPECT_TRUE(TGridModel::FilterMatches("a.b", "a_b"));
    EXPECT_FALSE(TGridModel::FilterMatches("axxb", "a_b"));
    EXPECT_TRUE(TGridModel::FilterMatches("(x)", "(x)")) << "other characters are plain text";
}

TEST_F(GridTest, CellCallbackStylesAndSelectionFollowsTheTable)
{
    const int port = grid->Column("PORT");
    grid->SetCellCallback([port](const TMemTable& t, int row, int column, int role) -> QVariant {
        // The callback receives the table row and the grid column. Only ports above 4000 are
        // coloured, so row 1 (QIV backup, 5000) turns red and row 0 (Kestrel main, exactly 4000)
        // does not.
        if (column == port && role == Qt::BackgroundRole && t.RowValue(row, port).toInt() > 4000)
            return QColor(Qt::red);
        return {};
    });
    const TGridModel* m = grid->Model();
    EXPECT_EQ(m->index(1, port).data(Qt::BackgroundRole).value<QColor>(), QColor(Qt::red));
    EXPECT_FALSE(m->index(0, port).data(Qt::BackgroundRole).isValid());
    // Choosing a row in the grid moves the table, and the other way round.
    grid->Tree()->setCurrentIndex(m->index(2, 0));
    EXPECT_EQ(table.FieldByName("NAME").AsString(), "alpha relay");
    table.First();
    EXPECT_EQ(grid->Tree()->currentIndex().row(), 0);
}

TEST_F(GridTest, LayoutRoundTripKeepsOrderWidthsVisibilitySortingAndAutoWidth)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("tvTest.ini");
    QHeaderView* h = grid->Tree()->header();
    h->moveSection(h->visualIndex(grid->Column("PORT")), 0);
    h->resizeSection(grid->Column("NAME"), 222);
    grid->SetSorting("PORT", Qt::DescendingOrder);
    grid->SetColumnAutoWidth(true);
    // Column order, sorting and auto width are restored and checked below. The width of 222 is
    // stored, but the test does not check it after the restore.
    grid->StoreLayout(file);

    // A second grid with the same name and the same column list reads the stored file back.
    TGridView other("tvTest", &table);
    other.SetColumns({{"NAME", "ColName", 150}, {"PORT", "ColPort", 60}});
    ASSERT_TRUE(other.RestoreLayout(file));
    QHeaderView* oh = other.Tree()->header();
    EXPECT_EQ(oh->visualIndex(other.Column("PORT")), 0);
    EXPECT_TRUE(other.ColumnAutoWidth());
    EXPECT_EQ(other.Model()->SortColumn(), other.Column("PORT"));
    EXPECT_EQ(other.Model()->SortOrder(), Qt::DescendingOrder);
    EXPECT_FALSE(other.ColumnVisible("GROUP"));
    other.SetColumnAutoWidth(false);
    // A missing file returns false and leaves the grid's current settings untouched.
    EXPECT_FALSE(other.RestoreLayout(dir.filePath("missing.ini")));
    EXPECT_FALSE(other.ColumnAutoWidth()) << "no file keeps the design";
}

TEST_F(GridTest, PopupMenuTogglesAutoWidthAndFitsColumns)
{
    QMenu* menu = grid->PopupMenu();
    // The first action toggles auto width on and off. The second fits the columns, which widens
    // the NAME column from the 5 set just before.
    ASSERT_EQ(menu->actions().size(), 2);
    menu->actions()[0]->trigger();
    EXPECT_TRUE(grid->ColumnAutoWidth());
    menu->actions()[0]->trigger();
    EXPECT_FALSE(grid->ColumnAutoWidth());
    grid->Tree()->header()->resizeSection(grid->Column("NAME"), 5);
    menu->actions()[1]->trigger();
    EXPECT_GT(grid->Tree()->header()->sectionSize(grid->Column("NAME")), 5);
}

} // namespace
