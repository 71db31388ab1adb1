/*
 * Maps each main-window page name to its help id through one table, searched front to back.
 * HelpTopicOfPage returns the first match's id, or an empty string. HelpTopicPages lists the page
 * names in table order.
 */
#include "HelpTopics.h"

#include <iterator>

namespace {
struct TTopic {
    const char* Page;
    const char* Id;   // the file Localization/<language id>/<Id>.rtf
};
// Row order is the navigation order that HelpTopicPages returns. Each Id must fit in the
// 10-character HELP_ID field; "permission" uses exactly 10.
const TTopic kTopics[] = {
    {"tsConnectionParameters", "connection"},
    {"tsModuleManager", "modules"},
    {"tsServers", "servers"},
    {"tsGeneralSettings", "general"},
    {"tsIncf", "inputs"},
    {"tsOutput", "output"},
    {"tsAppids", "appids"},
    {"tsAdminPermissions", "permission"},
    {"tsModuleStatus", "status"},
    {"tsEvents", "events"},
    {"tsDebugLog", "debuglog"},
    {"tsSettings", "settings"},
    {"tsAbout", "about"},
};
} // namespace

QString HelpTopicOfPage(const QString& pageName)
{
    for (const TTopic& t : kTopics)
        if (pageName == QLatin1String(t.Page))
            return QLatin1String(t.Id);
    return {};
}

QStringList HelpTopicPages()
{
    QStringList pages;
    for (const TTopic& t : kTopics)
        pages << QLatin1String(t.Page);
    return pages;
}
