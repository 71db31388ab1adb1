#pragma once
// The base of every dialog: modal showing above a parent (blocking the main window's commands
// meanwhile), the hooks before and after showing, the edit state and the standard button row
// (data group, separator, buttons aligned right, the last one Close).

#include "Base.h"

#include <QDialog>

#include <functional>

class QAction;
class QDialogButtonBox;
class QHBoxLayout;
class QVBoxLayout;

// What a modal dialog asks of the main window while it is open.
class TModalHost {
public:
    virtual ~TModalHost() = default;
    virtual QWidget* HostWidget() = 0;
    virtual TFormMode FormMode() const = 0;
    virtual void SetFormMode(TFormMode mode) = 0;
    virtual void DisableActions() = 0;
    virtual void EnableActions() = 0;
    // Paired around every modal dialog, however nested: true while at least one is open.
    virtual void SetHasModalWindow(bool value) = 0;
    virtual bool HasModalWindow() const = 0;
    // A dialog over the main window holds it from opening to closing. The window's mode keeps
    // following the link meanwhile, so closing the dialog shows the link as it is then.
    virtual void BeginModal() = 0;
    virtual void EndModal() = 0;
    virtual bool Disabled() const = 0;
    virtual void SetDisabled(bool value) = 0;
    static TModalHost* Main();
    static void SetMain(TModalHost* host);
};

class TfrmBaseDlg : public QDialog, public TfrmBase {
    Q_OBJECT
public:
    explicit TfrmBaseDlg(const QString& name, QWidget* parent = nullptr);
    ~TfrmBaseDlg() override;

    // Shows the dialog modal above the parent (the active window when none) and returns the
    // modal result.
    int ShowModal(QWidget* popupParent = nullptr);

    TEditState EditState() const { return m_EditState; }
    void SetEditState(TEditState state) { m_EditState = state; }
    bool CancelOnClose() const { return m_CancelOnClose; }

    QWidget* DataGroup() const { return m_DataGroup; }
    QHBoxLayout* ButtonRow() const { return m_ButtonRow; }
    QAction* actClose() const { return m_actClose; }
    QPushButton* CloseButton() const { return m_CloseButton; }

protected:
    // The OK command ("actOK") with its default button placed before Close; execute runs on
    // either. With closeIsCancel the Close button and command read "Cancel".
    QAction* AddOkCommand(const std::function<void()>& execute, bool closeIsCancel, QPushButton** button = nullptr);

    virtual void DoBeforeShow() { m_CancelOnClose = true; }
    virtual void DoAfterShow() {}
    void showEvent(QShowEvent* event) override;

    TEditState m_EditState = esBrowse;
    bool m_CancelOnClose = true;

private:
    QWidget* m_DataGroup;
    QHBoxLayout* m_ButtonRow;
    QAction* m_actClose;
    QPushButton* m_CloseButton;
};
