#pragma once
// The configuration package: a module's whole configuration as one password-protected zip file
// (an identification file naming the program version and the product edition, then one table
// file per configuration table), written on export and read back on import.

#include <QString>
#include <QStringList>

class TdmMain;
class TMemTable;

class TConfigPackage {
public:
    // Outcome of a load.
    enum TLoadResult {
        lrLoaded = 0,            // same major version and edition
        lrFailed = 1,            // already reported; the tables are emptied
        lrOtherEdition = 2,      // nothing loaded
        lrUnknownVersion = 3,    // no identification file; tables loaded
        lrOtherVersion = 4,      // another major version; tables loaded
    };

    struct TMember {
        QString FileName;
        TMemTable* Table;
        bool Merge;   // by "UID"; otherwise the table's rows are replaced
    };

    // The table members in archive order (the identification file comes before them).
    static QList<TMember> Members();
    // The order in which a load applies them: the replaced tables first.
    static QList<TMember> LoadOrder();

    // True when the package was written; a failure is logged and leaves the target untouched
    // (an existing package is replaced only by a complete new one).
    static bool Save(TdmMain& main, const QString& fileName);
    // A package holding a value that the command language cannot carry fails as a whole; the
    // warning then names the table and the field.
    static int Load(TdmMain& main, const QString& fileName);

    // A fresh folder under the program's Temp folder for one operation.
    static QString MakeWorkingFolder();
};
