#pragma once
// The module's scalar settings: one row whose fields are the module's property keys, compared
// with a one-row mirror of the values last read or written, so that a write sends one
// property line per changed property. Paired display fields keep the forms the user edits
// (SIM PIN in clear, cloud switch, permission bits, operator, cloud server record) in step
// with the forms the module stores. The factory configuration of a module can lock single
// properties. Also the lookup lists the configuration pages bind to.

#include "BaseDM.h"

#include <QHash>
#include <memory>

class TdmCfg : public TdmBase {
    Q_OBJECT
public:
    static constexpr int PermissionBits = 9;
    // Version detail of the modules whose relay output offers every operation type.
    static constexpr const char* FullRelayVersion = "V1.00.0.";
    static constexpr const char* DefaultServerUid = "2970B151E8";

    explicit TdmCfg(QObject* parent = nullptr);
    ~TdmCfg() override;
    static TdmCfg* Instance();

    TMemTable* mdCfg() const { return m_Cfg.get(); }
    TMemTable* mdCfgMirror() const { return m_CfgMirror.get(); }
    TMemTable* mdTimeZones() const { return m_TimeZones.get(); }
    TMemTable* mdOnlineModes() const { return m_OnlineModes.get(); }
    TMemTable* mdRelayOutputTypes() const { return m_RelayOutputTypes.get(); }
    TMemTable* mdNetworkSelectionModes() const { return m_NetworkSelectionModes.get(); }
    TMemTable* mdGsmOperators() const { return m_GsmOperators.get(); }
    TMemTable* mdParity() const { return m_Parity.get(); }

    void Localize() override;
    // Runs in the initialisation phase: one row with its defaults, mirror, operator list
    // without scanned operators, relay output types.
    void Init() override;
    // One "CFG" reply row: a property group and its items.
    void AddRecord(const QString& record) override;
    // "PROP" lines for every module property that differs from the mirror (all of them in
    // import mode); locked properties never.
    void GetModifications(QStringList& todos) override;

    // One property reply of the read ("key=value"); "GSMState:OPL" rebuilds the operator list.
    void ManagePropValue(const QString& text);
    void InitCfgMirror();

    // The factory configuration reply of the connect sequence ("VARN:FCFG=" + header + the
    // fixed "key=value$" entries), empty when nothing is fixed.
    void GetLockSuccess(const QString& resultText);
    // Removes every lock mark; with setActionsVisibilities the main window refreshes its
    // actions.
    void ClearReadOnly(bool setActionsVisibilities);
    bool IsLocked(const QString& key) const;

    // Operator list: with no list text only "Automatic" and "search"; otherwise the module's
    // "name,flags;..." entries, plus the configured operator when the scan did not find it.
    void InitGsmOperators(const QString& list = QString(), bool hasList = false);
    void ReadGsmOperators();
    void ReadGsmOperatorsSuccess(const QString& resultText);
    void ScanGsmOperators();

    void InitRelayOutputTypes();
    // Loads the time-zone list from the file beside the program once.
    void LoadTimeZones();

    // Collaborators, connected by the main controller and the main window. Each may be empty.
    // Registry: the server record of a cloud address and port, and back.
    std::function<QString(const QString& address, int port)> ServerUidOf;
    std::function<bool(const QString& uid, QString* address, int* port)> ServerAddressOf;
    // Link: a status query job whose callback runs even on failure (with the result text),
    // and a silent property-set job queued until the data slot accepts it.
    std::function<void(const QString& query, const QString& progressText,
                       std::function<void(const QString& resultText)> done)>
        QueueStatusQuery;
    std::function<void(const QString& propertySet)> QueueSilentWrite;
    // User interface: a yes/no question by message name, and refresh requests.
    std::function<bool(const QString& messageName)> AskQuestion;
    std::function<void()> OnCfgRowTaken;        // custom properties of the main window
    std::function<void()> OnRegistrationDataChanged;   // registration QR code
    std::function<void()> OnActionsChanged;     // the lock changed

private:
    void CreateTables();
    void InstallHandlers();
    void NewCfgRow(TMemTable& table);
    void ApplyTimeZone(TField& tzi);
    void PermissionMaskChanged(TField& mask);
    void PermissionFlagChanged(int bit, TField& flag);
    void SetSetting(const char* name, const QVariant& value);
    QString LookupServerUid(const QString& address, int port) const;
    bool LookupServerAddress(const QString& uid, QString* address, int* port) const;
    void FillTimeZoneNames();
    void FillCaptionTables();

    std::unique_ptr<TMemTable> m_Cfg;
    std::unique_ptr<TMemTable> m_CfgMirror;
    std::unique_ptr<TMemTable> m_TimeZones;
    std::unique_ptr<TMemTable> m_OnlineModes;
    std::unique_ptr<TMemTable> m_RelayOutputTypes;
    std::unique_ptr<TMemTable> m_NetworkSelectionModes;
    std::unique_ptr<TMemTable> m_GsmOperators;
    std::unique_ptr<TMemTable> m_Parity;

    bool m_OnEncrypting = false;
    // Values the factory lock gave, so that a re-initialised row keeps them.
    QHash<QString, QString> m_LockedValues;
};
