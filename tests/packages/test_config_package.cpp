// Configuration packages through the main controller on a temporary installation: what a
// standard zip tool sees in a package, the round trip of an edited configuration, every load
// result code and the archives that must be refused as a whole.

#include "AppidsDM.h"
#include "ApplicationManager.h"
#include "CfgDM.h"
#include "Common.Deployment.h"
#include "Common.MemTable.h"
#include "Common.Messages.h"
#include "Common.Zip.h"
#include "ConfigPackage.h"
#include "DBHelper.h"
#include "DataModules.h"
#include "MainDM.h"
#include "PackageMembers.h"
#include "QtTestApplication.h"
#include "Settings.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

namespace {

// Registers TQtTestApplication as a global environment for every test in this file.
const ::testing::Environment* const g_Qt = ::testing::AddGlobalTestEnvironment(new TQtTestApplication);

using TSnapshot = QMap<QString, QStringList>;

// The password the deployment sets for packages; the tests pass it both to the unzip tool and to
// repacking.
QString Password() { return TDeployment::Instance().Value(TDeployment::kPackagePassword); }

// One member as a standard zip tool lists it.
struct TListedMember {
    qint64 Length = -1;   // uncompressed
    QString Method;       // "Stored", "Defl:N", ...
    qint64 Size = -1;     // as stored, without the 12-byte encryption header
};

// Runs unzip -v on the archive and parses its member table. If unzip does not finish within 20 s
// it returns an empty map, so callers that compare keys then fail rather than hang.
QMap<QString, TListedMember> ListMembers(const QString& archive)
{
    QProcess list;
    list.start(QStringLiteral("unzip"), {QStringLiteral("-v"), archive});
    QMap<QString, TListedMember> members;
    if (!list.waitForFinished(20000))
        return members;
    // Between the two dashed lines: Length Method Size Cmpr Date Time CRC-32 Name.
    bool inTable = false;
    for (const QString& line : QString::fromUtf8(list.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        // The first dashed line opens the table and the second closes it, so the totals line after
        // it is never read.
        if (line.startsWith(QLatin1String("--------"))) {
            if (inTable)
                break;
            inTable = true;
            continue;
        }
        const QStringList f = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // Lines outside the table, or with fewer than eight columns, carry no member.
        if (!inTable || f.size() < 8)
            continue;
        // The name is everything from the eighth column on, so a name with spaces is joined back
        // together, though runs of spaces become one.
        members.insert(f.mid(7).join(QLatin1Char(' ')), {f[0].toLongLong(), f[1], f[2].toLongLong()});
    }
    return members;
}

// Writes four members of different kinds and checks, through the unzip listing, which method each
// got. Random bytes do not shrink, a 500-fold repeated header line deflates to under a tenth of
// its size, and the tiny and empty members gain nothing from deflating.
TEST(PackageArchive, MembersAreDeflatedOnlyWhenThatMakesThemSmaller)
{
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("members.zip"));
    const QString password = QStringLiteral("a password");
    QByteArray noise(32 * 1024, Qt::Uninitialized);
    // A fixed seed gives the same noise on every run, so the outcome does not depend on chance.
    QRandomGenerator random(20261213);
    for (char& c : noise)
        c = char(random.bounded(256));
    const QMap<QString, QByteArray> content = {
        {"noise.bin", noise},
        {"table.mds", QByteArray("UID\tNAME\tSTATUS\r\n").repeated(500)},
        {"tiny.txt", QByteArray("ab")},
        {"empty.txt", QByteArray()},
    };
    {
        TZipWriter w(archive, password);
        for (auto it = content.cbegin(); it != content.cend(); ++it)
            w.AddData(it.key(), it.value());
        w.Close();
    }

    const QMap<QString, TListedMember> listed = ListMembers(archive);
    // QMap keys are sorted, so this compares the names regardless of the listing order.
    ASSERT_EQ(listed.keys(), content.keys());
    for (const char* stored : {"noise.bin", "tiny.txt", "empty.txt"}) {
        SCOPED_TRACE(stored);
        EXPECT_EQ(listed[QLatin1String(stored)].Method, QStringLiteral("Stored"));
        EXPECT_EQ(listed[QLatin1String(stored)].Size, content[QLatin1String(stored)].size());
    }
    EXPECT_EQ(listed[QStringLiteral("table.mds")].Method, QStringLiteral("Defl:N")) << "the normal level";
    EXPECT_LT(listed[QStringLiteral("table.mds")].Size, content[QStringLiteral("table.mds")].size() / 10);

    // A standard tool opens every member with the password, and so does the program.
    const QString into = dir.filePath(QStringLiteral("unzipped"));
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-P"), password, QStringLiteral("-d"), into, archive});
    ASSERT_TRUE(unzip.waitForFinished(20000));
    EXPECT_EQ(unzip.exitCode(), 0) << unzip.readAllStandardError().toStdString();
    const QString ours = dir.filePath(QStringLiteral("ours"));
    QDir().mkpath(ours);
    // The writer added members in QMap key order, which ExtractAll must return as archive order.
    EXPECT_EQ(TZipReader::ExtractAll(archive, password, ours), QStringList(content.keys()));
    for (auto it = content.cbegin(); it != content.cend(); ++it) {
        // Both the unzip tool's extraction and the program's must give back every member byte for
        // byte.
        EXPECT_EQ(TTestInstallation::ReadFile(into + QLatin1Char('/') + it.key()), it.value()) << it.key().toStdString();
        EXPECT_EQ(TTestInstallation::ReadFile(ours + QLatin1Char('/') + it.key()), it.value()) << it.key().toStdString();
    }
}

// The bounds hold exactly: an archive at a bound is read, one past it is refused before a byte
// is unpacked, and a failed extraction leaves the folder as it was.
TEST(PackageArchive, MemberCountAndTotalSizeAreBoundedExactly)
{
    QTemporaryDir dir;
    const QString password = QStringLiteral("a password");
    // Four members and 100 bytes; the cases show that the first bound counts members and the
    // second counts uncompressed bytes.
    const TArchiveLimits limits{4, 100};
    // Writes members m0.txt, m1.txt and so on, each filled with its own letter so that the members
    // differ from one another.
    const auto make = [&](const char* name, int members, int bytesEach) {
        const QString archive = dir.filePath(QLatin1String(name));
        TZipWriter w(archive, password);
        for (int i = 0; i < members; ++i)
            w.AddData(QStringLiteral("m%1.txt").arg(i), QByteArray(bytesEach, char('a' + i)));
        w.Close();
        return archive;
    };
    struct TCase {
        const char* Name;
        int Members;
        int BytesEach;
        int Kind;   // -1: read
    };
    // At both bounds is 4 × 25 = 100 bytes, exactly allowed. Both 4 × 26 = 104 and a single
    // 101-byte member exceed 100 by the smallest step, and five one-byte members exceed the count.
    const QList<TCase> cases = {
        {"at both bounds", 4, 25, -1},
        {"one member too many", 5, 1, TArchiveError::akTooManyMembers},
        {"one byte too many", 4, 26, TArchiveError::akTooLarge},
        {"one member larger than all may be", 1, 101, TArchiveError::akTooLarge},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString archive = make("bounds.zip", c.Members, c.BytesEach);
        const QString into = dir.filePath(QStringLiteral("into"));
        // A fresh empty folder per case, so the emptiness check below sees only this case's
        // extraction.
        QDir(into).removeRecursively();
        QDir().mkpath(into);
        if (c.Kind < 0) {
            EXPECT_EQ(TZipReader::ExtractAll(archive, password, into, limits).size(), c.Members);
            continue;
        }
        try {
            TZipReader::ExtractAll(archive, password, into, limits);
            // Reached only if ExtractAll returned instead of throwing TArchiveError.
            ADD_FAILURE() << "not refused";
        } catch (const TArchiveError& e) {
            EXPECT_EQ(e.Kind(), c.Kind) << e.what();
        }
        EXPECT_TRUE(QDir(into).isEmpty());
    }
}

// Builds a temporary installation, the application manager on its environment and the data
// modules, then sets the module to the pro and Wi-Fi editions that the expected info name PRO WIFI
// depends on. Messages the program would show are collected in messages, so tests can count and
// read them. TearDown drops the modules before the manager, the reverse of their creation.
class ConfigPackageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        inst.InstallDataFiles();
        manager = std::make_unique<TApplicationManager>(QStringLiteral("VARN"), QStringLiteral("novaSET PRO"),
                                                        inst.Environment());
        modules = std::make_unique<TDataModules>();
        Main().ShowMessage = [this](TMessageType type, const QString& text) { messages << qMakePair(int(type), text); };
        // Tests begin outside the init phase; every load test checks that the phase is left that
        // way afterwards.
        manager->m_InitPhase = false;
        Main().SetProVersion();
        Main().SetWifiVersion();
        QDir().mkpath(Out());
    }
    void TearDown() override
    {
        modules.reset();
        manager.reset();
    }

    TdmMain& Main() { return *modules->Main; }
    TSettings& Settings() { return *Main().Settings(); }
    QString Out() const { return inst.Root() + QStringLiteral("/out"); }
    QString Package(const char* name = "config.pkg") const { return Out() + QLatin1Char('/') + QLatin1String(name); }

    // Visible rows of every package table, values as text.
    static TSnapshot Snapshot()
    {
        TSnapshot s;
        for (const TConfigPackage::TMember& m : TConfigPackage::Members()) {
            QStringList rows;
            for (int r = 0; r < m.Table->RecordCount(); ++r) {
                QStringList values;
                for (const TField* f : m.Table->Fields())
                    if (f->Visible()) {
                        const QVariant v = m.Table->RowValue(r, f->Index());
                        values << f->FieldName() + QLatin1Char('=') + (v.isValid() ? v.toString() : QStringLiteral("<null>"));
                    }
                rows << values.join(QLatin1Char('|'));
            }
            s.insert(m.FileName, rows);
        }
        return s;
    }

    // Puts awkward texts into the first row of every table that has rows and adds application
    // ids (a replaced table that is empty by default), so that a round trip has something to lose.
    // Only texts a module may hold: CR, LF and the command separators never get into a table.
    void EditConfiguration()
    {
        // Adds two application ids with a tab and a non-ASCII letter in APPID, so Appids.mds has
        // rows to carry.
        TMemTable& appids = *TdmAppids::Instance()->mdAppids();
        for (int i = 1; i <= 2; ++i) {
            appids.Append();
            appids.FieldByName(QStringLiteral("UID")).SetAsString(QStringLiteral("APPID%1").arg(i));
            appids.FieldByName(QStringLiteral("NAME")).SetAsString(QStringLiteral("phone %1").arg(i));
            appids.FieldByName(QStringLiteral("APPID")).SetAsString(QStringLiteral("id\t%1 \u0151").arg(i));
            appids.FieldByName(QStringLiteral("TMASK")).SetAsInteger(5 + i);
            appids.FieldByName(QStringLiteral("STATUS")).SetAsInteger(1);
            appids.Post();
        }
        // n runs across all tables, so each edited text is distinct. The first becomes "t\tx, y: é
        // z1", twelve characters, which is why only string fields of size 12 or more are taken.
        int n = 0;
        for (const TConfigPackage::TMember& m : TConfigPackage::Members()) {
            TMemTable& t = *m.Table;
            // Tables without rows are left alone; in the others only the first suitable field of
            // the first row is changed.
            if (t.IsEmpty())
                continue;
            t.First();
            for (TField* f : t.Fields()) {
                if (f->DataType() != TFieldType::ftString || f->Size() < 12 || !f->Visible()
                    || f->FieldName() == QLatin1String("UID"))
                    continue;
                t.Edit();
                f->SetAsString(QStringLiteral("t\tx, y: \u00e9 z%1").arg(++n));
                t.Post();
                break;
            }
        }
        ++edits;
    }

    // The manager's working folder; the tests require it to be empty after every save and load,
    // hidden entries included.
    QString TempFolder() const { return manager->TempPath(); }
    QStringList TempEntries() const
    {
        return QDir(TempFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
    // Files anywhere under the installation whose name is the given one.
    QStringList FilesNamed(const QString& name) const
    {
        QStringList found;
        QDirIterator it(inst.Root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            if (it.fileName() == name)
                found << it.filePath();
        }
        return found;
    }

    // The members of a saved package, unpacked into a folder of their own.
    QStringList Unpack(const QString& package, const QString& folder) { return UnpackPackage(package, folder); }

    // Writes a package from the unpacked members with changes applied.
    static void Repack(const QString& folder, const QStringList& names, const QString& target,
                       const std::function<bool(QString& name, QByteArray& data)>& change, const QString& password)
    {
        RepackPackage(folder, names, target, change, password);
    }

    static QString Major() { return QString::number(TApplicationManager::Instance()->Major()); }

    TTestInstallation inst;
    std::unique_ptr<TApplicationManager> manager;
    std::unique_ptr<TDataModules> modules;
    QList<QPair<int, QString>> messages;
    int edits = 0;
};

// Saves the default configuration and inspects it with unzip: the names with -Z1 in archive order,
// the contents with the password, the storage methods with -v, and a test run with a wrong
// password.
TEST_F(ConfigPackageTest, ZipToolOpensPackageWithPasswordAndSeesMembersInOrder)
{
    ASSERT_TRUE(Main().SaveCfgToFile(Package()));
    EXPECT_TRUE(TempEntries().isEmpty()) << TempEntries().join(QLatin1Char(' ')).toStdString();

    QProcess list;
    list.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), Package()});
    ASSERT_TRUE(list.waitForFinished(20000));
    const QStringList names = QString::fromUtf8(list.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The identification member comes first. Its name carries the product, the major version and
    // the PRO WIFI editions set in SetUp, and the table files follow in a fixed order.
    const QString info = QStringLiteral("novaSET_PRO %1 PRO WIFI.info").arg(Major());
    EXPECT_EQ(names, (QStringList{info, "Cfg.mds", "Incf.mds", "Hmusrg.mds", "Appids.mds", "RepSch.mds", "MsCl1.mds",
                                  "MsSia1.mds", "MsKr1.mds", "MsQiv1.mds", "MsCl2.mds", "MsSia2.mds", "MsKr2.mds",
                                  "MsQiv2.mds"}));

    const QString into = Out() + QStringLiteral("/unzipped");
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-P"), Password(), QStringLiteral("-d"), into, Package()});
    ASSERT_TRUE(unzip.waitForFinished(20000));
    EXPECT_EQ(unzip.exitCode(), 0) << unzip.readAllStandardError().toStdString();
    const QByteArray infoText = TTestInstallation::ReadFile(into + QLatin1Char('/') + info);
    // The identification text uses CR LF line ends and begins with the executable name; the table
    // files start with a UTF-8 byte order mark.
    EXPECT_TRUE(infoText.contains("device: none\r\n")) << infoText.toStdString();
    EXPECT_TRUE(infoText.startsWith("exe name: "));
    EXPECT_TRUE(TTestInstallation::ReadFile(into + QStringLiteral("/Cfg.mds")).startsWith("\xEF\xBB\xBF"));

    // No member is stored larger than deflating would leave it.
    const QMap<QString, TListedMember> listed = ListMembers(Package());
    ASSERT_EQ(listed.size(), names.size());
    // A deflated member must be smaller than its length, so no member is deflated for no gain.
    for (auto it = listed.cbegin(); it != listed.cend(); ++it)
        EXPECT_TRUE(it->Method == QLatin1String("Stored") || (it->Method == QLatin1String("Defl:N") && it->Size < it->Length))
            << it.key().toStdString() << " " << it->Method.toStdString() << " " << it->Length << " " << it->Size;

    // Without the password the members cannot be read.
    QProcess wrong;
    wrong.start(QStringLiteral("unzip"), {QStringLiteral("-P"), QStringLiteral("wrong"), QStringLiteral("-t"), Package()});
    ASSERT_TRUE(wrong.waitForFinished(20000));
    // -t tests every member, so a wrong password must make it fail.
    EXPECT_NE(wrong.exitCode(), 0);
}

