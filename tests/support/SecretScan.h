#pragma once
// Looks through every file the programs wrote for a secret in any form it could take there: as
// typed, as the digest the module and the registry compare, in Base64, in UTF-16, and inside the
// protected ("@@ ") lines of the log once decrypted.

#include "Common.AES.h"
#include "Common.MD5.h"

#include <QByteArray>
#include <QDirIterator>
#include <QFile>
#include <QList>
#include <QMap>
#include <QStringList>

struct TSecretForm {
    QString Name;
    QByteArray Bytes;
};

inline QList<TSecretForm> SecretForms(const QString& secret)
{
    const QByteArray plain = secret.toUtf8();
    const QString digest = THasherMD5::HashMD5(secret);
    QByteArray utf16;
    for (QChar c : secret)
        utf16 += char(c.unicode() & 0xFF), utf16 += char(c.unicode() >> 8);
    return {{QStringLiteral("clear"), plain},
            {QStringLiteral("MD5"), digest.toLatin1()},
            {QStringLiteral("md5"), digest.toLower().toLatin1()},
            {QStringLiteral("Base64"), plain.toBase64()},
            {QStringLiteral("UTF-16"), utf16}};
}

// What ReadableContent puts in place of a protected line that does not decrypt.
inline constexpr const char* kUndecryptableLine = "<undecryptable protected line>";

// The file's bytes followed by the clear text of each protected log line it holds.
inline QByteArray ReadableContent(const QString& fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray content = f.readAll();
    QByteArray decrypted;
    for (const QByteArray& line : content.split('\n')) {
        const qsizetype at = line.indexOf("| @@ ");
        if (at < 0)
            continue;
        try {
            decrypted += TEncryptionAES::DecryptStringECBAES(line.mid(at + 5).trimmed()) + '\n';
        } catch (...) {
            decrypted += QByteArray(kUndecryptableLine) + '\n';
        }
    }
    return content + '\n' + decrypted;
}

// "file: secret (form)" for every secret found; `secrets` maps a name to the secret.
inline QStringList ScanForSecrets(const QString& root, const QMap<QString, QString>& secrets, int* filesScanned = nullptr)
{
    QStringList hits;
    int files = 0;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        ++files;
        const QByteArray content = ReadableContent(file);
        for (auto s = secrets.cbegin(); s != secrets.cend(); ++s)
            for (const TSecretForm& form : SecretForms(s.value()))
                if (content.contains(form.Bytes))
                    hits << QStringLiteral("%1: %2 (%3)").arg(file.mid(root.size() + 1), s.key(), form.Name);
    }
    if (filesScanned)
        *filesScanned = files;
    return hits;
}
