/*
 * Keeps a whole ini file in memory through SimpleIni. The constructor parses the file once, and
 * every read looks values up in that copy. Each write changes the copy and then rewrites the whole
 * file through Save. Save formats the copy with CR LF line ends and hands it to
 * Files::WriteFileReplacing, so the file on disk is replaced in one step. Keys and sections are
 * listed in the order they were loaded.
 */
#include "Common.IniFile.h"

#include "Common.Files.h"

#include <SimpleIni.h>

#include <QFile>
#include <stdexcept>
#include <string>

struct TIniFile::Impl {
    // UTF-8 text, one value per key (a second write to a key replaces its value), and no values
    // that span several lines.
    CSimpleIniA ini{true /*UTF-8*/, false /*multi key*/, false /*multi line*/};
};

TIniFile::TIniFile(const QString& fileName) : d(std::make_unique<Impl>()), m_FileName(fileName)
{
    // Saved lines read "key=value", with no spaces around the equals sign, the form the shared
    // tools write.
    d->ini.SetSpaces(false);
    QFile f(fileName);
    if (f.open(QIODevice::ReadOnly)) {
        const QByteArray data = f.readAll();
        // A file that fails to parse is not kept half-loaded: the ini is emptied, so every read
        // gives its default.
        if (d->ini.LoadData(data.constData(), size_t(data.size())) < 0)
            d->ini.Reset();
    }
}

TIniFile::~TIniFile() = default;

bool TIniFile::Exists() const { return QFile::exists(m_FileName); }

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const
{
    const std::string s = section.toStdString(), k = key.toStdString();
    const char* v = d->ini.GetValue(s.c_str(), k.c_str(), nullptr);
    // The null default of GetValue tells a missing key from an empty one: "key=" gives an empty
    // string, not def.
    return v ? QString::fromUtf8(v) : def;
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int def) const
{
    const QString v = ReadString(section, key, QString());
    bool ok = false;
    // Surrounding spaces are allowed, so " 12 " gives 12; "12abc", "1.5" or "0x10" fail and give
    // def.
    const int n = v.trimmed().toInt(&ok, 10);
    return ok ? n : def;
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool def) const
{
    if (!ValueExists(section, key))
        return def;
    return ReadString(section, key) == QLatin1String("1");
}

bool TIniFile::ValueExists(const QString& section, const QString& key) const
{
    const std::string s = section.toStdString(), k = key.toStdString();
    return d->ini.GetValue(s.c_str(), k.c_str(), nullptr) != nullptr;
}

QStringList TIniFile::ReadSection(const QString& section) const
{
    CSimpleIniA::TNamesDepend keys;
    d->ini.GetAllKeys(section.toStdString().c_str(), keys);
    // GetAllKeys returns names in no set order; sorting by load order keeps the file's order, and
    // keys added since come last.
    keys.sort(CSimpleIniA::Entry::LoadOrder());
    QStringList out;
    for (const auto& e : keys)
        out << QString::fromUtf8(e.pItem);
    return out;
}

QStringList TIniFile::Sections() const
{
    CSimpleIniA::TNamesDepend sections;
    d->ini.GetAllSections(sections);
    sections.sort(CSimpleIniA::Entry::LoadOrder());
    QStringList out;
    for (const auto& e : sections)
        out << QString::fromUtf8(e.pItem);
    return out;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    const std::string s = section.toStdString(), k = key.toStdString(), v = value.toStdString();
    if (d->ini.SetValue(s.c_str(), k.c_str(), v.c_str()) < 0)
        throw std::runtime_error("Cannot set " + s + "/" + k);
    Save();
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int value)
{
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TIniFile::EraseSection(const QString& section)
{
    // Delete returns false when the section did not exist, and then the file is left unwritten.
    if (d->ini.Delete(section.toStdString().c_str(), nullptr))
        Save();
}

void TIniFile::Save()
{
    std::string out;
    if (d->ini.Save(out) < 0)
        throw std::runtime_error("Cannot format ini file " + m_FileName.toStdString());
    // Windows ini files use CR LF line ends.
    std::string crlf;
    // Reserves room for one extra CR per 16 bytes, about one per short line, so most files need no
    // regrowth.
    crlf.reserve(out.size() + out.size() / 16);
    for (char c : out) {
        // A '\n' already preceded by '\r' gets nothing added, so existing pairs are not doubled:
        // "a\n" becomes "a\r\n" and "a\r\n" stays as it is.
        if (c == '\n' && (crlf.empty() || crlf.back() != '\r'))
            crlf.push_back('\r');
        crlf.push_back(c);
    }
    Files::WriteFileReplacing(m_FileName, QByteArray(crlf.data(), qsizetype(crlf.size())));
}
