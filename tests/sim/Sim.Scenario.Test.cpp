// Scenario files: the shipped ones load cleanly and the default one is the module it claims to be;
// broken files are refused with a reason.

#include "Test.SimFixture.h"

#include <QDir>
#include <QTemporaryDir>

class SimScenario : public TSimTest {};

TEST_F(SimScenario, EveryShippedScenarioLoadsAndAnswers)
{
    // Every *.json file in the scenario folder is checked, not only the default scenario.
    const QDir dir(TSimScenario::ScenarioDir());
    const QStringList files = dir.entryList({QStringLiteral("*.json")}, QDir::Files);
    ASSERT_TRUE(files.contains(QStringLiteral("default.json"))) << dir.path().toStdString();
    // Besides default.json, at least three other scenario files are expected.
    ASSERT_GE(files.size(), 4);
    for (const QString& f : files) {
        TSimScenario s;
        QString error;
        // FromFile reports failure through its return value and puts the reason into error.
        ASSERT_TRUE(TSimScenario::FromFile(dir.filePath(f), &s, &error)) << error.toStdString();
        // Building a module can find problems that FromFile accepts, such as the unknown column
        // and table at the end of this file. The problems are collected in LoadErrors.
        TSimModule module(s);
        EXPECT_TRUE(module.LoadErrors().isEmpty()) << f.toStdString() << ": " << module.LoadErrors().join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(s.Description.isEmpty()) << f.toStdString();
    }
}

TEST_F(SimScenario, DefaultModuleIsAProfessionalModuleOfThisGenerationWithItsHistory)
{
    TSimScenario s;
    QString error;
    ASSERT_TRUE(TSimScenario::FromFile(TSimScenario::DefaultFile(), &s, &error)) << error.toStdString();
    // The fixture's module runs this scenario, so Value and LoginSuper below act on it.
    StartScenario(s);
    const QString type = Value(QStringLiteral("Version:HW_Description"));
    EXPECT_EQ(type.section(QStringLiteral("*#"), 1).toInt(), NOVASET_VERSION_MAJOR);
    EXPECT_TRUE(type.contains(QStringLiteral("_PRO")));
    // The status counts need a login: without one, STATEX is refused.
    LoginSuper();
    EXPECT_GE(StatusCountOf(QStringLiteral("INCF")), 4);
    EXPECT_EQ(StatusCountOf(QStringLiteral("MSCL")), 2);
    EXPECT_GE(StatusCountOf(QStringLiteral("APPIDS")), 2);
    EXPECT_GE(StatusCountOf(QStringLiteral("DEBLOG")), 10);
    EXPECT_GE(StatusCountOf(QStringLiteral("EVQM")), 5);
    int delivered = 0;
    // value(4) gives an empty string for a short row, so a short row is never counted as
    // delivered.
    for (const QString& row : SelectAll(QStringLiteral("MSEVS")))
        if (Values(row).value(4) == QLatin1String("2"))
            ++delivered;
    EXPECT_GE(delivered, 5);
}

TEST_F(SimScenario, BrokenScenariosAreRefusedWithAReason)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* name;
        const char* json;
        const char* reason;
    };
    // Each case holds a file name, broken JSON, and a piece of text the error must contain: the
    // parser offset, the unknown fault type, the missing base file, the group name without a
    // colon, or the table given a string instead of rows.
    const Case cases[] = {
        {"syntax", "{\"module\": ", "offset"},
        {"fault", R"({"faults": [{"type": "meltdown"}]})", "meltdown"},
        {"base", R"({"base": "missing.json"})", "missing.json"},
        {"group", R"({"config": [{"group": "NOCOLON", "items": {}}]})", "GROUP:NAME"},
        {"rows", R"({"tables": {"INCF": "lots"}})", "INCF"},
    };
    for (const Case& c : cases) {
        // The file goes into the temporary folder, which is removed together with its contents
        // when dir goes out of scope.
        const QString file = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".json"));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.json);
        f.close();
        TSimScenario s;
        QString error;
        // Loading must fail, and the error must name the reason, so that a broken file is never
        // silently accepted.
        EXPECT_FALSE(TSimScenario::FromFile(file, &s, &error)) << c.name;
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << c.name << ": " << error.toStdString();
    }
    // Rows a table does not take are reported by the module, not silently dropped.
    TSimScenario s;
    QString error;
    // The JSON is valid, so FromJson accepts it. The two problems, an unknown column and an
    // unknown table, are expected to show up as two LoadErrors.
    ASSERT_TRUE(TSimScenario::FromJson(R"({"tables": {"INCF": [{"uid": "INCF000001", "colour": "red"}], "NOTABLE": []}})", &s, &error));
    TSimModule module(s);
    EXPECT_EQ(module.LoadErrors().size(), 2);
}
