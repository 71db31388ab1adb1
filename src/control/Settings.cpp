/*
 * Keeps the application's settings in a one-row in-memory record, alongside tables of the
 * available languages, cached help texts and time units. The constructor declares every table's
 * fields and binds change handlers to chosen settings fields; each handler writes its value to the
 * user's ini file or calls a callback. Create must run next: it opens the tables, appends the
 * single row with its defaults, runs the caller's other initialisation and then loads the ini
 * files over those defaults. Readers use Value and the As accessors; writers use SetValue, which
 * wraps the change in Edit/Post when the record is only being browsed. Create and LoadSettings
 * each run under a TInitPhaseGuard, and SaveSettingValue writes nothing while the application
 * manager's m_InitPhase is set.
 */
#include "Settings.h"

#include "ApplicationManager.h"
#include "Common.Files.h"
#include "Common.IniFile.h"
#include "Common.Logger.h"
#include "Common.Messages.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

namespace {
// The object Instance() returns. The constructor sets it, and the destructor clears it only if it
// still points to the object being destroyed, so destroying an older instance does not clear a
// newer one.
TSettings* g_Settings = nullptr;
const QString kSender = QStringLiteral("dmMain");

// One settings field. The size is passed to AddField as given; every non-string entry here has
// size 0.
struct FieldDef {
    const char* name;
    TFieldType type;
    int size;
};

// Declaration order of the record.
const FieldDef kFields[] = {
    {"HELP_ID", TFieldType::ftString, 10},
    {"HELP_TEXT", TFieldType::ftBlob, 0},
    {"SKIN_NAME", TFieldType::ftString, 25},
    {"LOCALE_ID", TFieldType::ftInteger, 0},
    {"ENABLE_STATUS", TFieldType::ftBoolean, 0},
    {"ENABLE_LOG", TFieldType::ftBoolean, 0},
    {"ENABLE_WRITE", TFieldType::ftBoolean, 0},
    {"UID_NEW", TFieldType::ftString, 32},
    {"EVENTS_MAX_COUNT", TFieldType::ftInteger, 0},
    {"EVENTS_FOLLOW", TFieldType::ftBoolean, 0},
    {"READ_WRITE_OPERATION_STATUS", TFieldType::ftInteger, 0},
    {"READ_WRITE_OPERATION_TYPE", TFieldType::ftInteger, 0},
    {"SAVE_LAYOUT", TFieldType::ftBoolean, 0},
    {"ADMIN_PASSWORD_LEVEL", TFieldType::ftInteger, 0},
    {"SLOG_CHANNELS", TFieldType::ftString, 100},
    {"UID_OLD", TFieldType::ftString, 50},
    {"LOCALIZED", TFieldType::ftBoolean, 0},
    {"LOCKED", TFieldType::ftBoolean, 0},
    {"IMPORT", TFieldType::ftBoolean, 0},
    {"QIV_MULTIREMOTER", TFieldType::ftInteger, 0},
    {"QIV_GROUP", TFieldType::ftString, 50},
    {"QIV_IDENTIFIER", TFieldType::ftString, 50},
    {"QIV_MODULE", TFieldType::ftString, 50},
    {"QIV_MODULE_BACKUP", TFieldType::ftString, 50},
    {"QIV_WUX_NEXT", TFieldType::ftBoolean, 0},
    {"QIV_WUX_NEXT_IDENTIFIER", TFieldType::ftString, 50},
    {"QIV_SERVER", TFieldType::ftString, 10},
    {"KESTREL_IDENTIFIER", TFieldType::ftString, 50},
    {"KESTREL_MODULE", TFieldType::ftString, 50},
    {"KESTREL_MODULE_BACKUP", TFieldType::ftString, 50},
    {"KESTREL_WUX_NEXT", TFieldType::ftBoolean, 0},
    {"KESTREL_WUX_NEXT_IDENTIFIER", TFieldType::ftString, 50},
    {"KESTREL_SERVER", TFieldType::ftString, 10},
    {"VARNAPI_MODULE", TFieldType::ftString, 50},
    {"VARNAPI_MODULE_BACKUP", TFieldType::ftString, 50},
    {"VARNAPI_IDENTIFIER", TFieldType::ftString, 50},
    {"VARNAPI_SERVER", TFieldType::ftString, 50},
    {"IS_WIFI_VERSION", TFieldType::ftBoolean, 0},
    {"IS_PRO_VERSION", TFieldType::ftBoolean, 0},
    {"WORK_DIRECTORY", TFieldType::ftString, 255},
    {"UDP_ADDRESS", TFieldType::ftString, 255},
    {"POWER_USER", TFieldType::ftBoolean, 0},
    {"AUTHENTICATION_FAILED", TFieldType::ftBoolean, 0},
    {"LOG_DEBUG", TFieldType::ftBoolean, 0},
    {"ON_FACTORY_RESET", TFieldType::ftBoolean, 0},
    {"STATUS_TID_QRCODE", TFieldType::ftBoolean, 0},
    {"REVIEW_BEFORE_WRITE", TFieldType::ftBoolean, 0},
    {"PRODUCTION", TFieldType::ftBoolean, 0},
    {"READ_WRITE_OPERATION_POST_OP", TFieldType::ftInteger, 0},
    {"SUPPORT_WUX_NEXT", TFieldType::ftBoolean, 0},
    {"ON_GSM_OP_SEARCH", TFieldType::ftBoolean, 0},
    {"ON_GSM_OP_SEARCH_READY", TFieldType::ftBoolean, 0},
    {"MULTILANGUAGE", TFieldType::ftBoolean, 0},
    {"ADMIN_PASSWORD", TFieldType::ftString, 50},
    // The directory-service account; the password only in its encrypted form.
    {"WUX_NEXT_HOST", TFieldType::ftString, 255},
    {"WUX_NEXT_PORT", TFieldType::ftInteger, 0},
    {"WUX_NEXT_COMPANY", TFieldType::ftString, 100},
    {"WUX_NEXT_USER", TFieldType::ftString, 100},
    {"WUX_NEXT_PASSWORD", TFieldType::ftString, 255},
    {"WUX_NEXT_CA_FILE", TFieldType::ftString, 1024},
};

// Produces the "1"/"0" form of the ini flags; LoadSettings' flag reader treats only "1" as true.
QString Bool01(bool b) { return b ? QStringLiteral("1") : QStringLiteral("0"); }
} // namespace

