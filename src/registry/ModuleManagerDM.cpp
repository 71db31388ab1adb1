/*
 * Mirrors a per-user SQLite module registry in memory tables: modules, the servers offered to
 * them, the cloud and receiving (Kestrel) configuration rows behind those servers, and lists of
 * servers and modules grouped by connection mode. Refresh closes everything, ensures a working
 * copy exists (copied from the all-users file or built from the compiled schema), opens it, seeds
 * the built-in cloud server, then loads server types, servers and modules before filling the
 * grouped lists. Edits go through Append, Clone or Modify, then Post or Cancel. A post turns the
 * mirror's current row into bound statements and runs them in one transaction, and it touches the
 * mirror only after the commit. The pending-operation fields keep server positioning and reloads
 * out of the way of an open edit. Lookups turn a module row into settings values or a connector
 * configuration.
 */
#include "ModuleManagerDM.h"

#include "ApplicationManager.h"
#include "Common.AES.h"
#include "Common.Deployment.h"
#include "Common.Files.h"
#include "Common.Logger.h"
#include "Common.Messages.h"
#include "Connection.QivIdentifiers.h"
#include "Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>

#include <algorithm>
#include <atomic>

// The schema is compiled into the core; a static library needs its resources registered.
static void InitRegistryResources() { Q_INIT_RESOURCE(registry); }

namespace {

// Set by the most recently constructed manager and cleared by its destructor only while it still
// points to that manager; Instance() and the settings hooks read it.
TdmModuleManager* g_Instance = nullptr;
// Numbers the connection names, so the first manager uses "ModuleManager#1" and the second
// "ModuleManager#2"; two managers never share a connection, and neither removes the other's.
std::atomic<int> g_ConnectionCounter{0};

// QString forms of the header's type and built-in constants, used both in comparisons and as bound
// values.
const QString kModuleType = QLatin1String(TdmModuleManager::ModuleType);
const QString kCloudType = QLatin1String(TdmModuleManager::CloudServerType);
const QString kReceivingType = QLatin1String(TdmModuleManager::ReceivingServerType);
const QString kBuiltIn = QLatin1String(TdmModuleManager::BuiltInServer);

// Tag of the fields that are table columns; the others (address and port shown beside a
// server) are derived and never written.
constexpr int kStored = 1;

// One stored column. Each array below feeds both the mirror's fields (AddColumns) and the SELECT
// list (ColumnList), so a column added to an array is read and written without further changes;
// ReadRows matches the columns by name.
struct TColumn {
    const char* Name;
    TFieldType Type;
    int Size;
};

// The sizes are the mirror field sizes; the PASSWORD size limits the encrypted form that
// ModulePasswordFits accepts.
const TColumn kModuleColumns[] = {
    {"UID", TFieldType::ftString, 10},         {"NAME", TFieldType::ftString, 50},
    {"COMMENT", TFieldType::ftString, 255},    {"UID_MODULE_TYPE", TFieldType::ftString, 10},
    {"UID_SERVER", TFieldType::ftString, 10},  {"IDENTIFIER", TFieldType::ftString, 50},
    {"USER_NAME", TFieldType::ftString, 50},   {"PASSWORD", TFieldType::ftString, 50},
    {"ICCID", TFieldType::ftString, 20},       {"PHONE_NUMER", TFieldType::ftString, 30},
};
// ADDRESS and PORT are not listed here: CreateTables adds them to the server mirror separately, so
// they are never selected from or written to SERVER.
const TColumn kServerColumns[] = {
    {"UID", TFieldType::ftString, 10},             {"NAME", TFieldType::ftString, 50},
    {"UID_SERVER_TYPE", TFieldType::ftString, 10}, {"BUILT_IN", TFieldType::ftInteger, 0},
    {"UID_SERVER_CONFIG", TFieldType::ftString, 10}, {"COMMENT", TFieldType::ftString, 255},
};
const TColumn kCloudColumns[] = {
    {"UID", TFieldType::ftString, 10}, {"ADDRESS", TFieldType::ftString, 60}, {"PORT", TFieldType::ftInteger, 0},
};
// PROTOCOL is read by TServerParameters::ConnectionMode: 0 selects Kestrel and 1 selects QIV.
const TColumn kKestrelColumns[] = {
    {"UID", TFieldType::ftString, 10},     {"PROTOCOL", TFieldType::ftInteger, 0},
    {"ADDRESS", TFieldType::ftString, 50}, {"PORT", TFieldType::ftInteger, 0},
    {"PASSWORD", TFieldType::ftString, 50},
};

// Tags every field kStored; BuildSql writes only fields carrying that tag.
template <size_t N>
void AddColumns(TMemTable& table, const TColumn (&columns)[N])
{
    for (const TColumn& c : columns)
        table.AddField(QLatin1String(c.Name), c.Type, c.Size, kStored);
}

// Joins the names with commas, each preceded by prefix. ColumnList(kCloudColumns) gives
// "UID,ADDRESS,PORT", and the "S." prefix gives "S.UID,S.NAME,..." for the aliased server query.
template <size_t N>
QString ColumnList(const TColumn (&columns)[N], const QString& prefix = QString())
{
    QStringList names;
    for (const TColumn& c : columns)
        names << prefix + QLatin1String(c.Name);
    return names.join(QLatin1Char(','));
}

// New rows start with empty texts and zero numbers, never null.
void InitEmptyRow(TMemTable& table)
{
    // Fields of other types keep whatever the new row started with.
    for (TField* f : table.Fields()) {
        switch (f->DataType()) {
        case TFieldType::ftInteger: f->SetAsInteger(0); break;
        case TFieldType::ftBoolean: f->SetAsBoolean(false); break;
        case TFieldType::ftFloat: f->SetAsFloat(0); break;
        case TFieldType::ftString: f->SetAsString(QString()); break;
        default: break;
        }
    }
}

// Visible row whose field holds the value, without moving the current row; -1 when none.
int FindRow(const TMemTable& table, const QString& fieldName, const QString& value)
{
    // Reads through RowValue by index, so the table's current row stays where it is. A closed
    // table or an unknown field gives -1. Values are compared as strings, and the first match
    // wins.
    const TField* field = table.FindField(fieldName);
    if (!field || !table.Active())
        return -1;
    for (int r = 0; r < table.RecordCount(); ++r)
        if (table.RowValue(r, field->Index()).toString() == value)
            return r;
    return -1;
}

// Reads one cell by row number and field name without moving the current row.
QVariant RowField(const TMemTable& table, int row, const QString& fieldName)
{
    return table.RowValue(row, table.FieldByName(fieldName).Index());
}

// Text and SetText work on the current row only.
QString Text(const TMemTable& table, const char* field) { return table.FieldByName(QLatin1String(field)).AsString(); }

void SetText(TMemTable& table, const char* field, const QVariant& value)
{
    table.FieldByName(QLatin1String(field)).SetValue(value);
}

using TRows = std::vector<std::vector<QVariant>>;

// Replaces every row of a table by the given ones (values in field order) and goes back to
// the row whose UID was current, else to the first.
void ReplaceRows(TMemTable& table, const TRows& rows, const QString& currentUid)
{
    {
        // Close and Open empty the table before the new rows go in. Values beyond the field count
        // are ignored. Fields without a value keep what the new row started with (InitEmptyRow for
        // the four mirrors that use it). The guard's scope ends after the Locate, so controls come
        // back only once the table is positioned.
        TDisableControlsGuard guard(table);
        table.Close();
        table.Open();
        for (const auto& values : rows) {
            table.Append();
            for (size_t i = 0; i < values.size() && i < table.Fields().size(); ++i)
                table.Fields()[i]->SetValue(values[i]);
            table.Post();
        }
        // First comes before Locate, so an empty or vanished UID leaves the first row current.
        table.First();
        if (!currentUid.isEmpty())
            table.Locate(QStringLiteral("UID"), currentUid);
    }
}

// An empty result stands for "no current row", both for closed tables and for empty ones.
QString CurrentUid(const TMemTable& table)
{
    return table.Active() && !table.IsEmpty() ? Text(table, "UID") : QString();
}

// The result becomes the databaseLocked flag of the thrown ERegistryError, which lets callers tell
// a busy registry from other failures.
bool IsLockError(const QSqlError& error)
{
    const QString code = error.nativeErrorCode();
    return code == QLatin1String("5") || code == QLatin1String("6")   // SQLITE_BUSY, SQLITE_LOCKED
           || error.databaseText().contains(QLatin1String("database is locked"), Qt::CaseInsensitive);
}

// A registry error that remembers the statement, so the log can show it.
class ESqlFailure : public ERegistryError {
public:
    // The message is the database text followed by the driver text in parentheses. When the
    // database text is empty, Qt's combined error text is used instead.
    ESqlFailure(const QSqlError& error, const QString& statement)
        : ERegistryError(error.databaseText().isEmpty() ? error.text()
                                                        : error.databaseText() + QStringLiteral(" (") + error.driverText() + QLatin1Char(')'),
                         IsLockError(error)),
          m_Statement(statement)
    {
    }
    const QString& Statement() const { return m_Statement; }

private:
    QString m_Statement;
};

// A failure that carries a statement gets a second, debug-level line holding that SQL.
void LogFailure(const QString& sender, const std::exception& e)
{
    LogError(sender, e);
    if (const auto* sql = dynamic_cast<const ESqlFailure*>(&e))
        LogMessage(ltDebug, sender, QStringLiteral("SQL = ") + sql->Statement());
}

// Prepares the SQL and binds the values positionally in list order, one for each "?". A failure at
// prepare or at exec throws with the SQL text. The query stays positioned for the caller to read.
void Exec(QSqlQuery& query, const QString& sql, const QVariantList& values = {})
{
    if (!query.prepare(sql))
        throw ESqlFailure(query.lastError(), sql);
    for (const QVariant& v : values)
        query.addBindValue(v);
    if (!query.exec())
        throw ESqlFailure(query.lastError(), sql);
}

// Every row of a query, values in the order of the table's fields (missing columns null).
TRows ReadRows(QSqlQuery& query, const TMemTable& table)
{
    // map[i] is the result column for mirror field i, or -1 when the query has no such column. The
    // server mirror's ADDRESS and PORT are such fields: they stay null here and LoadServers fills
    // them.
    TRows rows;
    const QSqlRecord record = query.record();
    std::vector<int> map;
    for (const TField* f : table.Fields())
        map.push_back(record.indexOf(f->FieldName()));
    while (query.next()) {
        std::vector<QVariant> values(map.size());
        for (size_t i = 0; i < map.size(); ++i)
            if (map[i] >= 0 && !query.isNull(map[i]))
                values[i] = query.value(map[i]);
        rows.push_back(std::move(values));
    }
    // next() also returns false on an error, so the loop's end alone does not prove every row was
    // read.
    if (query.lastError().isValid())
        throw ESqlFailure(query.lastError(), query.lastQuery());
    query.finish();   // a statement left open would keep the database's read lock
    return rows;
}

// The schema's statements: comment lines dropped, a statement ends with ";" at a line end.
QStringList SchemaStatements()
{
    // The resource must be registered before the ":/registry" path can be opened.
    InitRegistryResources();
    QFile file(QStringLiteral(":/registry/schema.sql"));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("the registry schema is missing from the program");
    QStringList statements;
    QString current;
    // trimmed() also removes a trailing carriage return, so files with Windows line endings split
    // the same way.
    for (const QString& rawLine : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1String("--")))
            continue;
        // Lines of one statement are joined with single spaces. A ";" that is not at the end of a
        // line does not end a statement.
        current += line + QLatin1Char(' ');
        if (line.endsWith(QLatin1Char(';'))) {
            statements << current.trimmed();
            current.clear();
        }
    }
    // Text after the last line ending in ";" still becomes a final statement.
    if (!current.trimmed().isEmpty())
        statements << current.trimmed();
    return statements;
}

} // namespace

