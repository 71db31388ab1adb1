// The dry run of a write against the simulated module: the commands it lists are the ones the
// module then receives, one undo takes away exactly its command, undo all leaves nothing to
// write, a loaded package makes it a full rewrite; and the configuration backup.

#include "AppidsDM.h"
#include "CfgDM.h"
#include "ConfigBackup.h"
#include "ConfigPackage.h"
#include "ControllerSimFixture.h"
#include "DBHelper.h"
#include "EvcfgexDM.h"
#include "HmusrgDM.h"
#include "IncfDM.h"
#include "RemoteMonitoringDM.h"
#include "TableFiles.h"
#include "TestEnvironment.h"
#include "WritePreview.h"

#include "Common.Zip.h"
#include "Common.Deployment.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Each test starts connected to the simulated module and with its tables read after a login with
// "9876", so the tool's tables mirror the module and any preview line comes only from the test's
// own edits.
class WritePreviewTest : public ControllerSimTest {
protected:
    void SetUp() override
    {
        Start();
        ASSERT_TRUE(ConnectAndRead("9876"));
        // Without this check, a change left over from the read would add lines to every count the
        // tests make.
        ASSERT_FALSE(Main().HasModifications());
    }

    // Shortcuts to the in-memory tables the tests edit: properties, inputs, mobile devices and the
    // first monitoring station.
    TMemTable& Cfg() { return *modules->Cfg->mdCfg(); }
    TMemTable& Incf() { return *modules->Incf->mdIncf(); }
    TMemTable& Appids() { return *modules->Appids->mdAppids(); }
    TMemTable& Sia() { return *modules->RemoteMonitoring->mdMsSia1(); }

    // A table in browse state is put into edit first; one already editing or inserting keeps its
    // state, and the post stores the single field.
    static void Edit(TMemTable& t, const QString& field, const QVariant& value)
    {
        if (t.State() == TDataSetState::dsBrowse)
            t.Edit();
        t.FieldByName(field).SetValue(value);
        t.Post();
    }
    // The name stays empty unless the visitor runs on a row with that UID.
    QString InputName(const QString& uid)
    {
        QString name;
        TDBHelper::VisitRow(Incf(), "UID", uid, [&](TMemTable& t) { name = t.FieldByName("NAME").AsString(); });
        return name;
    }

    // One change of every kind: a property, a changed input, an added input, a deleted mobile
    // device and a changed monitoring station. The tool cannot add mobile devices (they only
    // come from the module), so the added row is an input.
    void EditEveryKind()
    {
        // The property goes through the plain Edit helper, while the input below goes through the
        // module's own modify and post with ssModified.
        Edit(Cfg(), "GPRS:APN1.APN", QStringLiteral("review.apn"));
        ASSERT_TRUE(Incf().Locate("UID", "INCF000002"));
        ASSERT_TRUE(modules->Incf->ModifyIncf());
        Incf().FieldByName("NAME").SetAsString("Back window");
        modules->Incf->PostIncf(ssModified);
        // The added input is a clone of INCF000001 with a new name; its new UID is kept in added
        // so the add line's row can be checked.
        ASSERT_TRUE(Incf().Locate("UID", "INCF000001"));
        TDBHelper::CloneRecord(Incf());
        Incf().FieldByName("NAME").SetAsString("Garage");
        Incf().Post();
        added = Incf().FieldByName("UID").AsString();
        ASSERT_TRUE(Appids().Locate("UID", "APPID00002"));
        // The mobile device is removed through the module's DeleteRecord, not by deleting the
        // table row directly.
        modules->Appids->DeleteRecord();
        Edit(Sia(), "ADDR", QStringLiteral("10.20.30.41"));
    }

    // The preview's commands as the journal records them.
    static QStringList Journalled(const TWritePreview& p)
    {
        // Each command is passed through the simulator's Redact so the list compares equal to the
        // module's journal.
        QStringList out;
        for (const QString& c : p.Commands())
            out << TSimModule::Redact(c);
        return out;
    }

