#include "Common.Zip.h"

#include "Common.Messages.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {
constexpr int kNormalDeflateLevel = 6;   // zlib's normal level

[[noreturn]] void Fail(const QString& text) { throw std::runtime_error(text.toStdString()); }

QString ErrorText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = QString::fromLocal8Bit(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

// The size the deflate stream of data that is not empty has at the normal level (zlib's
// framing taken off Qt's compressed form: 4 bytes of length, 2 of header, 4 of check sum).
qsizetype DeflatedSize(const QByteArray& data)
{
    return qCompress(data, -1).size() - 10;
}

struct TArchiveCloser {
    void operator()(zip_t* z) const
    {
        if (z)
            zip_discard(z);
    }
};
} // namespace

TZipWriter::TZipWriter(const QString& archiveName, const QString& password)
    : m_ArchiveName(archiveName), m_Password(password.toUtf8())
{
    int code = 0;
    m_Zip = zip_open(QFile::encodeName(archiveName).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!m_Zip)
        Fail(QStringLiteral("Cannot create archive %1: %2").arg(archiveName, ErrorText(code)));
}

TZipWriter::~TZipWriter()
{
    if (m_Zip)
        zip_discard(m_Zip);
}

void TZipWriter::AddFile(const QString& fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        Fail(QStringLiteral("Cannot read %1: %2").arg(fileName, f.errorString()));
    const QByteArray data = f.readAll();
    if (f.error() != QFileDevice::NoError)
        Fail(QStringLiteral("Cannot read %1: %2").arg(fileName, f.errorString()));
    AddData(QFileInfo(fileName).fileName(), data);
}

void TZipWriter::AddData(const QString& memberName, const QByteArray& data)
{
    if (!m_Zip)
        Fail(QStringLiteral("Archive %1 is closed").arg(m_ArchiveName));
    // libzip takes the buffer over only on success; it frees it at close or discard. An empty
    // member gets no buffer: libzip keeps none of length 0, so it would never free one.
    void* copy = nullptr;
    if (!data.isEmpty()) {
        copy = std::malloc(size_t(data.size()));
        if (!copy)
            throw std::bad_alloc();
        std::memcpy(copy, data.constData(), size_t(data.size()));
    }
    zip_source_t* source = zip_source_buffer(m_Zip, copy, zip_uint64_t(data.size()), copy ? 1 : 0);
    if (!source) {
        std::free(copy);
        Fail(QStringLiteral("Cannot add %1: %2").arg(memberName, QString::fromLocal8Bit(zip_strerror(m_Zip))));
    }
    const zip_int64_t index = zip_file_add(m_Zip, memberName.toUtf8().constData(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        Fail(QStringLiteral("Cannot add %1: %2").arg(memberName, QString::fromLocal8Bit(zip_strerror(m_Zip))));
    }
    // Deflated at the normal level (libzip's own default is the maximum); a member that
    // deflating does not make smaller (already compressed, or a few bytes) is stored as it is.
    const bool deflate = !data.isEmpty() && DeflatedSize(data) < data.size();
    if (zip_set_file_compression(m_Zip, zip_uint64_t(index), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                                 deflate ? zip_uint32_t(kNormalDeflateLevel) : 0) != 0
        || zip_file_set_encryption(m_Zip, zip_uint64_t(index), ZIP_EM_TRAD_PKWARE, m_Password.constData()) != 0)
        Fail(QStringLiteral("Cannot add %1: %2").arg(memberName, QString::fromLocal8Bit(zip_strerror(m_Zip))));
}

void TZipWriter::Close()
{
    if (!m_Zip)
        return;
    if (zip_close(m_Zip) != 0) {
        const QString text = QString::fromLocal8Bit(zip_strerror(m_Zip));
        zip_discard(m_Zip);
        m_Zip = nullptr;
        Fail(QStringLiteral("Cannot write archive %1: %2").arg(m_ArchiveName, text));
    }
    m_Zip = nullptr;
}

TArchiveError::TArchiveError(TKind kind, const QString& reason, const QString& detail)
    : std::runtime_error((detail.isEmpty() ? reason : reason + QStringLiteral(" (") + detail + QLatin1Char(')')).toStdString()),
      m_Kind(kind),
      m_Reason(reason)
{
}

bool TZipReader::IsPlainMemberName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (QChar c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() < 0x20)
            return false;
    return true;
}

namespace {
[[noreturn]] void Refuse(TArchiveError::TKind kind, const QString& reason, const QString& detail = QString())
{
    throw TArchiveError(kind, reason, detail);
}

[[noreturn]] void Damaged(const QString& archiveName, const QString& detail)
{
    Refuse(TArchiveError::akDamaged, Msg(QStringLiteral("ArchiveDamaged")), archiveName + QStringLiteral(": ") + detail);
}

// A member name as the user may be shown it: control characters made visible, kept short.
QString ShownName(const QString& name)
{
    QString shown = name.left(80);
    for (QChar& c : shown)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char('?');
    return name.size() > 80 ? shown + QStringLiteral("...") : shown;
}
} // namespace

