// The information stream and the event log: which tags stream, the DBEV messages of the event
// tables, deliveries and actions, reading the history the way the follow job does, the debug log.

#include "Test.SimFixture.h"

namespace {

// The four parts of one DBEV information, as ParseDbev splits them.
struct TDbev {
    QString Table;
    QString Operation;
    QString Uid;
    QString Data;
};

// A DBEV information split as the event module splits it.
TDbev ParseDbev(const QString& info)
{
    // Drops everything up to the first colon, then turns "$$" into "$" before splitting on "$".
    // For example, "DBEV:(n)EVQM$add$U$D" gives Table "EVQM", Operation "add", Uid "U" and Data
    // "D".
    QString text = info.mid(info.indexOf(QLatin1Char(':')) + 1);
    text.replace(QStringLiteral("$$"), QStringLiteral("$"));
    const QStringList parts = text.split(QLatin1Char('$'));
    TDbev d;
    // Table is the text after the first ')' of the first part. Without a ')', indexOf gives -1 and
    // the whole part is kept. Missing parts come back empty from value().
    d.Table = parts.value(0).mid(parts.value(0).indexOf(QLatin1Char(')')) + 1);
    d.Operation = parts.value(1);
    d.Uid = parts.value(2);
    d.Data = parts.value(3);
    return d;
}

// Keeps only the informations starting with "DBEV:", parsed and in arrival order.
QList<TDbev> Dbevs(const QStringList& infos)
{
    QList<TDbev> list;
    for (const QString& i : infos)
        if (i.startsWith(QLatin1String("DBEV:")))
            list << ParseDbev(i);
    return list;
}

// Removes every '<' and splits on '>'. For example, "<7><EVQM000001>" becomes ["7", "EVQM000001",
// ""], so field k is the k-th bracketed value.
QStringList Split(const QString& row)
{
    return QString(row).remove(QLatin1Char('<')).split(QLatin1Char('>'));
}

}  // namespace

// Each test starts the simulator and logs in as super user. Tests that need other data call Start
// again with their own JSON and log in again.
class SimEvents : public TSimTest {
protected:
    void SetUp() override
    {
        Start();
        LoginSuper();
    }

    // Sends nine TAB commands, one for each pair of the three event tables and the three EVREP_
    // flags, such as "TAB => EVQM<00>EVREP_ADD=1". Each command must succeed.
    void Follow(bool on)
    {
        for (const char* t : {"EVQM", "MSEVS", "EVEXLOG"})
            for (const char* s : {"EVREP_ADD", "EVREP_CHONE", "EVREP_DEL"})
                ASSERT_TRUE(Ask(QStringLiteral("TAB => %1<00>%2=%3").arg(QLatin1String(t), QLatin1String(s), on ? QStringLiteral("1") : QStringLiteral("0"))).Ok);
    }

    // What the module streamed so far. The module sends its stream and its replies in one
    // stream of reports, in order: once a query sent now is answered, everything streamed before
    // it has arrived.
    QStringList Settle()
    {
        // EXPECT is used rather than ASSERT, because googletest's ASSERT macros can only be used
        // in functions returning void.
        EXPECT_TRUE(Ask(QStringLiteral("PROP => ID:UID?")).Ok);
        return m_Link->Infos();
    }
};

