// A whole read, edit and write cycle over every table module, driven the way the main
// controller drives them: rows dispatched after the operation status went back to 0, the
// default filling after the configuration rows and at the end, lines collected in the write
// order, status reset and mirrors rebuilt after the write.

#include "TablesFixture.h"

#include "Common.AES.h"
#include "Common.Base64.h"

namespace {

// The enciphered form the PIN and group password fields hold, as in the configuration tests.
QString Enciphered(const char* clear) { return QString::fromLatin1(TEncryptionAES::EncryptStringECBAES(clear)); }
// The text is UTF-8 encoded and then Base64 encoded, the form the action command field carries.
QString Base64(const char* text) { return QString::fromLatin1(TBase64Encoder::EncodeUTF8(QString::fromUtf8(text))); }

class CycleTest : public TablesTest {
protected:
    void SetUp() override
    {
        // Every test starts from the full set, with Init run before Localize.
        TablesTest::SetUp();
        tables = std::make_unique<TTableSet>();
        tables->Init();
        tables->Localize();
    }

    // Result lines of a read of a module with five inputs.
    QList<std::pair<QString, QString>> ModuleRows() const
    {
        // Each entry names its target table. Row indices count from 0 within a table, so INCF uses
        // 0 and 4. The five CFG rows come first, which makes Dispatch fill the defaults before the
        // REPSCH row. The last entry feeds the operator list.
        QList<std::pair<QString, QString>> rows = {
            {"CFG", Row({"GPRS:APN1", "{APN^internet.telekom~UN^~PW^~PIN^" + Enciphered("1234") + "~ICCL^0}"})},
            {"CFG", Row({"SYS:CONF", "{SMODE^NET}"}, 1)},
            {"CFG", Row({"SYS:DATE", "{TZI^37~TZ^60~DLEN^1~DLSUM^3;5;1;120;60~DLWIN^10;5;1;180;-60}"}, 2)},
            {"CFG", Row({"DEVICE:VERSION", "{FCF^5A0C7E19B3D24F6A8E51C09D7B3A2F64~DETAIL^V1.00.0.41}"}, 3)},
            {"CFG", Row({"DEV:ACFG", "{RINF^511}"}, 4)},
            {"REPSCH", Row({"REPSCH0001", "DEFAULT", "MSCL000001", "p", "MSCL000002", "b"})},
            {"MSCL", Row({"MSCL000001", "1", "Central station", "MSSIA", "MSSIA00001"})},
            {"MSCL", Row({"MSCL000002", "2", "Backup station", "MSKR", "MSKR000002"}, 1)},
            {"MSKR", Row({"MSKR000002", "Kestrel backup", "kestrel.example", "3535", "120", "loc"})},
            {"MSSIA", Row({"MSSIA00001", "ARC", "tcp", "10.20.30.40", "9999", "60", "", "128", "utc", "0", "A4711"})},
            {"INEV", Row({"INEV000001", "INCF000001", "Front door Alarm", "", "1", "1", "8"})},
            {"INCF", Row({"INCF000001", "IN1", "Front door", "NC", "500", "500", "01", "001", "130", "200", "0", "0", "0", "1", "0", ""})},
            {"INCF", Row({"INCF000005", "IN5", "Panic button", "NO", "200", "500", "01", "005", "120", "200", "0", "1", "0", "1", "0", ""}, 4)},
            {"HMUSRG", Row({"HMUSRG0001", "DEFAULT", Enciphered("2580"), "2147483647", "11"})},
            {"HMUSR", Row({"HMUSR00001", "HMUSRG0001", "Owner"})},
            {"APPIDS", Row({"APPID00001", "HMUSR00001", "11", "Anna phone", "fT9x", "2147483647", "Anna"})},
            {"APPIDS", Row({"APPID00002", "HMUSR00001", "20", "Hall tablet", "Qm4Z", "7", "Reception"}, 1)},
            {"EVCFGEX", Row({"EVCFGX0001", "Relay on request", "UEVCFG", "UEVCFG0001", "rel", "0", "", "", "", "1", Base64("REL1,mono,1500")})},
            {"PROP", QStringLiteral("GSMState:OPL=Telekom HU,7;Yettel HU,7")},
        };
        return rows;
    }

