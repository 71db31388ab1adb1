// The main window's rules as tables: which pages a user sees and may stay on, and the colours
// of status values and event results.

#include "Main.Events.h"
#include "Main.Rules.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

namespace {
// Registers the test environment with gtest during static initialisation, before any test runs;
// gtest takes ownership of the new object, and the variable only exists so that the call is made.
const ::testing::Environment* const g_App = ::testing::AddGlobalTestEnvironment(new TQtWidgetTestApplication);

// Builds a bit mask with bit f set for each listed f, so {1, 4} gives 2 + 16 = 18; repeating a
// number changes nothing, and each f must lie in 0..31 for the shift to be defined.
unsigned Flags(std::initializer_list<int> flags)
{
    unsigned out = 0;
    for (int f : flags)
        out |= 1u << f;
    return out;
}

// One row of the visibility table: the user and connection it describes, the page asked about, and
// the two expected answers.
struct TVisibilityCase {
    const char* Name;
    int Level;            // 0 none, 1 administrator, 2 super administrator
    unsigned Flags;
    bool Wifi;
    bool PowerUser;
    bool Connected;
    TPage Page;
    bool Visible;
    bool Allowed;         // may a user stay on it (rules for a level below 2)
};

// Turns a case into rule input: level 0 sets neither privilege, 1 sets Admin only, 2 sets Admin
// and SuperAdmin; the remaining fields are copied, and Configurator keeps the value a default
// TRuleState has.
TRuleState State(const TVisibilityCase& c)
{
    TRuleState s;
    s.Connected = c.Connected;
    s.Admin = c.Level >= 1;
    s.SuperAdmin = c.Level == 2;
    s.Flags = c.Flags;
    s.Wifi = c.Wifi;
    s.PowerUser = c.PowerUser;
    return s;
}

// Visible and Allowed can differ: the disconnected level-2 rows expect a hidden page that is still
// allowed, while the level-1 rows expect both answers to agree.
const TVisibilityCase kVisibility[] = {
    {"super admin sees General", 2, 0, false, false, true, pgGeneral, true, true},
    {"super admin sees Admin permissions", 2, 0, false, false, true, pgAdminPermissions, true, true},
    {"admin never sees Admin permissions", 1, Flags({1, 2, 3, 4, 5, 6, 7, 8, 9}), false, false, true, pgAdminPermissions, false, false},
    {"nothing of the module while disconnected", 2, 0, false, false, false, pgGeneral, false, true},
    {"APN flag opens General on a modem", 1, Flags({1}), false, false, true, pgGeneral, true, true},
    {"SIM flag opens General on a modem", 1, Flags({2}), false, false, true, pgGeneral, true, true},
    {"APN flag does not open General on Wi-Fi", 1, Flags({1}), true, false, true, pgGeneral, false, false},
    {"account flag opens General on Wi-Fi", 1, Flags({3}), true, false, true, pgGeneral, true, true},
    {"monitoring flag opens General", 1, Flags({4}), false, false, true, pgGeneral, true, true},
    {"serial port flag opens General", 1, Flags({8}), false, false, true, pgGeneral, true, true},
    {"power user opens General", 1, 0, true, true, true, pgGeneral, true, true},
    {"inputs flag missing hides Inputs", 1, Flags({1, 2, 3, 4}), false, false, true, pgInputs, false, false},
    {"inputs flag missing hides Output", 1, Flags({4}), false, false, true, pgOutput, false, false},
    {"inputs flag shows Inputs", 1, Flags({5}), false, false, true, pgInputs, true, true},
    {"inputs flag shows Output", 1, Flags({5}), false, false, true, pgOutput, true, true},
    {"device menu flag shows Mobile devices", 1, Flags({7}), false, false, true, pgAppids, true, true},
    {"device parameter flag alone hides Mobile devices", 1, Flags({6}), false, false, true, pgAppids, false, false},
    {"Status while connected", 0, 0, false, false, true, pgStatus, true, true},
    {"no Status while disconnected", 2, 0, false, false, false, pgStatus, false, true},
    {"Debug log needs a power user", 2, 0, false, false, true, pgDebugLog, false, true},
    {"Debug log for a power user", 0, 0, false, true, true, pgDebugLog, true, true},
    {"Servers always", 0, 0, false, false, false, pgServers, true, true},
    {"Settings always", 0, 0, false, false, false, pgSettings, true, true},
};

TEST(MainRules, PageVisibilityAndPermissionFollowLevelFlagsVariantAndPowerUser)
{
    // Each row is checked against both functions; EXPECT lets the loop go on after a mismatch, and
    // the streamed name tells which row failed.
    for (const TVisibilityCase& c : kVisibility) {
        const TRuleState s = State(c);
        EXPECT_EQ(PageVisible(c.Page, s), c.Visible) << c.Name;
        EXPECT_EQ(PageAllowed(c.Page, s), c.Allowed) << c.Name;
    }
}

TEST(MainRules, GroupsFollowTheirItemsAndTheLink)
{
    TRuleState s;
    s.Connected = true;
    s.Admin = true;
    // Admin with no flags set: none of the module pages qualifies, so the group stays hidden.
    EXPECT_FALSE(GroupVisible(ngModule, s));   // level 1 without a flag sees no module page
    // Flag 7 alone opens Mobile devices in the table above, which is enough to make its group
    // show.
    s.Flags = Flags({7});
    EXPECT_TRUE(GroupVisible(ngModule, s));
    EXPECT_TRUE(GroupVisible(ngMonitoring, s));
    // Disconnected but in configurator mode: the module group stays visible while monitoring is
    // hidden.
    s.Connected = false;
    s.Configurator = true;
    EXPECT_TRUE(GroupVisible(ngModule, s));    // offline configuration shows the module pages
    EXPECT_FALSE(GroupVisible(ngMonitoring, s));
}

TEST(MainRules, CommandsFollowPageConnectionAndPrivileges)
{
    // One state object is changed step by step, so each expectation depends on every assignment
    // made before it.
    TCommandState s;
    s.Page = pgGeneral;
    s.Connected = true;
    s.Admin = true;
    s.FormMode = 1;
    EXPECT_TRUE(CommandVisible("actRead", s));
    EXPECT_TRUE(CommandEnabled("actRead", s));
    EXPECT_FALSE(CommandEnabled("actWrite", s)) << "nothing read yet";
    s.EnableWrite = true;
    EXPECT_TRUE(CommandEnabled("actWrite", s));
    // Disabled overrides EnableWrite: Write is off again although a read has been done.
    s.Disabled = true;
    EXPECT_FALSE(CommandEnabled("actWrite", s));
    s.Disabled = false;
    s.Page = pgServers;
    EXPECT_FALSE(CommandVisible("actRead", s));
    EXPECT_TRUE(CommandVisible("actAppend", s));
    EXPECT_FALSE(CommandEnabled("actModify", s)) << "no rows";
    s.Rows = true;
    EXPECT_TRUE(CommandEnabled("actModify", s));
    // Usb has not been assigned yet, so the next two checks rely on the default TCommandState
    // value of Usb.
    s.Page = pgEvents;
    EXPECT_TRUE(CommandVisible("actFollowEvents", s));
    EXPECT_FALSE(CommandVisible("actEventStatus", s)) << "USB follows instead";
    s.Usb = false;
    EXPECT_TRUE(CommandVisible("actEventStatus", s));
    // The connection commands take FormMode 2 together with Connected: Connect is enabled and
    // Disconnect is not.
    s.FormMode = 2;
    EXPECT_TRUE(CommandEnabled("actConnect", s));
    EXPECT_FALSE(CommandEnabled("actDisconnect", s));
}

struct TColourCase {
    const char* Key;
    const char* Value;
    TCellStyle Style;
};

TEST(MainRules, StatusValueColours)
{
    // PWR is coloured only for plain numbers, with 9000 and 24000 both inside the default range;
    // "12.5V" and empty stay normal. For S1S/S2S, 2 and 9 are default, 0 and 10 different, 7
    // wrong.
    const TColourCase cases[] = {
        {"PWR", "8999", csWrongValue},   {"PWR", "9000", csDefaultValue}, {"PWR", "24000", csDefaultValue},
        {"PWR", "24001", csWrongValue},  {"PWR", "12.5V", csNormal},      {"PWR", "", csNormal},
        {"GST", "OK", csDefaultValue},   {"GST", "Searching", csDifferentValue}, {"GST", "Wait for SIM", csWrongValue},
        {"GST", "SIMLOCK", csWrongValue}, {"GST", "", csNormal},
        {"RFP", "5", csDefaultValue},    {"RFP", "2", csDifferentValue},  {"RFP1", "1", csWrongValue},
        {"RFP", "0", csWrongValue},      {"RFP", "9", csNormal},
        {"IN1", "1", csDefaultValue},    {"IN3", "0", csDifferentValue},  {"IN12", "2", csWrongValue},
        {"REL1", "0", csDefaultValue},   {"REL1", "1", csDifferentValue}, {"TAST", "1", csDefaultValue},
        {"TAST", "0", csDifferentValue}, {"HOOK", "0", csDefaultValue},   {"HOOK", "1", csDifferentValue},
        {"S1S", "2", csDefaultValue},    {"S2S", "9", csDefaultValue},    {"S1S", "10", csDifferentValue},
        {"S2S", "0", csDifferentValue},  {"S1S", "7", csWrongValue},      {"S1S", "", csNormal},
        {"FWV", "1.2", csNormal},
    };
    for (const TColourCase& c : cases)
        EXPECT_EQ(StatusValueStyle(c.Key, c.Value), c.Style) << c.Key << "=" << c.Value;
    EXPECT_EQ(StyleColor(csWrongValue), QColor(0xFF, 0xB3, 0xB3));
    EXPECT_EQ(StyleColor(csDefaultValue), QColor(0xC1, 0xF0, 0xC8));
    EXPECT_EQ(StyleColor(csDifferentValue), QColor(0xFF, 0xF6, 0xCE));
    // Normal cells get an invalid QColor, so no background colour is applied.
    EXPECT_FALSE(StyleColor(csNormal).isValid());
}

TEST(MainRules, EventResultColoursAndHints)
{
    // Neighbouring codes are not alike: 21, 23 and 29 fail while 20 and 22 stay normal, and
    // unknown or empty text stays normal.
    const std::pair<const char*, TCellStyle> cases[] = {
        {"2", csSuccessEvent}, {"10", csReplacedEvent}, {"11", csReplacedEvent}, {"20", csNormal},
        {"21", csFailedEvent}, {"23", csFailedEvent},   {"29", csFailedEvent},   {"22", csNormal},
        {"", csNormal},        {"?", csNormal},         {"1", csNormal},
    };
    for (const auto& [code, style] : cases)
        EXPECT_EQ(EventResultStyle(code), style) << code;
    EXPECT_EQ(TEventsPage::ResultHint("2"), Msg("Event2"));
    EXPECT_TRUE(TEventsPage::ResultHint("").isEmpty());
    EXPECT_TRUE(TEventsPage::ResultHint("?").isEmpty());
    // The capture is started before the unknown code is asked for, so the failure line it logs is
    // collected.
    TLogCapture log;
    EXPECT_TRUE(TEventsPage::ResultHint("77").isEmpty());
    EXPECT_FALSE(log.Lines().filter("EventsGetCellHint # Failed").isEmpty());
}

} // namespace
