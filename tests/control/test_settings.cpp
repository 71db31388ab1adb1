/*
 * Tests for TSettings: the defaults of a fresh record, reading the template, user and common ini
 * files at start, writing changes back to the user file only once the start is over, change
 * handlers, the slog tag list, languages and message lookup, help text caching, time unit rates
 * and clearing layout sections. Each test gets a fresh installation and application manager.
 * Start() must run before most checks: it creates the settings and then clears m_InitPhase, which
 * is what enables saving. TearDown undoes the global logger and message language so that no test
 * leaks state into the next.
 */
#include "ApplicationManager.h"
#include "Common.IniFile.h"
#include "Common.Logger.h"
#include "Common.Messages.h"
#include "Settings.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// The logger is only built by tests that need it; the settings are only built by Start(), so a
// test can prepare files before anything reads them.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        inst.InstallDataFiles();
        // The manager supplies every path the settings use (user, template and common ini files,
        // logs, appdata), all inside the test installation.
        manager = std::make_unique<TApplicationManager>(QStringLiteral("VARN"), QStringLiteral("novaSET PRO"), inst.Environment());
    }
    // Settings go first because they were built against the manager and may hold the logger. The
    // message language is reset because setting LOCALE_ID switches the global TMessages language,
    // as the language test shows.
    void TearDown() override
    {
        settings.reset();
        TLogger::SetProgram(nullptr);
        logger.reset();
        manager.reset();
        TMessages::Instance().SetLanguage(TMessages::DefaultLanguageId);
    }

    // The start as the program does it: init flag set until the start is over.
    void Start()
    {
        settings = std::make_unique<TSettings>();
        // Create reads the ini files while m_InitPhase is still set, so values loaded at start are
        // not written back. Clearing the flag afterwards turns saving on.
        settings->Create();
        manager->m_InitPhase = false;
    }
    void StartWithLogger()
    {
        logger = std::make_unique<TLogger>(manager->LogsPath(), QStringLiteral("t.log"), QString(), QString());
        // Registering the logger as the program's logger before Start() lets the start pass the
        // loaded LOG_DEBUG value on to it.
        TLogger::SetProgram(logger.get());
        Start();
    }
    QString UserIni(const QString& section, const QString& key) const
    {
        // "<missing>" tells an absent key apart from a key stored with an empty value.
        return TIniFile(manager->UserSettingsFile()).ReadString(section, key, QStringLiteral("<missing>"));
    }

    TTestInstallation inst;
    std::unique_ptr<TApplicationManager> manager;
    std::unique_ptr<TLogger> logger;
    std::unique_ptr<TSettings> settings;
};

TEST_F(SettingsTest, NewRecordHoldsTheDefaults)
{
    // A bare record that was opened and appended without Create() holds only the field defaults.
    // No ini file is read.
    TSettings s;
    s.mdSettings()->Open();
    s.mdSettings()->Append();
    s.mdSettings()->Post();
    EXPECT_EQ(s.AsString("SKIN_NAME"), "VS2010");
    EXPECT_EQ(s.AsInteger("LOCALE_ID"), 1038);
    EXPECT_TRUE(s.AsBoolean("ENABLE_STATUS"));
    EXPECT_TRUE(s.AsBoolean("ENABLE_LOG"));
    EXPECT_FALSE(s.AsBoolean("ENABLE_WRITE"));
    EXPECT_EQ(s.AsInteger("EVENTS_MAX_COUNT"), 1000);
    EXPECT_EQ(s.AsInteger("READ_WRITE_OPERATION_STATUS"), 0);
    EXPECT_EQ(s.AsInteger("READ_WRITE_OPERATION_TYPE"), -1);
    EXPECT_EQ(s.AsInteger("READ_WRITE_OPERATION_POST_OP"), -1);
    EXPECT_EQ(s.AsInteger("ADMIN_PASSWORD_LEVEL"), 2);
    EXPECT_EQ(s.AsString("SLOG_CHANNELS"), "STATE,DEBUG");
    EXPECT_EQ(s.AsString("VARNAPI_SERVER"), "2970B151E8");
    EXPECT_EQ(s.AsString("WORK_DIRECTORY"), manager->m_AppdataPath);
    EXPECT_TRUE(s.AsBoolean("LOG_DEBUG"));
    EXPECT_TRUE(s.AsBoolean("SAVE_LAYOUT"));
    EXPECT_TRUE(s.AsBoolean("REVIEW_BEFORE_WRITE"));
    EXPECT_EQ(s.AsString("UID_NEW"), "");
    // These sizes bound what the fields can hold. The help test checks every help id against the
    // HELP_ID size.
    EXPECT_EQ(s.mdSettings()->FieldByName("HELP_ID").Size(), 10);
    EXPECT_EQ(s.mdSettings()->FieldByName("WORK_DIRECTORY").Size(), 255);
}

