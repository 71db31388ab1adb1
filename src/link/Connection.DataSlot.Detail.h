#pragma once
// Log helpers shared by the units of the data slot (not part of its interface).

#include "Common.Logger.h"
#include "Connection.Channel.h"
#include "Connection.Commands.h"

#include <QString>

namespace DataSlotDetail {

inline void Debug(const QString& sender, const QString& text)
{
    LogMessage(ltDebug, sender, text);
}

inline QString BoolText(bool value)
{
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

// A command as it appears in log lines: without its line end, secrets masked.
inline QString CommandForLog(const QString& command)
{
    QString out = command;
    const qsizetype crlf = out.indexOf(Commands::CRLF);
    if (crlf >= 0)
        out.remove(crlf, 2);
    return ::RedactForLog(out);
}

} // namespace DataSlotDetail
