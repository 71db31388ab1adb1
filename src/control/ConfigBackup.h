#pragma once
// A copy of the module's configuration, taken before something that may change it on the module
// (a firmware upload): the current tables saved as a configuration package under the per-user
// data folder's "Backups" folder, named after the module and the local time.

#include <QDateTime>
#include <QString>

class TdmMain;

class TConfigBackup {
public:
    struct TResult {
        QString FileName;   // the package written; empty on failure
        QString Error;      // what went wrong, for the user; empty on success
        bool Ok() const { return Error.isEmpty(); }
    };

    // Saves the tables through the main controller's package writer. identifier: the module's
    // (empty: the connected module's "UID_NEW", else its terminal id, else "unknown").
    static TResult Save(TdmMain& main, const QString& identifier = QString(),
                        const QDateTime& at = QDateTime::currentDateTime());

    // "<per-user data folder>/Backups"; empty without an application manager.
    static QString Folder();
    // "<identifier>_yyyyMMdd_HHmmss.nspcfg", every character a file name cannot safely hold
    // replaced by "_".
    static QString FileNameFor(const QString& identifier, const QDateTime& at);
};
