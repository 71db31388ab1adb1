/*
 * Edits the registry's current module row in a dialog and writes it back together with the module
 * password. Most editors are field-bound line edits: DoBeforeShow reloads them and OKExecute
 * commits them. The comment memo and the server combo write straight into the row while a module
 * operation is open; m_Filling mutes them while the code fills them itself. The chosen server's
 * parameters decide which of two identifier editors shows, and a protocol change on screen resets
 * the stored identifier. OKExecute checks the required values, sets the password and posts; done
 * cancels the pending edit in every other case.
 */
#include "ModuleDlg.h"

#include "Common.Logger.h"
#include "Common.Messages.h"
#include "Connection.QivIdentifiers.h"
#include "FieldEdit.h"
#include "MessageDlg.h"
#include "Settings.h"

#include <QAction>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QTextCursor>
#include <QValidator>

namespace {
// The pattern is anchored, so the whole text must match, not just a part of it.
bool Fits(const char* pattern, const QString& text)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(QString::fromLatin1(pattern))).match(text).hasMatch();
}

// The password column holds the encrypted form, which grows in steps with the password: a
// password is taken only as long as that form still fits.
class TStoredPasswordValidator : public QValidator {
public:
    TStoredPasswordValidator(const TdmModuleManager& registry, QObject* parent) : QValidator(parent), m_Registry(registry) {}
    // Invalid makes QLineEdit refuse the keystroke or paste that produced the input, so the editor
    // keeps its last value that fit.
    State validate(QString& input, int&) const override { return m_Registry.ModulePasswordFits(input) ? Acceptable : Invalid; }

private:
    const TdmModuleManager& m_Registry;
};
} // namespace

void LimitToColumn(QLineEdit* editor, const TMemTable& table, const QString& field)
{
    // A size of zero or less leaves the editor without a length limit.
    if (const int size = table.FieldByName(field).Size(); size > 0)
        editor->setMaxLength(size);
}

void LimitToColumn(QPlainTextEdit* editor, const TMemTable& table, const QString& field)
{
    const int size = table.FieldByName(field).Size();
    if (size <= 0)
        return;
    // QPlainTextEdit has no maximum length, so the excess is removed after each change. The
    // removal raises textChanged again, which then finds nothing over. Example: size 10, eight
    // characters, five pasted at the end. Over is 3 and the cursor is at 13, so the three
    // characters before it are removed, leaving 10.
    QObject::connect(editor, &QPlainTextEdit::textChanged, editor, [editor, size] {
        const int over = int(editor->toPlainText().size()) - size;
        if (over <= 0)
            return;
        // What was just typed or pasted stands before the cursor; that is what does not fit.
        QTextCursor cursor = editor->textCursor();
        if (cursor.position() >= over) {
            cursor.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor, over);
            cursor.removeSelectedText();
        } else {
            // When fewer characters stand before the cursor than are over, the text is cut to its
            // first size characters instead.
            editor->setPlainText(editor->toPlainText().left(size));
        }
    });
}

void ShowRegistryWriteError(QWidget* parent, const QString& sender, const std::exception& e)
{
    const QString text = QString::fromUtf8(e.what());
    LogError(sender, text);
    // Two lock-related messages from the database layer get a localized warning. Any other text is
    // shown as an error as it stands; both cases are logged first.
    if (text.contains(QLatin1String("database is locked"))
        || text.contains(QLatin1String("cannot start a transaction within a transaction")))
        TfrmMessageDlg::ShowWarning(parent, Msg(QStringLiteral("DatabaseIsLocked")));
    else
        TfrmMessageDlg::ShowError(parent, text);
}