TEST_F(SettingsTest, FirstStartCopiesTheTemplateAndReadsTheFiles)
{
    ASSERT_FALSE(QFileInfo::exists(manager->UserSettingsFile()));
    // No user file exists yet, so Start() must copy this template to make one and then read it.
    TTestInstallation::WriteFile(manager->TemplateSettingsFile(),
                                 "[Debug]\r\nExpert.Mode=1\r\nProduction.Mode=1\r\nLocalization.Mode=0\r\nLogging=1\r\n"
                                 "[UI]\r\nSkin=Dark\r\n[Connection]\r\nQIV.Multi.Ruzedud=3\r\n"
                                 "[Common]\r\nWork.Directory=/tmp/a,b\r\nTID.QR.Code=1\r\n[WUX.Next]\r\nEnabled=1\r\n");
    Start();
    EXPECT_TRUE(QFileInfo::exists(manager->UserSettingsFile()));
    // The copy comes to hold encrypted passwords: the user's alone, whatever the template's mode.
    EXPECT_EQ(QFile::permissions(manager->UserSettingsFile()) & 0x0077, QFileDevice::Permissions());
    // The temporary ".part" file used while copying must not be left behind.
    EXPECT_FALSE(QFileInfo::exists(manager->UserSettingsFile() + ".part"));
    EXPECT_TRUE(settings->AsBoolean("POWER_USER"));
    EXPECT_TRUE(settings->AsBoolean("PRODUCTION"));
    EXPECT_FALSE(settings->AsBoolean("MULTILANGUAGE"));
    EXPECT_EQ(settings->AsString("SKIN_NAME"), "Dark");
    EXPECT_EQ(settings->AsInteger("QIV_MULTIREMOTER"), 3);
    // A comma is part of the value, not a list separator.
    EXPECT_EQ(settings->AsString("WORK_DIRECTORY"), "/tmp/a,b");
    EXPECT_TRUE(settings->AsBoolean("STATUS_TID_QRCODE"));
    EXPECT_TRUE(settings->AsBoolean("SUPPORT_WUX_NEXT"));
    // The template has no language, so this value comes from the common file laid down by
    // InstallDataFiles.
    EXPECT_EQ(settings->AsInteger("LOCALE_ID"), 1033);   // from the ".common" file
}

TEST_F(SettingsTest, DamagedOrMissingIniFilesLeaveDefaults)
{
    // The explicit length 16 is needed because the embedded \x00 would otherwise end the byte
    // array early.
    TTestInstallation::WriteFile(manager->UserSettingsFile(), QByteArray("\xff\xfe\x00garbage\n[[[\n=1\n", 16));
    QFile::remove(manager->CommonSettingsFile());
    Start();
    EXPECT_EQ(settings->AsInteger("LOCALE_ID"), 1038);
    EXPECT_FALSE(settings->AsBoolean("POWER_USER"));
    EXPECT_TRUE(settings->AsBoolean("LOG_DEBUG"));
    EXPECT_EQ(settings->AsString("SKIN_NAME"), "DevExpressStyle");
    EXPECT_EQ(settings->AsString("WORK_DIRECTORY"), manager->m_AppdataPath);
}

TEST_F(SettingsTest, DebugLoggingOffInTheUserFileReachesTheLoggerAtStart)
{
    QDir().mkpath(manager->m_AppdataPath);
    TTestInstallation::WriteFile(manager->UserSettingsFile(), "[Debug]\r\nLogging=0\r\n");
    StartWithLogger();
    EXPECT_FALSE(settings->AsBoolean("LOG_DEBUG"));
    EXPECT_FALSE(logger->LogDebug());
    // Nothing was written back during the start.
    EXPECT_EQ(UserIni("Debug", "Logging"), "0");
}

