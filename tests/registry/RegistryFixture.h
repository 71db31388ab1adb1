/*
 * Provides a fixture for registry tests: a throw-away installation, an application manager, one
 * settings record and a TdmModuleManager opened on demand. TRawDatabase opens its own SQLite
 * connection to a registry file, so a test can seed rows, hold locks or check contents beside the
 * registry under test. RegistryTest builds these in SetUp and tears them down in the reverse order
 * of their use, the registry before the settings it points to. Helpers read a column or a field of
 * the registry's in-memory tables.
 */
#pragma once
// A throw-away installation with a settings record, and a second, independent connection to
// the registry file: it plays the other tools that share the database.

#include "ApplicationManager.h"
#include "Common.Deployment.h"
#include "Common.Logger.h"
#include "Common.Messages.h"
#include "ModuleManagerDM.h"
#include "Settings.h"
#include "TestEnvironment.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <gtest/gtest.h>

#include <memory>

// Module type of another tool that shares the registry.
inline const QString kOtherToolType = QStringLiteral("0A7E11C0DE");

class TRawDatabase {
public:
    // Each object takes the next counter value for a connection name of its own, e.g. "raw#1",
    // then "raw#2", so several can be open at once on the same file.
    explicit TRawDatabase(const QString& file) : m_Name(QStringLiteral("raw#%1").arg(++Counter()))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_Name);
        db.setDatabaseName(file);
        // A busy timeout of 0 makes a locked database fail at once instead of waiting for the
        // lock.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
        if (!db.open())
            throw std::runtime_error(db.lastError().text().toStdString());
        // SQLite applies foreign keys per connection, so this connection must switch them on
        // itself.
        Exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    }
    ~TRawDatabase()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(m_Name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_Name);
    }
    TRawDatabase(const TRawDatabase&) = delete;
    TRawDatabase& operator=(const TRawDatabase&) = delete;

    // Runs one statement; the database's error text, empty on success.
    QString Exec(const QString& sql, const QVariantList& values = {})
    {
        QSqlQuery q(QSqlDatabase::database(m_Name, false));
        q.prepare(sql);
        for (const QVariant& v : values)
            q.addBindValue(v);
        // Failure is reported as text rather than thrown; MustExec turns it into an exception with
        // the SQL added.
        return q.exec() ? QString() : q.lastError().text();
    }
    void MustExec(const QString& sql, const QVariantList& values = {})
    {
        const QString error = Exec(sql, values);
        if (!error.isEmpty())
            throw std::runtime_error((sql + ": " + error).toStdString());
    }
    // The rows of a query, each as column name -> value.
    QList<QVariantMap> Rows(const QString& sql, const QVariantList& values = {})
    {
        QSqlQuery q(QSqlDatabase::database(m_Name, false));
        q.prepare(sql);
        for (const QVariant& v : values)
            q.addBindValue(v);
        if (!q.exec())
            throw std::runtime_error((sql + ": " + q.lastError().text()).toStdString());
        QList<QVariantMap> rows;
        while (q.next()) {
            QVariantMap row;
            // Each row maps a column name to its value; two columns with the same name would keep
            // only the last.
            for (int i = 0; i < q.record().count(); ++i)
                row[q.record().fieldName(i)] = q.value(i);
            rows << row;
        }
        return rows;
    }
    QVariantMap Row(const QString& sql, const QVariantList& values = {})
    {
        const auto rows = Rows(sql, values);
        // No matching row gives an empty map rather than an error.
        return rows.isEmpty() ? QVariantMap() : rows.first();
    }
    int Count(const QString& table, const QString& where = QString(), const QVariantList& values = {})
    {
        // The where text is pasted in as it stands; only values are bound. The count is read from
        // the single row, named N.
        return Rows(QStringLiteral("SELECT COUNT(*) AS N FROM ") + table + (where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where), values)
            .first()
            .value(QStringLiteral("N"))
            .toInt();
    }

    // A server with its configuration row (none for a type without one).
    void AddServer(const QString& uid, const QString& name, const QString& type, const QString& address = QString(),
                   int port = 0, int protocol = 0, const QString& password = QString())
    {
        // The configuration UID is the server UID plus "C": "SRV0000001" gives "SRV0000001C".
        const QString config = uid + QStringLiteral("C");
        // The configuration row goes in before the server row that names it. A type that is
        // neither cloud nor receiving gets no configuration row, yet its server still names
        // config.
        if (type == QLatin1String(TdmModuleManager::CloudServerType))
            MustExec(QStringLiteral("INSERT INTO SERVER_CONFIG_CLOUD (UID,ADDRESS,PORT) VALUES (?,?,?)"), {config, address, port});
        else if (type == QLatin1String(TdmModuleManager::ReceivingServerType))
            MustExec(QStringLiteral("INSERT INTO SERVER_CONFIG_KESTREL (UID,PROTOCOL,ADDRESS,PORT,PASSWORD) VALUES (?,?,?,?,?)"),
                     {config, protocol, address, port, password});
        MustExec(QStringLiteral("INSERT INTO SERVER (UID,NAME,UID_SERVER_TYPE,BUILT_IN,UID_SERVER_CONFIG,COMMENT) VALUES (?,?,?,0,?,'')"),
                 {uid, name, type, config});
    }
    void AddModule(const QString& uid, const QString& name, const QString& server, const QString& identifier,
                   const QString& type = QLatin1String(TdmModuleManager::ModuleType))
    {
        // Every text column not passed in is stored as an empty string.
        MustExec(QStringLiteral("INSERT INTO MODULE (UID,NAME,COMMENT,UID_MODULE_TYPE,UID_SERVER,IDENTIFIER,USER_NAME,PASSWORD,ICCID,PHONE_NUMER) "
                                "VALUES (?,?,'',?,?,?,'','','','')"),
                 {uid, name, type, server, identifier});
    }
    void AddOtherToolType()
    {
        // INSERT OR IGNORE lets this run more than once without an error.
        MustExec(QStringLiteral("INSERT OR IGNORE INTO MODULE_TYPE (UID,NAME) VALUES (?,'other tool')"), {kOtherToolType});
    }