// ---------------------------------------------------------------------------------------------

TConnectionMode TServerParameters::ConnectionMode() const
{
    // The cloud type gives VarnApi. The receiving type gives Kestrel for Protocol 0 and QIV for
    // Protocol 1; any other protocol, such as 2, gives cmNone, as does any other server type.
    if (ConfigType == kCloudType)
        return cmVarnApi;
    if (ConfigType == kReceivingType)
        return Protocol == 0 ? cmKestrel : Protocol == 1 ? cmQIV : cmNone;
    return cmNone;
}

// databaseLocked is kept alongside the message so callers can tell a lock from other failures.
ERegistryError::ERegistryError(const QString& message, bool databaseLocked)
    : std::runtime_error(message.toStdString()), m_DatabaseLocked(databaseLocked)
{
}

// ---------------------------------------------------------------------------------------------

TdmModuleManager::TdmModuleManager(QObject* parent)
    : QObject(parent),
      m_ConnectionName(QStringLiteral("ModuleManager#%1").arg(++g_ConnectionCounter)),
      m_Sender(QStringLiteral("dmModuleManager"))
{
    // The constructor registers itself as the instance and opens the registry at once. If Refresh
    // fails, the tables are open but empty and m_Open stays false.
    setObjectName(m_Sender);
    g_Instance = this;
    CreateTables();
    Refresh();
}

TdmModuleManager::~TdmModuleManager()
{
    // Close removes this manager's database connection before the instance pointer is cleared.
    Close();
    if (g_Instance == this)
        g_Instance = nullptr;
}

TdmModuleManager* TdmModuleManager::Instance() { return g_Instance; }

// Each hook looks up the instance on every call and returns an empty UID once no registry exists.
void TdmModuleManager::ConnectSettingsHooks(TSettings& settings)
{
    // Through Instance(): the settings record may outlive the registry.
    settings.CurrentQivServerUid = [] {
        const auto* r = Instance();
        return r ? r->CurrentQivServerUid() : QString();
    };
    settings.CurrentKestrelServerUid = [] {
        const auto* r = Instance();
        return r ? r->CurrentKestrelServerUid() : QString();
    };
}

// Id128 gives 32 hex digits with no braces or dashes. The first 10, in upper case, fit the
// 10-character UID columns.
QString TdmModuleManager::NewIdentifier()
{
    return QUuid::createUuid().toString(QUuid::Id128).left(10).toUpper();
}

// Falls back to the global settings when no settings record was assigned to m_Settings.
TSettings* TdmModuleManager::Settings() const { return m_Settings ? m_Settings : TSettings::Instance(); }

// Twelve tables: four mirror database tables (module, server, cloud and Kestrel configuration),
// two are lookups (server types and protocols), and six are the grouped server and module lists.
void TdmModuleManager::CreateTables()
{
    const auto make = [](const char* name) { return std::make_unique<TMemTable>(QLatin1String(name)); };
    m_Module = make("mdModule");
    m_Server = make("mdServer");
    m_ConfigCloud = make("mdServerConfigCloud");
    m_ConfigKestrel = make("mdServerConfigKestrel");
    m_ServerTypes = make("mdServerTypes");
    m_Protocols = make("mdProtocols");
    m_Cloud = make("mdCloud");
    m_Kestrel = make("mdKestrel");
    m_Qiv = make("mdQiv");
    m_CloudModule = make("mdCloudModule");
    m_KestrelModule = make("mdKestrelModule");
    m_QivModule = make("mdQivModule");

    AddColumns(*m_Module, kModuleColumns);
    AddColumns(*m_Server, kServerColumns);
    // Added without the kStored tag that AddColumns passes, and read-only, because LoadServers
    // copies them from the configuration rows.
    m_Server->AddField(QStringLiteral("ADDRESS"), TFieldType::ftString, 60);
    m_Server->AddField(QStringLiteral("PORT"), TFieldType::ftInteger);
    m_Server->FieldByName(QStringLiteral("ADDRESS")).SetReadOnly(true);
    m_Server->FieldByName(QStringLiteral("PORT")).SetReadOnly(true);
    AddColumns(*m_ConfigCloud, kCloudColumns);
    AddColumns(*m_ConfigKestrel, kKestrelColumns);
    // New rows in the four mirrors start with empty texts and zeros, so BuildSql never binds an
    // unset integer.
    for (TMemTable* t : {m_Module.get(), m_Server.get(), m_ConfigCloud.get(), m_ConfigKestrel.get()})
        t->OnNewRecord = InitEmptyRow;
    // Each move to another server brings both configuration mirrors to that server's configuration
    // row, within PositionConfigs' limits.
    m_Server->AfterScroll = [this](TMemTable&) { PositionConfigs(); };

    m_ServerTypes->AddField(QStringLiteral("UID"), TFieldType::ftString, 10);
    m_ServerTypes->AddField(QStringLiteral("NAME"), TFieldType::ftString, 50);
    m_Protocols->AddField(QStringLiteral("ID"), TFieldType::ftInteger);
    m_Protocols->AddField(QStringLiteral("NAME"), TFieldType::ftString, 50);
    for (TMemTable* t : {m_Cloud.get(), m_Kestrel.get(), m_Qiv.get()}) {
        t->AddField(QStringLiteral("UID"), TFieldType::ftString, 10);
        t->AddField(QStringLiteral("NAME"), TFieldType::ftString, 50);
    }
    for (TMemTable* t : {m_CloudModule.get(), m_KestrelModule.get(), m_QivModule.get()}) {
        t->AddField(QStringLiteral("UID"), TFieldType::ftString, 10);
        t->AddField(QStringLiteral("NAME"), TFieldType::ftString, 50);
        t->AddField(QStringLiteral("IDENTIFIER"), TFieldType::ftString, 50);
        t->AddField(QStringLiteral("SERVER_NAME"), TFieldType::ftString, 50);
    }

    // A fixed list whose IDs match the PROTOCOL values in ConnectionMode. ReplaceRows opens it,
    // and the open loop below and Close() both leave it out, so it survives every Refresh.
    ReplaceRows(*m_Protocols, {{0, QStringLiteral("Kestrel")}, {1, QStringLiteral("QIV")}}, QString());
    for (TMemTable* t : {m_Module.get(), m_Server.get(), m_ConfigCloud.get(), m_ConfigKestrel.get(), m_ServerTypes.get(),
                         m_Cloud.get(), m_Kestrel.get(), m_Qiv.get(), m_CloudModule.get(), m_KestrelModule.get(),
                         m_QivModule.get()})
        t->Open();
}

