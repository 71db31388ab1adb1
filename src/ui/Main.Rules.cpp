/*
 * Holds the fixed rules of the main window. A table maps each page to its navigation group, widget
 * name, action name and caption constant. Other functions decide from a rule or command state
 * which pages, groups and commands are visible or enabled. StatusValueStyle and EventResultStyle
 * map status values and event result codes to cell styles, and StyleColor maps those styles to
 * background colours.
 */
#include "Main.Rules.h"

#include <QStringList>

namespace {
struct TPageInfo {
    TNavGroup Group;
    const char* Name;
    const char* Action;
    const char* Caption;
};
// Indexed by TPage value, so entry i must describe page i and the entries must follow the
// enumeration's order.
const TPageInfo kPages[pgCount] = {
    {ngConnection, "tsConnectionParameters", "actConnectionParameters", "PageConnectionParameters"},
    {ngConnection, "tsModuleManager", "actModuleManager", "PageModuleManager"},
    {ngConnection, "tsServers", "actServers", "PageServers"},
    {ngModule, "tsGeneralSettings", "actGeneralSettings", "PageGeneralSettings"},
    {ngModule, "tsIncf", "actInputs", "PageInputs"},
    {ngModule, "tsOutput", "actOutput", "PageOutput"},
    {ngModule, "tsAppids", "actAppids", "PageAppids"},
    {ngModule, "tsAdminPermissions", "actAdminPermissions", "PageAdminPermissions"},
    {ngMonitoring, "tsModuleStatus", "actModuleStatus", "PageModuleStatus"},
    {ngMonitoring, "tsEvents", "actEvents", "PageEvents"},
    {ngMonitoring, "tsDebugLog", "actDebugLog", "PageDebugLog"},
    {ngProgram, "tsSettings", "actSettings", "PageSettings"},
    {ngProgram, "tsAbout", "actAbout", "PageAbout"},
};
} // namespace

TNavGroup GroupOfPage(TPage page) { return kPages[page].Group; }
QString PageName(TPage page) { return QLatin1String(kPages[page].Name); }
QString PageAction(TPage page) { return QLatin1String(kPages[page].Action); }
QString PageCaptionConstant(TPage page) { return QLatin1String(kPages[page].Caption); }

QString GroupCaptionConstant(TNavGroup group)
{
    switch (group) {
    case ngConnection: return QStringLiteral("NavGroupConnection");
    case ngModule: return QStringLiteral("NavGroupModule");
    case ngMonitoring: return QStringLiteral("NavGroupMonitoring");
    // Every group other than the first three gets the Program caption.
    default: return QStringLiteral("NavGroupProgram");
    }
}

bool GeneralPermitted(const TRuleState& s)
{
    // Flags 1 or 2 permit the general page only without Wifi. Power users and flags 3, 4 or 8
    // permit it in any case. For example, Wifi with only flag 1 gives false, and no Wifi with flag
    // 2 gives true.
    return (!s.Wifi && (s.Flag(1) || s.Flag(2))) || s.PowerUser || s.Flag(3) || s.Flag(4) || s.Flag(8);
}

bool PageVisible(TPage page, const TRuleState& s)
{
    switch (page) {
    // Every module page needs Active. The super admin then sees all of them, and other users need
    // the page's flag.
    case pgGeneral: return s.Active() && (s.SuperAdmin || GeneralPermitted(s));
    case pgInputs:
    case pgOutput: return s.Active() && (s.SuperAdmin || s.Flag(5));
    case pgAppids: return s.Active() && (s.SuperAdmin || s.Flag(7));
    case pgAdminPermissions: return s.Active() && s.SuperAdmin;
    case pgStatus:
    case pgEvents: return s.Active();
    case pgDebugLog: return s.Active() && (s.PowerUser || s.Production);
    // The connection pages, Settings and About are always visible.
    default: return true;
    }
}

bool GroupVisible(TNavGroup group, const TRuleState& s)
{
    switch (group) {
    case ngModule:
        for (TPage p : {pgGeneral, pgInputs, pgOutput, pgAppids, pgAdminPermissions})
            if (PageVisible(p, s))
                return true;
        return false;
    // The monitoring group follows only the connection, even though its pages also require Active.
    case ngMonitoring: return s.Connected;
    default: return true;
    }
}

