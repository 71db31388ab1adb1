// The tool's main paths against every plausible module: where a module may behave either way and
// only the tool's side is fixed, the simulator plays each way (its scenario "variants"), and the
// write, the read, the event follow and the password paths must end soundly under all of them:
// done, or failed with their message, nothing lost and the next write still possible.

#include "AppidsDM.h"
#include "CfgDM.h"
#include "EventsDM.h"
#include "IncfDM.h"
#include "RemoteMonitoringDM.h"
#include "StatusDM.h"
#include "Common.Messages.h"
#include "ControllerSimFixture.h"
#include "MainDM.h"

#include <gtest/gtest.h>

#include <QSet>

namespace {

class ModuleVariantsTest : public ControllerSimTest {
protected:
    static void EditField(TMemTable& t, const QString& field, const QVariant& value)
    {
        if (t.State() == TDataSetState::dsBrowse)
            t.Edit();
        t.FieldByName(field).SetValue(value);
        t.Post();
    }

    QStringList ModuleColumn(const char* table, int column) const
    {
        QStringList out;
        for (const QStringList& row : module->Rows(QLatin1String(table)))
            out << row.value(column);
        return out;
    }

    QString Journal() const { return module->Journal().join('\n'); }

    // Rows of a tool table, those its filter hides included.
    static int AllRows(TMemTable& t)
    {
        const bool filtered = t.Filtered();
        t.SetFiltered(false);
        const int n = t.RecordCount();
        t.SetFiltered(filtered);
        return n;
    }
    static QStringList ToolColumn(TMemTable& t, const char* field)
    {
        QStringList out;
        for (t.First(); !t.Eof(); t.Next())
            out << t.FieldByName(QLatin1String(field)).AsString();
        out.sort();
        return out;
    }
    QStringList SortedModuleColumn(const char* table, int column) const
    {
        QStringList out = ModuleColumn(table, column);
        out.sort();
        return out;
    }

    QString Variant(const char* key, const char* value) const
    {
        return QStringLiteral(R"({"variants": {"%1": "%2"}})").arg(QLatin1String(key), QLatin1String(value));
    }
    void StartVariant(const char* key, const char* value) { Start(Variant(key, value).toUtf8().constData()); }

