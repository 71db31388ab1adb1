#pragma once
// Message constants: every text shown to the user is looked up by name in the current language
// when it is shown. English is built in; "*.lng" files in the Localization folder add languages.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <mutex>

struct TLanguageInfo {
    int Id = 0;
    QString Name;
    QString FileName;
};

class TMessages {
public:
    // The id under which the built-in texts are known; a language file with this id is not
    // offered as an extra language.
    static constexpr int DefaultLanguageId = 17418;

    static TMessages& Instance();

    // The text of a constant in the current language, then in the built-in language; an unknown
    // name gives the name itself so that a missing text is visible, never an empty message.
    QString Get(const QString& name) const;
    bool Contains(const QString& name) const;

    int CurrentLanguage() const;
    // Switches to the language of the given file (an empty name or the default id return to the
    // built-in texts). Returns false, keeping the current language, when the file cannot be read.
    bool SetLanguage(int languageId, const QString& fileName = QString());

    // Language files of a folder: id and name from their "Language" section.
    static QList<TLanguageInfo> ScanLanguages(const QString& folder);
    static bool ReadLanguageFile(const QString& fileName, TLanguageInfo& info, QHash<QString, QString>* texts);

private:
    TMessages();
    mutable std::mutex m_Lock;
    QHash<QString, QString> m_BuiltIn;
    QHash<QString, QString> m_Current;
    int m_CurrentLanguage = DefaultLanguageId;
};

inline QString Msg(const QString& name) { return TMessages::Instance().Get(name); }

// A message whose text holds "%s" placeholders, filled with the arguments in order; a
// placeholder without an argument stays as it is, an argument without a placeholder is left out.
QString FormatMsg(const QString& name, const QStringList& arguments);