TEST_F(SettingsTest, ChangesAreSavedOnlyAfterTheStart)
{
    Start();
    // Setting the init flag again shows that SetValue saves nothing while it is set. The file
    // keeps what the start left there.
    manager->m_InitPhase = true;
    settings->SetValue("LOCALE_ID", 1031);
    settings->SetValue("SKIN_NAME", "During");
    EXPECT_EQ(UserIni("UI", "Language"), "1033");
    EXPECT_EQ(UserIni("UI", "Skin"), "VS2010");
    manager->m_InitPhase = false;

    // Each case gives the field to set, the user-file section and key it must reach, and the text
    // stored there. Booleans are stored as 0 or 1.
    struct Case { const char* field; QVariant value; const char* section; const char* key; const char* stored; };
    const Case cases[] = {
        {"SKIN_NAME", "Office", "UI", "Skin", "Office"},
        {"LOCALE_ID", 1038, "UI", "Language", "1038"},
        {"QIV_MULTIREMOTER", 2, "Connection", "QIV.Multi.Ruzedud", "2"},
        {"QIV_MODULE", "M1", "Connection", "QIV.Module", "M1"},
        {"KESTREL_MODULE", "K1", "Connection", "Kestrel.Module", "K1"},
        {"VARNAPI_MODULE", "V1", "Connection", "Varn.API.Module", "V1"},
        {"WORK_DIRECTORY", "/data/x,y", "Common", "Work.Directory", "/data/x,y"},
        {"LOG_DEBUG", false, "Debug", "Logging", "0"},
        {"STATUS_TID_QRCODE", true, "Common", "TID.QR.Code", "1"},
        {"SUPPORT_WUX_NEXT", true, "WUX.Next", "Enabled", "1"},
        {"MULTILANGUAGE", true, "UI", "Multilanguage", "1"},
        {"REVIEW_BEFORE_WRITE", false, "UI", "Review.Before.Write", "0"},
    };
    for (const Case& c : cases) {
        settings->SetValue(c.field, c.value);
        EXPECT_EQ(UserIni(c.section, c.key), c.stored) << c.field;
    }
    // Fields without a saving handler never reach the file.
    settings->SetValue("VARNAPI_SERVER", "ABCDEF0123");
    // With no saving handler the key never appears, so the reader falls back to "<missing>".
    EXPECT_EQ(UserIni("Connection", "VARNAPI_SERVER"), "<missing>");
    // The user file keeps the sections and keys it had, written as plain key=value lines.
    const QByteArray raw = TTestInstallation::ReadFile(manager->UserSettingsFile());
    // Saved lines end in CRLF. Keys the user file already had, such as Production.Mode, are kept.
    EXPECT_TRUE(raw.contains("Skin=Office\r\n")) << raw.constData();
    EXPECT_TRUE(raw.contains("Production.Mode=0")) << raw.constData();
}

TEST_F(SettingsTest, NoUserFileMeansNothingIsSaved)
{
    // Without a template the start has nothing to copy, so no user file exists and SetValue must
    // not create one.
    QFile::remove(manager->TemplateSettingsFile());
    Start();
    ASSERT_FALSE(QFileInfo::exists(manager->UserSettingsFile()));
    settings->SetValue("SKIN_NAME", "Office");
    EXPECT_FALSE(QFileInfo::exists(manager->UserSettingsFile()));
}

TEST_F(SettingsTest, HandlersReachTheirCollaborators)
{
    Start();
    int refreshes = 0;
    std::vector<bool> follow;
    settings->OnEnableWriteChanged = [&] { ++refreshes; };
    settings->OnEventsFollowChanged = [&](bool on) { follow.push_back(on); };
    settings->SetValue("ENABLE_WRITE", true);
    // Setting the same value again does not count as a change, so refreshes stays at 1.
    settings->SetValue("ENABLE_WRITE", true);   // no change, no refresh
    settings->SetValue("EVENTS_FOLLOW", true);
    settings->SetValue("EVENTS_FOLLOW", false);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(follow, (std::vector<bool>{true, false}));
}

TEST_F(SettingsTest, InformationTagList)
{
    Start();
    // The tag order is fixed whatever switches are on. For example, status and log on with follow
    // off gives "STATE,DEBUG,MSG,GSMA", and DBEV goes right after STATE when follow is on.
    // SLOG_CHANNELS must match the tag list after every change.
    struct Case { bool status, follow, log; const char* tags; };
    const Case cases[] = {
        {true, false, true, "STATE,DEBUG,MSG,GSMA"},
        {true, true, true, "STATE,DBEV,DEBUG,MSG,GSMA"},
        {false, false, true, "DEBUG,MSG,GSMA"},
        {false, true, false, "DBEV"},
        {false, true, true, "DBEV,DEBUG,MSG,GSMA"},
        {true, false, false, "STATE"},
        {false, false, false, ""},
    };
    for (const Case& c : cases) {
        settings->SetValue("ENABLE_STATUS", c.status);
        settings->SetValue("EVENTS_FOLLOW", c.follow);
        settings->SetValue("ENABLE_LOG", c.log);
        EXPECT_EQ(settings->GetEnabledSlogTags(), c.tags);
        EXPECT_EQ(settings->AsString("SLOG_CHANNELS"), c.tags);
    }
}

