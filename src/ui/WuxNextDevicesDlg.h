#pragma once
// The devices of the company's WUX.Next account: a filterable list (serial number, type,
// firmware, account numbers, ICCs, blocked or suspended). Choosing a device asks the directory
// for its connection parameters and fills the QIV or Kestrel connection settings with the
// server (found or added in the registry) and the identifier, so that Connect reaches it; the
// device can then be added to the module registry.

#include "BaseDlg.h"
#include "Connection.Connector.h"   // TConnectionMode
#include "WUX.Next.Client.h"

#include <memory>

class QLabel;
class QPushButton;
class TGridView;
class TMemTable;
class TSettings;
class TdmModuleManager;

class TfrmWuxNextDevicesDlg : public TfrmBaseDlg {
    Q_OBJECT
public:
    TfrmWuxNextDevicesDlg(TWuxNextClient& client, const TWuxNextAccount& account, TSettings& settings,
                          TdmModuleManager& registry, QWidget* parent = nullptr);
    ~TfrmWuxNextDevicesDlg() override;

    // Shows the list modal. The connection mode whose settings were filled (cmQIV or cmKestrel),
    // cmNone when the user chose nothing; the caller switches the window to that mode.
    static TConnectionMode Execute(QWidget* parent, TWuxNextClient& client, const TWuxNextAccount& account,
                                   TSettings& settings, TdmModuleManager& registry);

    TConnectionMode ChosenMode() const { return m_ChosenMode; }
    TMemTable* mdDevices() const { return m_Devices.get(); }
    TGridView* Grid() const { return m_Grid; }
    QPushButton* UseButton() const { return m_UseButton; }
    QPushButton* RefreshButton() const { return m_RefreshButton; }
    QLabel* StatusLabel() const { return m_Status; }
    bool Waiting() const { return m_Waiting; }

    // Reads the device list again.
    void LoadDevices();
    // Asks for the connection parameters of the device in the list's current row.
    void UseCurrentDevice();

    // Fills the connection settings from the directory's answer; the mode filled, or cmNone
    // (with the reason in *problem) when the answer fits neither QIV nor Kestrel. Exposed for
    // tests.
    static TConnectionMode FillConnection(const TWuxNextConnectionParameters& parameters, const QString& deviceId,
                                          TSettings& settings, TdmModuleManager& registry, QString* problem);

protected:
    void DoAfterShow() override;
    void reject() override;

private:
    void DeviceListArrived();
    void ConnectionParametersArrived(const QString& deviceId);
    void SetWaiting(bool waiting, const QString& text = QString());
    QString FailureText(const QString& constant) const;
    void Localize();

    TWuxNextClient& m_Client;
    TWuxNextAccount m_Account;
    TSettings& m_Settings;
    TdmModuleManager& m_Registry;
    std::unique_ptr<TMemTable> m_Devices;
    TGridView* m_Grid = nullptr;
    QLabel* m_Status = nullptr;
    QPushButton* m_UseButton = nullptr;
    QPushButton* m_RefreshButton = nullptr;
    bool m_Waiting = false;
    bool m_Loaded = false;
    TConnectionMode m_ChosenMode = cmNone;
    // Callbacks of jobs still running when the dialog goes check this before touching it.
    std::shared_ptr<bool> m_Alive = std::make_shared<bool>(true);
};
