#pragma once
// Windows-style ini files (sections, case-insensitive keys, "key=value" lines) on SimpleIni.
// QSettings is not used for these files: it splits values at commas and rewrites keys its own
// way, while the files are shared with other tools that expect them untouched.

#include <QString>
#include <QStringList>
#include <memory>

class TIniFile {
public:
    // Reads the file when it exists; a missing or unreadable file gives an empty ini, so every
    // Read returns its default.
    explicit TIniFile(const QString& fileName);
    ~TIniFile();
    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;

    const QString& FileName() const { return m_FileName; }
    bool Exists() const;

    QString ReadString(const QString& section, const QString& key, const QString& def = QString()) const;
    // A value that is not a whole decimal number gives the default.
    int ReadInteger(const QString& section, const QString& key, int def) const;
    // True exactly when the stored value is "1"; the default applies only to a missing key.
    bool ReadBool(const QString& section, const QString& key, bool def) const;
    bool ValueExists(const QString& section, const QString& key) const;
    QStringList ReadSection(const QString& section) const;   // the keys of a section
    QStringList Sections() const;

    // Each write goes to the file at once, as the platform's ini calls do; throws
    // std::runtime_error when the file cannot be written.
    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);
    void WriteBool(const QString& section, const QString& key, bool value);
    void EraseSection(const QString& section);

private:
    void Save();
    struct Impl;
    std::unique_ptr<Impl> d;
    QString m_FileName;
};
