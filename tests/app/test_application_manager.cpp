/*
 * Google Test suite for TApplicationManager, run against a TTestInstallation tree. Each test
 * builds a manager from the brand, the product and the installation's environment. The tests then
 * check the derived folders and their permissions, the version string, the MAC format and the
 * identification file. They also cover the start gate, the init-phase guard and the
 * locale-to-language mapping. The gate tests first call InstallDataFiles, then damage one thing:
 * they remove a file or folder, rewrite a deployment key, or start a second instance. Each then
 * checks the refusal text and the error list.
 */
#include "ApplicationManager.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

class ApplicationManagerTest : public ::testing::Test {
protected:
    // Each TEST_F gets its own fresh installation tree.
    TTestInstallation inst;
};

TEST_F(ApplicationManagerTest, FoldersAndVersionComeFromBrandProductAndBuild)
{
    TApplicationManager m(QStringLiteral("VARN"), QStringLiteral("novaSET PRO"), inst.Environment());
    const QString major = QString::number(NOVASET_VERSION_MAJOR);
    // Per-user and shared folders both combine brand and product with " v" and the major version.
    // The two Common folders use only the brand.
    EXPECT_EQ(m.m_AppdataPath, inst.Root() + "/user/VARN/novaSET PRO v" + major);
    EXPECT_EQ(m.m_CommonAppdataPath, inst.Root() + "/share/VARN/novaSET PRO v" + major);
    EXPECT_EQ(m.m_UserCommonDataPath, inst.Root() + "/user/VARN/Common");
    EXPECT_EQ(m.m_CommonDataPath, inst.Root() + "/share/VARN/Common");
    for (const QString& p : {m.m_AppdataPath, m.m_CommonAppdataPath, m.m_UserCommonDataPath, m.m_CommonDataPath})
        EXPECT_TRUE(QDir(p).exists()) << p.toStdString();
    // The user's folders hold the registry, settings and logs: nobody else may look in.
    for (const QString& p : {inst.Root() + "/user/VARN", m.m_AppdataPath, m.m_UserCommonDataPath})
        EXPECT_EQ(QFile::permissions(p) & 0x0077, QFileDevice::Permissions()) << p.toStdString();

    // Four dot-separated parts, so exactly three dots.
    EXPECT_EQ(m.m_Full, QStringLiteral("%1.%2.%3.%4").arg(m.Major()).arg(m.Feature()).arg(m.Fix()).arg(m.Build()));
    EXPECT_EQ(m.Major(), NOVASET_VERSION_MAJOR);
    EXPECT_EQ(m.m_Full.count('.'), 3);
    EXPECT_TRUE(m.m_InitPhase);
    // Constructing a manager registers it as the Instance.
    EXPECT_EQ(TApplicationManager::Instance(), &m);
    EXPECT_EQ(m.UserSettingsFile(), m.m_AppdataPath + "/devoDERodezeza.local");
    EXPECT_EQ(m.TimeZoneFile(), inst.ExeFolder() + "/devoDERodezeza.tzi");
}

TEST_F(ApplicationManagerTest, MacAddressIsSixLowerCaseHexBytes)
{
    TApplicationManager m(QStringLiteral("VARN"), QStringLiteral("novaSET PRO"), inst.Environment());
    // Five "hh:" pairs and a final pair, lowercase hex only.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^([0-9a-f]{2}:){5}[0-9a-f]{2}$")).match(QString::fromLatin1(m.m_MacAddress)).hasMatch())
        << m.m_MacAddress.constData();
}

TEST_F(ApplicationManagerTest, GatePassesWhenEverythingIsInstalled)
{
    inst.InstallDataFiles();
    TApplicationManager m(QStringLiteral("VARN"), QStringLiteral("novaSET PRO"), inst.Environment());
    EXPECT_TRUE(m.CanRunApplication()) << m.m_ErrorMessage.toStdString();
    EXPECT_TRUE(m.m_ErrorMessage.isEmpty());
    // A passing gate writes no error list file.
    EXPECT_FALSE(QFileInfo::exists(m.ErrorListFile()));
}

