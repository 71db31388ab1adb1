#pragma once
// Icons by freedesktop name: the desktop's theme first, a bundled set otherwise, so the command
// bar and the navigation look right on a bare window manager, under Xvfb and on any desktop.

#include <QIcon>
#include <QString>
#include <QStringList>

// The icon of a freedesktop icon name. Uses the current theme when it has the name; otherwise
// the bundled SVG of the same name, drawn in the palette's text colour so it stays visible on a
// dark skin. An unknown name gives a null icon.
QIcon UiIcon(const QString& freedesktopName);

// True when the bundled set holds the name (every name below does).
bool UiIconBundled(const QString& freedesktopName);

// Every bundled name.
QStringList UiIconBundledNames();

// The names the command bar, the navigation and the dialogs use. Pick from here so a command
// never ends up without a picture on a desktop whose theme lacks it.
namespace UiIcons {
// Commands
inline constexpr const char* Connect = "network-transmit-receive";
inline constexpr const char* Disconnect = "network-offline";
inline constexpr const char* Read = "view-refresh";
inline constexpr const char* Write = "document-save";
inline constexpr const char* Import = "document-open";
inline constexpr const char* Export = "document-save-as";
inline constexpr const char* FollowEvents = "media-playback-start";
inline constexpr const char* StopFollowing = "media-playback-stop";
inline constexpr const char* QueryEvents = "edit-find";
inline constexpr const char* FirmwareUpload = "software-update-available";
inline constexpr const char* Restart = "system-reboot";
inline constexpr const char* FactoryReset = "document-revert";
inline constexpr const char* AlarmStop = "alarm";
inline constexpr const char* Delete = "edit-delete";
inline constexpr const char* New = "document-new";
inline constexpr const char* Modify = "document-edit";
inline constexpr const char* Copy = "edit-copy";
inline constexpr const char* Help = "help-browser";
inline constexpr const char* Password = "dialog-password";
inline constexpr const char* OpenFolder = "folder-open";
inline constexpr const char* Quit = "application-exit";
// Navigation
inline constexpr const char* ConnectionMode = "network-wired";
inline constexpr const char* ModuleRegistry = "drive-multidisk";
inline constexpr const char* Servers = "network-server";
inline constexpr const char* Status = "network-cellular-signal-good";
inline constexpr const char* Events = "x-office-calendar";
inline constexpr const char* DebugLog = "utilities-terminal";
inline constexpr const char* Settings = "preferences-system";
inline constexpr const char* About = "help-about";
inline constexpr const char* General = "preferences-other";
inline constexpr const char* Inputs = "network-receive";
inline constexpr const char* Outputs = "network-transmit";
inline constexpr const char* MobileDevices = "phone";
inline constexpr const char* Permissions = "system-users";
inline constexpr const char* ModuleList = "view-list";
// Message dialogs
inline constexpr const char* Information = "dialog-information";
inline constexpr const char* Warning = "dialog-warning";
inline constexpr const char* Error = "dialog-error";
inline constexpr const char* Question = "dialog-question";
} // namespace UiIcons
