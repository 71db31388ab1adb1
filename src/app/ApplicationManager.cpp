/*
 * Locates the program and its data, builds the per-user and all-users folders, and decides whether
 * the program may start. TAppEnvironment::FromPlatform fills in the paths and the system language
 * id. The manager's constructor registers itself as the global instance, reads the build version
 * and builds every folder path from brand, product and major version, creating the folders.
 * CanRunApplication then checks the single-instance lock, the required files and the deployment
 * settings in that order, and leaves a localised reason in m_ErrorMessage when it refuses.
 * TInitPhaseGuard sets the init flag of the registered manager and restores it when the scope
 * ends.
 */
#include "ApplicationManager.h"

#include "Common.Deployment.h"
#include "Common.Files.h"

#include "Common.IniFile.h"
#include "Common.Logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QLockFile>
#include <QNetworkInterface>
#include <QStandardPaths>
#include <QTextStream>

namespace {
// Points to the manager constructed last. Its destructor clears this only while it still points to
// that manager, so Instance() returns null before construction and after destruction.
TApplicationManager* g_Manager = nullptr;

// applicationFilePath needs a QCoreApplication; without one, the path comes from the
// /proc/self/exe link, resolved to the real file.
QString ProgramFilePath()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}
} // namespace

TAppEnvironment TAppEnvironment::FromPlatform()
{
    TAppEnvironment env;
    env.ExePath = ProgramFilePath();
    // Empty when Qt has no writable data location; the XDG default under the home folder is used
    // in that case.
    env.UserDataRoot = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (env.UserDataRoot.isEmpty())
        env.UserDataRoot = QDir::homePath() + QStringLiteral("/.local/share");
    // A build tree keeps the data beside the programs (all-users files in its "share"
    // folder); an installed program finds both under <prefix>/share/<program name>, beside
    // its bin folder, and never writes there.
    const QString exeDir = QFileInfo(env.ExePath).absolutePath();
    const QString besides = exeDir + QStringLiteral("/share");
    const QString installed = QDir::cleanPath(exeDir + QStringLiteral("/../share/") + QStringLiteral(NOVASET_EXE_NAME));
    // The build-tree "share" folder wins when both exist. For an installed program, DataFolder is
    // set only when no Localization folder lies beside the program; otherwise it stays empty and
    // DataFolder() falls back to the program's folder.
    if (QDir(besides).exists()) {
        env.CommonDataRoot = besides;
    } else if (QDir(installed).exists()) {
        env.CommonDataRoot = installed;
        if (!QDir(exeDir + QStringLiteral("/Localization")).exists())
            env.DataFolder = installed;
    } else {
        // A program in a sub-folder of the build tree (benchmarks, tools).
        env.CommonDataRoot = QDir::cleanPath(exeDir + QStringLiteral("/../share"));
    }
    // Always set here, so for an environment built by FromPlatform, DataBaseName() never falls
    // back to the program file's base name.
    env.DataBaseName = QStringLiteral(NOVASET_EXE_NAME);
    // A "de_AT" system locale, for example, yields 3079.
    env.SystemLanguageId = LanguageIdOf(QLocale::system().name());
    return env;
}

int TAppEnvironment::LanguageIdOf(const QString& name)
{
    // Windows language ids of the languages the start-up texts are likely to carry.
    static const QHash<QString, int> ids = {
        {"en_US", 1033}, {"en_GB", 2057}, {"hu_HU", 1038}, {"de_DE", 1031}, {"de_AT", 3079},
        {"fr_FR", 1036}, {"it_IT", 1040}, {"es_ES", 3082}, {"pl_PL", 1045}, {"cs_CZ", 1029},
        {"sk_SK", 1051}, {"ro_RO", 1048}, {"hr_HR", 1050}, {"sr_RS", 2074}, {"sl_SI", 1060},
        {"nl_NL", 1043}, {"pt_PT", 2070}, {"pt_BR", 1046}, {"ru_RU", 1049}, {"uk_UA", 1058},
        {"tr_TR", 1055}, {"el_GR", 1032}, {"bg_BG", 1026}, {"sv_SE", 1053}, {"da_DK", 1030},
        {"fi_FI", 1035}, {"nb_NO", 1044}, {"es_SV", 17418},
    };
    // Accepts both separators: "hu-HU" becomes "hu_HU" and matches 1038 directly.
    QString key = name;
    key.replace(QLatin1Char('-'), QLatin1Char('_'));
    if (auto it = ids.find(key); it != ids.end())
        return it.value();
    // Without an exact match, the first entry with the same language part is taken, so "hu_SK"
    // gives 1038. For languages with several entries (en, de, pt, es), which id comes back follows
    // QHash's iteration order. Unknown languages and an empty name give 1033.
    const QString lang = key.section(QLatin1Char('_'), 0, 0);
    for (auto it = ids.begin(); it != ids.end(); ++it)
        if (it.key().section(QLatin1Char('_'), 0, 0) == lang)
            return it.value();
    return 1033;
}