    // Index of the first line of that kind and table, or -1 when there is none.
    static int LineOf(const TWritePreview& p, TWriteLine::TKind kind, const QString& table)
    {
        for (int i = 0; i < p.Lines().size(); ++i)
            if (p.Lines()[i].Kind == kind && p.Lines()[i].Table == table)
                return i;
        return -1;
    }

    // UID of the cloned input, set by EditEveryKind.
    QString added;
};

TEST_F(WritePreviewTest, ListsExactlyTheCommandsTheModuleThenReceives)
{
    EditEveryKind();
    const TWritePreview p = TWritePreview::Build(Main());
    ASSERT_TRUE(p.Error().isEmpty()) << p.Error().toStdString();
    // Only edits were made and no package was loaded, so each change gets its own line.
    EXPECT_FALSE(p.FullRewrite());
    // Five lines, one per edit made by EditEveryKind.
    ASSERT_EQ(p.Lines().size(), 5) << p.JobLines().join('\n').toStdString();
    // The table order is the preview's own and not the order of the edits: the monitoring station,
    // edited last, comes first.
    EXPECT_EQ(p.Tables(), QStringList({"MSSIA", "INCF", "APPIDS", "CFG"}));

    // What each line changes, old beside new.
    const auto find = [&](const QString& table, const QString& field, TWriteLine::TKind kind) -> const TWriteChange* {
        for (const TWriteChange& c : p.Changes())
            if (c.Table == table && c.Field == field && c.Kind == kind)
                return &c;
        return nullptr;
    };
    const TWriteChange* apn = find("CFG", "GPRS:APN1.APN", TWriteLine::wkProperty);
    ASSERT_NE(apn, nullptr);
    EXPECT_EQ(apn->Old, module->Property("GPRS:APN1.APN"));
    EXPECT_EQ(apn->New, "review.apn");
    const TWriteChange* name = find("INCF", "NAME", TWriteLine::wkModify);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->Row, "INCF000002");
    // The module's second INCF row holds INCF000002, and its column 2 is the name from before the
    // edit.
    EXPECT_EQ(name->Old, module->Rows("INCF")[1].value(2));
    EXPECT_EQ(name->New, "Back window");
    // Only the changed field of a changed row is listed, though the line carries them all.
    int incfModified = 0;
    for (const TWriteChange& c : p.Changes())
        incfModified += c.Table == "INCF" && c.Kind == TWriteLine::wkModify;
    EXPECT_EQ(incfModified, 1);
    const TWriteChange* garage = find("INCF", "NAME", TWriteLine::wkAdd);
    ASSERT_NE(garage, nullptr);
    EXPECT_EQ(garage->Row, added);
    // An added row has no old value on the module.
    EXPECT_FALSE(garage->HasOld);
    EXPECT_EQ(garage->New, "Garage");
    // A deletion names the row but no field, so it is looked up with an empty field name.
    const TWriteChange* device = find("APPIDS", "", TWriteLine::wkDelete);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->Row, "APPID00002");
    const TWriteChange* addr = find("MSSIA", "ADDR", TWriteLine::wkModify);
    ASSERT_NE(addr, nullptr);
    EXPECT_EQ(addr->New, "10.20.30.41");

    // The dry run changed nothing: the write sends the same, and the module receives exactly it.
    module->ClearJournal();
    // The journal is cleared first so it holds only what this write sends.
    ASSERT_TRUE(Write());
    EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
    EXPECT_EQ(module->Journal(), Journalled(p));
    // Once written, the tables equal the module again, so a new preview is empty.
    EXPECT_TRUE(TWritePreview::Build(Main()).IsEmpty());
}

