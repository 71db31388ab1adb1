#pragma once
// Taking a configuration package apart and putting it together again with changed members,
// for the tests that load damaged or crafted packages.

#include "Common.Deployment.h"
#include "Common.Zip.h"
#include "TestEnvironment.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <functional>
#include <stdexcept>

inline QString PackagePassword() { return TDeployment::Instance().Value(TDeployment::kPackagePassword); }

// The members of a package, unpacked into a folder of their own; their names in archive order.
inline QStringList UnpackPackage(const QString& package, const QString& folder)
{
    QDir().mkpath(folder);
    return TZipReader::ExtractAll(package, PackagePassword(), folder);
}

// Writes a package from unpacked members; change may rename a member, edit its bytes, or drop
// it by returning false.
inline void RepackPackage(const QString& folder, const QStringList& names, const QString& target,
                          const std::function<bool(QString& name, QByteArray& data)>& change,
                          const QString& password = PackagePassword())
{
    QFile::remove(target);
    TZipWriter w(target, password);
    for (const QString& n : names) {
        QString name = n;
        QByteArray data = TTestInstallation::ReadFile(QDir(folder).filePath(n));
        if (change(name, data))
            w.AddData(name, data);
    }
    w.Close();
}

// Sets one value of a table file in the row whose "UID" is uid (the first row when uid is
// empty). The value goes in as the file would hold it, so tab, CR and LF must already be in
// their replaced form.
inline void SetTableFileValue(QByteArray& file, const QString& uid, const QString& field, const QString& value)
{
    QString text = QString::fromUtf8(file);
    const bool bom = text.startsWith(QChar(0xFEFF));
    if (bom)
        text.remove(0, 1);
    QStringList lines = text.split(QStringLiteral("\r\n"));
    const QStringList header = lines.value(0).split(QLatin1Char('\t'));
    const qsizetype column = header.indexOf(field);
    const qsizetype key = header.indexOf(QStringLiteral("UID"));
    if (column < 0)
        throw std::invalid_argument(("no column " + field).toStdString());
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QStringList values = lines[i].split(QLatin1Char('\t'));
        if (values.size() < header.size() || (!uid.isEmpty() && values.value(key) != uid))
            continue;
        values[column] = value;
        lines[i] = values.join(QLatin1Char('\t'));
        file = (bom ? QByteArray("\xEF\xBB\xBF") : QByteArray()) + lines.join(QStringLiteral("\r\n")).toUtf8();
        return;
    }
    throw std::invalid_argument(("no row " + uid).toStdString());
}
