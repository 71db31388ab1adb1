/*
 * Edits one server row of the registry together with the configuration row of its type: a
 * receiving type's address, port, protocol and password, or a cloud type's address and port.
 * DoBeforeShow fills the editors with m_Filling set, so the type and comment handlers do not write
 * back during the fill. LoadConfiguration and ShowForType then set the limits and the visible rows
 * for the type. OKExecute copies the editors into the configuration table and posts the server,
 * and done cancels the registry's pending operation on every close that did not post.
 */
#include "ServerDlg.h"

#include "Common.Messages.h"
#include "FieldEdit.h"
#include "MessageDlg.h"
#include "ModuleDlg.h"   // ShowRegistryWriteError
#include "Settings.h"

#include <QAction>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>

TfrmServerDlg::TfrmServerDlg(TdmModuleManager& registry, TSettings* settings, QWidget* parent)
    : TfrmBaseDlg(QStringLiteral("frmServerDlg"), parent), m_Registry(registry), m_Settings(settings)
{
    setWindowTitle(Msg(QStringLiteral("ServerDlgCaption")));
    TMemTable* server = registry.mdServer();
    auto* form = new QFormLayout(DataGroup());
    m_Name = new TFieldLineEdit(server, QStringLiteral("NAME"), this);
    LimitToColumn(m_Name, *server, QStringLiteral("NAME"));
    form->addRow(Msg(QStringLiteral("ColName")), m_Name);

    m_Type = new QComboBox(this);
    m_Type->setObjectName(QStringLiteral("cbServerType"));
    m_TypeLabel = new QLabel(Msg(QStringLiteral("ColServerType")), this);
    form->addRow(m_TypeLabel, m_Type);
    // Changing the type writes the type's key into the server row at once, because ServerType
    // reads it from there. ShowForType then moves the address limit and the protocol and password
    // rows to suit it. Nothing is written during the fill or when the registry has no pending
    // operation.
    connect(m_Type, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (m_Filling || index < 0 || m_Registry.ServerOperation() == opNone)
            return;
        m_Registry.mdServer()->FieldByName(QStringLiteral("UID_SERVER_TYPE")).SetAsString(m_Type->itemData(index).toString());
        ShowForType();
    });

    m_Address = new QLineEdit(this);
    m_Address->setObjectName(QStringLiteral("edtAddress"));
    form->addRow(Msg(QStringLiteral("ColAddress")), m_Address);
    m_Port = new QLineEdit(this);
    m_Port->setObjectName(QStringLiteral("edtPort"));
    m_Port->setMaxLength(5);
    // Five digits and the validator keep the port within 0 to 65535. An empty field is allowed
    // while typing and becomes 0 when editing ends.
    m_Port->setValidator(new QIntValidator(0, 65535, m_Port));
    connect(m_Port, &QLineEdit::editingFinished, this, [this] {
        if (m_Port->text().isEmpty())
            m_Port->setText(QStringLiteral("0"));
    });
    form->addRow(Msg(QStringLiteral("ColPort")), m_Port);

    m_Protocol = new QComboBox(this);
    m_Protocol->setObjectName(QStringLiteral("cbProtocol"));
    // The item data, not the index, is what gets stored and looked up. Data 1 is the protocol that
    // shows the password row.
    m_Protocol->addItem(QStringLiteral("Kestrel"), 0);
    m_Protocol->addItem(QStringLiteral("QIV"), 1);
    m_ProtocolLabel = new QLabel(Msg(QStringLiteral("ColProtocol")), this);
    form->addRow(m_ProtocolLabel, m_Protocol);
    connect(m_Protocol, &QComboBox::currentIndexChanged, this, [this] { ShowForType(); });

    m_Password = new QLineEdit(this);
    m_Password->setObjectName(QStringLiteral("edtServerPassword"));
    LimitToColumn(m_Password, *registry.mdServerConfigKestrel(), QStringLiteral("PASSWORD"));
    // Typed text is upper-cased in place with the cursor left where it was, since the password
    // mask takes only capitals and digits. A lower-case letter typed mid-text therefore turns
    // capital without the cursor jumping to the end.
    connect(m_Password, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (text == text.toUpper())
            return;
        const int pos = m_Password->cursorPosition();
        m_Password->setText(text.toUpper());
        m_Password->setCursorPosition(pos);
    });
    // Only a password the user changed is checked on leaving. LoadConfiguration clears the
    // modified flag, so a loaded password does not warn.
    connect(m_Password, &QLineEdit::editingFinished, this, [this] {
        if (m_Password->isModified())
            CheckPassword();
    });
    m_PasswordLabel = new QLabel(Msg(QStringLiteral("ColServerPassword")), this);
    form->addRow(m_PasswordLabel, m_Password);

    m_Comment = new QPlainTextEdit(this);
    m_Comment->setObjectName(QStringLiteral("memComment"));
    m_Comment->setTabChangesFocus(true);
    LimitToColumn(m_Comment, *server, QStringLiteral("COMMENT"));
    form->addRow(Msg(QStringLiteral("ColComment")), m_Comment);
    // The comment goes straight into the server row as it is typed, under the same guards as the
    // type box.
    connect(m_Comment, &QPlainTextEdit::textChanged, this, [this] {
        if (m_Filling || m_Registry.ServerOperation() == opNone)
            return;
        m_Registry.mdServer()->FieldByName(QStringLiteral("COMMENT")).SetAsString(m_Comment->toPlainText());
    });

    m_actOK = AddOkCommand([this] { OKExecute(); }, false);
}

