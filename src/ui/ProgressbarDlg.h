#pragma once
// Shows the progress the connection manager and the data slot publish (mode, text, maximum,
// position, whether Cancel is offered), not modal. A connection progress that covers a table
// read's progress gives the read's display back when it ends.

#include "BaseDlg.h"
#include "Connection.DataSlot.h"

class QLabel;
class QProgressBar;

class TfrmProgressbarDlg : public TfrmBaseDlg {
    Q_OBJECT
public:
    explicit TfrmProgressbarDlg(QWidget* parent = nullptr);

    void Init(TTransferMode mode, const QString& message, bool cancelButtonIsEnabled, int maxOfProgressbar, int startPosition);
    void HideAndRestoreOld();

    TTransferMode TransferMode() const { return m_TransferMode; }
    TTransferMode CoveredMode() const { return m_OldTransferMode; }
    QString Message() const;
    QProgressBar* Bar() const { return m_Bar; }
    bool CancelEnabled() const;
    QString IconName() const { return m_IconName; }
    static QString CaptionConstant(TTransferMode mode);
    static QString IconNameOf(TTransferMode mode);

signals:
    // Cancel was pressed while the given mode was shown (the dialog has hidden itself).
    void Canceled(TTransferMode mode);
    // The dialog was hidden (the main window enables itself again).
    void Hidden();

protected:
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Cancel();

    TTransferMode m_TransferMode = tmNone;
    TTransferMode m_OldTransferMode = tmNone;
    QString m_OldMessage;
    int m_OldPosition = 0;
    int m_OldMaxPosition = 0;
    bool m_OldVisible = false;
    bool m_CanClose = false;
    bool m_HasOld = false;
    QString m_IconName;
    QLabel* m_Icon;
    QLabel* m_Message;
    QProgressBar* m_Bar;
};
