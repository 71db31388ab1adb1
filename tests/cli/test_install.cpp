// The install: a temporary prefix gets the standard layout, and the installed novaset finds its
// data there and writes only into the user's folders. The desktop entry and the AppStream
// metainfo pass their validators, and so does the Debian package.

#include "CliProcess.h"

#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStandardPaths>

namespace {

// Lists every regular file below root as a full path, hidden ones included and directories left
// out, in sorted order, so two listings of the same tree come out in the same order.
QStringList FilesUnder(const QString& root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

// Runs a tool found on PATH and returns its exit code and both outputs; when the tool is not found
// nothing runs and only Err is filled, naming the tool so the failing assertion shows why.
TCliRun RunTool(const QString& tool, const QStringList& args)
{
    TCliRun r;
    const QString path = QStandardPaths::findExecutable(tool);
    if (path.isEmpty()) {
        r.Err = tool + QStringLiteral(" is not installed (scripts/setup installs it)");
        return r;
    }
    QProcess p;
    p.start(path, args);
    // Waits at most 60 seconds; both outputs are read only after the wait and decoded with the
    // local 8-bit encoding.
    p.waitForFinished(60000);
    r.Code = p.exitCode();
    r.Out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.Err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

} // namespace

TEST_F(CliTest, InstalledProgramRunsFromItsPrefixAndWritesOnlyToTheUsersFolders)
{
    const QString prefix = File("prefix");
    // Installs the already built tree into a prefix inside the test's temporary folder, so the
    // checks see exactly what the install rules put there.
    const TCliRun install = RunTool(QStringLiteral("cmake"), {"--install", NOVASET_BUILD_DIR, "--prefix", prefix});
    ASSERT_EQ(install.Code, 0) << install;
    // EXPECT rather than ASSERT, so one run reports every missing file of the layout, each by its
    // path relative to the prefix.
    for (const char* f : {"bin/novaset", "bin/novaset-sim", "share/devoDERodezeza/devoDERodezeza.tzi",
                          "share/devoDERodezeza/Localization/English.lng",
                          "share/devoDERodezeza/VARN/novaSET PRO v1/devoDERodezeza.common",
                          "share/devoDERodezeza/VARN/Common/Messages.bla", "share/devoDERodezeza/scenarios/default.json",
                          "share/applications/org.novaset.devoDERodezeza.desktop",
                          "share/metainfo/org.novaset.devoDERodezeza.metainfo.xml",
                          "share/icons/hicolor/scalable/apps/devoDERodezeza.svg", "share/man/man1/novaset.1.gz",
                          "share/man/man1/devoDERodezeza.1.gz", "share/man/man1/novaset-sim.1.gz",
                          "share/doc/novaset-pro/copyright", "share/doc/novaset-pro/changelog.gz",
                          "lib/udev/rules.d/60-novaset.rules"})
        EXPECT_TRUE(QFile::exists(prefix + QLatin1Char('/') + QLatin1String(f))) << f;
    QFile rule(prefix + "/lib/udev/rules.d/60-novaset.rules");
    ASSERT_TRUE(rule.open(QIODevice::ReadOnly));
    const QByteArray rules = rule.readAll();
    // The rule has to appear as this one exact line, device match and uaccess tag together, not
    // only as separate parts somewhere in the file.
    EXPECT_TRUE(rules.contains("ATTRS{idVendor}==\"04d8\", ATTRS{idProduct}==\"0054\", TAG+=\"uaccess\"")) << rules.constData();

    // Listing taken before the program runs; the same listing afterwards, minus these paths,
    // leaves only files the run created.
    const QStringList before = FilesUnder(prefix);
    // Runs the installed binary from the prefix, not the one in the build folder, so its data has
    // to be found through the installed layout.
    const TCliRun info = Run({"--simulator", "info", "--json"}, "9876", prefix + "/bin/novaset");
    ASSERT_EQ(info.Code, 0) << info;
    EXPECT_EQ(QJsonDocument::fromJson(info.Out.toUtf8()).object()["identifier"].toString(), "NSP00A7F3C2");
    QStringList added = FilesUnder(prefix);
    for (const QString& f : before)
        added.removeOne(f);
    EXPECT_TRUE(added.isEmpty()) << "the installed program wrote under its prefix: " << added.join(", ").toStdString();
    // The run did write its local settings, but into the user's data folder, which shows where its
    // writes went.
    EXPECT_TRUE(QFile::exists(UserDataFolder() + "/devoDERodezeza.local"));
}

// Validates the desktop entry and metainfo from the source tree; a validator that is not installed
// shows up through RunTool's message.
TEST_F(CliTest, DesktopEntryAndMetainfoAreValid)
{
    const QString dir = QStringLiteral(NOVASET_SOURCE_DIR "/data/desktop/");
    const TCliRun desktop = RunTool(QStringLiteral("desktop-file-validate"), {dir + "org.novaset.devoDERodezeza.desktop"});
    EXPECT_EQ(desktop.Code, 0) << desktop;
    EXPECT_TRUE(desktop.Out.trimmed().isEmpty()) << desktop;   // warnings too
    // --no-net keeps appstreamcli from fetching anything, so the result depends only on the file.
    const TCliRun meta = RunTool(QStringLiteral("appstreamcli"), {"validate", "--no-net", dir + "org.novaset.devoDERodezeza.metainfo.xml"});
    EXPECT_EQ(meta.Code, 0) << meta;
}

// The package as `make package` builds it: Debian's policy checker finds no error in it (the
// manual pages and the changelog compressed, the copyright file where it belongs), and the
// changelog's newest entry is the version being packaged.
TEST_F(CliTest, DebianPackagePassesLintian)
{
    // Builds the Debian package with the build's CPack configuration into a fresh folder, so the
    // single .deb found there can only come from this run.
    const TCliRun pack = RunTool(QStringLiteral("cpack"), {"-G", "DEB", "--config", NOVASET_BUILD_DIR "/CPackConfig.cmake", "-B", File("deb")});
    ASSERT_EQ(pack.Code, 0) << pack;
    const QStringList debs = QDir(File("deb")).entryList({"*.deb"}, QDir::Files);
    ASSERT_EQ(debs.size(), 1) << pack;
    const QString deb = File("deb") + QLatin1Char('/') + debs.first();

    const TCliRun unpack = RunTool(QStringLiteral("dpkg-deb"), {"-x", deb, File("root")});
    ASSERT_EQ(unpack.Code, 0) << unpack;
    // Prints "Package Version" on one line; the name is the part before the first space, the
    // version the rest with the trailing newline trimmed.
    const TCliRun fields = RunTool(QStringLiteral("dpkg-deb"), {"--showformat=${Package} ${Version}", "--show", deb});
    ASSERT_EQ(fields.Code, 0) << fields;
    const QString package = fields.Out.section(QLatin1Char(' '), 0, 0);
    const QString version = fields.Out.section(QLatin1Char(' '), 1).trimmed();
    const QString doc = File("root") + "/usr/share/doc/" + package;
    EXPECT_TRUE(QFile::exists(doc + "/copyright")) << doc.toStdString();
    const TCliRun changelog = RunTool(QStringLiteral("gzip"), {"-dc", doc + "/changelog.gz"});
    EXPECT_EQ(changelog.Code, 0) << changelog;
    // A Debian changelog opens with "name (version) ...", so its newest entry must name exactly
    // the version being packaged.
    EXPECT_TRUE(changelog.Out.startsWith(QStringLiteral("%1 (%2) ").arg(package, version)))
        << "the changelog's newest entry is not " << version.toStdString() << ":\n" << changelog.Out.toStdString();
    // Each manual page must carry the .gz suffix and also pass gzip's integrity test.
    for (const QString& page : FilesUnder(File("root") + "/usr/share/man")) {
        EXPECT_TRUE(page.endsWith(".gz")) << page.toStdString();
        EXPECT_EQ(RunTool(QStringLiteral("gzip"), {"-t", page}).Code, 0) << page.toStdString();
    }

    // --fail-on error makes lintian exit nonzero only for errors; the output is searched for error
    // tags ("E: ") as well.
    const TCliRun lintian = RunTool(QStringLiteral("lintian"), {"--fail-on", "error", deb});
    EXPECT_EQ(lintian.Code, 0) << lintian;
    EXPECT_FALSE(lintian.Out.contains(QLatin1String("E: "))) << lintian;
}
