// The install: a temporary prefix gets the standard layout, and the installed novaset finds its
// data there and writes only into the user's folders. The desktop entry and the AppStream
// metainfo pass their validators.

#include "CliProcess.h"

#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStandardPaths>

namespace {

QStringList FilesUnder(const QString& root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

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
    const TCliRun install = RunTool(QStringLiteral("cmake"), {"--install", NOVASET_BUILD_DIR, "--prefix", prefix});
    ASSERT_EQ(install.Code, 0) << install;
    for (const char* f : {"bin/novaset", "bin/novaset-sim", "share/devoDERodezeza/devoDERodezeza.tzi",
                          "share/devoDERodezeza/Localization/English.lng",
                          "share/devoDERodezeza/VARN/novaSET PRO v1/devoDERodezeza.common",
                          "share/devoDERodezeza/VARN/Common/Messages.bla", "share/devoDERodezeza/scenarios/default.json",
                          "share/applications/org.novaset.devoDERodezeza.desktop",
                          "share/metainfo/org.novaset.devoDERodezeza.metainfo.xml",
                          "share/icons/hicolor/scalable/apps/devoDERodezeza.svg", "share/man/man1/novaset.1",
                          "share/man/man1/devoDERodezeza.1", "share/man/man1/novaset-sim.1",
                          "lib/udev/rules.d/60-novaset.rules"})
        EXPECT_TRUE(QFile::exists(prefix + QLatin1Char('/') + QLatin1String(f))) << f;
    QFile rule(prefix + "/lib/udev/rules.d/60-novaset.rules");
    ASSERT_TRUE(rule.open(QIODevice::ReadOnly));
    const QByteArray rules = rule.readAll();
    EXPECT_TRUE(rules.contains("ATTRS{idVendor}==\"04d8\", ATTRS{idProduct}==\"0054\", TAG+=\"uaccess\"")) << rules.constData();

    const QStringList before = FilesUnder(prefix);
    const TCliRun info = Run({"--simulator", "info", "--json"}, "9876", prefix + "/bin/novaset");
    ASSERT_EQ(info.Code, 0) << info;
    EXPECT_EQ(QJsonDocument::fromJson(info.Out.toUtf8()).object()["identifier"].toString(), "NSP00A7F3C2");
    QStringList added = FilesUnder(prefix);
    for (const QString& f : before)
        added.removeOne(f);
    EXPECT_TRUE(added.isEmpty()) << "the installed program wrote under its prefix: " << added.join(", ").toStdString();
    EXPECT_TRUE(QFile::exists(UserDataFolder() + "/devoDERodezeza.local"));
}

TEST_F(CliTest, DesktopEntryAndMetainfoAreValid)
{
    const QString dir = QStringLiteral(NOVASET_SOURCE_DIR "/data/desktop/");
    const TCliRun desktop = RunTool(QStringLiteral("desktop-file-validate"), {dir + "org.novaset.devoDERodezeza.desktop"});
    EXPECT_EQ(desktop.Code, 0) << desktop;
    EXPECT_TRUE(desktop.Out.trimmed().isEmpty()) << desktop;   // warnings too
    const TCliRun meta = RunTool(QStringLiteral("appstreamcli"), {"validate", "--no-net", dir + "org.novaset.devoDERodezeza.metainfo.xml"});
    EXPECT_EQ(meta.Code, 0) << meta;
}
