// User group, users, mobile devices and server events.

#include "TablesFixture.h"

#include "Common.AES.h"
#include "Common.Deployment.h"
#include "Common.Messages.h"

namespace {

// Enciphers a clear password with AES in ECB mode and reads the result as Latin-1, giving the PWH
// text the tests expect.
QString Enciphered(const char* clear) { return QString::fromLatin1(TEncryptionAES::EncryptStringECBAES(clear)); }

class UsersTest : public TablesTest {
protected:
    void SetUp() override
    {
        TablesTest::SetUp();
        tables = std::make_unique<TTableSet>();
        // Only Init runs here; tests that need the default rows call FillTables themselves.
        tables->Init();
    }
    template <class M>
    static QStringList Lines(M& module)
    {
        // Works for any module with GetModifications, which appends its pending write lines to the
        // list.
        QStringList todos;
        module.GetModifications(todos);
        return todos;
    }
    void ReadGroup(const QString& tmask = QStringLiteral("11"))
    {
        BeginRead();
        // The group row holds UID, name, enciphered password, PERMF and TMASK, with TMASK
        // defaulting to 11.
        tables->Hmusrg.AddRecord(Row({"HMUSRG0007", "Family", Enciphered("2580"), "2147483647", tmask}));
        EndRead();
    }
    TMemTable& Group() { return *tables->Hmusrg.mdHmusrg(); }
    TMemTable& Devices() { return *tables->Appids.mdAppids(); }