    bool Disconnect()
    {
        link->Disconnect();
        return PumpUntil([&] { return !link->Connected() && !link->Disconnecting(); });
    }
    QString PendingMessage()
    {
        TMessageType type = mtNone;
        QString text;
        link->DataSlot()->TakeMessage(type, text);
        return text;
    }
    // What the input editor does.
    void RenameInput(const char* uid, const char* name)
    {
        TMemTable* incf = modules->Incf->mdIncf();
        ASSERT_TRUE(incf->Locate("UID", uid));
        incf->Edit();
        incf->FieldByName("NAME").SetAsString(name);
        modules->Incf->PostIncf(ssModified);
    }
    // A command another client sends the module behind the tool's back.
    bool ModuleCommand(const QString& line)
    {
        TJob job;
        job.JobType = jtRunCustomCommand;
        job.SilentMode = true;
        job.Todo = line;
        bool done = false;
        bool good = false;
        job.CallbackProcedure = [&] { done = good = true; };
        job.CallbackProcedureCaseOfFailure = [&] { done = true; };
        if (!PumpUntil([&] { return link->DataSlot()->CreateJob(job); }, 5000))
            return false;
        return PumpUntil([&] { return done; }, 10000) && good;
    }
    // A job as the password dialog queues it; the slot's result text once it is done.
    QString DialogJob(TJobType type, const QString& todo)
    {
        TJob job;
        job.JobType = type;
        job.Todo = todo;
        job.SilentMode = true;
        job.ForcedCallback = true;
        bool done = false;
        QString result;
        job.CallbackProcedure = [&] {
            result = link->DataSlot()->ResultText();
            done = true;
        };
        job.CallbackProcedureCaseOfFailure = [&] { done = true; };
        if (!PumpUntil([&] { return link->DataSlot()->CreateJob(job); }, 5000) || !PumpUntil([&] { return done; }, 10000))
            return QStringLiteral("no answer");
        return result;
    }
    QString ToolInputName(const char* uid) const
    {
        TMemTable* incf = modules->Incf->mdIncf();
        return incf->Locate("UID", uid) ? incf->FieldByName("NAME").AsString() : QString();
    }
};

// A package loaded onto a module with registered phones: the full rewrite empties every table
// but the phones'. Whether the module replaces, refuses or doubles a phone it is sent again,
// the write ends with each phone once, as the tool has it (a phone deleted in the tool gone,
// a new one added), and the configuration written after the phones.
TEST_F(ModuleVariantsTest, AFullRewriteKeepsEachRegisteredPhoneOnce)
{
    for (const char* variant : {"replace", "refuse", "duplicate"}) {
        SCOPED_TRACE(variant);
        Start(QStringLiteral(R"({"variants": {"addExisting": "%1"}})").arg(QLatin1String(variant)).toUtf8().constData());
        ASSERT_TRUE(ConnectAndRead("9876"));
        TMemTable& phones = *modules->Appids->mdAppids();
        ASSERT_TRUE(phones.Locate("UID", "APPID00001"));
        EditField(phones, "NAME", QStringLiteral("Anna new phone"));
        ASSERT_TRUE(phones.Locate("UID", "APPID00002"));
        modules->Appids->DeleteRecord();
        phones.Append();
        phones.FieldByName("UID").SetAsString("APPID00009");
        phones.FieldByName("USR_UID").SetAsString("HMUSR00001");
        phones.FieldByName("NAME").SetAsString("Guest phone");
        phones.FieldByName("STATUS").SetAsInteger(ssNew);
        phones.Post();
        EditField(*modules->Cfg->mdCfg(), "GPRS:APN1.APN", QStringLiteral("package.apn"));
        Settings().SetValue("IMPORT", true);   // what loading a package leaves

        module->ClearJournal();
        messages.clear();
        ASSERT_TRUE(Write());
        EXPECT_TRUE(messages.filter(Msg("ModifyFailure")).isEmpty()) << messages.join('|').toStdString() << Journal().toStdString();
        QStringList uids = ModuleColumn("APPIDS", 0);
        EXPECT_EQ(uids.size(), QSet<QString>(uids.begin(), uids.end()).size()) << uids.join('|').toStdString();
        uids.sort();
        EXPECT_EQ(uids, (QStringList{"APPID00001", "APPID00009"}));
        EXPECT_TRUE(ModuleColumn("APPIDS", 3).contains("Anna new phone")) << ModuleColumn("APPIDS", 3).join('|').toStdString();
        EXPECT_EQ(module->Property("GPRS:APN1.APN"), "package.apn");
        EXPECT_FALSE(Settings().AsBoolean("IMPORT"));
        EXPECT_TRUE(Settings().AsBoolean("ENABLE_WRITE"));
        EXPECT_FALSE(Main().HasModifications());
        TearDown();
    }
}

// A phone the tool adds that the module got meanwhile (an ADD of an identifier the module has,
// outside a full rewrite): refused, it is sent again as the change it is, and the user is told.
TEST_F(ModuleVariantsTest, AnAddRefusedAsExistingIsSentAsAChange)
{
    Start(R"({"variants": {"addExisting": "refuse"}})");
    ASSERT_TRUE(ConnectAndRead("9876"));
    TMemTable& phones = *modules->Appids->mdAppids();
    ASSERT_TRUE(phones.Locate("UID", "APPID00002"));
    EditField(phones, "NAME", QStringLiteral("Hall tablet 2"));
    EditField(phones, "STATUS", int(ssNew));
    messages.clear();
    ASSERT_TRUE(Write());
    ASSERT_EQ(messages.size(), 1) << messages.join('|').toStdString();
    EXPECT_TRUE(messages[0].startsWith(Msg("WriteAdjusted"))) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains("APPID00002")) << messages[0].toStdString();
    EXPECT_EQ(ModuleColumn("APPIDS", 0).count("APPID00002"), 1);
    EXPECT_TRUE(ModuleColumn("APPIDS", 3).contains("Hall tablet 2"));
    EXPECT_FALSE(Main().HasModifications());
}

