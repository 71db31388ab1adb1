#pragma once
// The review before a write: what the write will send, table by table, the module's value
// beside the new one, additions and deletions marked, a notice when the write is a full
// rewrite, and the commands themselves. Single changes or all of them can be undone (they go
// back to the module's values); Write goes on with the write, Cancel sends nothing.

#include "BaseDlg.h"
#include "WritePreview.h"

#include <memory>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class TdmMain;
class TGridView;
class TMemTable;

class TfrmWriteReviewDlg : public TfrmBaseDlg {
    Q_OBJECT
public:
    TfrmWriteReviewDlg(TdmMain& main, QWidget* parent = nullptr);
    ~TfrmWriteReviewDlg() override;

    // Whether the write is to go on. Nothing to write, or a value no command can carry: the
    // user is told so and nothing is written. Otherwise the dialog decides.
    static bool Review(QWidget* parent, TdmMain& main);

    const TWritePreview& Preview() const { return m_Preview; }
    TGridView* Grid() const { return m_Grid; }
    TMemTable* mdReview() const { return m_Rows.get(); }
    QLabel* FullRewriteNotice() const { return m_FullRewrite; }
    QPlainTextEdit* CommandsView() const { return m_Commands; }
    QCheckBox* AlwaysReviewBox() const { return m_Always; }
    QAction* actUndo() const { return m_actUndo; }
    QAction* actUndoAll() const { return m_actUndoAll; }
    QAction* actWrite() const { return m_actWrite; }
    QAction* actCancel() const { return actClose(); }

    // Builds the preview again from the tables.
    void Refresh();
    // The review row the grid's cursor is on; -1 when none.
    int CurrentChange() const;

private:
    void UndoExecute();
    void UndoAllExecute();
    void UpdateActions();

    TdmMain& m_Main;
    TWritePreview m_Preview;
    std::unique_ptr<TMemTable> m_Rows;
    TGridView* m_Grid;
    QLabel* m_FullRewrite;
    QLabel* m_Count;
    QPlainTextEdit* m_Commands;
    QCheckBox* m_Always;
    QAction* m_actUndo;
    QAction* m_actUndoAll;
    QAction* m_actWrite;
};