// For each SLOG:ENABLED value, fires input 3 on and off and emits debug text under four tags. Only
// the enabled tags may appear in the stream.
TEST_F(SimEvents, OnlyEnabledTagsAreStreamed)
{
    struct Case {
        const char* tags;
        QStringList expected;
    };
    const Case cases[] = {
        {"", {}},
        {"STATE", {QStringLiteral("STATE:{IN3=2}")}},
        {"DEBUG,GSMA", {QStringLiteral("DEBUG:"), QStringLiteral("GSMA:")}},
        {"STATE,MSG,GSMB", {QStringLiteral("STATE:{IN3=2}"), QStringLiteral("MSG:"), QStringLiteral("GSMB:")}},
    };
    for (const Case& c : cases) {
        // The value reads back exactly as set, including the empty list.
        ASSERT_TRUE(Set(QStringLiteral("SLOG:ENABLED"), QString::fromLatin1(c.tags)));
        EXPECT_EQ(Value(QStringLiteral("SLOG:ENABLED")), QString::fromLatin1(c.tags));
        // Cleared before triggering, so the stream of the previous case does not count.
        m_Link->ClearInfos();
        m_Module->TriggerInput(3, true);
        m_Module->TriggerInput(3, false);
        for (const char* tag : {"DEBUG", "MSG", "GSMA", "GSMB"})
            m_Module->EmitDebug(QString::fromLatin1(tag), QStringLiteral("(x)"));
        const QStringList got = Settle();
        QStringList tagsSeen;
        // The tag is the text before the first colon. Duplicates are removed and both lists
        // sorted, so the number and order of streamed lines do not matter. Each expected text,
        // such as "STATE:{IN3=2}", must then start some streamed line.
        for (const QString& i : got)
            tagsSeen << i.left(i.indexOf(QLatin1Char(':')));
        tagsSeen.removeDuplicates();
        QStringList expectedTags;
        for (const QString& e : c.expected)
            expectedTags << e.left(e.indexOf(QLatin1Char(':')));
        std::sort(tagsSeen.begin(), tagsSeen.end());
        std::sort(expectedTags.begin(), expectedTags.end());
        EXPECT_EQ(tagsSeen, expectedTags) << c.tags;
        for (const QString& e : c.expected)
            EXPECT_TRUE(std::any_of(got.begin(), got.end(), [&e](const QString& i) { return i.startsWith(e); }))
                << c.tags << " " << e.toStdString();
    }
}

// Each DEBUG line carries a counter in parentheses that grows by one per line.
TEST_F(SimEvents, DebugLinesCarryARunningIdentifier)
{
    ASSERT_TRUE(Set(QStringLiteral("SLOG:ENABLED"), QStringLiteral("DEBUG")));
    m_Module->EmitDebug(QStringLiteral("DEBUG"), QStringLiteral("first"));
    m_Module->EmitDebug(QStringLiteral("DEBUG"), QStringLiteral("second"));
    const QString first = m_Link->WaitInfo(QStringLiteral("first"), 1000);
    const QString second = m_Link->WaitInfo(QStringLiteral("second"), 1000);
    // Takes the text between the first '(' and the first ')'. For example, "(12)first" gives "12",
    // as the start index is after '(' and the length is ')' minus '(' minus 1.
    const int a = first.mid(first.indexOf(QLatin1Char('(')) + 1, first.indexOf(QLatin1Char(')')) - first.indexOf(QLatin1Char('(')) - 1).toInt();
    const int b = second.mid(second.indexOf(QLatin1Char('(')) + 1, second.indexOf(QLatin1Char(')')) - second.indexOf(QLatin1Char('(')) - 1).toInt();
    EXPECT_GT(a, 0);
    EXPECT_EQ(b, a + 1);
    // And both are in the stored debug log.
    const QStringList log = SelectAll(QStringLiteral("DEBLOG"));
    // The last two rows of DEBLOG are the two lines in order. Field 2 of each ends with the
    // emitted text.
    EXPECT_TRUE(Split(log.value(log.size() - 2)).value(2).endsWith(QStringLiteral("first")));
    EXPECT_TRUE(Split(log.last()).value(2).endsWith(QStringLiteral("second")));
}

