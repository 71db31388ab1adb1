#pragma once
// Differences between two configurations, table by table, row by row and field by field: a
// package against another package or against what a module holds. Only the module's own
// columns count; the program's local helper fields and row states are no configuration.
// Rows are matched by their identifier ("UID") where the table has one, else by position.

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class TMemTable;

// A configuration frozen as texts: table name -> row key -> field -> value.
struct TConfigSnapshot {
    struct TTable {
        QStringList RowOrder;                          // keys in the table's order
        QMap<QString, QMap<QString, QString>> Rows;    // key -> field -> value
    };
    QStringList TableOrder;
    QMap<QString, TTable> Tables;

    // Adds a table under its name (twice the same name: the later one wins).
    void Add(const QString& name, const TMemTable& table);
    // The configuration tables of a package, as the table modules hold them now.
    static TConfigSnapshot OfPackageTables();
};

struct TConfigDifference {
    enum TKind { dkChanged, dkOnlyLeft, dkOnlyRight };
    TKind Kind = dkChanged;
    QString Table;
    QString Row;
    QString Field;   // empty for a row only one side has
    QString Left;
    QString Right;
};

// Every difference, in the left side's table and row order (then what only the right has).
QList<TConfigDifference> CompareConfigurations(const TConfigSnapshot& left, const TConfigSnapshot& right);
