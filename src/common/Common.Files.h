#pragma once
// Files the programs write for the user: replaced whole or not at all, and private where they
// hold the user's configuration.

#include <QByteArray>
#include <QString>

namespace Files {

// Writes `bytes` to a new file beside `fileName` and renames it over `fileName` only once every
// byte is on disk, so a crash, a kill or a full disk at any point leaves the previous file as it
// was. A new file gets the mode `fileName` had, or the default mode. Throws std::runtime_error
// naming the file and the reason.
void WriteFileReplacing(const QString& fileName, const QByteArray& bytes);

// Creates `path` (and its parents) and makes `path` itself readable only by its owner (0700).
// Returns false when it cannot be created.
bool MakePrivateFolder(const QString& path);

// Makes an existing file readable and writable only by its owner (0600).
bool MakePrivateFile(const QString& fileName);

} // namespace Files
