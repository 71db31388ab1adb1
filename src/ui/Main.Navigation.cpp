/*
 * Shows the main window's pages as a one-column tree: one bold parent item per navigation group
 * and one child item per page. Each page item mirrors its QAction's visibility, enabling and
 * tooltip, and re-syncs whenever the action changes. Clicking or activating an item triggers that
 * page's action rather than switching pages directly. SetCurrentPage only moves the mark icon and
 * the selection. StoreLayout and RestoreLayout save the folded state of the groups and the bar's
 * width to an ini file.
 */
#include "Main.Navigation.h"

#include "Common.IniFile.h"
#include "Common.Messages.h"
#include "Main.Actions.h"

#include <QAction>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>

TNavigationBar::TNavigationBar(TMainActions& actions, QWidget* parent) : QTreeWidget(parent), m_Actions(actions)
{
    setObjectName(QStringLiteral("nbMain"));
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(true);
    setIndentation(14);
    setIconSize(QSize(16, 16));
    setSelectionMode(QAbstractItemView::SingleSelection);
    for (int g = 0; g < ngCount; ++g) {
        auto* item = new QTreeWidgetItem(this);
        QFont f = item->font(0);
        f.setBold(true);
        item->setFont(0, f);
        // Group items are enabled but not selectable. Their UserRole of -1 tells the activation
        // handler to ignore them.
        item->setFlags(Qt::ItemIsEnabled);
        item->setData(0, Qt::UserRole, -1);
        m_Groups[g] = item;
    }
    for (int p = 0; p < pgCount; ++p) {
        // Each page item goes under the group that GroupOfPage gives it and stores its page index
        // in UserRole, which the activation handler reads back.
        auto* item = new QTreeWidgetItem(m_Groups[GroupOfPage(TPage(p))]);
        item->setData(0, Qt::UserRole, p);
        m_Items[p] = item;
        QAction* a = m_Actions.Get(PageAction(TPage(p)));
        // Any change to the action, such as visibility, enabling or tooltip, immediately updates
        // the matching tree item.
        connect(a, &QAction::changed, this, [this, p] { SyncItem(TPage(p)); });
        SyncItem(TPage(p));
    }
    expandAll();
    // Activation runs the item's action; a mere move of the selection does not change the page.
    const auto run = [this](QTreeWidgetItem* item) {
        const int p = item ? item->data(0, Qt::UserRole).toInt() : -1;
        // A negative index means a group item, so clicking a group header runs nothing.
        if (p >= 0)
            m_Actions.Get(PageAction(TPage(p)))->trigger();
    };
    connect(this, &QTreeWidget::itemClicked, this, run);
    connect(this, &QTreeWidget::itemActivated, this, run);
    // The captions are filled and the connection page is marked before the bar is first shown.
    Localize();
    SetCurrentPage(pgConnection);
}

void TNavigationBar::SyncItem(TPage page)
{
    QAction* a = m_Actions.Get(PageAction(page));
    QTreeWidgetItem* item = m_Items[page];
    item->setHidden(!a->isVisible());
    item->setDisabled(!a->isEnabled());
    item->setToolTip(0, a->toolTip());
}

void TNavigationBar::SetCurrentPage(TPage page)
{
    m_Current = page;
    const QIcon mark = TMainActions::Icon(QStringLiteral("media-playback-start"));
    // When the themed icon is missing, the style's standard right arrow marks the page instead.
    const QIcon markOrDefault = mark.isNull() ? style()->standardIcon(QStyle::SP_ArrowRight) : mark;
    // The other items keep an empty picture of the same size, so the captions stay aligned.
    QPixmap none(iconSize());
    none.fill(Qt::transparent);
    for (int p = 0; p < pgCount; ++p)
        m_Items[p]->setIcon(0, p == page ? markOrDefault : QIcon(none));
    // setCurrentItem moves the selection without emitting itemClicked or itemActivated, so marking
    // a page does not trigger its action again.
    setCurrentItem(m_Items[page]);
}

void TNavigationBar::SetGroupVisible(TNavGroup group, bool visible) { m_Groups[group]->setHidden(!visible); }
// A page item counts as shown only when neither the item nor its parent group is hidden.
bool TNavigationBar::ItemShown(TPage page) const { return !m_Items[page]->isHidden() && !m_Items[page]->parent()->isHidden(); }
bool TNavigationBar::GroupShown(TNavGroup group) const { return !m_Groups[group]->isHidden(); }

void TNavigationBar::Localize()
{
    for (int g = 0; g < ngCount; ++g)
        m_Groups[g]->setText(0, Msg(GroupCaptionConstant(TNavGroup(g))));
    for (int p = 0; p < pgCount; ++p) {
        m_Items[p]->setText(0, Msg(PageCaptionConstant(TPage(p))));
        // After the caption changes, the item is re-synced so its tooltip matches the action's
        // current tooltip.
        SyncItem(TPage(p));
    }
}

void TNavigationBar::StoreLayout(const QString& fileName) const
{
    TIniFile ini(fileName);
    for (int g = 0; g < ngCount; ++g)
        ini.WriteBool(QStringLiteral("Groups"), QStringLiteral("Expanded%1").arg(g), m_Groups[g]->isExpanded());
    ini.WriteInteger(QStringLiteral("Bar"), QStringLiteral("Width"), width());
}

bool TNavigationBar::RestoreLayout(const QString& fileName)
{
    // A missing file leaves the layout unchanged and returns false.
    if (!QFileInfo::exists(fileName))
        return false;
    const TIniFile ini(fileName);
    for (int g = 0; g < ngCount; ++g)
        m_Groups[g]->setExpanded(ini.ReadBool(QStringLiteral("Groups"), QStringLiteral("Expanded%1").arg(g), true));
    const int w = ini.ReadInteger(QStringLiteral("Bar"), QStringLiteral("Width"), 0);
    // A width that is missing or zero keeps the current width.
    if (w > 0)
        resize(w, height());
    return true;
}