// A wrong password gives level 0. Whether the module then refuses the read or lets it through,
// the tool ends with level 0 and either no tables to write (read failed, told so) or the
// module's tables, whose write the module refuses by line while the changes stay.
TEST_F(ModuleVariantsTest, AReadAfterAWrongPasswordEndsSoundly)
{
    for (const char* access : {"strict", "readOpen", "resetOpen"}) {
        SCOPED_TRACE(access);
        StartVariant("access", access);
        messages.clear();
        ASSERT_TRUE(ConnectAndRead("0000"));
        EXPECT_EQ(Settings().AsInteger("ADMIN_PASSWORD_LEVEL"), 0);
        const bool read = Settings().AsBoolean("ENABLE_WRITE");
        EXPECT_EQ(messages.contains(Msg("SelectFailure")), !read) << messages.join('|').toStdString();
        EXPECT_EQ(ToolInputName("INCF000001") == "Front door", read);
        EXPECT_EQ(read, QLatin1String(access) == QLatin1String("readOpen"));
        if (read) {
            RenameInput("INCF000002", "Back window");
            messages.clear();
            ASSERT_TRUE(Write());
            ASSERT_EQ(messages.size(), 1) << messages.join('|').toStdString();
            EXPECT_TRUE(messages[0].startsWith(Msg("ModifyFailure"))) << messages[0].toStdString();
            EXPECT_TRUE(messages[0].contains("INCF000002")) << messages[0].toStdString();
            EXPECT_EQ(ToolInputName("INCF000002"), "Back window");
            EXPECT_TRUE(Main().HasModifications());
        }
        TearDown();
    }
}

// The tool offers the factory reset over USB without administrator rights. A module that
// refuses it says so and stays as it was; one that takes it restarts empty and is reconnected.
TEST_F(ModuleVariantsTest, AFactoryResetWithoutLoginIsDoneOrRefusedAndSaidSo)
{
    for (const char* access : {"strict", "readOpen", "resetOpen"}) {
        SCOPED_TRACE(access);
        const bool opens = QLatin1String(access) == QLatin1String("resetOpen");
        StartVariant("access", access);
        ASSERT_TRUE(ConnectAndRead(nullptr));
        ASSERT_EQ(Settings().AsInteger("ADMIN_PASSWORD_LEVEL"), 0);
        PendingMessage();
        module->ClearJournal();
        Main().FactoryResestModule();
        if (!opens) {
            ASSERT_TRUE(PumpUntil([&] { return !module->Journal().filter("REM:FRESET").isEmpty() && !link->DataSlot()->HasJob(); }, 10000));
            ASSERT_TRUE(PumpUntil([&] { return link->DataSlot()->MessageType() != mtNone; }, 5000));
            EXPECT_EQ(PendingMessage(), Msg("FactoryResestModuleDisabled"));
            EXPECT_EQ(module->RestartCount(), 0);
            EXPECT_FALSE(module->Rows("INCF").isEmpty());
            EXPECT_TRUE(link->Connected());
        } else {
            ASSERT_TRUE(PumpUntil([&] { return module->RestartCount() == 1; }, 20000));
            ASSERT_TRUE(PumpUntil([&] {
                return link->Connected() && !link->Connecting() && !Settings().AsBoolean("ON_FACTORY_RESET")
                       && !link->DataSlot()->HasJob();
            }, 30000));
            EXPECT_TRUE(module->Rows("INCF").isEmpty());
        }
        TearDown();
    }
}

