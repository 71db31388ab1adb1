// A whole session of the command-line program in a temporary home (logins at both levels, a
// wrong password, both passwords changed, a package read and written, every network link, a
// directory login), then every file it wrote searched for each password, digest and key: none
// may be there.

#include "CliProcess.h"
#include "Common.Deployment.h"
#include "Common.IniFile.h"
#include "SecretScan.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QUdpSocket>

namespace {

// Each secret is a fixed text used nowhere else in the session's inputs, so any match the scan
// finds in a written file came from the programs.
const QString kAdmin = QStringLiteral("Kq7wZx");
const QString kSuper = QStringLiteral("Rt5vMn");
const QString kNewAdmin = QStringLiteral("Nw3aPz");
const QString kNewSuper = QStringLiteral("Jm8cLb");
// Always refused: every run that uses it is expected to end with code 3.
const QString kWrong = QStringLiteral("Zq9xWv");
// Reaches the directory login only through standard input.
const QString kDirectory = QStringLiteral("Dp6kRwq2");

// Adds to CliTest a scenario carrying these passwords and the table of every secret the scan looks
// for.
class SecretsTest : public CliTest {
protected:
    // The default module with passwords nothing else in the files could contain by chance.
    QString WriteScenario()
    {
        QFile in(Scenario("default.json"));
        EXPECT_TRUE(in.open(QIODevice::ReadOnly));
        // The default scenario stays as it is except for its passwords object, which is replaced
        // whole by the administrator and super administrator entries.
        QJsonObject o = QJsonDocument::fromJson(in.readAll()).object();
        o[QStringLiteral("passwords")] = QJsonObject{{QStringLiteral("admin"), kAdmin}, {QStringLiteral("superAdmin"), kSuper}};
        // Outside the home: the search covers only what the programs wrote.
        const QString file = m_Scenarios.filePath(QStringLiteral("scenario.json"));
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QJsonDocument(o).toJson());
        return file;
    }

    // Maps a readable label to each secret; the package password, field key and password key are
    // read at call time from the test's own deployment settings.
    QMap<QString, QString> Secrets() const
    {
        const TDeployment& d = TDeployment::Instance();
        return {{QStringLiteral("administrator password"), kAdmin},
                {QStringLiteral("super administrator password"), kSuper},
                {QStringLiteral("new administrator password"), kNewAdmin},
                {QStringLiteral("new super administrator password"), kNewSuper},
                {QStringLiteral("refused password"), kWrong},
                {QStringLiteral("directory password"), kDirectory},
                {QStringLiteral("directory session"), QStringLiteral("SESSION-7f3a9c")},
                {QStringLiteral("package password"), d.Value(TDeployment::kPackagePassword)},
                {QStringLiteral("field key"), d.Value(TDeployment::kFieldKey)},
                {QStringLiteral("password key"), QString::fromLatin1(d.PasswordKey())}};
    }

    // Holds the scenario files and the directory server's certificates for the fixture's life,
    // kept apart from Home so the scan never sees them.
    QTemporaryDir m_Scenarios;
};

