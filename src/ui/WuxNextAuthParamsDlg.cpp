/*
 * Dialog that edits the directory account kept in TSettings. The constructor builds two form
 * groups: the host (address, port, CA file) and the user (company, user name, password,
 * confirmation). DoBeforeShow loads the saved values and decrypts the stored password. DoAfterShow
 * then copies that password into the confirmation field. OKExecute checks the entries and calls
 * Store, which writes trimmed texts and an encrypted password. With a null settings pointer, both
 * loading and storing do nothing, so the fields open empty and nothing is written.
 */
#include "WuxNextAuthParamsDlg.h"

#include "Common.AES.h"
#include "Common.Messages.h"
#include "MessageDlg.h"
#include "NumberEdit.h"
#include "Settings.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSslCertificate>
#include <QToolButton>
#include <QVBoxLayout>

TfrmWuxNextAuthParamsDlg::TfrmWuxNextAuthParamsDlg(TSettings* settings, QWidget* parent)
    : TfrmBaseDlg(QStringLiteral("frmWuxNextAuthParamsDlg"), parent), m_Settings(settings)
{
    setWindowTitle(QStringLiteral("WUX.Next"));
    auto* layout = new QVBoxLayout(DataGroup());
    layout->setContentsMargins(0, 0, 0, 0);
    // Shared factory for the text fields: object name, maximum length and a common minimum width.
    // The form layout reparents each edit into its group when the row is added.
    const auto text = [this](const char* name, int maxLength) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QLatin1String(name));
        e->setMaxLength(maxLength);
        e->setMinimumWidth(260);
        return e;
    };

    auto* host = new TLayoutGroup(QStringLiteral("WuxNextHost"), false, DataGroup());
    host->setObjectName(QStringLiteral("grpHost"));
    auto* hostForm = new QFormLayout(host);
    m_Address = text("edtAddress", 255);
    hostForm->addRow(Msg(QStringLiteral("ColAddress")), m_Address);
    m_Port = new TNumberEdit(0, MaxPort, 5, false, host);
    m_Port->setObjectName(QStringLiteral("edtPort"));
    hostForm->addRow(Msg(QStringLiteral("ColPort")), m_Port);
    m_CaFile = text("edtCaFile", 1024);
    m_CaFile->setPlaceholderText(Msg(QStringLiteral("WuxNextCaFileHint")));
    auto* caRow = new QHBoxLayout();
    caRow->addWidget(m_CaFile, 1);
    auto* browse = new QToolButton(host);
    browse->setObjectName(QStringLiteral("btnCaFile"));
    browse->setText(QStringLiteral("..."));
    // The file dialog opens at the current path. A cancelled dialog returns an empty string, which
    // leaves the field as it was.
    connect(browse, &QToolButton::clicked, this, [this] {
        const QString file = QFileDialog::getOpenFileName(this, Msg(QStringLiteral("WuxNextCaFile")), m_CaFile->text(),
                                                          QStringLiteral("PEM (*.pem *.crt *.cer);;* (*)"));
        if (!file.isEmpty())
            m_CaFile->setText(file);
    });
    caRow->addWidget(browse);
    hostForm->addRow(Msg(QStringLiteral("WuxNextCaFile")), caRow);
    layout->addWidget(host);

    auto* user = new TLayoutGroup(QStringLiteral("WuxNextUser"), false, DataGroup());
    user->setObjectName(QStringLiteral("grpUser"));
    auto* userForm = new QFormLayout(user);
    m_Company = text("edtCompany", 100);
    userForm->addRow(Msg(QStringLiteral("WuxNextCompany")), m_Company);
    m_User = text("edtUser", 100);
    userForm->addRow(Msg(QStringLiteral("WuxNextUserName")), m_User);
    m_Password = text("edtPassword", 100);
    m_Password->setEchoMode(QLineEdit::Password);
    userForm->addRow(Msg(QStringLiteral("NewPassword")), m_Password);
    m_Confirm = text("edtConfirm", 100);
    m_Confirm->setEchoMode(QLineEdit::Password);
    userForm->addRow(Msg(QStringLiteral("NewPasswordConfirm")), m_Confirm);
    layout->addWidget(user);
    // Both groups' labels line up.
    const int labelWidth = std::max(hostForm->labelForField(m_Address)->sizeHint().width(),
                                    userForm->labelForField(m_Confirm)->sizeHint().width());
    // Takes the wider of the address label and the confirmation label, and gives that minimum
    // width to every label in both groups, so the two field columns start at the same x.
    for (QFormLayout* f : {hostForm, userForm})
        for (int r = 0; r < f->rowCount(); ++r)
            if (QLayoutItem* l = f->itemAt(r, QFormLayout::LabelRole); l && l->widget())
                l->widget()->setMinimumWidth(labelWidth);

    m_actOK = AddOkCommand([this] { OKExecute(); }, true);
}