    // The tables are initialised again. With the status already 0, the defaults are filled exactly
    // once before the first non-CFG row. Monitoring.AddRecordTo takes the rows of the tables it
    // owns and returns true; rows for tables matched nowhere are dropped.
    void Dispatch(const QList<std::pair<QString, QString>>& rows)
    {
        tables->Init();
        Set("READ_WRITE_OPERATION_STATUS", 0);
        bool afterCfg = false;
        for (const auto& [table, text] : rows) {
            if (table != QLatin1String("CFG") && !afterCfg) {
                tables->FillTables();
                afterCfg = true;
            }
            if (table == QLatin1String("CFG"))
                tables->Cfg.AddRecord(text);
            else if (tables->Monitoring.AddRecordTo(table, text))
                continue;
            else if (table == QLatin1String("INCF"))
                tables->Incf.AddRecord(text);
            else if (table == QLatin1String("INEV"))
                tables->Inev.AddRecord(text);
            else if (table == QLatin1String("EVCFGEX"))
                tables->Evcfgex.AddRecord(text);
            else if (table == QLatin1String("HMUSRG"))
                tables->Hmusrg.AddRecord(text);
            else if (table == QLatin1String("APPIDS"))
                tables->Appids.AddRecord(text);
            else if (table == QLatin1String("PROP"))
                tables->Cfg.ManagePropValue(text);
        }
        // The controller leaves the edited tables in edit state, then fills the defaults.
        std::vector<TMemTable*> editing = tables->Monitoring.Tables();
        for (TMemTable* t : {tables->Cfg.mdCfg(), tables->Incf.mdIncf(), tables->Inev.mdInev(), tables->Evcfgex.mdEvcfgex(),
                             tables->Hmusrg.mdHmusrg()})
            editing.push_back(t);
        for (TMemTable* t : editing)
            t->Edit();
        tables->FillTables();
    }

    void WriteSucceeded()
    {
        // The operation status is reset on every written table. Only Cfg, Hmusrg and Evcfgex have
        // mirrors to rebuild.
        std::vector<TMemTable*> written = tables->Monitoring.Tables();
        for (TMemTable* t : {tables->Evcfg.mdEvcfg(), tables->Hmusr.mdHmusr(), tables->Hmusrg.mdHmusrg(), tables->Incf.mdIncf(),
                             tables->Inev.mdInev(), tables->Uevcfg.mdUevcfg(), tables->Evcfgex.mdEvcfgex(), tables->Appids.mdAppids()})
            written.push_back(t);
        for (TMemTable* t : written)
            TDBHelper::ResetOperationStatus(*t);
        tables->Cfg.InitCfgMirror();
        tables->Hmusrg.InitHmusrgMirror();
        tables->Evcfgex.InitEvcfgexMirror();
    }

