#pragma once
// The navigation bar: four groups of page items, each item running its page action; the item
// of the current page carries the only mark. Items follow their action's visibility and
// enabling; the keyboard moves through it like any tree (arrows, Enter).

#include "Main.Rules.h"

#include <QTreeWidget>

class TMainActions;

class TNavigationBar : public QTreeWidget {
    Q_OBJECT
public:
    TNavigationBar(TMainActions& actions, QWidget* parent = nullptr);

    void SetCurrentPage(TPage page);
    TPage MarkedPage() const { return m_Current; }
    QTreeWidgetItem* Item(TPage page) const { return m_Items[page]; }
    QTreeWidgetItem* GroupItem(TNavGroup group) const { return m_Groups[group]; }
    void SetGroupVisible(TNavGroup group, bool visible);
    bool ItemShown(TPage page) const;
    bool GroupShown(TNavGroup group) const;
    void Localize();

    // Layout: which groups are folded and the bar's width.
    void StoreLayout(const QString& fileName) const;
    bool RestoreLayout(const QString& fileName);

private:
    void SyncItem(TPage page);

    TMainActions& m_Actions;
    QTreeWidgetItem* m_Items[pgCount] = {};
    QTreeWidgetItem* m_Groups[ngCount] = {};
    TPage m_Current = pgConnection;
};
