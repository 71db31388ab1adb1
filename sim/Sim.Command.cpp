/*
 * Turns one command line into a TSimCommand and checks only its form. Parse rejects empty lines
 * and control characters, then picks a sub-parser by the "PROP => ", "TAB => " or "@fw@" prefix,
 * or by a "::" anywhere in the line. Each sub-parser either fills the fields its kind uses or
 * returns Invalid with the reason. Filters and row data both rest on SplitTerms cutting "<...>"
 * terms, and ranges and chunk numbers rest on ParseCount. Whether a named table, key or column
 * exists is never checked here.
 */
#include "Sim.Command.h"

#include <QRegularExpression>

namespace {

// Prefixes and operation texts are compared whole and exactly, so a single extra space makes the
// operation unknown.
const QString kProp = QStringLiteral("PROP => ");
const QString kTab = QStringLiteral("TAB => ");
const QString kChunk = QStringLiteral("@fw@");
const QString kSelectAll = QStringLiteral("{<__INDEXL()?><()?>}");
const QString kDelete = QStringLiteral("{<DEL>}");
const QString kRowCount = QStringLiteral("__ROWCNT?,__ROWMAX?");

// Must begin with an upper-case letter, then upper case, digits or underscores: "INCF" and "EV_Q2"
// pass, while "incf", "1A" and the empty string fail.
bool IsTableName(const QString& s)
{
    static const QRegularExpression re(QStringLiteral("^[A-Z][A-Z0-9_]*$"));
    return re.match(s).hasMatch();
}

// Lower-case counterpart of IsTableName, used for filter fields, row-data fields and cell columns.
bool IsFieldName(const QString& s)
{
    static const QRegularExpression re(QStringLiteral("^[a-z][a-z0-9_]*$"));
    return re.match(s).hasMatch();
}

// Group, colon, key. The key's first character cannot be a dot but later ones can:
// "Version:HW_Description" and "A:b.c" pass, while ":x", "a:.b" and "a:b:c" fail.
bool IsPropertyKey(const QString& s)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_]+:[A-Za-z0-9_][A-Za-z0-9_.]*$"));
    return re.match(s).hasMatch();
}

// One to nine digits with no sign, so the value always fits an int (at most 999999999). On failure
// *value is left as it was.
bool ParseCount(const QString& s, int* value)
{
    static const QRegularExpression re(QStringLiteral("^[0-9]{1,9}$"));
    if (!re.match(s).hasMatch())
        return false;
    *value = s.toInt();
    return true;
}

// Splits "<a><b>..." into the texts between the brackets. False when anything lies outside a
// bracket pair, a bracket is unbalanced, or a term holds a bracket of its own.
bool SplitTerms(const QString& text, QStringList* terms, QString* error)
{
    // Empty text gives no terms and returns true. "<a=1><b=2>" gives "a=1" and "b=2". The first
    // '>' closes a term, so "<a>b>" yields "a" and then fails on "b>". Terms found before a
    // failure stay appended.
    int i = 0;
    while (i < text.size()) {
        if (text[i] != QLatin1Char('<')) {
            *error = QStringLiteral("text outside <...> at %1").arg(i);
            return false;
        }
        const int close = text.indexOf(QLatin1Char('>'), i + 1);
        if (close < 0) {
            *error = QStringLiteral("unclosed <");
            return false;
        }
        const QString term = text.mid(i + 1, close - i - 1);
        if (term.contains(QLatin1Char('<'))) {
            *error = QStringLiteral("'<' inside a term");
            return false;
        }
        terms->append(term);
        i = close + 1;
    }
    return true;
}

// Every rejected line becomes a command with only Kind and Error set.
TSimCommand Invalid(const QString& why)
{
    TSimCommand c;
    c.Kind = ckInvalid;
    c.Error = why;
    return c;
}

TSimCommand ParseProperty(const QString& rest)
{
    TSimCommand c;
    // A "::" after "PROP => " makes this a cell address, which must split into exactly three
    // parts.
    if (rest.contains(QStringLiteral("::"))) {
        const QStringList parts = rest.split(QStringLiteral("::"));
        if (parts.size() != 3)
            return Invalid(QStringLiteral("a cell address is TABLE::<filter>::column"));
        if (!IsTableName(parts[0]))
            return Invalid(QStringLiteral("bad table name"));
        QString error;
        // An empty cell filter is refused here, although SplitTerms would accept it. When
        // ParseFilter gave no reason, the message says "empty".
        if (parts[1].isEmpty() || !TSimCommandParser::ParseFilter(parts[1], &c.Filter, &error))
            return Invalid(QStringLiteral("bad cell filter: ") + (error.isEmpty() ? QStringLiteral("empty") : error));
        const QString& tail = parts[2];
        const int eq = tail.indexOf(QLatin1Char('='));
        // Without '=' the tail must end in '?', which is cut off to leave the column. With '='
        // anywhere, it is a set, and the value is everything after the first '='.
        if (eq < 0) {
            if (!tail.endsWith(QLatin1Char('?')))
                return Invalid(QStringLiteral("a cell command needs '?' or '='"));
            c.Kind = ckCellQuery;
            c.Column = tail.left(tail.size() - 1);
        } else {
            c.Kind = ckCellSet;
            c.Column = tail.left(eq);
            c.Value = tail.mid(eq + 1);
        }
        // The column is checked after both branches, so "Col?" and "=x" (empty column) are both
        // refused.
        if (!IsFieldName(c.Column))
            return Invalid(QStringLiteral("bad column name"));
        c.Table = parts[0];
        return c;
    }
    // The first '=' splits key and value: "A:b=x=y" gives key "A:b" and value "x=y". A query such
    // as "ID:UID?" keeps "ID:UID".
    const int eq = rest.indexOf(QLatin1Char('='));
    if (eq < 0) {
        if (!rest.endsWith(QLatin1Char('?')))
            return Invalid(QStringLiteral("a property command needs '?' or '='"));
        c.Kind = ckPropertyQuery;
        c.Key = rest.left(rest.size() - 1);
    } else {
        c.Kind = ckPropertySet;
        c.Key = rest.left(eq);
        c.Value = rest.mid(eq + 1);
    }
    if (!IsPropertyKey(c.Key))
        return Invalid(QStringLiteral("bad property key"));
    return c;
}

