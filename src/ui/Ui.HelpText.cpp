/*
 * Turns the help files' RTF into the HTML the help panel shows; HTML passes through and plain text
 * is escaped. RtfToHtml walks the text one character at a time with a stack of formatting states,
 * one per open group. Characters collect in a run, which is flushed as an escaped span whenever
 * the state is about to change, so each span carries the bold and size it was written with.
 */
#include "Ui.HelpText.h"

#include <QStringList>
#include <QTextDocument>
#include <vector>

namespace {
struct TRtfState {
    bool Bold = false;
    // The default of 20 half points is 10 pt.
    int Size = 20;          // half points
    bool Skip = false;      // a destination group ({\*...}, font and colour tables)
};

QString Span(const QString& text, const TRtfState& s)
{
    if (text.isEmpty())
        return {};
    QString out = text.toHtmlEscaped();
    // Sizes of 26 half points (13 pt) and up count as headings: \fs28 gives a large span, while
    // \fs24 stays plain.
    if (s.Size >= 26)
        out = QStringLiteral("<span style=\"font-size:large\">") + out + QStringLiteral("</span>");
    if (s.Bold)
        out = QStringLiteral("<b>") + out + QStringLiteral("</b>");
    return out;
}

QString RtfToHtml(const QString& rtf)
{
    std::vector<TRtfState> stack{TRtfState()};
    QString html;
    QString run;
    const auto flush = [&] {
        html += Span(run, stack.back());
        run.clear();
    };
    for (qsizetype i = 0; i < rtf.size(); ++i) {
        const QChar c = rtf[i];
        if (c == QLatin1Char('{')) {
            flush();
            // A new group starts as a copy of the enclosing state, so any formatting set inside it
            // ends at its closing brace.
            stack.push_back(stack.back());
            continue;
        }
        if (c == QLatin1Char('}')) {
            flush();
            // The base state is never popped, so an unbalanced closing brace cannot empty the
            // stack.
            if (stack.size() > 1)
                stack.pop_back();
            continue;
        }
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            continue;
        if (c != QLatin1Char('\\')) {
            if (!stack.back().Skip)
                run += c;
            continue;
        }
        // A control symbol or word.
        if (i + 1 >= rtf.size())
            break;
        const QChar n = rtf[i + 1];
        if (n == QLatin1Char('\\') || n == QLatin1Char('{') || n == QLatin1Char('}')) {
            if (!stack.back().Skip)
                run += n;
            ++i;
            continue;
        }
        if (n == QLatin1Char('\'')) {
            if (!stack.back().Skip)
                run += QChar(rtf.mid(i + 2, 2).toInt(nullptr, 16));
            i += 3;
            continue;
        }
        if (n == QLatin1Char('*')) {
            stack.back().Skip = true;
            ++i;
            continue;
        }
        // A control word is made of letters, then an optional minus and digits, then one space
        // that belongs to it. For \fs28 Title the word is fs and the number 28, and i ends on the
        // space so the loop resumes at T.
        qsizetype j = i + 1;
        while (j < rtf.size() && rtf[j].isLetter())
            ++j;
        const QString word = rtf.mid(i + 1, j - i - 1);
        const qsizetype numberStart = j;
        if (j < rtf.size() && rtf[j] == QLatin1Char('-'))
            ++j;
        while (j < rtf.size() && rtf[j].isDigit())
            ++j;
        const QString number = rtf.mid(numberStart, j - numberStart);
        if (j < rtf.size() && rtf[j] == QLatin1Char(' '))
            ++j;
        i = j - 1;
        TRtfState& s = stack.back();
        if (word == QLatin1String("b")) {
            flush();
            // A bare \b has an empty number and turns bold on. Only \b0 turns it off.
            s.Bold = number != QLatin1String("0");
        } else if (word == QLatin1String("fs")) {
            flush();
            s.Size = number.toInt();
        } else if (word == QLatin1String("par") || word == QLatin1String("line")) {
            flush();
            if (!s.Skip)
                html += QStringLiteral("<br>");
        } else if (word == QLatin1String("tab")) {
            if (!s.Skip)
                run += QLatin1Char('\t');
        } else if (word == QLatin1String("u")) {
            if (!s.Skip)
                run += QChar(ushort(number.toInt()));
            if (i + 1 < rtf.size() && rtf[i + 1] == QLatin1Char('?'))
                ++i;   // the fallback character of \uN
        } else if (word == QLatin1String("fonttbl") || word == QLatin1String("colortbl") || word == QLatin1String("stylesheet")
                   || word == QLatin1String("info")) {
            // The skip flag lives in the current group's state, so it ends with that group's
            // closing brace.
            s.Skip = true;
        }
    }
    flush();
    return html;
}
} // namespace

QString HelpTextToHtml(const QByteArray& content)
{
    const QString text = QString::fromUtf8(content);
    if (text.startsWith(QLatin1String("{\\rtf")))
        return RtfToHtml(text);
    if (Qt::mightBeRichText(text))
        return text;
    // Plain text has its markup characters escaped and each newline turned into a break.
    return text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
}