// A reported input alarm adds an EVQM event, two MSEVS deliveries and two EVEXLOG actions. Their
// later results arrive as "mod" messages.
TEST_F(SimEvents, InputAlarmReportsTheEventItsDeliveriesAndActions)
{
    // DBEV must be enabled and the tables followed, or no DBEV messages are streamed.
    ASSERT_TRUE(Set(QStringLiteral("SLOG:ENABLED"), QStringLiteral("STATE,DBEV")));
    Follow(true);
    m_Link->ClearInfos();
    const QString uid = m_Module->TriggerInput(1, true);
    ASSERT_FALSE(uid.isEmpty());
    QList<TDbev> adds = Dbevs(Settle());
    ASSERT_EQ(adds.size(), 5);   // the event, two deliveries, two actions
    // The first message is the EVQM add for the UID that TriggerInput returned.
    EXPECT_EQ(adds[0].Table, QStringLiteral("EVQM"));
    EXPECT_EQ(adds[0].Operation, QStringLiteral("add"));
    EXPECT_EQ(adds[0].Uid, uid);

    // The "add" data becomes a record text once the identifier is put in front of it.
    const QStringList ev = Split(QLatin1Char('<') + adds[0].Uid + QLatin1Char('>') + adds[0].Data);
    EXPECT_EQ(ev[1], uid);
    EXPECT_EQ(ev[3], QStringLiteral("INEV"));
    EXPECT_EQ(ev[4], QStringLiteral("INEV000001"));
    EXPECT_EQ(ev[7].mid(6, 4), QStringLiteral("1130"));   // CID: account, 18, qualifier and code
    EXPECT_EQ(ev[7].left(4), QStringLiteral("4711"));
    EXPECT_EQ(ev[8], adds[1].Uid);                       // first delivery
    EXPECT_EQ(ev[9], adds[3].Uid);                       // first action
    EXPECT_EQ(adds[1].Table, QStringLiteral("MSEVS"));
    // Field 2 of the delivery row points back to the event UID.
    EXPECT_EQ(Split(QLatin1Char('<') + adds[1].Uid + QLatin1Char('>') + adds[1].Data)[2], uid);
    EXPECT_EQ(adds[3].Table, QStringLiteral("EVEXLOG"));
    EXPECT_TRUE(m_Link->Infos().contains(QStringLiteral("STATE:{IN1=2}")));

    m_Link->ClearInfos();
    // A delivery result is addressed by event UID and channel number, and an action result by
    // action UID. The four "mod" messages are one delivery, two actions, and finally the event
    // itself.
    ASSERT_TRUE(m_Module->SetDeliveryResult(uid, 1, QStringLiteral("2")));
    ASSERT_TRUE(m_Module->SetActionResult(adds[3].Uid, QStringLiteral("*")));
    ASSERT_TRUE(m_Module->SetActionResult(adds[4].Uid, QStringLiteral("E")));
    const QList<TDbev> mods = Dbevs(Settle());
    ASSERT_EQ(mods.size(), 4);
    EXPECT_EQ(mods[0].Table, QStringLiteral("MSEVS"));
    EXPECT_EQ(mods[0].Uid, adds[1].Uid);
    // The "mod" data, with ":<" and ">:" removed, is field=value.
    EXPECT_EQ(QString(mods[0].Data).remove(QStringLiteral(":<")).remove(QStringLiteral(">:")), QStringLiteral("st=2"));
    EXPECT_EQ(mods[3].Table, QStringLiteral("EVQM"));   // all actions done
    EXPECT_EQ(QString(mods[3].Data).remove(QStringLiteral(":<")).remove(QStringLiteral(">:")), QStringLiteral("evexd=1"));

    // Switched off, the same things stay silent.
    Follow(false);
    m_Link->ClearInfos();
    m_Module->TriggerInput(1, false);
    m_Module->SetDeliveryResult(uid, 2, QStringLiteral("10"));
    EXPECT_TRUE(Dbevs(Settle()).isEmpty());
    // An unknown event UID makes SetDeliveryResult return false.
    EXPECT_FALSE(m_Module->SetDeliveryResult(QStringLiteral("EVQM999999"), 1, QStringLiteral("2")));
}

TEST_F(SimEvents, UnreportedInputLogsTheEventWithoutDeliveries)
{
    // The event is still stored in EVQM, but no MSEVS rows exist and the first-delivery field
    // ev[8] is empty.
    const QString uid = m_Module->TriggerInput(4, true);   // the tamper input is not reported
    ASSERT_FALSE(uid.isEmpty());
    EXPECT_TRUE(SelectAll(QStringLiteral("MSEVS"), QStringLiteral("<evq_uid=") + uid + QLatin1Char('>')).isEmpty());
    const QStringList ev = Split(SelectAll(QStringLiteral("EVQM"), QStringLiteral("<uid=") + uid + QLatin1Char('>')).first());
    EXPECT_EQ(ev[7].mid(6, 4), QStringLiteral("1137"));
    EXPECT_EQ(ev[8], QString());
    // An input without event rows produces no event at all.
    ASSERT_TRUE(Ask(QStringLiteral("INEV::<in_uid=INCF000003>::[*]::{<DEL>}")).Ok);
    EXPECT_TRUE(m_Module->TriggerInput(3, true).isEmpty());
}

