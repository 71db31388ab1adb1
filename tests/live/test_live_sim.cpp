// End to end: the live modules fed by the real link (USB connector, data slot, information slot)
// from the simulated module.

#include "AppidsDM.h"
#include "Common.Messages.h"
#include "DebugDM.h"
#include "DebugLogDM.h"
#include "EvcfgDM.h"
#include "EventsDM.h"
#include "IncfDM.h"
#include "InevDM.h"
#include "RemoteMonitoringDM.h"
#include "Settings.h"
#include "StatusDM.h"
#include "UevcfgDM.h"
#include "link/LinkSimFixture.h"

#include <QLocale>
#include <QTemporaryDir>

namespace {

class LiveSimTest : public LinkSimTest {
protected:
    // The link to a simulated module whose stream carries the given tags from the start.
    void Connect(const char* overrides = R"({"link": {"slog": "STATE,DEBUG,MSG,GSMA"}})")
    {
        // The C locale keeps formatted numbers such as "12.30 V" the same on every machine;
        // TearDown puts the system locale back.
        QLocale::setDefault(QLocale::c());
        settings = std::make_unique<TSettings>();
        // The settings table gets one posted row, so reads and writes of settings have a record to
        // use.
        settings->mdSettings()->Open();
        settings->mdSettings()->Append();
        settings->mdSettings()->Post();
        status = std::make_unique<TdmStatus>();
        events = std::make_unique<TdmEvents>();
        // The debug module writes its log file into the temporary directory, which the debug test
        // reads back.
        debug = std::make_unique<TdmDebug>(nullptr, logs.path());
        debugLog = std::make_unique<TdmDebugLog>();
        // Every module is localized before it is initialized, as in the event test fixture.
        for (TdmBase* m : std::initializer_list<TdmBase*>{status.get(), events.get(), debug.get(), debugLog.get()}) {
            m->Localize();
            m->Init();
        }
        // MSCL000001 becomes the channel shown in M1; any other channel goes to M2.
        events->FirstChannelUid = [] { return QStringLiteral("MSCL000001"); };

        // The simulated module is started before the data slot is hooked up, and the information
        // slot is created last with handlers that hand the stream to status, debug and events.
        Start(overrides);
        TLiveLink::ConnectDataSlot(slot.get());
        info = std::make_unique<TInformationSlot>(InformationChannelIndex, smInformation, &host);
        info->SetHandlers(LiveInformationHandlers(status.get(), debug.get(), events.get()));
        info->Start();
        // What the module streams before the slot has its channel is lost, as on a real link.
        ASSERT_TRUE(PumpUntil([&] { return info->Channel() != nullptr; }));
    }
    void TearDown() override
    {
        // The data slot is unhooked from the link before the base fixture's teardown runs; the
        // modules are then reset in reverse order of creation.
        TLiveLink::ConnectDataSlot(nullptr);
        LinkSimTest::TearDown();
        debugLog.reset();
        debug.reset();
        events.reset();
        status.reset();
        settings.reset();
        QLocale::setDefault(QLocale::system());
    }