TEST_F(SecretsTest, ASessionLeavesNoPasswordDigestOrKeyInAnyFile)
{
    const QString scenario = WriteScenario();
    const QString sim = QStringLiteral("--simulator=") + scenario;
    // The run helper takes the password as a C string, so the Latin-1 byte arrays are kept alive
    // for the whole test.
    const QByteArray admin = kAdmin.toLatin1(), super = kSuper.toLatin1();
    const auto expectOk = [](const TCliRun& r) { EXPECT_EQ(r.Code, 0) << r; };

    // Protected debug lines first (the default), then an expert's clear ones.
    expectOk(Run({sim, "info"}, admin.constData()));
    // A wrong password ends with code 3; the refused attempt must leave no trace of the password
    // either.
    EXPECT_EQ(Run({sim, "info"}, kWrong.toLatin1().constData()).Code, 3);
    expectOk(Run({sim, "read", "-o", File("site.nspcfg")}, super.constData()));
    {
        // The block closes the settings file before the next run; from then on the runs log in the
        // expert's clear form, and the scan must still find nothing.
        TIniFile settings(UserDataFolder() + QStringLiteral("/devoDERodezeza.local"));
        settings.WriteString(QStringLiteral("Debug"), QStringLiteral("Expert.Mode"), QStringLiteral("1"));
        settings.WriteString(QStringLiteral("Debug"), QStringLiteral("Logging"), QStringLiteral("1"));
    }
    // The new administrator password goes to standard input with a newline; the change is
    // authorised with the super administrator password.
    expectOk(Run({sim, "password", "--level", "admin"}, super.constData(), Program(), kNewAdmin.toLatin1() + "\n"));
    expectOk(Run({sim, "password", "--level", "super"}, super.constData(), Program(), kNewSuper.toLatin1() + "\n"));
    expectOk(Run({sim, "write", File("site.nspcfg")}, super.constData()));
    expectOk(Run({sim, "diff", File("site.nspcfg"), "--module"}, admin.constData()));
    EXPECT_EQ(Run({sim, "events", "--last", "5"}, kWrong.toLatin1().constData()).Code, 3);

    // The network links, through the simulator as a separate server.
    QProcess server;
    QByteArray announced;
    // One simulator process serves all four links, each on a free port; the start waits for the
    // "Kestrel server" line and keeps the announced text for reading the ports.
    ASSERT_TRUE(StartSimulator(server, {scenario, "--relay", "free", "--udp", "free", "--qiv", "free", "--qiv-module", "0BA123",
                                        "--kestrel", "free"},
                               "Kestrel server", &announced));
    // A port of 0 counts as not announced, which the loop below turns into a failure that prints
    // the whole announcement.
    const quint16 relay = AnnouncedPort(announced, "Relay service");
    const quint16 udp = AnnouncedPort(announced, "Module UDP side");
    const quint16 qiv = AnnouncedPort(announced, "QIV server");
    const quint16 kestrel = AnnouncedPort(announced, "Kestrel server");
    for (const quint16 port : {relay, udp, qiv, kestrel})
        ASSERT_NE(port, 0) << announced.toStdString();
    // Each link gets a successful login, and UDP and QIV also a refused one, so both outcomes pass
    // through those transports.
    expectOk(Run({"--relay", QStringLiteral("127.0.0.1:%1").arg(relay), "--id", "8936", "info"}, admin.constData()));
    expectOk(Run({"--udp", QStringLiteral("127.0.0.1:%1").arg(udp), "read", "-o", File("udp.nspcfg")}, super.constData()));
    EXPECT_EQ(Run({"--udp", QStringLiteral("127.0.0.1:%1").arg(udp), "info"}, kWrong.toLatin1().constData()).Code, 3);
    const QString qivServer = QStringLiteral("127.0.0.1:%1").arg(qiv);
    expectOk(Run({"--qiv", qivServer, "--group", "A5", "--id", "123", "read", "-o", File("qiv.nspcfg")}, super.constData()));
    EXPECT_EQ(Run({"--qiv", qivServer, "--group", "A5", "--id", "123", "info"}, kWrong.toLatin1().constData()).Code, 3);
    expectOk(Run({"--kestrel", QStringLiteral("127.0.0.1:%1").arg(kestrel), "--id", "0A:1B:2C:3D:4E:5F", "info"},
                 admin.constData()));
    // Stopped and waited for, up to five seconds, before the directory server starts and before
    // the scan.
    server.terminate();
    server.waitForFinished(5000);

    // A directory login, the password given on standard input.
    QFile example(Scenario("directory/example.json"));
    ASSERT_TRUE(example.open(QIODevice::ReadOnly));
    QJsonObject account = QJsonDocument::fromJson(example.readAll()).object();
    // The example account keeps all its other fields; only its password becomes kDirectory, and it
    // is written outside the home.
    account[QStringLiteral("password")] = kDirectory;
    const QString directoryScenario = m_Scenarios.filePath(QStringLiteral("directory.json"));
    {
        QFile out(directoryScenario);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QJsonDocument(account).toJson());
    }
    QProcess directory;
    QByteArray directoryBanner;
    // Port 0 lets the system choose; the start waits up to 60 seconds for the "CA file" line in
    // the banner.
    ASSERT_TRUE(StartSimulator(directory, {"--directory", "0", "--directory-scenario", directoryScenario, "--certificates", m_Scenarios.path()},
                               "CA file", &directoryBanner, 60000));
    const QRegularExpressionMatch port = QRegularExpression(QStringLiteral("https://localhost:(\\d+)")).match(QString::fromUtf8(directoryBanner));
    ASSERT_TRUE(port.hasMatch()) << directoryBanner.toStdString();
    // No module password is passed (nullptr); the directory password arrives only through
    // --password-stdin, and the CA file comes from the certificates folder given to the server.
    expectOk(Run({"directory", "list", "--address", "localhost:" + port.captured(1), "--company", "ACME Alarm", "--user",
                  "installer", "--ca-file", m_Scenarios.filePath(QStringLiteral("ca.pem")), "--password-stdin"},
                 nullptr, Program(), kDirectory.toUtf8() + "\n"));
    directory.terminate();
    directory.waitForFinished(5000);

    int files = 0;
    // Searches every file under Home for every secret; files receives how many files were
    // searched.
    const QStringList hits = ScanForSecrets(Home(), Secrets(), &files);
    EXPECT_TRUE(hits.isEmpty()) << hits.join(QLatin1Char('\n')).toStdString();
    // The session did write: logs, settings, the registry, the packages.
    EXPECT_GE(files, 4);
}

// The search itself finds a secret in each form it looks for, also inside a protected line.
TEST_F(SecretsTest, TheSearchFindsEachFormOfASecret)
{
    // A made-up secret, planted in turn in each form SecretForms lists.
    const QString secret = QStringLiteral("Pw4Search");
    for (const TSecretForm& form : SecretForms(secret)) {
        SCOPED_TRACE(form.Name.toStdString());
        // The same file is rewritten each round, so only one planted form exists when the scan
        // runs, and exactly one hit is expected.
        QFile f(File(QStringLiteral("planted.bin")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("header\0" + form.Bytes + "\0trailer");
        f.close();
        EXPECT_EQ(ScanForSecrets(Home(), {{QStringLiteral("planted"), secret}}).size(), 1);
    }
    QFile f(File(QStringLiteral("planted.bin")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A log line whose text after "@@ " is the field-key hex form of a line holding the secret;
    // the scan has to read through that protection to report its one hit.
    f.write("12:00:00:000 | Debug | Sender | @@ " + TEncryptionAES::EncryptStringECBAES("PERM:APC1=" + secret.toUtf8()) + "\r\n");
    f.close();
    EXPECT_EQ(ScanForSecrets(Home(), {{QStringLiteral("planted"), secret}}).size(), 1);
}

} // namespace