// Empty when there is no application manager; EnsureWorkingCopy then reports the registry as
// unavailable.
QString TdmModuleManager::WorkingCopyFile() const
{
    const auto* m = TApplicationManager::Instance();
    return m ? m->m_UserCommonDataPath + QLatin1Char('/') + QLatin1String(DatabaseFileName) : QString();
}

QString TdmModuleManager::AllUsersFile() const
{
    const auto* m = TApplicationManager::Instance();
    return m ? m->m_CommonDataPath + QLatin1Char('/') + QLatin1String(DatabaseFileName) : QString();
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

void TdmModuleManager::Close()
{
    // Pending edits are cancelled before the mirrors are emptied. Each mirror is closed and
    // reopened, so it is active but empty, and FindRow and CurrentUid keep working on it. With
    // m_Open false, every writing call fails in CheckOpen.
    m_ServersStale = false;
    CancelModule();
    CancelServer();
    for (TMemTable* t : {m_Module.get(), m_Server.get(), m_ConfigCloud.get(), m_ConfigKestrel.get(), m_ServerTypes.get(),
                         m_Cloud.get(), m_Kestrel.get(), m_Qiv.get(), m_CloudModule.get(), m_KestrelModule.get(),
                         m_QivModule.get()}) {
        t->Close();
        t->Open();
    }
    m_Open = false;
    if (QSqlDatabase::contains(m_ConnectionName)) {
        {
            QSqlDatabase db = QSqlDatabase::database(m_ConnectionName, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_ConnectionName);
    }
}

void TdmModuleManager::Refresh()
{
    // The current module and server UIDs are captured before Close empties the mirrors; they are
    // restored at the end.
    const QString module = CurrentUid(*m_Module);
    const QString server = CurrentUid(*m_Server);
    // Order matters: the built-in cloud server is seeded before servers are loaded, servers are
    // loaded before modules, and both lists come last because the module lists read server
    // parameters. Any exception closes the registry again, leaving it empty with m_Open false.
    Close();
    m_DatabaseIsAvailable = EnsureWorkingCopy();
    if (!m_DatabaseIsAvailable)
        return;
    try {
        if (!OpenDatabase())
            return;
        InitDefaultCloud();
        LoadServerTypes();
        LoadServers();
        LoadModules();
        FillServerLists();
        FillModuleLists();
    } catch (const std::exception& e) {
        LogError(QStringLiteral("Connect (%1)").arg(QLatin1String(metaObject()->className())), e);
        Close();
        return;
    }
    if (!module.isEmpty())
        m_Module->Locate(QStringLiteral("UID"), module);
    if (!server.isEmpty())
        m_Server->Locate(QStringLiteral("UID"), server);
}

// The working copy is per user; the all-users database only seeds it and is never copied over
// an existing working copy. A fresh installation has no registry to copy, so we create the
// all-users one from our schema (or, when that folder is not writable, the working copy itself).
bool TdmModuleManager::EnsureWorkingCopy()
{
    // Cases. An existing working copy is used as is. If there is no all-users file and the program
    // is installed, an empty working copy is built directly. In a build tree, the all-users file
    // is built first and then copied; if building it fails, the working copy is built directly
    // instead. Otherwise the all-users file is copied.
    const QString working = WorkingCopyFile();
    const QString allUsers = AllUsersFile();
    if (working.isEmpty())
        return false;
    if (QFileInfo::exists(working))
        return true;
    const QString sender = QStringLiteral("EnsureWorkingCopy (%1)").arg(m_Sender);
    QDir().mkpath(QFileInfo(working).absolutePath());
    if (!QFileInfo::exists(allUsers)) {
        // An installed program never writes into its installation: the user's registry starts
        // empty there. A build tree seeds its all-users copy as a fresh install would.
        const TApplicationManager* manager = TApplicationManager::Instance();
        if (manager && manager->IsInstalled())
            return CreateDatabase(working);
        QDir().mkpath(QFileInfo(allUsers).absolutePath());
        if (!CreateDatabase(allUsers))
            return CreateDatabase(working);
    }
    // Copied under another name and renamed once complete, so a crash never leaves a cut
    // registry that later opens as empty; the copy holds the user's module passwords, so it is
    // the user's alone (an installed all-users file may also be read-only).
    const QString partial = working + QStringLiteral(".part");
    // A leftover ".part" file is removed first, because QFile::copy does not overwrite an existing
    // file. It is removed again after any failed step, so no partial copy remains.
    QFile::remove(partial);
    if (!QFile::copy(allUsers, partial) || !Files::MakePrivateFile(partial) || !QFile::rename(partial, working)) {
        QFile::remove(partial);
        LogMessage(ltError, sender, QStringLiteral("Cannot copy %1 to %2").arg(allUsers, working));
        return false;
    }
    LogMessage(ltInfo, sender, QStringLiteral("Working copy created from ") + allUsers);
    return true;
}

bool TdmModuleManager::CreateDatabase(const QString& fileName)
{
    // A separate connection name keeps the main connection untouched. The schema is read before
    // any connection is made, so a missing resource throws before a file is created.
    const QString sender = QStringLiteral("CreateDatabase (%1)").arg(m_Sender);
    // Built under another name and renamed, so nobody ever opens a half-made registry.
    const QString temporary = fileName + QStringLiteral(".new");
    const QString connection = m_ConnectionName + QStringLiteral("/create");
    QFile::remove(temporary);
    bool ok = false;
    try {
        const QStringList statements = SchemaStatements();
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(temporary);
        if (!db.open())
            throw ESqlFailure(db.lastError(), QString());
        {
            QSqlQuery query(db);
            // The whole schema runs in one transaction; a failing statement rolls back everything
            // executed before it.
            if (!db.transaction())
                throw ESqlFailure(db.lastError(), QStringLiteral("BEGIN"));
            try {
                for (const QString& sql : statements) {
                    if (!query.exec(sql))
                        throw ESqlFailure(query.lastError(), sql);
                }
            } catch (...) {
                db.rollback();
                throw;
            }
            if (!db.commit())
                throw ESqlFailure(db.lastError(), QStringLiteral("COMMIT"));
        }
        db.close();
        ok = true;
    } catch (const std::exception& e) {
        LogFailure(sender, e);
    }
    // Runs after the try block, so the creation connection is removed whether creation succeeded
    // or failed.
    QSqlDatabase::removeDatabase(connection);
    // Only the working copy holds the user's passwords, so only it is made private.
    if (ok && fileName == WorkingCopyFile())
        Files::MakePrivateFile(temporary);
    // QFile::rename does not overwrite an existing file, so it fails if another process created
    // the target first; an existing target then counts as success.
    if (ok && !QFile::rename(temporary, fileName)) {
        // Another instance may have created it meanwhile; theirs is as good as ours.
        ok = QFileInfo::exists(fileName);
        if (!ok)
            LogMessage(ltError, sender, QStringLiteral("Cannot create ") + fileName);
    }
    // The temporary file is removed in every case; after a successful rename it no longer exists.
    QFile::remove(temporary);
    if (ok)
        LogMessage(ltInfo, sender, QStringLiteral("Registry created: ") + fileName);
    return ok;
}

bool TdmModuleManager::OpenDatabase()
{
    // Returns true or throws, never false; Refresh handles both outcomes.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_ConnectionName);
    db.setDatabaseName(WorkingCopyFile());
    // Another tool holding the registry must not freeze the window: fail at once instead.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
    if (!db.open())
        throw ESqlFailure(db.lastError(), QString());
    QSqlQuery query(db);
    // SQLite enforces foreign keys only when each connection enables them, which it does not do by
    // default. m_Open is set only after this succeeds.
    Exec(query, QStringLiteral("PRAGMA foreign_keys = ON"));
    query.finish();
    m_Open = true;
    return true;
}

// Every write path calls this first, so writes fail with a non-lock registry error while the
// registry is closed.
void TdmModuleManager::CheckOpen() const
{
    if (!m_Open)
        throw ERegistryError(QStringLiteral("The module registry is not open"), false);
}

// Seeds the built-in cloud server once, under the fixed kBuiltIn UID. Its configuration takes the
// relay address and port from the deployment values. The name is cut to the 50-character NAME
// column.
void TdmModuleManager::InitDefaultCloud()
{
    try {
        QSqlDatabase db = QSqlDatabase::database(m_ConnectionName, false);
        int count = 0;
        {
            QSqlQuery query(db);
            Exec(query, QStringLiteral("SELECT COUNT(*) FROM SERVER WHERE UID = ?"), {kBuiltIn});
            if (query.next())
                count = query.value(0).toInt();
            query.finish();
        }
        if (count > 0)
            return;
        const QString config = NewIdentifier();
        const TDeployment& deployment = TDeployment::Instance();
        // Both inserts run in one transaction, so a server never exists without its configuration
        // row. The empty sender leaves logging to the catch below, which keeps a failed seed from
        // aborting Refresh.
        ExecuteInTransaction(
            {{QStringLiteral("INSERT INTO SERVER_CONFIG_CLOUD (UID,ADDRESS,PORT) VALUES (?,?,?)"),
              {config, deployment.Value(TDeployment::kRelayAddress), deployment.Value(TDeployment::kRelayPort).toInt()}},
             {QStringLiteral("INSERT INTO SERVER (UID,NAME,UID_SERVER_TYPE,BUILT_IN,UID_SERVER_CONFIG,COMMENT) VALUES (?,?,?,?,?,?)"),
              {kBuiltIn, Msg(QStringLiteral("BuiltInCloudServerName")).left(50), kCloudType, 1, config, QString()}}},
            QString());
    } catch (const std::exception& e) {
        LogFailure(QStringLiteral("InitDefaultCloud (%1)").arg(m_Sender), e);
    }
}

// ---------------------------------------------------------------------------------------------
// Loading the mirrors and the lists

void TdmModuleManager::LoadServerTypes()
{
    // Only the cloud and receiving types are listed, ordered by UID.
    QSqlQuery query(QSqlDatabase::database(m_ConnectionName, false));
    Exec(query, QStringLiteral("SELECT UID, NAME FROM SERVER_TYPE WHERE UID IN (?,?) ORDER BY UID"), {kCloudType, kReceivingType});
    ReplaceRows(*m_ServerTypes, ReadRows(query, *m_ServerTypes), CurrentUid(*m_ServerTypes));
}

void TdmModuleManager::LoadServers()
{
    // A single query object runs the three reads one after another. ReadRows finishes each one, so
    // the next Exec starts clean.
    QSqlDatabase db = QSqlDatabase::database(m_ConnectionName, false);
    TRows cloud, kestrel, servers;
    {
        QSqlQuery query(db);
        Exec(query, QStringLiteral("SELECT %1 FROM SERVER_CONFIG_CLOUD ORDER BY ADDRESS, PORT").arg(ColumnList(kCloudColumns)));
        cloud = ReadRows(query, *m_ConfigCloud);
        Exec(query, QStringLiteral("SELECT %1 FROM SERVER_CONFIG_KESTREL ORDER BY ADDRESS, PORT").arg(ColumnList(kKestrelColumns)));
        kestrel = ReadRows(query, *m_ConfigKestrel);
        // Servers limited to other module types are not ours to offer.
        Exec(query, QStringLiteral("SELECT DISTINCT %1 FROM SERVER S "
                                   "LEFT JOIN SERVER_LIMITATION L ON S.UID = L.UID_SERVER "
                                   "WHERE (L.UID_MODULE_TYPE IS NULL) OR (L.UID_MODULE_TYPE = ?) "
                                   "ORDER BY S.UID").arg(ColumnList(kServerColumns, QStringLiteral("S."))),
             {kModuleType});
        servers = ReadRows(query, *m_Server);
    }
    // Servers of other types stay in the database untouched but are never listed.
    const int typeIndex = m_Server->FieldByName(QStringLiteral("UID_SERVER_TYPE")).Index();
    const int configIndex = m_Server->FieldByName(QStringLiteral("UID_SERVER_CONFIG")).Index();
    const int addressIndex = m_Server->FieldByName(QStringLiteral("ADDRESS")).Index();
    const int portIndex = m_Server->FieldByName(QStringLiteral("PORT")).Index();
    TRows listed;
    for (auto& row : servers) {
        const QString type = row[size_t(typeIndex)].toString();
        const TRows* configs = type == kCloudType ? &cloud : type == kReceivingType ? &kestrel : nullptr;
        if (!configs)
            continue;
        const TMemTable& configTable = type == kCloudType ? *m_ConfigCloud : *m_ConfigKestrel;
        const size_t cfgAddress = size_t(configTable.FieldByName(QStringLiteral("ADDRESS")).Index());
        const size_t cfgPort = size_t(configTable.FieldByName(QStringLiteral("PORT")).Index());
        for (const auto& config : *configs)
            if (config[0].toString() == row[size_t(configIndex)].toString()) {
                row[size_t(addressIndex)] = config[cfgAddress];
                row[size_t(portIndex)] = config[cfgPort];
                break;
            }
        listed.push_back(row);
    }
    // The configuration mirrors are replaced before the servers. PositionConfigs then runs
    // explicitly, so the configuration rows match whichever server is current after the reload.
    ReplaceRows(*m_ConfigCloud, cloud, QString());
    ReplaceRows(*m_ConfigKestrel, kestrel, QString());
    ReplaceRows(*m_Server, listed, CurrentUid(*m_Server));
    PositionConfigs();
}

void TdmModuleManager::LoadModules()
{
    // Rows are re-read and re-sorted in memory; the SELECT's UID order is kept only where all
    // three sort keys tie.
    TRows rows;
    {
        QSqlQuery query(QSqlDatabase::database(m_ConnectionName, false));
        Exec(query, QStringLiteral("SELECT %1 FROM MODULE WHERE UID_MODULE_TYPE = ? ORDER BY UID").arg(ColumnList(kModuleColumns)),
             {kModuleType});
        rows = ReadRows(query, *m_Module);
    }
    const size_t type = size_t(m_Module->FieldByName(QStringLiteral("UID_MODULE_TYPE")).Index());
    // Keeps only rows whose type text equals kModuleType exactly.
    rows.erase(std::remove_if(rows.begin(), rows.end(), [&](const auto& r) { return r[type].toString() != kModuleType; }),
               rows.end());
    // Shown by identifier, server and user name; rows come ordered by UID, which breaks ties.
    const size_t keys[] = {size_t(m_Module->FieldByName(QStringLiteral("IDENTIFIER")).Index()),
                           size_t(m_Module->FieldByName(QStringLiteral("UID_SERVER")).Index()),
                           size_t(m_Module->FieldByName(QStringLiteral("USER_NAME")).Index())};
    // Compares case-insensitively by IDENTIFIER, then by UID_SERVER, then by USER_NAME. For
    // example, "abc" and "ABC" tie on identifier and are ordered by server. stable_sort keeps UID
    // order for full ties.
    std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
        for (size_t k : keys) {
            const int c = QString::compare(a[k].toString(), b[k].toString(), Qt::CaseInsensitive);
            if (c != 0)
                return c < 0;
        }
        return false;
    });
    ReplaceRows(*m_Module, rows, CurrentUid(*m_Module));
}

