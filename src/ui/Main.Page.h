#pragma once
// The base of the main window's pages: a title repeating the navigation caption, a body, the
// grids the page shows, and the hooks the window runs (language, layout rules, the table
// behind the row commands).

#include "GridView.h"
#include "Main.Rules.h"

#include <QList>
#include <QWidget>

class QLabel;
class QVBoxLayout;
class TfrmMain;

class TMainPage : public QWidget {
    Q_OBJECT
public:
    TMainPage(TPage page, TfrmMain& main);

    TPage Page() const { return m_Page; }
    QLabel* Title() const { return m_Title; }
    const QList<TGridView*>& Grids() const { return m_Grids; }

    virtual void Localize();
    // Layout rules of the page, run when the window recomputes visibility for it.
    virtual void ApplyLayoutRules(const TRuleState&) {}
    // The table the row commands (Modify, Delete, ...) work on; none by default.
    virtual TMemTable* RowsTable() const { return nullptr; }
    // The widget that takes the focus when the page is shown.
    virtual QWidget* FirstFocus() const { return nullptr; }

protected:
    QVBoxLayout* Body() const { return m_Body; }
    TGridView* AddGrid(const QString& name, TMemTable* table);
    TfrmMain& m_Main;

private:
    TPage m_Page;
    QLabel* m_Title;
    QVBoxLayout* m_Body;
    QList<TGridView*> m_Grids;
};