// Every table gets its fields here, but none is opened; Create and InitLocalization open them.
TSettings::TSettings(QObject* parent)
    : QObject(parent),
      m_Settings(std::make_unique<TMemTable>(QStringLiteral("mdSettings"))),
      m_Languages(std::make_unique<TMemTable>(QStringLiteral("mdLanguages"))),
      m_HelpFiles(std::make_unique<TMemTable>(QStringLiteral("mdHelpFiles"))),
      m_Measurements(std::make_unique<TMemTable>(QStringLiteral("mdMeasurements")))
{
    // Set before the tables are built, so Instance() already returns this object during the rest
    // of construction.
    g_Settings = this;
    CreateSettingsTable();
    m_Languages->AddField(QStringLiteral("LOCALE_ID"), TFieldType::ftInteger);
    m_Languages->AddField(QStringLiteral("NAME"), TFieldType::ftString, 50);
    m_HelpFiles->AddField(QStringLiteral("ID"), TFieldType::ftString, 10);
    m_HelpFiles->AddField(QStringLiteral("CONTENT"), TFieldType::ftBlob);
    // RATE holds milliseconds per unit, as BuildMeasurements fills it.
    m_Measurements->AddField(QStringLiteral("ID"), TFieldType::ftInteger);
    m_Measurements->AddField(QStringLiteral("RATE"), TFieldType::ftFloat);
    m_Measurements->AddField(QStringLiteral("NAME"), TFieldType::ftString, 50);
}

TSettings::~TSettings()
{
    if (g_Settings == this)
        g_Settings = nullptr;
}

TSettings* TSettings::Instance() { return g_Settings; }