// The lists are refilled even when loading failed, from whatever the mirror holds.
void TdmModuleManager::ReloadModules()
{
    try {
        LoadModules();
    } catch (const std::exception& e) {
        // The write itself succeeded; the mirror catches up with the next refresh.
        LogFailure(QStringLiteral("ReloadModules (%1)").arg(m_Sender), e);
    }
    FillModuleLists();
}

// Clears the stale flag first, so a reload requested during an edit happens once. The module lists
// are refilled too, because they show server names and group modules by server mode.
void TdmModuleManager::ReloadServers()
{
    m_ServersStale = false;
    try {
        LoadServers();
    } catch (const std::exception& e) {
        LogFailure(QStringLiteral("ReloadServers (%1)").arg(m_Sender), e);
    }
    FillServerLists();
    FillModuleLists();
}

// Both configuration mirrors are located because the UID belongs to one table only; the other has
// no matching row.
void TdmModuleManager::PositionConfigs()
{
    // While a server is being edited its configuration rows are the ones being edited.
    if (m_ServerOperation != opNone || !m_Server->Active() || m_Server->IsEmpty())
        return;
    const QString config = Text(*m_Server, "UID_SERVER_CONFIG");
    if (config.isEmpty())
        return;
    m_ConfigCloud->Locate(QStringLiteral("UID"), config);
    m_ConfigKestrel->Locate(QStringLiteral("UID"), config);
}

