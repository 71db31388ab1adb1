#pragma once
// Password-protected zip archives with the zip format's traditional encryption, which every
// common zip tool opens with the password. Members carry names only, never folders: the reader
// refuses any other name before it writes a single file, so an archive cannot place files
// outside the folder it is extracted into.

#include <QByteArray>
#include <QString>
#include <QStringList>

struct zip;

class TZipWriter {
public:
    // Creates (or truncates) the archive file; std::runtime_error when it cannot.
    TZipWriter(const QString& archiveName, const QString& password);
    ~TZipWriter();   // discards an archive that was not closed
    TZipWriter(const TZipWriter&) = delete;
    TZipWriter& operator=(const TZipWriter&) = delete;

    // Adds the file under its name without folder; the content is taken at once, so the
    // caller may delete the file right after. Members are deflated at the normal level, or
    // stored when deflating would not make them smaller.
    void AddFile(const QString& fileName);
    void AddData(const QString& memberName, const QByteArray& data);
    // Writes the archive; std::runtime_error when that fails.
    void Close();
    const QString& ArchiveName() const { return m_ArchiveName; }

private:
    zip* m_Zip = nullptr;
    QString m_ArchiveName;
    QByteArray m_Password;
};

class TZipReader {
public:
    // True when the name has no folder part, no drive, and is not "." or "..".
    static bool IsPlainMemberName(const QString& name);
    // Extracts every member into the existing folder and returns their names in archive order.
    // Damaged archives, a wrong password, or a member name that is not plain throw
    // std::runtime_error; names are checked before anything is written.
    static QStringList ExtractAll(const QString& archiveName, const QString& password, const QString& folder);
};
