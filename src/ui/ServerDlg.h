#pragma once
// Edits the registry's current server or service and its configuration. The caller starts the
// registry's pending operation and sets the edit state; OK writes it, any other close drops it.

#include "BaseDlg.h"
#include "ModuleManagerDM.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class TFieldLineEdit;
class TSettings;

class TfrmServerDlg : public TfrmBaseDlg {
    Q_OBJECT
public:
    TfrmServerDlg(TdmModuleManager& registry, TSettings* settings, QWidget* parent = nullptr);

    static constexpr const char* ServerPasswordMask = "([0-9A-Z]{4}-){4}[0-9A-Z]{4}";

    TFieldLineEdit* NameEdit() const { return m_Name; }
    QComboBox* TypeBox() const { return m_Type; }
    QPlainTextEdit* CommentEdit() const { return m_Comment; }
    QLineEdit* AddressEdit() const { return m_Address; }
    QLineEdit* PortEdit() const { return m_Port; }
    QComboBox* ProtocolBox() const { return m_Protocol; }
    QLineEdit* PasswordEdit() const { return m_Password; }
    QAction* actOK() const { return m_actOK; }

    // Whether the server password fits; refuses it with its warning when not.
    bool CheckPassword();
    void done(int result) override;

protected:
    void DoBeforeShow() override;

private:
    QString ServerType() const;
    bool IsBuiltIn() const;
    void ShowForType();
    void LimitAddress();
    void LoadConfiguration();
    void OKExecute();

    TdmModuleManager& m_Registry;
    TSettings* m_Settings;
    bool m_Filling = false;
    bool m_Checking = false;
    TFieldLineEdit* m_Name;
    QComboBox* m_Type;
    QLabel* m_TypeLabel;
    QPlainTextEdit* m_Comment;
    QLineEdit* m_Address;
    QLineEdit* m_Port;
    QComboBox* m_Protocol;
    QLabel* m_ProtocolLabel;
    QLineEdit* m_Password;
    QLabel* m_PasswordLabel;
    QAction* m_actOK;
};