TfrmModuleDlg::TfrmModuleDlg(TdmModuleManager& registry, TSettings* settings, QWidget* parent)
    : TfrmBaseDlg(QStringLiteral("frmModuleDlg"), parent), m_Registry(registry), m_Settings(settings)
{
    setWindowTitle(Msg(QStringLiteral("ModuleDlgCaption")));
    TMemTable* module = registry.mdModule();
    auto* form = new QFormLayout(DataGroup());
    m_Name = new TFieldLineEdit(module, QStringLiteral("NAME"), this);
    LimitToColumn(m_Name, *module, QStringLiteral("NAME"));
    form->addRow(Msg(QStringLiteral("ColName")), m_Name);

    m_Server = new QComboBox(this);
    m_Server->setObjectName(QStringLiteral("cbServer"));
    m_ServerLabel = new QLabel(Msg(QStringLiteral("ColServer")), this);
    form->addRow(m_ServerLabel, m_Server);
    connect(m_Server, &QComboBox::currentIndexChanged, this, &TfrmModuleDlg::ServerChosen);

    // Both identifier editors store the one identifier; which one shows depends on the server.
    m_KestrelIdentifier = new TFieldLineEdit(module, QStringLiteral("IDENTIFIER"), this);
    m_KestrelIdentifier->setObjectName(QStringLiteral("edtKestrelIdentifier"));
    m_KestrelIdentifier->SetUpperCase(true);
    LimitToColumn(m_KestrelIdentifier, *module, QStringLiteral("IDENTIFIER"));
    // Empty text and text matching the mask pass. Any text passes when IsKestrelServer is false,
    // so only the editor for the chosen server kind can refuse.
    m_KestrelIdentifier->Validate = [this](const QString& text) {
        if (text.isEmpty() || Fits(KestrelIdentifierMask, text) || !IsKestrelServer())
            return true;
        TfrmMessageDlg::ShowWarning(this, Msg(QStringLiteral("WrongModuleIdentifierWarning")));
        return false;
    };
    m_KestrelIdentifierLabel = new QLabel(Msg(QStringLiteral("ColIdentifier")), this);
    form->addRow(m_KestrelIdentifierLabel, m_KestrelIdentifier);

    m_QivIdentifier = new TFieldLineEdit(module, QStringLiteral("IDENTIFIER"), this);
    m_QivIdentifier->setObjectName(QStringLiteral("edtQivIdentifier"));
    m_QivIdentifier->SetUpperCase(true);
    LimitToColumn(m_QivIdentifier, *module, QStringLiteral("IDENTIFIER"));
    m_QivIdentifier->Validate = [this](const QString& text) {
        if (text.isEmpty() || IsQivModuleIdentifier(text) || !IsQivServer())
            return true;
        TfrmMessageDlg::ShowWarning(this, Msg(QStringLiteral("WrongModuleIdentifierWarning")));
        return false;
    };
    m_QivIdentifierLabel = new QLabel(Msg(QStringLiteral("ColIdentifier")), this);
    form->addRow(m_QivIdentifierLabel, m_QivIdentifier);

    m_Password1 = new QLineEdit(this);
    m_Password1->setObjectName(QStringLiteral("edtPassword1"));
    m_Password1->setEchoMode(QLineEdit::Password);
    m_Password1->setValidator(new TStoredPasswordValidator(registry, m_Password1));
    form->addRow(Msg(QStringLiteral("NewPassword")), m_Password1);
    m_Password2 = new QLineEdit(this);
    m_Password2->setObjectName(QStringLiteral("edtPassword2"));
    m_Password2->setEchoMode(QLineEdit::Password);
    m_Password2->setValidator(new TStoredPasswordValidator(registry, m_Password2));
    form->addRow(Msg(QStringLiteral("NewPasswordConfirm")), m_Password2);

    m_Iccid = new TFieldLineEdit(module, QStringLiteral("ICCID"), this);
    m_Iccid->SetMask(QString::fromLatin1(IccidMask));
    LimitToColumn(m_Iccid, *module, QStringLiteral("ICCID"));
    m_Iccid->OnMaskRefused = [this](const QString&) {
        TfrmMessageDlg::ShowWarning(this, Msg(QStringLiteral("WrongSimID")));
    };
    form->addRow(Msg(QStringLiteral("ColIccid")), m_Iccid);

    // The phone number has no message of its own: what does not fit cannot be typed.
    m_Phone = new TFieldLineEdit(module, QStringLiteral("PHONE_NUMER"), this);
    // QRegularExpressionValidator matches against the whole input. A keystroke that makes the
    // number unmatchable is refused, while a prefix that could still grow into a match is kept.
    m_Phone->setValidator(new QRegularExpressionValidator(QRegularExpression(QString::fromLatin1(PhoneMask)), m_Phone));
    LimitToColumn(m_Phone, *module, QStringLiteral("PHONE_NUMER"));
    form->addRow(Msg(QStringLiteral("ColPhoneNumber")), m_Phone);

    m_Comment = new QPlainTextEdit(this);
    m_Comment->setObjectName(QStringLiteral("memComment"));
    m_Comment->setTabChangesFocus(true);
    LimitToColumn(m_Comment, *module, QStringLiteral("COMMENT"));
    form->addRow(Msg(QStringLiteral("ColComment")), m_Comment);
    connect(m_Comment, &QPlainTextEdit::textChanged, this, [this] {
        // Skipped while DoBeforeShow fills the memo, which would otherwise write the loaded text
        // back, and when no insert or edit is open.
        if (m_Filling || m_Registry.ModuleOperation() == opNone)
            return;
        m_Registry.mdModule()->FieldByName(QStringLiteral("COMMENT")).SetAsString(m_Comment->toPlainText());
    });

    m_actOK = AddOkCommand([this] { OKExecute(); }, false);
}

