/*
 * Turns stored settings and a device's directory connection parameters into connection settings.
 * WuxNextStoredAccount reads the account fields and decrypts the stored password.
 * WuxNextConnectionMode sorts the remote identifier into QIV or Kestrel and checks host and port.
 * WuxNextFillConnection runs that check first, then resolves the receiving server in the registry,
 * and only then writes the settings of the mode's prefix group.
 */
#include "WuxNextConnection.h"

#include "Common.AES.h"
#include "Common.Logger.h"
#include "Connection.QivIdentifiers.h"
#include "ModuleManagerDM.h"
#include "Settings.h"

#include <QRegularExpression>

namespace {
// The Kestrel identifier form the connection page accepts: a MAC address.
const QRegularExpression kKestrelIdentifier(QStringLiteral("^([0-9A-Fa-f]{2}:){5}[0-9A-Fa-f]{2}$"));
} // namespace

TWuxNextAccount WuxNextStoredAccount(const TSettings& settings)
{
    TWuxNextAccount account;
    account.Address = settings.AsString(QStringLiteral("WUX_NEXT_HOST"));
    account.Port = quint16(settings.AsInteger(QStringLiteral("WUX_NEXT_PORT")));
    account.Company = settings.AsString(QStringLiteral("WUX_NEXT_COMPANY"));
    account.User = settings.AsString(QStringLiteral("WUX_NEXT_USER"));
    // The password is kept encrypted in the settings; only the returned account holds it in plain
    // text.
    account.Password = TEncryptionAES::DecryptPassword(settings.AsString(QStringLiteral("WUX_NEXT_PASSWORD")));
    account.CaFile = settings.AsString(QStringLiteral("WUX_NEXT_CA_FILE"));
    return account;
}

TConnectionMode WuxNextConnectionMode(const TWuxNextConnectionParameters& p, QString* problem)
{
    const QString identifier = p.RemoterIdentifier.trimmed();
    // The QIV test comes first, so an identifier both tests accept counts as QIV. A MAC such as
    // "aa:bb:cc:dd:ee:ff" gives Kestrel.
    const TConnectionMode mode = IsQivModuleIdentifier(identifier)                 ? cmQIV
                                 : kKestrelIdentifier.match(identifier).hasMatch() ? cmKestrel
                                                                                   : cmNone;
    // The reason is written only when the caller passed somewhere to put it; the result is always
    // cmNone.
    const auto refuse = [problem](const QString& text) {
        if (problem)
            *problem = text;
        return cmNone;
    };
    if (mode == cmNone)
        return refuse(QStringLiteral("identifier \"%1\"").arg(identifier));
    // The host is trimmed only for the emptiness test; the message shows it as given.
    if (p.Host.trimmed().isEmpty() || p.Port <= 0 || p.Port > 65535)
        return refuse(QStringLiteral("server \"%1\", port %2").arg(p.Host).arg(p.Port));
    return mode;
}

TConnectionMode WuxNextFillConnection(const TWuxNextConnectionParameters& p, const QString& deviceId, TSettings& settings,
                                      TdmModuleManager& registry, QString* problem)
{
    const TConnectionMode mode = WuxNextConnectionMode(p, problem);
    if (mode == cmNone)
        return cmNone;
    const QString identifier = p.RemoterIdentifier.trimmed();
    const QString server = registry.GetReceivingServerUID(mode, p.Host.trimmed(), p.Port);
    // An empty server UID stops the fill before any setting is written, so a failure leaves the
    // settings as they were.
    if (server.isEmpty()) {
        if (problem)
            *problem = QStringLiteral("the server could not be registered");
        return cmNone;
    }
    // Every key below is built from this prefix, e.g. QIV_SERVER or KESTREL_IDENTIFIER.
    const QString prefix = mode == cmQIV ? QStringLiteral("QIV_") : QStringLiteral("KESTREL_");
    // The filled connection is no registered module's (yet).
    settings.SetValue(prefix + QStringLiteral("MODULE"), QString());
    settings.SetValue(prefix + QStringLiteral("MODULE_BACKUP"), QString());
    settings.SetValue(prefix + QStringLiteral("SERVER"), server);
    settings.SetValue(prefix + QStringLiteral("IDENTIFIER"), identifier.toUpper());
    settings.SetValue(prefix + QStringLiteral("WUX_NEXT_IDENTIFIER"), deviceId);
    // Filled from the directory, so Connect takes server and identifier from these settings.
    settings.SetValue(prefix + QStringLiteral("WUX_NEXT"), false);
    if (mode == cmQIV)
        settings.SetValue(QStringLiteral("QIV_GROUP"), registry.GetServerParameters(server).Password);
    LogMessage(ltDebug, QStringLiteral("WuxNextFillConnection"),
               QStringLiteral("Connection filled: %1 %2:%3 %4").arg(prefix, p.Host).arg(p.Port).arg(identifier));
    return mode;
}