TSimCommand ParseSwitch(const QString& rest)
{
    // A result of zero or less rejects both a missing "<00>" and an empty table name before it.
    const int sep = rest.indexOf(QStringLiteral("<00>"));
    if (sep <= 0)
        return Invalid(QStringLiteral("a table switch is TABLE<00>SWITCH=value"));
    TSimCommand c;
    c.Kind = ckTableSwitch;
    c.Table = rest.left(sep);
    // The four characters of "<00>" are skipped. The switch name must be non-empty, the value may
    // be empty, and the name is not checked further.
    const QString assignment = rest.mid(sep + 4);
    const int eq = assignment.indexOf(QLatin1Char('='));
    if (!IsTableName(c.Table) || eq <= 0)
        return Invalid(QStringLiteral("bad table switch"));
    c.Key = assignment.left(eq);
    c.Value = assignment.mid(eq + 1);
    return c;
}

TSimCommand ParseChunk(const QString& rest)
{
    // "12@QUJD" gives chunk 12 and value "QUJD". A missing '@', an empty number or a non-digit
    // number are refused. The value text is not checked here.
    const int at = rest.indexOf(QLatin1Char('@'));
    TSimCommand c;
    if (at <= 0 || !ParseCount(rest.left(at), &c.Chunk))
        return Invalid(QStringLiteral("bad firmware chunk number"));
    c.Kind = ckFirmwareChunk;
    c.Value = rest.mid(at + 1);
    return c;
}

TSimCommand ParseTable(const QString& line)
{
    // split always returns at least one part, so parts[0] exists even when the line holds no "::".
    const QStringList parts = line.split(QStringLiteral("::"));
    TSimCommand c;
    c.Table = parts[0];
    if (!IsTableName(c.Table))
        return Invalid(QStringLiteral("bad table name"));
    QString error;
    // Two parts: STATEX or RESET. Three: ADD with row data. Four: filter, range and operation. Any
    // "::" inside a value changes the count and the line is refused.
    if (parts.size() == 2) {
        if (parts[1] == QLatin1String("STATEX"))
            c.Kind = ckStatusCount;
        else if (parts[1] == QLatin1String("RESET"))
            c.Kind = ckReset;
        else
            return Invalid(QStringLiteral("unknown table operation"));
        return c;
    }
    if (parts.size() == 3) {
        if (parts[1] != QLatin1String("ADD"))
            return Invalid(QStringLiteral("unknown table operation"));
        if (!TSimCommandParser::ParseRowData(parts[2], &c.Row, &error))
            return Invalid(QStringLiteral("bad row data: ") + error);
        c.Kind = ckAdd;
        return c;
    }
    if (parts.size() != 4)
        return Invalid(QStringLiteral("wrong number of '::' parts"));
    // An empty filter passes, because SplitTerms accepts empty text.
    // "INCF::::[+0,4]::{<__INDEXL()?><()?>}" becomes a select over forward rows 0 to 3 with no
    // filter.
    if (!TSimCommandParser::ParseFilter(parts[1], &c.Filter, &error))
        return Invalid(QStringLiteral("bad filter: ") + error);
    if (!TSimCommandParser::ParseRange(parts[2], &c.Range, &error))
        return Invalid(QStringLiteral("bad range: ") + error);
    const QString& op = parts[3];
    // The fixed operations are matched before the general "{...}" case. kSelectAll and kDelete
    // also start with '{' and end with '}', so they would otherwise fail in ParseRowData.
    if (op == kRowCount) {
        c.Kind = ckRowCount;
    } else if (op == kSelectAll) {
        c.Kind = ckSelect;
    } else if (op == kDelete) {
        c.Kind = ckDelete;
    } else if (op.size() > 2 && op.startsWith(QLatin1Char('{')) && op.endsWith(QLatin1Char('}'))) {
        if (!TSimCommandParser::ParseRowData(op.mid(1, op.size() - 2), &c.Row, &error))
            return Invalid(QStringLiteral("bad row data: ") + error);
        c.Kind = ckModify;
    } else {
        return Invalid(QStringLiteral("unknown table operation"));
    }
    return c;
}

}  // namespace

