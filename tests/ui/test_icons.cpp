// Icons: the bundled set stands in wherever the desktop's theme lacks a name, and stays visible
// on a dark skin.

#include "QtWidgetTestApplication.h"
#include "Main.Actions.h"
#include "Ui.Icons.h"

#include <QAction>
#include <QWidget>

#include <QApplication>
#include <QImage>
#include <QPalette>
#include <gtest/gtest.h>

namespace {

// Registers the Qt widget application environment with gtest during static initialisation, so it
// is set up before any test here runs; gtest takes ownership of the object, and the pointer is
// kept only so the call has somewhere to go.
const ::testing::Environment* const g_App = ::testing::AddGlobalTestEnvironment(new TQtWidgetTestApplication);

// A theme that exists nowhere, so every icon comes from the bundled set.
class IconsWithoutTheme : public ::testing::Test {
protected:
    // Saves both names before overwriting them so that TearDown can put back whatever theme the
    // earlier tests left. The fallback theme is replaced too, so a name missing from the main
    // theme cannot be found there either.
    void SetUp() override
    {
        m_Theme = QIcon::themeName();
        m_Fallback = QIcon::fallbackThemeName();
        QIcon::setThemeName(QStringLiteral("novaset-no-such-theme"));
        QIcon::setFallbackThemeName(QStringLiteral("novaset-no-such-theme"));
    }
    void TearDown() override
    {
        QIcon::setThemeName(m_Theme);
        QIcon::setFallbackThemeName(m_Fallback);
        // DrawnInThePaletteTextColour changes the application palette. Resetting it here keeps the
        // light text colour from reaching later tests, which would otherwise render pale icons.
        qApp->setPalette(QPalette());
    }

    // Mean lightness of the drawn (non-transparent) pixels, or -1 when nothing is drawn.
    static int DrawnLightness(const QIcon& icon)
    {
        // Renders at 32x32 and converts to ARGB32 so every pixel is read the same way. A null icon
        // gives a null pixmap, so the image is empty and the loops never run.
        const QImage image = icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
        long sum = 0, count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Only pixels more than half opaque count, so faint antialiased edges do not pull
                // the mean towards the background.
                if (c.alpha() > 128) {
                    sum += c.lightness();
                    ++count;
                }
            }
        // The result is the integer mean lightness, from 0 to 255. For example, 40 drawn pixels at
        // lightness 200 and 10 at 0 give 8000/50 = 160. When no pixel counts, it returns -1, so
        // EXPECT_GE(..., 0) fails for blank icons.
        return count ? int(sum / count) : -1;
    }

private:
    QString m_Theme, m_Fallback;
};

// These are the names the first test checks. A UiIcons constant is covered only if it is listed
// here.
const char* const kCatalogue[] = {
    UiIcons::Connect, UiIcons::Disconnect, UiIcons::Read, UiIcons::Write, UiIcons::Import, UiIcons::Export,
    UiIcons::FollowEvents, UiIcons::StopFollowing, UiIcons::QueryEvents, UiIcons::FirmwareUpload,
    UiIcons::Restart, UiIcons::FactoryReset, UiIcons::AlarmStop, UiIcons::Delete, UiIcons::New,
    UiIcons::Modify, UiIcons::Copy, UiIcons::Help, UiIcons::Password, UiIcons::OpenFolder, UiIcons::Quit,
    UiIcons::ConnectionMode, UiIcons::ModuleRegistry, UiIcons::Servers, UiIcons::Status, UiIcons::Events,
    UiIcons::DebugLog, UiIcons::Settings, UiIcons::About, UiIcons::General, UiIcons::Inputs,
    UiIcons::Outputs, UiIcons::MobileDevices, UiIcons::Permissions, UiIcons::ModuleList,
    UiIcons::Information, UiIcons::Warning, UiIcons::Error, UiIcons::Question,
};

TEST_F(IconsWithoutTheme, EveryCatalogueNameIsBundledAndDrawsSomething)
{
    for (const char* name : kCatalogue) {
        // Labels every failure inside the loop with the icon name.
        SCOPED_TRACE(name);
        EXPECT_TRUE(UiIconBundled(QLatin1String(name)));
        const QIcon icon = UiIcon(QLatin1String(name));
        // ASSERT ends the whole test at the first null icon instead of also reporting the
        // lightness failure that would follow.
        ASSERT_FALSE(icon.isNull());
        EXPECT_GE(DrawnLightness(icon), 0) << "nothing drawn";
    }
}

TEST_F(IconsWithoutTheme, EveryBundledFileIsADrawableIcon)
{
    const QStringList names = UiIconBundledNames();
    // With an empty list the loop below would pass without checking anything, so an empty bundle
    // fails here.
    ASSERT_FALSE(names.isEmpty());
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        // This is the reverse of the catalogue test: every bundled file must render visible
        // pixels, not only the listed names.
        EXPECT_GE(DrawnLightness(UiIcon(name)), 0);
    }
}

TEST_F(IconsWithoutTheme, UnknownOrEmptyNameGivesNullIcon)
{
    EXPECT_TRUE(UiIcon(QStringLiteral("novaset-not-an-icon")).isNull());
    EXPECT_TRUE(UiIcon(QString()).isNull());
    // An empty name must not count as bundled, as well as giving a null icon.
    EXPECT_FALSE(UiIconBundled(QString()));
}

TEST_F(IconsWithoutTheme, DrawnInThePaletteTextColour)
{
    struct Case {
        QColor text;
        bool light;
    };
    // Black text has lightness 0 and (235,235,235) has lightness 235. The limits 80 and 180 leave
    // a margin for antialiasing while still telling dark icons from light ones.
    for (const Case& c : {Case{QColor(Qt::black), false}, Case{QColor(235, 235, 235), true}}) {
        QPalette palette;
        palette.setColor(QPalette::WindowText, c.text);
        // The palette is set before the icon is requested and drawn, because the test expects the
        // drawing to follow WindowText.
        qApp->setPalette(palette);
        const int lightness = DrawnLightness(UiIcon(QLatin1String(UiIcons::Read)));
        SCOPED_TRACE(c.text.name().toStdString());
        if (c.light)
            EXPECT_GT(lightness, 180);
        else
            EXPECT_LT(lightness, 80);
    }
}

// A name missing from both the theme and the bundled set leaves a bare caption on the bar.
TEST_F(IconsWithoutTheme, EveryCommandAndPageHasAPicture)
{
    QWidget owner;
    // The owner widget serves as the actions' parent and outlives them for the whole test.
    TMainActions actions(&owner);
    // Covers both the command bar entries and the page actions in one pass.
    for (const QString& name : actions.CommandBarOrder() + actions.PageActions()) {
        SCOPED_TRACE(name.toStdString());
        const QAction* a = actions.Get(name);
        // The pointer must be checked before use, because Get is compared against nullptr here.
        ASSERT_NE(a, nullptr);
        EXPECT_FALSE(a->icon().isNull());
        // An icon can be non-null yet have nothing to render at this size, so the pixmap is
        // checked too.
        EXPECT_FALSE(a->icon().pixmap(32, 32).isNull());
    }
}

} // namespace
