// Every text the configuration tables show is a message with an English text.

#include "Common.Messages.h"

#include <gtest/gtest.h>

namespace {

TEST(TableMessages, EveryConstantHasAnEnglishText)
{
    // Names the tables look up by hand; each must exist in the message table and carry a non-empty
    // English text.
    QStringList names = {
        "BlockOnlineMode", "EnableOnlineMode", "None", "Monostable", "BistableOn", "BistableOff", "Switch",
        "PulseSeq", "Automatic", "OnlyGPRS", "Only3G", "Only4G", "SearchGsmOperators", "ParityNone", "ParityEven",
        "ParityOdd", "ReadGsmOperators", "ScanGsmOperatorsInfo", "ScanGsmOperatorsReady", "NormallyOpen",
        "NormallyClose", "Alarm", "Recovery", "Second", "EvcfgArmsDisarms", "EvcfgAlarms", "EvcfgOthers", "ExcOpen",
        "PartialArm", "EarlyOpen", "QuickArm", "LateOpen", "StayOpen", "StayOpenRemote", "RearmAfterAlarm", "AutoArm",
        "UevcfgToggleArm", "AlarmSystem", "UserEvent", "DeleteAppidQuestion", "UnknownUser", "SmsIn", "MSSIA",
        "MSQIV", "MSKR", "UTC", "Local", "UnsafeValue",
    };
    // The bound is inclusive, so TimeZone0 through TimeZone101 are added, 102 names in all.
    for (int id = 0; id <= 101; ++id)
        names << QStringLiteral("TimeZone%1").arg(id);
    for (const QString& name : names) {
        // Both checks are needed: a key that is present but has an empty text passes Contains yet
        // fails the second expectation. The name is streamed into each failure so the missing one
        // can be read off.
        EXPECT_TRUE(TMessages::Instance().Contains(name)) << name.toStdString();
        EXPECT_FALSE(TMessages::Instance().Get(name).isEmpty()) << name.toStdString();
    }
}

TEST(TableMessages, FixedEventNamesFitTheirColumn)
{
    // The module's event name columns hold 20 characters.
    for (const char* name : {"EvcfgArmsDisarms", "EvcfgAlarms", "EvcfgOthers", "ExcOpen", "PartialArm", "EarlyOpen",
                             "QuickArm", "LateOpen", "StayOpen", "StayOpenRemote", "RearmAfterAlarm", "AutoArm",
                             "UevcfgToggleArm", "SmsIn"})
        EXPECT_LE(TMessages::Instance().Get(QLatin1String(name)).size(), 20) << name;
}

} // namespace
