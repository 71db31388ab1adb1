#pragma once
// The module's table catalogue: every table it keeps, its columns in the order the module
// sends them, their types and widths, the identifier prefix of rows the module numbers itself,
// and what a client may do with the table. Column names are the module's (upper case); the
// command language addresses them in lower case.

#include <QList>
#include <QString>
#include <QStringList>

struct TSimColumn {
    QString Name;          // upper case, as the module stores it
    bool Integer = false;  // a value must be a whole decimal number (or empty)
    int MaxLength = 0;     // longest text the module keeps; 0 means no limit of its own
    QString Default;       // value of a column an added row does not name
};

enum TSimTableKind {
    tkConfiguration,  // rows the client reads, adds, modifies, deletes and resets
    tkEvents,         // written by the module only; the client reads and switches reports
    tkLog,            // the stored debug log: read only
    tkGroups          // "CFG": the general configuration, one row per property group
};

struct TSimTableSchema {
    QString Name;
    TSimTableKind Kind = tkConfiguration;
    QString UidPrefix;           // empty: the table has no identifier column
    int DefaultCapacity = 0;
    QList<TSimColumn> Columns;   // the identifier, when there is one, is the first column

    bool HasUid() const { return !UidPrefix.isEmpty(); }
    bool ClientWritable() const { return Kind == tkConfiguration; }
    bool ReportsEvents() const { return Kind == tkEvents; }
    // Index of a column given by its lower-case name, -1 when the table has none of that name.
    int ColumnIndex(const QString& lowerName) const;
    QStringList ColumnNames() const;
};

class TSimSchema {
public:
    // Null for a table the module does not have (names are case-sensitive).
    static const TSimTableSchema* Find(const QString& table);
    static const QList<TSimTableSchema>& All();

    // Identifier of the form the module makes: prefix + number, zero-padded to 10 characters.
    static QString MakeUid(const QString& prefix, int number);
};
