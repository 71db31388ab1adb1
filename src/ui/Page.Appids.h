#pragma once
// The Mobile devices page: the registration QR code with its save and print buttons and the
// registration password, the notification categories of the user group, and the registered
// mobile applications.

#include "Page.Editors.h"

#include <QImage>

class QLabel;
class QToolButton;

class TAppidsPage : public TSettingsPageBase {
    Q_OBJECT
public:
    explicit TAppidsPage(TfrmMain& main);
    void ApplyLayoutRules(const TRuleState& s) override;
    TMemTable* RowsTable() const override;

    // Draws the registration QR code: cloud address, port and module identifier joined by
    // commas; cleared while the identifier is empty. Nothing during the window's start.
    void GenerateQRCodeAppidReg();
    QString RegistrationText() const;
    QLabel* QrImage() const { return m_Qr; }
    QImage QrPicture() const { return m_QrPicture; }
    TLayoutGroup* PermissionsGroup() const { return m_Permissions; }
    bool PasswordShown() const { return m_PasswordShown; }
    TGridView* Grid() const { return m_Grid; }

    // Save: asks for a file (bitmap, or PNG or SVG by the filter chosen) in the work folder.
    void QrCodeSaveToFile();
    // Print: the picture is kept as a bitmap in the QR code folder and printed from there.
    void QrCodePrint();
    // The file name proposed for now ("QR-Code-" + YYYYMMDDHHNNSS + ".bmp").
    static QString ProposedFileName();

    // The desktop's dialogs, replaceable (tests answer them): the save dialog returns the
    // chosen name and filter (empty when cancelled); printing returns whether it printed.
    std::function<QString(QWidget* owner, const QString& folder, const QString& proposed, QString* filter)> AskSaveFileName;
    std::function<bool(QWidget* owner, const QImage& picture)> PrintPicture;

private:
    QString ModuleIdentifier() const;

    QLabel* m_Qr = nullptr;
    QImage m_QrPicture;
    TLayoutGroup* m_Settings = nullptr;
    TLayoutGroup* m_Permissions = nullptr;
    TEditorRows* m_SettingsRows = nullptr;
    QWidget* m_Separator = nullptr;
    int m_PasswordRow = 0;
    bool m_PasswordShown = true;
    TGridView* m_Grid = nullptr;
};
