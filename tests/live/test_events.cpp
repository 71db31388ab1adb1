// The event module on its own: record handlers, names from the configuration tables, delivery
// and action states, the action-log filter, DBEV messages, the bounds and the follow jobs.

#include "Common.Messages.h"
#include "EventsDM.h"
#include "LiveTestSupport.h"

#include <QSignalSpy>

namespace {

// Separates the table name from the record text in each line a follow job returns, as the lines
// built in FollowStartReadsAndFillsTheLists show.
const QChar ETX(0x03);

// Record texts as the module sends them (value 0 the row index).
QString Record(int index, const QStringList& values)
{
    // The index comes first and every value is wrapped in angle brackets after it, so Record(0,
    // {"A", "B"}) gives "<0><A><B>"; an empty value still gives "<>", which is how the refused
    // record below has an empty identifier.
    QString text = QStringLiteral("<%1>").arg(index);
    for (const QString& v : values)
        text += QLatin1Char('<') + v + QLatin1Char('>');
    return text;
}
// Builds a full event record of ten values: identifier, seconds since the epoch, event table and
// identifier, user table and identifier, contact identifier, delivery and action references, and a
// trailing "0".
QString Event(const QString& uid, const QString& evTable = "INEV", const QString& evUid = "INEV000001",
              const QString& code = "1130", const QString& userTable = QString(), const QString& userUid = QString())
{
    // The code is spliced into the seventh value between a fixed prefix and suffix, so the default
    // gives "471118113001001"; the tests expect CCODE to be the four characters after the
    // six-character prefix, "1130" here.
    return Record(0, {uid, "1765530000", evTable, evUid, userTable, userUid, "471118" + code + "01001", "MSEVS00001",
                      "EVEXL00001", "0"});
}
QString Delivery(const QString& uid, const QString& event, const QString& channel, const QString& state)
{
    // Six values: identifier, the event it belongs to, channel, delivery state, a zero and a
    // timestamp; the channel decides whether the state lands in M1 or M2.
    return Record(0, {uid, event, channel, state, "0", "1765530000"});
}
QString Action(const QString& uid, const QString& event, const QString& state = "0", const QString& exUid = "EVCFGX0002")
{
    // Every action names APPID00001 of APPIDS as recipient, so REC_UID is the same for all of
    // them; the state is the sixth value and the executor the second.
    return Record(0, {uid, exUid, event, "APPIDS", "APPID00001", state, "0", "EVCFGEX"});
}
// A DBEV information: "(n)TABLE$op$uid" and, for add and mod, "$data".
QString Dbev(const QString& table, const QString& op, const QString& uid, const QString& data = QString())
{
    // The counter is static, so it keeps counting across every Dbev call of the whole run,
    // including those made while building the malformed list; no test depends on its value.
    static int n = 0;
    // The multi-argument arg fills %2 to %4 in one pass, so the first call Dbev("EVQM", "del",
    // "X") gives "(1)EVQM$del$X".
    QString info = QStringLiteral("(%1)%2$%3$%4").arg(++n).arg(table, op, uid);
    // Only a null data string leaves the data part out; an empty but non-null string would still
    // append a trailing "$".
    if (!data.isNull())
        info += QLatin1Char('$') + data;
    return info;
}
// The data part of an "add": the record's values without the index.
QString AddData(const QString& record) { return record.mid(record.indexOf('>') + 1); }

// Each test gets a fresh event module whose naming callbacks are the fixed lambdas below, so every
// display text expected in the tests traces back to them.
class EventsTest : public LiveTest {
protected:
    void SetUp() override
    {
        LiveTest::SetUp();
        events = std::make_unique<TdmEvents>();
        // Describers are registered per event table, INEV and EVCFG; an event of any other table,
        // such as XYZ below, gets empty display, type and reference.
        events->SetEventDescriber("INEV", [](const QString& uid) {
            return TEventParameters{"Alarm of " + uid, "1", "Front door"};
        });
        events->SetEventDescriber("EVCFG", [](const QString& uid) {
            return TEventParameters{"System " + uid, "13", Msg("AlarmSystem")};
        });
        // APPID00001 is described as "Anna phone" with reference "Owner", any other device as
        // "Hall tablet" with no reference; the tests expect the list to join name and reference as
        // "Anna phone / Owner".
        events->DescribeDevice = [](const QString& uid) {
            return uid == "APPID00001" ? TEventParameters{"Anna phone", "", "Owner"} : TEventParameters{"Hall tablet", "", ""};
        };
        // Only EVCFGX0002 has a name; every other executor shows "?".
        events->GetEvexName = [](const QString& uid) { return uid == "EVCFGX0002" ? QStringLiteral("Push to Anna") : QStringLiteral("?"); };
        // Deliveries on the channel returned here go to the M1 and MSEVS1_UID columns, those on
        // any other channel to M2 and MSEVS2_UID.
        events->FirstChannelUid = [] { return QStringLiteral("MSCL000001"); };
        // Collects each message the module would show as a pair of the message type as a number
        // and its text.
        events->ShowMessage = [this](TMessageType type, const QString& text) { shown << qMakePair(int(type), text); };
        events->Localize();
        events->Init();
    }
    void TearDown() override
    {
        // The module is destroyed before the base fixture tears down, the reverse of the order in
        // SetUp.
        events.reset();
        LiveTest::TearDown();
    }

