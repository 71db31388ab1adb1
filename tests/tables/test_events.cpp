// Event configuration: the fixed system and user events, the extended event actions from the
// data file and the relay command with its three forms.

#include "TablesFixture.h"

#include "Common.Base64.h"
#include "Common.Deployment.h"
#include "Common.IniFile.h"
#include "Common.Messages.h"

#include <QDir>
#include <zip.h>

namespace {

// Base64 encodes the text as UTF-8 and returns the Base64 as a Latin-1 string, the form the CMD
// column holds.
QString Base64(const char* text) { return QString::fromLatin1(TBase64Encoder::EncodeUTF8(QString::fromUtf8(text))); }

class EventsTest : public TablesTest {
protected:
    // Each of the three event modules is created fresh and Init is called on each before every
    // test.
    void SetUp() override
    {
        TablesTest::SetUp();
        evcfg = std::make_unique<TdmEvcfg>();
        uevcfg = std::make_unique<TdmUevcfg>();
        evcfgex = std::make_unique<TdmEvcfgex>();
        for (TdmBase* m : std::initializer_list<TdmBase*>{evcfg.get(), uevcfg.get(), evcfgex.get()})
            m->Init();
    }
    // The deployment singleton is reset because DataFileWithAnotherPasswordLoadsNothing loads
    // another package password into it. Without the reset, that password would carry over into
    // later tests.
    void TearDown() override
    {
        TDeployment::Instance().ResetToDefaults();
        TablesTest::TearDown();
    }
    // Lines collects whatever write lines the given module's own GetModifications produces.
    template <class M>
    static QStringList Lines(M& module)
    {
        QStringList todos;
        module.GetModifications(todos);
        return todos;
    }
    TMemTable& Ex() { return *evcfgex->mdEvcfgex(); }
    // The relay row read from a module: twelve values, the command last.
    static QString RelayRow(const QString& uid, const QString& command)
    {
        // ShortRelayRowFailsTheRead sends this same row without the final command value and
        // expects a read failure.
        return Row({uid, "Relay", "UEVCFG", "UEVCFG0001", "rel", "0", "", "", "", "1", command});
    }
    // A zip of its own, without a password (the extraction ignores the password then).
    QString MakeArchive(std::initializer_list<std::pair<const char*, QByteArray>> members)
    {
        // The archive is always rebuilt under the same name in the installation root. Removing it
        // first and opening with ZIP_TRUNCATE keeps no members from an earlier call.
        const QString name = inst.Root() + QStringLiteral("/own.mdc");
        QFile::remove(name);
        int error = 0;
        zip_t* za = zip_open(QFile::encodeName(name).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        EXPECT_NE(za, nullptr);
        // zip_source_buffer with a free flag of 0 does not take ownership of the bytes. The copies
        // in keep stay alive until zip_close writes the archive.
        std::vector<QByteArray> keep;
        for (const auto& [member, data] : members) {
            keep.push_back(data);
            zip_source_t* src = zip_source_buffer(za, keep.back().constData(), zip_uint64_t(keep.back().size()), 0);
            EXPECT_GE(zip_file_add(za, member, src, ZIP_FL_ENC_UTF_8), 0);
        }
        // Members are written only when zip_close runs, so a failure here means the archive is
        // unusable.
        EXPECT_EQ(zip_close(za), 0);
        return name;
    }

    std::unique_ptr<TdmEvcfg> evcfg;
    std::unique_ptr<TdmUevcfg> uevcfg;
    std::unique_ptr<TdmEvcfgex> evcfgex;
};

// After filling, the defaults count as the module's own, so lines appear only with IMPORT set.
// Then EVCFG writes twelve ADD lines in order, each with ctype 13 and czone ***, and UEVCFG writes
// its single row.
TEST_F(EventsTest, FixedSystemEventsAreWrittenOnlyInImportMode)
{
    evcfg->FillDataset(ssNone);
    uevcfg->FillDataset(ssNone);
    EXPECT_TRUE(Lines(*evcfg).isEmpty());
    EXPECT_TRUE(Lines(*uevcfg).isEmpty());

    Set("IMPORT", true);
    const QStringList lines = Lines(*evcfg);
    ASSERT_EQ(lines.size(), 12);
    const char* codes[] = {"40*", "1**", "***", "450", "456", "451", "408", "452", "441", "442", "463", "464"};
    for (int i = 0; i < 12; ++i) {
        // The arg call pads i + 1 to five digits in base ten, so i = 0 gives "<uid=EVCFG00001>"
        // and i = 11 gives "<uid=EVCFG00012>".
        EXPECT_TRUE(lines[i].startsWith(Line({"ADD", "EVCFG", QStringLiteral("<uid=EVCFG%1>").arg(i + 1, 5, 10, QLatin1Char('0'))})))
            << lines[i].toStdString();
        EXPECT_TRUE(lines[i].contains(QStringLiteral("<ccode=%1><ctype=13><czone=***>").arg(QLatin1String(codes[i]))))
            << lines[i].toStdString();
    }
    EXPECT_EQ(lines[0], Line({"ADD", "EVCFG",
                              "<uid=EVCFG00001><name=" + Msg("EvcfgArmsDisarms") +
                                  "><ccode=40*><ctype=13><czone=***><cpart=01><tmask=1>"}));
    EXPECT_EQ(Lines(*uevcfg), QStringList{Line({"ADD", "UEVCFG",
                                                "<uid=UEVCFG0001><name=" + Msg("UevcfgToggleArm") +
                                                    "><cmd=armdisarm><ccode=499><ctype=1><cpart=01><czone=001><tmask=1>"})});
}

// A known UID returns its name, ctype and reference. An unknown UID returns name "?" with ctype
// "1", and for UEVCFG an unknown UID also returns name "?". A reply row for these fixed tables
// leaves the stored name unchanged.
TEST_F(EventsTest, EventDescriptions)
{
    evcfg->FillDataset(ssNone);
    uevcfg->FillDataset(ssNone);
    const TEventParameters arms = evcfg->GetEventParameters(QStringLiteral("EVCFG00001"));
    EXPECT_EQ(arms.Name, Msg("EvcfgArmsDisarms"));
    EXPECT_EQ(arms.CType, "13");
    EXPECT_EQ(arms.Reference, Msg("AlarmSystem"));
    const TEventParameters unknown = evcfg->GetEventParameters(QStringLiteral("EVCFG00099"));
    EXPECT_EQ(unknown.Name + unknown.CType, "?1");
    const TEventParameters toggle = uevcfg->GetEventParameters(QStringLiteral("UEVCFG0001"));
    EXPECT_EQ(toggle.Name, Msg("UevcfgToggleArm"));
    EXPECT_EQ(toggle.Reference, Msg("UserEvent"));
    EXPECT_EQ(uevcfg->GetEventParameters(QStringLiteral("X")).Name, "?");
    // Reading rows for these tables changes nothing.
    evcfg->AddRecord(Row({"EVCFG00001", "other"}));
    EXPECT_EQ(evcfg->GetEventParameters(QStringLiteral("EVCFG00001")).Name, Msg("EvcfgArmsDisarms"));
}

// The default actions come from the data file. Only the relay row is visible, while
// TotalRecordCount also counts the hidden rows. CMD holds Base64 of "REL1," plus the decoded
// command, and CMD.DISPLAY holds the part before the first comma.
TEST_F(EventsTest, DefaultActionsComeFromTheDataFile)
{
    evcfgex->FillDataset(ssNone);
    TMemTable& t = Ex();
    EXPECT_EQ(t.RecordCount(), 1);   // only the relay row shows
    EXPECT_GE(t.TotalRecordCount(), 5);
    EXPECT_EQ(Text(t, "UID"), "EVCFGX0001");
    EXPECT_EQ(Text(t, "CMD.DECODED"), "mono,1500");
    EXPECT_EQ(Text(t, "CMD.DISPLAY"), "mono");
    EXPECT_EQ(Text(t, "CMD"), Base64("REL1,mono,1500"));
    EXPECT_EQ(Value(t, "STATUS").toInt(), 0);
    EXPECT_TRUE(evcfgex->RelayCommandEditable());
    // Until a module says otherwise the default command counts as the module's.
    EXPECT_TRUE(Lines(*evcfgex).isEmpty());
    // Hidden rows are still named for the event log.
    EXPECT_EQ(evcfgex->GetEvexName(QStringLiteral("EVCFGX0002")), "Push arm/disarm");
    EXPECT_EQ(evcfgex->GetEvexName(QStringLiteral("EVCFGX9999")), "?");
    EXPECT_EQ(t.RecordCount(), 1);
    // The extraction folder is gone.
    EXPECT_TRUE(QDir(manager->TempPath()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());

    // In import mode every row is written, hidden ones included, so the line count equals
    // TotalRecordCount.
    Set("IMPORT", true);
    const QStringList lines = Lines(*evcfgex);
    EXPECT_EQ(lines.size(), t.TotalRecordCount());
    EXPECT_EQ(lines[0], Line({"ADD", "EVCFGEX",
                              "<uid=EVCFGX0001><name=Relay on request><ev_tbl=UEVCFG><ev_uid=UEVCFG0001><type=rel><if=0>"
                              "<rec_tbl=><rec_uid=><msgt=><cmd=" +
                                  Base64("REL1,mono,1500") + "><en=1>"}));
}

// Editing any of CMD, CMD.DECODED or CMD.DISPLAY rewrites the other two. Picking a type fills in
// that type's default parameters, for example pulse gives "pulse,10 100 1 5", and an empty type
// clears both other forms.
TEST_F(EventsTest, RelayCommandFormsFollowEachOther)
{
    evcfgex->FillDataset(ssNone);
    TMemTable& t = Ex();
    // Picking a type.
    const struct {
        const char* type;
        const char* command;
    } types[] = {{"pulse", "pulse,10 100 1 5"}, {"on", "on"}, {"off", "off"}, {"switch", "switch"}, {"mono", "mono,1500"}, {"", ""}};
    for (const auto& c : types) {
        EditField(t, "CMD.DISPLAY", QLatin1String(c.type));
        EXPECT_EQ(Text(t, "CMD.DECODED"), QLatin1String(c.command)) << c.type;
        // `*c.command` is false only for the empty case, whose CMD must be empty rather than
        // Base64 of "REL1,".
        EXPECT_EQ(Text(t, "CMD"), *c.command ? Base64((std::string("REL1,") + c.command).c_str()) : QString()) << c.type;
    }
    // A command from the module shows its type.
    const struct {
        QString cmd;
        const char* decoded;
        const char* type;
    } commands[] = {
        {Base64("REL1,switch"), "switch", "switch"},
        {Base64("REL1,mono,1500"), "mono,1500", "mono"},
        {Base64("REL1,on"), "on", "on"},
        {Base64("REL1,one"), "one", ""},
        {Base64("REL1,pulse,1 2"), "pulse,1 2", "pulse"},
        {QStringLiteral("not base64!"), "", ""},
        {QString(), "", ""},
    };
    // A command whose type is not a known one, such as "one", still decodes but shows no type.
    // Text that is not Base64, and an empty CMD, leave both other forms empty.
    for (const auto& c : commands) {
        EditField(t, "CMD", c.cmd);
        EXPECT_EQ(Text(t, "CMD.DECODED"), QLatin1String(c.decoded)) << c.cmd.toStdString();
        EXPECT_EQ(Text(t, "CMD.DISPLAY"), QLatin1String(c.type)) << c.cmd.toStdString();
    }
    // Editing the clear command.
    EditField(t, "CMD.DECODED", QStringLiteral("off"));
    EXPECT_EQ(Text(t, "CMD"), Base64("REL1,off"));
    EXPECT_EQ(Text(t, "CMD.DISPLAY"), "off");
    EditField(t, "CMD.DECODED", QString());
    EXPECT_EQ(Text(t, "CMD"), "");
    EXPECT_EQ(Text(t, "CMD.DISPLAY"), "");
}

// Between BeginRead and EndRead, a reply row for an existing UID sets CMD and CMD.MIRROR alike, so
// nothing is written yet. A UID that is not in the table is skipped without counting as a failure.
TEST_F(EventsTest, ChangedRelayCommandIsOneCellLine)
{
    evcfgex->FillDataset(ssNone);
    BeginRead();
    evcfgex->AddRecord(RelayRow("EVCFGX0001", Base64("REL1,switch")));
    evcfgex->AddRecord(RelayRow("EVCFGX0777", Base64("REL1,on")));   // not in the table: ignored
    EndRead();
    ASSERT_EQ(readFailures, 0);
    EXPECT_EQ(Text(Ex(), "CMD.DISPLAY"), "switch");
    EXPECT_EQ(Text(Ex(), "CMD.MIRROR"), Base64("REL1,switch"));
    EXPECT_TRUE(Lines(*evcfgex).isEmpty());

    // Changing the type now makes CMD differ from CMD.MIRROR. That produces a single PROP line for
    // the cmd cell, while STATUS stays 0.
    EditField(Ex(), "CMD.DISPLAY", QStringLiteral("pulse"));
    EXPECT_EQ(Lines(*evcfgex),
              QStringList{Line({"PROP", "EVCFGEX::<uid=EVCFGX0001>::cmd=" + Base64("REL1,pulse,10 100 1 5")})});
    EXPECT_EQ(Value(Ex(), "STATUS").toInt(), 0);

    // InitEvcfgexMirror copies the current command into the mirror, so the change is no longer
    // pending.
    evcfgex->InitEvcfgexMirror();
    EXPECT_TRUE(Lines(*evcfgex).isEmpty());
}

// Ten values without the command count as one read failure, and the default decoded command is
// kept.
TEST_F(EventsTest, ShortRelayRowFailsTheRead)
{
    evcfgex->FillDataset(ssNone);
    BeginRead();
    evcfgex->AddRecord(Row({"EVCFGX0001", "Relay", "UEVCFG", "UEVCFG0001", "rel", "0", "", "", "", "1"}));
    EndRead();
    EXPECT_EQ(readFailures, 1);
    EXPECT_EQ(Text(Ex(), "CMD.DECODED"), "mono,1500");
}

// Without the data file there are no rows at all, so the reply row adds nothing. The command
// cannot be edited, and even import mode writes no lines.
TEST_F(EventsTest, WithoutTheDataFileTheRelayCommandCannotBeEdited)
{
    QFile::remove(inst.ExeFolder() + QStringLiteral("/devoDERodezeza.mdc"));
    evcfgex->FillDataset(ssNone);
    BeginRead();
    evcfgex->AddRecord(RelayRow("EVCFGX0001", Base64("REL1,on")));
    EndRead();
    EXPECT_EQ(readFailures, 0);
    EXPECT_EQ(Ex().TotalRecordCount(), 0);
    EXPECT_FALSE(evcfgex->RelayCommandEditable());
    Set("IMPORT", true);
    EXPECT_TRUE(Lines(*evcfgex).isEmpty());
}

// The package password from the other deployment file does not open the data file. Nothing loads,
// the failure is logged under "FillDataset (dmEvcfgex)", and the temp path is still left without
// folders.
TEST_F(EventsTest, DataFileWithAnotherPasswordLoadsNothing)
{
    StartLogger();
    const QString common = inst.Root() + QStringLiteral("/other.common");
    // The deployment file only overrides Package.Password, so the rest stays at the deployment
    // defaults.
    TTestInstallation::WriteFile(common, "[Deployment]\nPackage.Password=NotThePassword1\n");
    TDeployment::Instance().Load(common);
    evcfgex->FillDataset(ssNone);
    EXPECT_EQ(Ex().TotalRecordCount(), 0);
    EXPECT_FALSE(evcfgex->RelayCommandEditable());
    EXPECT_TRUE(LogText().contains(QStringLiteral("FillDataset (dmEvcfgex)")));
    EXPECT_TRUE(QDir(manager->TempPath()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

// The archive holds a member whose path climbs out with "../" next to the real data member.
// Neither the temp path nor the appdata folder may receive escaped.txt, while the data member
// still yields its two rows.
TEST_F(EventsTest, MembersOutsideTheFolderAreRefused)
{
    const QByteArray rows = "<uid=EVCFGX0001><name=Relay><cmd=" + Base64("REL1,on").toLatin1() +
                            "><status=1>\r\n\r\n<uid=EVCFGX0002><NAME=Other><unknown=x>\n";
    // SetDataFile points the module at the archive built here instead of the installed data file.
    evcfgex->SetDataFile(MakeArchive({{"../escaped.txt", "x"}, {"novaSET_PRO.evcfgex", rows}}));
    evcfgex->FillDataset(ssNone);
    EXPECT_FALSE(QFile::exists(manager->TempPath() + QStringLiteral("escaped.txt")));
    EXPECT_FALSE(QFile::exists(manager->m_AppdataPath + QStringLiteral("/escaped.txt")));
    TMemTable& t = Ex();
    ASSERT_EQ(t.TotalRecordCount(), 2);
    // Field names in any case; the file's status is kept; empty lines make no rows.
    EXPECT_EQ(Value(t, "STATUS").toInt(), 1);
    EXPECT_EQ(Text(t, "CMD.DISPLAY"), "on");
    EXPECT_EQ(evcfgex->GetEvexName(QStringLiteral("EVCFGX0002")), "Other");
}

} // namespace