// Fields are added in kFields order. HELP_TEXT is made read-only, and only LoadHelp lifts that
// flag, just for its own write.
void TSettings::CreateSettingsTable()
{
    for (const FieldDef& f : kFields)
        m_Settings->AddField(QLatin1String(f.name), f.type, f.size);
    m_Settings->FieldByName(QStringLiteral("HELP_TEXT")).SetReadOnly(true);

    // Supplies the defaults of the row Create appends. Every integer, string and boolean field is
    // first set to 0, empty or false; blob and float fields are left alone. The listed fields are
    // then overwritten.
    m_Settings->OnNewRecord = [](TMemTable& t) {
        const auto set = [&t](const char* name, const QVariant& v) { t.FieldByName(QLatin1String(name)).SetValue(v); };
        for (TField* f : t.Fields()) {
            switch (f->DataType()) {
            case TFieldType::ftInteger: f->SetAsInteger(0); break;
            case TFieldType::ftString: f->SetAsString(QString()); break;
            case TFieldType::ftBoolean: f->SetAsBoolean(false); break;
            default: break;
            }
        }
        set("SKIN_NAME", QStringLiteral("VS2010"));
        set("LOCALE_ID", 1038);
        set("ENABLE_STATUS", true);
        set("ENABLE_LOG", true);
        set("EVENTS_MAX_COUNT", 1000);
        set("READ_WRITE_OPERATION_TYPE", -1);
        set("SAVE_LAYOUT", true);
        set("ADMIN_PASSWORD_LEVEL", 2);
        set("SLOG_CHANNELS", QStringLiteral("STATE,DEBUG"));
        set("VARNAPI_SERVER", QStringLiteral("2970B151E8"));
        // Without an application manager, WORK_DIRECTORY keeps the empty default.
        if (const auto* m = TApplicationManager::Instance())
            set("WORK_DIRECTORY", m->m_AppdataPath);
        set("LOG_DEBUG", true);
        set("READ_WRITE_OPERATION_POST_OP", -1);
        set("REVIEW_BEFORE_WRITE", true);
    };

    // Assigns a field's OnChange, so calling this twice for one field leaves only the second
    // handler.
    const auto handler = [this](const char* name, std::function<void(TField&)> fn) {
        m_Settings->FieldByName(QLatin1String(name)).OnChange = std::move(fn);
    };
    // Both builders return closures that capture section and key by value, so each field writes
    // its own entry. For example, SKIN_NAME set to "X" writes Skin=X in section UI.
    const auto saveText = [this](const QString& section, const QString& key) {
        return [this, section, key](TField& f) { SaveSettingValue(section, key, f.AsString()); };
    };
    const auto saveBool = [this](const QString& section, const QString& key) {
        return [this, section, key](TField& f) { SaveSettingValue(section, key, Bool01(f.AsBoolean())); };
    };
    handler("SKIN_NAME", saveText(QStringLiteral("UI"), QStringLiteral("Skin")));
    // Stores the new locale and then applies it at once; ApplyLanguage also notifies
    // OnLanguageChanged.
    handler("LOCALE_ID", [this](TField& f) {
        SaveSettingValue(QStringLiteral("UI"), QStringLiteral("Language"), QString::number(f.AsInteger()));
        ApplyLanguage(f.AsInteger());
    });
    // ENABLE_WRITE and EVENTS_FOLLOW are not saved to the ini file; they only notify their
    // callbacks, and only when a callback is set.
    handler("ENABLE_WRITE", [this](TField&) {
        if (OnEnableWriteChanged)
            OnEnableWriteChanged();
    });
    handler("EVENTS_FOLLOW", [this](TField& f) {
        if (OnEventsFollowChanged)
            OnEventsFollowChanged(f.AsBoolean());
    });
    handler("QIV_MULTIREMOTER", [this](TField& f) {
        SaveSettingValue(QStringLiteral("Connection"), QStringLiteral("QIV.Multi.Ruzedud"), QString::number(f.AsInteger()));
    });
    handler("QIV_MODULE", saveText(QStringLiteral("Connection"), QStringLiteral("QIV.Module")));
    handler("KESTREL_MODULE", saveText(QStringLiteral("Connection"), QStringLiteral("Kestrel.Module")));
    handler("VARNAPI_MODULE", saveText(QStringLiteral("Connection"), QStringLiteral("Varn.API.Module")));
    handler("WORK_DIRECTORY", saveText(QStringLiteral("Common"), QStringLiteral("Work.Directory")));
    handler("UDP_ADDRESS", saveText(QStringLiteral("Common"), QStringLiteral("Udp.Address")));
    // Also reconfigures the program logger using the current POWER_USER. LoadSettings sets
    // POWER_USER before LOG_DEBUG, so the logger receives the loaded value.
    handler("LOG_DEBUG", [this](TField& f) {
        SaveSettingValue(QStringLiteral("Debug"), QStringLiteral("Logging"), Bool01(f.AsBoolean()));
        if (TLogger* l = TLogger::Program())
            l->SetParameters(AsBoolean(QStringLiteral("POWER_USER")), f.AsBoolean());
    });
    handler("STATUS_TID_QRCODE", saveBool(QStringLiteral("Common"), QStringLiteral("TID.QR.Code")));
    handler("REVIEW_BEFORE_WRITE", saveBool(QStringLiteral("UI"), QStringLiteral("Review.Before.Write")));
    handler("SUPPORT_WUX_NEXT", saveBool(QStringLiteral("WUX.Next"), QStringLiteral("Enabled")));
    handler("WUX_NEXT_HOST", saveText(QStringLiteral("WUX.Next"), QStringLiteral("Host")));
    handler("WUX_NEXT_PORT", [this](TField& f) {
        SaveSettingValue(QStringLiteral("WUX.Next"), QStringLiteral("Port"), QString::number(f.AsInteger()));
    });
    handler("WUX_NEXT_COMPANY", saveText(QStringLiteral("WUX.Next"), QStringLiteral("Company")));
    handler("WUX_NEXT_USER", saveText(QStringLiteral("WUX.Next"), QStringLiteral("User")));
    // Saved exactly as the field holds it; the record keeps only the encrypted form.
    handler("WUX_NEXT_PASSWORD", saveText(QStringLiteral("WUX.Next"), QStringLiteral("Password")));
    handler("WUX_NEXT_CA_FILE", saveText(QStringLiteral("WUX.Next"), QStringLiteral("CaFile")));
    handler("MULTILANGUAGE", saveBool(QStringLiteral("UI"), QStringLiteral("Multilanguage")));
}