bool PageAllowed(TPage page, const TRuleState& s)
{
    // The super admin may open every page. Other users are checked without Active, unlike in
    // PageVisible.
    if (s.SuperAdmin)
        return true;
    switch (page) {
    case pgInputs:
    case pgOutput: return s.Flag(5);
    case pgGeneral: return GeneralPermitted(s);
    case pgAppids: return s.Flag(7);
    case pgAdminPermissions: return false;
    default: return true;
    }
}

namespace {
bool OneOf(TPage page, std::initializer_list<TPage> pages)
{
    for (TPage p : pages)
        if (p == page)
            return true;
    return false;
}
} // namespace

bool CommandVisible(const QString& a, const TCommandState& s)
{
    const TPage p = s.Page;
    // The module and server pages share the registry commands.
    const bool registry = OneOf(p, {pgModuleManager, pgServers});
    if (a == QLatin1String("actConnect") || a == QLatin1String("actDisconnect") || a == QLatin1String("actAbout"))
        return true;
    // Read and Write appear only while connected, on the five module pages.
    if (a == QLatin1String("actRead") || a == QLatin1String("actWrite"))
        return s.Connected && OneOf(p, {pgGeneral, pgInputs, pgAppids, pgAdminPermissions, pgOutput});
    if (a == QLatin1String("actRefresh") || a == QLatin1String("actAppend") || a == QLatin1String("actClone"))
        return registry;
    if (a == QLatin1String("actDirectConnect"))
        return p == pgModuleManager;
    if (a == QLatin1String("actModify"))
        return registry || p == pgInputs;
    if (a == QLatin1String("actDelete"))
        return registry || p == pgAppids;
    if (a == QLatin1String("actExport") || a == QLatin1String("actImport"))
        return p == pgGeneral;
    if (a == QLatin1String("actFollowEvents") || a == QLatin1String("actStopFollowEvents"))
        return s.Connected && p == pgEvents && s.Usb;
    // Follow and Stop follow need a USB link, and Event status on the Events page needs a non-USB
    // link, so the Events page never shows both. Event status also appears on the Debug log page
    // whether or not a connection exists.
    if (a == QLatin1String("actEventStatus"))
        return (s.Connected && p == pgEvents && !s.Usb) || p == pgDebugLog;
    if (a == QLatin1String("actResetLayout"))
        return p == pgSettings;
    if (a == QLatin1String("actChangeAdminPassword"))
        return s.Connected && s.Admin && p == pgConnection;
    if (a == QLatin1String("actChangeSuperAdminPassword"))
        return s.Connected && s.SuperAdmin && p == pgConnection;
    if (a == QLatin1String("actFirmwareUpload"))
        return s.Connected && p == pgGeneral && s.Admin;
    if (a == QLatin1String("actGetStatus"))
        return s.Connected && p == pgStatus && !s.Usb;
    if (a == QLatin1String("actManualCancelAlarms"))
        return s.Connected && p == pgEvents;
    if (a == QLatin1String("actSaveToFile"))
        return OneOf(p, {pgEvents, pgDebugLog});
    if (a == QLatin1String("actRestartModule"))
        return s.Connected && s.Admin && p == pgConnection;
    if (a == QLatin1String("actConfigurator"))
        return !s.Connected && p == pgConnection;
    if (a == QLatin1String("actFactoryReset"))
        return s.Connected && p == pgConnection && s.Usb;
    if (a == QLatin1String("actWuxNextAuthParams") || a == QLatin1String("actGetModulesFromWuxNext"))
        return p == pgModuleManager && s.SupportWuxNext;
    if (a == QLatin1String("actOutputManualControl"))
        return s.Connected && s.Admin && p == pgStatus;
    if (a == QLatin1String("actATLog"))
        return s.Connected && p == pgStatus && s.Usb;
    // Commands not named above are always visible.
    return true;
}