TEST_F(ConfigPackageTest, RoundTripIntoEmptyTablesGivesBackEveryValue)
{
    // Edits first, so that the saved package differs from what Init(false) leaves.
    EditConfiguration();
    const TSnapshot saved = Snapshot();
    // These asserts make sure the edits reached the general table, the two ids and a non-empty
    // Incf table, so the round trip below has data to lose.
    ASSERT_TRUE(saved.value(QStringLiteral("Cfg.mds")).join(QString()).contains(QStringLiteral("t\tx, y: \u00e9 z")))
        << "the edit must reach the general configuration";
    ASSERT_EQ(saved.value(QStringLiteral("Appids.mds")).size(), 2);
    ASSERT_FALSE(saved.value(QStringLiteral("Incf.mds")).isEmpty());
    ASSERT_TRUE(Main().SaveCfgToFile(Package()));

    // Init(false) changes the tables, as the next assert confirms, so the load must restore every
    // value.
    Main().Init(false);

    ASSERT_NE(Snapshot(), saved);
    EXPECT_EQ(Main().LoadCfgFromFile(Package()), TConfigPackage::lrLoaded);
    const TSnapshot loaded = Snapshot();
    for (auto it = saved.cbegin(); it != saved.cend(); ++it)
        EXPECT_EQ(loaded.value(it.key()), it.value()) << it.key().toStdString();
    // A successful load sets IMPORT and ENABLE_WRITE, leaves no working files, shows no message
    // and clears both manager flags.
    EXPECT_TRUE(Settings().AsBoolean(QStringLiteral("IMPORT")));
    EXPECT_TRUE(Settings().AsBoolean(QStringLiteral("ENABLE_WRITE")));
    EXPECT_TRUE(TempEntries().isEmpty()) << TempEntries().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_FALSE(manager->m_Importing);
    EXPECT_FALSE(manager->m_InitPhase);
}

