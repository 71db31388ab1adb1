#pragma once
// The one dialog through which every question, error, warning and information reaches the
// user. Only one is shown at a time: a request while one is open returns at once (No for a
// question being shown, Cancel otherwise) and is not queued.

#include "BaseDlg.h"
#include "Connection.DataSlot.h"

class QLabel;
class QPushButton;

class TfrmMessageDlg : public TfrmBaseDlg {
    Q_OBJECT
public:
    static constexpr int mrYes = 6;
    static constexpr int mrNo = 7;
    static constexpr int mrCancel = 2;

    static TfrmMessageDlg* Instance();   // created on first use
    static void DestroyInstance();

    static int ShowQuestion(QWidget* parent, const QString& text);
    static int ShowError(QWidget* parent, const QString& text);
    static int ShowWarning(QWidget* parent, const QString& text);
    static int ShowInformation(QWidget* parent, const QString& text);
    static int ShowMessage(QWidget* parent, TMessageType type, const QString& text);
    static bool IsShowing();
    // Closes an open message as if cancelled (the main window does it when the link changes).
    static void CloseShowing();

    // Line breaks (CR LF) after a blank, tab or hyphen so that no line is longer than `width`,
    // never inside quoted text; existing line breaks stay, a word longer than a line stays whole.
    static QString WrapText(const QString& text, int width = 100);

    TMessageType MessageType() const { return m_MessageType; }
    QString Text() const;
    QPushButton* YesButton() const { return m_Yes; }
    QPushButton* NoButton() const { return m_No; }
    QPushButton* OkButton() const { return m_Ok; }

protected:
    explicit TfrmMessageDlg(QWidget* parent = nullptr);
    int Show(QWidget* parent, TMessageType type, const QString& text);
    void DoAfterShow() override;

private:
    TMessageType m_MessageType = mtNone;
    bool m_InModalLoop = false;
    QString m_Text;
    QLabel* m_Icon;
    QLabel* m_Label;
    QPushButton* m_Yes;
    QPushButton* m_No;
    QPushButton* m_Ok;
};
