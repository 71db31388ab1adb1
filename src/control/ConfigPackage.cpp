/*
 * Writes and reads configuration packages: password-protected zip archives holding one
 * identification ".info" file and one file per configuration table. Members lists the thirteen
 * tables and whether each is merged by UID or replaced on load. Save builds the archive in a
 * working folder and only then copies it over the target. Load extracts the archive into a working
 * folder, checks the .info name against the edition and major version, loads the replaced tables
 * before the merged ones, and sets the IMPORT and ENABLE_WRITE flags. TWorkingFolder and
 * TImportFlags undo their effects however the function is left.
 */
#include "ConfigPackage.h"

#include "AppidsDM.h"
#include "ApplicationManager.h"
#include "CfgDM.h"
#include "Common.Deployment.h"
#include "Common.Files.h"
#include "Common.Logger.h"
#include "Common.MemTable.h"
#include "Common.Messages.h"
#include "Common.Zip.h"
#include "DBHelper.h"
#include "HmusrgDM.h"
#include "IncfDM.h"
#include "MainDM.h"
#include "RemoteMonitoringDM.h"
#include "StatusDM.h"
#include "TableFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace {
const QString kUID = QStringLiteral("UID");

// Save and Load both take the password from this deployment value, so packages only open where
// that value is the same.
QString PackagePassword() { return TDeployment::Instance().Value(TDeployment::kPackagePassword); }

// Turns a missing table into an exception that names it, so Members either returns every table or
// throws.
TMemTable* Need(TMemTable* table, const char* name)
{
    if (!table)
        throw std::runtime_error(std::string("Configuration table missing: ") + name);
    return table;
}

// Returns empty when there is no status module, the table is closed or empty, or the field is
// absent. Save writes the result into the identification file for "TID" and "FWV".
QString StatusText(const char* field)
{
    auto* status = TdmStatus::Instance();
    TMemTable* t = status ? status->mdModuleStatus() : nullptr;
    if (!t || !t->Active() || t->IsEmpty())
        return QString();
    const TField* f = t->FindField(QLatin1String(field));
    return f ? f->AsString() : QString();
}

// Removes the working folder on every way out.
class TWorkingFolder {
public:
    // If MakeWorkingFolder throws, no object exists and its destructor does not run, so nothing is
    // removed.
    TWorkingFolder() : m_Path(TConfigPackage::MakeWorkingFolder()) {}
    ~TWorkingFolder()
    {
        // A folder that cannot be removed is only logged, because a destructor must not throw.
        if (!QDir(m_Path).removeRecursively())
            LogMessage(ltWarning, QStringLiteral("ConfigPackage"), QStringLiteral("Cannot remove ") + m_Path);
    }
    TWorkingFolder(const TWorkingFolder&) = delete;
    TWorkingFolder& operator=(const TWorkingFolder&) = delete;
    const QString& Path() const { return m_Path; }
    QString File(const QString& name) const { return QDir(m_Path).filePath(name); }

private:
    QString m_Path;
};

// The application manager's init and importing flags, held for a whole load.
class TImportFlags {
public:
    // Saves the previous importing flag and sets it; the destructor restores that saved value
    // rather than false. m_Init is built before this body runs and destroyed after the
    // destructor's body.
    TImportFlags()
    {
        if (auto* m = TApplicationManager::Instance()) {
            m_Saved = m->m_Importing;
            m->m_Importing = true;
        }
    }
    ~TImportFlags()
    {
        if (auto* m = TApplicationManager::Instance())
            m->m_Importing = m_Saved;
    }
    TImportFlags(const TImportFlags&) = delete;
    TImportFlags& operator=(const TImportFlags&) = delete;

private:
    TInitPhaseGuard m_Init;
    bool m_Saved = false;
};

QString ExceptionText(const std::exception& e) { return QString::fromLocal8Bit(e.what()); }

// Puts the finished archive in the target's place. The bytes go to a new file beside the target
// that is renamed over it only once complete, so a failure at any point (a full disk, a removed
// medium) leaves the previous package as it was; the working folder may lie on another file
// system, where no rename can reach the target.
void ReplaceTarget(const QString& archiveName, const QString& fileName)
{
    QFile archive(archiveName);
    if (!archive.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("Cannot read %1: %2").arg(archiveName, archive.errorString()).toStdString());
    const QByteArray bytes = archive.readAll();
    // readAll does not throw, so this check stops a short read from being written out as a
    // truncated package.
    if (archive.error() != QFileDevice::NoError)
        throw std::runtime_error(QStringLiteral("Cannot read %1: %2").arg(archiveName, archive.errorString()).toStdString());
    Files::WriteFileReplacing(fileName, bytes);
}