// Saves an edited package and unpacks it once, then repacks it for each case with only the
// identification member renamed or left out; the tables stay the same. Result 2 refuses the
// package and keeps the defaults, while 0, 3 and 4 load the edited tables and set IMPORT. Words in
// lower case, or fewer than four words, count as a mismatch (2), not as missing identification
// (3).
TEST_F(ConfigPackageTest, ResultCodesByIdentification)
{
    EditConfiguration();
    const TSnapshot edited = Snapshot();
    ASSERT_TRUE(Main().SaveCfgToFile(Package()));
    const QString folder = Out() + QStringLiteral("/members");
    const QStringList names = Unpack(Package(), folder);
    Main().Init(true);
    const TSnapshot defaults = Snapshot();
    ASSERT_NE(defaults, edited);

    // One above the running major version, for the other-major case.
    const QString other = QString::number(Major().toInt() + 1);
    struct TCase {
        const char* Name;
        QString Info;   // empty: no identification file
        bool Pro;
        bool Wifi;
        int Result;
    };
    const QList<TCase> cases = {
        {"same version and edition", QStringLiteral("novaSET_PRO %1 PRO WIFI").arg(Major()), true, true, 0},
        {"base and modem module", QStringLiteral("novaSET_PRO %1 BASE MODEM").arg(Major()), false, false, 0},
        {"no identification file", QString(), true, true, 3},
        {"other major version", QStringLiteral("novaSET_PRO %1 PRO WIFI").arg(other), true, true, 4},
        {"base package on a pro module", QStringLiteral("novaSET_PRO %1 BASE WIFI").arg(Major()), true, true, 2},
        {"pro package on a base module", QStringLiteral("novaSET_PRO %1 PRO WIFI").arg(Major()), false, true, 2},
        {"modem package on a wifi module", QStringLiteral("novaSET_PRO %1 PRO MODEM").arg(Major()), true, true, 2},
        {"words in lower case", QStringLiteral("novaSET_PRO %1 pro wifi").arg(Major()), true, true, 2},
        {"fewer than four words", QStringLiteral("novaSET_PRO %1 PRO").arg(Major()), true, true, 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The change callback renames only the .info member. Returning false for an empty Info
        // drops that member, so the package has no identification.
        Repack(folder, names, Package("variant.pkg"),
               [&](QString& name, QByteArray&) {
                   if (!name.endsWith(QLatin1String(".info")))
                       return true;
                   name = c.Info + QStringLiteral(".info");
                   return !c.Info.isEmpty();
               },
               Password());
        // Each case starts from the defaults, with the edition the case describes and IMPORT
        // cleared, so the checks below see only this load.
        Main().Init(true);
        c.Pro ? Main().SetProVersion() : Main().SetStandardVersion();
        c.Wifi ? Main().SetWifiVersion() : Main().SetModemVersion();
        Settings().SetValue(QStringLiteral("IMPORT"), false);
        messages.clear();

        EXPECT_EQ(Main().LoadCfgFromFile(Package("variant.pkg")), c.Result);
        EXPECT_EQ(Snapshot(), c.Result == 2 ? defaults : edited);
        EXPECT_EQ(Settings().AsBoolean(QStringLiteral("IMPORT")), c.Result != 2);
        EXPECT_TRUE(messages.isEmpty()) << "the caller reports version results";
        EXPECT_TRUE(TempEntries().isEmpty());
        EXPECT_FALSE(manager->m_Importing);
    }

    messages.clear();
    // A package that does not exist fails with lrFailed, and no message is shown for it.
    EXPECT_EQ(Main().LoadCfgFromFile(Package("missing.pkg")), TConfigPackage::lrFailed);
    EXPECT_TRUE(messages.isEmpty()) << "a missing file is reported by nobody";
}

// Every bad package must fail as a whole: one warning, tables back at the defaults, the import and
// event-follow settings cleared, no Escaped.mds anywhere, and no working files or flags left.
TEST_F(ConfigPackageTest, BadPackagesFailAsAWholeAndWriteNothingOutside)
{
    ASSERT_TRUE(Main().SaveCfgToFile(Package()));
    const QString folder = Out() + QStringLiteral("/members");
    const QStringList names = Unpack(Package(), folder);
    Main().Init(true);
    const TSnapshot defaults = Snapshot();

    // A value of an integer column of the general configuration replaced by a word.
    const auto spoilInteger = [](QByteArray& data) {
        QList<QByteArray> lines = data.split('\n');
        const QList<QByteArray> header = lines[0].trimmed().split('\t');
        const TMemTable& cfg = *TdmCfg::Instance()->mdCfg();
        for (int i = 0; i < header.size(); ++i) {
            const QString name = QString::fromUtf8(header[i]).remove(QChar(0xFEFF));
            const TField* f = cfg.FindField(name);
            if (f && f->DataType() == TFieldType::ftInteger) {
                QList<QByteArray> values = lines[1].split('\t');
                values[i] = "notanumber";
                lines[1] = values.join('\t');
                data = lines.join('\n');
                return;
            }
        }
        FAIL() << "no integer column in Cfg.mds";
    };

    struct TCase {
        const char* Name;
        std::function<void(const QString& target)> Make;
    };
    const QList<TCase> cases = {
        {"damaged archive",
         [&](const QString& target) {
             // Flips bits in every 97th byte from offset 200 on, keeping the first and last 200
             // bytes, so the start and end of the archive are untouched while the bytes between
             // them are damaged.
             QByteArray bytes = TTestInstallation::ReadFile(Package());
             for (qsizetype i = 200; i < bytes.size() - 200; i += 97)
                 bytes[i] = char(bytes[i] ^ 0x5A);
             TTestInstallation::WriteFile(target, bytes);
         }},
        {"not an archive", [&](const QString& target) { TTestInstallation::WriteFile(target, "PK\x03\x04 nothing"); }},
        {"wrong password",
         [&](const QString& target) {
             // All members are intact but encrypted with a different password.
             Repack(folder, names, target, [](QString&, QByteArray&) { return true; }, QStringLiteral("another one"));
         }},
        {"member name climbing out",
         [&](const QString& target) {
             // Incf.mds is renamed to a parent-folder path here, a subfolder path and an absolute
             // path in the next two cases; each must be refused without writing Escaped.mds.
             Repack(folder, names, target,
                    [](QString& name, QByteArray&) {
                        if (name == QLatin1String("Incf.mds"))
                            name = QStringLiteral("../Escaped.mds");
                        return true;
                    },
                    Password());
         }},
        {"member name with a folder",
         [&](const QString& target) {
             Repack(folder, names, target,
                    [](QString& name, QByteArray&) {
                        if (name == QLatin1String("Incf.mds"))
                            name = QStringLiteral("sub/Escaped.mds");
                        return true;
                    },
                    Password());
         }},
        {"absolute member name",
         [&](const QString& target) {
             Repack(folder, names, target,
                    [this](QString& name, QByteArray&) {
                        if (name == QLatin1String("Incf.mds"))
                            name = Out() + QStringLiteral("/Escaped.mds");
                        return true;
                    },
                    Password());
         }},
        {"table file with a value that does not convert",
         [&](const QString& target) {
             Repack(folder, names, target,
                    [&](QString& name, QByteArray& data) {
                        if (name == QLatin1String("Cfg.mds"))
                            spoilInteger(data);
                        return true;
                    },
                    Password());
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Make(Package("bad.pkg"));
        // Edits the tables and sets both settings true before each load, so the test sees that a
        // failed load also discards them rather than just changing nothing.
        EditConfiguration();   // what a failed load must not keep either
        Settings().SetValue(QStringLiteral("IMPORT"), true);
        Settings().SetValue(QStringLiteral("EVENTS_FOLLOW"), true);
        messages.clear();

        const int loadResult = Main().LoadCfgFromFile(Package("bad.pkg"));
        EXPECT_EQ(loadResult, TConfigPackage::lrFailed);
        ASSERT_EQ(messages.size(), 1);
        EXPECT_EQ(messages[0].first, int(mtWarning));
        // What is wrong with a refused archive follows on a line of its own.
        EXPECT_TRUE(messages[0].second.startsWith(Msg(QStringLiteral("LoadCfgFileError")))) << messages[0].second.toStdString();
        EXPECT_EQ(Snapshot(), defaults);
        EXPECT_FALSE(Settings().AsBoolean(QStringLiteral("IMPORT")));
        EXPECT_FALSE(Settings().AsBoolean(QStringLiteral("EVENTS_FOLLOW")));
        EXPECT_TRUE(FilesNamed(QStringLiteral("Escaped.mds")).isEmpty()) << FilesNamed(QStringLiteral("Escaped.mds")).join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(TempEntries().isEmpty()) << TempEntries().join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(manager->m_Importing);
        EXPECT_FALSE(manager->m_InitPhase);
    }
}

TEST_F(ConfigPackageTest, FailedSaveKeepsThePreviousPackage)
{
    EditConfiguration();
    // Enough rows that the new package is larger than what removing the old one would free.
    TMemTable& appids = *TdmAppids::Instance()->mdAppids();
    // 300 rows of GUID texts make the package larger than 8192 bytes, as the assert below
    // confirms.
    for (int i = 0; i < 300; ++i) {
        appids.Append();
        appids.FieldByName(QStringLiteral("UID")).SetAsString(TDBHelper::GetNewGuidAsIdentifier());
        appids.FieldByName(QStringLiteral("NAME")).SetAsString(TDBHelper::GetNewGuidAsIdentifier());
        appids.FieldByName(QStringLiteral("APPID")).SetAsString(TDBHelper::GetNewGuidAsIdentifier());
        appids.Post();
    }
    ASSERT_TRUE(Main().SaveCfgToFile(Package("size.pkg")));
    ASSERT_GT(QFileInfo(Package("size.pkg")).size(), 8192);

    // Into a folder that does not exist: nothing is created.
    EXPECT_FALSE(Main().SaveCfgToFile(Out() + QStringLiteral("/no/such/folder/config.pkg")));
    // No part of the missing path is created.
    EXPECT_FALSE(QFileInfo::exists(Out() + QStringLiteral("/no")));
    EXPECT_TRUE(TempEntries().isEmpty()) << TempEntries().join(QLatin1Char(' ')).toStdString();

    // Over a previous package on a disk that is full (the working folder lies on another file
    // system, as a removable medium would): the previous package stays as it was. The small
    // file system is mounted in a mount namespace of a thread of its own, seen by nobody else.
    const QString disk = Out() + QStringLiteral("/full");
    const QString target = disk + QStringLiteral("/config.pkg");
    QDir().mkpath(disk);
    struct {
        QString Error;   // why the file system could not be made
        bool Saved = true;
        QByteArray Target;
        QStringList Entries;
    } outcome;
    // The save runs in a thread of its own because unshare(CLONE_NEWNS) gives that thread a
    // private mount namespace. Remounting / recursively private keeps the 64 KiB tmpfs over the
    // disk folder from propagating to other mount namespaces.
    std::thread saver([&] {
        const QByteArray path = QFile::encodeName(disk);
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mount("tmpfs", path.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0) {
            // Without the privileges to unshare or mount, the reason is kept and the test is
            // skipped after the join.
            outcome.Error = QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        // The previous package is written inside the tmpfs, then filler grows by unbuffered 1 KiB
        // blocks until a write falls short, which leaves the file system full.
        TTestInstallation::WriteFile(target, "previous");
        QFile filler(disk + QStringLiteral("/filler"));
        if (filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            const QByteArray block(1024, 'x');
            while (filler.write(block) == block.size()) {
            }
            filler.close();
        }
        // Everything is read inside the thread while the tmpfs is still mounted; MNT_DETACH then
        // unmounts it even if it is still in use.
        outcome.Saved = Main().SaveCfgToFile(target);
        outcome.Target = TTestInstallation::ReadFile(target);
        outcome.Entries = QDir(disk).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        umount2(path.constData(), MNT_DETACH);
    });
    // outcome is read only after the join, so all of the thread's writes are complete.
    saver.join();
    if (!outcome.Error.isEmpty())
        GTEST_SKIP() << "cannot mount a small file system here: " << outcome.Error.toStdString();
    EXPECT_FALSE(outcome.Saved);
    EXPECT_EQ(outcome.Target, QByteArray("previous"));
    // Only the previous package and the filler remain, with no temporary or partial file beside
    // them.
    EXPECT_EQ(outcome.Entries, (QStringList{"config.pkg", "filler"})) << "nothing half-written is left beside it";
    EXPECT_TRUE(TempEntries().isEmpty()) << TempEntries().join(QLatin1Char(' ')).toStdString();
}

// A previous non-package file of the same name is replaced. Afterwards the folder holds only
// config.pkg, with nothing moved aside, and loading it gives back the edited tables.
TEST_F(ConfigPackageTest, SaveReplacesAPreviousPackageWhole)
{
    TTestInstallation::WriteFile(Package(), "previous");
    EditConfiguration();
    const TSnapshot edited = Snapshot();
    ASSERT_TRUE(Main().SaveCfgToFile(Package()));
    EXPECT_EQ(QDir(Out()).entryList(QDir::Files | QDir::Hidden), QStringList{"config.pkg"});
    Main().Init(true);
    EXPECT_EQ(Main().LoadCfgFromFile(Package()), TConfigPackage::lrLoaded);
    EXPECT_EQ(Snapshot(), edited);
}

// Hostile and damaged packages: each is refused as a whole with a message that says what is
// wrong, and leaves no file anywhere (no member, no working folder).
TEST_F(ConfigPackageTest, HostilePackagesAreRefusedWithTheirReasonAndLeaveNoFiles)
{
    ASSERT_TRUE(Main().SaveCfgToFile(Package()));
    const QString folder = Out() + QStringLiteral("/members");
    const QStringList names = Unpack(Package(), folder);
    Main().Init(true);
    const TSnapshot defaults = Snapshot();
    // Default-constructed limits, the ones the load is expected to apply.
    const TArchiveLimits limits;
    // Builds a package with all the real members plus count extra members, each made of bytes
    // zeros.
    const auto extra = [&](int count, qsizetype bytes) {
        return [=](const QString& target) {
            QFile::remove(target);
            TZipWriter w(target, Password());
            for (const QString& n : names)
                w.AddData(n, TTestInstallation::ReadFile(QDir(folder).filePath(n)));
            for (int i = 0; i < count; ++i)
                w.AddData(QStringLiteral("extra%1.txt").arg(i), QByteArray(bytes, '\0'));
            w.Close();
        };
    };
    // Repacks the members with Incf.mds renamed to the given name.
    const auto renamed = [&](const QString& to) {
        return [=](const QString& target) {
            Repack(folder, names, target,
                   [&](QString& name, QByteArray&) {
                       if (name == QLatin1String("Incf.mds"))
                           name = to;
                       return true;
                   },
                   Password());
        };
    };
    const QString damaged = Msg(QStringLiteral("ArchiveDamaged"));
    struct TCase {
        const char* Name;
        std::function<void(const QString& target)> Make;
        QString Reason;
    };
    // Too many members adds MaxMembers + 1 minus the real member count, so the total is exactly
    // one over the bound. Too large adds two halves of MaxTotalBytes on top of the real members,
    // and its message gives the bound in MiB. Truncated keeps the first two thirds of a good
    // package; it shares the damaged message with the wrong password. A newline in a name is shown
    // as ? in the message.
    const QList<TCase> cases = {
        {"too many members", extra(limits.MaxMembers + 1 - int(names.size()), 1),
         FormatMsg(QStringLiteral("ArchiveTooManyMembers"), {QString::number(limits.MaxMembers + 1), QString::number(limits.MaxMembers)})},
        // Zeros deflate to a small file: what counts is what it would unpack to.
        {"too large in total", extra(2, limits.MaxTotalBytes / 2),
         FormatMsg(QStringLiteral("ArchiveTooLarge"), {QString::number(limits.MaxTotalBytes / (1024 * 1024))})},
        {"truncated archive",
         [&](const QString& target) {
             const QByteArray bytes = TTestInstallation::ReadFile(Package());
             TTestInstallation::WriteFile(target, bytes.left(bytes.size() * 2 / 3));
         },
         damaged},
        {"wrong password",
         [&](const QString& target) {
             Repack(folder, names, target, [](QString&, QByteArray&) { return true; }, QStringLiteral("another one"));
         },
         damaged},
        {"name climbing out", renamed(QStringLiteral("../Escaped.mds")),
         FormatMsg(QStringLiteral("ArchiveRefusedName"), {QStringLiteral("../Escaped.mds")})},
        {"absolute name", renamed(Out() + QStringLiteral("/Escaped.mds")),
         FormatMsg(QStringLiteral("ArchiveRefusedName"), {Out() + QStringLiteral("/Escaped.mds")})},
        {"name with a backslash folder", renamed(QStringLiteral("..\\Escaped.mds")),
         FormatMsg(QStringLiteral("ArchiveRefusedName"), {QStringLiteral("..\\Escaped.mds")})},
        {"name with a control character", renamed(QStringLiteral("Esc\naped.mds")),
         FormatMsg(QStringLiteral("ArchiveRefusedName"), {QStringLiteral("Esc?aped.mds")})},
    };
    const auto allFiles = [this] {
        QStringList found;
        QDirIterator it(inst.Root(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
        found.sort();
        return found;
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Make(Package("bad.pkg"));
        // Taken after the bad package is written, so only files the load adds or leaves behind
        // count.
        const QStringList before = allFiles();
        EditConfiguration();
        messages.clear();

        EXPECT_EQ(Main().LoadCfgFromFile(Package("bad.pkg")), TConfigPackage::lrFailed);
        ASSERT_EQ(messages.size(), 1);
        EXPECT_EQ(messages[0].first, int(mtWarning));
        // The warning must be exactly the load error text, a newline and the reason.
        EXPECT_EQ(messages[0].second, Msg(QStringLiteral("LoadCfgFileError")) + QStringLiteral("\n") + c.Reason);
        EXPECT_EQ(Snapshot(), defaults);
        EXPECT_EQ(allFiles(), before) << "no file is added or left behind";
        EXPECT_TRUE(TempEntries().isEmpty()) << TempEntries().join(QLatin1Char(' ')).toStdString();
    }
}

} // namespace
