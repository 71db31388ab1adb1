// End to end: jobs through the data slot, the USB connector and the simulated module's device.
// The journal of the module shows exactly what went over the link.

#include "Common.Messages.h"
#include "LinkSimFixture.h"

#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

using namespace Commands;
using namespace std::chrono_literals;

QString Line(std::initializer_list<const char*> fields)
{
    QStringList parts;
    for (const char* f : fields)
        parts << QString::fromLatin1(f);
    return parts.join(ETX);
}

QString Select(const char* table, int start, int count, const char* filter = "")
{
    // The first arg call fills %1 and %2 with table and filter, and the next two fill %3 and %4
    // with start and count. Select("INCF", 4, 4) gives "INCF::::[+4,4]::{<__INDEXL()?><()?>}",
    // where the empty filter leaves four colons in a row. Tests compare this with the module's
    // journal to see which page was asked.
    return QStringLiteral("%1::%2::[+%3,%4]::{<__INDEXL()?><()?>}").arg(QLatin1String(table), QLatin1String(filter)).arg(start).arg(count);
}

QByteArray Image(int size)
{
    // Builds a fixed pattern so an upload can be compared byte for byte. Because 131 * 256 is a
    // multiple of 256, i * 131 alone would repeat every 256 bytes, which would make every 256-byte
    // chunk equal. Adding i / 256 shifts each chunk by one. For i = 300: 39300 + 1 = 39301, and
    // 39301 & 0xFF = 133.
    QByteArray image(size, '\0');
    for (int i = 0; i < size; ++i)
        image[i] = static_cast<char>((i * 131 + i / 256) & 0xFF);
    return image;
}

QString WriteFile(const QTemporaryDir& dir, const QByteArray& content)
{
    // The name is the same on every call. The file is removed with dir, so the caller keeps dir
    // alive until the job has read the file.
    const QString name = dir.filePath(QStringLiteral("firmware.vf4"));
    QFile f(name);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(content);
    return name;
}

bool TakeMessage(TDataSlot& slot, QString& text)
{
    // Only whether a message was waiting, and its text, matter to the tests; the type is thrown
    // away.
    TMessageType type = mtNone;
    return slot.TakeMessage(type, text);
}

// ---------------------------------------------------------------------------------------------

TEST_F(LinkSimTest, PropertyReadAndWriteJobs)
{
    // The tests below compare the whole journal, and they assert that it holds only what was sent
    // after Login.
    Start();
    Login();
    TOutcome read;
    TJob job = Job(jtRead, read);
    // CR separates the properties of one read. Each goes to the module as its own "PROP => key?"
    // line, in order, and the answers come back joined by CR in the same order.
    job.Todo = QStringLiteral("ID:UID?\rGSMState:IMEI?");
    ASSERT_TRUE(RunQueued(job));
    EXPECT_TRUE(read.Success);
    EXPECT_EQ(read.Text, QStringLiteral("ID:UID=NSP00A7F3C2\rGSMState:IMEI=356938035643809"));
    EXPECT_EQ(module->Journal(), (QStringList{"PROP => ID:UID?", "PROP => GSMState:IMEI?"}));

    TOutcome write;
    job = Job(jtWrite, write);
    // A write item is key=value. Both values are read back from the module's state, not from the
    // outcome text.
    job.Todo = QStringLiteral("GPRS:APN1.APN=internet.x\rSMS:CFG.EN=0");
    ASSERT_TRUE(RunQueued(job));
    EXPECT_TRUE(write.Success);
    EXPECT_EQ(module->Property(QStringLiteral("GPRS:APN1.APN")), QStringLiteral("internet.x"));
    EXPECT_EQ(module->Property(QStringLiteral("SMS:CFG.EN")), QStringLiteral("0"));

    // A refused item ends the write before the next one, and the user hears of it.
    TOutcome refused;
    job = Job(jtWrite, refused);
    // GSMState:IMEI is refused. SMS:CFG.EN was left at 0 by the write above, so still finding 0
    // shows that the second item, which would set 1, was never sent.
    job.Todo = QStringLiteral("GSMState:IMEI=1\rSMS:CFG.EN=1");
    ASSERT_TRUE(RunQueued(job));
    EXPECT_TRUE(refused.Failure);
    EXPECT_EQ(module->Property(QStringLiteral("SMS:CFG.EN")), QStringLiteral("0"));
    QString message;
    ASSERT_TRUE(TakeMessage(*slot, message));
    EXPECT_EQ(message, Msg(QStringLiteral("WritingFailure")));
}

TEST_F(LinkSimTest, MultipleSelectPagesThroughSeveralTables)
{
    Start();
    Login();
    TOutcome o;
    TJob job = Job(jtMultiSelect, o);
    // Five SELECT lines, one with a row filter, then a PROP line that names the key without a
    // question mark. The journal shows the job adds the query mark itself.
    job.Todos = QStringList{Line({"SELECT", "CFG", ""}),    Line({"SELECT", "INCF", ""}),
                            Line({"SELECT", "HMUSR", ""}),  Line({"SELECT", "EVCFGEX", "<uid=EVCFGX0002>"}),
                            Line({"SELECT", "QFRML", ""}),  Line({"PROP", "GSMState:IMEI"})};
    ASSERT_TRUE(RunQueued(job));
    ASSERT_TRUE(o.Success);
    // More than ten CFG rows make sure the table needs more than one page.
    EXPECT_GT(ModuleRows(QStringLiteral("CFG")).size(), 10);
    EXPECT_EQ(Lines(o.Lines, QStringLiteral("CFG")), ModuleRows(QStringLiteral("CFG")));
    EXPECT_EQ(Lines(o.Lines, QStringLiteral("INCF")), ModuleRows(QStringLiteral("INCF")));
    EXPECT_EQ(Lines(o.Lines, QStringLiteral("HMUSR")), ModuleRows(QStringLiteral("HMUSR")));
    // The uid filter keeps only the second EVCFGEX row, index 1.
    EXPECT_EQ(Lines(o.Lines, QStringLiteral("EVCFGEX")), ModuleRows(QStringLiteral("EVCFGEX")).mid(1, 1));
    EXPECT_TRUE(Lines(o.Lines, QStringLiteral("QFRML")).isEmpty());
    // A PROP result is kept with its kind: PROP, ETX, then key=value. It comes last because the
    // PROP line was last in the list.
    EXPECT_EQ(o.Lines.last(), QStringLiteral("PROP") + ETX + QStringLiteral("GSMState:IMEI=356938035643809"));

    // All counts first, then the pages in list order; five INCF rows at four a page.
    const QStringList journal = module->Journal();
    // Plain tables are counted with STATEX. The filtered table is counted with a [*] row query for
    // __ROWCNT and __ROWMAX instead.
    EXPECT_EQ(journal.mid(0, 5), (QStringList{"CFG::STATEX", "INCF::STATEX", "HMUSR::STATEX",
                                              "EVCFGEX::<uid=EVCFGX0002>::[*]::__ROWCNT?,__ROWMAX?", "QFRML::STATEX"}));
    // Five rows at four a page: pages start at 0 and 4. The second page still asks for four
    // although only one row is left.
    EXPECT_EQ(JournalWith(QStringLiteral("INCF::::[")), (QStringList{Select("INCF", 0, 4), Select("INCF", 4, 4)}));
    // A single filtered row still takes one page request of ten.
    EXPECT_EQ(JournalWith(QStringLiteral("EVCFGEX::<uid=EVCFGX0002>::[+")), QStringList{Select("EVCFGEX", 0, 10, "<uid=EVCFGX0002>")});
    // A table counted as empty gets no page request at all.
    EXPECT_TRUE(JournalWith(QStringLiteral("QFRML::::[")).isEmpty());
    EXPECT_EQ(journal.last(), QStringLiteral("PROP => GSMState:IMEI?"));
}

