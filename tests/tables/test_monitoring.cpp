// Monitoring stations: defaults, routing of the module's rows by their links, marking by any
// field change, the protocol switch and the write order.

#include "TablesFixture.h"

#include "Common.Messages.h"

namespace {

class MonitoringTest : public TablesTest {
protected:
    void SetUp() override
    {
        TablesTest::SetUp();
        // Each test gets a fresh module, and Init is what creates the single default row the first
        // test finds in every table.
        dm = std::make_unique<TdmRemoteMonitoring>();
        dm->Init();
    }
    QStringList Lines()
    {
        // Collects the write lines the module would send now; an empty list means no row is marked
        // for writing.
        QStringList todos;
        dm->GetModifications(todos);
        return todos;
    }
    // The module's tables of the default scenario, in read order.
    void ReadModule(const QString& msclUid1 = QStringLiteral("MSCL000001"))
    {
        // The rows are added as replies between BeginRead and EndRead. The schedule names
        // MSCL000001 and MSCL000002, channel 1 points at MSSIA00001 and channel 2 at MSKR000002,
        // so the MSQIV row matches no channel.
        BeginRead();
        dm->AddRecordTo("REPSCH", Row({"REPSCH0001", "DEFAULT", "MSCL000001", "p", "MSCL000002", "b"}));
        dm->AddRecordTo("MSCL", Row({msclUid1, "1", "Central station", "MSSIA", "MSSIA00001"}));
        dm->AddRecordTo("MSCL", Row({"MSCL000002", "2", "Backup station", "MSKR", "MSKR000002"}, 1));
        dm->AddRecordTo("MSQIV", Row({"MSQIV00001", "QIV server", "qiv.example", "3333", "60", "G001", "D042", "utc"}));
        dm->AddRecordTo("MSKR", Row({"MSKR000002", "Kestrel backup", "kestrel.example", "3535", "120", "loc"}));
        dm->AddRecordTo("MSSIA", Row({"MSSIA00001", "ARC", "tcp", "10.20.30.40", "9999", "60", "", "128", "utc", "0", "A4711"}));
        EndRead();
    }

