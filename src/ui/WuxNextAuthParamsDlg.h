#pragma once
// The WUX.Next account: the directory service's host (address, port, and the CA file that
// vouches for a company's own server) and the company user (company, user name, password). OK
// keeps the account in the per-user settings, the password only in its encrypted form.

#include "BaseDlg.h"

class QAction;
class QLineEdit;
class TNumberEdit;
class TSettings;

class TfrmWuxNextAuthParamsDlg : public TfrmBaseDlg {
    Q_OBJECT
public:
    static constexpr int MaxPort = 65535;

    explicit TfrmWuxNextAuthParamsDlg(TSettings* settings, QWidget* parent = nullptr);

    QLineEdit* AddressEdit() const { return m_Address; }
    TNumberEdit* PortEdit() const { return m_Port; }
    QLineEdit* CompanyEdit() const { return m_Company; }
    QLineEdit* UserEdit() const { return m_User; }
    QLineEdit* PasswordEdit() const { return m_Password; }
    QLineEdit* ConfirmEdit() const { return m_Confirm; }
    QLineEdit* CaFileEdit() const { return m_CaFile; }
    QAction* actOK() const { return m_actOK; }

protected:
    void DoBeforeShow() override;
    void DoAfterShow() override;

private:
    void OKExecute();
    void Store();

    TSettings* m_Settings;
    QLineEdit* m_Address;
    TNumberEdit* m_Port;
    QLineEdit* m_Company;
    QLineEdit* m_User;
    QLineEdit* m_Password;
    QLineEdit* m_Confirm;
    QLineEdit* m_CaFile;
    QAction* m_actOK;
};