TEST_F(LinkSimTest, MultipleTodoAppliesEveryKindOfLineAndStopsAtARefusal)
{
    Start();
    Login();
    TOutcome o;
    TJob job = Job(jtMultiTodo, o);
    job.Todos = QStringList{Line({"RESET", "QFRML"}),
                            Line({"RESET", "EVQM"}),   // the module refuses; the list goes on
                            Line({"ADD", "HMUSR", "<uid=HMUSR00002><gr_uid=HMUSRG0001><name=Guest><phnr=+3612345>"}),
                            Line({"MOD", "HMUSR", "<uid=HMUSR00001>", "<name=Boss>"}),
                            Line({"DEL", "INCF", "<uid=INCF000005>"}),
                            QString(),
                            Line({"NOTE", "skipped"}),
                            Line({"PROP", "SMS:CFG.EN=0"})};
    ASSERT_TRUE(RunQueued(job));
    EXPECT_TRUE(o.Success);
    // The empty line and the NOTE line never reach the module. MOD becomes a [*] row query on the
    // uid with the new values in braces, and DEL uses the same form with <DEL>.
    EXPECT_EQ(module->Journal(), (QStringList{"QFRML::RESET", "EVQM::RESET", "HMUSR::ADD::<uid=HMUSR00002><gr_uid=HMUSRG0001><name=Guest><phnr=+3612345>",
                                              "HMUSR::<uid=HMUSR00001>::[*]::{<name=Boss>}", "INCF::<uid=INCF000005>::[*]::{<DEL>}",
                                              "PROP => SMS:CFG.EN=0"}));
    const QList<QStringList> users = module->Rows(QStringLiteral("HMUSR"));
    ASSERT_EQ(users.size(), 2);
    // Column 2 holds the name: the changed row keeps its place first and the added row follows it.
    EXPECT_EQ(users[0].value(2), QStringLiteral("Boss"));
    EXPECT_EQ(users[1].value(2), QStringLiteral("Guest"));
    // INCF had five rows; the DEL leaves four.
    EXPECT_EQ(module->Rows(QStringLiteral("INCF")).size(), 4);
    EXPECT_EQ(module->Property(QStringLiteral("SMS:CFG.EN")), QStringLiteral("0"));

    module->ClearJournal();
    TOutcome refused;
    job = Job(jtMultiTodo, refused);
    // A change of a row that is there, refused (a row that is not there is added instead).
    job.Todos = QStringList{Line({"MOD", "HMUSR", "<uid=HMUSR00001>", "<nocolumn=Nobody>"}), Line({"PROP", "SMS:CFG.EN=1"})};
    ASSERT_TRUE(RunQueued(job));
    EXPECT_TRUE(refused.Failure);
    // The PROP line after the refused MOD was never sent. The journal is printed on failure to
    // show what was.
    EXPECT_TRUE(module->Journal().filter("SMS:CFG.EN").isEmpty()) << module->Journal().join('|').toStdString();
    // The refused MOD is logged once, so it was not sent again.
    EXPECT_EQ(log.Count(QStringLiteral("Command = MOD")), 1);
}

TEST_F(LinkSimTest, PasswordCheckAtBothLevelsAndRefusal)
{
    Start();
    struct Case {
        const char* password;
        const char* result;
        int level;
        int presented;   // password commands sent
        bool message;
    };
    // Refusal first: a refused password leaves the level where it was.
    const Case cases[] = {{"0000", "ADMIN_PASSWORD_NOT_ACCEPTED", 0, 4, true},
                          {"1234", "ADMIN_PASSWORD_ACCEPTED", 1, 2, false},
                          {"9876", "SUPER_ADMIN_PASSWORD_ACCEPTED", 2, 1, false}};
    for (const Case& c : cases) {
        module->ClearJournal();
        TOutcome o;
        TJob job = Job(jtCheckPassword, o);
        job.Todo = Digest(c.password);
        ASSERT_TRUE(RunQueued(job));
        EXPECT_EQ(o.Text, QString::fromLatin1(c.result)) << c.password;
        EXPECT_EQ(o.Success, c.level > 0) << c.password;
        EXPECT_EQ(module->AccessLevel(), c.level) << c.password;
        // Counts every line carrying PERM:AP, so it shows how many levels were tried before the
        // answer.
        EXPECT_EQ(JournalWith(QStringLiteral("PERM:AP")).size(), c.presented) << c.password;
        // Every check starts at level 2, and the journal shows the value masked.
        EXPECT_EQ(module->Journal().first(), QStringLiteral("PROP => PERM:AP2=***"));
        QString message;
        // Only the refusal leaves a message for the user.
        EXPECT_EQ(TakeMessage(*slot, message), c.message) << c.password;
        if (c.message)
            EXPECT_EQ(message, Msg(QStringLiteral("CheckPasswordFailed")));
    }
}