    QString ItemText(const QString& key, const char* field = "ITEM.VALUE.TEXT")
    {
        const TMemTable& l = *status->mdModuleStatus2();
        const QStringList keys = Column(l, "ITEM.KEY");
        const qsizetype i = keys.indexOf(key);
        return i < 0 ? QStringLiteral("<none>") : l.RowValue(int(i), l.FieldByName(QLatin1String(field)).Index()).toString();
    }
    static QStringList Column(const TMemTable& t, const char* field)
    {
        QStringList out;
        // Reads every row the table currently shows, so for the action log only the rows of the
        // selected event.
        const int f = t.FieldByName(QLatin1String(field)).Index();
        for (int r = 0; r < t.RecordCount(); ++r)
            out << t.RowValue(r, f).toString();
        return out;
    }
    // Follows the module's events and waits until the lists are filled.
    void Follow(const char* count)
    {
        events->SetFollowEventsCount(QLatin1String(count));
        events->FollowEventsStart();
        // Waits up to ten seconds until no job is pending and the event grid is released, which
        // happens only when the follow has finished.
        ASSERT_TRUE(PumpUntil([&] { return !slot->HasJob() && !events->mdEvqm()->ControlsDisabled(); }, 10000));
    }
    // What the module holds: event identifiers, and per event its delivery state on a channel.
    QStringList ModuleEvents() const
    {
        QStringList out;
        // The first value of each module row of EVQM is the event identifier.
        for (const QStringList& row : module->Rows("EVQM"))
            out << row.value(0);
        return out;
    }
    QString ModuleDelivery(const QString& event, const QString& channel) const
    {
        // Values 1, 2 and 3 of a module delivery row are event, channel and state; the state goes
        // through the same rule as the list, and an event without a delivery on the channel gives
        // an empty string, as its M column does.
        for (const QStringList& row : module->Rows("MSEVS"))
            if (row.value(1) == event && row.value(2) == channel)
                return TdmEvents::DeliveryState(row.value(3));
        return QString();
    }
    QString EventField(const QString& uid, const char* field)
    {
        const TMemTable& e = *events->mdEvqm();
        const qsizetype i = Column(e, "UID").indexOf(uid);
        return i < 0 ? QStringLiteral("<none>") : e.RowValue(int(i), e.FieldByName(QLatin1String(field)).Index()).toString();
    }
    // Every event of the list carries the module's delivery states.
    void ExpectDeliveriesAsInTheModule()
    {
        for (const QString& uid : Column(*events->mdEvqm(), "UID")) {
            EXPECT_EQ(EventField(uid, "M1"), ModuleDelivery(uid, "MSCL000001")) << uid.toStdString();
            EXPECT_EQ(EventField(uid, "M2"), ModuleDelivery(uid, "MSCL000002")) << uid.toStdString();
        }
    }
    int ModuleActionsOf(const QStringList& eventUids) const
    {
        int n = 0;
        // Value 2 of an action row is its event; the comparison adds 1 for each match.
        for (const QStringList& row : module->Rows("EVEXLOG"))
            n += eventUids.contains(row.value(2));
        return n;
    }