// What the user is told when a load failed: a value that no command could carry is named, and
// so is what is wrong with an archive that was refused.
QString LoadFailureText(const std::exception& e)
{
    // Only these two exception types add detail for the user; any other failure shows the generic
    // text, and its own message goes only to the log.
    QString text = Msg(QStringLiteral("LoadCfgFileError"));
    if (const auto* unsafe = dynamic_cast<const TUnsafeValueError*>(&e))
        text += QStringLiteral("\n") + unsafe->Text();
    else if (const auto* refused = dynamic_cast<const TArchiveError*>(&e))
        text += QStringLiteral("\n") + refused->Reason();
    return text;
}
} // namespace

// Throws if any of the five table modules is missing. The list order is the order of the members
// in the archive, and the third value is Merge.
QList<TConfigPackage::TMember> TConfigPackage::Members()
{
    auto* cfg = TdmCfg::Instance();
    auto* incf = TdmIncf::Instance();
    auto* hmusrg = TdmHmusrg::Instance();
    auto* appids = TdmAppids::Instance();
    auto* rm = TdmRemoteMonitoring::Instance();
    if (!cfg || !incf || !hmusrg || !appids || !rm)
        throw std::runtime_error("The configuration table modules do not exist");
    return {
        {QStringLiteral("Cfg.mds"), Need(cfg->mdCfg(), "Cfg"), false},
        {QStringLiteral("Incf.mds"), Need(incf->mdIncf(), "Incf"), true},
        {QStringLiteral("Hmusrg.mds"), Need(hmusrg->mdHmusrg(), "Hmusrg"), true},
        {QStringLiteral("Appids.mds"), Need(appids->mdAppids(), "Appids"), false},
        {QStringLiteral("RepSch.mds"), Need(rm->mdRepSch(), "RepSch"), true},
        {QStringLiteral("MsCl1.mds"), Need(rm->mdMsCl1(), "MsCl1"), true},
        {QStringLiteral("MsSia1.mds"), Need(rm->mdMsSia1(), "MsSia1"), true},
        {QStringLiteral("MsKr1.mds"), Need(rm->mdMsKr1(), "MsKr1"), true},
        {QStringLiteral("MsQiv1.mds"), Need(rm->mdMsQiv1(), "MsQiv1"), true},
        {QStringLiteral("MsCl2.mds"), Need(rm->mdMsCl2(), "MsCl2"), true},
        {QStringLiteral("MsSia2.mds"), Need(rm->mdMsSia2(), "MsSia2"), true},
        {QStringLiteral("MsKr2.mds"), Need(rm->mdMsKr2(), "MsKr2"), true},
        {QStringLiteral("MsQiv2.mds"), Need(rm->mdMsQiv2(), "MsQiv2"), true},
    };
}

// Keeps the Members order within each group: the replaced tables Cfg and Appids come first, then
// every merged table.
QList<TConfigPackage::TMember> TConfigPackage::LoadOrder()
{
    QList<TMember> replaced, merged;
    for (const TMember& m : Members())
        (m.Merge ? merged : replaced).append(m);
    return replaced + merged;
}

QString TConfigPackage::MakeWorkingFolder()
{
    auto* manager = TApplicationManager::Instance();
    if (!manager)
        throw std::runtime_error("No application manager");
    // The name is the temp path plus a timestamp, and "_1", "_2" and so on are appended while that
    // name exists. The returned path ends with "/".
    const QString base = manager->TempPath() + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    // Two operations within one second must not share a folder: stale members of the first
    // would be read by the second.
    QString path = base;
    for (int i = 1; QFileInfo::exists(path); ++i)
        path = base + QStringLiteral("_%1").arg(i);
    if (!QDir().mkpath(path))
        throw std::runtime_error(("Cannot create working folder " + path).toStdString());
    return path + QLatin1Char('/');
}