TEST_F(WritePreviewTest, EachUndoTakesAwayExactlyItsCommandAndTheFieldShowsTheModulesValue)
{
    EditEveryKind();
    // The module's values are taken before any undo, to check that each undone field shows them
    // afterwards.
    const QString apn = module->Property("GPRS:APN1.APN");
    const QString input2 = module->Rows("INCF")[1].value(2);
    const QString siaAddr = module->Rows("MSSIA")[0].value(3);
    const int inputs = int(module->Rows("INCF").size());

    // Undone one by one, each kind in turn, the rest staying as they are.
    for (const auto kind : {TWriteLine::wkProperty, TWriteLine::wkModify, TWriteLine::wkAdd, TWriteLine::wkDelete,
                            TWriteLine::wkModify}) {
        const TWritePreview before = TWritePreview::Build(Main());
        int line = -1;
        for (int i = 0; i < before.Lines().size() && line < 0; ++i)
            if (before.Lines()[i].Kind == kind)
                line = i;
        ASSERT_GE(line, 0) << int(kind);
        ASSERT_TRUE(before.CanUndo(line));
        // Undo is called on a copy, yet the next Build sees the change, so the undo acts on the
        // tables and not on the preview object.
        TWritePreview undo = before;
        ASSERT_TRUE(undo.Undo(line));
        QStringList expected = before.Commands();
        // The other commands must stay exactly as they were and in the same order.
        expected.removeAt(line);
        EXPECT_EQ(TWritePreview::Build(Main()).Commands(), expected) << before.JobLines()[line].toStdString();
    }
    EXPECT_EQ(Cfg().FieldByName("GPRS:APN1.APN").AsString(), apn);
    EXPECT_EQ(InputName("INCF000002"), input2);
    // The cloned input is gone, so the row count is back to the module's.
    EXPECT_EQ(Incf().RecordCount(), inputs);
    EXPECT_TRUE(Appids().Locate("UID", "APPID00002"));
    // The deleted device is back with status ssNone, as if it had never been touched.
    EXPECT_EQ(Appids().FieldByName("STATUS").AsInteger(), ssNone);
    EXPECT_EQ(Sia().FieldByName("ADDR").AsString(), siaAddr);
    EXPECT_TRUE(TWritePreview::Build(Main()).IsEmpty());
    EXPECT_FALSE(Main().HasModifications());
}

TEST_F(WritePreviewTest, UndoOfOneFieldKeepsTheRowsOtherChange)
{
    ASSERT_TRUE(Incf().Locate("UID", "INCF000004"));
    const int sensitivity = Incf().FieldByName("ISEN").AsInteger();
    ASSERT_TRUE(modules->Incf->ModifyIncf());
    Incf().FieldByName("NAME").SetAsString("Hall");
    // Two fields of one row change, so one line carries two changes.
    Incf().FieldByName("ISEN").SetAsInteger(sensitivity + 400);
    modules->Incf->PostIncf(ssModified);
    TWritePreview p = TWritePreview::Build(Main());
    ASSERT_EQ(p.Lines().size(), 1);
    ASSERT_EQ(p.Changes().size(), 2);
    // Undo with a field name takes back only ISEN; NAME stays changed, and the line is still
    // written.
    ASSERT_TRUE(p.Undo(0, "ISEN"));
    const TWritePreview after = TWritePreview::Build(Main());
    ASSERT_EQ(after.Changes().size(), 1) << after.JobLines().join('\n').toStdString();
    EXPECT_EQ(after.Changes()[0].Field, "NAME");
    ASSERT_TRUE(Incf().Locate("UID", "INCF000004"));
    EXPECT_EQ(Incf().FieldByName("ISEN").AsInteger(), sensitivity);
    EXPECT_EQ(Incf().FieldByName("NAME").AsString(), "Hall");
}

TEST_F(WritePreviewTest, UndoAllLeavesNothingToWrite)
{
    EditEveryKind();
    // Two more tables are changed, making seven lines with the five from EditEveryKind.
    Edit(*modules->Hmusrg->mdHmusrg(), "PWH.DISPLAY", QStringLiteral("4321"));
    Edit(*modules->Evcfgex->mdEvcfgex(), "CMD.DISPLAY", QStringLiteral("switch"));
    TWritePreview p = TWritePreview::Build(Main());
    ASSERT_EQ(p.Lines().size(), 7) << p.JobLines().join('\n').toStdString();
    // UndoAll returns the number of lines it took back.
    EXPECT_EQ(p.UndoAll(), 7);
    EXPECT_TRUE(TWritePreview::Build(Main()).IsEmpty()) << TWritePreview::Build(Main()).JobLines().join('\n').toStdString();
    module->ClearJournal();
    ASSERT_TRUE(Write());
    // After undo all, the write sends nothing at all to the module.
    EXPECT_TRUE(module->Journal().isEmpty()) << module->Journal().join('\n').toStdString();
}

