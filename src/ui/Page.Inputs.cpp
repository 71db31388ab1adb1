/*
 * Builds the Inputs page as one grid over the input table, with eight columns. A cell callback
 * replaces the display text of three columns: the two sensitivities get a " ms" suffix, and the
 * polarity ID is swapped for its caption from the polarity table. A double click on a row triggers
 * the main window's "actModify" action. RowsTable and FirstFocus hand out the grid's table and its
 * tree view.
 */
#include "Page.Inputs.h"

#include "Common.Messages.h"
#include "DataModules.h"
#include "IncfDM.h"
#include "Main.Actions.h"
#include "Main.h"

#include <QAction>
#include <QTreeView>
#include <QVBoxLayout>

TInputsPage::TInputsPage(TfrmMain& main) : TMainPage(pgInputs, main)
{
    TdmIncf* incf = main.Modules()->Incf.get();
    m_Grid = AddGrid(QStringLiteral("tvIncf"), incf->mdIncf());
    m_Grid->SetColumns({{QStringLiteral("NAME"), QStringLiteral("ColName"), 200},
                        {QStringLiteral("POL"), QStringLiteral("ColPolarity"), 150},
                        {QStringLiteral("ISEN"), QStringLiteral("ColSensitivity"), 110, Qt::AlignRight},
                        {QStringLiteral("OSEN"), QStringLiteral("ColRestoreSensitivity"), 130, Qt::AlignRight},
                        {QStringLiteral("CCODE"), QStringLiteral("ColCidCode"), 80},
                        {QStringLiteral("PART"), QStringLiteral("ColPartition"), 80},
                        {QStringLiteral("ZONE"), QStringLiteral("ColZone"), 80},
                        {QStringLiteral("ST.DISPLAY"), QStringLiteral("ColTransmission"), 100, Qt::AlignCenter}});
    m_Grid->SetWordWrap(true);
    m_Grid->SetColumnAutoWidth(true);
    // The column indexes are resolved once, after SetColumns, so the callback can capture plain
    // ints by value.
    const int isen = m_Grid->Column(QStringLiteral("ISEN"));
    const int osen = m_Grid->Column(QStringLiteral("OSEN"));
    const int pol = m_Grid->Column(QStringLiteral("POL"));
    TMemTable* polarity = incf->mdPolarity();
    // Only DisplayRole is computed here. For example, an ISEN value of 250 shows "250 ms", and a
    // null value shows an empty string.
    m_Grid->SetCellCallback([=](const TMemTable& t, int row, int column, int role) -> QVariant {
        if (role != Qt::DisplayRole)
            return {};
        if (column == isen || column == osen) {
            const QVariant v = t.RowValue(row, column);
            return v.isNull() ? QString() : QString::number(v.toLongLong()) + QStringLiteral(" ms");
        }
        // Scans the polarity rows one by one, comparing IDs as strings, and returns the CAPTION of
        // the first match. If the table is inactive, or no row matches, the callback falls through
        // to an empty QVariant. The field indexes are looked up again on every call.
        if (column == pol && polarity && polarity->Active()) {
            const QString id = t.RowValue(row, column).toString();
            const int idIndex = polarity->FieldByName(QStringLiteral("ID")).Index();
            const int captionIndex = polarity->FieldByName(QStringLiteral("CAPTION")).Index();
            for (int r = 0; r < polarity->RecordCount(); ++r)
                if (polarity->RowValue(r, idIndex).toString() == id)
                    return polarity->RowValue(r, captionIndex);
        }
        return {};
    });
    Body()->addWidget(m_Grid, 1);
    // The double click goes through the action, so the action's enabled state decides whether
    // anything happens. If the action is missing or disabled, nothing happens.
    connect(m_Grid, &TGridView::RowDoubleClicked, this, [this] {
        if (QAction* modify = m_Main.Actions()->Get(QStringLiteral("actModify")); modify && modify->isEnabled())
            modify->trigger();
    });
}

TMemTable* TInputsPage::RowsTable() const { return m_Grid->Table(); }

QWidget* TInputsPage::FirstFocus() const { return m_Grid->Tree(); }
