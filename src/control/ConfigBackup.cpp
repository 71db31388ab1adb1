/*
 * Saves the module's configuration as a package file in the per-user "Backups" folder. Save takes
 * the given identifier or asks ModuleIdentifier for one, turns it into a file name with
 * FileNameFor, appends a counter if that name is already taken, and writes the package through
 * main.SaveCfgToFile. Failures are not thrown: they come back as a "BackupFailed" message in
 * TResult.Error, and only a successful save fills FileName.
 */
#include "ConfigBackup.h"

#include "ApplicationManager.h"
#include "Common.Logger.h"
#include "Common.Messages.h"
#include "MainDM.h"
#include "StatusDM.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {
// Tries the settings value "UID_NEW" first, then the "TID" field of the module status table, but
// only when that table is open and has rows. A blank or all-whitespace result becomes "unknown",
// and any other result is returned trimmed.
QString ModuleIdentifier(TdmMain& main)
{
    QString id = main.Settings()->AsString(QStringLiteral("UID_NEW"));
    if (id.isEmpty())
        if (auto* status = TdmStatus::Instance())
            if (TMemTable* t = status->mdModuleStatus(); t && t->Active() && !t->IsEmpty())
                if (const TField* f = t->FindField(QStringLiteral("TID")))
                    id = f->AsString();
    return id.trimmed().isEmpty() ? QStringLiteral("unknown") : id.trimmed();
}
} // namespace

QString TConfigBackup::Folder()
{
    const auto* m = TApplicationManager::Instance();
    return m ? QDir::cleanPath(m->m_AppdataPath + QStringLiteral("/Backups")) : QString();
}

QString TConfigBackup::FileNameFor(const QString& identifier, const QDateTime& at)
{
    QString safe = identifier;
    // Path separators, characters other systems refuse in names, control characters and blanks.
    static const QRegularExpression unsafe(QStringLiteral(R"([/\\:*?"<>|\x00-\x1F\x7F\s])"));
    safe.replace(unsafe, QStringLiteral("_"));
    // Leading dots become "_", so "..id" turns into "__id" and the name can never start with a dot
    // or be "." or "..". Later dots are kept.
    for (qsizetype i = 0; i < safe.size() && safe[i] == QLatin1Char('.'); ++i)
        safe[i] = QLatin1Char('_');
    // The replacements never change the length, so the name can only be empty here when the
    // identifier itself was empty.
    if (safe.isEmpty())
        safe = QStringLiteral("unknown");
    return safe + QLatin1Char('_') + at.toString(QStringLiteral("yyyyMMdd_HHmmss")) + QStringLiteral(".nspcfg");
}

TConfigBackup::TResult TConfigBackup::Save(TdmMain& main, const QString& identifier, const QDateTime& at)
{
    const QString sender = QStringLiteral("Save (ConfigBackup)");
    TResult result;
    const QString folder = Folder();
    if (folder.isEmpty()) {
        result.Error = FormatMsg(QStringLiteral("BackupFailed"), {QStringLiteral("Backups")});
        return result;
    }
    if (!QDir().mkpath(folder)) {
        LogMessage(ltError, sender, QStringLiteral("Cannot create ") + folder);
        result.Error = FormatMsg(QStringLiteral("BackupFailed"), {folder});
        return result;
    }
    const QString file = QDir(folder).filePath(FileNameFor(identifier.isEmpty() ? ModuleIdentifier(main) : identifier, at));
    // Two backups within one second: the earlier one is kept.
    QString target = file;
    // The file name always ends in ".nspcfg", which is 7 characters, so left(size - 7) strips that
    // ending. A taken "M_T.nspcfg" becomes "M_T_2.nspcfg", then "M_T_3.nspcfg". Each try is built
    // from the plain name, so suffixes never pile up.
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = file.left(file.size() - 7) + QStringLiteral("_%1.nspcfg").arg(n);
    // The error names the path that was actually tried, including any counter suffix.
    if (!main.SaveCfgToFile(target)) {
        result.Error = FormatMsg(QStringLiteral("BackupFailed"), {target});
        return result;
    }
    LogMessage(ltInfo, sender, QStringLiteral("Configuration saved to ") + target);
    result.FileName = target;
    return result;
}