// The steps run in a fixed order. Localisation comes first, so the language list exists before
// LoadSettings searches it and Msg gives the unit names in the default language. The row is
// appended next, so its defaults are in place before the other inits run and before the ini values
// override them.
void TSettings::Create(const std::function<void()>& otherInits)
{
    TInitPhaseGuard init;
    const QString sender = QStringLiteral("DataModuleCreate (%1)").arg(kSender);
    LogMessage(ltDebug, sender, QStringLiteral("Create.."));
    LogMessage(ltDebug, sender, QStringLiteral("Ruzedud init.."));
    InitLocalization();
    m_Settings->Open();
    // Creates the record's only row; later SetValue calls edit this row.
    m_Settings->Append();
    m_Settings->Post();
    m_HelpFiles->Open();
    m_Measurements->Open();
    BuildMeasurements();
    LogMessage(ltDebug, sender, QStringLiteral("Other inits.."));
    if (otherInits)
        otherInits();
    LoadSettings();
    LogMessage(ltDebug, sender, QStringLiteral("Success."));
}

// Returns to the default language and rebuilds the language list from a scan of the localization
// path. The default language itself is left out of the list, and without a manager the list stays
// empty.
void TSettings::InitLocalization()
{
    TMessages::Instance().SetLanguage(TMessages::DefaultLanguageId);
    m_Languages->Close();
    m_Languages->Open();
    const auto* m = TApplicationManager::Instance();
    if (!m)
        return;
    for (const TLanguageInfo& info : TMessages::ScanLanguages(m->LocalizationPath())) {
        if (info.Id == TMessages::DefaultLanguageId)
            continue;
        m_Languages->Append();
        m_Languages->FieldByName(QStringLiteral("LOCALE_ID")).SetAsInteger(info.Id);
        m_Languages->FieldByName(QStringLiteral("NAME")).SetAsString(info.Name);
        m_Languages->Post();
        LogMessage(ltDebug, QStringLiteral("InitLocalization (%1)").arg(kSender),
                   QStringLiteral("Language: %1 %2").arg(info.Id).arg(info.Name));
    }
}

// Rescans the directory on every call and returns the first entry with a matching id. It returns
// an empty string when nothing matches or there is no manager.
QString TSettings::LanguageFile(int localeId) const
{
    const auto* m = TApplicationManager::Instance();
    if (!m)
        return {};
    for (const TLanguageInfo& info : TMessages::ScanLanguages(m->LocalizationPath()))
        if (info.Id == localeId)
            return info.FileName;
    return {};
}

