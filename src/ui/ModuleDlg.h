#pragma once
// Edits the registry's current module. The caller starts the registry's pending operation
// (append, clone, modify) and sets the edit state; OK writes it, any other close drops it.

#include "BaseDlg.h"
#include "ModuleManagerDM.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class TFieldLineEdit;
class TSettings;

class TfrmModuleDlg : public TfrmBaseDlg {
    Q_OBJECT
public:
    TfrmModuleDlg(TdmModuleManager& registry, TSettings* settings, QWidget* parent = nullptr);

    static constexpr const char* KestrelIdentifierMask = "([0-9a-fA-F]{2}\\:){5}([0-9a-fA-F]){2}";
    static constexpr const char* IccidMask = "\\d{19}(\\d|[A-Fa-f])";
    static constexpr const char* PhoneMask = "[+0-9] [0-9]{0,30}";

    const TServerParameters& ServerParameters() const { return m_ServerParameters; }
    QComboBox* ServerBox() const { return m_Server; }
    TFieldLineEdit* NameEdit() const { return m_Name; }
    TFieldLineEdit* KestrelIdentifierEdit() const { return m_KestrelIdentifier; }
    TFieldLineEdit* QivIdentifierEdit() const { return m_QivIdentifier; }
    TFieldLineEdit* IccidEdit() const { return m_Iccid; }
    TFieldLineEdit* PhoneEdit() const { return m_Phone; }
    QLineEdit* Password1Edit() const { return m_Password1; }
    QLineEdit* Password2Edit() const { return m_Password2; }
    QPlainTextEdit* CommentEdit() const { return m_Comment; }
    QAction* actOK() const { return m_actOK; }

    void done(int result) override;

protected:
    void DoBeforeShow() override;

private:
    void FillServers();
    void LayoutForServer(bool visible);
    void ServerChosen(int index);
    void OKExecute();
    bool IsKestrelServer() const;
    bool IsQivServer() const;

    TdmModuleManager& m_Registry;
    TSettings* m_Settings;
    TServerParameters m_ServerParameters;
    bool m_Filling = false;
    TFieldLineEdit* m_Name;
    QComboBox* m_Server;
    QLabel* m_ServerLabel;
    TFieldLineEdit* m_KestrelIdentifier;
    QLabel* m_KestrelIdentifierLabel;
    TFieldLineEdit* m_QivIdentifier;
    QLabel* m_QivIdentifierLabel;
    QLineEdit* m_Password1;
    QLineEdit* m_Password2;
    TFieldLineEdit* m_Iccid;
    TFieldLineEdit* m_Phone;
    QPlainTextEdit* m_Comment;
    QAction* m_actOK;
};

// Shared by both registry dialogs and the row commands: a failed write is logged and, when another program holds
// the registry, turned into the "try again" warning; a dialog stays open either way.
void ShowRegistryWriteError(QWidget* parent, const QString& sender, const std::exception& e);

// Shared by both registry dialogs: an editor takes no more characters than the registry column
// it is written to holds, so what the user sees typed is what OK writes.
void LimitToColumn(QLineEdit* editor, const TMemTable& table, const QString& field);
void LimitToColumn(QPlainTextEdit* editor, const TMemTable& table, const QString& field);
