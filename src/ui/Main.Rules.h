#pragma once
// The rules of the main window as plain functions of its state: which pages and commands are
// shown, which commands are enabled, which page a user may stay on, and the cell colours of the
// status and event grids. The window feeds them its flags; tests feed them tables of cases.

#include <QColor>
#include <QString>

enum TPage {
    pgConnection, pgModuleManager, pgServers,
    pgGeneral, pgInputs, pgOutput, pgAppids, pgAdminPermissions,
    pgStatus, pgEvents, pgDebugLog,
    pgSettings, pgAbout,
    pgCount
};
enum TNavGroup { ngConnection, ngModule, ngMonitoring, ngProgram, ngCount };

TNavGroup GroupOfPage(TPage page);
QString PageName(TPage page);          // "tsConnectionParameters", ...
QString PageAction(TPage page);        // "actConnectionParameters", ...
QString PageCaptionConstant(TPage page);
QString GroupCaptionConstant(TNavGroup group);

struct TRuleState {
    bool Connected = false;
    bool Configurator = false;   // the tables come from the offline configurator
    bool Admin = false;          // privilege level 1 or 2
    bool SuperAdmin = false;     // privilege level 2
    bool Wifi = false;           // "IS_WIFI_VERSION"
    bool PowerUser = false;      // "POWER_USER"
    bool Production = false;     // "PRODUCTION"
    unsigned Flags = 0;          // bit n: permission flag n (1 to 9) of "DEV:ACFG.RINF"
    bool Flag(int n) const { return (Flags >> n) & 1u; }
    bool Active() const { return Connected || Configurator; }
};

// Navigation items and groups.
bool PageVisible(TPage page, const TRuleState& s);
bool GroupVisible(TNavGroup group, const TRuleState& s);
// The General page's rule without its "active" and super-administrator terms.
bool GeneralPermitted(const TRuleState& s);
// Whether a user below super administrator may stay on the page (Connection page excepted).
bool PageAllowed(TPage page, const TRuleState& s);

// Commands of the command bar.
struct TCommandState {
    TPage Page = pgConnection;
    bool Connected = false;
    bool Disabled = false;       // an operation blocks the window
    bool Admin = false;
    bool SuperAdmin = false;
    bool Usb = true;             // connection mode USB (also without a connection manager)
    bool Rows = false;           // the current page's table has a row
    int FormMode = 2;            // TFormMode: 0 disabled, 1 connected, 2 disconnected
    bool EnableWrite = false;
    bool EventsFollow = false;
    bool SupportWuxNext = false;
};
bool CommandVisible(const QString& action, const TCommandState& s);
bool CommandEnabled(const QString& action, const TCommandState& s);

// Cell styles.
enum TCellStyle { csNormal, csDefaultValue, csDifferentValue, csWrongValue, csSuccessEvent, csReplacedEvent, csFailedEvent };
TCellStyle StatusValueStyle(const QString& key, const QString& value);
TCellStyle EventResultStyle(const QString& code);
QColor StyleColor(TCellStyle style);   // invalid for csNormal
