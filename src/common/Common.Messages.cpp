/*
 * Keeps two text tables: built-in English, read from a Qt resource when the singleton is first
 * used, and the current language, read from a .lng ini file. Get looks in the current table, then
 * the built-in one, and finally returns the name itself. SetLanguage reads the whole file before
 * taking the lock, so a failed switch changes nothing and readers never see a half-filled table.
 * The mutex guards both tables and the language id; ReadLanguageFile and ScanLanguages touch no
 * shared state.
 */
#include "Common.Messages.h"

#include "Common.IniFile.h"

#include <QDir>

namespace {
// Values are one line in the file; "\n" stands for a line break and "\\" for a backslash.
QString Unescape(const QString& v)
{
    QString out;
    out.reserve(v.size());
    for (qsizetype i = 0; i < v.size(); ++i) {
        // "\t" becomes a tab, "\" before any other character keeps both characters, and a trailing
        // lone backslash stays as it is.
        if (v[i] == QLatin1Char('\\') && i + 1 < v.size()) {
            const QChar n = v[i + 1];
            if (n == QLatin1Char('n')) { out += QLatin1Char('\n'); ++i; continue; }
            if (n == QLatin1Char('t')) { out += QLatin1Char('\t'); ++i; continue; }
            if (n == QLatin1Char('\\')) { out += QLatin1Char('\\'); ++i; continue; }
        }
        out += v[i];
    }
    return out;
}
} // namespace

TMessages& TMessages::Instance()
{
    static TMessages instance;
    return instance;
}

TMessages::TMessages()
{
    // The resource must be registered before the ":/builtin" path can be read; the read's result
    // is ignored, so a failed read leaves the built-in table empty.
    Q_INIT_RESOURCE(builtin);
    TLanguageInfo info;
    ReadLanguageFile(QStringLiteral(":/builtin/English.lng"), info, &m_BuiltIn);
}

bool TMessages::ReadLanguageFile(const QString& fileName, TLanguageInfo& info, QHash<QString, QString>* texts)
{
    const TIniFile ini(fileName);
    // A file without Language/LangID is not a language file.
    if (!ini.ValueExists(QStringLiteral("Language"), QStringLiteral("LangID")))
        return false;
    info.Id = ini.ReadInteger(QStringLiteral("Language"), QStringLiteral("LangID"), 0);
    info.Name = ini.ReadString(QStringLiteral("Language"), QStringLiteral("Name"));
    info.FileName = fileName;
    // An id of zero or less is refused, but info has already been filled.
    if (info.Id <= 0)
        return false;
    // A null texts reads only the header, as ScanLanguages does.
    if (texts) {
        texts->clear();
        for (const QString& key : ini.ReadSection(QStringLiteral("Constants")))
            texts->insert(key, Unescape(ini.ReadString(QStringLiteral("Constants"), key)));
    }
    return true;
}

QList<TLanguageInfo> TMessages::ScanLanguages(const QString& folder)
{
    QList<TLanguageInfo> out;
    const QDir dir(folder);
    for (const QString& f : dir.entryList({QStringLiteral("*.lng")}, QDir::Files, QDir::Name)) {
        TLanguageInfo info;
        if (ReadLanguageFile(dir.filePath(f), info, nullptr))
            out << info;
    }
    return out;
}

QString TMessages::Get(const QString& name) const
{
    std::lock_guard lock(m_Lock);
    // An empty translated text counts as missing and falls through to the built-in one.
    if (auto it = m_Current.constFind(name); it != m_Current.constEnd() && !it->isEmpty())
        return *it;
    if (auto it = m_BuiltIn.constFind(name); it != m_BuiltIn.constEnd())
        return *it;
    return name;
}

bool TMessages::Contains(const QString& name) const
{
    std::lock_guard lock(m_Lock);
    return m_BuiltIn.contains(name) || m_Current.contains(name);
}

int TMessages::CurrentLanguage() const
{
    std::lock_guard lock(m_Lock);
    return m_CurrentLanguage;
}

bool TMessages::SetLanguage(int languageId, const QString& fileName)
{
    if (languageId == DefaultLanguageId || fileName.isEmpty()) {
        std::lock_guard lock(m_Lock);
        m_Current.clear();
        m_CurrentLanguage = DefaultLanguageId;
        return true;
    }
    TLanguageInfo info;
    QHash<QString, QString> texts;
    // The file's own LangID must match the requested id; on a mismatch nothing changes.
    if (!ReadLanguageFile(fileName, info, &texts) || info.Id != languageId)
        return false;
    std::lock_guard lock(m_Lock);
    m_Current = std::move(texts);
    m_CurrentLanguage = languageId;
    return true;
}

QString FormatMsg(const QString& name, const QStringList& arguments)
{
    const QString text = Msg(name);
    const QString placeholder = QStringLiteral("%s");
    QString out;
    qsizetype from = 0;
    for (const QString& argument : arguments) {
        // Given "Copy %s to %s" with {"a"}, the result is "Copy a to %s"; with {"a","b","c"} it is
        // "Copy a to b" and "c" is dropped.
        const qsizetype at = text.indexOf(placeholder, from);
        if (at < 0)
            break;
        // Arguments are placed as they are: a "%s" inside one is not filled again.
        out += text.mid(from, at - from);
        out += argument;
        from = at + placeholder.size();
    }
    return out + text.mid(from);
}