bool CommandEnabled(const QString& a, const TCommandState& s)
{
    const bool notD = !s.Disabled;
    // Connect and Disconnect depend only on FormMode, with 2 allowing Connect and 1 allowing
    // Disconnect, and are not blocked by Disabled.
    if (a == QLatin1String("actConnect"))
        return s.FormMode == 2;
    if (a == QLatin1String("actDisconnect"))
        return s.FormMode == 1;
    if (a == QLatin1String("actRead"))
        return notD && s.Admin;
    if (a == QLatin1String("actWrite"))
        return notD && s.FormMode == 1 && s.EnableWrite && s.Admin;
    if (a == QLatin1String("actDirectConnect"))
        return notD && !s.Connected && s.Rows;
    if (a == QLatin1String("actAppend"))
        return notD && s.Admin && (s.Page == pgModuleManager || s.Page == pgServers);
    // The row commands need at least one row and admin rights.
    if (a == QLatin1String("actModify") || a == QLatin1String("actClone") || a == QLatin1String("actDelete"))
        return notD && s.Admin && s.Rows;
    if (a == QLatin1String("actExport") || a == QLatin1String("actImport") || a == QLatin1String("actEventStatus")
        || a == QLatin1String("actChangeAdminPassword") || a == QLatin1String("actManualCancelAlarms")
        || a == QLatin1String("actSaveToFile") || a == QLatin1String("actATLog"))
        return notD && s.Admin;
    if (a == QLatin1String("actFollowEvents"))
        return notD && !s.EventsFollow && s.Admin;
    if (a == QLatin1String("actStopFollowEvents"))
        return notD && s.EventsFollow;
    if (a == QLatin1String("actChangeSuperAdminPassword"))
        return notD && s.SuperAdmin;
    if (a == QLatin1String("actGetStatus") || a == QLatin1String("actFactoryReset"))
        return notD;
    // Commands not named above are always enabled.
    return true;
}

TCellStyle StatusValueStyle(const QString& key, const QString& v)
{
    if (key == QLatin1String("PWR")) {
        bool ok = false;
        // The value is trimmed before it is parsed, and a non-numeric value gets the normal style.
        const int mv = v.trimmed().toInt(&ok);
        if (!ok)
            return csNormal;
        // The bounds are inclusive, so "12000" gives csDefaultValue and "8000" gives csWrongValue.
        return mv >= 9000 && mv <= 24000 ? csDefaultValue : csWrongValue;
    }
    if (key == QLatin1String("GST")) {
        if (v == QLatin1String("OK"))
            return csDefaultValue;
        if (v == QLatin1String("Wait for SIM") || v == QLatin1String("SIMLOCK"))
            return csWrongValue;
        // Any other non-empty GST value gives csDifferentValue.
        return v.isEmpty() ? csNormal : csDifferentValue;
    }
    // The lists are checked in order, first, second and third, and a value in none of them stays
    // csNormal.
    const auto pick = [&v](QStringList green, QStringList yellow, QStringList red) {
        if (green.contains(v))
            return csDefaultValue;
        if (yellow.contains(v))
            return csDifferentValue;
        if (red.contains(v))
            return csWrongValue;
        return csNormal;
    };
    if (key == QLatin1String("RFP") || key == QLatin1String("RFP1"))
        return pick({"3", "4", "5"}, {"2"}, {"0", "1"});
    // This covers every key starting with "IN", whatever follows.
    if (key.startsWith(QLatin1String("IN")))
        return pick({"1"}, {"0"}, {"2"});
    if (key == QLatin1String("REL1") || key == QLatin1String("HOOK"))
        return pick({"0"}, {"1"}, {});
    if (key == QLatin1String("TAST"))
        return pick({"1"}, {"0"}, {});
    if (key == QLatin1String("S1S") || key == QLatin1String("S2S")) {
        const TCellStyle s = pick({"2", "4", "9"}, {"0", "1", "10"}, {});
        // Any non-empty value missing from both lists counts as wrong, so "3" gives csWrongValue
        // while an empty value stays csNormal.
        return s == csNormal && !v.isEmpty() ? csWrongValue : s;
    }
    return csNormal;
}

TCellStyle EventResultStyle(const QString& code)
{
    if (code == QLatin1String("2"))
        return csSuccessEvent;
    if (code == QLatin1String("10") || code == QLatin1String("11"))
        return csReplacedEvent;
    static const QStringList failed = {"21", "23", "24", "25", "26", "27", "28", "29"};
    // Every other code, including an empty code or "?", gives csNormal.
    return failed.contains(code) ? csFailedEvent : csNormal;
}

QColor StyleColor(TCellStyle style)
{
    switch (style) {
    case csDefaultValue:
    case csSuccessEvent:
    // Default values, successful events and replaced events share one colour.
    case csReplacedEvent: return QColor(0xC1, 0xF0, 0xC8);
    case csDifferentValue: return QColor(0xFF, 0xF6, 0xCE);
    case csWrongValue:
    case csFailedEvent: return QColor(0xFF, 0xB3, 0xB3);
    // Any other style gives an invalid QColor, which callers treat as "no background".
    default: return {};
    }
}