TEST_F(SimEvents, NewestEventsAndTheirRowsReadAsTheFollowJobReadsThem)
{
    // The fixture data holds seven events.
    const int total = StatusCountOf(QStringLiteral("EVQM"));
    ASSERT_EQ(total, 7);
    // The newest N events, at most 4 per request, counting down from the end.
    const int n = 5;
    QStringList events;
    int remaining = n;
    int page = qMin(4, n);
    while (remaining > 0) {
        const THostReply r = Ask(QStringLiteral("EVQM::::[-%1,%2]::{<__INDEXL()?><()?>}").arg(remaining).arg(page));
        ASSERT_TRUE(r.Ok);
        const QStringList rows = r.Rows();
        // An empty page would never lower remaining, so the assertion ends the loop.
        ASSERT_FALSE(rows.isEmpty());
        events += rows;
        page = int(rows.size());
        remaining -= page;
    }
    EXPECT_EQ(events, SelectAll(QStringLiteral("EVQM")).mid(total - n));

    // Each event's deliveries, 5 rows a page from its first delivery.
    for (const QString& e : events) {
        const QStringList v = Split(e);
        // Starting at v[8], the event's first delivery, must give the same rows as the evq_uid
        // filter alone. So no delivery of the event lies before its first link.
        const QStringList deliveries = SelectAll(QStringLiteral("MSEVS"), QStringLiteral("<uid@%1><evq_uid=%2>").arg(v[8], v[1]));
        EXPECT_EQ(deliveries, SelectAll(QStringLiteral("MSEVS"), QStringLiteral("<evq_uid=%1>").arg(v[1]))) << e.toStdString();
        for (const QString& d : deliveries)
            EXPECT_EQ(Split(d)[2], v[1]);
    }
}

TEST_F(SimEvents, LongDeliveryListPagesWithoutGapsOrDuplicates)
{
    QString rows;
    // Deliveries 3 and 6 (i % 3 == 0) belong to EVQM000002, and 1, 2, 4, 5 and 7 belong to
    // EVQM000001. For example, i = 3 yields ',{"uid": "MSEVS00003", "evq_uid": "EVQM000002",
    // ...}', and only the first entry has no comma.
    for (int i = 1; i <= 7; ++i)
        rows += QStringLiteral(R"(%1{"uid": "MSEVS%2", "evq_uid": "%3", "mscl_uid": "MSCL000001", "st": "20"})")
                    .arg(i > 1 ? QStringLiteral(",") : QString())
                    .arg(i, 5, 10, QLatin1Char('0'))
                    .arg(i % 3 == 0 ? QStringLiteral("EVQM000002") : QStringLiteral("EVQM000001"));
    const QByteArray json = QStringLiteral(R"({"history": [], "tables": {"EVQM": [
        {"uid": "EVQM000001", "tstamp": 1714640000, "ev_tbl": "INEV", "ev_uid": "INEV000001", "cid": "471118113001001",
         "msevs_uid": "MSEVS00001"},
        {"uid": "EVQM000002", "tstamp": 1714640100, "ev_tbl": "INEV", "ev_uid": "INEV000003", "cid": "471118113001002",
         "msevs_uid": "MSEVS00003"}], "MSEVS": [%1]}})").arg(rows).toUtf8();
    Start(json.constData());
    LoginSuper();

    // Pages of five from the event's first delivery; every page after the first repeats the
    // last row of the page before, which the reader skips.
    QStringList read;
    QString position = QStringLiteral("MSEVS00001");
    int pages = 0;
    // Page one, from MSEVS00001, returns 1, 2, 4, 5 and 7 and moves position to MSEVS00007. Page
    // two returns only that repeated row, so got becomes 1 and the loop ends with pages 2 and five
    // rows read. pages < 10 caps a loop that never shortens.
    for (int got = 5; got == 5 && pages < 10; ++pages) {
        const THostReply r = Ask(QStringLiteral("MSEVS::<uid@%1><evq_uid=EVQM000001>::[0,5]::{<__INDEXL()?><()?>}").arg(position));
        ASSERT_TRUE(r.Ok);
        QStringList page = r.Rows();
        got = int(page.size());
        if (got == 5)
            position = Split(page[4])[1];
        if (pages > 0)
            page.removeFirst();
        read += page;
    }
    EXPECT_EQ(pages, 2);
    EXPECT_EQ(read, SelectAll(QStringLiteral("MSEVS"), QStringLiteral("<evq_uid=EVQM000001>")));
    EXPECT_EQ(read.size(), 5);
}