void TSettings::ApplyLanguage(int localeId)
{
    // A language without a file keeps the built-in texts.
    const QString file = LanguageFile(localeId);
    // Falls back to the default language both when no file exists and when SetLanguage rejects the
    // file. OnLanguageChanged still receives the requested id, not the one in effect.
    if (file.isEmpty() || !TMessages::Instance().SetLanguage(localeId, file))
        TMessages::Instance().SetLanguage(TMessages::DefaultLanguageId);
    if (OnLanguageChanged)
        OnLanguageChanged(localeId);
}

// The common file supplies only the language. Every other setting comes from the user file, and
// only when that file exists.
void TSettings::LoadSettings()
{
    const auto* m = TApplicationManager::Instance();
    if (!m)
        return;
    TInitPhaseGuard init;
    const QString common = m->CommonSettingsFile();
    if (QFileInfo::exists(common)) {
        const TIniFile ini(common);
        SetValue(QStringLiteral("LOCALE_ID"), ini.ReadInteger(QStringLiteral("UI"), QStringLiteral("Language"), 1038));
    }
    const QString user = m->UserSettingsFile();
    // The template is copied to a ".part" file, made private and only then renamed. This way a
    // half-copied or non-private file never takes the user file's name. An old ".part" is removed
    // first because QFile::copy does not overwrite. If any step fails, the partial file is
    // removed, the user file stays absent and the block below is skipped.
    if (!QFileInfo::exists(user) && QFileInfo::exists(m->TemplateSettingsFile())) {
        // Whole or not at all, and the user's alone: it comes to hold the encrypted passwords.
        const QString partial = user + QStringLiteral(".part");
        QFile::remove(partial);
        if (!QFile::copy(m->TemplateSettingsFile(), partial) || !Files::MakePrivateFile(partial) || !QFile::rename(partial, user))
            QFile::remove(partial);
    }
    if (QFileInfo::exists(user)) {
        const TIniFile ini(user);
        // Returns true only for exactly "1"; "true" reads as false. The default applies only when
        // the key is missing.
        const auto flag = [&](const char* section, const char* key, const char* def) {
            return ini.ReadString(QLatin1String(section), QLatin1String(key), QLatin1String(def)) == QLatin1String("1");
        };
        SetValue(QStringLiteral("POWER_USER"), flag("Debug", "Expert.Mode", "0"));
        SetValue(QStringLiteral("PRODUCTION"), flag("Debug", "Production.Mode", "0"));
        SetValue(QStringLiteral("MULTILANGUAGE"), flag("Debug", "Localization.Mode", "0"));
        SetValue(QStringLiteral("LOG_DEBUG"), flag("Debug", "Logging", "1"));
        SetValue(QStringLiteral("SKIN_NAME"), ini.ReadString(QStringLiteral("UI"), QStringLiteral("Skin"), QStringLiteral("DevExpressStyle")));
        SetValue(QStringLiteral("QIV_MULTIREMOTER"), ini.ReadInteger(QStringLiteral("Connection"), QStringLiteral("QIV.Multi.Ruzedud"), 0));
        // The two server identifiers come from callbacks, not from the ini file, and each is
        // skipped when its callback is unset.
        if (CurrentQivServerUid)
            SetValue(QStringLiteral("QIV_SERVER"), CurrentQivServerUid());
        if (CurrentKestrelServerUid)
            SetValue(QStringLiteral("KESTREL_SERVER"), CurrentKestrelServerUid());
        SetValue(QStringLiteral("WORK_DIRECTORY"), ini.ReadString(QStringLiteral("Common"), QStringLiteral("Work.Directory"), m->m_AppdataPath));
        SetValue(QStringLiteral("UDP_ADDRESS"), ini.ReadString(QStringLiteral("Common"), QStringLiteral("Udp.Address"), QString()));
        SetValue(QStringLiteral("STATUS_TID_QRCODE"), flag("Common", "TID.QR.Code", "0"));
        SetValue(QStringLiteral("REVIEW_BEFORE_WRITE"), flag("UI", "Review.Before.Write", "1"));
        SetValue(QStringLiteral("SUPPORT_WUX_NEXT"), flag("WUX.Next", "Enabled", "0"));
        // The five text fields default to empty when their keys are missing; the port defaults to
        // 443 below.
        for (const auto& [field, key] : {std::pair{"WUX_NEXT_HOST", "Host"}, std::pair{"WUX_NEXT_COMPANY", "Company"},
                                         std::pair{"WUX_NEXT_USER", "User"}, std::pair{"WUX_NEXT_PASSWORD", "Password"},
                                         std::pair{"WUX_NEXT_CA_FILE", "CaFile"}})
            SetValue(QLatin1String(field), ini.ReadString(QStringLiteral("WUX.Next"), QLatin1String(key), QString()));
        SetValue(QStringLiteral("WUX_NEXT_PORT"), ini.ReadInteger(QStringLiteral("WUX.Next"), QStringLiteral("Port"), 443));
    }
    // Moves the language list to the loaded locale if it is listed. A miss, such as the default
    // language that InitLocalization leaves out, is only logged.
    const int localeId = AsInteger(QStringLiteral("LOCALE_ID"));
    const bool found = m_Languages->Locate(QStringLiteral("LOCALE_ID"), localeId);
    LogMessage(ltDebug, QStringLiteral("LoadSettings (%1)").arg(kSender),
               found ? QStringLiteral("Located to %1").arg(localeId)
                     : QStringLiteral("Locate was unsuccesful to %1").arg(localeId));
}