TEST_F(LinkSimTest, StatusWithContinuationIsOneResult)
{
    // A status chunk of 40 makes the reply come in parts. The first part is marked <cntd.>, the
    // job then asks REM:STS2, and the rest is joined onto the first answer.
    Start(R"({"link": {"statusChunk": 40}})");
    TOutcome o;
    TJob job = Job(jtGetStatus, o);
    job.Todo = QStringLiteral("REM:STS1?");
    ASSERT_TRUE(RunQueued(job));
    ASSERT_TRUE(o.Success);
    EXPECT_EQ(module->Journal(), (QStringList{"PROP => REM:STS1?", "PROP => REM:STS2?"}));
    EXPECT_TRUE(o.Text.startsWith(QStringLiteral("REM:STS1="))) << o.Text.toStdString();
    EXPECT_FALSE(o.Text.contains(QStringLiteral("<cntd.>")));
    EXPECT_FALSE(o.Text.contains(QStringLiteral("REM:STS2")));
    // Only the second part carries this value, so finding it shows the parts were joined.
    EXPECT_TRUE(o.Text.contains(QStringLiteral("Telekom HU")));   // a value of the second part
}

TEST_F(LinkSimTest, FactoryLockCheckReadsTheLockedList)
{
    // The locked list set here is what the FCFG reply carries.
    Start(R"({"factoryLock": ["GPRS:APN1.APN", "REP:CFG.UC"]})");
    TOutcome o;
    TJob job = Job(jtFcfgChecking, o);
    ASSERT_TRUE(RunQueued(job));
    ASSERT_TRUE(o.Success);
    // FCFF is asked before FCFG, and the result text is the FCFG answer.
    EXPECT_EQ(module->Journal(), (QStringList{"PROP => VARN:FCFF?", "PROP => VARN:FCFG?"}));
    EXPECT_TRUE(o.Text.startsWith(QStringLiteral("VARN:FCFG="))) << o.Text.toStdString();
    EXPECT_TRUE(o.Text.contains(QStringLiteral("GPRS:APN1.APN")));
}

// ---------------------------------------------------------------------------------------------
// Events

QStringList SwitchLines(bool on)
{
    // Builds nine lines, three tables times three report kinds, table by table. on selects 1 or 0,
    // for example "TAB => EVQM<00>EVREP_ADD=1".
    QStringList out;
    for (const char* t : {"EVQM", "MSEVS", "EVEXLOG"})
        for (const char* s : {"EVREP_ADD", "EVREP_CHONE", "EVREP_DEL"})
            out << QStringLiteral("TAB => %1<00>%2=%3").arg(QLatin1String(t), QLatin1String(s), on ? QStringLiteral("1") : QStringLiteral("0"));
    return out;
}

TEST_F(LinkSimTest, FollowAllEventsThenStopFollow)
{
    Start();
    Login();
    TOutcome o;
    TJob job = Job(jtFollow, o);
    job.Todo = QStringLiteral("SLOG:ENABLED=DBEV");
    // "all" asks for every queued event, not a count of the newest.
    job.Filter = QStringLiteral("all");
    ASSERT_TRUE(RunQueued(job));
    ASSERT_TRUE(o.Success);
    EXPECT_EQ(Lines(o.Lines, QStringLiteral("EVQM")), ModuleRows(QStringLiteral("EVQM")));
    EXPECT_EQ(Lines(o.Lines, QStringLiteral("MSEVS")), ModuleRows(QStringLiteral("MSEVS")));
    EXPECT_EQ(Lines(o.Lines, QStringLiteral("EVEXLOG")), ModuleRows(QStringLiteral("EVEXLOG")));
    // The enable line comes first, then the nine switch lines.
    EXPECT_EQ(module->Journal().mid(0, 10), QStringList{"PROP => SLOG:ENABLED=DBEV"} + SwitchLines(true));
    // The tag after "=" in the enable line is the one stream the module now sends.
    EXPECT_EQ(module->StreamTags(), QStringList{"DBEV"});
    // Pages of exactly five rows.
    EXPECT_EQ(JournalWith(QStringLiteral("EVQM::::[+")).first(), Select("EVQM", 0, 5));

    module->ClearJournal();
    TJob stop;
    stop.JobType = jtStopFollow;
    ASSERT_TRUE(RunQueued(stop));
    // Stopping sends the same nine switches set to 0 and no SLOG line.
    EXPECT_EQ(module->Journal(), SwitchLines(false));
}