    std::unique_ptr<TTableSet> tables;
};

TEST_F(UsersTest, DefaultGroupUserAndServerEvent)
{
    tables->FillTables();
    EXPECT_EQ(Text(Group(), "UID"), "HMUSRG0001");
    EXPECT_EQ(Text(Group(), "NAME"), "DEFAULT");
    // The default password comes from the deployment settings. The group shows it in clear under
    // PWH.DISPLAY and stores it enciphered in PWH.
    const QString password = TDeployment::Instance().Value(TDeployment::kDefaultGroupPassword);
    EXPECT_EQ(password.size(), 4);
    EXPECT_EQ(Text(Group(), "PWH.DISPLAY"), password);
    EXPECT_EQ(Text(Group(), "PWH"), Enciphered(password.toLatin1().constData()));
    EXPECT_EQ(Value(Group(), "PERMF").toInt(), 2147483647);
    EXPECT_EQ(Value(Group(), "TMASK").toInt(), 11);

    TMemTable& user = *tables->Hmusr.mdHmusr();
    ASSERT_EQ(user.RecordCount(), 1);
    EXPECT_EQ(Text(user, "UID"), "HMUSR00001");
    EXPECT_EQ(Text(user, "GR_UID"), "HMUSRG0001");
    EXPECT_EQ(Text(user, "UEV_UID"), "UEVCFG0001");
    EXPECT_EQ(Text(user, "NAME"), "DEFAULT");
    EXPECT_EQ(Value(user, "TMASK").toInt(), 2147483647);

    TMemTable& srvev = *tables->Srvev.mdSrvev();
    ASSERT_EQ(srvev.RecordCount(), 1);
    EXPECT_EQ(Text(srvev, "UID"), "SRVEV00001");
    // The three fields are joined into one string so they can be checked in a single expectation.
    EXPECT_EQ(Text(srvev, "ETYPE") + Text(srvev, "CCODE") + Text(srvev, "TMASK"), "smsin66016");
    EXPECT_EQ(tables->Srvev.GetEventParameters("SRVEV00001").Name, Msg("SmsIn"));
    const TEventParameters unknown = tables->Srvev.GetEventParameters("X");
    // An unknown UID is looked up without error, and its three values concatenate to '?0'.
    EXPECT_EQ(unknown.Name + unknown.CType + unknown.Reference, "?0");

    // Nothing of it is sent unless the whole configuration is rewritten.
    EXPECT_TRUE(Lines(tables->Hmusrg).isEmpty());
    EXPECT_TRUE(Lines(tables->Hmusr).isEmpty());
    // Import mode sends the default user in full, empty text fields included.
    Set("IMPORT", true);
    EXPECT_EQ(Lines(tables->Hmusr), QStringList{Line({"ADD", "HMUSR",
                                                      "<uid=HMUSR00001><gr_uid=HMUSRG0001><name=DEFAULT><phnr=><ma=><exid=>"
                                                      "<callm=0><uev_uid=UEVCFG0001><permf=2147483647><tmask=2147483647>"})});
    EXPECT_EQ(Lines(tables->Hmusrg).size(), 1);
}

TEST_F(UsersTest, ModuleGroupReplacesTheDefaultAndChangesAreFoundByComparison)
{
    tables->FillTables();
    // The module's group replaces the default HMUSRG0001 row instead of adding a second one.
    ReadGroup();
    ASSERT_EQ(readFailures, 0);
    ASSERT_EQ(Group().RecordCount(), 1);
    EXPECT_EQ(Text(Group(), "UID"), "HMUSRG0007");
    EXPECT_EQ(Text(Group(), "PWH.DISPLAY"), "2580");
    EXPECT_TRUE(Lines(tables->Hmusrg).isEmpty());

    // The user edits the clear password only; no status is set by the edit itself.
    EditField(Group(), "PWH.DISPLAY", QStringLiteral("1357"));
    // STATUS stays at 0 after the edit. The change is found when GetModifications compares the row
    // with its mirror.
    EXPECT_EQ(Value(Group(), "STATUS").toInt(), 0);
    const QStringList lines = Lines(tables->Hmusrg);
    // The MOD line carries the newly enciphered password, and collecting it sets STATUS to
    // ssModified.
    EXPECT_EQ(lines, QStringList{Line({"MOD", "HMUSRG", "<uid=HMUSRG0007>",
                                       "<uid=HMUSRG0007><name=Family><pwh=" + Enciphered("1357") +
                                           "><permf=2147483647><tmask=11>"})});
    EXPECT_EQ(Value(Group(), "STATUS").toInt(), ssModified);

    TDBHelper::ResetOperationStatus(Group());
    // The mirror is rebuilt from the reset row, so the comparison then finds nothing to send.
    tables->Hmusrg.InitHmusrgMirror();
    EXPECT_TRUE(Lines(tables->Hmusrg).isEmpty());

    // A second group row from the module replaces the first.
    BeginRead();
    // An empty PWH gives an empty clear password.
    tables->Hmusrg.AddRecord(Row({"HMUSRG0008", "Other", "", "7", "1"}));
    EndRead();
    EXPECT_EQ(Group().RecordCount(), 1);
    EXPECT_EQ(Text(Group(), "PWH.DISPLAY"), "");
}

TEST_F(UsersTest, GroupCategoryBoxes)
{
    ReadGroup();
    // Reads the five category boxes of the group as a string of 1s and 0s.
    const auto boxes = [this] {
        QString out;
        for (int box = 1; box <= 5; ++box)
            out += Value(Group(), QStringLiteral("TMASK.DISPLAY.%1").arg(box)).toBool() ? '1' : '0';
        return out;
    };
    // 11 is 1 + 2 + 8, which sets boxes 1, 2 and 3.
    EXPECT_EQ(boxes(), "11100");   // 11: arming, alarms, inputs
    EditField(Group(), "TMASK.DISPLAY.4", true);
    // Box 4 adds 4: 11 + 4 = 15.
    EXPECT_EQ(Value(Group(), "TMASK").toInt(), 15);
    EditField(Group(), "TMASK.DISPLAY.5", true);
    // Box 5 adds 16: 15 + 16 = 31.
    EXPECT_EQ(Value(Group(), "TMASK").toInt(), 31);

    ReadGroup(QStringLiteral("2147483647"));
    EXPECT_EQ(boxes(), "11111");
    EditField(Group(), "TMASK.DISPLAY.1", true);   // unchanged: the mask stays
    EXPECT_EQ(Value(Group(), "TMASK").toInt(), 2147483647);
    EditField(Group(), "TMASK.DISPLAY.1", false);
    // Clearing box 1 from the full mask rebuilds it from the remaining boxes: 2 + 8 + 4 + 16 = 30.
    EXPECT_EQ(Value(Group(), "TMASK").toInt(), 30);
}

TEST_F(UsersTest, MalformedGroupRowFailsTheRead)
{
    StartLogger();
    tables->FillTables();
    BeginRead();
    // 'lots' and 'eleven' are not numbers, so both rows fail.
    tables->Hmusrg.AddRecord(Row({"HMUSRG0007", "Family", "", "lots", "11"}));
    tables->Appids.AddRecord(Row({"APPID00001", "HMUSR00001", "eleven", "Phone", "x", "1", "i"}));
    EndRead();
    EXPECT_EQ(readFailures, 2);
    const QString log = LogText();
    EXPECT_TRUE(log.contains(QStringLiteral("AddRecord (dmHmusrg)")));
    EXPECT_TRUE(log.contains(QStringLiteral("AddRecord (dmAppids)")));
    // The failed device row is not kept.
    EXPECT_EQ(Devices().TotalRecordCount(), 0);
}

TEST_F(UsersTest, DevicesReadShownDeletedAndWritten)
{
    BeginRead();
    tables->Appids.AddRecord(Row({"APPID00001", "HMUSR00001", "11", "Anna phone", "fT9x", "2147483647", "Anna"}));
    tables->Appids.AddRecord(Row({"APPID00002", "HMUSR00001", "20", "Hall tablet", "Qm4Z", "7", "Reception"}));
    EndRead();
    ASSERT_EQ(Devices().RecordCount(), 2);

    const struct {
        const char* uid;
        const char* boxes;   // .1 .2 .8 .16 .32
    } cases[] = {{"APPID00001", "11100"}, {"APPID00002", "00011"}};
    for (const auto& c : cases) {
        ASSERT_TRUE(Devices().Locate("UID", QLatin1String(c.uid)));
        QString boxes;
        for (int box : {1, 2, 8, 16, 32})
            boxes += Value(Devices(), QStringLiteral("TMASK.DISPLAY.%1").arg(box)).toBool() ? '1' : '0';
        EXPECT_EQ(boxes, QLatin1String(c.boxes)) << c.uid;
    }
    // The cursor is still on the last located device, APPID00002.
    EXPECT_EQ(Text(Devices(), "INFO"), "Reception");
    EXPECT_EQ(Value(Devices(), "PERMF").toInt(), 7);

    // The device's name and INFO serve as the event name and reference.
    const TEventParameters phone = tables->Appids.GetEventParameters("APPID00001");
    EXPECT_EQ(phone.Name + "/" + phone.Reference, "Anna phone/Anna");
    EXPECT_EQ(tables->Appids.GetEventParameters("NOSUCH").Name, "(" + Msg("UnknownUser") + ")");

    Devices().Locate("UID", QStringLiteral("APPID00001"));
    // DeleteRecord works on the current row and leaves the cursor on the remaining one.
    tables->Appids.DeleteRecord();
    EXPECT_EQ(Devices().RecordCount(), 1);
    EXPECT_EQ(Text(Devices(), "UID"), "APPID00002");
    // A device deleted in the tool is no longer looked up.
    EXPECT_EQ(tables->Appids.GetEventParameters("APPID00001").Name, "(" + Msg("UnknownUser") + ")");
    // The deletion is written as a DEL line carrying the key only.
    EXPECT_EQ(Lines(tables->Appids), QStringList{Line({"DEL", "APPIDS", "<uid=APPID00001>"})});

    TDBHelper::ResetOperationStatus(Devices());
    // After the reset, only the remaining row is counted and no line is pending.
    EXPECT_EQ(Devices().TotalRecordCount(), 1);
    EXPECT_TRUE(Lines(tables->Appids).isEmpty());
}

TEST_F(UsersTest, ModuleUsersAreNotTaken)
{
    tables->FillTables();
    // A user row from the module is ignored, and the default user stays the only one.
    tables->Hmusr.AddRecord(Row({"HMUSR00009", "HMUSRG0001", "Owner"}));
    EXPECT_EQ(tables->Hmusr.mdHmusr()->RecordCount(), 1);
    EXPECT_EQ(Text(*tables->Hmusr.mdHmusr(), "NAME"), "DEFAULT");
}

} // namespace
