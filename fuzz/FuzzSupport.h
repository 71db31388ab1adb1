#pragma once
// What the fuzz targets share: a check that stops the run with its line, the Qt application
// object some units need, a throw-away installation (the tests' own) for units that reach the
// program's folders, and a file for parsers that read files. Everything lies in temporary
// folders: a run leaves nothing in the working folder.

#include "TestEnvironment.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#define Check(condition) FuzzCheckAt((condition), __LINE__, #condition)
inline void FuzzCheckAt(bool condition, int line, const char* text)
{
    if (!condition) {
        std::fprintf(stderr, "check failed at line %d: %s\n", line, text);
        std::abort();
    }
}

inline QByteArray FuzzBytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

inline void FuzzApplication()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

// A folder of the run's own, removed at its end.
inline const QTemporaryDir& FuzzFolder()
{
    static const QTemporaryDir folder;
    return folder;
}

// Writes the bytes to the file (made anew) and returns its path.
inline QString FuzzWrite(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        std::abort();
    return path;
}

// A file of that name in the run's folder.
inline QString FuzzFile(const QString& name, const QByteArray& bytes)
{
    return FuzzWrite(FuzzFolder().filePath(name), bytes);
}

// The installation with the program's data files and its application manager, made once.
struct TFuzzInstallation {
    TTestInstallation Files;
    std::unique_ptr<TApplicationManager> Manager;

    TFuzzInstallation()
    {
        FuzzApplication();
        Files.InstallDataFiles();
        Manager = std::make_unique<TApplicationManager>(QStringLiteral("VARN"), QStringLiteral("novaSET PRO"),
                                                        Files.Environment());
        Manager->m_InitPhase = false;
    }
};