TEST_F(LinkSimTest, FollowNewestEventsReadsTheirLinkedRowsWithoutDuplicates)
{
    // The newest event triggers seven actions: its action rows span two pages of five.
    QByteArray scenario = R"({
        "tables": {"EVCFGEX": [
            {"uid": "EVCFGX0001", "name": "a1", "ev_tbl": "INEV", "ev_uid": "INEV000001", "type": "push", "if": "0", "rec_tbl": "APPIDS", "rec_uid": "APPID00001", "msgt": "alarm", "en": 1, "cmd": ""},
            {"uid": "EVCFGX0002", "name": "a2", "ev_tbl": "INEV", "ev_uid": "INEV000001", "type": "push", "if": "0", "rec_tbl": "APPIDS", "rec_uid": "APPID00002", "msgt": "alarm", "en": 1, "cmd": ""},
            {"uid": "EVCFGX0003", "name": "a3", "ev_tbl": "INEV", "ev_uid": "INEV000001", "type": "push", "if": "0", "rec_tbl": "APPIDS", "rec_uid": "APPID00001", "msgt": "alarm", "en": 1, "cmd": ""},
            {"uid": "EVCFGX0004", "name": "a4", "ev_tbl": "INEV", "ev_uid": "INEV000001", "type": "push", "if": "0", "rec_tbl": "APPIDS", "rec_uid": "APPID00002", "msgt": "alarm", "en": 1, "cmd": ""},
            {"uid": "EVCFGX0005", "name": "a5", "ev_tbl": "INEV", "ev_uid": "INEV000001", "type": "push", "if": "0", "rec_tbl": "APPIDS", "rec_uid": "APPID00001", "msgt": "alarm", "en": 1, "cmd": ""},
            {"uid": "EVCFGX0006", "name": "a6", "ev_tbl": "INEV", "ev_uid": "INEV000001", "type": "push", "if": "0", "rec_tbl": "APPIDS", "rec_uid": "APPID00002", "msgt": "alarm", "en": 1, "cmd": ""},
            {"uid": "EVCFGX0007", "name": "a7", "ev_tbl": "INEV", "ev_uid": "INEV000001", "type": "push", "if": "0", "rec_tbl": "APPIDS", "rec_uid": "APPID00001", "msgt": "alarm", "en": 1, "cmd": ""},
            {"uid": "EVCFGX0008", "name": "a8", "ev_tbl": "INEV", "ev_uid": "INEV000009", "type": "push", "if": "0", "rec_tbl": "APPIDS", "rec_uid": "APPID00001", "msgt": "alarm", "en": 1, "cmd": ""}
        ]},
        "history": [
            {"input": 2, "kind": "alarm", "ago": 900, "deliveries": {"1": "2", "2": "2"}},
            {"input": 5, "kind": "alarm", "ago": 600, "deliveries": {"1": "2", "2": "10"}, "actions": "*"},
            {"input": 1, "kind": "alarm", "ago": 60, "deliveries": {"1": "2", "2": "10"}, "actions": "*"}
        ]
    })";
    Start(scenario.constData());
    Login();
    ASSERT_EQ(module->Rows(QStringLiteral("EVQM")).size(), 3);
    ASSERT_EQ(ModuleRows(QStringLiteral("EVEXLOG")).size(), 8);
    TOutcome o;
    TJob job = Job(jtFollow, o);
    job.Todo = QStringLiteral("SLOG:ENABLED=DBEV");
    // A number as filter asks for that many of the newest events.
    job.Filter = QStringLiteral("10");
    ASSERT_TRUE(RunQueued(job));
    ASSERT_TRUE(o.Success);
    // More asked for than there are: one request for all three newest.
    const QStringList evqm = JournalWith(QStringLiteral("EVQM::::["));
    ASSERT_EQ(evqm.size(), 1);
    // There are 3 events and 10 were asked for, so one request starts 3 from the end and asks for
    // 3 rows.
    EXPECT_EQ(evqm.first(), QStringLiteral("EVQM::::[-3,3]::{<__INDEXL()?><()?>}"));
    EXPECT_EQ(Lines(o.Lines, QStringLiteral("EVQM")), ModuleRows(QStringLiteral("EVQM")));
    EXPECT_EQ(Lines(o.Lines, QStringLiteral("MSEVS")), ModuleRows(QStringLiteral("MSEVS")));
    EXPECT_EQ(Lines(o.Lines, QStringLiteral("EVEXLOG")), ModuleRows(QStringLiteral("EVEXLOG")));
    // The seven action rows of the newest event: a page of five, then one from the fifth.
    const QList<QStringList> actions = module->Rows(QStringLiteral("EVEXLOG"));
    const QString newest = module->Rows(QStringLiteral("EVQM")).last().value(0);
    // Keeps the lines that name the newest event's uid as evq_uid and read EVEXLOG, which are the
    // action-row pages of that event.
    const QStringList pages = JournalWith(QStringLiteral("evq_uid=") + newest).filter(QStringLiteral("EVEXLOG::"));
    ASSERT_EQ(pages.size(), 2);
    // The second page opens with a uid@ condition on the uid of row index 5, not with a numeric
    // start.
    EXPECT_TRUE(pages[1].startsWith(QStringLiteral("EVEXLOG::<uid@") + actions[5].value(0) + QStringLiteral(">")))
        << pages[1].toStdString();
}

TEST_F(LinkSimTest, FollowWithoutHistoryAndOverNetworkLinks)
{
    Start();
    Login();
    struct Case {
        TConnectionMode mode;
        const char* filter;
        bool switches;
        bool reads;
    };
    // Over USB, filter "0" switches reporting on and reads no history. Over VarnApi, filter "1"
    // sends no switches but reads history.
    const Case cases[] = {{cmUSB, "0", true, false}, {cmVarnApi, "1", false, true}};
    for (const Case& c : cases) {
        module->ClearJournal();
        // The mode changes between cases on the same connection. The journal is cleared first so
        // each case counts only its own lines.
        host.SetMode(c.mode);
        TOutcome o;
        TJob job = Job(jtFollow, o);
        job.Todo = QStringLiteral("SLOG:ENABLED=DBEV");
        job.Filter = QString::fromLatin1(c.filter);
        ASSERT_TRUE(RunQueued(job));
        EXPECT_TRUE(o.Success);
        EXPECT_EQ(JournalWith(QStringLiteral("TAB =>")).size(), c.switches ? 9 : 0);
        EXPECT_EQ(!JournalWith(QStringLiteral("EVQM::::[")).isEmpty(), c.reads);
    }
}

TEST_F(LinkSimTest, InformationStreamReachesTheDataModulesOnTheUiThread)
{
    Start();
    Login();
    struct Received {
        QString kind, tag, text;
        std::thread::id thread;
    };
    QList<Received> received;
    // The information slot has its own channel index and mode on the same host as the data slot.
    info = std::make_unique<TInformationSlot>(InformationChannelIndex, smInformation, &host);
    TInformationHandlers handlers;
    handlers.ReceiveModuleStatusInformation = [&](const QString& tag, const QString& text) {
        // Each handler records the thread it ran on, which is checked against the test thread
        // below.
        received << Received{"status", tag, text, std::this_thread::get_id()};
    };
    handlers.ReceiveDebugInformation = [&](const QString& tag, const QString& text, bool unlimited, int type, const QDateTime&) {
        EXPECT_FALSE(unlimited);
        EXPECT_EQ(type, -1);
        received << Received{"debug", tag, text, std::this_thread::get_id()};
    };
    handlers.ReceiveEvents = [&](const QString& tag, const QString& text) {
        received << Received{"events", tag, text, std::this_thread::get_id()};
    };
    info->SetHandlers(handlers);
    info->Start();
    // Messages that come before the slot has its channel are not kept for it.
    ASSERT_TRUE(PumpUntil([&] { return info->Channel() != nullptr; }));

    TOutcome follow;
    TJob job = Job(jtFollow, follow);
    // Four tags are enabled. Filter "0" reads no history, so only the live stream follows.
    job.Todo = QStringLiteral("SLOG:ENABLED=STATE,DBEV,DEBUG,GSMB");
    job.Filter = QStringLiteral("0");
    ASSERT_TRUE(RunQueued(job));
    // GSMB is enabled on the module, but the loop below checks that no record with this tag was
    // handed on.
    module->EmitDebug(QStringLiteral("GSMB"), QStringLiteral("dropped by the slot"));
    module->SetStatus(QStringLiteral("GST"), QStringLiteral("ALARM"));
    module->EmitDebug(QStringLiteral("DEBUG"), QStringLiteral("hello"));
    // Firing an input raises an event that reaches the events handler under DBEV.
    module->TriggerInput(1, true);
    auto has = [&](const char* kind) {
        return std::any_of(received.begin(), received.end(), [&](const Received& r) { return r.kind == QLatin1String(kind); });
    };
    // PumpUntil runs on the test thread, and the handlers must all have been called before it
    // returns.
    ASSERT_TRUE(PumpUntil([&] { return has("status") && has("debug") && has("events"); }));
    for (const Received& r : received) {
        EXPECT_EQ(r.thread, std::this_thread::get_id());
        EXPECT_NE(r.tag, QStringLiteral("GSMB"));
        if (r.kind == QLatin1String("status"))
            EXPECT_EQ(r.tag, QStringLiteral("STATE"));
        if (r.kind == QLatin1String("events"))
            EXPECT_EQ(r.tag, QStringLiteral("DBEV"));
    }
}

