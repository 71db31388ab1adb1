// novaset directory list | connect-info against the simulator's HTTPS directory, as separate
// processes: the device list, a device's connection as novaset options, and one exit code and
// one line for each way the directory can fail.

#include "CliProcess.h"

#include "Common.IniFile.h"
#include "SecretScan.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <memory>

namespace {

const char* const kPassword = "s3cret-Pa55";

class DirectoryCliTest : public CliTest {
protected:
    // One CA for the whole program: made once by the first simulator, used again by the others.
    static QString Certificates()
    {
        // As a function-local static, the folder is created on the first call and removed only
        // when the test program ends, so every test and every simulator gets the same path and
        // CaFile() stays valid across tests.
        static QTemporaryDir dir;
        return dir.path();
    }
    static QString CaFile() { return Certificates() + QStringLiteral("/ca.pem"); }

    // Stopping here as well means a test that fails an ASSERT partway through still does not leave
    // a simulator process running into the next test.
    void TearDown() override { StopDirectory(); }

    // Serves the example directory with these faults; the port it listens on.
    quint16 StartDirectory(const QJsonObject& faults = {})
    {
        // Any running simulator is stopped first, so calling this again in a loop, as the failure
        // cases do, replaces the previous one instead of leaving it behind.
        StopDirectory();
        QFile example(Scenario("directory/example.json"));
        EXPECT_TRUE(example.open(QIODevice::ReadOnly));
        // The example scenario is loaded, its "faults" member is replaced with the given object
        // (an empty object by default), and the result is written to a separate file that the
        // simulator reads by path.
        QJsonObject scenario = QJsonDocument::fromJson(example.readAll()).object();
        scenario.insert(QStringLiteral("faults"), faults);
        QFile file(File(QStringLiteral("directory.json")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(scenario).toJson());
        file.close();
        m_Sim = std::make_unique<QProcess>();
        QByteArray banner;
        // Port 0 is passed instead of a fixed number, and the real port is read back from the
        // banner below.
        EXPECT_TRUE(StartSimulator(*m_Sim, {"--directory", "0", "--directory-scenario", file.fileName(), "--certificates", Certificates()},
                                   "CA file", &banner, 60000));
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("https://localhost:(\\d+)")).match(QString::fromUtf8(banner));
        EXPECT_TRUE(m.hasMatch()) << banner.toStdString() << m_Sim->readAllStandardError().toStdString();
        return quint16(m.captured(1).toUInt());
    }

    void StopDirectory()
    {
        if (!m_Sim)
            return;
        // Ask the simulator to end first, and kill it only if it has not finished within 5000 ms.
        m_Sim->terminate();
        if (!m_Sim->waitForFinished(5000))
            m_Sim->kill();
        m_Sim.reset();
    }

    // The account on the command line; the password from the environment.
    QStringList Account(quint16 port, bool withCaFile = true) const
    {
        // The password never appears here, and leaving out --ca-file lets a case check what
        // happens when the simulator's certificate is not trusted.
        QStringList a{"--address", QStringLiteral("localhost:%1").arg(port), "--company", "ACME Alarm", "--user", "installer"};
        if (withCaFile)
            a << "--ca-file" << CaFile();
        return a;
    }

    TCliRun Directory(const QStringList& arguments, const char* password = kPassword, const QByteArray& input = QByteArray())
    {
        // The variable is removed on every call so that a password set by an earlier run cannot
        // carry over. A null password leaves it unset, which the "no password" case and the
        // --password-stdin run rely on.
        m_Environment.remove(QStringLiteral("NOVASET_DIRECTORY_PASSWORD"));
        if (password)
            m_Environment.insert(QStringLiteral("NOVASET_DIRECTORY_PASSWORD"), QString::fromUtf8(password));
        return Run(QStringList{"directory"} + arguments, nullptr, Program(), input);
    }

