// The help texts shipped with the program, loaded for every page through the settings record as
// the help panel asks for them.
#include "ApplicationManager.h"
#include "HelpTopics.h"
#include "Settings.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QSet>
#include <gtest/gtest.h>

namespace {

class HelpTextsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        inst.InstallDataFiles();
        // The shipped help texts of every language folder, as the build lays them out.
        const QDir shipped(QStringLiteral(NOVASET_TEST_DATA "/Localization"));
        for (const QString& language : shipped.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QString to = inst.ExeFolder() + QStringLiteral("/Localization/") + language;
            QDir().mkpath(to);
            for (const QString& file : QDir(shipped.filePath(language)).entryList(QDir::Files))
                TTestInstallation::Copy(shipped.filePath(language + QLatin1Char('/') + file), to + QLatin1Char('/') + file);
        }
        manager = std::make_unique<TApplicationManager>(QStringLiteral("VARN"), QStringLiteral("novaSET PRO"), inst.Environment());
        settings = std::make_unique<TSettings>();
        settings->Create();
        manager->m_InitPhase = false;
        settings->SetValue(QStringLiteral("LOCALE_ID"), 1033);
    }
    void TearDown() override
    {
        settings.reset();
        manager.reset();
    }

    QString Shown() const { return QString::fromUtf8(settings->Value(QStringLiteral("HELP_TEXT")).toByteArray()); }

    TTestInstallation inst;
    std::unique_ptr<TApplicationManager> manager;
    std::unique_ptr<TSettings> settings;
};

TEST_F(HelpTextsTest, EveryPageHasItsOwnRichTextThatSurvivesAReload)
{
    struct Case {
        const char* Page;
        const char* Title;   // the text's first line names the page as the navigation does
    };
    const Case cases[] = {
        {"tsConnectionParameters", "Connection mode"}, {"tsModuleManager", "Module registry"},
        {"tsServers", "Servers/services"}, {"tsGeneralSettings", "General"}, {"tsIncf", "Inputs"},
        {"tsOutput", "Output"}, {"tsAppids", "Mobile devices"}, {"tsAdminPermissions", "Admin permissions"},
        {"tsModuleStatus", "Status"}, {"tsEvents", "Events"}, {"tsDebugLog", "Debug log"},
        {"tsSettings", "Settings"}, {"tsAbout", "About"},
    };
    ASSERT_EQ(HelpTopicPages().size(), int(std::size(cases)));
    QSet<QString> seen;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Page);
        const QString id = HelpTopicOfPage(QLatin1String(c.Page));
        ASSERT_FALSE(id.isEmpty());
        EXPECT_LE(id.size(), settings->mdSettings()->FieldByName(QStringLiteral("HELP_ID")).Size());
        settings->LoadHelp(id, false);
        const QString text = Shown();
        EXPECT_TRUE(text.startsWith(QLatin1String("{\\rtf1"))) << text.left(40).toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("{\\b\\fs28 %1}").arg(QLatin1String(c.Title)))) << text.left(120).toStdString();
        // Real content: the purpose, groups, common tasks and pitfalls, not a line of filler.
        EXPECT_GT(text.size(), 800);
        EXPECT_TRUE(text.contains(QLatin1String("{\\b Pitfalls}")));
        EXPECT_FALSE(seen.contains(text)) << "two pages share one text";
        seen.insert(text);
        // A language change reloads the help by the stored id: the same text must come back.
        settings->LoadHelp(QString(), true);
        EXPECT_EQ(Shown(), text);
    }
}

TEST_F(HelpTextsTest, APageWithoutHelpShowsNothing)
{
    EXPECT_TRUE(HelpTopicOfPage(QStringLiteral("tsNoSuchPage")).isEmpty());
    settings->LoadHelp(HelpTopicOfPage(QStringLiteral("tsModuleStatus")), false);
    ASSERT_FALSE(Shown().isEmpty());
    settings->LoadHelp(QStringLiteral("nosuchhelp"), false);
    EXPECT_TRUE(Shown().isEmpty());
}

TEST_F(HelpTextsTest, TheTextsAreBalancedRichText)
{
    // An unbalanced brace or a stray backslash would swallow the rest of a text in any reader.
    for (const QString& page : HelpTopicPages()) {
        settings->LoadHelp(HelpTopicOfPage(page), false);
        const QString text = Shown();
        int depth = 0;
        bool dippedToZero = false;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] == QLatin1Char('\\')) {
                ++i;   // an escaped brace or backslash, or the start of a control word
                continue;
            }
            if (text[i] == QLatin1Char('{'))
                ++depth;
            else if (text[i] == QLatin1Char('}') && --depth == 0 && text.mid(i + 1).trimmed().size() > 0)
                dippedToZero = true;
        }
        EXPECT_EQ(depth, 0) << page.toStdString();
        EXPECT_FALSE(dippedToZero) << page.toStdString();
    }
}

} // namespace
