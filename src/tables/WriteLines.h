#pragma once
// Where each line of a write comes from. The writers of the table modules (and the main
// controller for its reset lines) describe every line they add while a trace is open, so that a
// dry run of the write can say, line by line, which row and fields a line carries and where the
// module's values of that row are kept. Without an open trace the writers only build lines.
//
// User-interface thread only, like the tables.

#include "Common.MemTable.h"

#include <QList>
#include <QString>
#include <QStringList>

struct TWriteLine {
    enum TKind {
        wkReset,      // the whole table is emptied on the module (full rewrite)
        wkAdd,        // a row the module does not have yet
        wkModify,     // a row the module has, with every module column
        wkDelete,     // a row the module has and the tool deleted
        wkProperty,   // one property of the general configuration
        wkCell,       // one cell of a table row, sent as a property
    };

    TKind Kind = wkAdd;
    QString Text;               // the job line as the write queues it
    QString Table;              // the module's table ("INCF", "CFG", ...)
    QString Key;                // row identifier, or the property key
    TMemTable* Data = nullptr;  // the in-memory table the line was built from
    TBookmark Row = 0;          // its row
    QStringList Fields;         // the fields whose values the line carries, in line order
    // Where the values as last read from or written to the module are: a one-row mirror table
    // (fields of the same names), or a field of the row itself that holds the read value of the
    // line's one field. Neither: the caller's copy of the rows as read, if any.
    const TMemTable* Mirror = nullptr;
    QString ReadField;
};

using TWriteLines = QList<TWriteLine>;

// Collects the descriptions for its lifetime; traces do not nest (the inner one collects).
class TWriteTrace {
public:
    TWriteTrace();
    ~TWriteTrace();
    TWriteTrace(const TWriteTrace&) = delete;
    TWriteTrace& operator=(const TWriteTrace&) = delete;

    const TWriteLines& Lines() const { return m_Lines; }

    // For the writers: true while a trace collects, and the lines of one finished batch (a
    // writer adds its lines only once all of them were built).
    static bool Active();
    static void Note(const TWriteLines& lines);

private:
    TWriteLines m_Lines;
    TWriteTrace* m_Outer = nullptr;
};
