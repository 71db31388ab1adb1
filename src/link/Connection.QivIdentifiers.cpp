/*
 * Builds hexadecimal link identifiers: it checks a three-digit module identifier, derives a
 * three-digit group code from a group string, and turns the group code joined with the own and the
 * module identifiers into numbers.
 */
#include "Connection.QivIdentifiers.h"

#include <QRandomGenerator>

bool IsQivModuleIdentifier(const QString& text)
{
    if (text.size() != 3)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'F') || (u >= u'a' && u <= u'f')))
            return false;
    }
    return true;
}

QString QivGroupCode(const QString& group)
{
    const QString cleaned = QString(group).remove(QLatin1Char('-')).toUpper();
    if (cleaned.size() == 21 && cleaned.startsWith(QLatin1String("100")))
        return QStringLiteral("256");
    // A first character that is a lowercase letter, or is neither a digit nor A to F, gives "000".
    if (group.isEmpty() || !(group[0].isDigit() || (group[0] >= QLatin1Char('A') && group[0] <= QLatin1Char('F'))))
        return QStringLiteral("000");
    bool ok1 = false;
    bool ok2 = false;
    const int h1 = cleaned.size() > 1 ? QString(cleaned[0]).toInt(&ok1, 16) : 0;
    const int h2 = cleaned.size() > 1 ? QString(cleaned[1]).toInt(&ok2, 16) : 0;
    if (!ok1 || !ok2)
        return QStringLiteral("000");
    // Example: group "3A…" gives h1=3, h2=10, so (16-10)*16+3 = 99 = 0x63, giving "063".
    return QStringLiteral("%1").arg((16 - h2) * 16 + h1, 3, 16, QLatin1Char('0')).toUpper();
}

TQivIdentifiers MakeQivIdentifiers(const QString& group, const QString& moduleIdentifier, bool multiRemoter)
{
    TQivIdentifiers out;
    out.GroupCode = QivGroupCode(group);
    // A multi-remoter gets "11" plus three random hex digits from 001 to FFF; otherwise the group
    // code plus "FFE".
    const QString own = multiRemoter
                            ? QStringLiteral("11") + QStringLiteral("%1").arg(QRandomGenerator::global()->bounded(1, 4096), 3, 16, QLatin1Char('0'))
                            : out.GroupCode + QStringLiteral("FFE");
    out.OwnIdentifier = own.toUInt(nullptr, 16);
    // Example: group code "063" with module "1A2" gives 0x0631A2.
    out.ModuleIdentifier = (out.GroupCode + moduleIdentifier).toUInt(nullptr, 16);
    return out;
}