// Servers are grouped by the connection mode derived from their configuration. A receiving server
// whose protocol is neither 0 nor 1 appears in no list. The previously selected UIDs are kept
// where they still exist.
void TdmModuleManager::FillServerLists()
{
    const QString cloud = CurrentUid(*m_Cloud), kestrel = CurrentUid(*m_Kestrel), qiv = CurrentUid(*m_Qiv);
    TRows cloudRows, kestrelRows, qivRows;
    for (int r = 0; r < m_Server->RecordCount(); ++r) {
        const QString uid = RowField(*m_Server, r, QStringLiteral("UID")).toString();
        const std::vector<QVariant> row{uid, RowField(*m_Server, r, QStringLiteral("NAME"))};
        switch (GetServerParameters(uid).ConnectionMode()) {
        case cmVarnApi: cloudRows.push_back(row); break;
        case cmKestrel: kestrelRows.push_back(row); break;
        case cmQIV: qivRows.push_back(row); break;
        default: break;
        }
    }
    ReplaceRows(*m_Cloud, cloudRows, cloud);
    ReplaceRows(*m_Kestrel, kestrelRows, kestrel);
    ReplaceRows(*m_Qiv, qivRows, qiv);
}

// Each module is grouped by its server's connection mode and shows that server's name. Modules
// whose server gives cmNone are left out.
void TdmModuleManager::FillModuleLists()
{
    const QString cloud = CurrentUid(*m_CloudModule), kestrel = CurrentUid(*m_KestrelModule), qiv = CurrentUid(*m_QivModule);
    TRows cloudRows, kestrelRows, qivRows;
    for (int r = 0; r < m_Module->RecordCount(); ++r) {
        const TServerParameters server = GetServerParameters(RowField(*m_Module, r, QStringLiteral("UID_SERVER")).toString());
        const std::vector<QVariant> row{RowField(*m_Module, r, QStringLiteral("UID")), RowField(*m_Module, r, QStringLiteral("NAME")),
                                        RowField(*m_Module, r, QStringLiteral("IDENTIFIER")), server.Name};
        switch (server.ConnectionMode()) {
        case cmVarnApi: cloudRows.push_back(row); break;
        case cmKestrel: kestrelRows.push_back(row); break;
        case cmQIV: qivRows.push_back(row); break;
        default: break;
        }
    }
    ReplaceRows(*m_CloudModule, cloudRows, cloud);
    ReplaceRows(*m_KestrelModule, kestrelRows, kestrel);
    ReplaceRows(*m_QivModule, qivRows, qiv);
}

// These back the settings hooks: the UID selected in the QIV and Kestrel server lists, or empty.
QString TdmModuleManager::CurrentQivServerUid() const { return CurrentUid(*m_Qiv); }
QString TdmModuleManager::CurrentKestrelServerUid() const { return CurrentUid(*m_Kestrel); }

// ---------------------------------------------------------------------------------------------
// Writing

TMemTable* TdmModuleManager::ConfigTableOf(const QString& serverType) const
{
    // nullptr means the server type has no configuration row to write.
    if (serverType == kCloudType)
        return m_ConfigCloud.get();
    if (serverType == kReceivingType)
        return m_ConfigKestrel.get();
    return nullptr;
}

QString TdmModuleManager::ConfigTableName(const QString& serverType)
{
    if (serverType == kCloudType)
        return QStringLiteral("SERVER_CONFIG_CLOUD");
    if (serverType == kReceivingType)
        return QStringLiteral("SERVER_CONFIG_KESTREL");
    return QString();
}

// One statement for the current row of a mirror: its stored columns, values bound, never
// pasted into the text, so a name with a quote is stored exactly as typed.
TdmModuleManager::TStatement TdmModuleManager::BuildSql(const TMemTable& table, const QString& tableName,
                                                        TOperation operation) const
{
    // Integer fields bind as integers; every other field binds as its string form.
    const auto value = [](const TField& f) -> QVariant {
        return f.DataType() == TFieldType::ftInteger ? QVariant(f.AsInteger()) : QVariant(f.AsString());
    };
    const TField& uid = table.FieldByName(QStringLiteral("UID"));
    TStatement st;
    QStringList names, marks;
    // For a cloud configuration row, an insert becomes "INSERT INTO SERVER_CONFIG_CLOUD
    // (UID,ADDRESS,PORT) VALUES (?,?,?)" with three values in field order. An update leaves UID
    // out of the SET list and binds it last, for the WHERE clause. A delete binds only the UID.
    // opNone yields an empty statement.
    switch (operation) {
    case opAppend:
    case opClone:
        for (const TField* f : table.Fields())
            if (f->Tag() == kStored) {
                names << f->FieldName();
                marks << QStringLiteral("?");
                st.Values << value(*f);
            }
        st.Sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(tableName, names.join(QLatin1Char(',')), marks.join(QLatin1Char(',')));
        break;
    case opEdit:
        for (const TField* f : table.Fields())
            if (f->Tag() == kStored && f != &uid) {
                names << f->FieldName() + QStringLiteral(" = ?");
                st.Values << value(*f);
            }
        st.Sql = QStringLiteral("UPDATE %1 SET %2 WHERE UID = ?").arg(tableName, names.join(QLatin1Char(',')));
        st.Values << uid.AsString();
        break;
    case opDelete:
        st.Sql = QStringLiteral("DELETE FROM %1 WHERE UID = ?").arg(tableName);
        st.Values << uid.AsString();
        break;
    case opNone:
        break;
    }
    return st;
}

// All statements or none. A locked database fails at the first statement (no waiting) and is
// rolled back, so the caller can simply try again later.
void TdmModuleManager::ExecuteInTransaction(const std::vector<TStatement>& statements, const QString& sender)
{
    // Each statement gets its own query, finished before the next one starts. Any std::exception
    // rolls back everything and is rethrown. It is logged here only when a sender is given;
    // callers that pass an empty sender log it themselves.
    CheckOpen();
    QSqlDatabase db = QSqlDatabase::database(m_ConnectionName, false);
    if (!db.transaction())
        throw ESqlFailure(db.lastError(), QStringLiteral("BEGIN"));
    try {
        for (const TStatement& st : statements) {
            QSqlQuery query(db);
            Exec(query, st.Sql, st.Values);
            query.finish();
        }
        if (!db.commit())
            throw ESqlFailure(db.lastError(), QStringLiteral("COMMIT"));
    } catch (const std::exception& e) {
        db.rollback();
        if (!sender.isEmpty())
            LogFailure(sender, e);
        throw;
    }
}

// ---------------------------------------------------------------------------------------------
// Modules

void TdmModuleManager::AppendModule()
{
    // Any pending module edit is dropped first. The new row gets a fresh UID, the module type, the
    // built-in server, and the identifier and ICCID from the connected-module hooks where these
    // are set. Nothing reaches the database until PostModule.
    CheckOpen();
    CancelModule();
    m_ModuleOperation = opAppend;
    m_Module->Append();
    SetText(*m_Module, "UID", NewIdentifier());
    SetText(*m_Module, "UID_MODULE_TYPE", kModuleType);
    SetText(*m_Module, "UID_SERVER", kBuiltIn);
    SetText(*m_Module, "IDENTIFIER", ConnectedModuleIdentifier ? ConnectedModuleIdentifier() : QString());
    SetText(*m_Module, "ICCID", ConnectedModuleIccid ? ConnectedModuleIccid() : QString());
}

