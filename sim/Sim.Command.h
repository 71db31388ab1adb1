#pragma once
// Parser of the command lines a client sends the module (one line, CR LF already removed).
// It only decides the form; whether a key, table or column exists is the module's business.
// A line it cannot take apart becomes ckInvalid with the reason, and the module answers ERROR.

#include <QList>
#include <QPair>
#include <QString>

struct TSimFilterTerm {
    QString Field;          // lower case
    QString Value;
    bool Positions = false; // "<field@value>": positions on a row instead of selecting rows
};

enum TSimRangeKind {
    rkAll,         // [*]
    rkForward,     // [+start,count]
    rkBackward,    // [-back,count]
    rkPositioned   // [0,count]
};

struct TSimRange {
    TSimRangeKind Kind = rkAll;
    int Start = 0;   // rkForward: first row index; rkBackward: rows back from the end
    int Count = 0;
};

enum TSimCommandKind {
    ckInvalid,
    ckPropertyQuery,   // PROP => key?
    ckPropertySet,     // PROP => key=value
    ckCellQuery,       // PROP => TABLE::<filter>::column?
    ckCellSet,         // PROP => TABLE::<filter>::column=value
    ckTableSwitch,     // TAB => TABLE<00>SWITCH=0|1
    ckFirmwareChunk,   // @fw@n@base64
    ckStatusCount,     // TABLE::STATEX
    ckReset,           // TABLE::RESET
    ckAdd,             // TABLE::ADD::<f=v>...
    ckRowCount,        // TABLE::filter::range::__ROWCNT?,__ROWMAX?
    ckSelect,          // TABLE::filter::range::{<__INDEXL()?><()?>}
    ckModify,          // TABLE::filter::range::{<f=v>...}
    ckDelete           // TABLE::filter::range::{<DEL>}
};

using TSimRowData = QList<QPair<QString, QString>>;   // lower-case field, value

struct TSimCommand {
    TSimCommandKind Kind = ckInvalid;
    QString Error;     // why the line is invalid
    QString Key;       // property key; switch name
    QString Value;     // property or cell value; switch value; Base64 text of a firmware chunk
    QString Table;
    QString Column;    // cell commands, lower case
    QList<TSimFilterTerm> Filter;
    TSimRange Range;
    TSimRowData Row;
    int Chunk = 0;     // firmware chunk number
};

class TSimCommandParser {
public:
    static TSimCommand Parse(const QString& line);

    // The pieces, usable on their own. Each returns false with a reason on malformed text.
    static bool ParseFilter(const QString& text, QList<TSimFilterTerm>* terms, QString* error);
    static bool ParseRange(const QString& text, TSimRange* range, QString* error);
    static bool ParseRowData(const QString& text, TSimRowData* row, QString* error);
};