    static QJsonObject Json(const TCliRun& r)
    {
        // If standard output is not valid JSON, the test fails and an empty object is returned, so
        // later lookups give default values instead of crashing.
        QJsonParseError e;
        const QJsonDocument doc = QJsonDocument::fromJson(r.Out.toUtf8(), &e);
        EXPECT_EQ(e.error, QJsonParseError::NoError) << r;
        return doc.object();
    }

    std::unique_ptr<QProcess> m_Sim;
};

TEST_F(DirectoryCliTest, ListsTheCompanysDevicesInTextAndJson)
{
    const quint16 port = StartDirectory();
    const TCliRun json = Directory(QStringList{"list", "--json"} + Account(port));
    ASSERT_EQ(json.Code, 0) << json;
    const QJsonObject o = Json(json);
    EXPECT_EQ(o["directory"].toString(), QStringLiteral("localhost:%1").arg(port));
    const QJsonArray devices = o["devices"].toArray();
    // The order of the devices matters: index 0 is dev-1001 and index 2 is the blocked device,
    // whose firmware version is an empty string.
    ASSERT_EQ(devices.size(), 3) << json;
    const QJsonObject first = devices[0].toObject();
    EXPECT_EQ(first["id"].toString(), "dev-1001");
    EXPECT_EQ(first["serialNumber"].toString(), "NS4-000123");
    EXPECT_EQ(first["deviceType"].toString(), "novaSET 4G");
    EXPECT_EQ(first["firmwareVersion"].toString(), "2.14.3");
    EXPECT_EQ(first["accountNumbers"].toArray(), QJsonArray({"1234", "1235"}));
    EXPECT_EQ(first["iccs"].toArray(), QJsonArray({"8936300000000000123"}));
    EXPECT_FALSE(first["blocked"].toBool());
    EXPECT_FALSE(first["suspended"].toBool());
    EXPECT_TRUE(devices[2].toObject()["blocked"].toBool());
    EXPECT_EQ(devices[2].toObject()["firmwareVersion"].toString(), "");

    // The password may come as one line of standard input instead.
    const TCliRun text = Directory(QStringList{"list", "--password-stdin"} + Account(port), nullptr, "s3cret-Pa55\n");
    ASSERT_EQ(text.Code, 0) << text;
    // The text output puts one or more spaces between columns and joins account numbers with
    // commas and no spaces.
    EXPECT_TRUE(text.Out.contains(QRegularExpression("NS4-000123 +novaSET 4G +2\\.14\\.3 +1234,1235"))) << text;
    EXPECT_TRUE(text.Out.contains(QRegularExpression("NS2-000077 .*blocked"))) << text;
    EXPECT_TRUE(text.Out.contains("3 devices")) << text;
}

// The connection as novaset options: QIV with the group the directory does not give, Kestrel.
TEST_F(DirectoryCliTest, ConnectInfoGivesTheLinkServerAndIdentifier)
{
    const quint16 port = StartDirectory();
    // The device is named by a lower-case serial number but answers as NS4-000123, and dev-1004
    // below is named by its id. So both forms of lookup are tested.
    const TCliRun qiv = Directory(QStringList{"connect-info", "ns4-000123", "--json"} + Account(port));
    ASSERT_EQ(qiv.Code, 0) << qiv;
    const QJsonObject q = Json(qiv);
    EXPECT_EQ(q["device"].toString(), "dev-1001");
    EXPECT_EQ(q["serialNumber"].toString(), "NS4-000123");
    EXPECT_EQ(q["link"].toString(), "qiv");
    EXPECT_EQ(q["host"].toString(), "127.0.0.1");
    EXPECT_EQ(q["port"].toInt(), 5101);
    EXPECT_EQ(q["server"].toString(), "127.0.0.1:5101");
    EXPECT_EQ(q["identifier"].toString(), "A1F");
    // The directory gives no group, so groupRequired is true and "arguments" has no --group. The
    // text form below puts the placeholder GROUP in its place.
    EXPECT_TRUE(q["groupRequired"].toBool());
    EXPECT_EQ(q["arguments"].toArray(), QJsonArray({"--qiv", "127.0.0.1:5101", "--id", "A1F"}));

    const TCliRun kestrel = Directory(QStringList{"connect-info", "dev-1004"} + Account(port));
    ASSERT_EQ(kestrel.Code, 0) << kestrel;
    EXPECT_TRUE(kestrel.Out.contains("Link:        Kestrel")) << kestrel;
    EXPECT_TRUE(kestrel.Out.contains("novaset --kestrel 127.0.0.1:7700 --id 00:1A:2B:3C:4D:5E info")) << kestrel;

    const TCliRun text = Directory(QStringList{"connect-info", "dev-1001"} + Account(port));
    ASSERT_EQ(text.Code, 0) << text;
    EXPECT_TRUE(text.Out.contains("novaset --qiv 127.0.0.1:5101 --group GROUP --id A1F info")) << text;
}

// The account the window stored (password encrypted, CA file) serves the command line as well.
TEST_F(DirectoryCliTest, UsesTheWindowsStoredAccount)
{
    const quint16 port = StartDirectory();
    // Running any command first creates the per-user folder and files, so the ini written next
    // lands where the CLI will look for it.
    ASSERT_EQ(Run({"registry", "list"}, nullptr).Code, 0);   // the per-user files exist
    TIniFile ini(UserDataFolder() + "/devoDERodezeza.local");
    ini.WriteString("WUX.Next", "Host", "localhost");
    ini.WriteInteger("WUX.Next", "Port", port);
    ini.WriteString("WUX.Next", "Company", "ACME Alarm");
    ini.WriteString("WUX.Next", "User", "installer");
    ini.WriteString("WUX.Next", "CaFile", CaFile());
    // No account options are passed here, so host, port, company, user and CA file can only come
    // from the stored ini. The password still comes from the environment.
    const TCliRun r = Directory({"list", "--json"});
    ASSERT_EQ(r.Code, 0) << r;
    EXPECT_EQ(Json(r)["devices"].toArray().size(), 3);
}

// Describes one failure case. Password null means the password variable is left unset, Code is the
// expected exit code, and Message is a substring that must appear on standard error.
struct TFailureCase {
    const char* Name;
    QJsonObject Faults;
    QStringList Arguments;   // after "directory"; the account follows unless Account is false
    const char* Password;
    bool Account;
    int Code;
    const char* Message;
};

TEST_F(DirectoryCliTest, EachFailureEndsWithItsOwnCodeAndLine)
{
    // The slow cases delay the answer by 4000 against a --timeout of 400, so the timeout always
    // fires first. The certificate case builds its own account without --ca-file and uses "PORT"
    // as a placeholder for the address.
    const QList<TFailureCase> cases = {
        {"wrong password", {}, {"list"}, "guess", true, 3, "wrong user name or password"},
        {"no password", {}, {"list"}, nullptr, true, 3, "NOVASET_DIRECTORY_PASSWORD"},
        {"blocked user", {{"login", "userBlocked"}}, {"list"}, kPassword, true, 10, "blocks user \"installer\""},
        {"blocked company", {{"deviceList", "companyBlocked"}}, {"list"}, kPassword, true, 10, "blocks company \"ACME Alarm\""},
        {"untrusted certificate", {}, {"list", "--address", "PORT", "--company", "ACME Alarm", "--user", "installer"}, kPassword, false, 11, "is not trusted"},
        {"slow past the timeout", {{"deviceList", "slow:4000"}}, {"list", "--timeout", "400"}, kPassword, true, 12, "did not answer within 400 ms"},
        {"internal error", {{"login", "internalError"}}, {"list"}, kPassword, true, 13, "failed: Internal error"},
        {"HTTP error", {{"deviceList", "status:502"}}, {"list"}, kPassword, true, 13, "HTTP status 502"},
        {"not JSON", {{"login", "notJson"}}, {"list"}, kPassword, true, 13, "not a JSON object"},
        {"redirect to plain HTTP", {{"login", "redirect:http"}}, {"list"}, kPassword, true, 13, "not HTTPS"},
        {"unknown device", {}, {"connect-info", "NS9-999999"}, kPassword, true, 14, "no device \"NS9-999999\""},
        {"device without a connection", {{"remoterIdentifier", "accessDenied"}}, {"connect-info", "dev-1001"}, kPassword, true, 14, "Access denied"},
        {"blocked device", {}, {"connect-info", "NS2-000077"}, kPassword, true, 4, "is blocked"},
        {"timeout asking for the connection", {{"remoterIdentifier", "slow:4000"}}, {"connect-info", "dev-1001", "--timeout", "400"}, kPassword, true, 12, "did not answer"},
        {"directory not there", {}, {"list", "--address", "127.0.0.1:1", "--user", "installer"}, kPassword, false, 2, "cannot be reached"},
        {"password as an argument", {}, {"list", "--password", "s3cret-Pa55"}, kPassword, true, 1, "never given as arguments"},
        {"no address", {}, {"list", "--user", "installer"}, kPassword, false, 1, "--address"},
    };
    for (const TFailureCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case gets its own freshly started simulator with its own faults, so the faults of
        // one case never affect the next.
        const quint16 port = StartDirectory(c.Faults);
        QStringList args = c.Arguments;
        // The anchored pattern changes only an argument that is exactly "PORT". For example, port
        // 45123 turns it into "localhost:45123".
        args.replaceInStrings(QRegularExpression("^PORT$"), QStringLiteral("localhost:%1").arg(port));
        if (c.Account)
            args += Account(port);
        // Each case runs both as text and with --json. A failure must look the same either way:
        // even with --json nothing goes to standard output.
        for (const bool json : {false, true}) {
            const TCliRun r = Directory(json ? args + QStringList{"--json"} : args, c.Password);
            EXPECT_EQ(r.Code, c.Code) << r;
            EXPECT_TRUE(r.Err.contains(QLatin1String(c.Message))) << r;
            // One line on standard error, nothing on standard output, no secret anywhere.
            EXPECT_EQ(r.Err.trimmed().count(QLatin1Char('\n')), 0) << r;
            EXPECT_TRUE(r.Out.isEmpty()) << r;
            // This matters most for the "password as an argument" case, where the password is on
            // the command line and must still not be echoed in the error.
            EXPECT_FALSE(r.Err.contains(kPassword)) << r;
        }
    }
}

// The program log has the directory's requests, but neither the password nor the session.
TEST_F(DirectoryCliTest, NoLogLineShowsThePasswordOrTheSession)
{
    const quint16 port = StartDirectory();
    ASSERT_EQ(Directory(QStringList{"connect-info", "dev-1001"} + Account(port)).Code, 0);
    // A failed login is also logged, so the check below covers the wrong password as well as the
    // correct one.
    ASSERT_EQ(Directory(QStringList{"list"} + Account(port), "Wr0ng-Guess").Code, 3);
    // Debug lines are stored encrypted: they are read in the clear here.
    QByteArray all;
    for (QDirIterator it(UserDataFolder() + "/Logs", {"*.log"}); it.hasNext();)
        all += ReadableContent(it.next());
    // If a protected line could not be decrypted, a secret inside it would escape the checks
    // below, so the test fails on that first.
    EXPECT_FALSE(all.contains(kUndecryptableLine)) << "a protected line did not decrypt";
    // Checking that a directory request was logged shows that the negative checks below ran
    // against real log content, not an empty log.
    EXPECT_TRUE(all.contains("/api/remoter/getRemoterIdentifier")) << "no directory request was logged";
    EXPECT_FALSE(all.contains(kPassword));
    EXPECT_FALSE(all.contains("Wr0ng-Guess"));
    EXPECT_FALSE(all.contains("SESSION-7f3a9c"));
}

} // namespace
