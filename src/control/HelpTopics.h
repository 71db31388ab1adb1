#pragma once
// Which help text belongs to which page of the main window. The settings record keeps the shown
// text's id in a 10-character field ("HELP_ID"), and a reload reads the file named by that field
// again, so a page's help id must fit in it: the page names themselves ("tsConnectionParameters")
// do not, and would come back cut short and find no file.

#include <QString>
#include <QStringList>

// The help id of a page, by the page's object name ("tsModuleStatus"); empty for a page without
// a help text.
QString HelpTopicOfPage(const QString& pageName);

// Every page name that has a help text, in navigation order.
QStringList HelpTopicPages();