    TMemTable& E() { return *events->mdEvqm(); }
    TMemTable& A() { return *events->mdEvexLog(); }
    // Every live message is fed in as if it arrived under the DBEV information tag.
    void Receive(const QString& info) { events->ReceiveEvents("DBEV", info); }
    // Moves to an event and reads one of its fields.
    QString Field(const QString& uid, const char* field)
    {
        // A missing identifier fails the test but the read still goes on, returning the field of
        // whatever row is current; moving the cursor also refilters the action log while filtering
        // on scroll is on.
        EXPECT_TRUE(E().Locate("UID", uid)) << uid.toStdString();
        return E().FieldByName(QLatin1String(field)).AsString();
    }
    void AddEvents(int first, int count)
    {
        // Identifiers are EVQM followed by six zero-padded digits, so AddEvents(1, 2) appends
        // EVQM000001 and EVQM000002.
        for (int i = first; i < first + count; ++i)
            events->AppendEvqm(Event(QStringLiteral("EVQM%1").arg(i, 6, 10, QLatin1Char('0'))));
    }

    std::unique_ptr<TdmEvents> events;
    QList<QPair<int, QString>> shown;
};

TEST_F(EventsTest, EventRecordIsDecodedAndNamed)
{
    events->AppendEvqm(Event("EVQM000007", "INEV", "INEV000001", "1130", "APPIDS", "APPID00001"));
    ASSERT_EQ(E().RecordCount(), 1);
    EXPECT_EQ(E().FieldByName("UID").AsString(), "EVQM000007");
    // IDX is a running number the module assigns, not the record's own index, which is always 0
    // here.
    EXPECT_EQ(E().FieldByName("IDX").AsInteger(), 1);
    EXPECT_EQ(E().FieldByName("CID").AsString(), "471118113001001");
    EXPECT_EQ(E().FieldByName("CCODE").AsString(), "1130");
    EXPECT_EQ(E().FieldByName("TSTAMP").AsDateTime(), QDateTime::fromSecsSinceEpoch(1765530000));
    // The timestamp is read as seconds since the epoch and kept in local time.
    EXPECT_EQ(E().FieldByName("TSTAMP").AsDateTime().timeSpec(), Qt::LocalTime);
    EXPECT_EQ(E().FieldByName("EV_UID.DISPLAY").AsString(), "Alarm of INEV000001");
    EXPECT_EQ(E().FieldByName("EV_UID.CTYPE").AsString(), "1");
    EXPECT_EQ(E().FieldByName("EV_UID.REFERENCE").AsString(), "Front door");
    EXPECT_EQ(E().FieldByName("USR_UID.DISPLAY").AsString(), "Anna phone / Owner");
    EXPECT_EQ(E().FieldByName("MSEVD").AsString(), "EVEXL00001");   // value 9, shown as received
    EXPECT_EQ(E().FieldByName("EVEXD").AsString(), "0");

    // A device without a reference, an event of a table that describes nothing, no time.
    events->AppendEvqm(Record(0, {"EVQM000008", "soon", "XYZ", "XYZ0000001", "APPIDS", "APPID00002", "471118160201000"}));
    // The record above has only seven values, a timestamp that is not a number and a table with no
    // describer: the device lookup falls back to the name without reference, TSTAMP is null and
    // the event names are empty.
    EXPECT_EQ(E().FieldByName("USR_UID.DISPLAY").AsString(), "Hall tablet");
    EXPECT_EQ(E().FieldByName("CCODE").AsString(), "1602");
    EXPECT_EQ(E().FieldByName("EV_UID.DISPLAY").AsString(), "");
    EXPECT_EQ(E().FieldByName("EV_UID.CTYPE").AsString(), "");
    EXPECT_EQ(E().FieldByName("EV_UID.REFERENCE").AsString(), "");
    EXPECT_TRUE(E().FieldByName("TSTAMP").IsNull());
    EXPECT_EQ(E().FieldByName("IDX").AsInteger(), 2);
    // Columns the record does not have stay empty.
    EXPECT_EQ(E().FieldByName("EVEXD").AsString(), "");

    // A user that is not a device gets no device name.
    events->AppendEvqm(Event("EVQM000009", "EVCFG", "EVCFG00003", "1401", "HMUSR", "HMUSR00001"));
    // The user table HMUSR is not APPIDS, so no device name is looked up even though the user
    // identifier is set.
    EXPECT_EQ(E().FieldByName("USR_UID.DISPLAY").AsString(), "");
    EXPECT_EQ(E().FieldByName("EV_UID.CTYPE").AsString(), "13");

    // A record without identifier is refused and logged.
    events->AppendEvqm("<0><><1765530000>");
    // The refused record does not count toward the rows and is logged once under the module's
    // name.
    EXPECT_EQ(E().RecordCount(), 3);
    EXPECT_EQ(log.Count("AppendEvqm (dmEvents)"), 1);
}

TEST_F(EventsTest, DeliveriesGoToTheirChannelThroughTheStateRule)
{
    AddEvents(1, 2);
    struct Case {
        const char* channel;
        const char* state;
        const char* field;
        const char* shown;
    };
    // States 2, 10, 20 and 29 are shown as received; 22, an empty state, "?" and "2x" all end up
    // as "?". Each case overwrites the same event's column, so the checks see the latest delivery
    // only.
    const Case cases[] = {{"MSCL000001", "2", "M1", "2"},   {"MSCL000002", "10", "M2", "10"}, {"MSCL000001", "22", "M1", "?"},
                          {"MSCL000002", "20", "M2", "20"}, {"MSCL000001", "", "M1", "?"},    {"MSCL000001", "?", "M1", "?"},
                          {"MSCL000002", "29", "M2", "29"}, {"MSCL000002", "2x", "M2", "?"}};
    int n = 0;
    for (const Case& c : cases) {
        const QString uid = QStringLiteral("MSEVS%1").arg(++n, 5, 10, QLatin1Char('0'));
        events->AppendMsevs(Delivery(uid, "EVQM000001", c.channel, c.state));
        EXPECT_EQ(Field("EVQM000001", c.field), c.shown) << c.state;
        // The delivery identifier column follows the channel as well, taking the second character
        // of M1 or M2 to pick the slot.
        EXPECT_EQ(Field("EVQM000001", c.field[1] == '1' ? "MSEVS1_UID" : "MSEVS2_UID"), uid);
    }
    // None of the deliveries named EVQM000002, so its channel column stays empty.
    EXPECT_EQ(Field("EVQM000002", "M1"), "");
    // A delivery of an event not in the list is ignored.
    const QByteArray before = Snapshot(E());
    // The snapshot shows that a delivery of an unknown event, and a record holding nothing but an
    // identifier, leave every row untouched.
    events->AppendMsevs(Delivery("MSEVS00099", "EVQM000099", "MSCL000001", "2"));
    events->AppendMsevs("<0><MSEVS00100>");
    EXPECT_EQ(Snapshot(E()), before);
}

TEST_F(EventsTest, ActionLogShowsTheActionsOfTheSelectedEvent)
{
    AddEvents(1, 3);
    events->AppendEvexlog(Action("EVEXL00001", "EVQM000001", "*"));
    events->AppendEvexlog(Action("EVEXL00002", "EVQM000002", "E", "EVCFGX0009"));
    events->AppendEvexlog(Action("EVEXL00003", "EVQM000002", "1"));
    // The total counts all actions, whichever event is selected.
    EXPECT_EQ(A().TotalRecordCount(), 3);

    E().Locate("UID", "EVQM000002");
    EXPECT_EQ(Column(A(), "UID"), QStringList({"EVEXL00002", "EVEXL00003"}));
    EXPECT_EQ(Column(A(), "ST_DISPLAY"), QStringList({Msg("Unsuccessful"), Msg("InProgress")}));
    // EVCFGX0009 is not known to the name callback, so its executor shows "?".
    EXPECT_EQ(Column(A(), "EX_UID_DISPLAY"), QStringList({"?", "Push to Anna"}));
    EXPECT_EQ(Column(A(), "REC_UID"), QStringList({"APPID00001", "APPID00001"}));
    E().Locate("UID", "EVQM000001");
    EXPECT_EQ(Column(A(), "UID"), QStringList({"EVEXL00001"}));
    E().Locate("UID", "EVQM000003");
    // An event with no actions leaves the filtered log empty rather than unfiltered.
    EXPECT_TRUE(Column(A(), "UID").isEmpty());

    // Switched off, moving no longer filters.
    events->SetDoAfterScroll(false);
    // The filter stays on the event last selected, EVQM000003, which has no actions, so the log
    // stays empty after the move.
    E().Locate("UID", "EVQM000002");
    EXPECT_TRUE(Column(A(), "UID").isEmpty());

    // An action of an earlier event is kept in event order.
    events->AppendEvexlog(Action("EVEXL00004", "EVQM000001"));
    // Unfiltered, the new action of EVQM000001 sits before those of EVQM000002 instead of at the
    // end.
    A().SetFiltered(false);
    EXPECT_EQ(Column(A(), "EVQ_UID"), QStringList({"EVQM000001", "EVQM000001", "EVQM000002", "EVQM000002"}));
}

TEST_F(EventsTest, ActionStates)
{
    // An empty state gives an empty text; any state not in the table, such as "Q", gives the
    // fallback passed in.
    const std::pair<const char*, QString> cases[] = {{"", ""},
                                                     {"0", Msg("New")},
                                                     {"1", Msg("InProgress")},
                                                     {"*", Msg("Successful")},
                                                     {"E", Msg("Unsuccessful")},
                                                     {"T", Msg("TimeOut")},
                                                     {"S", Msg("Stopped")},
                                                     {"Q", "was"}};
    for (const auto& [state, text] : cases)
        EXPECT_EQ(TdmEvents::ActionStateText(QLatin1String(state), "was"), text) << state;
}

TEST_F(EventsTest, LiveAddModAndDelete)
{
    // One EventsChanged signal is expected for each of the five adds below.
    QSignalSpy changed(events.get(), &TdmEvents::EventsChanged);
    const QString event = Event("EVQM000010");
    Receive(Dbev("EVQM", "add", "EVQM000010", AddData(event)));
    // A delivery state of "?" is shown as "?", so M1 and M2 show that a delivery exists but has no
    // result yet.
    Receive(Dbev("MSEVS", "add", "MSEVS00020", AddData(Delivery("MSEVS00020", "EVQM000010", "MSCL000001", "?"))));
    Receive(Dbev("MSEVS", "add", "MSEVS00021", AddData(Delivery("MSEVS00021", "EVQM000010", "MSCL000002", "?"))));
    Receive(Dbev("EVEXLOG", "add", "EVEXL00030", AddData(Action("EVEXL00030", "EVQM000010"))));
    Receive(Dbev("EVEXLOG", "add", "EVEXL00031", AddData(Action("EVEXL00031", "EVQM000010"))));
    ASSERT_EQ(E().RecordCount(), 1);
    EXPECT_EQ(Field("EVQM000010", "CCODE"), "1130");
    EXPECT_EQ(Field("EVQM000010", "M1"), "?");
    EXPECT_EQ(Field("EVQM000010", "MSEVS2_UID"), "MSEVS00021");
    EXPECT_EQ(Column(A(), "ST_DISPLAY"), QStringList({Msg("New"), Msg("New")}));
    EXPECT_EQ(changed.count(), 5);

    // "mod": the named field of that row only.
    Receive(Dbev("MSEVS", "mod", "MSEVS00021", ":<st=10>:"));
    // A mod carries ":<field=value>:" and changes that field of the matching row only; "22" is not
    // a state the rule lets through, so M1 stays "?".
    Receive(Dbev("MSEVS", "mod", "MSEVS00020", ":<st=22>:"));
    Receive(Dbev("MSEVS", "mod", "MSEVS00020", ":<cnt=3>:"));   // not a state: nothing shown changes
    EXPECT_EQ(Field("EVQM000010", "M2"), "10");
    EXPECT_EQ(Field("EVQM000010", "M1"), "?");
    A().SetFiltered(false);
    A().SetFiltered(true);
    // The columns the state change must not touch are taken as a baseline, in filtered order.
    const QStringList before = Column(A(), "REC_TBL") + Column(A(), "EX_UID") + Column(A(), "CNT");
    Receive(Dbev("EVEXLOG", "mod", "EVEXL00031", ":<st=*>:"));
    EXPECT_EQ(Column(A(), "ST"), QStringList({"0", "*"}));
    EXPECT_EQ(Column(A(), "ST_DISPLAY"), QStringList({Msg("New"), Msg("Successful")}));
    EXPECT_EQ(Column(A(), "REC_TBL") + Column(A(), "EX_UID") + Column(A(), "CNT"), before);
    Receive(Dbev("EVQM", "mod", "EVQM000010", ":<evexd=1>:"));
    EXPECT_EQ(Field("EVQM000010", "EVEXD"), "1");
    // Changing the event identifier reruns the INEV describer, so the display name follows the new
    // identifier.
    Receive(Dbev("EVQM", "mod", "EVQM000010", ":<ev_uid=INEV000003>:"));
    EXPECT_EQ(Field("EVQM000010", "EV_UID.DISPLAY"), "Alarm of INEV000003");

    // "del": actions, then the event.
    Receive(Dbev("EVEXLOG", "del", "EVEXL00030"));
    // Deleting one action leaves the other, checked unfiltered so the result does not depend on
    // the selection.
    A().SetFiltered(false);
    EXPECT_EQ(Column(A(), "UID"), QStringList({"EVEXL00031"}));
    A().SetFiltered(true);
    Receive(Dbev("EVQM", "del", "EVQM000010"));
    EXPECT_EQ(E().RecordCount(), 0);
}

TEST_F(EventsTest, MessagesThatMatchNothingOrAreMalformedChangeNothing)
{
    AddEvents(1, 3);
    events->AppendMsevs(Delivery("MSEVS00001", "EVQM000002", "MSCL000001", "2"));
    events->AppendEvexlog(Action("EVEXL00001", "EVQM000002"));
    E().Locate("UID", "EVQM000002");
    const QByteArray e = Snapshot(E()), a = Snapshot(A());
    const int idx = E().FieldByName("IDX").AsInteger();
    // Each message below must leave both tables and the selection as they were; building the list
    // also advances the Dbev counter.
    const QString malformed[] = {
        Dbev("EVQM", "del", "EVQM000099"),                 // not in the table
        Dbev("EVEXLOG", "del", "EVEXL00099"),
        Dbev("MSEVS", "del", "MSEVS00001"),                // a delivery row is no event
        Dbev("EVQM", "add", "EVQM000050"),                 // no data
        Dbev("EVQM", "mod", "EVQM000002"),                 // no data
        Dbev("EVQM", "mod", "EVQM000099", ":<evexd=1>:"),  // not in the table
        Dbev("EVQM", "mod", "EVQM000002", ":<nosuch=1>:"), // no such column
        Dbev("EVQM", "mod", "EVQM000002", ":<uid=EVQM000077>:"),
        Dbev("EVQM", "mod", "EVQM000002", ":<idx=abc>:"),  // the field refuses the value
        Dbev("EVQM", "mod", "EVQM000002", "no equals sign"),
        Dbev("MSEVS", "mod", "MSEVS00077", ":<st=2>:"),
        Dbev("MSEVS", "mod", "", ":<st=2>:"),              // no identifier: events without deliveries
        Dbev("EVEXLOG", "mod", "EVEXL00077", ":<st=*>:"),
        Dbev("EVEXLOG", "mod", "EVEXL00001", ":<nosuch=1>:"),
        Dbev("EVQM", "copy", "EVQM000002", "x"),
        Dbev("STATE", "add", "X", "<1>"),                  // not an event table
        "(1)EVQM$add",                                      // fewer than three parts
        "EVQM",
        "",
        Dbev("EVQM", "add", "", "<><1>"),                 // "$$" is one "$": an add without data
    };
    for (const QString& m : malformed) {
        Receive(m);
        EXPECT_EQ(Snapshot(E()), e) << m.toStdString();
        EXPECT_EQ(Snapshot(A()), a) << m.toStdString();
        // Neither table is left in an edit or insert state by a refused message.
        EXPECT_EQ(E().State(), TDataSetState::dsBrowse);
        EXPECT_EQ(A().State(), TDataSetState::dsBrowse);
    }
    EXPECT_EQ(E().FieldByName("UID").AsString(), "EVQM000002");
    EXPECT_EQ(E().FieldByName("IDX").AsInteger(), idx);
    // Exactly two of the messages above are logged as ignored for lacking data.
    EXPECT_EQ(log.Count("Ignored, no data: "), 2);
}

TEST_F(EventsTest, DbevMessagesAreTakenApart)
{
    TdmEvents::TDbev m;
    // The "(12)" prefix is dropped and the fourth part is the data; Parts counts the parts found,
    // data included.
    ASSERT_TRUE(TdmEvents::ParseDbev("(12)EVQM$add$EVQM000001$<EVQM000001><17>", m));
    EXPECT_EQ(m.Table, "EVQM");
    EXPECT_EQ(m.Operation, "add");
    EXPECT_EQ(m.Uid, "EVQM000001");
    EXPECT_EQ(m.Data, "<EVQM000001><17>");
    EXPECT_EQ(m.Parts, 4);
    // A doubled "$" is one separator, and a "$" inside the data stays in it.
    ASSERT_TRUE(TdmEvents::ParseDbev("(3)EVEXLOG$$mod$EVEXL00001$:<st=*>:$more", m));
    // Data is everything after the third separator, so a later "$" stays in it.
    EXPECT_EQ(m.Operation, "mod");
    EXPECT_EQ(m.Data, ":<st=*>:$more");
    // A message without the numbered prefix is still accepted.
    ASSERT_TRUE(TdmEvents::ParseDbev("MSEVS$del$MSEVS00001", m));
    EXPECT_EQ(m.Table, "MSEVS");
    EXPECT_EQ(m.Parts, 3);
    // Two parts are too few, so parsing fails.
    EXPECT_FALSE(TdmEvents::ParseDbev("(1)EVQM$del", m));
}

TEST_F(EventsTest, EventListKeepsTheSettingsBoundDroppingTheSmallestIdentifier)
{
    // The setting bounds the event list at twenty rows.
    Set("EVENTS_MAX_COUNT", 20);
    // Out of order: the list is kept sorted by identifier.
    AddEvents(11, 10);
    // Inserting EVQM000011 to EVQM000020 before EVQM000001 to EVQM000010 still leaves EVQM000001
    // first.
    AddEvents(1, 10);
    ASSERT_EQ(E().RecordCount(), 20);
    EXPECT_EQ(Column(E(), "UID").first(), "EVQM000001");
    events->AppendEvqm(Event("EVQM000021"));
    // The twenty-first event pushes out the smallest identifier, EVQM000001, not the one added
    // first.
    EXPECT_EQ(E().RecordCount(), 20);
    const QStringList uids = Column(E(), "UID");
    EXPECT_EQ(uids.first(), "EVQM000002");
    EXPECT_EQ(uids.last(), "EVQM000021");
    QStringList sorted = uids;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(uids, sorted);

    // An event already listed (read and streamed both) is updated, not added again.
    const int idx = Field("EVQM000015", "IDX").toInt();
    // The repeated identifier keeps its row and IDX and takes the new event's table, so its name
    // comes from the EVCFG describer.
    events->AppendEvqm(Event("EVQM000015", "EVCFG", "EVCFG00001"));
    EXPECT_EQ(E().RecordCount(), 20);
    EXPECT_EQ(Field("EVQM000015", "IDX").toInt(), idx);
    EXPECT_EQ(Field("EVQM000015", "EV_UID.DISPLAY"), "System EVCFG00001");
    EXPECT_EQ(Column(E(), "UID").first(), "EVQM000002");
}

TEST_F(EventsTest, BothListsNeverExceedAThousandRows)
{
    Set("EVENTS_MAX_COUNT", 5000);
    // MaxRows caps the list even when the setting allows more; the five smallest identifiers are
    // dropped, leaving EVQM000006 first.
    AddEvents(1, TdmEvents::MaxRows + 5);
    EXPECT_EQ(E().RecordCount(), TdmEvents::MaxRows);
    EXPECT_EQ(Column(E(), "UID").first(), "EVQM000006");
    // One action more than MaxRows drops the oldest, so EVEXL00002 comes first; all of them name
    // EVQM001005, and TotalRecordCount counts them regardless of the filter.
    for (int i = 1; i <= TdmEvents::MaxRows + 1; ++i)
        events->AppendEvexlog(Action(QStringLiteral("EVEXL%1").arg(i, 5, 10, QLatin1Char('0')), "EVQM001005"));
    EXPECT_EQ(A().TotalRecordCount(), TdmEvents::MaxRows);
    A().SetFiltered(false);
    EXPECT_EQ(Column(A(), "UID").first(), "EVEXL00002");
}

TEST_F(EventsTest, SelectedEventStaysSelectedWhileTheStreamChangesTheList)
{
    AddEvents(1, 5);
    events->AppendEvexlog(Action("EVEXL00001", "EVQM000003"));
    E().Locate("UID", "EVQM000003");
    // An add, a delivery of another event and the deletion of another event all leave the cursor
    // and the filtered log on EVQM000003.
    Receive(Dbev("EVQM", "add", "EVQM000006", AddData(Event("EVQM000006"))));
    Receive(Dbev("MSEVS", "add", "MSEVS00009", AddData(Delivery("MSEVS00009", "EVQM000005", "MSCL000001", "?"))));
    Receive(Dbev("EVQM", "del", "EVQM000001"));
    EXPECT_EQ(E().FieldByName("UID").AsString(), "EVQM000003");
    EXPECT_EQ(Column(A(), "UID"), QStringList({"EVEXL00001"}));
    // Deleting the selected event moves on, and the action log follows.
    Receive(Dbev("EVQM", "del", "EVQM000003"));
    // The cursor moves to a neighbouring row; the log then filters on it, and that event has no
    // actions.
    EXPECT_NE(E().FieldByName("UID").AsString(), "EVQM000003");
    EXPECT_TRUE(Column(A(), "UID").isEmpty());
}

TEST_F(EventsTest, FollowStartReadsAndFillsTheLists)
{
    AddEvents(1, 2);
    // With both switches on the follow keeps STATE, DEBUG, MSG and GSMA in the stream and adds
    // DBEV.
    Set("ENABLE_STATUS", true);
    Set("ENABLE_LOG", true);
    events->SetFollowEventsCount("20");
    // Starting sets EVENTS_FOLLOW and queues a single follow job whose filter is the count set
    // just before.
    events->FollowEventsStart();
    EXPECT_TRUE(settings->AsBoolean("EVENTS_FOLLOW"));
    ASSERT_EQ(jobs.size(), 1u);
    const TJob& job = jobs[0];
    EXPECT_EQ(job.JobType, jtFollow);
    EXPECT_EQ(job.Todo, "SLOG:ENABLED=STATE,DBEV,DEBUG,MSG,GSMA");
    EXPECT_EQ(job.Filter, "20");
    EXPECT_EQ(job.ProgressbarText, Msg("InitFollow"));
    EXPECT_TRUE(job.CallbackProcedureCaseOfFailure);
    // Emptied, and the grids held until the lines are in.
    EXPECT_EQ(E().RecordCount(), 0);
    EXPECT_TRUE(E().ControlsDisabled());
    EXPECT_TRUE(A().ControlsDisabled());

    // Each line names its table before the separator; the GARBAGE line belongs to no event table
    // and adds nothing.
    const QStringList lines = {"EVQM" + QString(ETX) + Event("EVQM000004"),
                               "EVQM" + QString(ETX) + Event("EVQM000005"),
                               "MSEVS" + QString(ETX) + Delivery("MSEVS00007", "EVQM000004", "MSCL000001", "2"),
                               "MSEVS" + QString(ETX) + Delivery("MSEVS00008", "EVQM000004", "MSCL000002", "26"),
                               "EVEXLOG" + QString(ETX) + Action("EVEXL00003", "EVQM000005", "T"),
                               "GARBAGE" + QString(ETX) + "<1>"};
    // Success fills the lists from the lines and releases both grids.
    Succeed(job, QString(), lines);
    EXPECT_FALSE(E().ControlsDisabled());
    EXPECT_FALSE(A().ControlsDisabled());
    EXPECT_EQ(Column(E(), "UID"), QStringList({"EVQM000004", "EVQM000005"}));
    // The list was emptied at start, so IDX counts again from 1.
    EXPECT_EQ(Column(E(), "IDX"), QStringList({"1", "2"}));
    EXPECT_EQ(Field("EVQM000004", "M1"), "2");
    EXPECT_EQ(Field("EVQM000004", "M2"), "26");
    E().Locate("UID", "EVQM000005");
    EXPECT_EQ(Column(A(), "ST_DISPLAY"), QStringList({Msg("TimeOut")}));

    // Stopping leaves the other information tags on.
    jobs.clear();
    // Stopping clears EVENTS_FOLLOW and sends a silent write job that drops only DBEV from the
    // stream.
    events->FollowEventsStop();
    EXPECT_FALSE(settings->AsBoolean("EVENTS_FOLLOW"));
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].JobType, jtWrite);
    EXPECT_TRUE(jobs[0].SilentMode);
    EXPECT_EQ(jobs[0].Todo, "SLOG:ENABLED=STATE,DEBUG,MSG,GSMA");
}