// Rows the module lacks: the second SIA station, a default row of the tool the module never
// had, edited; and a phone the tool deletes that another client removed already. Whether the
// module refuses a change of a missing row or takes it as done, the station ends on the module
// as edited, the phone is gone, and the next write has nothing left to send.
TEST_F(ModuleVariantsTest, ChangesOfRowsTheModuleLacksEndSoundly)
{
    for (const char* variant : {"error", "noop"}) {
        SCOPED_TRACE(variant);
        StartVariant("missingRow", variant);
        ASSERT_TRUE(ConnectAndRead("9876"));
        TMemTable& sia2 = *modules->RemoteMonitoring->mdMsSia2();
        ASSERT_FALSE(sia2.IsEmpty());
        const QString station = sia2.FieldByName("UID").AsString();
        ASSERT_FALSE(ModuleColumn("MSSIA", 0).contains(station));
        EditField(sia2, "ADDR", QStringLiteral("10.9.9.9"));
        ASSERT_TRUE(ModuleCommand("APPIDS::<uid=APPID00002>::[*]::{<DEL>}"));
        TMemTable& phones = *modules->Appids->mdAppids();
        ASSERT_TRUE(phones.Locate("UID", "APPID00002"));
        modules->Appids->DeleteRecord();

        messages.clear();
        module->ClearJournal();
        ASSERT_TRUE(Write());
        EXPECT_TRUE(messages.filter(Msg("ModifyFailure")).isEmpty()) << messages.join('|').toStdString() << Journal().toStdString();
        EXPECT_TRUE(ModuleColumn("MSSIA", 0).contains(station)) << Journal().toStdString();
        EXPECT_TRUE(ModuleColumn("MSSIA", 3).contains("10.9.9.9"));
        EXPECT_FALSE(ModuleColumn("APPIDS", 0).contains("APPID00002"));
        if (QLatin1String(variant) == QLatin1String("error")) {
            ASSERT_EQ(messages.size(), 1) << messages.join('|').toStdString();
            EXPECT_TRUE(messages[0].contains(Msg("WriteRowGone").section("%s", 0, 0))) << messages[0].toStdString();
        }
        EXPECT_TRUE(Settings().AsBoolean("ENABLE_WRITE"));
        EXPECT_FALSE(Main().HasModifications());

        // The station, now on the module, is changed as a row it has.
        EditField(sia2, "ADDR", QStringLiteral("10.9.9.10"));
        module->ClearJournal();
        ASSERT_TRUE(Write());
        EXPECT_EQ(module->Journal().filter("MSSIA::<uid=" + station + ">").size(), 1) << Journal().toStdString();
        EXPECT_TRUE(ModuleColumn("MSSIA", 3).contains("10.9.9.10"));
        TearDown();
    }
}

// The event follow reads each event's deliveries and actions positioned on the first of them;
// events without any (a tamper alarm that is not reported, events with no action) name none.
// Whether the module answers a position on nothing with no rows or with ERROR, and also when
// the oldest event leaves the queue while the follow reads it, the follow ends with every event
// it read and no failure.
TEST_F(ModuleVariantsTest, FollowingTheNewestEventsSurvivesPositionsOnNothing)
{
    struct Case {
        const char* positionMiss;
        const char* count;
        bool vanish;
    };
    const Case cases[] = {{"empty", "10", false}, {"error", "10", false}, {"empty", "20", true},
                          {"error", "20", true},  {"error", "all", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.positionMiss) + " " + c.count + (c.vanish ? " vanish" : ""));
        StartVariant("positionMiss", c.positionMiss);
        ASSERT_TRUE(ConnectAndRead("9876"));
        const int events = module->Rows("EVQM").size();
        const int actions = module->Rows("EVEXLOG").size();
        ASSERT_GE(events, 7);
        if (c.vanish) {
            TSimFault fault;
            fault.Type = ftVanish;
            fault.OnKey = QStringLiteral("EVQM::::[-");
            fault.Times = 1;
            module->AddFault(fault);
        }
        messages.clear();
        module->ClearJournal();
        modules->Events->SetFollowEventsCount(QLatin1String(c.count));
        modules->Events->FollowEventsStart();
        ASSERT_TRUE(PumpUntil([&] { return !module->Journal().filter("EVQM::").isEmpty(); }, 10000));
        PumpUntil([&] { return AllRows(*modules->Events->mdEvqm()) == events || !messages.isEmpty(); }, 20000);
        ASSERT_TRUE(PumpUntil([&] { return !link->DataSlot()->HasJob(); }, 20000));
        EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString() << Journal().toStdString();
        EXPECT_TRUE(Settings().AsBoolean("EVENTS_FOLLOW"));
        EXPECT_EQ(AllRows(*modules->Events->mdEvqm()), events);
        if (!c.vanish)
            EXPECT_EQ(AllRows(*modules->Events->mdEvexLog()), actions);
        TearDown();
    }
}