    std::unique_ptr<TdmRemoteMonitoring> dm;
};

TEST_F(MonitoringTest, EveryTableStartsWithItsDefaultRow)
{
    const struct {
        TMemTable* table;
        const char* values;   // field=value pairs separated by ";"
    } cases[] = {
        {dm->mdRepSch(), "UID=REPSCH0001;NAME=DEFAULT;UID1=MSCL000001;T1=p;UID2=MSCL000002;T2=b"},
        {dm->mdMsCl1(), "UID=MSCL000001;INDEX=1;NAME=;MS_TBL=MSKR;MS_UID=MSKR000001"},
        {dm->mdMsCl2(), "UID=MSCL000002;INDEX=2;MS_TBL=MSKR;MS_UID=MSKR000002"},
        {dm->mdMsSia1(), "UID=MSSIA00001;PRT=tcp;PORT=9999;LFQ=60;CRL=128;TZ=utc;CS=0;SIAUC="},
        {dm->mdMsSia2(), "UID=MSSIA00002"},
        {dm->mdMsQiv1(), "UID=MSQIV00001;PORT=3333;LFQ=60;TZ=utc;GID="},
        {dm->mdMsQiv2(), "UID=MSQIV00002"},
        {dm->mdMsKr1(), "UID=MSKR000001;PORT=3535;LFQ=60;TZ=utc"},
        {dm->mdMsKr2(), "UID=MSKR000002"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.table->RecordCount(), 1) << c.table->Name().toStdString();
        EXPECT_EQ(Value(*c.table, "STATUS").toInt(), 0);
        // Each pair splits on '=' into field and expected text, so a pair such as NAME= expects an
        // empty string.
        for (const QString& pair : QString::fromLatin1(c.values).split(';')) {
            const QStringList kv = pair.split('=');
            EXPECT_EQ(Text(*c.table, kv[0]), kv[1]) << c.table->Name().toStdString() << " " << kv[0].toStdString();
        }
    }
    // Default rows alone produce no write line.
    EXPECT_TRUE(Lines().isEmpty());
}

TEST_F(MonitoringTest, RowsGoToTheChannelsThatLinkThem)
{
    ReadModule();
    ASSERT_EQ(readFailures, 0);
    EXPECT_EQ(Text(*dm->mdMsCl1(), "NAME"), "Central station");
    EXPECT_EQ(Text(*dm->mdMsCl1(), "MS_UID"), "MSSIA00001");
    EXPECT_EQ(Text(*dm->mdMsCl2(), "MS_TBL"), "MSKR");
    // MSSIA00001 lands in the first SIA table because channel 1's MS_UID names it.
    EXPECT_EQ(Text(*dm->mdMsSia1(), "ADDR"), "10.20.30.40");
    EXPECT_EQ(Text(*dm->mdMsSia1(), "SIAUC"), "");   // not in the reply
    // Channel 2 names MSKR000002, so that row fills the second Kestrel table with its own LFQ of
    // 120 and TZ of loc.
    EXPECT_EQ(Value(*dm->mdMsKr2(), "LFQ").toInt(), 120);
    EXPECT_EQ(Text(*dm->mdMsKr2(), "TZ"), "loc");
    // No channel uses these rows: the defaults stay.
    EXPECT_EQ(Text(*dm->mdMsQiv1(), "ADDR"), "");
    EXPECT_EQ(Text(*dm->mdMsQiv2(), "ADDR"), "");
    EXPECT_EQ(Text(*dm->mdMsKr1(), "ADDR"), "");
    EXPECT_TRUE(Lines().isEmpty());
}

TEST_F(MonitoringTest, ChannelsTheScheduleDoesNotNameKeepTheirDefaults)
{
    // The channel row now carries a UID the schedule does not name, so it is not taken for channel
    // 1.
    ReadModule(QStringLiteral("MSCL000099"));
    EXPECT_EQ(Text(*dm->mdMsCl1(), "NAME"), "");
    // Channel 1 keeps MS_UID MSKR000001, and that is why the MSSIA00001 row has no channel to
    // fill.
    EXPECT_EQ(Text(*dm->mdMsCl1(), "MS_UID"), "MSKR000001");
    EXPECT_EQ(Text(*dm->mdMsSia1(), "ADDR"), "");   // its station row found no channel
}

TEST_F(MonitoringTest, StationSharedByBothChannelsFillsBoth)
{
    BeginRead();
    // No schedule row is read here, so the default schedule still names both channel UIDs.
    dm->AddRecordToMsCl(Row({"MSCL000001", "1", "a", "MSQIV", "MSQIV00005"}));
    dm->AddRecordToMsCl(Row({"MSCL000002", "2", "b", "MSQIV", "MSQIV00005"}));
    dm->AddRecordToMsQiv(Row({"MSQIV00005", "Shared", "q.example", "4444", "30", "G", "D", "loc"}));
    EndRead();
    // A single station row that both channels reference is copied into both per-channel tables.
    for (TMemTable* t : {dm->mdMsQiv1(), dm->mdMsQiv2()}) {
        EXPECT_EQ(Text(*t, "UID"), "MSQIV00005");
        EXPECT_EQ(Value(*t, "PORT").toInt(), 4444);
        EXPECT_EQ(Text(*t, "DID"), "D");
    }
}

TEST_F(MonitoringTest, ProtocolSwitchModifiesOnlyTheChannel)
{
    ReadModule();
    EditField(*dm->mdMsCl2(), "MS_TBL", QStringLiteral("MSSIA"));
    // Switching the protocol to MSSIA picks the UID of channel 2's SIA row, MSSIA00002.
    EXPECT_EQ(Text(*dm->mdMsCl2(), "MS_UID"), "MSSIA00002");
    // Only the channel row is marked. There is one MOD line with the key and the whole new row,
    // and no line for a station table.
    EXPECT_EQ(Lines(), QStringList{Line({"MOD", "MSCL", "<uid=MSCL000002>",
                                         "<uid=MSCL000002><index=2><name=Backup station><ms_tbl=MSSIA><ms_uid=MSSIA00002>"})});
    EditField(*dm->mdMsCl2(), "MS_TBL", QStringLiteral("OTHER"));
    // An unknown table name leaves MS_UID as it was.
    EXPECT_EQ(Text(*dm->mdMsCl2(), "MS_UID"), "MSSIA00002");
}

TEST_F(MonitoringTest, StationEditsAreMarkedOnlyOutsideReadsAndStart)
{
    ReadModule();
    // Each case sets the read/write status and the manager's init phase before making the same
    // edit. Only status 0 outside the init phase marks the row ssModified.
    const struct {
        const char* setting;
        int status;
        bool initPhase;
        int expected;
    } cases[] = {
        {"READ_WRITE_OPERATION_STATUS", 0, false, ssModified},
        {"READ_WRITE_OPERATION_STATUS", 2, false, ssNone},
        {"READ_WRITE_OPERATION_STATUS", 0, true, ssNone},
    };
    int port = 1000;
    for (const auto& c : cases) {
        // Init and a fresh read reset the row each round, so one case's mark cannot carry over
        // into the next.
        dm->Init();
        ReadModule();
        Set(c.setting, c.status);
        manager->m_InitPhase = c.initPhase;
        // Pre-incrementing gives 1001, 1002 and 1003. Each differs from the PORT of 9999 that was
        // read and from the previous round, so every edit is a real change.
        EditField(*dm->mdMsSia1(), "PORT", ++port);
        // The init phase is cleared again so the rest of the test runs outside it.
        manager->m_InitPhase = false;
        EndRead();
        EXPECT_EQ(Value(*dm->mdMsSia1(), "STATUS").toInt(), c.expected) << c.status << " " << c.initPhase;
    }
    // The schedule has no hook: it is written only in import mode.
    EditField(*dm->mdRepSch(), "NAME", QStringLiteral("changed"));
    EXPECT_EQ(Value(*dm->mdRepSch(), "STATUS").toInt(), 0);
    // A new row stays as its status says.
    EditField(*dm->mdMsSia1(), "STATUS", ssNew);
    EditField(*dm->mdMsSia1(), "NAME", QStringLiteral("x"));
    EXPECT_EQ(Value(*dm->mdMsSia1(), "STATUS").toInt(), ssNew);
}

TEST_F(MonitoringTest, ImportWritesTheNineTablesInOrderAndResetKeepsTheRows)
{
    ReadModule();
    // Import mode writes every table as ADD lines, default rows included.
    Set("IMPORT", true);
    const QStringList lines = Lines();
    // Expected order: the schedule, then channel 1 with its QIV, Kestrel and SIA rows, then
    // channel 2 with its own.
    const char* expected[][2] = {{"REPSCH", "REPSCH0001"}, {"MSCL", "MSCL000001"}, {"MSQIV", "MSQIV00001"},
                                 {"MSKR", "MSKR000001"},   {"MSSIA", "MSSIA00001"}, {"MSCL", "MSCL000002"},
                                 {"MSQIV", "MSQIV00002"},  {"MSKR", "MSKR000002"}, {"MSSIA", "MSSIA00002"}};
    ASSERT_EQ(lines.size(), 9);
    // Only the start of each line is compared (verb, table and key); the field list after it is
    // not checked here.
    for (int i = 0; i < 9; ++i)
        EXPECT_TRUE(lines[i].startsWith(Line({"ADD", expected[i][0], QStringLiteral("<uid=%1>").arg(expected[i][1])})))
            << lines[i].toStdString();
    Set("IMPORT", false);
    EditField(*dm->mdMsKr2(), "ADDR", QStringLiteral("new.example"));
    ASSERT_EQ(Lines().size(), 1);
    // Resetting the operation status clears the pending MOD but leaves one row in every table.
    for (TMemTable* t : dm->Tables())
        TDBHelper::ResetOperationStatus(*t);
    EXPECT_TRUE(Lines().isEmpty());
    for (TMemTable* t : dm->Tables())
        EXPECT_EQ(t->RecordCount(), 1);
}

TEST_F(MonitoringTest, MalformedRowsFailTheReadAndKeepEarlierValues)
{
    StartLogger();
    BeginRead();
    // This row has three values where the schedule has six; NAME is assigned before the read fails
    // on it.
    dm->AddRecordToRepSch(Row({"REPSCH0001", "Named", "MSCL000001"}));
    // The channel INDEX and the Kestrel PORT are not numbers, and the QIV row is malformed.
    dm->AddRecordToMsCl(Row({"MSCL000001", "one", "x", "MSKR", "MSKR000001"}));
    dm->AddRecordToMsKr(Row({"MSKR000001", "Kestrel", "k.example", "port"}));
    dm->AddRecordToMsQiv(QStringLiteral("<0>"));
    dm->AddRecordToMsSia(Row({"MSSIA00001"}));   // no channel uses it: not read at all
    EndRead();
    // Four failures come from the schedule, channel, Kestrel and QIV rows. The SIA row is not
    // counted because no channel links MSSIA00001.
    EXPECT_EQ(readFailures, 4);
    EXPECT_EQ(Text(*dm->mdRepSch(), "NAME"), "Named");   // assigned before the error
    EXPECT_EQ(Text(*dm->mdMsKr1(), "ADDR"), "k.example");
    // A failed row must not leave any table in edit state.
    for (TMemTable* t : dm->Tables())
        EXPECT_EQ(t->State(), TDataSetState::dsBrowse) << t->Name().toStdString();
    const QString log = LogText();
    // The log names the failing method with the module in parentheses; only these three senders
    // are checked.
    for (const char* sender : {"AddRecordToRepSch", "AddRecordToMsCl", "AddRecordToMsKr"})
        EXPECT_TRUE(log.contains(QLatin1String(sender) + QStringLiteral(" (dmRemoteMonitoring)"))) << sender;
}

TEST_F(MonitoringTest, LookupLists)
{
    // Localize fills the lookup tables with captions taken from the message table.
    dm->Localize();
    TMemTable& p = *dm->mdProtocols();
    QStringList ids;
    for (p.First(); !p.Eof(); p.Next())
        ids << Text(p, "ID") + "=" + Text(p, "CAPTION");
    // Protocols come in the order SIA, QIV, Kestrel, and each is captioned by the message of its
    // own ID.
    EXPECT_EQ(ids, (QStringList{"MSSIA=" + Msg("MSSIA"), "MSQIV=" + Msg("MSQIV"), "MSKR=" + Msg("MSKR")}));
    TMemTable& t = *dm->mdTimeTypes();
    // The first two time types are utc and then loc.
    t.First();
    EXPECT_EQ(Text(t, "VALUE") + "=" + Text(t, "CAPTION"), "utc=" + Msg("UTC"));
    t.Next();
    EXPECT_EQ(Text(t, "VALUE") + "=" + Text(t, "CAPTION"), "loc=" + Msg("Local"));
}

} // namespace