TEST_F(SettingsTest, LanguageListSkipsTheBuiltInLanguageAndSelectsTheCurrentOne)
{
    const QString lng = inst.ExeFolder() + "/Localization/";
    TTestInstallation::WriteFile(lng + "Magyar.lng", "[Language]\r\nLangID=1038\r\nName=Magyar\r\n[Constants]\r\nSecond=másodperc\r\n");
    // This file declares LangID 17418, which the list drops as the built-in language. Broken.lng
    // has no Language section and is dropped as well.
    TTestInstallation::WriteFile(lng + "Builtin.lng", "[Language]\r\nLangID=17418\r\nName=Built in\r\n");
    TTestInstallation::WriteFile(lng + "Broken.lng", "not a language file");
    Start();
    QStringList names;
    for (settings->mdLanguages()->First(); !settings->mdLanguages()->Eof(); settings->mdLanguages()->Next())
        names << settings->mdLanguages()->FieldByName("NAME").AsString();
    names.sort();
    // English is listed even though no file written here declares it.
    EXPECT_EQ(names, (QStringList{"English", "Magyar"}));

    settings->SetValue("LOCALE_ID", 1038);
    EXPECT_EQ(Msg("Second"), QString::fromUtf8("másodperc"));
    // A constant missing from the language file falls back to the built-in text. An unknown
    // constant comes back as its own name.
    EXPECT_EQ(Msg("Minute"), "minute");            // missing in the file: built-in text
    EXPECT_EQ(Msg("NoSuchConstant"), "NoSuchConstant");
    settings->SetValue("LOCALE_ID", 1049);         // no file: built-in texts
    EXPECT_EQ(Msg("Second"), "second");
}

TEST_F(SettingsTest, HelpTextsAreLoadedOnceAndCachedUntilReload)
{
    Start();
    // Help files are looked up as Localization/<LOCALE_ID>/<id>.rtf. LOCALE_ID is 1033 here, read
    // from the common file at start.
    const QString folder = inst.ExeFolder() + "/Localization/1033/";
    QDir().mkpath(folder);
    TTestInstallation::WriteFile(folder + "GENERAL.rtf", "{\\rtf1 general}");

    settings->LoadHelp("GENERAL", false);
    EXPECT_EQ(settings->AsString("HELP_ID"), "GENERAL");
    EXPECT_EQ(settings->Value("HELP_TEXT").toByteArray(), "{\\rtf1 general}");

    settings->LoadHelp("MISSING", false);
    // A missing file leaves HELP_TEXT null and caches that empty result for the id.
    EXPECT_TRUE(settings->mdSettings()->FieldByName("HELP_TEXT").IsNull());
    // A file that appears later is not seen until a reload: the empty text is cached.
    TTestInstallation::WriteFile(folder + "MISSING.rtf", "{\\rtf1 late}");
    settings->LoadHelp("GENERAL", false);
    settings->LoadHelp("MISSING", false);
    EXPECT_TRUE(settings->mdSettings()->FieldByName("HELP_TEXT").IsNull());
    // An empty id with the reload flag set reloads the stored HELP_ID, MISSING, from disk. This
    // drops the cached empty text, so the late file is found.
    settings->LoadHelp(QString(), true);
    EXPECT_EQ(settings->Value("HELP_TEXT").toByteArray(), "{\\rtf1 late}");
}

TEST_F(SettingsTest, TimeUnitRates)
{
    Start();
    // Rates come from the measurements dataset by unit code, for example code 3 gives 60000. An
    // unknown code gives 1, and so does any code once the dataset is closed.
    EXPECT_EQ(settings->GetRate(1), 1);
    EXPECT_EQ(settings->GetRate(2), 1000);
    EXPECT_EQ(settings->GetRate(3), 60000);
    EXPECT_EQ(settings->GetRate(9), 1);
    settings->mdMeasurements()->Close();
    EXPECT_EQ(settings->GetRate(2), 1);
}

TEST_F(SettingsTest, ClearIniFileErasesOnlyTheLayoutSections)
{
    Start();
    // Main and Style are written by hand as layout sections. ClearIniFile must remove them and
    // keep Debug, which came from the template.
    TIniFile(manager->UserSettingsFile()).WriteString("Main", "Left", "10");
    TIniFile(manager->UserSettingsFile()).WriteString("Style", "Grid", "x");
    settings->ClearIniFile();
    const TIniFile ini(manager->UserSettingsFile());
    EXPECT_FALSE(ini.Sections().contains("Main"));
    EXPECT_FALSE(ini.Sections().contains("Style"));
    EXPECT_TRUE(ini.Sections().contains("Debug"));
}

} // namespace