void TfrmWuxNextAuthParamsDlg::DoBeforeShow()
{
    TfrmBaseDlg::DoBeforeShow();
    // Without settings the fields keep their empty defaults.
    if (!m_Settings)
        return;
    m_Address->setText(m_Settings->AsString(QStringLiteral("WUX_NEXT_HOST")));
    m_Port->SetValue(m_Settings->AsInteger(QStringLiteral("WUX_NEXT_PORT")));
    m_CaFile->setText(m_Settings->AsString(QStringLiteral("WUX_NEXT_CA_FILE")));
    m_Company->setText(m_Settings->AsString(QStringLiteral("WUX_NEXT_COMPANY")));
    m_User->setText(m_Settings->AsString(QStringLiteral("WUX_NEXT_USER")));
    // Only the encrypted form is kept in settings; it is decrypted here just for editing.
    m_Password->setText(TEncryptionAES::DecryptPassword(m_Settings->AsString(QStringLiteral("WUX_NEXT_PASSWORD"))));
}

void TfrmWuxNextAuthParamsDlg::DoAfterShow()
{
    // Must run after DoBeforeShow has filled the password, so an untouched password matches its
    // confirmation and OK passes the comparison.
    m_Confirm->setText(m_Password->text());
    m_Address->setFocus();
}

void TfrmWuxNextAuthParamsDlg::Store()
{
    if (!m_Settings)
        return;
    // Normalize runs before Value is read. An empty port is stored as 0.
    m_Port->Normalize();
    m_Settings->SetValue(QStringLiteral("WUX_NEXT_HOST"), m_Address->text().trimmed());
    m_Settings->SetValue(QStringLiteral("WUX_NEXT_PORT"), m_Port->Value().value_or(0));
    m_Settings->SetValue(QStringLiteral("WUX_NEXT_CA_FILE"), m_CaFile->text().trimmed());
    m_Settings->SetValue(QStringLiteral("WUX_NEXT_COMPANY"), m_Company->text().trimmed());
    m_Settings->SetValue(QStringLiteral("WUX_NEXT_USER"), m_User->text().trimmed());
    // An empty password is stored as an empty string, not as the encrypted form of an empty text.
    m_Settings->SetValue(QStringLiteral("WUX_NEXT_PASSWORD"),
                         m_Password->text().isEmpty() ? QString() : TEncryptionAES::EncryptPassword(m_Password->text()));
}

void TfrmWuxNextAuthParamsDlg::OKExecute()
{
    // A mismatch keeps the dialog open, saves nothing and moves focus to the confirmation field.
    if (m_Password->text() != m_Confirm->text()) {
        TfrmMessageDlg::ShowWarning(this, Msg(QStringLiteral("PasswordsDifferrents")));
        m_Confirm->setFocus();
        return;
    }
    // A CA file that vouches for nothing would only show up later as an untrusted directory.
    const QString caFile = m_CaFile->text().trimmed();
    // An empty CA path is accepted. A path that is not a regular file, or that yields no PEM
    // certificate, is refused before anything is stored.
    if (!caFile.isEmpty() && (!QFileInfo(caFile).isFile() || QSslCertificate::fromPath(caFile, QSsl::Pem).isEmpty())) {
        TfrmMessageDlg::ShowWarning(this, Msg(QStringLiteral("WuxNextCaFileInvalid")));
        m_CaFile->setFocus();
        return;
    }
    // Settings are written before the dialog closes as accepted, so the caller reads the new
    // values.
    Store();
    m_CancelOnClose = false;
    done(QDialog::Accepted);
}