// The current row's values are read before Append, which moves to the new row. Every field is
// copied, including the encrypted password and the identifier; only the UID is renewed.
bool TdmModuleManager::CloneModule()
{
    CheckOpen();
    CancelModule();
    if (m_Module->IsEmpty())
        return false;
    std::vector<QVariant> values;
    for (const TField* f : m_Module->Fields())
        values.push_back(f->Value());
    m_ModuleOperation = opClone;
    m_Module->Append();
    for (size_t i = 0; i < values.size(); ++i)
        m_Module->Fields()[i]->SetValue(values[i]);
    SetText(*m_Module, "UID", NewIdentifier());
    return true;
}

// Puts the current row in edit state; false when there is no row.
bool TdmModuleManager::ModifyModule()
{
    CheckOpen();
    CancelModule();
    if (m_Module->IsEmpty())
        return false;
    m_ModuleOperation = opEdit;
    m_Module->Edit();
    return true;
}

// The database delete comes first. If it fails, the mirror row stays and the operation resets to
// none. On success, the row is deleted from the mirror directly and the lists are refilled, with
// no reload.
void TdmModuleManager::DeleteModule()
{
    CheckOpen();
    CancelModule();
    if (m_Module->IsEmpty())
        return;
    m_ModuleOperation = opDelete;
    try {
        ExecuteInTransaction({BuildSql(*m_Module, QStringLiteral("MODULE"), opDelete)},
                             QStringLiteral("DeleteModule (%1)").arg(m_Sender));
    } catch (...) {
        m_ModuleOperation = opNone;
        throw;
    }
    m_ModuleOperation = opNone;
    m_Module->Delete();
    FillModuleLists();
}

// The statement runs before the mirror's Post. On an exception, the operation and the mirror's
// edit state stay pending. ReloadModules afterwards re-reads the rows, which puts the new or
// changed row in its sorted place.
void TdmModuleManager::PostModule()
{
    if (m_ModuleOperation == opNone || m_ModuleOperation == opDelete)
        return;
    // Kept pending on failure: the dialog stays open and the user may try again.
    ExecuteInTransaction({BuildSql(*m_Module, QStringLiteral("MODULE"), m_ModuleOperation)},
                         QStringLiteral("PostModule (%1)").arg(m_Sender));
    m_ModuleOperation = opNone;
    m_Module->Post();
    ReloadModules();
}

// Does nothing when no operation is pending, so every starting method can call it unconditionally.
void TdmModuleManager::CancelModule()
{
    if (m_ModuleOperation == opNone)
        return;
    m_ModuleOperation = opNone;
    m_Module->Cancel();
}

// Stores only the encrypted form, in the current row, which must be in append or edit state for
// the next PostModule to write it.
void TdmModuleManager::SetModulePassword(const QString& password)
{
    // Cutting the stored form would make it undecryptable.
    if (!ModulePasswordFits(password))
        throw std::invalid_argument("the password is too long to be stored");
    SetText(*m_Module, "PASSWORD", TEncryptionAES::EncryptPassword(password));
}

bool TdmModuleManager::ModulePasswordFits(const QString& password) const
{
    // The encrypted length is compared with the PASSWORD field size, 50 characters in
    // kModuleColumns.
    return TEncryptionAES::EncryptPassword(password).size() <= m_Module->FieldByName(QStringLiteral("PASSWORD")).Size();
}

QString TdmModuleManager::ModulePassword() const
{
    // Decrypts the current row's stored password.
    return TEncryptionAES::DecryptPassword(Text(*m_Module, "PASSWORD"));
}

// ---------------------------------------------------------------------------------------------
// Servers

void TdmModuleManager::AppendServer()
{
    // The new server and its configuration get separate fresh UIDs, and the type defaults to
    // receiving. m_ConfigIsNew makes PostServer insert the configuration row instead of updating
    // it.
    CheckOpen();
    CancelServer();
    const QString config = NewIdentifier();
    m_ServerOperation = opAppend;
    m_ConfigIsNew = true;
    m_Server->Append();
    SetText(*m_Server, "UID", NewIdentifier());
    SetText(*m_Server, "UID_SERVER_TYPE", kReceivingType);
    SetText(*m_Server, "UID_SERVER_CONFIG", config);
    // One configuration row per type: the dialog may still change the type; only the row of
    // the final type is written.
    for (TMemTable* t : {m_ConfigCloud.get(), m_ConfigKestrel.get()}) {
        t->Append();
        SetText(*t, "UID", config);
    }
}

// Copies every server field, including the derived address and port. The source configuration row
// is read through FindRow, so the current configuration row does not move. If no configuration row
// matches, the new one starts empty under its new UID.
bool TdmModuleManager::CloneServer()
{
    CheckOpen();
    CancelServer();
    if (m_Server->IsEmpty())
        return false;
    std::vector<QVariant> serverValues;
    for (const TField* f : m_Server->Fields())
        serverValues.push_back(f->Value());
    TMemTable* configTable = ConfigTableOf(Text(*m_Server, "UID_SERVER_TYPE"));
    std::vector<QVariant> configValues;
    if (configTable) {
        const int row = FindRow(*configTable, QStringLiteral("UID"), Text(*m_Server, "UID_SERVER_CONFIG"));
        for (size_t i = 0; row >= 0 && i < configTable->Fields().size(); ++i)
            configValues.push_back(configTable->RowValue(row, int(i)));
    }
    const QString config = NewIdentifier();
    m_ServerOperation = opClone;
    m_ConfigIsNew = true;
    m_Server->Append();
    for (size_t i = 0; i < serverValues.size(); ++i)
        m_Server->Fields()[i]->SetValue(serverValues[i]);
    SetText(*m_Server, "UID", NewIdentifier());
    SetText(*m_Server, "UID_SERVER_CONFIG", config);
    // A clone never counts as built-in.
    SetText(*m_Server, "BUILT_IN", 0);
    if (configTable) {
        configTable->Append();
        for (size_t i = 0; i < configValues.size(); ++i)
            configTable->Fields()[i]->SetValue(configValues[i]);
        SetText(*configTable, "UID", config);
    }
    return true;
}

// When the current server has no configuration UID, a new one is assigned here. When the
// configuration mirror has no row with that UID, one is appended and m_ConfigIsNew is set, so
// PostServer inserts rather than updates.
bool TdmModuleManager::ModifyServer()
{
    CheckOpen();
    CancelServer();
    if (m_Server->IsEmpty())
        return false;
    m_ServerOperation = opEdit;
    m_Server->Edit();
    m_ConfigIsNew = false;
    TMemTable* configTable = ConfigTableOf(Text(*m_Server, "UID_SERVER_TYPE"));
    if (!configTable)
        return true;
    QString config = Text(*m_Server, "UID_SERVER_CONFIG");
    if (config.isEmpty()) {
        config = NewIdentifier();
        SetText(*m_Server, "UID_SERVER_CONFIG", config);
    }
    // A server another tool left without its configuration row gets one.
    if (configTable->Locate(QStringLiteral("UID"), config)) {
        configTable->Edit();
    } else {
        configTable->Append();
        SetText(*configTable, "UID", config);
        m_ConfigIsNew = true;
    }
    return true;
}

// The server's configuration row is deleted before the server, in one transaction, so the delete
// removes both or neither. On success the servers are reloaded from the database instead of being
// deleted from the mirror.
void TdmModuleManager::DeleteServer()
{
    CheckOpen();
    CancelServer();
    if (m_Server->IsEmpty())
        return;
    const QString type = Text(*m_Server, "UID_SERVER_TYPE");
    TMemTable* configTable = ConfigTableOf(type);
    std::vector<TStatement> statements;
    if (configTable && !Text(*m_Server, "UID_SERVER_CONFIG").isEmpty())
        statements.push_back({QStringLiteral("DELETE FROM %1 WHERE UID = ?").arg(ConfigTableName(type)),
                              {Text(*m_Server, "UID_SERVER_CONFIG")}});
    statements.push_back(BuildSql(*m_Server, QStringLiteral("SERVER"), opDelete));
    m_ServerOperation = opDelete;
    try {
        ExecuteInTransaction(statements, QStringLiteral("DeleteServer (%1)").arg(m_Sender));
    } catch (...) {
        m_ServerOperation = opNone;
        throw;
    }
    m_ServerOperation = opNone;
    ReloadServers();
}

