#include "Common.Zip.h"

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
    // libzip takes the buffer over only on success; it frees it at close or discard.
    void* copy = std::malloc(size_t(qMax<qsizetype>(data.size(), 1)));
    if (!copy)
        throw std::bad_alloc();
    std::memcpy(copy, data.constData(), size_t(data.size()));
    zip_source_t* source = zip_source_buffer(m_Zip, copy, zip_uint64_t(data.size()), 1);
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

bool TZipReader::IsPlainMemberName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (QChar c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() < 0x20)
            return false;
    return true;
}

QStringList TZipReader::ExtractAll(const QString& archiveName, const QString& password, const QString& folder)
{
    int code = 0;
    std::unique_ptr<zip_t, TArchiveCloser> archive(
        zip_open(QFile::encodeName(archiveName).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
    if (!archive)
        Fail(QStringLiteral("Cannot open archive %1: %2").arg(archiveName, ErrorText(code)));
    zip_t* z = archive.get();
    const QByteArray pass = password.toUtf8();
    if (zip_set_default_password(z, pass.constData()) != 0)
        Fail(QStringLiteral("Cannot set the archive password"));

    const zip_int64_t count = zip_get_num_entries(z, 0);
    if (count < 0)
        Fail(QStringLiteral("Cannot list archive %1").arg(archiveName));
    QStringList names;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(z, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (!raw)
            Fail(QStringLiteral("Archive %1 has an unreadable member name").arg(archiveName));
        const QString name = QString::fromUtf8(raw);
        if (!IsPlainMemberName(name) || names.contains(name, Qt::CaseInsensitive))
            Fail(QStringLiteral("Archive %1 has a refused member name \"%2\"").arg(archiveName, name));
        names << name;
    }

    const QDir target(folder);
    for (zip_int64_t i = 0; i < count; ++i) {
        const QString& name = names[int(i)];
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(z, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
            Fail(QStringLiteral("Cannot read member %1: %2").arg(name, QString::fromLocal8Bit(zip_strerror(z))));
        if (st.size > zip_uint64_t(512) * 1024 * 1024)
            Fail(QStringLiteral("Member %1 is too large").arg(name));
        zip_file_t* file = zip_fopen_index(z, zip_uint64_t(i), 0);
        if (!file)
            Fail(QStringLiteral("Cannot open member %1: %2").arg(name, QString::fromLocal8Bit(zip_strerror(z))));
        QByteArray data(qsizetype(st.size), Qt::Uninitialized);
        zip_uint64_t total = 0;
        bool ok = true;
        while (total < st.size) {
            const zip_int64_t n = zip_fread(file, data.data() + total, st.size - total);
            if (n <= 0) {
                ok = false;
                break;
            }
            total += zip_uint64_t(n);
        }
        // The traditional encryption lets a wrong password through now and then; only the
        // byte count and the check sum at the end tell.
        char probe = 0;
        if (ok && zip_fread(file, &probe, 1) != 0)
            ok = false;
        const QString fileError = QString::fromLocal8Bit(zip_file_strerror(file));
        if (zip_fclose(file) != 0 || !ok || total != st.size)
            Fail(QStringLiteral("Cannot read member %1 (wrong password or damaged archive): %2").arg(name, fileError));

        QFile out(target.filePath(name));
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(data) != data.size() || !out.flush())
            Fail(QStringLiteral("Cannot write %1: %2").arg(out.fileName(), out.errorString()));
    }
    return names;
}