// ---------------------------------------------------------------------------------------------
// Firmware

TEST_F(LinkSimTest, FirmwareUploadSendsBlocksWithChecksAndWaitsForTheRestart)
{
    // The module is back so soon that the link is usable again before the next look at it.
    Start(R"({"timing": {"restartDownMs": 20}})");
    // 5120 bytes make blocks of 2048, 2048 and 1024 bytes. At 256 bytes a chunk that is 8, 8 and 4
    // chunk lines, 20 in all, and each block is followed by its check.
    Login();
    QTemporaryDir dir;
    const QByteArray image = Image(2 * 2048 + 1024);
    TJob job;
    job.JobType = jtFirmwareUpload;
    job.Todo = WriteFile(dir, image);
    job.ProgressbarText = Msg(QStringLiteral("FirmwareUpload"));
    const auto start = std::chrono::steady_clock::now();
    // RunQueued gets 20000 ms here, so the time bound is checked separately below.
    ASSERT_TRUE(RunQueued(job, 20000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);   // ended by the restart, not the 60 s limit
    EXPECT_EQ(module->UploadedFirmware(), image);
    QStringList expected{"PROP => FW:START=1"};
    // Expected journal: the start line, then per block its chunks numbered again from 1 and its
    // check, then FIN. That is 1 + 20 + 3 + 1 = 25 lines.
    for (int block = 0; block < 3; ++block) {
        const QByteArray data = image.mid(block * 2048, 2048);
        for (int k = 0; k < data.size() / 256; ++k)
            expected << FirmwareChunkLine(k + 1, data.mid(k * 256, 256)).trimmed();
        expected << FirmwareBlockCheck(data).trimmed();
    }
    expected << QStringLiteral("PROP => FW:FIN=1");
    EXPECT_EQ(module->Journal().mid(0, expected.size()), expected);
    // Only chunk lines carry @fw@, so this counts all 20 of them.
    EXPECT_EQ(module->Journal().filter(QStringLiteral("@fw@")).size(), 20);
    // The wait for the restart is logged exactly once.
    EXPECT_EQ(log.Count(QStringLiteral("Waiting for restrat..")), 1);
    QString message;
    // A successful upload leaves no message for the user.
    EXPECT_FALSE(TakeMessage(*slot, message));
}

TEST_F(LinkSimTest, FirmwareBlockAnsweredErrorStopsTheUpload)
{
    // The second block check fails: the start line, eight chunk lines and the first check come
    // before it. Counted from the end of the login, however many lines the login took.
    Start();
    Login();
    // Waiting for idle keeps CommandCount still, so the offset below counts only the upload's
    // lines.
    ASSERT_TRUE(module->WaitIdle(5000));
    TSimFault fault;
    fault.Type = ftError;
    fault.OnKey = QStringLiteral("FW:BMD5");
    // The start line, the eight chunks of block one and its check are ten commands. The fault
    // applies after them, so the next FW:BMD5, the check of block two, gets the error.
    fault.AfterCommands = module->CommandCount() + 10;
    module->AddFault(fault);
    QTemporaryDir dir;
    TJob job;
    job.JobType = jtFirmwareUpload;
    job.Todo = WriteFile(dir, Image(3 * 2048));
    ASSERT_TRUE(RunQueued(job));
    const QStringList journal = module->Journal();
    EXPECT_EQ(journal.filter(QStringLiteral("FW:BMD5")).size(), 2);
    // Nothing is sent after the error. The last line is the second check, and it begins with the
    // block length 2048.
    EXPECT_TRUE(journal.last().startsWith(QStringLiteral("PROP => FW:BMD5=2048,")));
    EXPECT_TRUE(journal.filter(QStringLiteral("FW:FIN")).isEmpty());
    // Without FIN the module keeps no firmware.
    EXPECT_TRUE(module->UploadedFirmware().isEmpty());
    QString message;
    ASSERT_TRUE(TakeMessage(*slot, message));
    EXPECT_EQ(message, Msg(QStringLiteral("WritingFailure")));
    EXPECT_EQ(log.Count(QStringLiteral("Error, commald = PROP => FW:BMD5=2048,")), 1);
}

// ---------------------------------------------------------------------------------------------
// Waiting requests and a lost link

TEST_F(LinkSimTest, WaitingRequestPreemptsAMultipleSelectWhichResumesAtTheSamePage)
{
    // Pages of CFG take long, so the request meets one in flight.
    Start(R"({"link": {"latency": {"CFG::::[+": 250}}})");
    // Page requests of CFG are slowed by 250 ms each, which gives the request time to meet one in
    // flight.
    Login();
    TOutcome o;
    TJob job = Job(jtMultiSelect, o);
    job.Todos = QStringList{Line({"SELECT", "CFG", ""}), Line({"SELECT", "INCF", ""})};
    ASSERT_TRUE(slot->CreateJob(job));
    // Two CFG page lines in the journal mean the read is already into its pages.
    ASSERT_TRUE(PumpUntil([&] { return JournalWith(QStringLiteral("CFG::::[+")).size() >= 2; }));

    TOutcome request;
    TJob type = Job(jtRead, request);
    type.Todo = QStringLiteral("Version:HW_Description?");
    // Silent mode with a forced callback fills the outcome without a message to the user.
    type.SilentMode = true;
    type.ForcedCallback = true;
    std::atomic<bool> requestDone{false};
    // ExecuteJob with true blocks, so it runs on a helper thread while the test thread keeps
    // pumping until it is done.
    helpers.emplace_back([&] {
        slot->ExecuteJob(type, true);
        requestDone = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return requestDone.load(); }));
    EXPECT_TRUE(request.Success);
    EXPECT_EQ(request.Text, QStringLiteral("Version:HW_Description=NovaSet_PRO_LTE*#1"));

    // The queued read stays paused while the request is pending: a second request meets no
    // line of the read before it.
    TOutcome second;
    TJob uid = Job(jtRead, second);
    uid.Todo = QStringLiteral("ID:UID?");
    uid.SilentMode = true;
    uid.ForcedCallback = true;
    std::atomic<bool> secondDone{false};
    helpers.emplace_back([&] {
        slot->ExecuteJob(uid, true);
        secondDone = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return secondDone.load(); }));
    EXPECT_EQ(second.Text, QStringLiteral("ID:UID=NSP00A7F3C2"));
    // The requests leave the waiting state set, and only this call lets the paused multi-select go
    // on.
    slot->SetWaitingRequest(false);
    ASSERT_TRUE(PumpUntil([&] { return o.Success || o.Failure; }, 20000));
    ASSERT_TRUE(o.Success);
    EXPECT_EQ(Lines(o.Lines, QStringLiteral("CFG")), ModuleRows(QStringLiteral("CFG")));
    EXPECT_EQ(Lines(o.Lines, QStringLiteral("INCF")), ModuleRows(QStringLiteral("INCF")));

    // The page under way was asked again right after the requests; no page was skipped.
    const QStringList journal = module->Journal();
    const qsizetype at = journal.indexOf(QStringLiteral("PROP => Version:HW_Description?"));
    ASSERT_GT(at, 0);
    ASSERT_LT(at + 2, journal.size());
    EXPECT_EQ(journal[at + 1], QStringLiteral("PROP => ID:UID?"));
    // The line before the first request and the line after the second are the same CFG page, which
    // shows the page in flight was asked again.
    EXPECT_EQ(journal[at + 2], journal[at - 1]);
    QList<int> starts;
    // Pages are ten rows here. Repeats of the same start in a row are collapsed so a re-asked page
    // counts once, and the starts must then run 0, 10, 20 and so on with no gap.
    static const QRegularExpression page(QStringLiteral("^CFG::::\\[\\+(\\d+),10\\]"));
    for (const QString& l : journal)
        if (const auto m = page.match(l); m.hasMatch() && (starts.isEmpty() || starts.last() != m.captured(1).toInt()))
            starts << m.captured(1).toInt();
    for (qsizetype i = 0; i < starts.size(); ++i)
        EXPECT_EQ(starts[i], 10 * i);
}