QString TfrmServerDlg::ServerType() const
{
    return m_Registry.mdServer()->FieldByName(QStringLiteral("UID_SERVER_TYPE")).AsString();
}

bool TfrmServerDlg::IsBuiltIn() const
{
    return m_Registry.mdServer()->FieldByName(QStringLiteral("BUILT_IN")).AsInteger() == 1;
}

bool TfrmServerDlg::CheckPassword()
{
    // The warning takes the focus from the editor; that leaving is not checked again.
    if (m_Checking)
        return false;
    const QString text = m_Password->text();
    // Anchored, the mask must cover the whole text: five groups of four capitals or digits joined
    // by hyphens, such as AB12-CD34-EF56-GH78-JK90. Empty text passes. The regex is compiled once
    // for all calls.
    static const QRegularExpression mask(QRegularExpression::anchoredPattern(QString::fromLatin1(ServerPasswordMask)));
    if (text.isEmpty() || mask.match(text).hasMatch())
        return true;
    // The flag stays set while the modal warning runs, so a nested call returns false at once.
    m_Checking = true;
    TfrmMessageDlg::ShowWarning(this, Msg(QStringLiteral("WrongQivServerPassword")));
    m_Checking = false;
    // Focus and selection go back to the password so it can be retyped. OKExecute stops on the
    // false result.
    m_Password->setFocus();
    m_Password->selectAll();
    return false;
}

void TfrmServerDlg::LimitAddress()
{
    // The address goes to the configuration table of the type, and the two hold different lengths.
    const bool receiving = ServerType() == QLatin1String(TdmModuleManager::ReceivingServerType);
    // Any type other than the receiving one takes the cloud table's limit.
    LimitToColumn(m_Address, receiving ? *m_Registry.mdServerConfigKestrel() : *m_Registry.mdServerConfigCloud(),
                  QStringLiteral("ADDRESS"));
}

void TfrmServerDlg::ShowForType()
{
    const bool receiving = ServerType() == QLatin1String(TdmModuleManager::ReceivingServerType);
    LimitAddress();
    m_Protocol->setVisible(receiving);
    m_ProtocolLabel->setVisible(receiving);
    // The password row shows only for a receiving server whose protocol has data 1. A cloud or
    // other type hides both the protocol and the password rows.
    const bool qiv = receiving && m_Protocol->currentData().toInt() == 1;
    m_Password->setVisible(qiv);
    m_PasswordLabel->setVisible(qiv);
}

void TfrmServerDlg::LoadConfiguration()
{
    // These defaults stand for a type that is neither receiving nor cloud: an empty address, port
    // 0 and protocol 1.
    QString address;
    int port = 0;
    int protocol = 1;
    QString password;
    const QString type = ServerType();
    if (type == QLatin1String(TdmModuleManager::ReceivingServerType)) {
        const TMemTable* c = m_Registry.mdServerConfigKestrel();
        address = c->FieldByName(QStringLiteral("ADDRESS")).AsString();
        port = c->FieldByName(QStringLiteral("PORT")).AsInteger();
        // A new server's row has no protocol of its own yet; it keeps the QIV start.
        if (m_EditState != esAppend)
            protocol = c->FieldByName(QStringLiteral("PROTOCOL")).AsInteger();
        password = c->FieldByName(QStringLiteral("PASSWORD")).AsString();
    } else if (type == QLatin1String(TdmModuleManager::CloudServerType)) {
        const TMemTable* c = m_Registry.mdServerConfigCloud();
        address = c->FieldByName(QStringLiteral("ADDRESS")).AsString();
        port = c->FieldByName(QStringLiteral("PORT")).AsInteger();
        // A cloud server has no protocol column. Setting 0 selects the item with data 0, though
        // the row stays hidden.
        protocol = 0;
    }
    // The limit for the type is set before the address goes in, so the editor holds the right
    // table's column limit when the loaded text arrives.
    LimitAddress();
    m_Address->setText(address);
    m_Port->setText(QString::number(port));
    m_Protocol->setCurrentIndex(m_Protocol->findData(protocol));
    m_Password->setText(password);
    m_Password->setModified(false);
}