// A module that stores rows in fixed slots reports row indexes with gaps, and a row added after
// a delete takes the freed slot. Reading pages from "last index + 1" still reads every row once:
// the tables, the whole event log, and the tables again after a write that freed and took a slot.
TEST_F(ModuleVariantsTest, PagingReadsEveryRowOnceWhateverTheRowIndexes)
{
    for (const char* variant : {"dense", "sparse"}) {
        SCOPED_TRACE(variant);
        StartVariant("rowSlots", variant);
        ASSERT_TRUE(ConnectAndRead("9876"));
        EXPECT_EQ(ToolColumn(*modules->Incf->mdIncf(), "UID"), SortedModuleColumn("INCF", 0));
        TMemTable& phones = *modules->Appids->mdAppids();
        EXPECT_EQ(ToolColumn(phones, "UID"), SortedModuleColumn("APPIDS", 0));

        ASSERT_TRUE(phones.Locate("UID", "APPID00001"));
        modules->Appids->DeleteRecord();
        phones.Append();
        phones.FieldByName("UID").SetAsString("APPID00003");
        phones.FieldByName("USR_UID").SetAsString("HMUSR00001");
        phones.FieldByName("NAME").SetAsString("Guest phone");
        phones.FieldByName("STATUS").SetAsInteger(ssNew);
        phones.Post();
        ASSERT_TRUE(Write());
        EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
        ASSERT_TRUE(Read());
        EXPECT_EQ(ToolColumn(phones, "UID"), (QStringList{"APPID00002", "APPID00003"}));
        EXPECT_EQ(ToolColumn(*modules->Incf->mdIncf(), "UID"), SortedModuleColumn("INCF", 0));

        modules->Events->SetFollowEventsCount("all");
        modules->Events->FollowEventsStart();
        ASSERT_TRUE(PumpUntil([&] { return !module->Journal().filter("EVQM::").isEmpty(); }, 10000));
        PumpUntil([&] { return AllRows(*modules->Events->mdEvqm()) == module->Rows("EVQM").size() || !messages.isEmpty(); }, 20000);
        ASSERT_TRUE(PumpUntil([&] { return !link->DataSlot()->HasJob(); }, 20000));
        EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
        EXPECT_EQ(ToolColumn(*modules->Events->mdEvqm(), "UID"), SortedModuleColumn("EVQM", 0));
        EXPECT_EQ(AllRows(*modules->Events->mdEvexLog()), module->Rows("EVEXLOG").size());
        TearDown();
    }
}

// An administrator (level 1) writes. A module that holds level 1 to the administrator
// permission bits refuses a change outside them: the write names the line, the change stays
// for a super administrator, and a write of what the bits allow goes through.
TEST_F(ModuleVariantsTest, AdministratorWritesEndSoundlyUnderThePermissionMask)
{
    struct Case {
        const char* adminMask;
        int rinf;          // the module's permission bits
        bool inputsAllowed;
    };
    const Case cases[] = {{"off", 511, true}, {"off", 495, true}, {"enforce", 511, true}, {"enforce", 495, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.adminMask) + " " + std::to_string(c.rinf));
        StartVariant("adminMask", c.adminMask);
        ASSERT_TRUE(ConnectAndRead("9876"));
        ASSERT_TRUE(ModuleCommand(QStringLiteral("PROP => DEV:ACFG.RINF=%1").arg(c.rinf)));
        ASSERT_TRUE(Disconnect());
        ASSERT_TRUE(ConnectAndRead("1234"));
        ASSERT_EQ(Settings().AsInteger("ADMIN_PASSWORD_LEVEL"), 1);
        EditField(*modules->Cfg->mdCfg(), "GPRS:APN1.APN", QStringLiteral("admin.apn"));
        RenameInput("INCF000002", "Back window");
        messages.clear();
        ASSERT_TRUE(Write());
        if (c.inputsAllowed) {
            EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
            EXPECT_EQ(module->Rows("INCF")[1].value(2), "Back window");
            EXPECT_EQ(module->Property("GPRS:APN1.APN"), "admin.apn");
            EXPECT_FALSE(Main().HasModifications());
        } else {
            ASSERT_EQ(messages.size(), 1) << messages.join('|').toStdString();
            EXPECT_TRUE(messages[0].startsWith(Msg("ModifyFailure")));
            EXPECT_TRUE(messages[0].contains("INCF::<uid=INCF000002>")) << messages[0].toStdString();
            EXPECT_EQ(ToolInputName("INCF000002"), "Back window");
            EXPECT_TRUE(Main().HasModifications());
            // A super administrator writes what was left.
            ASSERT_TRUE(Disconnect());
            ASSERT_TRUE(ConnectAndRead("9876"));
            messages.clear();
            ASSERT_TRUE(Write());
            EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
            EXPECT_EQ(module->Rows("INCF")[1].value(2), "Back window");
            EXPECT_EQ(module->Property("GPRS:APN1.APN"), "admin.apn");
        }
        TearDown();
    }
}

