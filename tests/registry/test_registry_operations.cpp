// What the rest of the program asks of the registry: lists by kind, edits that must reach the
// database exactly, and the lookups between modules, servers and connection settings.

#include "Common.AES.h"
#include "RegistryFixture.h"

namespace {

// The type and built-in server identifiers as QStrings, so they compare directly with the results
// of Column() and Value().
const QString kCloud = QLatin1String(TdmModuleManager::CloudServerType);
const QString kReceiving = QLatin1String(TdmModuleManager::ReceivingServerType);
const QString kBuiltIn = QLatin1String(TdmModuleManager::BuiltInServer);

// Texts that would break or alter a statement pasted together from quoted values.
const QString kAwkwardName = QStringLiteral("O'Brien's \"panel\"'); DROP TABLE MODULE; --");

// Seeds servers and modules of several kinds straight into the database, reopens the registry, and
// checks that each list model shows only the entries the registry handles, in the order the models
// sort them.
TEST_F(RegistryTest, ListsHoldOnlyOurServersAndModulesByKind)
{
    // The first Open creates the working database that Raw() writes into. The registry is opened
    // again after seeding so that its models load the new rows.
    Open();
    {
        // db lives only inside this block, so it is destroyed before the second Open reads the
        // database.
        auto db = Raw();
        db->AddOtherToolType();
        // A server type the registry does not handle. SRV000000X, which has this type, must stay
        // out of every list but remain in the SERVER table.
        db->MustExec("INSERT INTO SERVER_TYPE (UID,NAME) VALUES ('0DD7E5E7E1','other type')");
        db->AddServer("SRV000000C", "Relay B", kCloud, "relay-b.example", 2020);
        // For receiving servers the extra argument is the protocol. The lists below show that 0
        // puts a server in mdKestrel and 1 puts it in mdQiv.
        db->AddServer("SRV000000K", "Kestrel", kReceiving, "10.0.0.1", 5000, 0);
        db->AddServer("SRV000000Q", "QIV", kReceiving, "10.0.0.2", 6000, 1, "ABCD-EFGH-IJKL-MNOP-QRST");
        db->AddServer("SRV000000X", "Other type", "0DD7E5E7E1");
        // SERVER_LIMITATION ties SRV000000L to the other tool's module type, so it is missing from
        // mdServer and mdCloud. SRV000000M, tied to our own type, stays.
        db->AddServer("SRV000000L", "Limited to the other tool", kCloud, "other.example", 1);
        db->MustExec("INSERT INTO SERVER_LIMITATION (UID_SERVER,UID_MODULE_TYPE) VALUES ('SRV000000L',?)", {kOtherToolType});
        db->AddServer("SRV000000M", "Limited to us", kCloud, "ours.example", 2);
        db->MustExec("INSERT INTO SERVER_LIMITATION (UID_SERVER,UID_MODULE_TYPE) VALUES ('SRV000000M',?)", {TdmModuleManager::ModuleType});
        db->AddModule("MOD0000003", "Cloud module", "SRV000000C", "CC");
        db->AddModule("MOD0000001", "Kestrel module", "SRV000000K", "AA:BB:CC:DD:EE:FF");
        db->AddModule("MOD0000002", "QIV module", "SRV000000Q", "1A2");
        // MOD0000004 sits on an allowed server but has the other tool's module type, so mdModule
        // leaves it out.
        db->AddModule("MOD0000004", "Other tool's module", "SRV000000K", "00", kOtherToolType);
    }
    TdmModuleManager& r = Open();

    // The built-in server plus C, K, M and Q. X (unknown type) and L (limited to the other tool)
    // are dropped.
    EXPECT_EQ(Column(*r.mdServer(), "UID"),
              (QStringList{kBuiltIn, "SRV000000C", "SRV000000K", "SRV000000M", "SRV000000Q"}));
    // Index 2 is SRV000000K in the UID order just checked, so its address and port come from the
    // configuration given to AddServer.
    EXPECT_EQ(Column(*r.mdServer(), "ADDRESS")[2], "10.0.0.1");
    EXPECT_EQ(Column(*r.mdServer(), "PORT")[2], "5000");
    // The built-in server counts as a cloud server and is listed with the relays.
    EXPECT_EQ(Column(*r.mdCloud(), "UID"), (QStringList{kBuiltIn, "SRV000000C", "SRV000000M"}));
    EXPECT_EQ(Column(*r.mdKestrel(), "NAME"), QStringList{"Kestrel"});
    EXPECT_EQ(Column(*r.mdQiv(), "NAME"), QStringList{"QIV"});
    // Only the two server types the registry handles are listed, not the extra seeded type.
    EXPECT_EQ(Column(*r.mdServerTypes(), "UID"), (QStringList{kReceiving, kCloud}));
    EXPECT_EQ(Column(*r.mdProtocols(), "NAME"), (QStringList{"Kestrel", "QIV"}));

    // Ours only, by identifier.
    EXPECT_EQ(Column(*r.mdModule(), "UID"), (QStringList{"MOD0000002", "MOD0000001", "MOD0000003"}));
    // The module list above follows IDENTIFIER: "1A2" < "AA:BB:CC:DD:EE:FF" < "CC" gives
    // MOD0000002, MOD0000001, MOD0000003. SERVER_NAME here is joined in from the module's server,
    // SRV000000C, named Relay B.
    EXPECT_EQ(Column(*r.mdCloudModule(), "SERVER_NAME"), QStringList{"Relay B"});
    // The per-kind module lists pick modules by their server. MOD0000001 is the only module of
    // ours on the Kestrel server, since MOD0000004 has the other type.
    EXPECT_EQ(Column(*r.mdKestrelModule(), "IDENTIFIER"), QStringList{"AA:BB:CC:DD:EE:FF"});
    EXPECT_EQ(Column(*r.mdKestrelModule(), "SERVER_NAME"), QStringList{"Kestrel"});
    EXPECT_EQ(Column(*r.mdQivModule(), "NAME"), QStringList{"QIV module"});

    // The other type's server is still there, untouched.
    EXPECT_EQ(Raw()->Count("SERVER", "UID = 'SRV000000X'"), 1);

    // SRV000000Q is the only QIV server seeded.
    EXPECT_EQ(r.CurrentQivServerUid(), "SRV000000Q");
    // The hooks are connected before settings is asked, so that settings can answer
    // CurrentKestrelServerUid from this registry.
    TdmModuleManager::ConnectSettingsHooks(*settings);
    EXPECT_EQ(settings->CurrentKestrelServerUid(), "SRV000000K");
}

// Walks one module through append, modify, clone, cancel and delete. After each step it reads the
// MODULE rows straight from the database, and at the end a reopened registry must see the same
// state.
TEST_F(RegistryTest, ModuleEditsRoundTripThroughTheDatabase)
{
    TdmModuleManager& r = Open();
    // These callbacks supply IDENTIFIER and ICCID. The stored row shows they are filled in on
    // append, and the identifier is kept through later edits.
    r.ConnectedModuleIdentifier = [] { return QStringLiteral("11:22:33:44:55:66"); };
    r.ConnectedModuleIccid = [] { return QStringLiteral("8936000000000000001"); };

    // Before anything is posted, a new module already points at the built-in server and has a
    // 10-character UID.
    r.AppendModule();
    EXPECT_EQ(r.ModuleOperation(), opAppend);
    EXPECT_EQ(Value(*r.mdModule(), "UID_SERVER"), kBuiltIn);
    EXPECT_EQ(Value(*r.mdModule(), "UID").size(), 10);
    // The name holds quotes, a semicolon and a comment marker, and the comment holds a newline.
    // Both must come back unchanged from the database and from the models.
    Set(*r.mdModule(), "NAME", kAwkwardName);
    Set(*r.mdModule(), "COMMENT", "line one\nline two");
    r.PostModule();
    const QString uid = Value(*r.mdModule(), "UID");

    // Queried again on each call, so every check sees the table as it is at that moment.
    const auto stored = [&] { return Raw()->Rows("SELECT * FROM MODULE ORDER BY UID"); };
    ASSERT_EQ(stored().size(), 1);
    QVariantMap row = stored().first();
    EXPECT_EQ(row["UID"].toString(), uid);
    EXPECT_EQ(row["NAME"].toString(), kAwkwardName);
    EXPECT_EQ(row["COMMENT"].toString(), "line one\nline two");
    // UID_MODULE_TYPE is filled with our own type although the test never sets it.
    EXPECT_EQ(row["UID_MODULE_TYPE"].toString(), TdmModuleManager::ModuleType);
    EXPECT_EQ(row["IDENTIFIER"].toString(), "11:22:33:44:55:66");
    EXPECT_EQ(row["ICCID"].toString(), "8936000000000000001");
    // The new module sits on the built-in server, which is a cloud server, so it appears in
    // mdCloudModule.
    EXPECT_EQ(Column(*r.mdCloudModule(), "NAME"), QStringList{kAwkwardName});

    // ModifyModule reports whether an edit could start. The current record is still the module
    // just posted.
    ASSERT_TRUE(r.ModifyModule());
    Set(*r.mdModule(), "NAME", "Renamed 'again'");
    Set(*r.mdModule(), "PHONE_NUMER", "+3612345678");
    r.PostModule();
    row = stored().first();
    EXPECT_EQ(row["NAME"].toString(), "Renamed 'again'");
    EXPECT_EQ(row["PHONE_NUMER"].toString(), "+3612345678");
    // Renaming keeps the identifier written on append.
    EXPECT_EQ(row["IDENTIFIER"].toString(), "11:22:33:44:55:66");

    // The clone gets a new UID but copies the other fields, so both stored rows carry the renamed
    // name.
    ASSERT_TRUE(r.CloneModule());
    const QString clone = Value(*r.mdModule(), "UID");
    EXPECT_NE(clone, uid);
    r.PostModule();
    ASSERT_EQ(stored().size(), 2);
    for (const QVariantMap& m : stored())
        EXPECT_EQ(m["NAME"].toString(), "Renamed 'again'");

    // A dropped edit writes nothing.
    ASSERT_TRUE(r.ModifyModule());
    Set(*r.mdModule(), "NAME", "Never stored");
    // After cancelling both a modify and an append, the table and the model each still hold two
    // rows. So the cancelled append was not kept in the model either.
    r.CancelModule();
    r.AppendModule();
    r.CancelModule();
    EXPECT_EQ(stored().size(), 2);
    EXPECT_EQ(r.mdModule()->RecordCount(), 2);

    // Delete acts on the current record, so the original is located first. Only the clone remains
    // afterwards.
    ASSERT_TRUE(r.mdModule()->Locate("UID", uid));
    r.DeleteModule();
    ASSERT_EQ(stored().size(), 1);
    EXPECT_EQ(stored().first()["UID"].toString(), clone);

    // A second program start sees exactly what was written.
    TdmModuleManager& again = Open();
    // The reopened registry's lists come from the database, so they show only rows that were
    // really written.
    EXPECT_EQ(Column(*again.mdModule(), "UID"), QStringList{clone});
    EXPECT_EQ(Column(*again.mdModule(), "NAME"), QStringList{"Renamed 'again'"});
}

// Walks servers through append, modify, clone (of an ordinary and of the built-in server), append
// with a type change, and delete. Each server is checked together with its configuration row.
TEST_F(RegistryTest, ServerEditsRoundTripWithTheirConfiguration)
{
    TdmModuleManager& r = Open();
    // Reads a server and its SERVER_CONFIG_KESTREL row as one row, linked through
    // UID_SERVER_CONFIG.
    auto config = [&](const QString& uid) {
        return Raw()->Row("SELECT S.NAME, S.UID_SERVER_TYPE, S.BUILT_IN, S.UID_SERVER_CONFIG, C.PROTOCOL, C.ADDRESS, C.PORT, C.PASSWORD "
                          "FROM SERVER S JOIN SERVER_CONFIG_KESTREL C ON C.UID = S.UID_SERVER_CONFIG WHERE S.UID = ?",
                          {uid});
    };

    // A new server starts as a receiving server, so its connection settings are set through
    // mdServerConfigKestrel.
    r.AppendServer();
    EXPECT_EQ(Value(*r.mdServer(), "UID_SERVER_TYPE"), kReceiving);
    Set(*r.mdServer(), "NAME", kAwkwardName);
    // PROTOCOL 1 makes this a QIV server, which is why it appears in mdQiv after posting.
    Set(*r.mdServerConfigKestrel(), "PROTOCOL", 1);
    Set(*r.mdServerConfigKestrel(), "ADDRESS", "alarm.example");
    Set(*r.mdServerConfigKestrel(), "PORT", 7000);
    Set(*r.mdServerConfigKestrel(), "PASSWORD", "ABCD-EFGH-IJKL-MNOP-QRST");
    // The UID is taken before posting, and the current record must still have it afterwards.
    const QString uid = Value(*r.mdServer(), "UID");
    r.PostServer();
    QVariantMap row = config(uid);
    EXPECT_EQ(row["NAME"].toString(), kAwkwardName);
    EXPECT_EQ(row["PROTOCOL"].toInt(), 1);
    EXPECT_EQ(row["ADDRESS"].toString(), "alarm.example");
    EXPECT_EQ(row["PORT"].toInt(), 7000);
    EXPECT_EQ(row["PASSWORD"].toString(), "ABCD-EFGH-IJKL-MNOP-QRST");
    // Only the configuration of the server's own type is written.
    EXPECT_EQ(Raw()->Count("SERVER_CONFIG_CLOUD", "UID = ?", {row["UID_SERVER_CONFIG"]}), 0);
    EXPECT_EQ(Column(*r.mdQiv(), "NAME"), QStringList{kAwkwardName});
    EXPECT_EQ(Value(*r.mdServer(), "UID"), uid);

    // The modify updates the existing configuration row in place, so SERVER_CONFIG_KESTREL still
    // holds a single row.
    ASSERT_TRUE(r.ModifyServer());
    Set(*r.mdServer(), "COMMENT", "moved");
    Set(*r.mdServerConfigKestrel(), "ADDRESS", "alarm2.example");
    r.PostServer();
    row = config(uid);
    EXPECT_EQ(row["ADDRESS"].toString(), "alarm2.example");
    EXPECT_EQ(Raw()->Count("SERVER_CONFIG_KESTREL"), 1);
    // GetServerParameters reads the address from the stored configuration, so it reflects the edit
    // just posted.
    EXPECT_EQ(r.GetServerParameters(uid).Address, "alarm2.example");

    // Clone copies from the current record, so the source is located first. The clone gets its own
    // configuration row with a different UID_SERVER_CONFIG but the same address and password,
    // which makes two Kestrel rows.
    ASSERT_TRUE(r.mdServer()->Locate("UID", uid));
    ASSERT_TRUE(r.CloneServer());
    const QString clone = Value(*r.mdServer(), "UID");
    r.PostServer();
    const QVariantMap cloned = config(clone);
    EXPECT_EQ(cloned["ADDRESS"].toString(), "alarm2.example");
    EXPECT_EQ(cloned["PASSWORD"].toString(), "ABCD-EFGH-IJKL-MNOP-QRST");
    EXPECT_NE(cloned["UID_SERVER_CONFIG"], row["UID_SERVER_CONFIG"]);
    EXPECT_EQ(Raw()->Count("SERVER_CONFIG_KESTREL"), 2);

    // A clone of the built-in server is an ordinary server of its own.
    ASSERT_TRUE(r.mdServer()->Locate("UID", kBuiltIn));
    // The clone of the built-in server is stored with BUILT_IN = 0 and reports port 2020 from its
    // copied configuration.
    ASSERT_TRUE(r.CloneServer());
    const QString cloudClone = Value(*r.mdServer(), "UID");
    r.PostServer();
    EXPECT_EQ(Raw()->Count("SERVER", "UID = ? AND BUILT_IN = 0", {cloudClone}), 1);
    EXPECT_EQ(r.GetServerParameters(cloudClone).Port, 2020);

    // A new server switched to the cloud type before it is written.
    r.AppendServer();
    // Switching UID_SERVER_TYPE to cloud before posting moves the settings to mdServerConfigCloud.
    // The Kestrel table stays at two rows, so nothing is written for the type the server started
    // with.
    Set(*r.mdServer(), "UID_SERVER_TYPE", kCloud);
    Set(*r.mdServer(), "NAME", "Relay C");
    Set(*r.mdServerConfigCloud(), "ADDRESS", "relay-c.example");
    Set(*r.mdServerConfigCloud(), "PORT", 2021);
    const QString relay = Value(*r.mdServer(), "UID");
    r.PostServer();
    EXPECT_EQ(r.GetServerParameters(relay).Address, "relay-c.example");
    EXPECT_EQ(Raw()->Count("SERVER_CONFIG_KESTREL"), 2);

    // No module uses this server, so CanDeleteServer allows the delete. The server and its
    // configuration row both go, leaving the clone as the only QIV server.
    ASSERT_TRUE(r.mdServer()->Locate("UID", uid));
    ASSERT_TRUE(r.CanDeleteServer());
    r.DeleteServer();
    EXPECT_EQ(Raw()->Count("SERVER", "UID = ?", {uid}), 0);
    EXPECT_EQ(Raw()->Count("SERVER_CONFIG_KESTREL"), 1);
    EXPECT_EQ(Column(*r.mdQiv(), "UID"), QStringList{clone});

    // Four servers remain: the built-in server, the Kestrel clone, the clone of the built-in
    // server, and Relay C.
    TdmModuleManager& again = Open();
    EXPECT_EQ(again.mdServer()->RecordCount(), 4);
    EXPECT_EQ(again.GetServerParameters(clone).Password, "ABCD-EFGH-IJKL-MNOP-QRST");
    // An unknown UID or an empty UID gives empty parameters: a blank name and port 0.
    EXPECT_EQ(again.GetServerParameters("UNKNOWN123").Name, QString());
    EXPECT_EQ(again.GetServerParameters(QString()).Port, 0);
}

// Each case builds a fresh database with one receiving server, optionally with one module on it. A
// module of either our type or another type blocks deletion.
TEST_F(RegistryTest, ServerInUseByAnyToolCannotBeDeleted)
{
    struct Case {
        const char* name;
        const char* moduleType;   // null: no module on the server
        bool deletable;
    };
    const Case cases[] = {
        {"unused", nullptr, true},
        {"used by one of our modules", TdmModuleManager::ModuleType, false},
        {"used by another tool's module", "0A7E11C0DE", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first Open creates the working copy that Raw() writes the case's rows into.
        Open();
        {
            auto db = Raw();
            db->AddOtherToolType();
            db->AddServer("SRV0000001", "Server", kReceiving, "10.0.0.1", 5000, 0);
            if (c.moduleType)
                db->AddModule("MOD0000001", "Module", "SRV0000001", "AA", QLatin1String(c.moduleType));
        }
        TdmModuleManager& r = Open();
        ASSERT_TRUE(r.mdServer()->Locate("UID", "SRV0000001"));
        EXPECT_EQ(r.CanDeleteServer(), c.deletable);
        // DeleteServer throws ERegistryError when called anyway. Afterwards the configuration row
        // and the mdKestrel entry are both still present.
        if (!c.deletable) {
            // Even when asked anyway, the database keeps the server and its configuration.
            EXPECT_THROW(r.DeleteServer(), ERegistryError);
            EXPECT_EQ(Raw()->Count("SERVER_CONFIG_KESTREL", "UID = 'SRV0000001C'"), 1);
            EXPECT_EQ(Column(*r.mdKestrel(), "UID"), QStringList{"SRV0000001"});
        }
        // Dropping the registry and removing the working copy lets the next case start from a new
        // database.
        registry.reset();
        QFile::remove(WorkingCopy());
    }
}

// GetServerUID looks up a cloud server by address and port and creates one when none matches.
TEST_F(RegistryTest, RelayAddressSeenTwiceCreatesOneServer)
{
    TdmModuleManager& r = Open();
    // An empty address gives an empty UID and creates nothing. The final count of 3 servers
    // (built-in plus two relays) confirms this.
    EXPECT_EQ(r.GetServerUID(QString(), 2020, QString()), QString());

    // A created server is named "address (port)", for example "relay-x.example (3000)". It has the
    // cloud type, is not built in, and is in mdCloud at once.
    const QString first = r.GetServerUID("relay-x.example", 3000, QString());
    ASSERT_EQ(first.size(), 10);
    // The same address and port return the same UID instead of a second server.
    EXPECT_EQ(r.GetServerUID("relay-x.example", 3000, QString()), first);
    const QVariantMap row = Raw()->Row("SELECT NAME, UID_SERVER_TYPE, BUILT_IN FROM SERVER WHERE UID = ?", {first});
    EXPECT_EQ(row["NAME"].toString(), "relay-x.example (3000)");
    EXPECT_EQ(row["UID_SERVER_TYPE"].toString(), kCloud);
    EXPECT_EQ(row["BUILT_IN"].toInt(), 0);
    EXPECT_EQ(Raw()->Count("SERVER_CONFIG_CLOUD", "ADDRESS = 'relay-x.example'"), 1);
    EXPECT_TRUE(Column(*r.mdCloud(), "UID").contains(first));

    // The same address on another port is a separate server with its own configuration row.
    const QString otherPort = r.GetServerUID("relay-x.example", 3001, QString());
    EXPECT_NE(otherPort, first);
    EXPECT_EQ(Raw()->Count("SERVER_CONFIG_CLOUD", "ADDRESS = 'relay-x.example'"), 2);

    // The built-in server answers for its own address; the next program start finds the rest.
    const TServerParameters builtIn = r.GetServerParameters(kBuiltIn);
    // The built-in server's own address and port resolve to it, and no new server is created.
    EXPECT_EQ(r.GetServerUID(builtIn.Address, builtIn.Port, QString()), kBuiltIn);
    // A reopened registry finds the server created earlier from the database.
    EXPECT_EQ(Open().GetServerUID("relay-x.example", 3000, QString()), first);
    EXPECT_EQ(Raw()->Count("SERVER"), 3);
}

TEST_F(RegistryTest, PasswordsAreStoredOnlyInTheirEncryptedForm)
{
    TdmModuleManager& r = Open();
    r.AppendModule();
    Set(*r.mdModule(), "NAME", "Module");
    // The stored PASSWORD must equal TEncryptionAES::EncryptPassword of the plain text and must
    // not contain it. A reopened registry decrypts it back to the original.
    r.SetModulePassword("s3cret'pw");
    r.PostModule();

    const QString stored = Raw()->Row("SELECT PASSWORD FROM MODULE").value("PASSWORD").toString();
    EXPECT_FALSE(stored.isEmpty());
    EXPECT_FALSE(stored.contains("s3cret"));
    EXPECT_EQ(stored, TEncryptionAES::EncryptPassword("s3cret'pw"));
    EXPECT_EQ(Open().ModulePassword(), "s3cret'pw");

    // A password whose stored form would not fit is refused rather than cut.
    TdmModuleManager& again = Open();
    // A module record has to be in edit before SetModulePassword is tried.
    ASSERT_TRUE(again.ModifyModule());
    EXPECT_THROW(again.SetModulePassword(QString(40, 'p')), std::invalid_argument);
}

// Each kind of server sets its own group of connection settings.
struct ModuleCase {
    const char* name;
    int protocol;   // -1: cloud relay
    TConnectionMode mode;
    const char* prefix;
};

// Seeds one server and one module per kind, each module with the case name as its encrypted
// password. GetModuleFromManager must then set the mode and the prefixed settings for each.
TEST_F(RegistryTest, RegisteredModuleGivesItsConnectionSettings)
{
    const ModuleCase cases[] = {
        {"Kestrel server", 0, cmKestrel, "KESTREL_"},
        {"QIV server", 1, cmQIV, "QIV_"},
        {"cloud relay", -1, cmVarnApi, "VARNAPI_"},
    };
    Open();
    {
        auto db = Raw();
        for (const ModuleCase& c : cases) {
            // UIDs are built from protocol + 1 padded to seven digits: -1 gives SRV0000000, 0
            // gives SRV0000001, and 1 gives SRV0000002.
            const QString server = QStringLiteral("SRV%1").arg(c.protocol + 1, 7, 10, QLatin1Char('0'));
            // A cloud server receives protocol 0, because the protocol argument is only meaningful
            // for receiving servers.
            db->AddServer(server, c.name, c.protocol < 0 ? kCloud : kReceiving, "host", 1000, c.protocol < 0 ? 0 : c.protocol,
                          "ABCD-EFGH-IJKL-MNOP-QRST");
            db->AddModule(QStringLiteral("MOD%1").arg(c.protocol + 1, 7, 10, QLatin1Char('0')), c.name, server,
                          QStringLiteral("ID-%1").arg(c.protocol));
            // The admin password is stored encrypted, so GetModuleFromManager has to decrypt it
            // into ADMIN_PASSWORD.
            db->MustExec("UPDATE MODULE SET PASSWORD = ? WHERE UID_SERVER = ?", {TEncryptionAES::EncryptPassword(c.name), server});
        }
    }
    TdmModuleManager& r = Open();
    for (const ModuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString module = QStringLiteral("MOD%1").arg(c.protocol + 1, 7, 10, QLatin1Char('0'));
        const QString p = QLatin1String(c.prefix);
        // mode starts as cmUSB, so an equal result proves the call set it.
        TConnectionMode mode = cmUSB;
        ASSERT_TRUE(r.GetModuleFromManager(module, mode));
        EXPECT_EQ(mode, c.mode);
        EXPECT_EQ(settings->AsString(p + "MODULE"), module);
        EXPECT_EQ(settings->AsString(p + "SERVER"), QStringLiteral("SRV%1").arg(c.protocol + 1, 7, 10, QLatin1Char('0')));
        EXPECT_EQ(settings->AsString(p + "IDENTIFIER"), QStringLiteral("ID-%1").arg(c.protocol));
        EXPECT_EQ(settings->AsString("ADMIN_PASSWORD"), c.name);
    }
    // QIV_GROUP receives the server password of the QIV case.
    EXPECT_EQ(settings->AsString("QIV_GROUP"), "ABCD-EFGH-IJKL-MNOP-QRST");

    TConnectionMode mode = cmUSB;
    // An unknown module returns false and leaves mode untouched.
    EXPECT_FALSE(r.GetModuleFromManager("NOSUCHMODU", mode));
    EXPECT_EQ(mode, cmUSB);
}

// AddModuleToManager builds a MODULE row from the connection settings and reuses the existing row
// when the same identifier comes in on the same server.
TEST_F(RegistryTest, ModuleReachedOverAServerIsRegisteredOnce)
{
    TdmModuleManager& r = Open();
    r.ConnectedModuleIccid = [] { return QStringLiteral("8936000000000000001"); };
    // The identifier, server and admin password set here become the row's IDENTIFIER and NAME,
    // UID_SERVER, and encrypted PASSWORD.
    settings->SetValue("VARNAPI_IDENTIFIER", "8936000000000000001");
    settings->SetValue("VARNAPI_SERVER", kBuiltIn);
    settings->SetValue("ADMIN_PASSWORD", "admin1");

    const QString uid = r.AddModuleToManager(cmVarnApi);
    ASSERT_EQ(uid.size(), 10);
    // A repeated call returns the same UID, even from a reopened registry.
    EXPECT_EQ(r.AddModuleToManager(cmVarnApi), uid);
    EXPECT_EQ(Open().AddModuleToManager(cmVarnApi), uid);

    auto db = Raw();
    ASSERT_EQ(db->Count("MODULE"), 1);
    const QVariantMap row = db->Row("SELECT * FROM MODULE");
    EXPECT_EQ(row["NAME"].toString(), "8936000000000000001");
    EXPECT_EQ(row["IDENTIFIER"].toString(), "8936000000000000001");
    EXPECT_EQ(row["UID_SERVER"].toString(), kBuiltIn);
    EXPECT_EQ(row["UID_MODULE_TYPE"].toString(), TdmModuleManager::ModuleType);
    EXPECT_EQ(row["COMMENT"].toString(), "");
    EXPECT_NE(row["PASSWORD"].toString(), "admin1");
    EXPECT_EQ(TEncryptionAES::DecryptPassword(row["PASSWORD"].toString()), "admin1");

    // Another server with the same identifier is another registry entry; USB never registers.
    const QString relay = registry->GetServerUID("relay-y.example", 2020, QString());
    // The same identifier on another server gets a second row. cmUSB returns an empty UID and adds
    // nothing, so the count is 2.
    settings->SetValue("VARNAPI_SERVER", relay);
    EXPECT_NE(registry->AddModuleToManager(cmVarnApi), uid);
    EXPECT_EQ(registry->AddModuleToManager(cmUSB), QString());
    EXPECT_EQ(db->Count("MODULE"), 2);

    // And the module found again gives back the settings it was registered with.
    settings->SetValue("ADMIN_PASSWORD", "");
    TConnectionMode mode = cmNone;
    ASSERT_TRUE(registry->GetModuleFromManager(uid, mode));
    EXPECT_EQ(mode, cmVarnApi);
    EXPECT_EQ(settings->AsString("ADMIN_PASSWORD"), "admin1");
    EXPECT_EQ(settings->AsString("VARNAPI_SERVER"), kBuiltIn);
}

} // namespace