    std::unique_ptr<TTableSet> tables;
};

TEST_F(CycleTest, ReadEditWriteSendsExactlyTheChanges)
{
    Dispatch(ModuleRows());
    ASSERT_EQ(readFailures, 0);
    // There are five INCF rows and eight INEV rows. The four operator rows are the two fixed ones
    // plus two reply entries. The six relay types come from version V1.00.0.41.
    EXPECT_EQ(tables->Incf.mdIncf()->RecordCount(), 5);        // four defaults, one of them the module's, and IN5
    EXPECT_EQ(tables->Inev.mdInev()->RecordCount(), 8);        // defaults filled before the module's row updated one
    EXPECT_EQ(tables->Appids.mdAppids()->RecordCount(), 2);
    EXPECT_EQ(tables->Cfg.mdGsmOperators()->RecordCount(), 4);
    EXPECT_EQ(tables->Cfg.mdRelayOutputTypes()->RecordCount(), 6);
    EXPECT_TRUE(tables->WriteLines().isEmpty());

    // One property, one input, the group password, a station field and the relay command.
    EditField(*tables->Cfg.mdCfg(), "GPRS:APN1.APN", QStringLiteral("new.apn"));
    tables->Incf.mdIncf()->Locate("UID", QStringLiteral("INCF000005"));
    // ModifyIncf must succeed before the field is set, and PostIncf records the row as modified.
    ASSERT_TRUE(tables->Incf.ModifyIncf());
    tables->Incf.mdIncf()->FieldByName("ZONE").SetAsString(QStringLiteral("009"));
    tables->Incf.PostIncf(ssModified);
    EditField(*tables->Hmusrg.mdHmusrg(), "PWH.DISPLAY", QStringLiteral("4321"));
    EditField(*tables->Monitoring.mdMsSia1(), "ADDR", QStringLiteral("10.20.30.41"));
    EditField(*tables->Evcfgex.mdEvcfgex(), "CMD.DISPLAY", QStringLiteral("switch"));

    const QStringList lines = tables->WriteLines();
    // The five lines come out in WriteLines' module order: the MSSIA station, the group password,
    // the input, the action command and finally the configuration property.
    ASSERT_EQ(lines.size(), 5) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith(Line({"MOD", "MSSIA", "<uid=MSSIA00001>"})));
    EXPECT_TRUE(lines[0].contains(QStringLiteral("<addr=10.20.30.41>")));
    EXPECT_TRUE(lines[1].startsWith(Line({"MOD", "HMUSRG", "<uid=HMUSRG0001>"})));
    EXPECT_TRUE(lines[1].contains("<pwh=" + Enciphered("4321") + ">"));
    EXPECT_TRUE(lines[2].startsWith(Line({"MOD", "INCF", "<uid=INCF000005>"})));
    EXPECT_TRUE(lines[2].contains(QStringLiteral("<zone=009>")));
    // Changing the display from "mono" to "switch" turns the stored "REL1,mono,1500" into
    // "REL1,switch", dropping the third part, and sends it as a PROP line, not a MOD line.
    EXPECT_EQ(lines[3], Line({"PROP", "EVCFGEX::<uid=EVCFGX0001>::cmd=" + Base64("REL1,switch")}));
    EXPECT_EQ(lines[4], Line({"PROP", "GPRS:APN1.APN=new.apn"}));

    // The same lines again until the write succeeds, none after it.
    EXPECT_EQ(tables->WriteLines(), lines);
    WriteSucceeded();
    EXPECT_TRUE(tables->WriteLines().isEmpty());
}

TEST_F(CycleTest, ImportRewritesEveryTable)
{
    Dispatch(ModuleRows());
    tables->Appids.mdAppids()->First();
    tables->Appids.DeleteRecord();
    Set("IMPORT", true);
    const QStringList lines = tables->WriteLines();
    QMap<QString, int> perTable;
    for (const QString& l : lines) {
        const QStringList f = l.split(QChar(TDBHelper::ETX));
        // An import sends every row as ADD and Cfg's properties as PROP lines. PROP lines are
        // counted under CFG.
        EXPECT_TRUE(f[0] == QLatin1String("ADD") || (f[0] == QLatin1String("PROP") && !f[1].startsWith(QLatin1String("EVCFGEX"))))
            << l.toStdString();
        ++perTable[f[0] == QLatin1String("PROP") ? QStringLiteral("CFG") : f[1]];
    }
    const int actions = tables->Evcfgex.mdEvcfgex()->TotalRecordCount();
    // APPIDS counts 1 because one of its two rows was deleted. The CFG count matches the 23 module
    // fields of the configuration test.
    EXPECT_EQ(perTable, (QMap<QString, int>{{"REPSCH", 1}, {"MSCL", 2}, {"MSQIV", 2}, {"MSKR", 2}, {"MSSIA", 2}, {"EVCFG", 12},
                                            {"HMUSRG", 1}, {"HMUSR", 1}, {"INCF", 5}, {"INEV", 8}, {"UEVCFG", 1},
                                            {"EVCFGEX", actions}, {"APPIDS", 1}, {"CFG", 23}}));
}

TEST_F(CycleTest, FailedReadLeavesTakenRowsAndReportsOnce)
{
    QList<std::pair<QString, QString>> rows = ModuleRows();
    // Index 12 places the broken row after INCF000001 and before INCF000005.
    rows.insert(12, {QStringLiteral("INCF"), Row({"INCF000006", "IN6", "Broken", "NO", "fast"})});
    Dispatch(rows);
    // Dispatch goes on to the later rows after the failure, yet the failure is reported once. The
    // row taken earlier stays, and the broken row is not added.
    EXPECT_EQ(readFailures, 1);
    EXPECT_TRUE(tables->Incf.mdIncf()->Locate("UID", QStringLiteral("INCF000001")));
    EXPECT_FALSE(tables->Incf.mdIncf()->Locate("UID", QStringLiteral("INCF000006")));
}

} // namespace