// Delivery and action results arrive in the stream while events are followed. A module may
// report the changed state alone or every column it changed in one message; the event list
// shows the same delivery and action states either way.
TEST_F(ModuleVariantsTest, DeliveryChangesShowWhateverTheirMessageForm)
{
    for (const char* variant : {"single", "combined"}) {
        SCOPED_TRACE(variant);
        StartVariant("dbevMod", variant);
        ASSERT_TRUE(ConnectAndRead("9876"));
        modules->Events->SetFollowEventsCount("0");
        modules->Events->FollowEventsStart();
        ASSERT_TRUE(PumpUntil([&] { return !module->Journal().filter("EVREP_DEL=1").isEmpty() && !link->DataSlot()->HasJob(); }, 10000));
        TMemTable& events = *modules->Events->mdEvqm();
        TMemTable& actions = *modules->Events->mdEvexLog();
        const QString event = module->TriggerInput(1, true);
        ASSERT_FALSE(event.isEmpty());
        const auto shown = [&] { return events.Locate("UID", event); };
        ASSERT_TRUE(PumpUntil(shown, 10000));
        ASSERT_TRUE(module->SetDeliveryResult(event, 1, "2"));
        QStringList actionUids;
        for (const QStringList& row : module->Rows("EVEXLOG"))
            if (row.value(2) == event)
                actionUids << row.value(0);
        ASSERT_FALSE(actionUids.isEmpty());
        for (const QString& uid : actionUids)
            ASSERT_TRUE(module->SetActionResult(uid, "E"));
        const auto delivered = [&] { return shown() && events.FieldByName("M1").AsString() == TdmEvents::DeliveryState("2"); };
        EXPECT_TRUE(PumpUntil(delivered, 10000)) << events.FieldByName("M1").AsString().toStdString();
        const auto failed = [&] {
            const bool filtered = actions.Filtered();
            actions.SetFiltered(false);
            int done = 0;
            for (actions.First(); !actions.Eof(); actions.Next())
                if (actionUids.contains(actions.FieldByName("UID").AsString()) && actions.FieldByName("ST").AsString() == "E")
                    ++done;
            actions.SetFiltered(filtered);
            return done == actionUids.size();
        };
        EXPECT_TRUE(PumpUntil(failed, 10000));
        TearDown();
    }
}

// The password dialog checks the current password on the live session before it changes one.
// A module may take a refused check as the end of the session's login, and a check of the
// administrator's password as a login at that level. Either way the session keeps the level
// it connected with: the next write goes through, and so does a super-administrator change.
TEST_F(ModuleVariantsTest, APasswordCheckLeavesTheSessionItsLevel)
{
    struct Case {
        const char* failedLogin;
        const char* current;    // the current password typed into the dialog
        const char* expected;   // the check's result
    };
    const Case cases[] = {{"keep", "1111", "ADMIN_PASSWORD_NOT_ACCEPTED"}, {"drop", "1111", "ADMIN_PASSWORD_NOT_ACCEPTED"},
                          {"keep", "1234", "ADMIN_PASSWORD_ACCEPTED"},     {"drop", "1234", "ADMIN_PASSWORD_ACCEPTED"},
                          {"drop", "9876", "SUPER_ADMIN_PASSWORD_ACCEPTED"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.failedLogin) + " " + c.current);
        StartVariant("failedLogin", c.failedLogin);
        ASSERT_TRUE(ConnectAndRead("9876"));
        EXPECT_EQ(DialogJob(jtCheckPassword, Digest(c.current)), c.expected);
        EXPECT_EQ(module->AccessLevel(), 2);
        EXPECT_EQ(Settings().AsInteger("ADMIN_PASSWORD_LEVEL"), 2);
        RenameInput("INCF000002", "Back window");
        messages.clear();
        ASSERT_TRUE(Write());
        EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
        EXPECT_EQ(module->Rows("INCF")[1].value(2), "Back window");
        // The super-administrator password changes, and a later check goes by the new one.
        EXPECT_EQ(DialogJob(jtChangePasswords, "PERM:APC2=" + Digest("5555")), "CHANGE_PASSWORD_SUCCESS");
        EXPECT_EQ(module->SuperAdminDigest().toUpper(), Digest("5555").toUpper());
        EXPECT_EQ(DialogJob(jtCheckPassword, Digest("1111")), "ADMIN_PASSWORD_NOT_ACCEPTED");
        EXPECT_EQ(module->AccessLevel(), 2);
        TearDown();
    }
}

