/*
 * Builds a throw-away installation under one QTemporaryDir with bin, user and share folders, which
 * are removed when the object is destroyed. Environment points the program at this layout, and
 * InstallDataFiles fills it from the repository's test data. The static helpers throw
 * std::runtime_error when a copy or a write fails, so a missing data file stops the test instead
 * of letting it run on a partial installation.
 */
#pragma once
// A throw-away installation for tests: program folder with its data files, per-user and
// all-users data roots, all under one temporary folder.

#include "ApplicationManager.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

class TTestInstallation {
public:
    TTestInstallation()
    {
        QDir().mkpath(ExeFolder());
        QDir().mkpath(m_Root.path() + QStringLiteral("/user"));
        QDir().mkpath(m_Root.path() + QStringLiteral("/share"));
    }

    QString Root() const { return m_Root.path(); }
    QString ExeFolder() const { return m_Root.path() + QStringLiteral("/bin"); }

    TAppEnvironment Environment(int languageId = 1033) const
    {
        TAppEnvironment env;
        env.ExePath = ExeFolder() + QStringLiteral("/devoDERodezeza");
        env.UserDataRoot = m_Root.path() + QStringLiteral("/user");
        env.CommonDataRoot = m_Root.path() + QStringLiteral("/share");
        env.SystemLanguageId = languageId;
        return env;
    }

    // Lays out the installed files the program needs to start, from the repository's data.
    void InstallDataFiles() const
    {
        const QString data = QStringLiteral(NOVASET_TEST_DATA);
        QDir().mkpath(ExeFolder() + QStringLiteral("/Localization"));
        Copy(data + QStringLiteral("/Localization/English.lng"), ExeFolder() + QStringLiteral("/Localization/English.lng"));
        Copy(data + QStringLiteral("/timezones.tzi"), ExeFolder() + QStringLiteral("/devoDERodezeza.tzi"));
        // These two files are optional and are copied only when the repository holds them.
        for (const char* extra : {"ccl", "mdc"})
            if (QFile::exists(data + QStringLiteral("/devoDERodezeza.") + QLatin1String(extra)))
                Copy(data + QStringLiteral("/devoDERodezeza.") + QLatin1String(extra),
                     ExeFolder() + QStringLiteral("/devoDERodezeza.") + QLatin1String(extra));
        // The product folder name carries the major version, so the templates land where a program
        // of that version looks.
        const QString product = m_Root.path() + QStringLiteral("/share/VARN/novaSET PRO v%1").arg(NOVASET_VERSION_MAJOR);
        QDir().mkpath(product);
        QDir().mkpath(m_Root.path() + QStringLiteral("/share/VARN/Common"));
        Copy(data + QStringLiteral("/template.local"), product + QStringLiteral("/devoDERodezeza.local"));
        Copy(data + QStringLiteral("/template.common"), product + QStringLiteral("/devoDERodezeza.common"));
        Copy(data + QStringLiteral("/Messages.bla"), m_Root.path() + QStringLiteral("/share/VARN/Common/Messages.bla"));
    }

    static void Copy(const QString& from, const QString& to)
    {
        // QFile::copy does not overwrite an existing file, so the target is removed first.
        QFile::remove(to);
        if (!QFile::copy(from, to))
            throw std::runtime_error(("cannot copy " + from + " to " + to).toStdString());
    }

    static void WriteFile(const QString& name, const QByteArray& content)
    {
        QFile f(name);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw std::runtime_error(("cannot write " + name).toStdString());
        f.write(content);
    }

    static QByteArray ReadFile(const QString& name)
    {
        QFile f(name);
        // A missing or unreadable file gives the same empty result as an empty file.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QTemporaryDir m_Root;
};