TEST_F(SimEvents, AutomaticDeliveryFinishesEveryEvent)
{
    // Delivery channels 1 and 2 finish as "2" and "10", and every action as "*".
    Start(R"({"autoDelivery": {"enabled": true, "delayMs": 20, "channel1": "2", "channel2": "10", "actions": "*"}})");
    LoginSuper();
    const QString uid = m_Module->TriggerInput(1, true);
    ASSERT_FALSE(uid.isEmpty());
    QStringList states;
    // Polls up to 100 times at 20 ms until no delivery state, field 4, is still "?". Once every
    // action is done, field 10 of the event row reads "1".
    for (int i = 0; i < 100; ++i) {
        states.clear();
        for (const QString& d : SelectAll(QStringLiteral("MSEVS"), QStringLiteral("<evq_uid=") + uid + QLatin1Char('>')))
            states << Split(d)[4];
        if (!states.contains(QStringLiteral("?")))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(states, (QStringList{QStringLiteral("2"), QStringLiteral("10")}));
    for (const QString& a : SelectAll(QStringLiteral("EVEXLOG"), QStringLiteral("<evq_uid=") + uid + QLatin1Char('>')))
        EXPECT_EQ(Split(a)[6], QStringLiteral("*"));
    EXPECT_EQ(Split(SelectAll(QStringLiteral("EVQM"), QStringLiteral("<uid=") + uid + QLatin1Char('>')).first())[10], QStringLiteral("1"));
}

TEST_F(SimEvents, FullEventQueueDropsTheOldestEventWithItsRows)
{
    // A capacity of 7 with the fixture's seven events means one more event drops the oldest.
    Start(R"({"tables": {"EVQM": {"capacity": 7}}})");
    LoginSuper();
    ASSERT_TRUE(Set(QStringLiteral("SLOG:ENABLED"), QStringLiteral("DBEV")));
    Follow(true);
    const QString oldest = Split(SelectAll(QStringLiteral("EVQM")).first())[1];
    const int deliveries = int(SelectAll(QStringLiteral("MSEVS"), QStringLiteral("<evq_uid=") + oldest + QLatin1Char('>')).size());
    m_Link->ClearInfos();
    const QString uid = m_Module->RaiseEvent(QStringLiteral("EVCFG"), QStringLiteral("EVCFG00001"), QStringLiteral("1401"));
    const QList<TDbev> msgs = Dbevs(Settle());
    int deletes = 0;
    for (const TDbev& d : msgs)
        if (d.Operation == QLatin1String("del"))
            ++deletes;
    // At least one "del" for the oldest event plus one for each of its deliveries.
    EXPECT_GE(deletes, 1 + deliveries);
    // The queue stays at seven rows, with the new event last and the oldest event and its
    // deliveries gone.
    const QStringList events = SelectAll(QStringLiteral("EVQM"));
    EXPECT_EQ(events.size(), 7);
    EXPECT_EQ(Split(events.last())[1], uid);
    EXPECT_TRUE(SelectAll(QStringLiteral("EVQM"), QStringLiteral("<uid=") + oldest + QLatin1Char('>')).isEmpty());
    EXPECT_TRUE(SelectAll(QStringLiteral("MSEVS"), QStringLiteral("<evq_uid=") + oldest + QLatin1Char('>')).isEmpty());
    // Identifiers keep growing; a removed one is not handed out again.
    EXPECT_GT(uid, Split(events.value(events.size() - 2))[1]);
}

TEST_F(SimEvents, StoredDebugLogReadsBackwardsInPairs)
{
    // The stored debug log needs at least ten rows for the paging below.
    const int n = StatusCountOf(QStringLiteral("DEBLOG"));
    ASSERT_GE(n, 10);
    QStringList read;
    // With n = 10 the requests are [-10,2], [-8,2] and so on down to [-2,2]. Each returns two rows
    // from that offset, so the pages join into the table in its own order.
    for (int c = n; c > 0; c -= 2) {
        const THostReply r = Ask(QStringLiteral("DEBLOG::::[-%1,2]::{<__INDEXL()?><()?>}").arg(c));
        ASSERT_TRUE(r.Ok);
        read += r.Rows();
    }
    EXPECT_EQ(read, SelectAll(QStringLiteral("DEBLOG")));
    const QStringList first = Split(read.first());
    // The first stored row is the fixture's system-start line.
    EXPECT_EQ(first[1], QStringLiteral("2024-05-02 08:00:01"));
    EXPECT_EQ(first[2], QStringLiteral("(1)System start, firmware V1.00.0.41"));
}