private:
    static int& Counter()
    {
        // Shared by every TRawDatabase in the process and never reset.
        static int counter = 0;
        return counter;
    }
    QString m_Name;
};

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test starts with the data files installed but no registry file, so the first Open
        // decides how one is made.
        inst.InstallDataFiles();
        // The deployment settings are a single shared object, reset here so one test's changes do
        // not reach the next.
        TDeployment::Instance().ResetToDefaults();
        manager = std::make_unique<TApplicationManager>(QStringLiteral("VARN"), QStringLiteral("novaSET PRO"), inst.Environment());
        settings = std::make_unique<TSettings>();
        // One posted record is put into the settings table, which Open passes to each registry.
        settings->mdSettings()->Open();
        settings->mdSettings()->Append();
        settings->mdSettings()->Post();
    }
    void TearDown() override
    {
        // The registry goes first, as it holds a plain pointer to the settings; the logger is
        // unregistered before it is destroyed.
        registry.reset();
        settings.reset();
        TLogger::SetProgram(nullptr);
        logger.reset();
        manager.reset();
    }

    TdmModuleManager& Open()
    {
        // The old registry is destroyed first, so its connection is closed before the new one
        // opens the same file.
        registry.reset();
        registry = std::make_unique<TdmModuleManager>();
        registry->SetSettings(settings.get());
        return *registry;
    }
    std::unique_ptr<TRawDatabase> Raw() const { return std::make_unique<TRawDatabase>(WorkingCopy()); }
    QString WorkingCopy() const { return manager->m_UserCommonDataPath + QStringLiteral("/ModuleManager.mm3"); }
    QString AllUsers() const { return manager->m_CommonDataPath + QStringLiteral("/ModuleManager.mm3"); }

    void StartLogger()
    {
        logger = std::make_unique<TLogger>(manager->LogsPath(), QStringLiteral("registry.log"), QString(), QString());
        // Debug lines are written in the clear, so LogText can be searched with plain strings.
        logger->SetParameters(true, true);   // debug lines in the clear
        TLogger::SetProgram(logger.get());
    }
    QString LogText()
    {
        // The log is flushed first, so lines written a moment ago are in the file when it is read.
        logger->FlushNow();
        return QString::fromUtf8(TTestInstallation::ReadFile(manager->LogsPath() + QStringLiteral("registry.log")));
    }

    // Values of one column over the visible rows of a table, in order.
    static QStringList Column(const TMemTable& table, const QString& field)
    {
        QStringList values;
        // Only the rows the table lists are read, in their current order; Value and Set use the
        // current record.
        for (int r = 0; r < table.RecordCount(); ++r)
            values << table.RowValue(r, table.FieldByName(field).Index()).toString();
        return values;
    }
    static QString Value(const TMemTable& table, const char* field) { return table.FieldByName(QLatin1String(field)).AsString(); }
    static void Set(TMemTable& table, const char* field, const QVariant& value) { table.FieldByName(QLatin1String(field)).SetValue(value); }

    TTestInstallation inst;
    std::unique_ptr<TApplicationManager> manager;
    std::unique_ptr<TSettings> settings;
    std::unique_ptr<TLogger> logger;
    std::unique_ptr<TdmModuleManager> registry;
};
