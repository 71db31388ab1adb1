// The registry file itself: where it comes from, what a fresh one holds, and how writes behave
// when another program holds the database or a statement fails half way.

#include "RegistryFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

namespace {

// Covers the registry file as a whole: making it on a fresh install, copying the shared all-users
// file to the user's private working copy, putting back the built-in server, and running with a
// file that cannot be read. Other tests hold an exclusive lock through a second connection, or
// make a later statement fail, and then check that nothing of the failed write stays in the
// database or in the in-memory lists. Each test opens the registry with Open and looks at the file
// through Raw.
const QString kCloud = QLatin1String(TdmModuleManager::CloudServerType);
const QString kReceiving = QLatin1String(TdmModuleManager::ReceivingServerType);
const QString kBuiltIn = QLatin1String(TdmModuleManager::BuiltInServer);

TEST_F(RegistryTest, FreshInstallCreatesTheDatabaseWithTypesAndTheBuiltInServer)
{
    ASSERT_FALSE(QFileInfo::exists(AllUsers()));
    ASSERT_FALSE(QFileInfo::exists(WorkingCopy()));
    TdmModuleManager& r = Open();

    EXPECT_TRUE(QFileInfo::exists(AllUsers()));
    EXPECT_TRUE(QFileInfo::exists(WorkingCopy()));
    // The file is first made under a ".new" name, which must be gone once the setup is done.
    EXPECT_FALSE(QFileInfo::exists(AllUsers() + ".new"));
    // The working copy holds the user's module passwords.
    EXPECT_EQ(QFile::permissions(WorkingCopy()) & 0x0077, QFileDevice::Permissions());
    EXPECT_TRUE(r.DatabaseIsAvailable());
    EXPECT_TRUE(r.IsOpen());

    auto db = Raw();
    // A fresh registry holds exactly one module type.
    EXPECT_EQ(db->Rows("SELECT UID FROM MODULE_TYPE").size(), 1);
    EXPECT_EQ(db->Count("MODULE_TYPE", "UID = ?", {TdmModuleManager::ModuleType}), 1);
    EXPECT_EQ(db->Count("SERVER_TYPE", "UID IN (?,?)", {kCloud, kReceiving}), 2);

    const QVariantMap server = db->Row("SELECT S.NAME, S.UID_SERVER_TYPE, S.BUILT_IN, C.ADDRESS, C.PORT FROM SERVER S "
                                       "JOIN SERVER_CONFIG_CLOUD C ON C.UID = S.UID_SERVER_CONFIG WHERE S.UID = ?",
                                       {kBuiltIn});
    ASSERT_FALSE(server.isEmpty());
    EXPECT_EQ(server["NAME"].toString(), "Cloud (novaSET PRO)");
    EXPECT_EQ(server["UID_SERVER_TYPE"].toString(), kCloud);
    EXPECT_EQ(server["BUILT_IN"].toInt(), 1);
    EXPECT_EQ(server["ADDRESS"].toString(), TDeployment::Instance().Value(TDeployment::kRelayAddress));
    EXPECT_EQ(server["PORT"].toInt(), 2020);

    EXPECT_EQ(Column(*r.mdCloud(), "UID"), QStringList{kBuiltIn});
    const TServerParameters p = r.GetServerParameters(kBuiltIn);
    EXPECT_EQ(p.ConnectionMode(), cmVarnApi);
    EXPECT_EQ(p.Address, TDeployment::Instance().Value(TDeployment::kRelayAddress));
    EXPECT_EQ(p.Port, 2020);
    EXPECT_EQ(Column(*r.mdServer(), "ADDRESS"), QStringList{p.Address});
    EXPECT_TRUE(r.mdModule()->IsEmpty());

    // Foreign keys are enforced on the registry's own connection too: a module needs a server.
    r.AppendModule();
    Set(*r.mdModule(), "UID_SERVER", "NOSUCHSERV");
    EXPECT_THROW(r.PostModule(), ERegistryError);
}

TEST_F(RegistryTest, WorkingCopyIsCopiedOnceAndNeverOverwritten)
{
    Open();
    registry.reset();
    // With the working copy gone, the next Open has to copy it again from the all-users file
    // seeded below.
    QFile::remove(WorkingCopy());
    {
        // The block closes the connection before the registry is opened.
        TRawDatabase shared(AllUsers());
        shared.AddServer("SRV0000001", "Shared", kCloud, "shared.example", 1);
        shared.AddModule("MOD0000001", "From all users", "SRV0000001", "AA");
    }
    TdmModuleManager& r = Open();
    EXPECT_EQ(Column(*r.mdModule(), "NAME"), QStringList{"From all users"});
    EXPECT_EQ(QFile::permissions(WorkingCopy()) & 0x0077, QFileDevice::Permissions()) << "a copy is as private as a new one";
    EXPECT_FALSE(QFileInfo::exists(WorkingCopy() + ".part"));

    {
        TRawDatabase shared(AllUsers());
        shared.AddModule("MOD0000002", "Added later", "SRV0000001", "BB");
    }
    // A module added to the all-users file later stays unseen, since the working copy already
    // exists and is not copied again.
    r.Refresh();
    EXPECT_EQ(Column(*r.mdModule(), "NAME"), QStringList{"From all users"});
}

TEST_F(RegistryTest, FreshInstallWithoutWritableAllUsersFolderCreatesTheWorkingCopy)
{
    // A file where the all-users folder should be: nothing can be created there.
    QDir(manager->m_CommonDataPath).removeRecursively();
    TTestInstallation::WriteFile(manager->m_CommonDataPath, "not a folder");
    TdmModuleManager& r = Open();
    EXPECT_TRUE(r.IsOpen());
    EXPECT_TRUE(QFileInfo::exists(WorkingCopy()));
    EXPECT_EQ(Column(*r.mdCloud(), "UID"), QStringList{kBuiltIn});
}

TEST_F(RegistryTest, BuiltInServerReappearsAfterAnotherToolRemovedIt)
{
    TdmModuleManager& r = Open();
    {
        auto db = Raw();
        db->MustExec("DELETE FROM SERVER WHERE UID = ?", {kBuiltIn});
    }
    r.Refresh();
    EXPECT_EQ(Column(*r.mdCloud(), "UID"), QStringList{kBuiltIn});
    // Refresh writes the built-in server back into the file, with BUILT_IN set, not only into the
    // list.
    EXPECT_EQ(Raw()->Count("SERVER", "UID = ? AND BUILT_IN = 1", {kBuiltIn}), 1);
}

TEST_F(RegistryTest, RegistryThatCannotBeReadStaysClosedWithEmptyLists)
{
    struct Case {
        const char* name;
        std::function<std::unique_ptr<TRawDatabase>()> spoil;
    };
    const Case cases[] = {
        {"not a database", [this] {
             // A file of 4096 'x' bytes is not a SQLite database.
             TTestInstallation::WriteFile(WorkingCopy(), QByteArray(4096, 'x'));
             return std::unique_ptr<TRawDatabase>();
         }},
        {"locked by another program", [this] {
             auto db = Raw();
             // The connection is returned and kept in holder, so the lock lasts through Refresh
             // and the checks that follow.
             db->MustExec("BEGIN EXCLUSIVE");
             return db;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TdmModuleManager& r = Open();
        ASSERT_TRUE(r.IsOpen());
        const auto holder = c.spoil();
        r.Refresh();
        EXPECT_FALSE(r.IsOpen());
        EXPECT_TRUE(r.mdModule()->IsEmpty());
        EXPECT_TRUE(r.mdServer()->IsEmpty());
        EXPECT_TRUE(r.mdCloud()->IsEmpty());
        // While closed, the registry gives an empty server UID and refuses to add a module.
        EXPECT_EQ(r.GetServerUID("relay.example", 1, QString()), QString());
        EXPECT_THROW(r.AppendModule(), ERegistryError);
        registry.reset();
        // The registry is reset and its working copy deleted before the holder goes at the end of
        // the loop body, so the next case opens a new copy.
        QFile::remove(WorkingCopy());
    }
}

TEST_F(RegistryTest, DatabaseLockedByAnotherProgramFailsAtOnceRollsBackAndReports)
{
    StartLogger();
    TdmModuleManager& r = Open();
    auto other = Raw();
    other->MustExec("BEGIN EXCLUSIVE");

    r.AppendModule();
    Set(*r.mdModule(), "NAME", "Locked out");
    QElapsedTimer timer;
    timer.start();
    try {
        r.PostModule();
        FAIL() << "the write went through a locked database";
    } catch (const ERegistryError& e) {
        EXPECT_TRUE(e.DatabaseLocked());
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains("database is locked")) << e.what();
    }
    // Qt's driver would wait five seconds by default; the registry must not wait at all.
    EXPECT_LT(timer.elapsed(), 2500);
    EXPECT_EQ(r.ModuleOperation(), opAppend);   // still pending: the user may try again
    // No server is found or made for the address while the database is locked.
    EXPECT_EQ(r.GetServerUID("relay.example", 7, QString()), QString());

    // Once the lock is released, the other connection sees no module and no cloud configuration
    // for the address from the failed post.
    other->MustExec("ROLLBACK");
    EXPECT_EQ(other->Count("MODULE"), 0);
    EXPECT_EQ(other->Count("SERVER_CONFIG_CLOUD", "ADDRESS = 'relay.example'"), 0);

    // Nothing of the failed attempt is left open: the same write now goes through.
    r.PostModule();
    EXPECT_EQ(other->Count("MODULE", "NAME = 'Locked out'"), 1);
    EXPECT_EQ(r.ModuleOperation(), opNone);

    const QString log = LogText();
    EXPECT_TRUE(log.contains("PostModule (dmModuleManager)"));
    EXPECT_TRUE(log.contains("database is locked"));
    // The log names the method, the error and the SQL that failed.
    EXPECT_TRUE(log.contains("SQL = INSERT INTO MODULE"));
}

TEST_F(RegistryTest, DeletingAServerUnderLockKeepsItEverywhere)
{
    TdmModuleManager& r = Open();
    Raw()->AddServer("SRV0000001", "Spare", kReceiving, "10.0.0.1", 9000, 0);
    r.Refresh();
    ASSERT_TRUE(r.mdServer()->Locate("UID", "SRV0000001"));
    auto other = Raw();
    other->MustExec("BEGIN EXCLUSIVE");
    // The exclusive lock makes the delete fail; the server must stay in the file, in its KESTREL
    // configuration and in the registry's list.
    EXPECT_THROW(r.DeleteServer(), ERegistryError);
    other->MustExec("ROLLBACK");
    EXPECT_EQ(other->Count("SERVER", "UID = 'SRV0000001'"), 1);
    EXPECT_EQ(other->Count("SERVER_CONFIG_KESTREL", "UID = 'SRV0000001C'"), 1);
    EXPECT_EQ(Column(*r.mdKestrel(), "UID"), QStringList{"SRV0000001"});
    EXPECT_EQ(r.ServerOperation(), opNone);
}

TEST_F(RegistryTest, ServerWriteFailingAtItsSecondStatementLeavesNoConfiguration)
{
    TdmModuleManager& r = Open();
    const int configs = Raw()->Count("SERVER_CONFIG_CLOUD");
    ASSERT_TRUE(r.CloneServer());
    // The configuration row goes in first; the server row then collides with an existing one.
    Set(*r.mdServer(), "UID", kBuiltIn);
    try {
        r.PostServer();
        FAIL() << "a duplicate server was written";
    } catch (const ERegistryError& e) {
        EXPECT_FALSE(e.DatabaseLocked());
    }
    // The configuration count is back to what it was, so the first statement was rolled back too.
    EXPECT_EQ(Raw()->Count("SERVER_CONFIG_CLOUD"), configs);
    EXPECT_EQ(Raw()->Count("SERVER"), 1);
    // Cancelling drops the failed copy, leaving only the built-in server in the list.
    r.CancelServer();
    EXPECT_EQ(Column(*r.mdServer(), "UID"), QStringList{kBuiltIn});
}

} // namespace