TEST_F(EventsTest, FailedFollowReleasesTheGridsAndTellsTheUser)
{
    Set("ENABLE_STATUS", false);
    Set("ENABLE_LOG", false);
    // Both switches off: the follow job asks for DBEV alone.
    refuseJobs = 2;
    events->SetFollowEventsCount("all");
    events->FollowEventsStart();
    // The comment's second start takes no second hold of the grids, so the single failure callback
    // below is enough to release them.
    events->FollowEventsStart();   // a second start while the first waits: one hold of the grids
    ASSERT_TRUE(PumpUntil([&] { return jobs.size() == 2; }, 2000));
    EXPECT_EQ(jobs[0].Todo, "SLOG:ENABLED=DBEV");
    EXPECT_EQ(jobs[0].Filter, "all");
    // Calling the failure callback releases both grids, clears EVENTS_FOLLOW and shows one error.
    jobs[0].CallbackProcedureCaseOfFailure();
    EXPECT_FALSE(E().ControlsDisabled());
    EXPECT_FALSE(A().ControlsDisabled());
    EXPECT_FALSE(settings->AsBoolean("EVENTS_FOLLOW"));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].first, int(mtError));
    EXPECT_EQ(shown[0].second, Msg("InitFollowFailure"));

    // Without a data slot the follow fails at once instead of holding the grids for good.
    TLiveLink::Current() = TLiveLink();
    // An empty current link has no data slot: the start fails at once, releases the grids and
    // shows a second error.
    events->FollowEventsStart();
    EXPECT_FALSE(E().ControlsDisabled());
    EXPECT_FALSE(settings->AsBoolean("EVENTS_FOLLOW"));
    EXPECT_EQ(shown.size(), 2);
}

