#pragma once
// The Contact ID code finder: the input-event module's code list, restricted by the filter the
// caller sets, with a filter row that filters as the user types. OK or a double-click chooses
// the current row's code.

#include "BaseDlg.h"
#include "InevDM.h"

class QAction;
class TGridView;

class TfrmCidListDlg : public TfrmBaseDlg {
    Q_OBJECT
public:
    explicit TfrmCidListDlg(TdmInev& inev, QWidget* parent = nullptr);

    // Which codes the list offers (passed to the input-event module).
    void SetCidListFilter(TCidListFilter filter);
    const QString& SelectedCidCode() const { return m_SelectedCidCode; }
    TGridView* Grid() const { return m_Grid; }
    QAction* actOK() const { return m_actOK; }

    void RegisterGridViews() override;
    // Chooses the code of a row of the list (a visible row of the code table) and closes.
    void SelectRow(int tableRow);

protected:
    void DoBeforeShow() override;
    void DoAfterShow() override;

private:
    void OKExecute();

    TdmInev& m_Inev;
    TGridView* m_Grid;
    QString m_SelectedCidCode;
    QAction* m_actOK;
};
