#pragma once
// The WUX.Next account as the settings keep it, and what the directory's connection parameters
// for one device become: a QIV or a Kestrel connection. The window fills its connection settings
// with it; the command-line program prints it.

#include "Connection.Connector.h"   // TConnectionMode
#include "WUX.Next.Client.h"

#include <QString>

class TSettings;
class TdmModuleManager;

// The stored account, its password decrypted.
TWuxNextAccount WuxNextStoredAccount(const TSettings& settings);

// The mode the parameters fit: cmQIV for an identifier of three hex digits, cmKestrel for a MAC
// address, each with a server host and a port of 1 to 65535; cmNone otherwise, with the reason
// in *problem.
TConnectionMode WuxNextConnectionMode(const TWuxNextConnectionParameters& parameters, QString* problem);

// Fills the connection settings of the mode the parameters fit: the receiving server (found in
// the registry, or added to it), the identifier (upper case) and the device; for QIV the group
// of that server. cmNone (with the reason in *problem) leaves the settings as they were.
TConnectionMode WuxNextFillConnection(const TWuxNextConnectionParameters& parameters, const QString& deviceId,
                                      TSettings& settings, TdmModuleManager& registry, QString* problem);