// Appends to *terms without clearing them first, and a failure can leave earlier terms in place.
bool TSimCommandParser::ParseFilter(const QString& text, QList<TSimFilterTerm>* terms, QString* error)
{
    QStringList raw;
    if (!SplitTerms(text, &raw, error))
        return false;
    for (const QString& t : raw) {
        // Whichever of '=' or '@' comes first separates the field: "<uid@U3>" is a positioning
        // term with field "uid", and "<a=b@c>" selects on "a" with the value "b@c".
        int sep = -1;
        for (int i = 0; i < t.size(); ++i)
            if (t[i] == QLatin1Char('=') || t[i] == QLatin1Char('@')) {
                sep = i;
                break;
            }
        // Refuses a term with no separator and one with an empty field. An empty value such as
        // "<a=>" is allowed.
        if (sep <= 0) {
            *error = QStringLiteral("term without '=' or '@'");
            return false;
        }
        TSimFilterTerm term;
        term.Field = t.left(sep);
        term.Value = t.mid(sep + 1);
        term.Positions = t[sep] == QLatin1Char('@');
        if (!IsFieldName(term.Field)) {
            *error = QStringLiteral("bad field name '%1'").arg(term.Field);
            return false;
        }
        terms->append(term);
    }
    return true;
}

// "[*]" selects everything. Otherwise the text is "[start,count]", where start is "0", "+n" or
// "-n". "[+3,5]" is forward from row 3, "[-2,5]" is 2 back from the end, and "[0,5]" is
// positioned.
bool TSimCommandParser::ParseRange(const QString& text, TSimRange* range, QString* error)
{
    if (text == QLatin1String("[*]")) {
        range->Kind = rkAll;
        return true;
    }
    // Five characters is the shortest valid form, such as "[0,1]".
    if (text.size() < 5 || !text.startsWith(QLatin1Char('[')) || !text.endsWith(QLatin1Char(']'))) {
        *error = QStringLiteral("not a range");
        return false;
    }
    const QString inner = text.mid(1, text.size() - 2);
    const int comma = inner.indexOf(QLatin1Char(','));
    // A missing comma or an empty start is refused.
    if (comma < 1) {
        *error = QStringLiteral("range without count");
        return false;
    }
    const QString first = inner.left(comma);
    int start = 0;
    int count = 0;
    if (!ParseCount(inner.mid(comma + 1), &count)) {
        *error = QStringLiteral("bad count");
        return false;
    }
    // Only the exact text "0" is positioned, so "00" or "+" alone fall through to "bad range
    // start". "-0" is accepted as backward 0.
    if (first == QLatin1String("0")) {
        range->Kind = rkPositioned;
    } else if (first.startsWith(QLatin1Char('+')) && ParseCount(first.mid(1), &start)) {
        range->Kind = rkForward;
    } else if (first.startsWith(QLatin1Char('-')) && ParseCount(first.mid(1), &start)) {
        range->Kind = rkBackward;
    } else {
        *error = QStringLiteral("bad range start");
        return false;
    }
    range->Start = start;
    range->Count = count;
    return true;
}

// Needs at least one "<field=value>" pair. Pairs are appended in order, and duplicate fields are
// kept.
bool TSimCommandParser::ParseRowData(const QString& text, TSimRowData* row, QString* error)
{
    QStringList raw;
    if (!SplitTerms(text, &raw, error))
        return false;
    if (raw.isEmpty()) {
        *error = QStringLiteral("no field");
        return false;
    }
    // The first '=' splits the pair, so the value may itself contain '=', as in "<f=a=b>" giving
    // value "a=b".
    for (const QString& t : raw) {
        const int eq = t.indexOf(QLatin1Char('='));
        if (eq <= 0 || !IsFieldName(t.left(eq))) {
            *error = QStringLiteral("bad pair '%1'").arg(t);
            return false;
        }
        row->append(qMakePair(t.left(eq), t.mid(eq + 1)));
    }
    return true;
}

TSimCommand TSimCommandParser::Parse(const QString& line)
{
    if (line.isEmpty())
        return Invalid(QStringLiteral("empty line"));
    // A CR, LF or ETX (char 3) inside the line would break the reply framing, so such lines are
    // refused before any parsing.
    if (line.contains(QLatin1Char('\r')) || line.contains(QLatin1Char('\n')) || line.contains(QChar(3)))
        return Invalid(QStringLiteral("control character in line"));
    // Prefixes are tried in this order. A line without a prefix is treated as a table command only
    // when it holds "::".
    if (line.startsWith(kProp))
        return ParseProperty(line.mid(kProp.size()));
    if (line.startsWith(kTab))
        return ParseSwitch(line.mid(kTab.size()));
    if (line.startsWith(kChunk))
        return ParseChunk(line.mid(kChunk.size()));
    if (line.contains(QStringLiteral("::")))
        return ParseTable(line);
    return Invalid(QStringLiteral("unknown command"));
}
