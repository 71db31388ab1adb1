#pragma once
// The base of every configuration table module: identifiers for new rows, the row-status
// change hook, the reply-row failure path and the language hooks. A module owns its in-memory
// tables for the whole run; the main controller initialises it, feeds it reply rows, collects
// its write lines and resets its row status after a write.
//
// Everything here runs on the user-interface thread.

#include "Common.MemTable.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <initializer_list>

// Value of the integer column "STATUS" of every configuration table.
enum TRecordStatus { ssNone = 0, ssNew = 1, ssModified = 2, ssDeleted = 3, ssSkip = 4 };

// Column tags of configuration tables.
enum TColumnTag {
    ctLocal = 0,          // display copies, decoded flags, STATUS: never sent
    ctModule = 1,         // a column or property of the module
    ctLockedShadow = 10,  // ".DISPLAY"/".ME" partner of a property the module has locked
    ctLocked = 11         // property fixed by the module's factory configuration
};

// How a configuration table describes one of its events to the event log.
struct TEventParameters {
    QString Name;
    QString CType;
    QString Reference;
};

// One field of a table definition.
struct TFieldDef {
    const char* Name;
    TFieldType Type;
    int Size = 0;
    int Tag = ctLocal;
};

class TdmBase : public QObject {
    Q_OBJECT
public:
    // name: the module's name in log senders ("dmIncf", "dmCfg", ...).
    explicit TdmBase(const QString& name, QObject* parent = nullptr);
    ~TdmBase() override;

    const QString& Name() const { return m_Name; }

    // Captions of the lookup tables in the current language.
    virtual void Localize() = 0;
    // Empty tables with their fixed first rows.
    virtual void Init() {}
    // Appends the lines that bring the module's table to the tool's state. A value the
    // command language cannot carry throws TUnsafeValueError (DBHelper.h) and appends nothing.
    virtual void GetModifications(QStringList& todos) = 0;
    // One reply row of the module's table. A malformed row is logged and ends the read as
    // failed through the read-failure handler; it never throws.
    virtual void AddRecord(const QString& record) = 0;
    // Marks the current row deleted; only tables whose rows can be deleted do anything.
    virtual void DeleteRecord() {}
    // Default rows for tables that are still empty, with the given status. Restarts the
    // identifier numbering.
    virtual void FillDataset(TRecordStatus status);

    // prefix + n zero-padded to 10 characters ("INCF" and 1 give INCF000001).
    static QString MakeUid(const QString& prefix, int number);
    // The next identifier of this module: numbers start at 1 after creation and after
    // FillDataset.
    QString NextUid();
    const QString& UidPrefix() const { return m_UidPrefix; }
    int UidRunningNumber() const { return m_UidRunningNumber; }

    // Called by the language manager around a change of language.
    void LanguageChanging();
    void LanguageChanged();

    // What a malformed reply row does to the read in progress: the main controller ends the
    // read as failed. Without a handler the failure is only logged.
    static void SetReadFailureHandler(std::function<void()> handler);

    // Refuses, in every module column (tag 1) of the table, a text value that the command
    // language cannot carry (TDBHelper::CheckValue, naming moduleTable and the field): edits,
    // table files, packages and imports all assign through the fields. The module's own values
    // (TModuleValues) are taken as they are; the write refuses them if they are ever to be sent
    // back.
    static void GuardModuleColumns(TMemTable& table, const QString& moduleTable);

    // Settings the tables consult; a missing settings record reads as all clear.
    static bool ImportMode();         // "IMPORT": the next write rewrites every table
    static bool ReadWriteRunning();   // "READ_WRITE_OPERATION_STATUS" is not 0
    static bool InitPhase();          // the application manager's init flag

protected:
    // Field hook of the tables whose rows become modified by any change of a module column:
    // quiet during initialisation, reads, writes and while a row is being inserted (its
    // new-row handler fills it); otherwise a row in ssNone becomes ssModified.
    static void MarkRowModified(TField& field);
    // Puts MarkRowModified on every tag-1 field of the table.
    static void HookModuleColumns(TMemTable& table);

    static void DefineFields(TMemTable& table, std::initializer_list<TFieldDef> fields);

    // Logs a failed reply row (message, line break, stack) and ends the read. The table is
    // left posted when it was editing an existing row, a half-filled new row is dropped.
    void ReadFailed(const QString& sender, const std::exception& e, TMemTable* table = nullptr);
    static void ReportReadFailure();

    // Edit state for a row that is only being browsed; true when the caller must post.
    static bool EnsureEditing(TMemTable& table);

    // A data file beside the program, named like the program with this extension (".ccl");
    // empty without an application manager.
    static QString ProgramDataFile(const QString& extension);

    QString m_UidPrefix;
    int m_UidRunningNumber = 0;
    // Set while one change handler writes a linked field, so the partner stays quiet.
    bool m_OnDataChange = false;

private:
    QString m_Name;
};

// Marks, for a scope, the values being assigned as the module's own (reply rows of a read, the
// factory lock): the column guard lets them in, as refusing them would fail the whole read and
// leave the tool without the module's configuration. Scopes nest.
class TModuleValues {
public:
    TModuleValues() { ++s_Depth; }
    ~TModuleValues() { --s_Depth; }
    TModuleValues(const TModuleValues&) = delete;
    TModuleValues& operator=(const TModuleValues&) = delete;
    static bool Active() { return s_Depth > 0; }

private:
    static inline int s_Depth = 0;   // user-interface thread only
};

// Sets a flag for a scope and clears it on every way out.
class TFlagGuard {
public:
    explicit TFlagGuard(bool& flag) : m_Flag(flag) { m_Flag = true; }
    ~TFlagGuard() { m_Flag = false; }
    TFlagGuard(const TFlagGuard&) = delete;
    TFlagGuard& operator=(const TFlagGuard&) = delete;

private:
    bool& m_Flag;
};
