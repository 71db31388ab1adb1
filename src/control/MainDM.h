#pragma once
// The main controller: turns the user's and the connection manager's intentions into data-slot
// jobs and routes their results into the table modules: the full read, the write-back of only
// the changes, the module identifier check, the privilege level and the module commands. It
// holds the settings record and the remoter event list. User-interface thread only.

#include "Connection.DataSlot.h"
#include "DBHelper.h"
#include "Connection.Manager.h"
#include "ReadCopies.h"
#include "Settings.h"

#include <QObject>
#include <QSet>
#include <functional>
#include <memory>
#include <vector>

class TJobRetryQueue;
class TMemTable;

class TdmMain : public QObject {
    Q_OBJECT
public:
    // The table read list and the reset list of a full rewrite, in their fixed orders.
    static const QStringList ReadList;
    static const QStringList ResetList;

    explicit TdmMain(QObject* parent = nullptr);
    ~TdmMain() override;
    static TdmMain* Instance();

    // Creation: languages, settings record, caches, table initialisation, ini files. The table
    // modules must exist before.
    void Create();

    TSettings* Settings() const { return m_Settings.get(); }
    TMemTable* mdRemoterEvents() const { return m_RemoterEvents.get(); }

    void Init(bool fill);
    void InitBeforeRead() { Init(false); }
    void FillTables();
    void ReadTables();
    void ReadOperationSuccess();
    // The read's result lines (table ETX reply row, in reading order) into the table modules,
    // as a successful read ends; a malformed row fails the read as a whole. Public for the
    // fuzzer, which has no link.
    void ApplyReadResult(const QStringList& lines);
    void ReadOperationFailed();
    // The tables hold a module's configuration (read or written) or a loaded package, not only
    // the initial values.
    bool HoldsConfiguration() const { return m_HeldTables != htNone; }
    // Reads that ended without the module's tables (failed, cancelled or malformed) since start.
    int FailedReads() const { return m_FailedReads; }
    bool HasModifications();
    void WriteTables();
    // The lines a write sends now, in sending order, built by the table modules' own writers:
    // the queued write and its dry run (TWritePreview) are one and the same list. With dryRun
    // nothing changes (a full rewrite the write would decide on is only played through);
    // otherwise a configuration of another fingerprint is marked for that full rewrite.
    // TUnsafeValueError (DBHelper.h) when a value cannot be sent.
    QStringList WriteLines(bool dryRun);
    // The next write empties every table on the module first: "IMPORT" is set or the
    // configuration's fingerprint is not ours.
    bool FullRewritePending() const;
    bool FingerprintMismatch() const;
    // The tables whose changes are known by row status alone, in the order the write resets
    // them, and their rows as last read from or written to the module.
    std::vector<TMemTable*> RowStatusTables() const;
    const TReadCopies& ReadCopies() const { return m_ReadCopies; }
    void SuccessWriteOperationStatusCallback();
    void WriteOperationFailed();
    void InitUID();
    void SetAdminPrivileges(bool setLowLevel = false);
    void DoBeforeConnect();
    void SetProVersion() { m_Settings->SetValue(QStringLiteral("IS_PRO_VERSION"), true); }
    void SetStandardVersion() { m_Settings->SetValue(QStringLiteral("IS_PRO_VERSION"), false); }
    void SetWifiVersion();
    void SetModemVersion();
    void RestartModule();
    void FactoryResestModule();
    void StopAlarm();
    void SetATLog(int modemIndex, bool activation);
    // done runs on the user-interface thread once the module has taken the whole image.
    void FirmwareUpload(const QString& fileName, TCallbackProcedure done = {});
    void StepOperationStatusCallback();
    void ResetReadWriteOperationStatus();
    void ResetOperationStatusCallback();
    void Localize();
    void AddRemoterEvent(const QString& text);

    // Configuration packages (export and import); the load result codes are those of
    // TConfigPackage::TLoadResult.
    bool SaveCfgToFile(const QString& fileName);
    int LoadCfgFromFile(const QString& fileName);

    // Hooks for the connection manager, bound to this controller.
    TConnectionManagerClient ConnectionClient();

    // The user interface's part; each may be empty (headless use).
    std::function<void(TMessageType type, const QString& text)> ShowMessage;
    std::function<void()> RefreshActions;

    static QString ConfigurationFingerprint();

private:
    TDataSlot* Slot() const;
    bool QueueJob(const TJob& job);
    void DispatchReadLine(const QString& line, bool& afterCfg);
    void EditReadTables();
    void ResumeCfgDisplay(const QString& sender);
    void Message(TMessageType type, const QString& constant);
    bool Connected() const;
    int AddStatus(int by);

    std::unique_ptr<TSettings> m_Settings;
    std::unique_ptr<TMemTable> m_RemoterEvents;
    std::unique_ptr<TJobRetryQueue> m_Jobs;
    // Whose configuration the tables hold. htModule: the last read or write of module
    // m_HeldUid succeeded and nothing since says that module changed; htStale: they were that
    // module's (or a package's) but may no longer match it; htNone: initial values only.
    enum THeldTables { htNone, htModule, htStale };
    void SetHeldTables(THeldTables held);
    // Rows or properties changed since the last read or write (what a write would send, the
    // fingerprint's full rewrite aside).
    bool HasUnsavedChanges();
    // Asked by the connect sequence before it reads the module: true keeps the tables as they
    // are (they are this module's, or they hold unsaved changes the user is told about).
    bool KeepHeldTables();

    void TakeReadCopies();
    // The rows of the tables the read takes whole, as the module holds them ("TABLE" ETX uid):
    // from the last read, kept up by the writes since. Unknown (every row taken as held) until
    // a read succeeded, and again after Init.
    void TakeModuleRows(const QStringList& readLines);
    void NoteWrittenRows(const QStringList& jobLines);
    TDBHelper::TModuleRow ModuleRow(const QString& table, const QString& key, bool fullRewrite) const;

    TReadCopies m_ReadCopies;
    QSet<QString> m_ModuleRows;
    bool m_ModuleRowsKnown = false;
    QStringList m_WriteJobLines;   // the lines of the write under way
    bool m_ReadFailed = false;
    int m_FailedReads = 0;
    bool m_ModuleUnidentified = false;   // the connected module gave no identifier
    THeldTables m_HeldTables = htNone;
    QString m_HeldUid;
};
