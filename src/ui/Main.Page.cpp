/*
 * Sets up the shared frame of a main-window page: a large bold title above a body layout that
 * stretches to fill the page. Grids made through AddGrid are recorded, so Localize can refresh the
 * title and every grid's captions in one pass.
 */
#include "Main.Page.h"

#include "Common.Messages.h"
#include "Main.h"

#include <QLabel>
#include <QVBoxLayout>

// The page starts with no parent. It is reparented when whoever builds it places it somewhere.
TMainPage::TMainPage(TPage page, TfrmMain& main) : QWidget(nullptr), m_Main(main), m_Page(page)
{
    setObjectName(PageName(page));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 8);
    m_Title = new QLabel(this);
    m_Title->setObjectName(QStringLiteral("lblTitle"));
    QFont f = m_Title->font();
    // The title font is 1.4 times the default point size and bold.
    f.setPointSizeF(f.pointSizeF() * 1.4);
    f.setBold(true);
    m_Title->setFont(f);
    layout->addWidget(m_Title);
    m_Body = new QVBoxLayout();
    m_Body->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(m_Body, 1);
}

TGridView* TMainPage::AddGrid(const QString& name, TMemTable* table)
{
    auto* grid = new TGridView(name, table, this);
    // Only grids added here are translated by Localize.
    m_Grids.append(grid);
    return grid;
}

void TMainPage::Localize()
{
    // The title uses the same caption constant as the page's navigation item.
    m_Title->setText(Msg(PageCaptionConstant(m_Page)));
    for (TGridView* g : std::as_const(m_Grids))
        g->Localize();
}