TApplicationManager::TApplicationManager(const QString& brand, const QString& product, const TAppEnvironment& env)
    : m_Brand(brand), m_Product(product), m_Env(env)
{
    // Registers first, so Instance() and TInitPhaseGuard already see this manager while its
    // folders are being made.
    g_Manager = this;
    // The version must be read before the paths, since each versioned folder ends in " v<major>".
    ReadFileVersion();
    // Brand "B", product "P" and major 3 give "/B/P v3", so per-user files go to <user root>/B/P
    // v3 and the all-users template to <common root>/B/P v3.
    const QString tail = QStringLiteral("/%1/%2 v%3").arg(m_Brand, m_Product).arg(m_Major);
    m_AppdataPath = QDir::cleanPath(m_Env.UserDataRoot + tail);
    m_CommonAppdataPath = QDir::cleanPath(m_Env.CommonDataRoot + tail);
    m_UserCommonDataPath = QDir::cleanPath(m_Env.UserDataRoot + QStringLiteral("/%1/Common").arg(m_Brand));
    m_CommonDataPath = QDir::cleanPath(m_Env.CommonDataRoot + QStringLiteral("/%1/Common").arg(m_Brand));
    // The user's own folders hold the registry, settings, logs and backups: nobody else reads
    // them. The brand folder above them is made private too, as it is created for us.
    Files::MakePrivateFolder(QDir::cleanPath(m_Env.UserDataRoot + QLatin1Char('/') + m_Brand));
    for (const QString& p : {m_AppdataPath, m_UserCommonDataPath})
        Files::MakePrivateFolder(p);
    // The all-users folders are only created, with default permissions.
    for (const QString& p : {m_CommonAppdataPath, m_CommonDataPath})
        QDir().mkpath(p);
    m_MacAddress = GetMacAddress();
    m_InitPhase = true;
}

TApplicationManager::~TApplicationManager()
{
    // Releasing the lock ends this user's single-instance claim, so the next start can take it.
    m_InstanceLock.reset();
    if (g_Manager == this)
        g_Manager = nullptr;
}

TApplicationManager* TApplicationManager::Instance() { return g_Manager; }

void TApplicationManager::ReadFileVersion()
{
    // The four numbers come from the build; the text form is what a version resource holds.
    m_Full = QStringLiteral("%1.%2.%3.%4")
                 .arg(NOVASET_VERSION_MAJOR).arg(NOVASET_VERSION_FEATURE)
                 .arg(NOVASET_VERSION_FIX).arg(NOVASET_VERSION_BUILD);
    // The text is split back into its numbers; a missing part reads as 0 because value() returns
    // an empty string for it.
    const QStringList parts = m_Full.split(QLatin1Char('.'));
    m_Major = parts.value(0).toInt();
    m_Feature = parts.value(1).toInt();
    m_Fix = parts.value(2).toInt();
    m_Build = parts.value(3).toInt();
}

QString TApplicationManager::ExeFolder() const { return QFileInfo(m_Env.ExePath).absolutePath(); }
QString TApplicationManager::ExeFileName() const { return QFileInfo(m_Env.ExePath).fileName(); }
QString TApplicationManager::ExeBaseName() const { return QFileInfo(m_Env.ExePath).completeBaseName(); }

QString TApplicationManager::DataFolder() const
{
    // An empty DataFolder (build tree) means the program's own folder.
    return m_Env.DataFolder.isEmpty() ? ExeFolder() : m_Env.DataFolder;
}

QString TApplicationManager::DataBaseName() const
{
    return m_Env.DataBaseName.isEmpty() ? ExeBaseName() : m_Env.DataBaseName;
}

QString TApplicationManager::UserSettingsFile() const
{
    // With base name "novaset" this is "<appdata>/novaset.local"; the template has the same file
    // name under the all-users folder.
    return m_AppdataPath + QLatin1Char('/') + DataBaseName() + QStringLiteral(".local");
}

QString TApplicationManager::TemplateSettingsFile() const
{
    return m_CommonAppdataPath + QLatin1Char('/') + DataBaseName() + QStringLiteral(".local");
}

