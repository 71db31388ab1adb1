#include "Common.Files.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <stdexcept>

namespace Files {

void WriteFileReplacing(const QString& fileName, const QByteArray& bytes)
{
    // Unbuffered: with a buffer, a write that fails only when the buffer is flushed (a full
    // disk) would surface late; every write here reports its own failure.
    QSaveFile file(fileName);
    const bool ok = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && file.write(bytes) == bytes.size()
                    && file.commit();
    if (!ok) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw std::runtime_error(QStringLiteral("Cannot write %1: %2").arg(fileName, reason).toStdString());
    }
}

bool MakePrivateFolder(const QString& path)
{
    if (!QDir().mkpath(path))
        return false;
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

bool MakePrivateFile(const QString& fileName)
{
    return QFile::setPermissions(fileName, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace Files