    QTemporaryDir logs;
    std::unique_ptr<TSettings> settings;
    std::unique_ptr<TdmStatus> status;
    std::unique_ptr<TdmEvents> events;
    std::unique_ptr<TdmDebug> debug;
    std::unique_ptr<TdmDebugLog> debugLog;
};

TEST_F(LiveSimTest, SnapshotIsJoinedFromItsContinuationAndDecoded)
{
    Connect();
    status->GetStatus();
    ASSERT_TRUE(PumpUntil([&] { return !slot->HasJob() && status->mdModuleStatus2()->RecordCount() == 20; }));
    // The module's status is longer than one reply.
    EXPECT_EQ(JournalWith("REM:STS").size(), 2);
    EXPECT_EQ(JournalWith("REM:STS2?").size(), 1);
    const TMemTable& row = *status->mdModuleStatus();
    EXPECT_EQ(row.FieldByName("TID").AsString(), "NSP00A7F3C2");
    EXPECT_EQ(row.FieldByName("FWV").AsString(), module->FirmwareVersion());
    // S1S is read back as a number, not as text.
    EXPECT_EQ(row.FieldByName("S1S").AsInteger(), 9);
    EXPECT_EQ(ItemText("PWR"), "12.30 V");
    EXPECT_EQ(ItemText("RFP"), Msg("RssiValue3"));
    EXPECT_EQ(ItemText("ACT"), Msg("StatusItemActEUTRAN"));
    EXPECT_EQ(ItemText("GSMP"), "Telekom HU");
    EXPECT_EQ(ItemText("S2S"), Msg("ServerState4"));
    EXPECT_EQ(ItemText("sarm.01"), Msg("Disarmed"));
    EXPECT_EQ(ItemText("IN1"), Msg("Default"));
    EXPECT_EQ(ItemText("TPv"), Msg("NovaSet_PRO_LTE"));
    EXPECT_EQ(ItemText("SIMID"), module->Property("GSMState:ICCID"));
}

TEST_F(LiveSimTest, StreamedStatusChangesAndTheRelay)
{
    Connect();
    status->GetStatus();
    ASSERT_TRUE(PumpUntil([&] { return status->mdModuleStatus2()->RecordCount() == 20; }));

    // Triggering input 2 is expected to show IN2 as active, stored as 2, with GIPA in status group
    // 3.
    module->TriggerInput(2, true);
    module->SetStatus("GIPA", "10.64.12.99");
    ASSERT_TRUE(PumpUntil([&] { return ItemText("IN2") == Msg("Active") && ItemText("GIPA") != "<none>"; }));
    EXPECT_EQ(status->mdModuleStatus()->FieldByName("IN2").AsInteger(), 2);
    EXPECT_EQ(ItemText("GIPA"), "10.64.12.99");
    EXPECT_EQ(ItemText("GIPA", "GROUP.INDEX"), "3");

    // A value the stream form cannot carry is dropped; what follows it still arrives.
    module->SetStatus("GIPA", "a=b");
    // The GIPA value holding "=" is dropped from the stream, while the SCNT change after it still
    // arrives and is shown with its unit.
    module->SetStatus("SCNT", "5");
    ASSERT_TRUE(PumpUntil([&] { return ItemText("SCNT") == "5 " + Msg("Piece"); }));
    EXPECT_EQ(ItemText("GIPA"), "10.64.12.99");

    // Over USB the module streams the relay's new state.
    Login();
    // After login the relay is switched with one IO:REL1 command, and its new state reaches the
    // list through the stream.
    status->SetOutputState(1, true);
    ASSERT_TRUE(PumpUntil([&] { return ItemText("REL1") == Msg("Active"); }));
    EXPECT_EQ(module->Property("IO:REL1"), "1");
    EXPECT_EQ(JournalWith("IO:REL1").size(), 1);

    // Without administrator rights the stream changes nothing any more.
    settings->SetValue("ADMIN_PASSWORD_LEVEL", 0);
    // With the password level at 0 the streamed SCNT change is ignored; the pump then only waits
    // 300 ms before the old value is checked.
    module->SetStatus("SCNT", "6");
    PumpUntil([] { return false; }, 300);
    EXPECT_EQ(ItemText("SCNT"), "5 " + Msg("Piece"));
}

TEST_F(LiveSimTest, FollowNewestAndAllEventsWithTheirDeliveriesAndActions)
{
    Connect();
    Login();
    const QStringList all = ModuleEvents();
    ASSERT_EQ(all.size(), 7);

    // A count of 10 against seven module events gives all seven, numbered 1 to 7.
    Follow("10");
    EXPECT_EQ(Column(*events->mdEvqm(), "UID"), all);
    EXPECT_EQ(Column(*events->mdEvqm(), "IDX"), QStringList({"1", "2", "3", "4", "5", "6", "7"}));
    ExpectDeliveriesAsInTheModule();
    // The fourth event's delivery on channel 1 is expected to show state 26.
    EXPECT_EQ(EventField(all[3], "M1"), "26");   // the window alarm: no answer on channel 1
    EXPECT_EQ(events->mdEvexLog()->TotalRecordCount(), ModuleActionsOf(all));
    EXPECT_EQ(EventField(all[0], "CCODE"), "1130");
    EXPECT_TRUE(settings->AsBoolean("EVENTS_FOLLOW"));
    EXPECT_EQ(module->StreamTags(), QStringList({"STATE", "DBEV", "DEBUG", "MSG", "GSMA"}));

    // A count of 3 keeps the three newest events, from the fifth on, and only their actions.
    Follow("3");
    EXPECT_EQ(Column(*events->mdEvqm(), "UID"), all.mid(4));
    ExpectDeliveriesAsInTheModule();
    EXPECT_EQ(events->mdEvexLog()->TotalRecordCount(), ModuleActionsOf(all.mid(4)));

    // All events: every table is paged through, the deliveries over several pages.
    module->ClearJournal();
    // The journal is cleared so that the page requests of the full read can be counted: the module
    // holds at least ten deliveries, read in at least three requests.
    Follow("all");
    EXPECT_EQ(Column(*events->mdEvqm(), "UID"), all);
    EXPECT_GE(module->Rows("MSEVS").size(), 10);
    EXPECT_GE(JournalWith("MSEVS::::[+").size(), 3);
    ExpectDeliveriesAsInTheModule();
    EXPECT_EQ(events->mdEvexLog()->TotalRecordCount(), module->Rows("EVEXLOG").size());

    // The action log shows the actions of the selected event.
    events->mdEvqm()->Locate("UID", all[0]);
    // After selecting the first event the log lists one row per module action of that event.
    EXPECT_EQ(Column(*events->mdEvexLog(), "EVQ_UID"), QStringList(ModuleActionsOf({all[0]}), all[0]));
}

TEST_F(LiveSimTest, LiveEventsAreAddedModifiedAndDropped)
{
    // Room for one more event: the second new one pushes the oldest out of the module's ring.
    Connect(R"({"link": {"slog": "STATE"}, "tables": {"EVQM": {"capacity": 8, "rows": []}}})");
    // The stream starts with STATE only, so DBEV arrives only after the follow adds it.
    Login();
    Follow("all");
    const QStringList before = ModuleEvents();
    ASSERT_EQ(before.size(), 7);

    // The new event comes in with "?" deliveries on both channels, IDX 8 and two new actions.
    const QString uid = module->TriggerInput(1, true);
    ASSERT_TRUE(PumpUntil([&] { return EventField(uid, "M2") == "?"; }));
    EXPECT_EQ(EventField(uid, "M1"), "?");
    EXPECT_EQ(EventField(uid, "IDX"), "8");
    EXPECT_EQ(EventField(uid, "CCODE"), "1130");
    events->mdEvqm()->Locate("UID", uid);
    ASSERT_TRUE(PumpUntil([&] { return events->mdEvexLog()->RecordCount() == 2; }));
    EXPECT_EQ(Column(*events->mdEvexLog(), "ST_DISPLAY"), QStringList({Msg("New"), Msg("New")}));

    // Delivery results and an action result set in the module reach the list as mod messages, with
    // the selection left on the new event.
    ASSERT_TRUE(module->SetDeliveryResult(uid, 1, "2"));
    ASSERT_TRUE(module->SetDeliveryResult(uid, 2, "24"));
    const QString action = Column(*events->mdEvexLog(), "UID").first();
    ASSERT_TRUE(module->SetActionResult(action, "*"));
    ASSERT_TRUE(PumpUntil([&] { return EventField(uid, "M2") == "24" && EventField(uid, "M1") == "2"; }));
    ASSERT_TRUE(PumpUntil([&] { return Column(*events->mdEvexLog(), "ST").first() == "*"; }));
    EXPECT_EQ(Column(*events->mdEvexLog(), "ST_DISPLAY").first(), Msg("Successful"));
    // The user's selection did not move while the stream changed the lists.
    EXPECT_EQ(events->mdEvqm()->FieldByName("UID").AsString(), uid);

    // The second new event goes beyond the module's capacity of eight, pushing out the oldest
    // event; the list drops it as well and then matches the module.
    const QString second = module->TriggerInput(2, true);
    ASSERT_TRUE(PumpUntil([&] { return EventField(second, "M1") == "?" && EventField(second, "M2") == "?"; }));
    ASSERT_TRUE(PumpUntil([&] { return EventField(before[0], "UID") == "<none>"; }));
    EXPECT_EQ(Column(*events->mdEvqm(), "UID"), ModuleEvents());
    ExpectDeliveriesAsInTheModule();
}

TEST_F(LiveSimTest, EventsAndStationsAreNamedThroughTheConfigurationTables)
{
    Connect();
    Login();
    // The configuration tables as a read leaves them.
    TdmIncf incf;
    // The input events module is constructed with the input configuration it reads from.
    TdmInev inev(incf);
    TdmEvcfg evcfg;
    TdmUevcfg uevcfg;
    TdmAppids appids;
    TdmRemoteMonitoring monitoring;
    // Each configuration module is initialized and filled with the module's rows as a read would
    // leave them.
    const std::pair<TdmBase*, const char*> tables[] = {
        {&incf, "INCF"}, {&inev, "INEV"}, {&evcfg, "EVCFG"}, {&uevcfg, "UEVCFG"}, {&appids, "APPIDS"}};
    for (const auto& [m, table] : tables) {
        m->Init();
        for (const QString& row : ModuleRows(QLatin1String(table)))
            m->AddRecord(row);
    }
    monitoring.Init();
    for (const char* table : {"REPSCH", "MSCL"})
        for (const QString& row : ModuleRows(QLatin1String(table)))
            ASSERT_TRUE(monitoring.AddRecordTo(QLatin1String(table), row));
    // The lookups are wired in only after the tables are filled, so events and status names come
    // from them.
    ConnectConfigurationLookups(status.get(), events.get());

    Follow("10");
    const QStringList all = ModuleEvents();
    // The front door alarm: the input event's name and, as reference, the input's name.
    EXPECT_EQ(EventField(all[0], "EV_UID.DISPLAY"), "Front door Alarm");
    // The display joins the input's name with the alarm text, and the reference is the input's
    // name.
    EXPECT_EQ(EventField(all[0], "EV_UID.REFERENCE"), "Front door");
    EXPECT_EQ(EventField(all[0], "EV_UID.CTYPE"), "1");
    EXPECT_EQ(EventField(all[1], "EV_UID.CTYPE"), "3");
    // The arm command came from a registered phone.
    EXPECT_EQ(EventField(all[2], "EV_TBL"), "UEVCFG");
    // An event from UEVCFG gets a name, and its user is named after the registered phone.
    EXPECT_FALSE(EventField(all[2], "EV_UID.DISPLAY").isEmpty());
    EXPECT_TRUE(EventField(all[2], "USR_UID.DISPLAY").startsWith("Anna phone"));
    ExpectDeliveriesAsInTheModule();

    status->GetStatus();
    ASSERT_TRUE(PumpUntil([&] { return status->mdModuleStatus2()->RecordCount() == 20; }));
    // The station captions are expected to come from the monitoring tables loaded above.
    EXPECT_EQ(ItemText("S1S", "ITEM.CAPTION"), "Central station");
    EXPECT_EQ(ItemText("S2S", "ITEM.CAPTION"), "Backup station");
}

TEST_F(LiveSimTest, DebugMessagesFromTheStreamAndTheStoredLog)
{
    Connect();
    // GSMB is not among the streamed tags, so only the MSG and GSMA lines reach the debug list, as
    // types 1 and 2.
    module->EmitDebug("MSG", "hello");
    module->EmitDebug("GSMB", "never routed");
    module->EmitDebug("GSMA", "AT+CSQ");
    ASSERT_TRUE(PumpUntil([&] { return debug->mdDebug()->RecordCount() == 2; }));
    const TMemTable& d = *debug->mdDebug();
    EXPECT_EQ(Column(d, "TYPE"), QStringList({"1", "2"}));
    EXPECT_EQ(Column(d, "EVENT"), QStringList({"hello", "AT+CSQ"}));
    const QStringList ids = Column(d, "IDENTIFIER");
    EXPECT_GT(ids[0].toInt(), 0);
    // The skipped GSMB line still took a number, so the identifiers differ by 2.
    EXPECT_EQ(ids[1].toInt(), ids[0].toInt() + 2);   // the GSMB line in between had its number
    // Flushing writes the buffered lines so the file can be read; the unrouted line must not be in
    // it.
    debug->ModuleLogger()->FlushNow();
    QFile file(debug->ModuleLogger()->CurrentFileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString written = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(written.contains("MSG: (" + ids[0] + ")hello"));
    EXPECT_FALSE(written.contains("never routed"));

    // The stored log, newest ten and then all of it, two rows per exchange.
    Login();
    // The stored debug log is read after login; the module must hold more than twenty rows so that
    // the newest ten are a true subset.
    const QList<QStringList> stored = module->Rows("DEBLOG");
    ASSERT_GT(stored.size(), 20);
    module->ClearJournal();
    debugLog->GetDebugLog("10");
    ASSERT_TRUE(PumpUntil([&] { return !slot->HasJob() && !debugLog->mdDebugLog()->ControlsDisabled(); }, 10000));
    // The newest ten rows are expected in five backward page requests, two rows per exchange.
    EXPECT_EQ(JournalWith("DEBLOG::::[-").size(), 5);
    QStringList expected;
    // The ten expected texts are the last ten stored rows in order, and the last timestamp is that
    // of the newest row.
    for (const QStringList& row : stored.mid(stored.size() - 10))
        expected << row.value(1);
    EXPECT_EQ(Column(*debugLog->mdDebugLog(), "TEXT"), expected);
    EXPECT_EQ(Column(*debugLog->mdDebugLog(), "TIMESTAMP").last(), stored.last().value(0));

    debugLog->GetDebugLog("all");
    ASSERT_TRUE(PumpUntil([&] { return !slot->HasJob() && !debugLog->mdDebugLog()->ControlsDisabled(); }, 10000));
    EXPECT_EQ(debugLog->mdDebugLog()->RecordCount(), module->Rows("DEBLOG").size());
}

} // namespace