// The configuration statement is an update only for an edit of an existing row. Append, clone, and
// an edit whose row was just created all insert. It runs before the server statement, so a new
// server's configuration row already exists when the server is written.
void TdmModuleManager::PostServer()
{
    if (m_ServerOperation == opNone || m_ServerOperation == opDelete)
        return;
    const QString type = Text(*m_Server, "UID_SERVER_TYPE");
    TMemTable* configTable = ConfigTableOf(type);
    std::vector<TStatement> statements;
    if (configTable) {
        // The configuration row carries the server's configuration UID whatever the dialog did.
        SetText(*configTable, "UID", Text(*m_Server, "UID_SERVER_CONFIG"));
        const TOperation op = m_ServerOperation == opEdit && !m_ConfigIsNew ? opEdit : opAppend;
        statements.push_back(BuildSql(*configTable, ConfigTableName(type), op));
    }
    statements.push_back(BuildSql(*m_Server, QStringLiteral("SERVER"), m_ServerOperation));
    ExecuteInTransaction(statements, QStringLiteral("PostServer (%1)").arg(m_Sender));
    // The UID is saved because ReloadServers rebuilds every row. Once the transaction has
    // committed, the configuration mirror of the final type is posted and the other one is
    // cancelled, which drops the spare row AppendServer added.
    const QString uid = Text(*m_Server, "UID");
    for (TMemTable* t : {m_ConfigCloud.get(), m_ConfigKestrel.get()})
        if (t == configTable)
            t->Post();
        else
            t->Cancel();
    m_ServerOperation = opNone;
    m_Server->Post();
    ReloadServers();
    m_Server->Locate(QStringLiteral("UID"), uid);
}

// The configuration mirrors are cancelled and the operation is cleared before the server is
// cancelled and PositionConfigs runs; PositionConfigs returns early while an operation is pending.
// Servers created during the edit are loaded now.
void TdmModuleManager::CancelServer()
{
    if (m_ServerOperation == opNone)
        return;
    m_ConfigCloud->Cancel();
    m_ConfigKestrel->Cancel();
    m_ServerOperation = opNone;
    m_Server->Cancel();
    if (m_ServersStale)
        ReloadServers();
    PositionConfigs();
}

// Returns false when the registry is closed or empty, when a listed module uses the server, when a
// module of another type in the database uses it, and when the check itself fails. One row is
// enough, hence LIMIT 1.
bool TdmModuleManager::CanDeleteServer()
{
    if (!m_Open || m_Server->IsEmpty())
        return false;
    const QString uid = CurrentUid(*m_Server);
    if (FindRow(*m_Module, QStringLiteral("UID_SERVER"), uid) >= 0)
        return false;
    // Modules of the other tools are not in our lists, but they use our servers too.
    try {
        QSqlQuery query(QSqlDatabase::database(m_ConnectionName, false));
        Exec(query, QStringLiteral("SELECT UID FROM MODULE WHERE UID_SERVER = ? AND UID_MODULE_TYPE <> ? ORDER BY UID LIMIT 1"),
             {uid, kModuleType});
        const bool used = query.next();
        if (query.lastError().isValid())
            throw ESqlFailure(query.lastError(), query.lastQuery());
        return !used;
    } catch (const std::exception& e) {
        LogFailure(QStringLiteral("CanDeleteServer (%1)").arg(m_Sender), e);
        return false;
    }
}

// Reads only the mirrors, never the database. For example, a receiving-type server whose
// configuration row has PROTOCOL 1 gets Protocol 1, and ConnectionMode then gives cmQIV. An
// unknown UID or a missing configuration row leaves the rest of the fields at their defaults.
TServerParameters TdmModuleManager::GetServerParameters(const QString& uid) const
{
    TServerParameters p;
    const int row = uid.isEmpty() ? -1 : FindRow(*m_Server, QStringLiteral("UID"), uid);
    if (row < 0)
        return p;
    p.Name = RowField(*m_Server, row, QStringLiteral("NAME")).toString();
    p.ConfigType = RowField(*m_Server, row, QStringLiteral("UID_SERVER_TYPE")).toString();
    const QString config = RowField(*m_Server, row, QStringLiteral("UID_SERVER_CONFIG")).toString();
    if (config.isEmpty())
        return p;
    if (p.ConfigType == kCloudType) {
        const int c = FindRow(*m_ConfigCloud, QStringLiteral("UID"), config);
        if (c >= 0) {
            p.Address = RowField(*m_ConfigCloud, c, QStringLiteral("ADDRESS")).toString();
            p.Port = RowField(*m_ConfigCloud, c, QStringLiteral("PORT")).toInt();
        }
    } else if (p.ConfigType == kReceivingType) {
        const int c = FindRow(*m_ConfigKestrel, QStringLiteral("UID"), config);
        if (c >= 0) {
            p.Protocol = RowField(*m_ConfigKestrel, c, QStringLiteral("PROTOCOL")).toInt();
            p.Address = RowField(*m_ConfigKestrel, c, QStringLiteral("ADDRESS")).toString();
            p.Port = RowField(*m_ConfigKestrel, c, QStringLiteral("PORT")).toInt();
            p.Password = RowField(*m_ConfigKestrel, c, QStringLiteral("PASSWORD")).toString();
        }
    }
    return p;
}

// Looked up in the database, not in the lists: a server of any limitation counts.
QString TdmModuleManager::FindServerByConfig(bool cloud, const QString& address, int port, const QString& password)
{
    // Cloud servers are matched by address and port. Receiving servers also match on the password,
    // with a NULL password compared as empty text. Among duplicates, the lowest UID wins. Errors
    // throw.
    QSqlQuery query(QSqlDatabase::database(m_ConnectionName, false));
    if (cloud)
        Exec(query, QStringLiteral("SELECT S.UID FROM SERVER S JOIN SERVER_CONFIG_CLOUD C ON C.UID = S.UID_SERVER_CONFIG "
                                   "WHERE S.UID_SERVER_TYPE = ? AND C.ADDRESS = ? AND C.PORT = ? ORDER BY S.UID LIMIT 1"),
             {kCloudType, address, port});
    else
        Exec(query, QStringLiteral("SELECT S.UID FROM SERVER S JOIN SERVER_CONFIG_KESTREL C ON C.UID = S.UID_SERVER_CONFIG "
                                   "WHERE S.UID_SERVER_TYPE = ? AND C.ADDRESS = ? AND C.PORT = ? "
                                   "AND COALESCE(C.PASSWORD, '') = ? ORDER BY S.UID LIMIT 1"),
             {kReceivingType, address, port, password});
    const QString uid = query.next() ? query.value(0).toString() : QString();
    if (query.lastError().isValid())
        throw ESqlFailure(query.lastError(), query.lastQuery());
    return uid;
}

QString TdmModuleManager::CreateServerForAddress(bool cloud, const QString& address, int port, const QString& password,
                                                 int protocol)
{
    // The name is "address (port)": address "relay" and port 8080 give "relay (8080)", cut to 50
    // characters. The address is cut to 60 characters for cloud and 50 for receiving, matching the
    // column sizes. The configuration row is inserted before the server in one transaction.
    const QString server = NewIdentifier();
    const QString config = NewIdentifier();
    const QString name = (address + QStringLiteral(" (") + QString::number(port) + QLatin1Char(')')).left(50);
    std::vector<TStatement> statements;
    if (cloud)
        statements.push_back({QStringLiteral("INSERT INTO SERVER_CONFIG_CLOUD (UID,ADDRESS,PORT) VALUES (?,?,?)"),
                              {config, address.left(60), port}});
    else
        statements.push_back({QStringLiteral("INSERT INTO SERVER_CONFIG_KESTREL (UID,PROTOCOL,ADDRESS,PORT,PASSWORD) VALUES (?,?,?,?,?)"),
                              {config, protocol, address.left(50), port, password.left(50)}});
    statements.push_back({QStringLiteral("INSERT INTO SERVER (UID,NAME,UID_SERVER_TYPE,BUILT_IN,UID_SERVER_CONFIG,COMMENT) VALUES (?,?,?,?,?,?)"),
                          {server, name, cloud ? kCloudType : kReceivingType, 0, config, QString()}});
    ExecuteInTransaction(statements, QString());
    // A new server during a pending server edit only marks the mirror stale; CancelServer or the
    // next ReloadServers picks it up.
    if (m_ServerOperation == opNone)
        ReloadServers();
    else
        m_ServersStale = true;   // reloading now would drop the pending server edit
    return server;
}

