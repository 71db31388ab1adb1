#pragma once
// Row-level helpers shared by the configuration tables: new-row initial values, clones,
// random identifiers, the write lines built from the row status (ADD, MOD, DEL) and the
// status reset after a write. Also the decoding of the module's reply rows.

#include "Common.MemTable.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>

// A value that holds a character the module's command language reserves. what() is the message
// for the user (UTF-8), naming the module table and the field.
class TUnsafeValueError : public std::invalid_argument {
public:
    TUnsafeValueError(const QString& table, const QString& field, const QString& reserved);
    const QString& Table() const { return m_Table; }
    const QString& Field() const { return m_Field; }
    QString Text() const { return QString::fromUtf8(what()); }

private:
    QString m_Table;
    QString m_Field;
};

class TDBHelper {
public:
    // Field separator of job lines and result lines.
    static constexpr char16_t ETX = 0x03;

    // Integers 0, text empty, booleans false, other types untouched. Change handlers do not
    // run for these initial values: a module's new-row handler sets its own defaults after
    // this and keeps its paired fields consistent itself.
    static void InitFieldsOnNewRecord(TMemTable& table);

    // Appends a copy of the current row; the copy has STATUS 1, "FROM.MODULE" false and a new
    // random "UID" where the table has these fields, and stays in insert state.
    static void CloneRecord(TMemTable& table);

    // First 10 upper-case hex digits of a new GUID.
    static QString GetNewGuidAsIdentifier();

    // After a successful write: rows in 1 and 2 become 0, rows in 3 are removed.
    static void ResetOperationStatus(TMemTable& table);

    // Appends one line per row to write: DEL for STATUS 3, MOD with the tag-1 fields for 2,
    // ADD with every field tagged above 0 for 1. With importing every row in 0, 1 or 2 is an
    // ADD and deleted rows are left out. True when a line was added. A value that CheckValue
    // refuses throws TUnsafeValueError and adds no line of the table: the caller refuses the
    // whole write rather than send a line the module would read differently.
    // mirror: the one-row table holding the module's values of a single-row table, named in
    // the lines' descriptions while a write trace is open (WriteLines.h).
    static bool GetModifications(const QString& tableName, const QString& keyField, TMemTable& data,
                                 QStringList& todos, bool importing, const TMemTable* mirror = nullptr);

    // How the module stands to a row (table, key), as its last read and the writes since say;
    // in a full rewrite (importing) Held only for a row the rewrite does not empty first. A
    // changed row the module lacks is written as new and a deleted one is not sent (a module
    // may refuse a change of a missing row, or take it and do nothing); in a full rewrite a row
    // the module keeps is changed rather than added again (a module may refuse that ADD, or
    // keep both rows), and deleted when the tool deleted it. Unset, or Unknown: the lines as
    // the row status alone gives them.
    enum class TModuleRow { Unknown, Held, Missing };
    using TModuleRows = std::function<TModuleRow(const QString& table, const QString& key, bool importing)>;
    static void SetModuleRows(TModuleRows rows);

    // The text a field contributes to a line: booleans "1"/"0", everything else its text.
    static QString LineValue(const TField& field);

    // There is no escaping in the command language, so a value must not hold what ends a
    // command (CR, LF), what splits a job line (ETX), what delimits a row pair, a filter term
    // or a reply value ("<", ">") or what separates the parts of a table command or of a table
    // cell address ("::"). The same holds for every place a value goes: row data, key filters
    // and property values (a property key may itself be a cell address). Returns the first
    // such piece as it is shown to the user, empty when the value is safe.
    static QString ReservedPart(const QString& value);
    // TUnsafeValueError when the value holds a reserved piece.
    static void CheckValue(const QString& table, const QString& field, const QString& value);

    // Runs visit on the row whose field has the value and comes back to the current row;
    // false when no row has it. A pending edit is posted first; with allRows the rows the
    // filter hides count too.
    static bool VisitRow(TMemTable& table, const QString& field, const QVariant& value,
                         const std::function<void(TMemTable&)>& visit, bool allRows = false);

    // Values of a reply row: every ">" removed, the leading "<" dropped, split at "<".
    // Value 0 is the row index, value 1 the first column.
    static QStringList DecodeRecord(const QString& record);
};

// One reply row taken apart, with checked access for the readers.
class TReplyRow {
public:
    explicit TReplyRow(const QString& record) : m_Values(TDBHelper::DecodeRecord(record)) {}

    int Count() const { return int(m_Values.size()); }
    // std::out_of_range when the row has no such position.
    const QString& Text(int position) const;
    // Plain decimal; std::invalid_argument when the value is not one.
    int Integer(int position) const;

private:
    QStringList m_Values;
};