QList<TArchiveMember> TZipReader::ReadAll(const QString& archiveName, const QString& password, const TArchiveLimits& limits,
                                          TNames names)
{
    int code = 0;
    std::unique_ptr<zip_t, TArchiveCloser> archive(
        zip_open(QFile::encodeName(archiveName).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
    if (!archive)
        Damaged(archiveName, ErrorText(code));
    zip_t* z = archive.get();
    const QByteArray pass = password.toUtf8();
    if (zip_set_default_password(z, pass.constData()) != 0)
        Fail(QStringLiteral("Cannot set the archive password"));

    const zip_int64_t count = zip_get_num_entries(z, 0);
    if (count < 0)
        Damaged(archiveName, QStringLiteral("no member list"));
    if (count > limits.MaxMembers)
        Refuse(TArchiveError::akTooManyMembers,
               FormatMsg(QStringLiteral("ArchiveTooManyMembers"), {QString::number(count), QString::number(limits.MaxMembers)}));

    // Names and sizes first, as the member list gives them: nothing is unpacked from an archive
    // that is refused.
    QList<TArchiveMember> members;
    std::vector<zip_uint64_t> sizes;
    zip_uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(z, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (!raw)
            Damaged(archiveName, QStringLiteral("member %1 has no readable name").arg(i));
        const QString name = QString::fromUtf8(raw);
        if (names == nmPlainOnly) {
            bool refused = !IsPlainMemberName(name);
            for (qsizetype k = 0; !refused && k < members.size(); ++k)
                refused = members[k].Name.compare(name, Qt::CaseInsensitive) == 0;
            if (refused)
                Refuse(TArchiveError::akRefusedName, FormatMsg(QStringLiteral("ArchiveRefusedName"), {ShownName(name)}));
        }
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(z, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
            Damaged(archiveName, QStringLiteral("member %1: %2").arg(name, QString::fromLocal8Bit(zip_strerror(z))));
        // Added one at a time against the bound, so that no sum of huge sizes can wrap around.
        if (st.size > zip_uint64_t(limits.MaxTotalBytes) - total)
            Refuse(TArchiveError::akTooLarge,
                   FormatMsg(QStringLiteral("ArchiveTooLarge"), {QString::number(limits.MaxTotalBytes / (1024 * 1024))}),
                   QStringLiteral("at member %1").arg(name));
        total += st.size;
        members.append({name, QByteArray()});
        sizes.push_back(st.size);
    }

    for (zip_int64_t i = 0; i < count; ++i) {
        TArchiveMember& member = members[qsizetype(i)];
        const zip_uint64_t size = sizes[size_t(i)];
        zip_file_t* file = zip_fopen_index(z, zip_uint64_t(i), 0);
        if (!file)
            Damaged(archiveName, QStringLiteral("member %1: %2").arg(member.Name, QString::fromLocal8Bit(zip_strerror(z))));
        QByteArray data(qsizetype(size), Qt::Uninitialized);
        zip_uint64_t got = 0;
        bool ok = true;
        while (got < size) {
            const zip_int64_t n = zip_fread(file, data.data() + got, size - got);
            if (n <= 0) {
                ok = false;
                break;
            }
            got += zip_uint64_t(n);
        }
        // The traditional encryption lets a wrong password through now and then; only the
        // byte count and the check sum at the end tell. A member that holds more than its
        // listed size is refused as well: the size is what the bound was checked against.
        char probe = 0;
        if (ok && zip_fread(file, &probe, 1) != 0)
            ok = false;
        const QString fileError = QString::fromLocal8Bit(zip_file_strerror(file));
        if (zip_fclose(file) != 0 || !ok || got != size)
            Damaged(archiveName, QStringLiteral("member %1: %2").arg(member.Name, fileError));
        member.Data = std::move(data);
    }
    return members;
}

QStringList TZipReader::ExtractAll(const QString& archiveName, const QString& password, const QString& folder,
                                   const TArchiveLimits& limits)
{
    const QList<TArchiveMember> members = ReadAll(archiveName, password, limits);
    const QDir target(folder);
    QStringList names;
    for (const TArchiveMember& m : members) {
        QFile out(target.filePath(m.Name));
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(m.Data) != m.Data.size() || !out.flush()) {
            const QString error = out.errorString();
            out.close();
            out.remove();
            for (const QString& written : names)
                QFile::remove(target.filePath(written));
            Fail(QStringLiteral("Cannot write %1: %2").arg(out.fileName(), error));
        }
        names << m.Name;
    }
    return names;
}
