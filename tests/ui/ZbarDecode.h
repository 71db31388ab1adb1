#pragma once
// An independent QR decoder for the tests: zbarimg of zbar-tools.

#include <QProcess>
#include <QStandardPaths>
#include <QString>

inline bool ZbarAvailable() { return !QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty(); }

// The text of the one QR code in the picture file, empty when none is found.
inline QString ZbarDecode(const QString& file)
{
    QProcess p;
    p.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), QStringLiteral("-Sdisable"),
                                         QStringLiteral("-Sqrcode.enable"), file});
    if (!p.waitForFinished(20000))
        return {};
    QString out = QString::fromUtf8(p.readAllStandardOutput());
    while (out.endsWith(QLatin1Char('\n')))
        out.chop(1);
    return out;
}
