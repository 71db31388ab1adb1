#pragma once
// The help panel's text: the help files are RTF (paragraphs, bold, larger headings, a few
// escaped characters); the panel shows them as HTML. Other content is shown as it stands.

#include <QByteArray>
#include <QString>

// HTML for the panel: RTF converted (groups, \b, \b0, \fsN, \par, \line, \tab, \'hh, \uN and
// the escaped braces and backslash; other control words and destination groups dropped),
// HTML kept, anything else escaped as plain text.
QString HelpTextToHtml(const QByteArray& content);