void TfrmServerDlg::DoBeforeShow()
{
    TfrmBaseDlg::DoBeforeShow();
    // This is set on every showing and cleared only after a successful post in OKExecute. Any
    // other way out cancels the registry operation in done.
    m_CancelOnClose = true;
    m_Name->Reload();
    // Setting the comment and refilling the type box fire their change signals. With m_Filling
    // set, those handlers neither write the row nor reshow the editors.
    m_Filling = true;
    m_Comment->setPlainText(m_Registry.mdServer()->FieldByName(QStringLiteral("COMMENT")).AsString());
    m_Type->clear();
    const TMemTable* types = m_Registry.mdServerTypes();
    for (int r = 0; r < types->RecordCount(); ++r)
        m_Type->addItem(types->RowValue(r, types->FieldByName(QStringLiteral("NAME")).Index()).toString(),
                        types->RowValue(r, types->FieldByName(QStringLiteral("UID")).Index()));
    // This selects the row's own type by its key. A key missing from the list leaves no selection.
    m_Type->setCurrentIndex(m_Type->findData(ServerType()));
    m_Filling = false;
    // Only power users see the type box, and with no settings object nobody counts as one. The
    // type can be changed only while a new server is being appended.
    const bool powerUser = m_Settings && m_Settings->AsBoolean(QStringLiteral("POWER_USER"));
    m_Type->setVisible(powerUser);
    m_TypeLabel->setVisible(powerUser);
    m_Type->setEnabled(m_EditState == esAppend);
    // The built-in service keeps its name and address; only its comment is the user's.
    const bool builtIn = IsBuiltIn();
    m_Name->setEnabled(!builtIn);
    m_Address->setEnabled(!builtIn);
    m_Port->setEnabled(!builtIn);
    m_Protocol->setEnabled(m_EditState == esAppend && !builtIn);
    // LoadConfiguration runs before ShowForType, so the protocol box already holds the loaded
    // protocol when the password row's visibility is decided.
    LoadConfiguration();
    ShowForType();
    if (builtIn)
        m_Comment->setFocus();
    else
        m_Name->setFocus();
}

void TfrmServerDlg::OKExecute()
{
    // The name editor commits first, so the check below reads the value just typed.
    if (!m_Name->Commit()) {
        m_Name->setFocus();
        return;
    }
    // A name made only of spaces counts as empty.
    if (m_Registry.mdServer()->FieldByName(QStringLiteral("NAME")).AsString().trimmed().isEmpty()) {
        TfrmMessageDlg::ShowWarning(this, Msg(QStringLiteral("NameIsRequired")));
        m_Name->setFocus();
        return;
    }
    const QString type = ServerType();
    const bool receiving = type == QLatin1String(TdmModuleManager::ReceivingServerType);
    // The password is checked only when its row is showing. A hidden password is written as it
    // stands.
    if (receiving && m_Password->isVisible() && !CheckPassword())
        return;
    // An empty port is stored as 0. The validator keeps any other text within 0 to 65535, so toInt
    // needs no range check.
    const int port = m_Port->text().isEmpty() ? 0 : m_Port->text().toInt();
    if (receiving) {
        TMemTable* c = m_Registry.mdServerConfigKestrel();
        c->FieldByName(QStringLiteral("ADDRESS")).SetAsString(m_Address->text());
        c->FieldByName(QStringLiteral("PORT")).SetAsInteger(port);
        c->FieldByName(QStringLiteral("PROTOCOL")).SetAsInteger(m_Protocol->currentData().toInt());
        c->FieldByName(QStringLiteral("PASSWORD")).SetAsString(m_Password->text());
    } else if (type == QLatin1String(TdmModuleManager::CloudServerType)) {
        TMemTable* c = m_Registry.mdServerConfigCloud();
        c->FieldByName(QStringLiteral("ADDRESS")).SetAsString(m_Address->text());
        c->FieldByName(QStringLiteral("PORT")).SetAsInteger(port);
    }
    // A failed post is reported and the dialog stays open with m_CancelOnClose still set. The
    // operation stays pending until a later OK or a close.
    try {
        m_Registry.PostServer();
    } catch (const std::exception& e) {
        ShowRegistryWriteError(this, QStringLiteral("actOKExecute (") + objectName() + QStringLiteral(")"), e);
        return;
    }
    m_CancelOnClose = false;
    done(QDialog::Accepted);
}

void TfrmServerDlg::done(int result)
{
    // The registry operation is cancelled when the dialog closes other than by OK, and also when
    // an Accepted result comes without a successful post. The edit state then returns to browsing.
    if (m_CancelOnClose || result != QDialog::Accepted) {
        m_Registry.CancelServer();
        m_EditState = esBrowse;
    }
    TfrmBaseDlg::done(result);
}
