#pragma once
// Password-protected zip archives with the zip format's traditional encryption, which every
// common zip tool opens with the password. Members carry names only, never folders: the reader
// refuses any other name before it writes a single file, so an archive cannot place files
// outside the folder it is extracted into.

#include <QByteArray>
#include <QString>
#include <QList>
#include <QStringList>

#include <stdexcept>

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

// A refused archive. Reason() is the text the user is shown: what is wrong with the archive,
// never where in it the reader stopped.
class TArchiveError : public std::runtime_error {
public:
    enum TKind {
        akDamaged,          // not an archive, cut short, or a wrong password (they look alike)
        akTooManyMembers,
        akTooLarge,         // would expand beyond the total bound
        akRefusedName,      // a name with a folder part, a drive, or twice in one archive
    };
    TArchiveError(TKind kind, const QString& reason, const QString& detail);
    TKind Kind() const { return m_Kind; }
    const QString& Reason() const { return m_Reason; }

private:
    TKind m_Kind;
    QString m_Reason;
};

// What one archive may expand to. A package holds fourteen small text files: anything far
// beyond that is a damaged or hostile file, refused before a byte is unpacked.
struct TArchiveLimits {
    int MaxMembers = 64;
    qint64 MaxTotalBytes = qint64(32) * 1024 * 1024;
};

struct TArchiveMember {
    QString Name;
    QByteArray Data;
};

class TZipReader {
public:
    // True when the name has no folder part, no drive, and is not "." or "..".
    static bool IsPlainMemberName(const QString& name);
    // Whether member names must be plain. A caller that only looks members up by name in memory
    // may take any name, as no name becomes a file.
    enum TNames { nmPlainOnly, nmAny };
    // Every member in archive order, read into memory. Throws TArchiveError (a damaged archive,
    // a wrong password, a name refused, more than the limits allow); names and sizes are
    // checked before any member is unpacked.
    static QList<TArchiveMember> ReadAll(const QString& archiveName, const QString& password,
                                         const TArchiveLimits& limits = TArchiveLimits(), TNames names = nmPlainOnly);
    // Extracts every member into the existing folder and returns their names in archive order.
    // Fails as ReadAll does, before anything is written; when a file cannot be written, the
    // files written so far are removed again, so a failure leaves the folder as it was.
    static QStringList ExtractAll(const QString& archiveName, const QString& password, const QString& folder,
                                  const TArchiveLimits& limits = TArchiveLimits());
};