QString TApplicationManager::CommonSettingsFile() const
{
    return m_CommonAppdataPath + QLatin1Char('/') + DataBaseName() + QStringLiteral(".common");
}

QString TApplicationManager::TimeZoneFile() const
{
    return DataFolder() + QLatin1Char('/') + DataBaseName() + QStringLiteral(".tzi");
}

QString TApplicationManager::ErrorListFile() const
{
    // Named after the program file with its extension rather than DataBaseName, so programs
    // sharing data files still keep separate lists.
    return m_AppdataPath + QLatin1Char('/') + ExeFileName() + QStringLiteral("_error.log");
}

bool TApplicationManager::AnotherInstanceRuns()
{
    // One instance per user: a lock file in the user's data folder, held while the program
    // runs. A lock left by a crashed instance is stale (its process is gone) and is taken over.
    if (m_InstanceLock || !m_Env.SingleInstance)
        return false;
    // The lock file is named after the program's base name, so programs with different names never
    // block each other; tryLock(0) does not wait.
    auto lock = std::make_unique<QLockFile>(m_AppdataPath + QLatin1Char('/') + ExeBaseName() + QStringLiteral(".lock"));
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return true;
    // Kept for the manager's lifetime; while it is held, later calls return false without trying
    // again.
    m_InstanceLock = std::move(lock);
    return false;
}

QStringList TApplicationManager::CheckRequiredFiles() const
{
    const QString base = ExeBaseName();
    const QString lngFolder = LocalizationPath();
    struct Item {
        QString shown;
        std::function<bool()> present;
    };
    // The lambdas capture by reference and run only in the loop below, which checks the items from
    // top to bottom, so their order decides what a gap hides.
    const std::vector<Item> items = {
        {lngFolder, [&] { return QDir(lngFolder).exists(); }},
        {lngFolder + QStringLiteral("*.lng*"),
         [&] { return !QDir(lngFolder).entryList({QStringLiteral("*.lng*")}, QDir::Files).isEmpty(); }},
        {TimeZoneFile(), [&] { return QFileInfo::exists(TimeZoneFile()); }},
        {TemplateSettingsFile(), [&] { return QFileInfo::exists(TemplateSettingsFile()); }},
        {CommonSettingsFile(), [&] { return QFileInfo::exists(CommonSettingsFile()); }},
    };
    QStringList missing;
    bool failed = false;
    // If the folder exists but holds no *.lng* file, the result names the *.lng* pattern, the .tzi
    // file and both settings files: four lines.
    for (const Item& item : items) {
        // Once one item is missing, every item after it counts as missing too.
        if (failed || !item.present()) {
            failed = true;
            missing << QStringLiteral("Not found ") + item.shown;
        }
    }
    return missing;
}

bool TApplicationManager::CanRunApplication()
{
    static const QString multipleRunDefault =
        QStringLiteral("An instance of the program is already running. You cannot run multiple instances.");
    static const QString missingFilesDefault =
        QStringLiteral("Sorry, but the program cannot start due to missing files. Please reinstall the software.");
    static const QString badDeploymentDefault =
        QStringLiteral("Sorry, but the program cannot start because its installed deployment settings are damaged. Please reinstall the software.");
    // Cleared on each call, so a passed check leaves it empty.
    m_ErrorMessage.clear();
    try {
        // The messages file is read first so each refusal can use the text for the system
        // language, for example section "MultipleRun" with key "1038". The built-in English text
        // is the default.
        const TIniFile texts(MessagesFile());
        const QString langKey = QString::number(m_Env.SystemLanguageId);
        if (AnotherInstanceRuns()) {
            m_ErrorMessage = texts.ReadString(QStringLiteral("MultipleRun"), langKey, multipleRunDefault);
            return false;
        }
        const QStringList missing = CheckRequiredFiles();
        if (!missing.isEmpty()) {
            // The list overwrites any earlier one. If the file cannot be opened, the list is
            // dropped and only the message is set.
            QFile f(ErrorListFile());
            if (f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
                QTextStream out(&f);
                for (const QString& line : missing)
                    out << line << '\n';
            }
            m_ErrorMessage = texts.ReadString(QStringLiteral("MissingFiles"), langKey, missingFilesDefault);
            // The lock taken by AnotherInstanceRuns is given back on each refusal after it, so a
            // refused start holds nothing.
            m_InstanceLock.reset();
            return false;
        }
        // Keys shared with the modules and servers: one of the wrong form would garble every
        // protected value the program reads or writes, so it must not start on it.
        QString damaged;
        // damaged receives the loader's description, which is appended to the message on its own
        // line.
        if (!TDeployment::Instance().Load(CommonSettingsFile(), &damaged)) {
            m_ErrorMessage = texts.ReadString(QStringLiteral("BadDeployment"), langKey, badDeploymentDefault)
                             + QLatin1Char('\n') + damaged;
            m_InstanceLock.reset();
            return false;
        }
        return true;
    } catch (...) {
        // Any exception, including one from reading the messages file, yields the English
        // missing-files text.
        m_ErrorMessage = missingFilesDefault;
        m_InstanceLock.reset();
        return false;
    }
}

