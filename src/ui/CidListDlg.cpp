/*
 * Lists the input-event module's codes in a grid with a filter row and returns the code of the row
 * chosen. DoBeforeShow clears the previous choice and both filters; DoAfterShow puts the focus in
 * the caption filter. A double-click and OK both end in SelectRow, which reads CODE from that
 * table row and accepts only a non-empty code.
 */
#include "CidListDlg.h"

#include "Common.Messages.h"
#include "GridView.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

TfrmCidListDlg::TfrmCidListDlg(TdmInev& inev, QWidget* parent)
    : TfrmBaseDlg(QStringLiteral("frmCidListDlg"), parent), m_Inev(inev)
{
    setWindowTitle(Msg(QStringLiteral("CidListDlgCaption")));
    auto* layout = new QVBoxLayout(DataGroup());
    layout->setContentsMargins(0, 0, 0, 0);
    m_Grid = new TGridView(QStringLiteral("tvCidList"), inev.mdCidList(), DataGroup());
    m_Grid->SetColumns({{QStringLiteral("CAPTION"), QStringLiteral("ColEventName"), 420, Qt::AlignLeft | Qt::AlignVCenter},
                        {QStringLiteral("CODE"), QStringLiteral("ColCidCode"), 70, Qt::AlignCenter}});
    m_Grid->SetFilterRow(true, 0);
    m_Grid->SetWildcardFilter(true);
    m_Grid->SetSorting(QStringLiteral("CODE"), Qt::AscendingOrder);
    m_Grid->setMinimumSize(540, 420);
    layout->addWidget(m_Grid);
    connect(m_Grid, &TGridView::RowDoubleClicked, this, &TfrmCidListDlg::SelectRow);

    m_actOK = AddOkCommand([this] { OKExecute(); }, true);
    // Registers the grid with the form base through the overridable hook.
    RegisterGridViews();
}

void TfrmCidListDlg::RegisterGridViews() { RegisterGridView(m_Grid); }

void TfrmCidListDlg::SetCidListFilter(TCidListFilter filter) { m_Inev.SetCidListFilter(filter); }

void TfrmCidListDlg::DoBeforeShow()
{
    TfrmBaseDlg::DoBeforeShow();
    m_SelectedCidCode.clear();
    for (const char* field : {"CAPTION", "CODE"})
        m_Grid->SetFilterText(QLatin1String(field), QString());
    // Runs on each showing, so the texts follow the current language.
    m_Grid->Localize();   // the empty-grid text and the filter row's prompt
}

void TfrmCidListDlg::DoAfterShow()
{
    if (QLineEdit* filter = m_Grid->FilterEditor(QStringLiteral("CAPTION"))) {
        filter->setFocus();
        filter->selectAll();
    }
}

void TfrmCidListDlg::SelectRow(int tableRow)
{
    const TMemTable* list = m_Grid->Table();
    // A row outside the table is ignored and the dialog stays open.
    if (!list || tableRow < 0 || tableRow >= list->RecordCount())
        return;
    m_SelectedCidCode = list->RowValue(tableRow, list->FieldByName(QStringLiteral("CODE")).Index()).toString();
    // An empty code closes the dialog as a cancel with Rejected, and SelectedCidCode stays empty.
    m_CancelOnClose = m_SelectedCidCode.isEmpty();
    done(m_SelectedCidCode.isEmpty() ? QDialog::Rejected : QDialog::Accepted);
}

void TfrmCidListDlg::OKExecute()
{
    // Maps the view's current index to a table row; the result is negative when no row is current.
    const int row = m_Grid->Model()->TableRow(m_Grid->Tree()->currentIndex());
    if (row < 0) {
        done(QDialog::Rejected);   // nothing chosen
        return;
    }
    SelectRow(row);
}