// Writes one key. It does nothing without a manager, during the init phase, or when the user file
// is absent, so it never creates that file. Ini errors are logged and not passed on.
void TSettings::SaveSettingValue(const QString& section, const QString& key, const QString& value)
{
    const auto* m = TApplicationManager::Instance();
    if (!m || m->m_InitPhase)
        return;
    const QString user = m->UserSettingsFile();
    if (!QFileInfo::exists(user))
        return;
    try {
        TIniFile ini(user);
        ini.WriteString(section, key, value);
    } catch (const std::exception& e) {
        LogError(QStringLiteral("SaveSettingValue (%1)").arg(kSender), e);
    }
}

// Erases only the Main and Style sections of the user file; every other key stays.
void TSettings::ClearIniFile()
{
    const auto* m = TApplicationManager::Instance();
    if (!m || !QFileInfo::exists(m->UserSettingsFile()))
        return;
    try {
        TIniFile ini(m->UserSettingsFile());
        ini.EraseSection(QStringLiteral("Main"));
        ini.EraseSection(QStringLiteral("Style"));
    } catch (const std::exception& e) {
        LogError(QStringLiteral("ClearIniFile (%1)").arg(kSender), e);
    }
}

// Builds a comma-separated list of tags and also stores it in SLOG_CHANNELS. For example,
// ENABLE_STATUS and ENABLE_LOG on with EVENTS_FOLLOW off give "STATE,DEBUG,MSG,GSMA"; all three
// off give an empty string.
QString TSettings::GetEnabledSlogTags()
{
    QString tags;
    if (AsBoolean(QStringLiteral("ENABLE_STATUS")))
        tags = QStringLiteral("STATE");
    if (AsBoolean(QStringLiteral("EVENTS_FOLLOW")))
        tags += (tags.isEmpty() ? QString() : QStringLiteral(",")) + QStringLiteral("DBEV");
    if (AsBoolean(QStringLiteral("ENABLE_LOG")))
        tags += (tags.isEmpty() ? QString() : QStringLiteral(",")) + QStringLiteral("DEBUG,MSG,GSMA");
    SetValue(QStringLiteral("SLOG_CHANNELS"), tags);
    return tags;
}