TEST_F(LinkSimTest, LostLinkInTheMiddleOfAReadPausesItUntilTheLinkIsBack)
{
    // The drop fault on the INCF page starting at 4 takes the link down for 300 ms. Every line
    // waits 3 ms.
    Start(R"({"link": {"latencyMs": 3}, "faults": [{"type": "drop", "onKey": "INCF::::[+4", "downMs": 300}]})");
    Login();
    TOutcome o;
    TJob job = Job(jtMultiSelect, o);
    job.Todos = QStringList{Line({"SELECT", "INCF", ""}), Line({"SELECT", "HMUSR", ""})};
    ASSERT_TRUE(slot->CreateJob(job));

    // What the connection manager does about a lost link: pause the queued job, wait for the
    // link, run the connect steps as waiting requests (the module forgot the login), go on.
    std::atomic<bool> recovered{false};
    helpers.emplace_back([&] {
        // One 15 s bound covers both waits, so the helper ends even if the link never drops or
        // never returns.
        const auto until = std::chrono::steady_clock::now() + 15s;
        while (connector->IsConnected() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(2ms);
        // This is set before the link returns, so the queued read cannot go on over the new link
        // before the login has run.
        slot->SetWaitingRequest(true);
        while (!connector->IsConnected() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(2ms);
        TJob login;
        login.JobType = jtCheckPassword;
        login.Todo = Digest("9876");
        login.SilentMode = true;
        // The module forgot the login, so level 2 is presented again as a waiting request.
        slot->ExecuteJob(login, true);
        slot->SetWaitingRequest(false);
        recovered = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return o.Success || o.Failure; }, 20000));
    EXPECT_TRUE(recovered);
    ASSERT_TRUE(o.Success);
    EXPECT_EQ(Lines(o.Lines, QStringLiteral("INCF")), ModuleRows(QStringLiteral("INCF")));
    EXPECT_EQ(Lines(o.Lines, QStringLiteral("HMUSR")), ModuleRows(QStringLiteral("HMUSR")));
    // The page at 4 was lost once and asked again once; no other page repeats it.
    EXPECT_EQ(JournalWith(QStringLiteral("INCF::::[+4,4]")).size(), 2);   // lost once, asked again
    // The lost exchange is logged with this error code at least once.
    EXPECT_GE(log.Count(QStringLiteral("ErrorCode = 1167")), 1);
}

// Jobs a waiting request overtakes in the middle of an exchange: the step is asked again once
// the request is over, never taken as the module's answer.
class OvertakenJobs : public LinkSimTest {
protected:
    // Queues the job, waits until the module has been asked `key` `times` times, then runs a
    // waiting request (the connect sequence's type query) and lets the job go on.
    void OvertakeAt(const TJob& job, const QString& key, int times)
    {
        // type and done live on this stack frame and the helper captures them by reference.
        // Waiting for done keeps them alive until the helper has finished with them. The helper,
        // not the caller, clears the waiting state.
        ASSERT_TRUE(slot->CreateJob(job));
        ASSERT_TRUE(PumpUntil([&] { return JournalWith(key).size() >= times; }));
        TJob type;
        type.JobType = jtRead;
        type.Todo = QStringLiteral("Version:HW_Description?");
        type.SilentMode = true;
        std::atomic<bool> done{false};
        helpers.emplace_back([&] {
            slot->ExecuteJob(type, true);
            slot->SetWaitingRequest(false);
            done = true;
        });
        ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
        // Shows the request really reached the module between two steps of the job.
        ASSERT_FALSE(JournalWith(QStringLiteral("Version:HW_Description?")).isEmpty());
    }
};

TEST_F(OvertakenJobs, DebugLogReadHandsOverEveryRow)
{
    // Log pages are asked with a negative start and take 150 ms each.
    Start(R"({"link": {"latency": {"DEBLOG::::[-": 150}}})");
    Login();
    QStringList rows;
    bool ended = false;
    TJob job;
    job.JobType = jtGetDebugLog;
    job.Filter = QStringLiteral("all");
    // Called for each page: the result is split on CR, the last piece is dropped, and the rest are
    // appended as rows.
    job.CallbackProcedure = [&] {
        const QStringList page = Split(slot->ResultText(), QLatin1Char('\r'));
        rows += page.mid(0, page.size() - 1);
    };
    // In both debug log tests the end of the read is seen through the failure callback, and
    // whether a message exists tells a good end from a bad one.
    job.CallbackProcedureCaseOfFailure = [&] { ended = true; };
    OvertakeAt(job, QStringLiteral("DEBLOG::::[-"), 2);
    ASSERT_TRUE(PumpUntil([&] { return ended; }, 20000));
    EXPECT_EQ(rows, ModuleRows(QStringLiteral("DEBLOG")));
    QString message;
    EXPECT_FALSE(TakeMessage(*slot, message)) << message.toStdString();
}

TEST_F(OvertakenJobs, PasswordCheckIsAskedAgainNotRefused)
{
    // The password line is slowed by 200 ms so the request meets it in flight.
    Start(R"({"link": {"latency": {"PERM:AP2": 200}}})");
    TOutcome o;
    TJob job = Job(jtCheckPassword, o);
    job.Todo = Digest("9876");
    OvertakeAt(job, QStringLiteral("PERM:AP2"), 1);
    ASSERT_TRUE(PumpUntil([&] { return o.Success || o.Failure; }, 10000));
    EXPECT_TRUE(o.Success);
    // The check asked again is accepted; being overtaken was not taken as a refusal.
    EXPECT_EQ(o.Text, QStringLiteral("SUPER_ADMIN_PASSWORD_ACCEPTED"));
    EXPECT_EQ(module->AccessLevel(), 2);
    QString message;
    EXPECT_FALSE(TakeMessage(*slot, message)) << message.toStdString();
}

TEST_F(LinkSimTest, RefusedDebugLogPageEndsWithAMessage)
{
    // A page the module refuses is a failure the user hears of, not a short log.
    Start(R"({"faults": [{"type": "error", "onKey": "DEBLOG::::[-8,"}]})");
    Login();
    QStringList rows;
    bool ended = false;
    TJob job;
    job.JobType = jtGetDebugLog;
    job.Filter = QStringLiteral("all");
    job.CallbackProcedure = [&] {
        const QStringList page = Split(slot->ResultText(), QLatin1Char('\r'));
        rows += page.mid(0, page.size() - 1);
    };
    job.CallbackProcedureCaseOfFailure = [&] { ended = true; };
    ASSERT_TRUE(RunQueued(job));
    EXPECT_TRUE(ended);
    const QStringList all = ModuleRows(QStringLiteral("DEBLOG"));
    ASSERT_GT(all.size(), 8);
    // The rows handed over are all but the last eight, the ones the refused page would have
    // carried.
    EXPECT_EQ(rows, all.mid(0, all.size() - 8));   // everything before the refused page
    QString message;
    ASSERT_TRUE(TakeMessage(*slot, message));
    EXPECT_EQ(message, Msg(QStringLiteral("ReadFailure")));
}

TEST_F(LinkSimTest, ReadingAllEventsEndsWhenRowsVanishBetweenCountAndRead)
{
    // The module's queue is live: right after the count, its three oldest events are gone.
    Start(R"({"link": {"latency": {"EVQM::::[+": 60}},
              "faults": [{"type": "vanish", "onKey": "EVQM::STATEX", "rows": 3, "times": 1}]})");
    Login();
    const qsizetype counted = module->Rows(QStringLiteral("EVQM")).size();
    ASSERT_GT(counted, 3);
    TOutcome o;
    TJob job = Job(jtFollow, o);
    job.Todo = QStringLiteral("SLOG:ENABLED=DBEV");
    job.Filter = QStringLiteral("all");
    job.ProgressbarText = QStringLiteral("events");
    ASSERT_TRUE(slot->CreateJob(job));
    // Reading a queue that may never hold still offers Cancel.
    ASSERT_TRUE(PumpUntil([&] { return slot->Progress().Mode == tmRead; }));
    EXPECT_TRUE(slot->Progress().CancelButtonIsEnabled);
    ASSERT_TRUE(PumpUntil([&] { return o.Success || o.Failure; }, 10000));
    EXPECT_TRUE(o.Success);
    // Three fewer rows remain, as the vanish fault removed.
    EXPECT_EQ(module->Rows(QStringLiteral("EVQM")).size(), counted - 3);
    for (const char* table : {"EVQM", "MSEVS", "EVEXLOG"})
        EXPECT_EQ(Lines(o.Lines, QLatin1String(table)), ModuleRows(QLatin1String(table))) << table;
    // Every page was asked once: the read ended where the rows did.
    const QStringList pages = JournalWith(QStringLiteral("EVQM::::[+"));
    // No page repeats: the number of page lines equals the number of distinct ones.
    EXPECT_EQ(pages.size(), QSet<QString>(pages.begin(), pages.end()).size()) << pages.join('|').toStdString();
}

// ---------------------------------------------------------------------------------------------
// Damaged bytes on the wire

TEST_F(LinkSimTest, GarbageAndBadCrcFramesAroundRepliesAreSkipped)
{
    // 77 garbage bytes come with the ID:UID reply, and a frame with a bad CRC comes with the IMEI
    // reply.
    Start(R"({"faults": [{"type": "garbage", "onKey": "ID:UID", "bytes": 77},
                         {"type": "badCrc", "onKey": "GSMState:IMEI"}]})");
    TOutcome o;
    TJob job = Job(jtRead, o);
    // ID:UID is asked twice, and each answer must come through intact and in order.
    job.Todo = QStringLiteral("ID:UID?\rGSMState:IMEI?\rID:UID?");
    ASSERT_TRUE(RunQueued(job));
    ASSERT_TRUE(o.Success);
    EXPECT_EQ(o.Text, QStringLiteral("ID:UID=NSP00A7F3C2\rGSMState:IMEI=356938035643809\rID:UID=NSP00A7F3C2"));
    EXPECT_GE(log.Count(QStringLiteral("CRC error! ")), 1);
}

TEST_F(LinkSimTest, AReplyThatLostItsFirstFrameIsNeverTakenAsAnswer)
{
    // Once only, the first frame of the ID:UID reply is damaged. What arrives after it must not be
    // taken as the answer.
    Start(R"({"faults": [{"type": "badCrc", "onKey": "ID:UID", "mode": "corrupt", "times": 1}]})");
    // Four timeouts of 300 ms keep the failing exchange short.
    slot->SetBindingTimeouts(TLinkTimeouts{300, 300, 300, 300});
    TOutcome o;
    TJob job = Job(jtRead, o);
    job.Todo = QStringLiteral("ID:UID?");
    ASSERT_TRUE(RunQueued(job));
    EXPECT_TRUE(o.Failure);
    QString message;
    ASSERT_TRUE(TakeMessage(*slot, message));
    EXPECT_EQ(message, Msg(QStringLiteral("ReadFailure")));
    // The link itself is fine: the next exchange works.
    TOutcome again;
    job = Job(jtRead, again);
    job.Todo = QStringLiteral("ID:UID?");
    // times is 1, so this read meets no fault.
    ASSERT_TRUE(RunQueued(job));
    EXPECT_EQ(again.Text, QStringLiteral("ID:UID=NSP00A7F3C2"));
}

// ---------------------------------------------------------------------------------------------
// Cancel

struct CancelCase {
    const char* name;
    TJobType type;
    QStringList todos;
    const char* todo;
    int cancelAfterLines;   // journal lines (after the login) before the cancel
};

// Each CancelCase runs as its own test on a fresh fixture.
class CancelStages : public LinkSimTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelStages, JobEndsAtOnceWithoutSuccessOrMessageAndSendsNothingMore)
{
    const CancelCase& c = GetParam();
    // The latency and the report rate slow the link enough that the cancel lands while the job is
    // under way.
    Start(R"({"link": {"latencyMs": 25, "reportsPerMs": 0.5}})");
    Login();
    QTemporaryDir dir;
    TOutcome o;
    TJob job = Job(c.type, o);
    job.Todos = c.todos;
    // The firmware case gets sixteen blocks, 32768 bytes, so it is still sending when the cancel
    // comes.
    job.Todo = c.type == jtFirmwareUpload ? WriteFile(dir, Image(16 * 2048)) : QString::fromLatin1(c.todo);
    job.Filter = QStringLiteral("all");
    ASSERT_TRUE(slot->CreateJob(job));
    // The journal holds only lines sent after Login, as earlier tests assert, so this size counts
    // the job's own lines.
    ASSERT_TRUE(PumpUntil([&] { return module->Journal().size() >= c.cancelAfterLines; }, 10000));
    slot->SetCancel(true);
    // A line is in the journal once its last report was written: after the cancel only the
    // line being written at that moment may still arrive.
    const qsizetype atCancel = module->Journal().size();
    // An upload is not waited on through its outcome; it is enough that the slot has no job left.
    ASSERT_TRUE(PumpUntil([&] { return !slot->HasJob() && (o.Success || o.Failure || c.type == jtFirmwareUpload); }, 3000));
    const qsizetype atEnd = module->Journal().size();
    EXPECT_LE(atEnd, atCancel + 1);
    EXPECT_FALSE(o.Success);
    QString message;
    EXPECT_FALSE(TakeMessage(*slot, message)) << message.toStdString();
    // The progress goes back to none, so nothing on screen still shows the cancelled job.
    EXPECT_EQ(slot->Progress().Mode, tmNone);

    // Nothing more of the cancelled job: the next job is the next thing the module hears.
    TOutcome next;
    TJob read = Job(jtRead, next);
    read.Todo = QStringLiteral("ID:UID?");
    read.SilentMode = true;
    ASSERT_TRUE(RunQueued(read));
    EXPECT_EQ(next.Text, QStringLiteral("ID:UID=NSP00A7F3C2"));
    // Exactly one line follows atEnd, and it is the new read.
    EXPECT_EQ(module->Journal().mid(atEnd), QStringList{QStringLiteral("PROP => ID:UID?")});
    EXPECT_TRUE(module->Journal().filter(QStringLiteral("FW:FIN")).isEmpty());
}

// Thresholds: counting stops after the first of three counts. Paging stops after the CFG count and
// two pages. Follow stops at 3, among the nine switches after the enable line, or at 12, past
// those ten. The upload stops at 12, past the start line, eight chunks and the first check.
INSTANTIATE_TEST_SUITE_P(
    Stages, CancelStages,
    ::testing::Values(
        CancelCase{"SelectWhileCounting", jtMultiSelect, {Line({"SELECT", "CFG", ""}), Line({"SELECT", "INCF", ""}), Line({"SELECT", "INEV", ""})}, "", 1},
        CancelCase{"SelectWhilePaging", jtMultiSelect, {Line({"SELECT", "CFG", ""}), Line({"PROP", "GSMState:IMEI"})}, "", 3},
        CancelCase{"SelectAtAProperty", jtMultiSelect, {Line({"PROP", "GSMState:IMEI"}), Line({"PROP", "ID:UID"}), Line({"PROP", "GSMState:CSQ"})}, "", 1},
        CancelCase{"MultiTodo", jtMultiTodo, {Line({"PROP", "SMS:CFG.EN=0"}), Line({"PROP", "SMS:CFG.EN=1"}), Line({"PROP", "SMS:CFG.EN=0"}), Line({"PROP", "SMS:CFG.EN=1"})}, "", 2},
        CancelCase{"Write", jtWrite, {}, "SMS:CFG.EN=0\rSMS:CFG.EN=1\rSMS:CFG.EN=0\rSMS:CFG.EN=1", 1},
        CancelCase{"Read", jtRead, {}, "ID:UID?\rGSMState:IMEI?\rGSMState:CSQ?\rIPState:IP?", 2},
        CancelCase{"FollowWhileSwitching", jtFollow, {}, "SLOG:ENABLED=DBEV", 3},
        CancelCase{"FollowWhileReading", jtFollow, {}, "SLOG:ENABLED=DBEV", 12},
        CancelCase{"FirmwareUpload", jtFirmwareUpload, {}, "", 12}),
    [](const ::testing::TestParamInfo<CancelCase>& info) { return std::string(info.param.name); });

} // namespace
