#pragma once
// The registry of modules and of the servers that reach them: a SQLite database shared with
// the maker's other tools, mirrored into in-memory tables for the user interface. Every change
// is written with bound parameters inside one transaction; a database another program holds
// locked fails at once, is rolled back and reported to the caller.
//
// Everything here runs on the user-interface thread.

#include "Common.MemTable.h"
#include "Connection.Connector.h"   // TConnectionMode

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

// The pending operation on the current module or server.
enum TOperation { opNone, opAppend, opEdit, opClone, opDelete };

// What the registry knows of one server. All fields empty or zero for an unknown server.
struct TServerParameters {
    QString Name;
    QString ConfigType;   // server type UID
    int Protocol = 0;     // receiving servers: 0 Kestrel, 1 QIV
    QString Address;
    int Port = 0;
    QString Password;     // QIV server password

    // cmVarnApi for a cloud relay, cmKestrel / cmQIV for a receiving server by protocol,
    // cmNone for anything else.
    TConnectionMode ConnectionMode() const;
};

// A failed registry write. The text carries the database's own message, so a caller can tell
// "database is locked" (another program holds the registry) from other failures.
class ERegistryError : public std::runtime_error {
public:
    ERegistryError(const QString& message, bool databaseLocked);
    bool DatabaseLocked() const { return m_DatabaseLocked; }

private:
    bool m_DatabaseLocked;
};

class TSettings;

class TdmModuleManager : public QObject {
    Q_OBJECT
public:
    static constexpr const char* DatabaseFileName = "ModuleManager.mm3";
    static constexpr const char* ModuleType = "51F6B33AA3";          // this program's modules
    static constexpr const char* CloudServerType = "FCBEFB21ED";     // cloud relay services
    static constexpr const char* ReceivingServerType = "45B0413608"; // Kestrel and QIV servers
    static constexpr const char* BuiltInServer = "2970B151E8";       // the built-in cloud relay

    // Opens the registry at once (Refresh). The folders come from the application manager.
    explicit TdmModuleManager(QObject* parent = nullptr);
    ~TdmModuleManager() override;
    TdmModuleManager(const TdmModuleManager&) = delete;
    TdmModuleManager& operator=(const TdmModuleManager&) = delete;

    static TdmModuleManager* Instance();

    // Lets the settings record ask for the current rows of the QIV and Kestrel server lists.
    static void ConnectSettingsHooks(TSettings& settings);

    // Closes and reopens the database, reloads every table and list and returns to the
    // module (and server) that was current. Never throws; failures are logged and leave the
    // registry closed with empty lists.
    void Refresh();
    void Close();

    // A working copy exists (copied from the all-users database, created on a fresh install).
    bool DatabaseIsAvailable() const { return m_DatabaseIsAvailable; }
    bool IsOpen() const { return m_Open; }
    QString WorkingCopyFile() const;   // per-user database
    QString AllUsersFile() const;      // all-users database the working copy starts from

    // Mirrors of the database. mdModule holds this program's modules ordered by identifier,
    // server and user name; mdServer the cloud and receiving servers offered to this program's
    // modules with the address and port of their configuration; the configuration tables are
    // whole and positioned on the current server's row.
    TMemTable* mdModule() const { return m_Module.get(); }
    TMemTable* mdServer() const { return m_Server.get(); }
    TMemTable* mdServerConfigCloud() const { return m_ConfigCloud.get(); }
    TMemTable* mdServerConfigKestrel() const { return m_ConfigKestrel.get(); }
    TMemTable* mdServerTypes() const { return m_ServerTypes.get(); }
    TMemTable* mdProtocols() const { return m_Protocols.get(); }

    // Lists by kind, rebuilt after every change.
    TMemTable* mdCloud() const { return m_Cloud.get(); }
    TMemTable* mdKestrel() const { return m_Kestrel.get(); }
    TMemTable* mdQiv() const { return m_Qiv.get(); }
    TMemTable* mdCloudModule() const { return m_CloudModule.get(); }
    TMemTable* mdKestrelModule() const { return m_KestrelModule.get(); }
    TMemTable* mdQivModule() const { return m_QivModule.get(); }

    TOperation ModuleOperation() const { return m_ModuleOperation; }
    TOperation ServerOperation() const { return m_ServerOperation; }

    // Modules. Append, Clone and Modify start a pending operation on the current row of
    // mdModule that Post writes or Cancel drops. A failed Post throws ERegistryError and keeps
    // the operation pending, so the user can try again. Delete writes at once.
    void AppendModule();
    bool CloneModule();    // false when there is no module
    bool ModifyModule();   // false when there is no module
    void DeleteModule();
    void PostModule();
    void CancelModule();
    // The current module's administrator password, kept only in its encrypted form.
    // Throws when its stored form would not fit the column (ModulePasswordFits).
    void SetModulePassword(const QString& password);
    QString ModulePassword() const;
    bool ModulePasswordFits(const QString& password) const;