// Help texts are cached by id. A reload empties the cache and reloads the current HELP_ID,
// ignoring requestedId. Asking again for the current id without a reload returns at once.
void TSettings::LoadHelp(const QString& requestedId, bool reload)
{
    QElapsedTimer timer;
    timer.start();
    const QString sender = QStringLiteral("LoadHelp (%1)").arg(kSender);
    QString id = requestedId;
    if (reload) {
        id = AsString(QStringLiteral("HELP_ID"));
        m_HelpFiles->EmptyTable();
    } else if (id == AsString(QStringLiteral("HELP_ID"))) {
        return;
    }
    SetValue(QStringLiteral("HELP_ID"), id);
    QByteArray text;
    if (m_HelpFiles->Locate(QStringLiteral("ID"), id)) {
        text = m_HelpFiles->FieldByName(QStringLiteral("CONTENT")).AsBytes();
    } else {
        try {
            if (const auto* m = TApplicationManager::Instance()) {
                // For example, locale 7 and id "main" give LocalizationPath() + "7/main.rtf".
                QFile f(m->LocalizationPath() + QString::number(AsInteger(QStringLiteral("LOCALE_ID"))) + QLatin1Char('/')
                        + id + QStringLiteral(".rtf"));
                // A missing file leaves the text empty, and an unreadable one is logged. Either
                // way the empty text is cached below, so it is not retried until a reload.
                if (f.exists()) {
                    if (!f.open(QIODevice::ReadOnly))
                        throw std::runtime_error(("Cannot read " + f.fileName() + ": " + f.errorString()).toStdString());
                    text = f.readAll();
                }
            }
        } catch (const std::exception& e) {
            LogError(sender, e);
        }
        m_HelpFiles->Append();
        m_HelpFiles->FieldByName(QStringLiteral("ID")).SetAsString(id);
        m_HelpFiles->FieldByName(QStringLiteral("CONTENT")).SetAsBytes(text);
        m_HelpFiles->Post();
    }
    // Lifts the read-only flag just for this write and then restores its earlier state. An empty
    // text is stored as a null value rather than empty bytes.
    TField& help = m_Settings->FieldByName(QStringLiteral("HELP_TEXT"));
    const bool wasReadOnly = help.ReadOnly();
    help.SetReadOnly(false);
    if (text.isEmpty())
        SetValue(QStringLiteral("HELP_TEXT"), QVariant());
    else
        SetValue(QStringLiteral("HELP_TEXT"), text);
    help.SetReadOnly(wasReadOnly);
    // Logs the elapsed time in seconds with three decimals.
    LogMessage(ltDebug, sender,
               QStringLiteral("Used time: ") + QString::number(double(timer.nsecsElapsed()) / 1e9, 'f', 3) + QStringLiteral(" mp"));
}

// Display controls are disabled while the list is refilled. The rates are milliseconds per unit
// (1, 1000 and 60000), and the names are localised through Msg when the list is built, not when it
// is shown. The list ends positioned on its first row.
void TSettings::BuildMeasurements()
{
    m_Measurements->DisableControls();
    m_Measurements->EmptyTable();
    const struct { int id; int rate; const char* name; } units[] = {
        {1, 1, "Millisecond"}, {2, 1000, "Second"}, {3, 60000, "Minute"}};
    for (const auto& u : units) {
        m_Measurements->Append();
        m_Measurements->FieldByName(QStringLiteral("ID")).SetAsInteger(u.id);
        m_Measurements->FieldByName(QStringLiteral("RATE")).SetAsFloat(u.rate);
        m_Measurements->FieldByName(QStringLiteral("NAME")).SetAsString(Msg(QLatin1String(u.name)));
        m_Measurements->Post();
    }
    m_Measurements->First();
    m_Measurements->EnableControls();
}

// Returns the truncated RATE for the id, or 1 when the table is inactive or the id is absent. For
// example, GetRate(3) gives 60000 and GetRate(9) gives 1.
int TSettings::GetRate(int measurement) const
{
    if (!m_Measurements->Active())
        return 1;
    // Scan without moving the current row: a grid may be showing the list.
    const TBookmark here = m_Measurements->GetBookmark();
    int rate = 1;
    if (m_Measurements->Locate(QStringLiteral("ID"), measurement))
        rate = int(m_Measurements->FieldByName(QStringLiteral("RATE")).AsFloat());
    // Returns to the earlier row only if the bookmark exists and is still valid; the bookmark is
    // freed either way.
    if (here && m_Measurements->BookmarkValid(here))
        m_Measurements->GotoBookmark(here);
    m_Measurements->FreeBookmark(here);
    return rate;
}

// Every accessor reads the record's single row.
QVariant TSettings::Value(const QString& field) const { return m_Settings->FieldByName(field).Value(); }
QString TSettings::AsString(const QString& field) const { return m_Settings->FieldByName(field).AsString(); }
int TSettings::AsInteger(const QString& field) const { return m_Settings->FieldByName(field).AsInteger(); }
bool TSettings::AsBoolean(const QString& field) const { return m_Settings->FieldByName(field).AsBoolean(); }

// Edits and posts only when the record is being browsed. If an edit or insert is already open,
// such as while OnNewRecord runs, the value is set without a post, and posting is left to whoever
// opened the edit.
void TSettings::SetValue(const QString& field, const QVariant& value)
{
    const bool browsing = m_Settings->State() == TDataSetState::dsBrowse;
    if (browsing)
        m_Settings->Edit();
    m_Settings->FieldByName(field).SetValue(value);
    if (browsing)
        m_Settings->Post();
}
