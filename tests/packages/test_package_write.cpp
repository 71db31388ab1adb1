// A loaded package written to the simulated module: what its values make the module do. Values
// with commas, spaces and any script reach the module as they are; a value that carries the
// command language's separators is refused when the package is loaded, and the module is told
// nothing.

#include "CfgDM.h"
#include "Common.Messages.h"
#include "ConfigPackage.h"
#include "ControllerSimFixture.h"
#include "IncfDM.h"
#include "PackageMembers.h"

#include <QDir>

namespace {

class PackageWriteTest : public ControllerSimTest {
protected:
    QString Out() const { return inst.Root() + QStringLiteral("/out"); }
};

TEST_F(PackageWriteTest, LoadedValuesReachTheModuleExactlyOrNotAtAll)
{
    Start();
    ASSERT_TRUE(ConnectAndRead("9876")) << module->Journal().join('|').toStdString();
    const QString saved = Out() + QStringLiteral("/module.nspcfg");
    QDir().mkpath(Out());
    ASSERT_TRUE(Main().SaveCfgToFile(saved));
    const QString folder = Out() + QStringLiteral("/members");
    const QStringList names = UnpackPackage(saved, folder);

    struct TCase {
        const char* Name;
        QString Apn;         // as the table file holds it: 0x06 0x07 stand for CR LF
        QString InputName;   // of INCF000002
        bool Refused;
        const char* Field;   // the field the refusal names
    };
    const QList<TCase> cases = {
        {"commas, spaces and other scripts", QStringLiteral("net, the 2nd: \u00e9\u0151 \u6f22\u5b57 {x}=y"),
         QStringLiteral("Hall, \u00e9\u0151\u0171 #2"), false, ""},
        {"a second command after CR LF", QStringLiteral("internet\x06\x07PROP => REM:FRESET=1"), QStringLiteral("Hall"), true,
         "GPRS:APN1.APN"},
        {"a row pair closed early", QStringLiteral("internet"), QStringLiteral("x><del=1"), true, "NAME"},
        {"a table command section", QStringLiteral("internet"), QStringLiteral("x::[*]::{<DEL>}"), true, "NAME"},
        {"a job line separator", QStringLiteral("inter\x03net"), QStringLiteral("Hall"), true, "GPRS:APN1.APN"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString crafted = Out() + QStringLiteral("/crafted.nspcfg");
        RepackPackage(folder, names, crafted, [&](QString& name, QByteArray& data) {
            if (name == QLatin1String("Cfg.mds"))
                SetTableFileValue(data, QString(), QStringLiteral("GPRS:APN1.APN"), c.Apn);
            else if (name == QLatin1String("Incf.mds"))
                SetTableFileValue(data, QStringLiteral("INCF000002"), QStringLiteral("NAME"), c.InputName);
            return true;
        });
        const QString apnBefore = module->Property(QStringLiteral("GPRS:APN1.APN"));
        const QString nameBefore = module->Rows(QStringLiteral("INCF"))[1].value(2);
        messages.clear();
        module->ClearJournal();

        const int loaded = Main().LoadCfgFromFile(crafted);
        // The Write command is offered while writing is enabled.
        if (Settings().AsBoolean(QStringLiteral("ENABLE_WRITE")))
            ASSERT_TRUE(Write());
        const QStringList journal = module->Journal();
        if (!c.Refused) {
            EXPECT_EQ(loaded, TConfigPackage::lrLoaded);
            EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
            EXPECT_EQ(module->Property(QStringLiteral("GPRS:APN1.APN")), c.Apn) << journal.join('|').toStdString();
            EXPECT_EQ(module->Rows(QStringLiteral("INCF"))[1].value(2), c.InputName);
            EXPECT_EQ(module->Rows(QStringLiteral("INCF")).size(), modules->Incf->mdIncf()->RecordCount());
            continue;
        }
        EXPECT_EQ(loaded, TConfigPackage::lrFailed);
        ASSERT_EQ(messages.size(), 1) << messages.join('|').toStdString();
        EXPECT_TRUE(messages[0].startsWith(Msg(QStringLiteral("LoadCfgFileError")))) << messages[0].toStdString();
        EXPECT_TRUE(messages[0].contains(QLatin1String(c.Field))) << messages[0].toStdString();
        EXPECT_TRUE(journal.isEmpty()) << journal.join('|').toStdString();
        EXPECT_EQ(module->Property(QStringLiteral("GPRS:APN1.APN")), apnBefore);
        EXPECT_EQ(module->Rows(QStringLiteral("INCF"))[1].value(2), nameBefore);

        // The refused package left nothing behind: read the module again, and a write has
        // nothing to tell it.
        EXPECT_FALSE(Settings().AsBoolean(QStringLiteral("IMPORT")));
        ASSERT_TRUE(Read());
        module->ClearJournal();
        ASSERT_TRUE(Write());
        EXPECT_TRUE(module->Journal().isEmpty()) << module->Journal().join('|').toStdString();
    }
}

TEST_F(PackageWriteTest, AModuleValueThatCannotBeSentBackRefusesTheWholeWriteByName)
{
    Start();
    ASSERT_TRUE(ConnectAndRead("9876")) << module->Journal().join('|').toStdString();
    ASSERT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
    ASSERT_FALSE(Main().HasModifications()) << "the read must have taken the module's tables";
    // The module may hold what no command could have given it, and a read takes its values as
    // they are. The simulator holds no such value, so one is put in as a read would.
    TMemTable* incf = modules->Incf->mdIncf();
    ASSERT_TRUE(incf->Locate(QStringLiteral("UID"), QStringLiteral("INCF000001")));
    {
        const TModuleValues fromModule;
        incf->Edit();
        incf->FieldByName(QStringLiteral("NAME")).SetAsString(QStringLiteral("Door::A"));
        incf->Post();
    }
    EXPECT_FALSE(Main().HasModifications());

    // Another input and a field of the same row change; the row's MOD line would carry the name.
    ASSERT_TRUE(incf->Locate(QStringLiteral("UID"), QStringLiteral("INCF000002")));
    incf->Edit();
    incf->FieldByName(QStringLiteral("NAME")).SetAsString(QStringLiteral("Back window"));
    modules->Incf->PostIncf(ssModified);
    ASSERT_TRUE(incf->Locate(QStringLiteral("UID"), QStringLiteral("INCF000001")));
    incf->Edit();
    incf->FieldByName(QStringLiteral("ZONE")).SetAsString(QStringLiteral("009"));
    modules->Incf->PostIncf(ssModified);
    EXPECT_TRUE(Main().HasModifications());

    module->ClearJournal();
    ASSERT_TRUE(Write());
    EXPECT_TRUE(module->Journal().isEmpty()) << module->Journal().join('|').toStdString();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QLatin1String("INCF")) && messages[0].contains(QLatin1String("NAME"))
                && messages[0].contains(QLatin1String("\"::\"")))
        << messages[0].toStdString();
    // Nothing was sent, so nothing of the edit is lost and writing stays possible.
    EXPECT_TRUE(Settings().AsBoolean(QStringLiteral("ENABLE_WRITE")));
    EXPECT_TRUE(Main().HasModifications());
    EXPECT_EQ(module->Rows(QStringLiteral("INCF"))[1].value(2), QStringLiteral("Window"));

    // Once the user mends the name, the write goes through.
    ASSERT_TRUE(incf->Locate(QStringLiteral("UID"), QStringLiteral("INCF000001")));
    incf->Edit();
    incf->FieldByName(QStringLiteral("NAME")).SetAsString(QStringLiteral("Door A"));
    modules->Incf->PostIncf(ssModified);
    messages.clear();
    ASSERT_TRUE(Write());
    EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
    EXPECT_EQ(module->Rows(QStringLiteral("INCF"))[0].value(2), QStringLiteral("Door A"));
    EXPECT_EQ(module->Rows(QStringLiteral("INCF"))[1].value(2), QStringLiteral("Back window"));
}

} // namespace
