#pragma once
// Program identity, version, data folders and the start-up gate. One manager exists per
// process; it is created first and freed last, and every unit reaches it via Instance().

#include <QDateTime>
#include <QMetaObject>
#include <QString>
#include <functional>
#include <memory>

class QLockFile;

// Where the program runs. Production code takes the platform's folders; tests pass their own.
struct TAppEnvironment {
    QString ExePath;         // full path of the program file
    QString UserDataRoot;    // per-user local application data ($XDG_DATA_HOME, ~/.local/share)
    QString CommonDataRoot;  // all-users application data (the install's share folder)
    int SystemLanguageId = 1033;  // the system's default language as a Windows language id
    // Where the program-folder files (Localization, .tzi, .ccl, .mdc) lie: beside the program
    // in a build tree (empty means that), <prefix>/share/<program> for an installed program.
    QString DataFolder;
    // Base name of the data and settings files; empty: the program file's. The command-line
    // program shares the window's files, so it names the window's base name here.
    QString DataBaseName;
    // One instance per user (the window). The command-line program runs beside it.
    bool SingleInstance = true;

    static TAppEnvironment FromPlatform();
    static int LanguageIdOf(const QString& bcp47Name);  // "hu-HU" -> 1038; unknown -> 1033
};

class TApplicationManager {
public:
    TApplicationManager(const QString& brand, const QString& product,
                        const TAppEnvironment& env = TAppEnvironment::FromPlatform());
    ~TApplicationManager();
    TApplicationManager(const TApplicationManager&) = delete;
    TApplicationManager& operator=(const TApplicationManager&) = delete;

    static TApplicationManager* Instance();

    bool CanRunApplication();
    QString CreateIdentificationFile(bool isProVersion, bool isWifiVersion, const QString& path,
                                     const QString& identifier, const QString& firmwareVersion) const;
    static QDateTime GetFileCreationTime(const QString& fileName);  // invalid when unknown
    QByteArray GetMacAddress() const;

    // Logged creation of a form or dialog on demand: nothing happens when the reference already
    // holds one; the form's after-creation hook runs once it exists.
    template <class T, class Factory>
    void CreateForm(T*& reference, Factory factory);
    // The same in two halves, for the main window: it is created before the data modules, but
    // its after-creation hook needs them, so the entry sequence runs the hook (any callable on
    // the form) once they exist. Both halves log as CreateForm does.
    template <class T, class Factory>
    void CreateFormDeferred(T*& reference, Factory factory);
    template <class T, class Hook>
    void RunAfterCreate(T& form, Hook hook);

    int Major() const { return m_Major; }
    int Feature() const { return m_Feature; }
    int Fix() const { return m_Fix; }
    int Build() const { return m_Build; }

    // Derived locations.
    QString ExePath() const { return m_Env.ExePath; }
    QString ExeFolder() const;
    QString ExeFileName() const;   // with extension, if any
    QString ExeBaseName() const;   // without extension
    QString LogsPath() const { return m_AppdataPath + QStringLiteral("/Logs/"); }
    QString TempPath() const { return m_AppdataPath + QStringLiteral("/Temp/"); }
    QString DataFolder() const;     // program-folder data files (see TAppEnvironment)
    QString DataBaseName() const;   // base name of the data and settings files
    // Runs from an installation (data under <prefix>/share): nothing may be written there.
    bool IsInstalled() const { return !m_Env.DataFolder.isEmpty(); }
    QString LocalizationPath() const { return DataFolder() + QStringLiteral("/Localization/"); }
    QString UserSettingsFile() const;     // per-user ".local"
    QString TemplateSettingsFile() const; // all-users ".local" template
    QString CommonSettingsFile() const;   // all-users ".common"
    QString TimeZoneFile() const;         // ".tzi" beside the program
    QString ErrorListFile() const;        // where the start-up gate lists missing files
    QString MessagesFile() const { return m_CommonDataPath + QStringLiteral("/Messages.bla"); }

    // Tells the identification file whether a module is connected; set by the connection manager.
    std::function<bool()> IsModuleConnected;

    QString m_Brand;
    QString m_Product;
    int m_Major = 0;
    int m_Feature = 0;
    int m_Fix = 0;
    int m_Build = 0;
    QString m_Full;
    QString m_CommonAppdataPath;
    QString m_AppdataPath;
    QString m_UserCommonDataPath;
    QString m_CommonDataPath;
    QByteArray m_MacAddress;
    bool m_InitPhase = true;
    bool m_OnReadWriteData = false;
    bool m_Importing = false;
    QString m_ErrorMessage;

private:
    void ReadFileVersion();
    QStringList CheckRequiredFiles() const;   // "Not found ..." lines, empty when all is there
    bool AnotherInstanceRuns();

    TAppEnvironment m_Env;
    std::unique_ptr<QLockFile> m_InstanceLock;
};

// Scoped save and restore of the init flag around loading, importing and table initialisation.
class TInitPhaseGuard {
public:
    TInitPhaseGuard();
    ~TInitPhaseGuard();
private:
    bool m_Saved = false;
};

void LogFormCreation(const char* className, int step, const QString& error = QString());

template <class T, class Factory>
void TApplicationManager::CreateForm(T*& reference, Factory factory)
{
    if (reference)
        return;
    CreateFormDeferred(reference, factory);
    RunAfterCreate(*reference, [](T& form) { form.DoAfterCreate(); });
}

template <class T, class Factory>
void TApplicationManager::CreateFormDeferred(T*& reference, Factory factory)
{
    if (reference)
        return;
    const char* name = T::staticMetaObject.className();
    LogFormCreation(name, 0);
    try {
        reference = factory();
    } catch (const std::exception& e) {
        LogFormCreation(name, 3, QString::fromLocal8Bit(e.what()));
        throw;
    }
}

template <class T, class Hook>
void TApplicationManager::RunAfterCreate(T& form, Hook hook)
{
    const char* name = T::staticMetaObject.className();
    try {
        LogFormCreation(name, 1);
        hook(form);
        LogFormCreation(name, 2);
    } catch (const std::exception& e) {
        LogFormCreation(name, 3, QString::fromLocal8Bit(e.what()));
        throw;
    }
}