    // Servers, likewise, covering the server row and its configuration row.
    void AppendServer();
    bool CloneServer();
    bool ModifyServer();
    void DeleteServer();
    void PostServer();
    void CancelServer();
    // False when any module, of this program or of another tool, uses the current server.
    bool CanDeleteServer();

    TServerParameters GetServerParameters(const QString& uid) const;
    // The server that has this relay address and port, created (and named "address (port)")
    // when there is none yet. Empty for an empty address or when creating fails.
    QString GetServerUID(const QString& address, int port, const QString& password);
    // The QIV or Kestrel server at this address and port (the first registered one), created
    // and named "address (port)" when there is none, with an empty password. Empty for an empty
    // address, another mode, or when creating fails.
    QString GetReceivingServerUID(TConnectionMode mode, const QString& address, int port);

    // Copies the connection settings of a registered module into the settings record and
    // gives its connection mode. False when the module is not registered.
    bool GetModuleFromManager(const QString& moduleUid, TConnectionMode& connectionMode);
    // What reaches a registered module, without touching the settings record: the mode of its
    // server's link, the connector's parameters and its stored administrator password. False
    // when the module is not registered or its server has no network link.
    bool ConnectionOf(const QString& moduleUid, TConnectionMode& mode, TConnectorConfig& config, QString& password) const;
    // The connector's parameters for a module behind a server of the given mode: the relay's
    // SIM identifier, the QIV module's three hex digits (with the server's group), or the
    // Kestrel module's identifier.
    static TConnectorConfig ServerConnectorConfig(TConnectionMode mode, const TServerParameters& server, const QString& identifier,
                                                  const QString& qivGroup, bool qivMultiRemoter);
    // Finds the module the settings of the given connection mode describe, registering it
    // when it is new; its UID, or empty for a mode without a server or incomplete settings.
    // A new module takes the connection's administrator password unless told otherwise (a
    // device found in a directory has none of its own yet). A failed write throws
    // ERegistryError.
    enum TNewModulePassword { npAdminPassword, npNone };
    QString AddModuleToManager(TConnectionMode connectionMode, TNewModulePassword password = npAdminPassword);

    QString CurrentQivServerUid() const;
    QString CurrentKestrelServerUid() const;

    // The connected module's identifier and SIM identifier, for new modules; from the module
    // status once that exists. Either may be empty.
    std::function<QString()> ConnectedModuleIdentifier;
    std::function<QString()> ConnectedModuleIccid;

    // The settings record the connection settings go to and come from; the program's one
    // when not set.
    void SetSettings(TSettings* settings) { m_Settings = settings; }

    static QString NewIdentifier();   // first 10 hex digits of a new GUID, upper case

private:
    struct TStatement {
        QString Sql;
        QVariantList Values;
    };

    void CreateTables();
    bool EnsureWorkingCopy();
    bool CreateDatabase(const QString& fileName);
    bool OpenDatabase();
    void InitDefaultCloud();
    void LoadModules();
    void LoadServers();
    void LoadServerTypes();
    void ReloadModules();
    void ReloadServers();
    void FillServerLists();
    void FillModuleLists();
    void PositionConfigs();
    void CheckOpen() const;
    TSettings* Settings() const;

    TMemTable* ConfigTableOf(const QString& serverType) const;
    static QString ConfigTableName(const QString& serverType);
    TStatement BuildSql(const TMemTable& table, const QString& tableName, TOperation operation) const;
    void ExecuteInTransaction(const std::vector<TStatement>& statements, const QString& sender);
    QString FindServerByConfig(bool cloud, const QString& address, int port, const QString& password);
    QString CreateServerForAddress(bool cloud, const QString& address, int port, const QString& password, int protocol = 0);

    QString m_ConnectionName;
    QString m_Sender;   // "dmModuleManager"
    bool m_DatabaseIsAvailable = false;
    bool m_Open = false;
    TOperation m_ModuleOperation = opNone;
    TOperation m_ServerOperation = opNone;
    bool m_ConfigIsNew = false;         // ModifyServer found no configuration row to update
    bool m_ServersStale = false;        // servers changed while a server edit was pending
    TSettings* m_Settings = nullptr;

    std::unique_ptr<TMemTable> m_Module;
    std::unique_ptr<TMemTable> m_Server;
    std::unique_ptr<TMemTable> m_ConfigCloud;
    std::unique_ptr<TMemTable> m_ConfigKestrel;
    std::unique_ptr<TMemTable> m_ServerTypes;
    std::unique_ptr<TMemTable> m_Protocols;
    std::unique_ptr<TMemTable> m_Cloud;
    std::unique_ptr<TMemTable> m_Kestrel;
    std::unique_ptr<TMemTable> m_Qiv;
    std::unique_ptr<TMemTable> m_CloudModule;
    std::unique_ptr<TMemTable> m_KestrelModule;
    std::unique_ptr<TMemTable> m_QivModule;
};
