// Values that the command language cannot carry: no module column takes one from an edit,
// values with commas, spaces and any script go into the write lines as they are, and a value
// the module itself holds is read but refuses the write that would send it back.

#include "TablesFixture.h"

#include "Common.MemTableModel.h"
#include "Common.Messages.h"
#include "ImportLogDM.h"
#include "TableFiles.h"

#include <QSignalSpy>

namespace {

class UnsafeValuesTest : public TablesTest {
protected:
    void SetUp() override
    {
        TablesTest::SetUp();
        tables = std::make_unique<TTableSet>();
        // The set is initialized, localized and filled with its default rows before each test, so
        // rows such as INCF000001 can be located.
        tables->Init();
        tables->Localize();
        tables->FillTables();
    }

    // The text of what the write lines' collection threw; empty when it threw nothing.
    QString WriteRefusal()
    {
        // WriteLines throws when a pending line would carry a value it refuses, and the exception
        // text becomes the return value.
        try {
            tables->WriteLines();
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
        return QString();
    }

    std::unique_ptr<TTableSet> tables;
};

TEST_F(UnsafeValuesTest, NoModuleColumnTakesWhatWouldEndOrSplitACommand)
{
    TdmRemoteMonitoring& m = tables->Monitoring;
    // Each module table is paired with the name its refusal text must contain. The two MSCL
    // entries cover both channels.
    const QList<std::pair<TMemTable*, QString>> guarded = {
        {tables->Cfg.mdCfg(), "CFG"},         {m.mdRepSch(), "REPSCH"},
        {m.mdMsCl(1), "MSCL"},                {m.mdMsCl(2), "MSCL"},
        {m.mdMsQiv(1), "MSQIV"},              {m.mdMsKr(2), "MSKR"},
        {m.mdMsSia(1), "MSSIA"},              {tables->Incf.mdIncf(), "INCF"},
        {tables->Inev.mdInev(), "INEV"},      {tables->Evcfg.mdEvcfg(), "EVCFG"},
        {tables->Uevcfg.mdUevcfg(), "UEVCFG"}, {tables->Srvev.mdSrvev(), "SRVEV"},
        {tables->Evcfgex.mdEvcfgex(), "EVCFGEX"}, {tables->Hmusrg.mdHmusrg(), "HMUSRG"},
        {tables->Hmusr.mdHmusr(), "HMUSR"},   {tables->Appids.mdAppids(), "APPIDS"},
    };
    // The reserved piece comes first, so that a short column cannot cut it off.
    const QStringList reserved = {"\r\nCFG::RESET", "\rx", "\nx", QStringLiteral("\x03x"), "<x", ">x", "::x"};
    // For every module-tagged string column, each reserved value must throw, name both the module
    // and the field, and leave the old value in place.
    for (const auto& [table, module] : guarded) {
        SCOPED_TRACE(table->Name().toStdString());
        TMemTable& t = *table;
        // An empty table gets a new row so its fields can be set; the Cancel below discards either
        // the append or the edit.
        if (t.IsEmpty())
            t.Append();
        else
            t.Edit();
        int checked = 0;
        for (TField* f : t.Fields()) {
            if (f->DataType() != TFieldType::ftString || f->Tag() != ctModule)
                continue;
            ++checked;
            const QVariant before = f->Value();
            for (const QString& value : reserved) {
                // '::' is skipped only for columns of size 1; columns of size 0 are still given
                // it.
                if (f->Size() > 0 && f->Size() < 2 && value.startsWith(QLatin1String("::")))
                    continue;   // cut to ":" it is harmless
                try {
                    f->SetAsString(value);
                    // Reaching this line means SetAsString accepted a value it should have thrown
                    // on.
                    ADD_FAILURE() << f->FieldName().toStdString() << " took " << value.toStdString();
                } catch (const std::exception& e) {
                    const QString text = QString::fromUtf8(e.what());
                    EXPECT_TRUE(text.contains(module) && text.contains(f->FieldName())) << text.toStdString();
                }
                // The refused assignment must leave the field exactly as it was, whatever it held
                // before.
                EXPECT_EQ(f->Value(), before) << f->FieldName().toStdString();
            }
        }
        // A table with no module string column would check nothing, so at least one such column is
        // required.
        EXPECT_GT(checked, 0);
        t.Cancel();
    }
}

TEST_F(UnsafeValuesTest, CommasSpacesAndOtherScriptsGoIntoTheLinesAsTheyAre)
{
    TMemTable& incf = *tables->Incf.mdIncf();
    ASSERT_TRUE(incf.Locate(QStringLiteral("UID"), QStringLiteral("INCF000001")));
    incf.Edit();
    // The name holds a comma, accented letters and braces; PostIncf with ssModified marks the row
    // for writing.
    incf.FieldByName(QStringLiteral("NAME")).SetAsString(QStringLiteral("Hall, \u00e9\u0151 {2}"));
    tables->Incf.PostIncf(ssModified);
    // The APN adds a colon, CJK characters, '=' and a tab, and none of these is refused.
    const QString apn = QStringLiteral("net, the 2nd: \u6f22\u5b57 a=b\tc");
    EditField(*tables->Cfg.mdCfg(), QStringLiteral("GPRS:APN1.APN"), apn);
    TMemTable& sia = *tables->Monitoring.mdMsSia(1);
    ASSERT_FALSE(sia.IsEmpty());
    EditField(sia, QStringLiteral("ADDR"), QStringLiteral("10.20.30.40:9999"));

    const QStringList lines = tables->WriteLines();
    const std::string all = lines.join(QLatin1Char('|')).toStdString();
    // Filtering on the whole field text shows it arrived in one piece, and exactly one line
    // carries it.
    EXPECT_EQ(lines.filter(QStringLiteral("<name=Hall, \u00e9\u0151 {2}>")).size(), 1) << all;
    // CFG values are sent as a PROP line of the form path=value.
    EXPECT_TRUE(lines.contains(Line({"PROP", "GPRS:APN1.APN=" + apn}))) << all;
    EXPECT_EQ(lines.filter(QStringLiteral("<addr=10.20.30.40:9999>")).size(), 1) << all;
}

TEST_F(UnsafeValuesTest, TheModulesOwnValueIsReadButRefusesTheWriteThatWouldSendItBack)
{
    // Reply rows from the module.
    tables->Incf.AddRecord(Row({"INCF000001", "IN1", "Door::A", "NC", "500", "500", "01", "001", "130", "200", "0", "0",
                                "0", "1", "0", ""}));
    tables->Cfg.AddRecord(Row({"GPRS:APN1", "{APN^a::b~UN^~PW^}"}));
    // Both reply rows carry '::', one in an input name and one in an APN, and reading takes them
    // without a failure.
    EXPECT_EQ(readFailures, 0);
    TMemTable& incf = *tables->Incf.mdIncf();
    ASSERT_TRUE(incf.Locate(QStringLiteral("UID"), QStringLiteral("INCF000001")));
    EXPECT_EQ(Text(incf, QStringLiteral("NAME")), QStringLiteral("Door::A"));
    // The APN subfield of the GPRS:APN1 row is read as a::b.
    EXPECT_EQ(Text(*tables->Cfg.mdCfg(), QStringLiteral("GPRS:APN1.APN")), QStringLiteral("a::b"));
    // Unchanged, neither is sent, so nothing stops a write.
    EXPECT_TRUE(WriteRefusal().isEmpty());

    struct TCase {
        const char* Name;
        std::function<void()> Change;
        const char* Table;
        const char* Field;
    };
    // The cases run in order and share state: the second starts from the INCF row that the first
    // left marked.
    const QList<TCase> cases = {
        {"another field of the row changes",
         [&] {
             ASSERT_TRUE(incf.Locate(QStringLiteral("UID"), QStringLiteral("INCF000001")));
             incf.Edit();
             // Changing ZONE marks the row. Its MOD line repeats the whole row, NAME included, so
             // the write is refused for INCF NAME.
             incf.FieldByName(QStringLiteral("ZONE")).SetAsString(QStringLiteral("009"));
             tables->Incf.PostIncf(ssModified);
         },
         "INCF", "NAME"},
        {"the input is mended and the whole configuration is rewritten",
         [&] {
             ASSERT_TRUE(incf.Locate(QStringLiteral("UID"), QStringLiteral("INCF000001")));
             incf.Edit();
             // Mending NAME removes the INCF refusal. Import then rewrites every table, which
             // sends the unchanged APN back and makes CFG the refused table.
             incf.FieldByName(QStringLiteral("NAME")).SetAsString(QStringLiteral("Door A"));
             tables->Incf.PostIncf(ssModified);
             Set("IMPORT", true);
         },
         "CFG", "GPRS:APN1.APN"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Change();
        // Each refusal must name both the table and the field.
        const QString refusal = WriteRefusal();
        EXPECT_TRUE(refusal.contains(QLatin1String(c.Table)) && refusal.contains(QLatin1String(c.Field)))
            << refusal.toStdString();
    }
}

TEST_F(UnsafeValuesTest, AGridEditOfAnUnsafeValueIsRefusedWithTheReason)
{
    TMemTable& incf = *tables->Incf.mdIncf();
    // The grid model wraps the INCF table, and EditRefused carries the reason as its second
    // argument.
    TMemTableModel model(&incf);
    QSignalSpy refused(&model, &TMemTableModel::EditRefused);
    const QModelIndex name = model.index(0, model.ColumnOf(QStringLiteral("NAME")));
    const QVariant before = model.data(name, Qt::EditRole);

    // A CR LF followed by a command makes setData return false.
    EXPECT_FALSE(model.setData(name, QStringLiteral("x\r\nCFG::RESET")));
    EXPECT_EQ(model.data(name, Qt::EditRole), before);
    // The refused edit leaves the table in browse state rather than half-edited.
    EXPECT_EQ(incf.State(), TDataSetState::dsBrowse);
    ASSERT_EQ(refused.size(), 1);
    const QString reason = refused[0][1].toString();
    EXPECT_TRUE(reason.contains(QLatin1String("INCF")) && reason.contains(QLatin1String("NAME"))) << reason.toStdString();

    // A comma and an accented letter are accepted and emit no further refusal.
    EXPECT_TRUE(model.setData(name, QStringLiteral("Hall, \u00e9")));
    EXPECT_EQ(model.data(name, Qt::EditRole).toString(), QStringLiteral("Hall, \u00e9"));
    EXPECT_EQ(refused.size(), 1);
}

TEST_F(UnsafeValuesTest, AKeyValueImportLeavesOutTheLineNamingTableAndField)
{
    TdmImportLog log;
    log.Init();
    // The file has a header and five data lines with CRLF endings. Three lines carry a control
    // character, '::' and '<', and INCF000004 comes after them.
    const QString file = inst.Root() + QStringLiteral("/inputs.csv");
    TTestInstallation::WriteFile(file, QStringLiteral("uid;name\r\n"
                                                      "INCF000001;Hall, \u00e9\r\n"
                                                      "INCF000002;x\x03y\r\n"
                                                      "INCF000003;a::b\r\n"
                                                      "NEWINPUT01;Door<1>\r\n"
                                                      "INCF000004;Back\r\n")
                                           .toUtf8());
    TMemTable& incf = *tables->Incf.mdIncf();
    const TFieldInfos infos = {{QStringLiteral("UID"), 0, QStringLiteral(".")}, {QStringLiteral("NAME"), 1, QStringLiteral(".")}};
    // The loader must return 0 even though three lines are refused; the refusals show up in the
    // import log.
    EXPECT_EQ(TTableFiles::LoadMemdataFromKeyValueFile(incf, file, QStringLiteral("UID"), infos), 0);

    TMemTable& l = *log.mdImportLog();
    QList<int> types;
    QStringList errors;
    for (l.First(); !l.Eof(); l.Next()) {
        types << l.FieldByName(QStringLiteral("TYPE")).AsInteger();
        if (types.last() == iltError)
            errors << l.FieldByName(QStringLiteral("INFORMATION")).AsString();
    }
    // There is one error per refused line, placed between two warnings, followed by the summary.
    EXPECT_EQ(types, (QList<int>{iltWarning, iltError, iltError, iltError, iltWarning, iltSummary}));
    for (const QString& e : errors)
        EXPECT_TRUE(e.startsWith(Msg(QStringLiteral("NotImportedLine")) + QStringLiteral(": #")) && e.contains(QLatin1String("INCF"))
                    && e.contains(QLatin1String("NAME")))
            << e.toStdString();
    const auto name = [&](const char* uid) {
        return incf.Locate(QStringLiteral("UID"), QLatin1String(uid)) ? Text(incf, QStringLiteral("NAME")) : QStringLiteral("<none>");
    };
    EXPECT_EQ(name("INCF000001"), QStringLiteral("Hall, \u00e9"));
    // Refused lines keep the default names IN2 and IN3, and the new UID is never added.
    EXPECT_EQ(name("INCF000002"), QStringLiteral("IN2"));
    EXPECT_EQ(name("INCF000003"), QStringLiteral("IN3"));
    EXPECT_EQ(name("NEWINPUT01"), QStringLiteral("<none>"));
    // A refused line does not stop the lines that follow it from being imported.
    EXPECT_EQ(name("INCF000004"), QStringLiteral("Back"));
    EXPECT_EQ(incf.State(), TDataSetState::dsBrowse);
}

} // namespace