// The cloud pass runs first and creates a cloud server when it finds none, so an address not yet
// registered gets a cloud server. The receiving pass runs only when the cloud pass threw, after
// that failure is logged.
QString TdmModuleManager::GetServerUID(const QString& address, int port, const QString& password)
{
    if (address.isEmpty() || !m_Open)
        return QString();
    const QString sender = QStringLiteral("GetServerUID (%1)").arg(m_Sender);
    QString result;
    for (bool cloud : {true, false}) {
        try {
            result = FindServerByConfig(cloud, address, port, cloud ? QString() : password);
            if (result.isEmpty())
                result = CreateServerForAddress(cloud, address, port, password);
        } catch (const std::exception& e) {
            LogFailure(sender, e);
            result.clear();
        }
        if (!result.isEmpty())
            break;
    }
    return result;
}

// Protocol 1 for QIV and 0 for Kestrel, matching ConnectionMode. The password plays no part in
// matching, and a server created here gets an empty password.
QString TdmModuleManager::GetReceivingServerUID(TConnectionMode mode, const QString& address, int port)
{
    if (address.isEmpty() || !m_Open || (mode != cmQIV && mode != cmKestrel))
        return QString();
    const int protocol = mode == cmQIV ? 1 : 0;
    try {
        QSqlQuery query(QSqlDatabase::database(m_ConnectionName, false));
        Exec(query, QStringLiteral("SELECT S.UID FROM SERVER S JOIN SERVER_CONFIG_KESTREL C ON C.UID = S.UID_SERVER_CONFIG "
                                   "WHERE S.UID_SERVER_TYPE = ? AND C.ADDRESS = ? AND C.PORT = ? AND C.PROTOCOL = ? "
                                   "ORDER BY S.UID LIMIT 1"),
             {kReceivingType, address, port, protocol});
        QString uid = query.next() ? query.value(0).toString() : QString();
        if (query.lastError().isValid())
            throw ESqlFailure(query.lastError(), query.lastQuery());
        if (uid.isEmpty())
            uid = CreateServerForAddress(false, address, port, QString(), protocol);
        return uid;
    } catch (const std::exception& e) {
        LogFailure(QStringLiteral("GetReceivingServerUID (%1)").arg(m_Sender), e);
        return QString();
    }
}

// ---------------------------------------------------------------------------------------------
// Connection settings

bool TdmModuleManager::GetModuleFromManager(const QString& moduleUid, TConnectionMode& connectionMode)
{
    // A pending append, edit or clone is posted first, so the module being edited can be found. A
    // failed post is swallowed, and the lookup then sees only registered rows.
    if (m_ModuleOperation == opAppend || m_ModuleOperation == opEdit || m_ModuleOperation == opClone) {
        try {
            PostModule();
        } catch (const std::exception&) {
            // Logged by PostModule; the lookup works on the registered rows.
        }
    }
    // Returns false for an unknown UID. It returns true but leaves connectionMode and settings
    // untouched when the module's server has no usable mode. For Kestrel, the settings receive
    // KESTREL_MODULE, KESTREL_SERVER and KESTREL_IDENTIFIER, plus ADMIN_PASSWORD holding the
    // decrypted module password. For QIV, QIV_GROUP also receives the server's password.
    const int row = moduleUid.isEmpty() ? -1 : FindRow(*m_Module, QStringLiteral("UID"), moduleUid);
    if (row < 0)
        return false;
    const QString serverUid = RowField(*m_Module, row, QStringLiteral("UID_SERVER")).toString();
    const QString identifier = RowField(*m_Module, row, QStringLiteral("IDENTIFIER")).toString();
    const QString password = TEncryptionAES::DecryptPassword(RowField(*m_Module, row, QStringLiteral("PASSWORD")).toString());
    const TServerParameters server = GetServerParameters(serverUid);
    const TConnectionMode mode = server.ConnectionMode();
    const char* prefix = mode == cmKestrel ? "KESTREL_" : mode == cmQIV ? "QIV_" : mode == cmVarnApi ? "VARNAPI_" : nullptr;
    if (!prefix)
        return true;
    connectionMode = mode;
    if (TSettings* s = Settings()) {
        const QString p = QLatin1String(prefix);
        s->SetValue(p + QStringLiteral("MODULE"), moduleUid);
        s->SetValue(p + QStringLiteral("SERVER"), serverUid);
        if (mode == cmQIV)
            s->SetValue(QStringLiteral("QIV_GROUP"), server.Password);
        s->SetValue(p + QStringLiteral("IDENTIFIER"), identifier);
        s->SetValue(QStringLiteral("ADMIN_PASSWORD"), password);
    }
    return true;
}

// Unlike GetModuleFromManager, this posts nothing and writes no settings. The QIV multi-remoter
// choice comes from the setting QIV_MULTIREMOTER being 1.
bool TdmModuleManager::ConnectionOf(const QString& moduleUid, TConnectionMode& mode, TConnectorConfig& config, QString& password) const
{
    const int row = moduleUid.isEmpty() ? -1 : FindRow(*m_Module, QStringLiteral("UID"), moduleUid);
    if (row < 0)
        return false;
    const TServerParameters server = GetServerParameters(RowField(*m_Module, row, QStringLiteral("UID_SERVER")).toString());
    mode = server.ConnectionMode();
    if (mode != cmQIV && mode != cmKestrel && mode != cmVarnApi)
        return false;
    const bool multiRemoter = Settings() && Settings()->AsInteger(QStringLiteral("QIV_MULTIREMOTER")) == 1;
    config = ServerConnectorConfig(mode, server, RowField(*m_Module, row, QStringLiteral("IDENTIFIER")).toString(), server.Password,
                                   multiRemoter);
    password = TEncryptionAES::DecryptPassword(RowField(*m_Module, row, QStringLiteral("PASSWORD")).toString());
    return true;
}

// The identifier is used differently per mode: for QIV it goes through MakeQivIdentifiers together
// with the group; for Kestrel it becomes the module's MAC address; for VarnApi it becomes the SIM
// identifier.
TConnectorConfig TdmModuleManager::ServerConnectorConfig(TConnectionMode mode, const TServerParameters& server,
                                                         const QString& identifier, const QString& qivGroup, bool qivMultiRemoter)
{
    TConnectorConfig config;
    config.ServerAddress = server.Address;
    config.ServerPort = uint32_t(server.Port);
    if (mode == cmQIV) {
        const TQivIdentifiers ids = MakeQivIdentifiers(qivGroup, identifier, qivMultiRemoter);
        config.GroupIdentifier = ids.GroupCode;
        config.OwnIdentifier = ids.OwnIdentifier;
        config.ModuleIdentifier = ids.ModuleIdentifier;
    } else if (mode == cmKestrel) {
        // What the program sends for itself as the partner.
        config.PartnerIdentifier = QStringLiteral("0000");
        config.ModuleMacAddress = identifier;
    } else if (mode == cmVarnApi) {
        config.SimIdentifier = identifier;
    }
    return config;
}

// Reads the identifier and server for the given mode from the prefixed settings keys. If a module
// with that server and the same identifier (compared case-insensitively) exists, its UID is
// returned and nothing is written. Otherwise a module named after its identifier is appended and
// posted, with the admin password or an empty one.
QString TdmModuleManager::AddModuleToManager(TConnectionMode connectionMode, TNewModulePassword password)
{
    TSettings* s = Settings();
    const char* prefix = connectionMode == cmKestrel ? "KESTREL_"
                         : connectionMode == cmQIV   ? "QIV_"
                         : connectionMode == cmVarnApi ? "VARNAPI_"
                                                       : nullptr;
    if (!s || !prefix || !m_Open)
        return QString();
    const QString identifier = s->AsString(QLatin1String(prefix) + QStringLiteral("IDENTIFIER"));
    const QString server = s->AsString(QLatin1String(prefix) + QStringLiteral("SERVER"));
    // Nothing to register without both; a module without a server could not be reached again.
    if (identifier.isEmpty() || server.isEmpty())
        return QString();
    for (int r = 0; r < m_Module->RecordCount(); ++r)
        if (RowField(*m_Module, r, QStringLiteral("UID_SERVER")).toString() == server
            && RowField(*m_Module, r, QStringLiteral("IDENTIFIER")).toString().compare(identifier, Qt::CaseInsensitive) == 0)
            return RowField(*m_Module, r, QStringLiteral("UID")).toString();
    AppendModule();
    try {
        SetText(*m_Module, "COMMENT", QString());
        SetModulePassword(password == npAdminPassword ? s->AsString(QStringLiteral("ADMIN_PASSWORD")) : QString());
        SetText(*m_Module, "NAME", identifier);
        SetText(*m_Module, "IDENTIFIER", identifier);
        SetText(*m_Module, "UID_SERVER", server);
        const QString uid = Text(*m_Module, "UID");
        PostModule();
        return uid;
    } catch (...) {
        CancelModule();
        throw;
    }
}