TEST_F(WritePreviewTest, ALoadedPackageMakesAFullRewriteThatCannotBeUndoneLineByLine)
{
    QTemporaryDir dir;
    const QString package = dir.filePath("cfg.nspcfg");
    // Saving and then loading the same configuration changes no value, yet it still marks a loaded
    // package.
    ASSERT_TRUE(Main().SaveCfgToFile(package));
    ASSERT_EQ(Main().LoadCfgFromFile(package), TConfigPackage::lrLoaded);
    const TWritePreview p = TWritePreview::Build(Main());
    EXPECT_TRUE(p.FullRewrite());
    // The package came from this configuration, so its fingerprint matches.
    EXPECT_FALSE(p.FingerprintMismatch());
    // A full rewrite begins with one reset line per ResetList entry, followed by the lines that
    // rewrite the tables.
    ASSERT_GT(p.Lines().size(), TdmMain::ResetList.size());
    for (qsizetype i = 0; i < TdmMain::ResetList.size(); ++i)
        EXPECT_EQ(p.Lines()[i].Kind, TWriteLine::wkReset);
    for (int i = 0; i < p.Lines().size(); ++i)
        EXPECT_FALSE(p.CanUndo(i)) << i;
    module->ClearJournal();
    ASSERT_TRUE(Write());
    EXPECT_EQ(module->Journal(), Journalled(p));
}

TEST_F(WritePreviewTest, AForeignFingerprintIsPlayedThroughWithoutChangingAnything)
{
    // A fingerprint that is not this configuration's is written into the property table.
    Edit(Cfg(), "DEVICE:VERSION.FCF", QStringLiteral("00000000000000000000000000000000"));
    const TWritePreview p = TWritePreview::Build(Main());
    EXPECT_TRUE(p.FullRewrite());
    EXPECT_TRUE(p.FingerprintMismatch());
    // The job sends the program's own fingerprint instead of the foreign one.
    EXPECT_TRUE(p.JobLines().contains("PROP\x03" "DEVICE:VERSION.FCF=" + TdmMain::ConfigurationFingerprint()));
    // The table keeps the foreign value: the preview changed nothing.
    EXPECT_EQ(Cfg().FieldByName("DEVICE:VERSION.FCF").AsString(), "00000000000000000000000000000000");
    // The foreign fingerprint does not turn the IMPORT setting on.
    EXPECT_FALSE(Settings().AsBoolean("IMPORT"));
    module->ClearJournal();
    ASSERT_TRUE(Write());
    EXPECT_EQ(module->Journal(), Journalled(p));
}

TEST_F(WritePreviewTest, AValueNoCommandCanCarryLeavesNothingToWriteAndSaysWhy)
{
    Edit(Cfg(), "GPRS:APN1.APN", QStringLiteral("ok.apn"));
    ASSERT_TRUE(Sia().Active());
    // A module value the guard lets in, as a read would.
    {
        const TModuleValues fromModule;
        // The value contains '<', the character that brackets each value in the rows' reply form.
        Edit(Sia(), "NAME", QStringLiteral("a<b"));
    }
    const TWritePreview p = TWritePreview::Build(Main());
    // The APN edit is valid, yet the whole preview is empty: one value no command can carry stops
    // the entire write.
    EXPECT_TRUE(p.IsEmpty());
    // The error names the table that holds the value.
    EXPECT_TRUE(p.Error().contains("MSSIA")) << p.Error().toStdString();
}

