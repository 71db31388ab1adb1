#include "Connection.Commands.h"

#include "Common.Base64.h"
#include "Common.MD5.h"

namespace Commands {

QStringList Split(const QString& text, QChar separator)
{
    // Keeping empty parts keeps positions: "a,,b" gives "a", "", "b". An empty text still gives
    // one piece, so first() and removeLast() on the result have something to work on.
    return text.split(separator, Qt::KeepEmptyParts);
}

QStringList Split(const QString& text, const QString& separator)
{
    return text.split(separator, Qt::KeepEmptyParts);
}

QString PropertyCommand(const QString& item)
{
    return PropPrefix + item + CRLF;
}

bool IsPropertyCommand(const QString& command)
{
    return command.contains(QLatin1String("PROP =>"));
}

QString ExpectedKey(const QString& command)
{
    if (!IsPropertyCommand(command))
        return QString();
    // Example: "PROP => ID:UID?" plus CR LF has "?" at 14, so mid(8, 6) gives "ID:UID", the eight
    // characters of the prefix being skipped.
    const qsizetype q = command.indexOf(QLatin1Char('?'));
    if (q < 0)
        return QString();
    return command.mid(8, q - 8);
}

QString RowCountCommand(const QString& table, const QString& filter)
{
    return table + QStringLiteral("::") + filter + QStringLiteral("::[*]::__ROWCNT?,__ROWMAX?") + CRLF;
}

QString StatusCountCommand(const QString& table)
{
    return table + QStringLiteral("::STATEX") + CRLF;
}

QString CountCommand(const QString& table, const QString& filter)
{
    // An empty filter asks for the table's status with STATEX, read by ParseStatusCount; a filter
    // needs the row count query, read by ParseRowCount.
    return filter.isEmpty() ? StatusCountCommand(table) : RowCountCommand(table, filter);
}

QString SelectCommand(const QString& table, const QString& filter, int start, int count)
{
    // Example: table "T", filter "F", start 5 and count 10 give "T::F::[+5,10]" followed by
    // SelectOperation and CR LF.
    return table + QStringLiteral("::") + filter + QStringLiteral("::[+%1,%2]").arg(start).arg(count) + SelectOperation + CRLF;
}

QString SelectNewestCommand(const QString& table, const QString& filter, int back, int count)
{
    return table + QStringLiteral("::") + filter + QStringLiteral("::[-%1,%2]").arg(back).arg(count) + SelectOperation + CRLF;
}

QString SelectAtCommand(const QString& table, const QString& filter, int count)
{
    return table + QStringLiteral("::") + filter + QStringLiteral("::[0,%1]").arg(count) + SelectOperation + CRLF;
}

QString ResetCommand(const QString& table)
{
    return table + QStringLiteral("::RESET") + CRLF;
}

QString AddCommand(const QString& table, const QString& row)
{
    return table + QStringLiteral("::ADD::") + row + CRLF;
}

QString ModifyCommand(const QString& table, const QString& keyFilter, const QString& row)
{
    return table + QStringLiteral("::") + keyFilter + QStringLiteral("::[*]::{") + row + QStringLiteral("}") + CRLF;
}

QString DeleteCommand(const QString& table, const QString& keyFilter)
{
    return table + QStringLiteral("::") + keyFilter + QStringLiteral("::[*]::{<DEL>}") + CRLF;
}

QString TodoCommand(const QString& todoLine)
{
    // Missing fields come back empty from value(), so a short line still forms a command. Example:
    // "MOD", "T", "F", "R" separated by ETX give ModifyCommand("T", "F", "R").
    const QStringList f = Split(todoLine, ETX);
    const QString& kind = f.first();
    if (kind == QLatin1String("ADD"))
        return AddCommand(f.value(1), f.value(2));
    if (kind == QLatin1String("MOD"))
        return ModifyCommand(f.value(1), f.value(2), f.value(3));
    if (kind == QLatin1String("DEL"))
        return DeleteCommand(f.value(1), f.value(2));
    if (kind == QLatin1String("RESET"))
        return ResetCommand(f.value(1));
    if (kind == QLatin1String("PROP"))
        return PropertyCommand(f.value(1));
    return QString();
}

QString TableSwitchCommand(const QString& table, const QString& switchName, bool on)
{
    return QStringLiteral("TAB => ") + table + QStringLiteral("<00>") + switchName + QStringLiteral("=")
           + (on ? QStringLiteral("1") : QStringLiteral("0")) + CRLF;
}

QString FirmwareChunkLine(int number, const QByteArray& chunk)
{
    return QStringLiteral("@fw@") + QString::number(number) + QStringLiteral("@")
           + QString::fromLatin1(TBase64Encoder::EncodeBytes(chunk)) + CRLF;
}

QString FirmwareBlockCheck(const QByteArray& block)
{
    // A property set "FW:BMD5=<byte count>,<digest>" lets the module check a whole block against
    // the HashMD5 result for the same bytes.
    return PropertyCommand(QStringLiteral("FW:BMD5=") + QString::number(block.size()) + QStringLiteral(",")
                           + THasherMD5::HashMD5(block.constData(), block.size()));
}

namespace {

// The number after an item's "=" (from the given offset after it).
bool NumberAfterEquals(const QString& item, int offset, int& value)
{
    const qsizetype eq = item.indexOf(QLatin1Char('='));
    if (eq < 0)
        return false;
    bool ok = false;
    // Offset 1 starts right after "=", offset 2 skips one more character; the toInt flag decides
    // the result, so text that is not a number fails instead of giving 0.
    value = item.mid(eq + offset).trimmed().toInt(&ok);
    return ok;
}

} // namespace

bool ParseRowCount(const QString& reply, int& count, int& capacity)
{
    // Example: "__ROWCNT=12,__ROWMAX=500" gives count 12 and capacity 500. With any number of
    // pieces other than two, capacity keeps the caller's value.
    const QStringList items = Split(reply, QLatin1Char(','));
    if (!NumberAfterEquals(items.first(), 1, count))
        return false;
    if (items.size() == 2 && !NumberAfterEquals(items.at(1), 1, capacity))
        return false;
    return true;
}

bool ParseStatusCount(const QString& reply, int& count, int& capacity)
{
    // The fifth line (index 4) gives the rows and the third (index 2) the capacity. count is
    // written first, even when reading the capacity then fails.
    const QStringList lines = Split(reply, QLatin1Char('\r'));
    if (lines.size() < 5)
        return false;
    return NumberAfterEquals(lines.at(4), 2, count) && NumberAfterEquals(lines.at(2), 2, capacity);
}

QStringList ReplyRows(const QString& reply, int* lastIndex)
{
    QString text = reply;
    // One replace pass turns three CRs into two, so the loop repeats until no doubled CR is left.
    while (text.contains(QLatin1String("\r\r")))
        text.replace(QLatin1String("\r\r"), QLatin1String("\r"));
    QStringList pieces = Split(text, QLatin1Char('\r'));
    // The piece after the last CR is dropped: "<0>A", CR, "<1>B", CR gives two rows and lastIndex
    // 1. Text without a CR gives no rows and -1.
    pieces.removeLast();
    if (lastIndex)
        *lastIndex = pieces.isEmpty() ? -1 : RowIndexOf(pieces.last());
    return pieces;
}

int RowIndexOf(const QString& row)
{
    const qsizetype open = row.indexOf(QLatin1Char('<'));
    const qsizetype close = row.indexOf(QLatin1Char('>'));
    if (open < 0 || close <= open)
        return -1;
    bool ok = false;
    const int value = row.mid(open + 1, close - open - 1).toInt(&ok);
    return ok ? value : -1;
}

QStringList RowValues(const QString& row)
{
    QString text = row;
    // With every "<" removed, ">" separates the values: "<0><A><B>" becomes "0>A>B>", which splits
    // into "0", "A", "B" and a trailing empty piece that is removed below.
    text.remove(QLatin1Char('<'));
    QStringList values = Split(text, QLatin1Char('>'));
    if (!values.isEmpty() && values.last().isEmpty())
        values.removeLast();
    return values;
}

QString StripLineFeeds(const QString& reply)
{
    QString out = reply;
    out.remove(QLatin1Char('\n'));
    return out;
}

bool IsErrorReply(const QString& reply)
{
    return reply.contains(ErrorText);
}

} // namespace Commands
