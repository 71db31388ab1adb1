// Files the programs write are replaced whole or not at all: a writer killed in the middle of a
// save (here by the file-size limit, which stops it at a byte it does not choose) leaves the
// previous file exactly as it was, and a file made private stays private when it is rewritten.

#include "Common.Files.h"
#include "Common.IniFile.h"
#include "Common.MemTable.h"
#include "TableFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <functional>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray ReadAll(const QString& fileName)
{
    QFile f(fileName);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Each writer saves `rows` rows of content into a file; more rows make a larger file.
struct TWriter {
    const char* Name;
    std::function<void(const QString& fileName, int rows)> Save;
};

void SaveTable(const QString& fileName, int rows, bool tableFile)
{
    TMemTable t(QStringLiteral("mdRows"));
    t.AddField(QStringLiteral("UID"), TFieldType::ftString, 10, 1);
    t.AddField(QStringLiteral("NAME"), TFieldType::ftString, 60, 1);
    t.Open();
    for (int i = 0; i < rows; ++i) {
        t.Append();
        t.FieldByName(QStringLiteral("UID")).SetValue(QString::number(i));
        t.FieldByName(QStringLiteral("NAME")).SetValue(QStringLiteral("row %1 with some text to make it longer").arg(i));
        t.Post();
    }
    if (tableFile)
        TTableFiles::SaveMemdataToFile(t, fileName);
    else
        t.SaveToFile(fileName);
}

const TWriter kWriters[] = {
    {"bytes", [](const QString& f, int rows) { Files::WriteFileReplacing(f, QByteArray(rows * 64, 'x')); }},
    {"ini file",
     [](const QString& f, int rows) {
         // Every write saves the file: one value makes one save of the intended size.
         TIniFile ini(f);
         ini.WriteString(QStringLiteral("Section"), QStringLiteral("Key"), QString(rows * 40, QLatin1Char('v')));
     }},
    {"in-memory table", [](const QString& f, int rows) { SaveTable(f, rows, false); }},
    {"table file", [](const QString& f, int rows) { SaveTable(f, rows, true); }},
};

class FilesTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString Path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
};

TEST_F(FilesTest, AWriterKilledInTheMiddleOfASaveLeavesTheOldFileIntact)
{
    ASSERT_TRUE(dir.isValid());
    for (const TWriter& w : kWriters) {
        SCOPED_TRACE(w.Name);
        const QString file = Path("target");
        QFile::remove(file);
        w.Save(file, 20);
        const QByteArray before = ReadAll(file);
        ASSERT_FALSE(before.isEmpty());

        // The new content is far larger than the old; the limit lets the writer get half way.
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            signal(SIGXFSZ, SIG_DFL);
            const rlim_t half = rlim_t(before.size()) * 10;
            const rlimit limit{half, half};
            setrlimit(RLIMIT_FSIZE, &limit);
            try {
                w.Save(file, 400);
            } catch (...) {
                _exit(3);
            }
            _exit(0); // the limit did not stop it: the parent reports that
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ)
            << "the writer was not stopped mid-save (status " << status << ")";
        EXPECT_EQ(ReadAll(file), before);
    }
}

TEST_F(FilesTest, RewritingAFileKeepsItsModeAndANewFileIsWritten)
{
    ASSERT_TRUE(dir.isValid());
    for (const TWriter& w : kWriters) {
        SCOPED_TRACE(w.Name);
        const QString file = Path("private");
        QFile::remove(file);
        w.Save(file, 3);
        ASSERT_TRUE(Files::MakePrivateFile(file));
        w.Save(file, 5);
        EXPECT_EQ(QFile::permissions(file) & 0x0077, QFileDevice::Permissions()) << "group or others gained access";
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1) << "a temporary file was left beside the target";
    }
}

TEST_F(FilesTest, AFailedWriteNamesTheFileAndLeavesNothingBehind)
{
    ASSERT_TRUE(dir.isValid());
    // A file where the folder should be: no user, root included, can write below it.
    const QString notAFolder = Path("plain");
    Files::WriteFileReplacing(notAFolder, "x");
    try {
        Files::WriteFileReplacing(notAFolder + QStringLiteral("/x.ini"), "data");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("x.ini"), std::string::npos) << e.what();
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("plain")});
}

TEST_F(FilesTest, APrivateFolderIsTheOwnersAlone)
{
    ASSERT_TRUE(dir.isValid());
    const QString folder = Path("a/b/c");
    ASSERT_TRUE(Files::MakePrivateFolder(folder));
    EXPECT_EQ(QFile::permissions(folder) & 0x0077, QFileDevice::Permissions());
}

} // namespace