// The status snapshot comes in two replies when it is long. Whether the module cuts it between
// two values or inside one, and whether it gives station states with or without their second
// part, the status shows the module's values.
TEST_F(ModuleVariantsTest, TheStatusShowsTheModulesValuesWhereverItsReplyIsCut)
{
    struct Case {
        const char* statusSplit;
        const char* stationState;
        int chunk;
    };
    const Case cases[] = {{"value", "pair", 100}, {"mid", "pair", 100}, {"mid", "bare", 37},
                          {"value", "bare", 37},  {"mid", "pair", 1},   {"mid", "bare", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.statusSplit) + " " + c.stationState + " " + std::to_string(c.chunk));
        Start(QStringLiteral(R"({"variants": {"statusSplit": "%1", "stationState": "%2"}, "link": {"statusChunk": %3}})")
                  .arg(QLatin1String(c.statusSplit), QLatin1String(c.stationState))
                  .arg(c.chunk)
                  .toUtf8()
                  .constData());
        ASSERT_TRUE(ConnectAndRead("9876"));
        module->SetStatus("S1S", "9,0");
        module->SetStatus("S2S", "3,0");
        module->ClearJournal();
        TMemTable& status = *modules->Status->mdModuleStatus();
        modules->Status->GetStatus();
        ASSERT_TRUE(PumpUntil([&] { return !status.IsEmpty() && !status.FieldByName("TID").AsString().isEmpty(); }, 10000))
            << Journal().toStdString();
        EXPECT_EQ(module->Journal().filter("REM:STS2").isEmpty(), c.chunk == 0);
        EXPECT_EQ(status.FieldByName("TID").AsString(), module->Property("ID:UID"));
        EXPECT_EQ(status.FieldByName("FWV").AsString(), module->FirmwareVersion());
        EXPECT_EQ(status.FieldByName("GSMP").AsString(), "Telekom HU");
        EXPECT_EQ(status.FieldByName("S1S").AsInteger(), 9);
        EXPECT_EQ(status.FieldByName("S2S").AsInteger(), 3);
        EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
        TearDown();
    }
}

// A module may take digests in upper case only. The tool's firmware block checks, logins and
// password changes all go through either way (a lower-case digest would not).
TEST_F(ModuleVariantsTest, DigestsPassAModuleThatTakesUpperCaseOnly)
{
    for (const char* variant : {"off", "on"}) {
        SCOPED_TRACE(variant);
        const bool strict = QLatin1String(variant) == QLatin1String("on");
        StartVariant("strictDigests", variant);
        ASSERT_TRUE(ConnectAndRead("9876"));
        const QString file = inst.Root() + "/update.vf4";
        QByteArray image("NVFWV1.00.0.50");
        image.append(QByteArray(4608 - image.size(), '\0'));   // two blocks and a part of one
        TTestInstallation::WriteFile(file, image);
        Main().FirmwareUpload(file);
        ASSERT_TRUE(PumpUntil([&] { return module->RestartCount() == 1; }, 20000)) << Journal().toStdString();
        EXPECT_EQ(module->FirmwareVersion(), "V1.00.0.50");
        EXPECT_EQ(module->UploadedFirmware(), image);
        // The module comes back and the tool logs in again.
        ASSERT_TRUE(PumpUntil([&] {
            return link->Connected() && !link->Connecting() && Settings().AsInteger("READ_WRITE_OPERATION_STATUS") == 0
                   && !link->DataSlot()->HasJob() && module->AccessLevel() == 2;
        }, 30000));
        EXPECT_EQ(Settings().AsInteger("ADMIN_PASSWORD_LEVEL"), 2);
        EXPECT_EQ(ModuleCommand("PROP => PERM:AP1=" + Digest("1234").toLower()), !strict);
        EXPECT_EQ(DialogJob(jtCheckPassword, Digest("1234")), "ADMIN_PASSWORD_ACCEPTED");
        EXPECT_EQ(DialogJob(jtChangePasswords, "PERM:APC1=" + Digest("4321")), "CHANGE_PASSWORD_SUCCESS");
        EXPECT_EQ(module->AdminDigest().toUpper(), Digest("4321").toUpper());
        TearDown();
    }
}

} // namespace