TEST_F(EventsTest, LocalizeBuildsTheLookups)
{
    // The event types are listed in the order 1, 3, 13, each with its caption.
    EXPECT_EQ(Column(*events->mdEventTypes(), "ID"), QStringList({"1", "3", "13"}));
    EXPECT_EQ(Column(*events->mdEventTypes(), "CAPTION"), QStringList({Msg("NewEvent"), Msg("Recovery"), Msg("NewEventOrRecovery")}));
    const QStringList ids = Column(*events->mdDeliveryResults(), "ID");
    // The delivery results give the order the combo shows, "?" last.
    EXPECT_EQ(ids, QStringList({"2", "23", "24", "25", "26", "27", "28", "29", "10", "11", "20", "21", "?"}));
    // Every state the rule lets through has a caption.
    for (const QString& id : ids) {
        // Every listed ID passes the delivery rule unchanged, which is also why "?" is kept as "?"
        // in the delivery test.
        EXPECT_EQ(TdmEvents::DeliveryState(id), id);
        // The caption key for "?" uses 0 in its place; "?" alone has no "Event" message.
        EXPECT_TRUE(TMessages::Instance().Contains("EventCaption" + QString(id == "?" ? "0" : id))) << id.toStdString();
        if (id != "?")
            EXPECT_TRUE(TMessages::Instance().Contains("Event" + id)) << id.toStdString();
    }
}

} // namespace