// Each row removes something after a complete installation; every check after the first
// failing one is listed too.
struct MissingCase {
    // Test name, also used as the parameter's printed name.
    const char* name;
    // Removes one item from the complete installation.
    std::function<void(const TTestInstallation&)> damage;
    // Expected line endings, in the order the error list file holds them.
    QStringList expectedTails;
};

class MissingFilesTest : public ::testing::TestWithParam<MissingCase> {};

TEST_P(MissingFilesTest, ListsTheFirstMissingItemAndEveryLaterOne)
{
    TTestInstallation inst;
    inst.InstallDataFiles();
    // The damage is done before the manager is built, so the gate sees it on the first check.
    GetParam().damage(inst);
    TApplicationManager m(QStringLiteral("VARN"), QStringLiteral("novaSET PRO"), inst.Environment());
    ASSERT_FALSE(m.CanRunApplication());
    EXPECT_EQ(m.m_ErrorMessage,
              QStringLiteral("Sorry, but the program cannot start due to missing files. Please reinstall the software."));
    // Empty parts are skipped, so a trailing newline adds no line.
    const QStringList lines = QString::fromUtf8(TTestInstallation::ReadFile(m.ErrorListFile())).split('\n', Qt::SkipEmptyParts);
    // Sizes are compared first, so the indexed loop below cannot run past either list.
    ASSERT_EQ(lines.size(), GetParam().expectedTails.size()) << lines.join('|').toStdString();
    for (int i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(lines[i].startsWith(QStringLiteral("Not found "))) << lines[i].toStdString();
        EXPECT_TRUE(lines[i].endsWith(GetParam().expectedTails[i])) << lines[i].toStdString();
    }
}