QString TApplicationManager::CreateIdentificationFile(bool isProVersion, bool isWifiVersion, const QString& path,
                                                      const QString& identifier, const QString& firmwareVersion) const
{
    // Major 3 with PRO and WIFI gives "novaSET_PRO 3 PRO WIFI.info" inside path.
    const QString name = QStringLiteral("novaSET_PRO %1 %2 %3.info")
                             .arg(m_Major)
                             .arg(isProVersion ? QStringLiteral("PRO") : QStringLiteral("BASE"),
                                  isWifiVersion ? QStringLiteral("WIFI") : QStringLiteral("MODEM"));
    const QString fullName = QDir(path).filePath(name);
    // Reports "none" when no connection callback has been set.
    const bool connected = IsModuleConnected && IsModuleConnected();
    QByteArray text;
    text += "exe name: " + ExeFileName().toUtf8() + "\r\n";
    text += "exe version: " + m_Full.toUtf8() + "\r\n";
    text += QByteArray("device: ") + (connected ? "connected" : "none") + "\r\n";
    text += "device id: " + identifier.toUtf8() + "\r\n";
    text += "fw version: " + firmwareVersion.toUtf8() + "\r\n";
    // The path built above is returned either way.
    Files::WriteFileReplacing(fullName, text);
    return fullName;
}

QDateTime TApplicationManager::GetFileCreationTime(const QString& fileName)
{
    const QFileInfo info(fileName);
    if (!info.exists())
        return {};
    // Where the file system reports no birth time, the metadata change time is used instead.
    // Either is converted to local time; an invalid result means the file is missing or neither
    // time is known.
    QDateTime t = info.birthTime();
    if (!t.isValid())
        t = info.metadataChangeTime();
    return t.isValid() ? t.toLocalTime() : QDateTime();
}

QByteArray TApplicationManager::GetMacAddress() const
{
    // Stays all zeros when no interface qualifies.
    QByteArray mac = "00:00:00:00:00:00";
    try {
        for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
            if (nic.flags().testFlag(QNetworkInterface::IsLoopBack))
                continue;
            const QString hw = nic.hardwareAddress();
            // Five colons means six groups, as in an Ethernet address. The first non-loopback,
            // non-zero address in Qt's interface order is taken, in lower case.
            if (hw.count(QLatin1Char(':')) == 5 && hw != QLatin1String("00:00:00:00:00:00")) {
                mac = hw.toLower().toLatin1();
                break;
            }
        }
    } catch (const std::exception& e) {
        // An exception is logged, and the address found so far, or the default, is returned.
        LogError("GetMacAddress (ApplicationManager)", e);
    }
    return mac;
}

TInitPhaseGuard::TInitPhaseGuard()
{
    // Acts only when a manager is registered. If none is, m_Saved stays false, and the destructor
    // writes that to any manager registered by then.
    if (auto* m = TApplicationManager::Instance()) {
        m_Saved = m->m_InitPhase;
        m->m_InitPhase = true;
    }
}

TInitPhaseGuard::~TInitPhaseGuard()
{
    if (auto* m = TApplicationManager::Instance())
        m->m_InitPhase = m_Saved;
}

void LogFormCreation(const char* className, int step, const QString& error)
{
    const QString cls = QString::fromLatin1(className);
    // Steps 0 to 2 log the stages of a form's creation at debug level. Any other step, such as the
    // 3 that CreateFormDeferred and RunAfterCreate pass, logs the error together with a stack
    // text.
    switch (step) {
    case 0: LogMessage(ltDebug, "CreateForm", "classname: " + cls + " create.. "); break;
    case 1: LogMessage(ltDebug, "CreateForm", "classname: " + cls + " do \"doaftercreate\" todos"); break;
    case 2: LogMessage(ltDebug, "CreateForm", "classname: " + cls + " done"); break;
    default:
        LogMessage(ltError, "CreateForm", "classname: " + cls + ", message: " + error + "\r\n" + StackText());
    }
}