bool TfrmModuleDlg::IsKestrelServer() const
{
    return m_ServerParameters.ConfigType == QLatin1String(TdmModuleManager::ReceivingServerType) && m_ServerParameters.Protocol == 0;
}

bool TfrmModuleDlg::IsQivServer() const
{
    return m_ServerParameters.ConfigType == QLatin1String(TdmModuleManager::ReceivingServerType) && m_ServerParameters.Protocol == 1;
}

void TfrmModuleDlg::FillServers()
{
    m_Filling = true;
    // m_Filling keeps the currentIndexChanged signals raised by clear, addItem and setCurrentIndex
    // from reaching ServerChosen and rewriting UID_SERVER.
    m_Server->clear();
    const TMemTable* servers = m_Registry.mdServer();
    const int uid = servers->FieldByName(QStringLiteral("UID")).Index();
    const int name = servers->FieldByName(QStringLiteral("NAME")).Index();
    for (int r = 0; r < servers->RecordCount(); ++r)
        m_Server->addItem(servers->RowValue(r, name).toString(), servers->RowValue(r, uid));
    // Each item carries the server's UID as data. When no item matches the module's UID_SERVER,
    // findData gives -1 and no item is selected.
    m_Server->setCurrentIndex(m_Server->findData(m_Registry.mdModule()->FieldByName(QStringLiteral("UID_SERVER")).AsString()));
    m_Filling = false;
}

void TfrmModuleDlg::LayoutForServer(bool visible)
{
    // The previous parameters are kept only to detect a protocol change below.
    const TServerParameters previous = m_ServerParameters;
    TMemTable* module = m_Registry.mdModule();
    m_ServerParameters = m_Registry.GetServerParameters(module->FieldByName(QStringLiteral("UID_SERVER")).AsString());
    // The server choice is shown only to power users; without settings it stays hidden.
    const bool powerUser = m_Settings && m_Settings->AsBoolean(QStringLiteral("POWER_USER"));
    m_Server->setVisible(powerUser);
    m_ServerLabel->setVisible(powerUser);
    const bool qiv = IsQivServer();
    // A cloud server also uses this editor. With a server of neither kind, both identifier editors
    // are hidden.
    const bool kestrelStyle = IsKestrelServer() || m_ServerParameters.ConfigType == QLatin1String(TdmModuleManager::CloudServerType);
    m_QivIdentifier->setVisible(qiv);
    m_QivIdentifierLabel->setVisible(qiv);
    m_KestrelIdentifier->setVisible(kestrelStyle);
    m_KestrelIdentifierLabel->setVisible(kestrelStyle);
    // A QIV identifier and a module address do not convert into each other.
    if (visible && m_Registry.ModuleOperation() != opNone && previous.Protocol != m_ServerParameters.Protocol) {
        QString identifier;
        // Switching to protocol 0 takes the connected module's identifier when the registry offers
        // one; any other change leaves the identifier empty. Both editors show the one field, so
        // both reload.
        if (m_ServerParameters.Protocol == 0 && m_Registry.ConnectedModuleIdentifier)
            identifier = m_Registry.ConnectedModuleIdentifier();
        module->FieldByName(QStringLiteral("IDENTIFIER")).SetAsString(identifier);
        m_KestrelIdentifier->Reload();
        m_QivIdentifier->Reload();
    }
}