bool TConfigPackage::Save(TdmMain& main, const QString& fileName)
{
    try {
        auto* manager = TApplicationManager::Instance();
        if (!manager)
            throw std::runtime_error("No application manager");
        const QList<TMember> members = Members();
        TWorkingFolder folder;
        // The archive is named after the target's base name, so "a.b.nspcfg" gives "a.b.zip". It
        // is declared after the folder, so it is destroyed first, discarding an unclosed archive,
        // before the folder is removed.
        TZipWriter archive(folder.File(QFileInfo(fileName).completeBaseName() + QStringLiteral(".zip")), PackagePassword());

        TSettings& settings = *main.Settings();
        const QString info = manager->CreateIdentificationFile(
            settings.AsBoolean(QStringLiteral("IS_PRO_VERSION")), settings.AsBoolean(QStringLiteral("IS_WIFI_VERSION")),
            folder.Path(), StatusText("TID"), StatusText("FWV"));
        // AddFile reads the content straight away, so the .info file can be deleted at once.
        archive.AddFile(info);
        QFile::remove(info);
        for (const TMember& m : members)
            TTableFiles::SaveMemdataToFile(*m.Table, folder.File(m.FileName), &archive);
        // The archive is complete on disk only after Close, which is why ReplaceTarget must come
        // after it.
        archive.Close();
        ReplaceTarget(archive.ArchiveName(), fileName);
        return true;
    } catch (const std::exception& e) {
        LogMessage(ltError, QStringLiteral("SaveCfgToFile (dmMain)"),
                   QStringLiteral("File name = ") + fileName + QStringLiteral("\r\n") + ExceptionText(e));
        return false;
    }
}

int TConfigPackage::Load(TdmMain& main, const QString& fileName)
{
    TImportFlags flags;
    // A missing file fails before any message is shown, any settings flag is set, or actions are
    // refreshed.
    if (!QFileInfo::exists(fileName))
        return lrFailed;
    TSettings& settings = *main.Settings();
    // -1 means no verdict yet. A result from the .info check (unknown or other version) survives
    // loading, and only a result still below zero becomes lrLoaded.
    int result = -1;
    try {
        TWorkingFolder folder;
        try {
            // ExtractAll refuses a bad archive before writing any file, so a failure here leaves
            // only the empty working folder behind.
            const QStringList names = TZipReader::ExtractAll(fileName, PackagePassword(), folder.Path());

            QString info;
            for (const QString& n : names)
                if (n.endsWith(QLatin1String(".info"), Qt::CaseInsensitive)) {
                    info = n;
                    break;
                }
            if (info.isEmpty()) {
                result = lrUnknownVersion;
            } else {
                // The base name is split on spaces: "X 5 PRO WIFI.info" gives words[1] = "5",
                // words[2] = "PRO" and words[3] = "WIFI". Fewer than four words counts as another
                // edition, and the edition is checked before the version.
                const QStringList words = QFileInfo(info).completeBaseName().split(QLatin1Char(' '));
                if (words.size() < 4
                    || (words[2] == QLatin1String("PRO")) != settings.AsBoolean(QStringLiteral("IS_PRO_VERSION"))
                    || (words[3] == QLatin1String("WIFI")) != settings.AsBoolean(QStringLiteral("IS_WIFI_VERSION")))
                    result = lrOtherEdition;
                else if (words[1] != QString::number(TApplicationManager::Instance()->Major()))
                    result = lrOtherVersion;
            }

            // A package for another edition changes nothing, not even the rewrite flags.
            if (result != lrOtherEdition) {
                // Tables are still loaded with an unknown or other version; only another edition
                // skips loading. Merged tables are updated by "UID", while the others are loaded
                // whole.
                for (const TMember& m : LoadOrder()) {
                    if (m.Merge)
                        TTableFiles::LoadMemdataFromFileForUpdate(*m.Table, folder.File(m.FileName), kUID, QString(), true);
                    else
                        TTableFiles::LoadMemdataFromFile(*m.Table, folder.File(m.FileName), QString(), true);
                }
                settings.SetValue(QStringLiteral("IMPORT"), true);
                settings.SetValue(QStringLiteral("ENABLE_WRITE"), true);
                if (result < 0)
                    result = lrLoaded;
            }
        } catch (const std::exception& e) {
            // The failure may come after some tables were already loaded, so the flags are cleared
            // and main.Init(true) is called.
            LogMessage(ltError, QStringLiteral("LoadCfgFromFile (dmMain)"), ExceptionText(e));
            if (main.ShowMessage)
                main.ShowMessage(mtWarning, LoadFailureText(e));
            settings.SetValue(QStringLiteral("IMPORT"), false);
            settings.SetValue(QStringLiteral("ENABLE_WRITE"), false);
            settings.SetValue(QStringLiteral("EVENTS_FOLLOW"), false);
            main.Init(true);
            result = lrFailed;
        }
    } catch (const std::exception& e) {
        // Only the working folder itself can fail out here; nothing was loaded.
        LogMessage(ltError, QStringLiteral("LoadCfgFromFile (dmMain)"), ExceptionText(e));
        if (main.ShowMessage)
            main.ShowMessage(mtWarning, Msg(QStringLiteral("LoadCfgFileError")));
        result = lrFailed;
    }
    // Runs on every path that got past the existence check, whether the load worked or not.
    if (main.RefreshActions)
        main.RefreshActions();
    return result;
}