TEST_F(WritePreviewTest, TheBackupIsAPackageOfTheTablesNamedAfterTheModule)
{
    Edit(Cfg(), "GPRS:APN1.APN", QStringLiteral("backup.apn"));
    const QString uid = Settings().AsString("UID_NEW");
    ASSERT_FALSE(uid.isEmpty());
    // A fixed time makes the file name predictable.
    const TConfigBackup::TResult r = TConfigBackup::Save(Main(), QString(), QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)));
    ASSERT_TRUE(r.Ok()) << r.Error.toStdString();
    const QFileInfo file(r.FileName);
    EXPECT_EQ(file.absolutePath(), QDir(manager->m_AppdataPath + "/Backups").absolutePath());
    EXPECT_EQ(file.fileName(), TConfigBackup::FileNameFor(uid, QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7))));
    // For example, 2026-03-04 05:06:07 gives the UID followed by _20260304_050607.
    EXPECT_TRUE(file.fileName().startsWith(uid + "_20260304_050607"));

    // Every member equals the table file the tables give now.
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("x"));
    const QStringList members =
        TZipReader::ExtractAll(r.FileName, TDeployment::Instance().Value(TDeployment::kPackagePassword), dir.filePath("x"));
    for (const TConfigPackage::TMember& m : TConfigPackage::Members()) {
        ASSERT_TRUE(members.contains(m.FileName)) << m.FileName.toStdString();
        // Each table is saved afresh next to the extracted copy and the two files are compared
        // byte for byte.
        TTableFiles::SaveMemdataToFile(*m.Table, dir.filePath(m.FileName));
        EXPECT_EQ(TTestInstallation::ReadFile(dir.filePath("x/" + m.FileName)), TTestInstallation::ReadFile(dir.filePath(m.FileName)))
            << m.FileName.toStdString();
    }
    // And it loads back.
    Edit(Cfg(), "GPRS:APN1.APN", QStringLiteral("other.apn"));
    // Loading the backup over a later edit brings back the value it held when it was saved.
    EXPECT_EQ(Main().LoadCfgFromFile(r.FileName), TConfigPackage::lrLoaded);
    EXPECT_EQ(Cfg().FieldByName("GPRS:APN1.APN").AsString(), "backup.apn");

    // A second backup in the same second keeps the first.
    const TConfigBackup::TResult again = TConfigBackup::Save(Main(), QString(), QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)));
    ASSERT_TRUE(again.Ok());
    EXPECT_NE(again.FileName, r.FileName);
    EXPECT_TRUE(QFileInfo::exists(r.FileName));
}

TEST_F(WritePreviewTest, ABackupThatCannotBeWrittenSaysWhere)
{
    QFile blocker(manager->m_AppdataPath + "/Backups");
    // A plain file with the folder's name means the Backups folder cannot be created or used.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));   // a file where the folder should be
    blocker.close();
    // Called with only the main data module, without a folder or a time.
    const TConfigBackup::TResult r = TConfigBackup::Save(Main());
    EXPECT_FALSE(r.Ok());
    // A failed backup reports no file name, and its error names the Backups folder.
    EXPECT_TRUE(r.FileName.isEmpty());
    EXPECT_TRUE(r.Error.contains("Backups")) << r.Error.toStdString();
}

TEST(ConfigBackupNames, UnsafeCharactersBecomeUnderscores)
{
    // One time for every case, so only the identifier part of the name differs.
    const QDateTime at(QDate(2026, 12, 31), QTime(23, 59, 1));
    const struct {
        const char* Identifier;
        const char* Expected;
    } cases[] = {
        {"A1B2C3", "A1B2C3_20261231_235901.nspcfg"},
        {"../etc/x", "___etc_x_20261231_235901.nspcfg"},
        {"a:b*c?d\"e<f>g|h\\i j", "a_b_c_d_e_f_g_h_i_j_20261231_235901.nspcfg"},
        {"", "unknown_20261231_235901.nspcfg"},
    };
    // "../etc/x" gives "___etc_x": the two dots and the slash become three underscores, and the
    // second slash becomes one; an empty identifier becomes "unknown".
    for (const auto& c : cases)
        EXPECT_EQ(TConfigBackup::FileNameFor(QString::fromUtf8(c.Identifier), at), QString::fromUtf8(c.Expected)) << c.Identifier;
}

} // namespace