void TfrmModuleDlg::ServerChosen(int index)
{
    // Ignored while the list is being filled, when the combo is emptied (index -1), or when no
    // module edit is open.
    if (m_Filling || index < 0 || m_Registry.ModuleOperation() == opNone)
        return;
    m_Registry.mdModule()->FieldByName(QStringLiteral("UID_SERVER")).SetAsString(m_Server->itemData(index).toString());
    // The identifier is reset only while the dialog is on screen; before it shows, only the layout
    // changes.
    LayoutForServer(isVisible());
}

void TfrmModuleDlg::DoBeforeShow()
{
    TfrmBaseDlg::DoBeforeShow();
    for (TFieldLineEdit* e : {m_Name, m_KestrelIdentifier, m_QivIdentifier, m_Iccid, m_Phone})
        e->Reload();
    m_Filling = true;
    m_Comment->setPlainText(m_Registry.mdModule()->FieldByName(QStringLiteral("COMMENT")).AsString());
    m_Filling = false;
    FillServers();
    // The reset makes LayoutForServer load the current server's parameters fresh. Because visible
    // is false, opening never touches the identifier.
    m_ServerParameters = {};
    LayoutForServer(false);
    m_Name->setFocus();
    // Until OK posts, any close cancels the pending module edit in done.
    m_CancelOnClose = true;
    const QString password = m_Registry.ModulePassword();
    // Both editors start with the stored password, so OK passes the match check when the user
    // leaves them untouched.
    m_Password1->setText(password);
    m_Password2->setText(password);
    // A registered module keeps its server.
    m_Server->setEnabled(m_EditState != esModify);
}

void TfrmModuleDlg::OKExecute()
{
    // The editor being typed in has not been left yet.
    for (TFieldLineEdit* e : {m_Name, m_KestrelIdentifier, m_QivIdentifier, m_Iccid, m_Phone})
        if (e->isVisible() && !e->Commit()) {
            e->setFocus();
            return;
        }
    const TMemTable* module = m_Registry.mdModule();
    // Shows the warning and moves focus to the control at fault; the dialog stays open.
    const auto refuse = [this](QWidget* control, const char* key) {
        TfrmMessageDlg::ShowWarning(this, Msg(QString::fromLatin1(key)));
        control->setFocus();
    };
    if (module->FieldByName(QStringLiteral("NAME")).AsString().trimmed().isEmpty())
        return refuse(m_Name, "NameIsRequired");
    if (module->FieldByName(QStringLiteral("IDENTIFIER")).AsString().trimmed().isEmpty())
        return refuse(IsQivServer() ? m_QivIdentifier : m_KestrelIdentifier, "IdentifierRequired");
    if (m_Password1->text().isEmpty())
        return refuse(m_Password1, "NewPasswordRequired");
    if (m_Password1->text() != m_Password2->text())
        return refuse(m_Password2, "NewPasswordsDifferrents");
    // If either call throws, the error is shown and the dialog stays open with m_CancelOnClose
    // still set, so a later close cancels the edit.
    try {
        m_Registry.SetModulePassword(m_Password1->text());
        m_Registry.PostModule();
    } catch (const std::exception& e) {
        ShowRegistryWriteError(this, QStringLiteral("actOKExecute (") + objectName() + QStringLiteral(")"), e);
        return;
    }
    // The flag is cleared only after a successful post, so done keeps the posted row instead of
    // cancelling it.
    m_CancelOnClose = false;
    done(QDialog::Accepted);
}

void TfrmModuleDlg::done(int result)
{
    // Any result but Accepted cancels the edit. So does Accepted while m_CancelOnClose is still
    // set, that is, an accept that did not come through a successful OKExecute.
    if (m_CancelOnClose || result != QDialog::Accepted) {
        m_Registry.CancelModule();
        m_EditState = esBrowse;
    }
    TfrmBaseDlg::done(result);
}