// A missing language folder fails both the folder check and the pattern check. It also lists every
// later check, so it expects five lines. The common file is the last check, so removing it yields
// one line.
INSTANTIATE_TEST_SUITE_P(
    Installations, MissingFilesTest,
    ::testing::Values(
        MissingCase{"NoLanguageFolder",
                    [](const TTestInstallation& i) { QDir(i.ExeFolder() + "/Localization").removeRecursively(); },
                    {"/Localization/", "/Localization/*.lng*", "devoDERodezeza.tzi", "devoDERodezeza.local", "devoDERodezeza.common"}},
        MissingCase{"EmptyLanguageFolder",
                    [](const TTestInstallation& i) { QFile::remove(i.ExeFolder() + "/Localization/English.lng"); },
                    {"/Localization/*.lng*", "devoDERodezeza.tzi", "devoDERodezeza.local", "devoDERodezeza.common"}},
        MissingCase{"NoTimeZones",
                    [](const TTestInstallation& i) { QFile::remove(i.ExeFolder() + "/devoDERodezeza.tzi"); },
                    {"devoDERodezeza.tzi", "devoDERodezeza.local", "devoDERodezeza.common"}},
        MissingCase{"NoCommonFile",
                    [](const TTestInstallation& i) {
                        // The common file sits in the shared, version-numbered product folder.
                        QFile::remove(i.Root() + QStringLiteral("/share/VARN/novaSET PRO v%1/devoDERodezeza.common").arg(NOVASET_VERSION_MAJOR));
                    },
                    {"devoDERodezeza.common"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ApplicationManagerTest, RefusalTextFollowsTheSystemLanguageWithEnglishFallback)
{
    inst.InstallDataFiles();
    QFile::remove(inst.ExeFolder() + "/devoDERodezeza.tzi");
    {
        // 1031 is the id that LanguageIdOf maps "de-DE" to; the installed text for it begins "Das
        // Programm".
        TApplicationManager m(QStringLiteral("VARN"), QStringLiteral("novaSET PRO"), inst.Environment(1031));
        ASSERT_FALSE(m.CanRunApplication());
        EXPECT_TRUE(m.m_ErrorMessage.startsWith(QStringLiteral("Das Programm"))) << m.m_ErrorMessage.toStdString();
    }
    {
        // A language without an entry gets the built-in English text.
        TApplicationManager m(QStringLiteral("VARN"), QStringLiteral("novaSET PRO"), inst.Environment(1049));
        // Without a localized entry for this id, the built-in English text is used.
        ASSERT_FALSE(m.CanRunApplication());
        EXPECT_TRUE(m.m_ErrorMessage.startsWith(QStringLiteral("Sorry, but the program"))) << m.m_ErrorMessage.toStdString();
    }
}

// A key of the "Deployment" section that does not have its form stops the gate; the message
// names the key and its form but never shows the value (keys are secrets).
struct DeploymentCase {
    const char* name;
    // A whole line, key included, written in place of the installed key's line.
    const char* line;   // replaces the key's line of the installed file
    // Key the message must name.
    const char* key;
    // Expected form wording, which follows the key in the message.
    const char* form;
};

// Makes gtest print a parameter by its case name.
void PrintTo(const DeploymentCase& c, std::ostream* os) { *os << c.name; }

class DeploymentGateTest : public ::testing::TestWithParam<DeploymentCase> {};

TEST_P(DeploymentGateTest, MalformedKeyStopsTheStartWithAMessageNamingIt)
{
    TTestInstallation inst;
    inst.InstallDataFiles();
    const QString common = inst.Root() + QStringLiteral("/share/VARN/novaSET PRO v%1/devoDERodezeza.common").arg(NOVASET_VERSION_MAJOR);
    QByteArray text = TTestInstallation::ReadFile(common);
    const QByteArray key = QByteArray(GetParam().key) + '=';
    // Searching for a newline plus "key=" only matches at the start of a line. A key on the file's
    // first line would not be found, and the ASSERT stops the test.
    const qsizetype at = text.indexOf("\n" + key);
    ASSERT_GE(at, 0);
    const qsizetype end = text.indexOf('\n', at + 1);
    // Replaces from just after the newline up to the next newline, or to the end of the text if
    // there is none. Only the key's line changes, and its line break is kept.
    text.replace(at + 1, (end < 0 ? text.size() : end) - at - 1, GetParam().line);
    TTestInstallation::WriteFile(common, text);

    TApplicationManager m(QStringLiteral("VARN"), QStringLiteral("novaSET PRO"), inst.Environment());
    ASSERT_FALSE(m.CanRunApplication());
    const QString message = m.m_ErrorMessage;
    EXPECT_TRUE(message.startsWith(QStringLiteral(
        "Sorry, but the program cannot start because its installed deployment settings are damaged. Please reinstall the software.\n")))
        << message.toStdString();
    // The key appears in quotes followed by "must be" and its form.
    EXPECT_TRUE(message.contains(QStringLiteral("\"%1\" must be %2").arg(GetParam().key, GetParam().form))) << message.toStdString();
    EXPECT_TRUE(message.contains(common)) << message.toStdString();
    // The value is everything after the first '='; the message must not contain it.
    const QString value = QString::fromLatin1(GetParam().line).section(QLatin1Char('='), 1);
    EXPECT_FALSE(message.contains(value)) << message.toStdString();
}

// Each case pairs a malformed line with the key and form wording the message must show.
INSTANTIATE_TEST_SUITE_P(
    Keys, DeploymentGateTest,
    ::testing::Values(
        DeploymentCase{"ShortFieldKey", "Field.Key=E1076B3FD24C8850", "Field.Key", "32 hex digits"},
        DeploymentCase{"FieldKeyNotHex", "Field.Key=E1076B3FD24C8850A9D31E6B04C7F2XY", "Field.Key", "32 hex digits"},
        DeploymentCase{"LongPasswordKey", "Password.Key=7E20AC63D98E41C0Z", "Password.Key", "16 printable ASCII characters"},
        DeploymentCase{"PasswordKeyNotAscii", "Password.Key=7E20AC63D98E41C\xc3\xa9", "Password.Key", "16 printable ASCII characters"},
        DeploymentCase{"OddKestrelFiller", "Kestrel.Filler=A55A3CC396690", "Kestrel.Filler", "14 hex digits"},
        DeploymentCase{"RelayPortNotANumber", "Relay.Port=20x0", "Relay.Port", "a port number from 1 to 65535"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ApplicationManagerTest, SecondInstanceOfTheSameUserIsRefusedUntilTheFirstEnds)
{
    inst.InstallDataFiles();
    // Held in a unique_ptr so the first instance can be destroyed partway through the test.
    auto first = std::make_unique<TApplicationManager>(QStringLiteral("VARN"), QStringLiteral("novaSET PRO"), inst.Environment());
    ASSERT_TRUE(first->CanRunApplication());
    {
        TApplicationManager second(QStringLiteral("VARN"), QStringLiteral("novaSET PRO"), inst.Environment());
        // While the first instance is alive, a second one for the same user fails the gate with
        // the single-instance text.
        EXPECT_FALSE(second.CanRunApplication());
        EXPECT_EQ(second.m_ErrorMessage,
                  QStringLiteral("An instance of the program is already running. You cannot run multiple instances."));
    }
    // Destroying the first instance frees the claim, so the third passes the gate.
    first.reset();
    TApplicationManager third(QStringLiteral("VARN"), QStringLiteral("novaSET PRO"), inst.Environment());
    EXPECT_TRUE(third.CanRunApplication()) << third.m_ErrorMessage.toStdString();
}

TEST_F(ApplicationManagerTest, IdentificationFileNameCarriesTheEditionAndContentsListTheProgramAndModule)
{
    TApplicationManager m(QStringLiteral("VARN"), QStringLiteral("novaSET PRO"), inst.Environment());
    // pro chooses PRO or BASE and wifi chooses WIFI or MODEM; the name also carries the major
    // version.
    struct Case { bool pro, wifi; QString name; };
    const Case cases[] = {
        {false, false, QStringLiteral("novaSET_PRO %1 BASE MODEM.info")},
        {true, true, QStringLiteral("novaSET_PRO %1 PRO WIFI.info")},
        {true, false, QStringLiteral("novaSET_PRO %1 PRO MODEM.info")},
    };
    for (const Case& c : cases) {
        const QString file = m.CreateIdentificationFile(c.pro, c.wifi, inst.Root(), QStringLiteral("A1B2C3"), QStringLiteral("1.4.2"));
        EXPECT_EQ(QFileInfo(file).fileName(), c.name.arg(m.Major()));
    }
    // With the connection callback returning true, the file reports "device: connected". Every
    // line ends in CRLF.
    m.IsModuleConnected = [] { return true; };
    const QString file = m.CreateIdentificationFile(false, false, inst.Root(), QStringLiteral("A1B2C3"), QStringLiteral("1.4.2"));
    EXPECT_EQ(QString::fromUtf8(TTestInstallation::ReadFile(file)),
              "exe name: devoDERodezeza\r\nexe version: " + m.m_Full
                  + "\r\ndevice: connected\r\ndevice id: A1B2C3\r\nfw version: 1.4.2\r\n");
    // A target folder that does not exist makes CreateIdentificationFile throw std::runtime_error.
    EXPECT_THROW(m.CreateIdentificationFile(false, false, inst.Root() + "/no/such/folder", "x", "y"), std::runtime_error);
}

TEST_F(ApplicationManagerTest, InitPhaseGuardRestoresTheFlag)
{
    TApplicationManager m(QStringLiteral("VARN"), QStringLiteral("novaSET PRO"), inst.Environment());
    // Cleared first, so the test can see both the guard setting the flag and the guard restoring
    // it.
    m.m_InitPhase = false;
    {
        TInitPhaseGuard g;
        EXPECT_TRUE(m.m_InitPhase);
        {
            TInitPhaseGuard nested;
        }
        // The nested guard ending does not clear the flag while the outer guard still lives.
        EXPECT_TRUE(m.m_InitPhase);
    }
    EXPECT_FALSE(m.m_InitPhase);
}

TEST(LanguageId, KnownLocalesMapToWindowsIdsAndUnknownOnesToEnglish)
{
    // Both "_" and "-" separators are accepted. For "de_CH" either id is allowed. Unknown locales
    // and "C" fall back to 1033.
    EXPECT_EQ(TAppEnvironment::LanguageIdOf("hu_HU"), 1038);
    EXPECT_EQ(TAppEnvironment::LanguageIdOf("de-DE"), 1031);
    const int swissGerman = TAppEnvironment::LanguageIdOf("de_CH");
    EXPECT_TRUE(swissGerman == 1031 || swissGerman == 3079) << swissGerman;
    EXPECT_EQ(TAppEnvironment::LanguageIdOf("xx_YY"), 1033);
    EXPECT_EQ(TAppEnvironment::LanguageIdOf("C"), 1033);
}

} // namespace
