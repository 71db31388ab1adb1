#pragma once
// Texts and small checks the units of the simulated module share. Only the module's own
// sources include this.

#include <QString>
#include <QStringList>

namespace SimModuleText {

inline const QString OkMarker = QStringLiteral("\r\nOK\r\n");
inline const QString ErrorMarker = QStringLiteral("\r\nERROR\r\n");

// Tags the information stream knows.
inline const QStringList KnownTags = {QStringLiteral("STATE"), QStringLiteral("DBEV"), QStringLiteral("DEBUG"),
                                      QStringLiteral("MSG"),   QStringLiteral("GSMA"), QStringLiteral("GSMB"),
                                      QStringLiteral("USER")};

inline bool IsSwitchValue(const QString& v)
{
    return v == QLatin1String("0") || v == QLatin1String("1");
}

// Values as a record text: <v1><v2>...
inline QString ValuesText(const QStringList& values)
{
    QString text;
    for (const QString& v : values)
        text += QLatin1Char('<') + v + QLatin1Char('>');
    return text;
}

// A value the module can put into a record or a stream message: without the separators.
inline QString Clean(QString v)
{
    for (const char* bad : {"<", ">", "\r", "\n", "\x03", "$"})
        v.remove(QLatin1String(bad));
    return v;
}

}  // namespace SimModuleText
