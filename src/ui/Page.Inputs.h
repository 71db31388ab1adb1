#pragma once
// The Inputs page: one read-only row per input; a double click opens the input editor
// through the window's Modify command.

#include "Main.Page.h"

class TInputsPage : public TMainPage {
    Q_OBJECT
public:
    explicit TInputsPage(TfrmMain& main);
    TMemTable* RowsTable() const override;
    TGridView* Grid() const { return m_Grid; }
    QWidget* FirstFocus() const override;

private:
    TGridView* m_Grid = nullptr;
};
