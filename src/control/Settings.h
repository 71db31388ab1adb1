#pragma once
// The settings record of the program: one row of named settings, operation flags and operation
// status that every unit reads and writes by field name, its ini files, the language list, the
// help-text cache and the time units.

#include "Common.MemTable.h"

#include <QObject>
#include <QVariant>
#include <functional>
#include <memory>

class TSettings : public QObject {
    Q_OBJECT
public:
    explicit TSettings(QObject* parent = nullptr);
    ~TSettings() override;

    static TSettings* Instance();

    // Start: language list, settings record with its defaults, caches, then the ini files. Runs
    // with the init flag set so that no change handler writes the user file.
    void Create(const std::function<void()>& otherInits = {});

    void LoadSettings();
    void SaveSettingValue(const QString& section, const QString& key, const QString& value);
    void ClearIniFile();
    QString GetEnabledSlogTags();
    void LoadHelp(const QString& id, bool reload);
    int GetRate(int measurement) const;
    void BuildMeasurements();   // the time units in the current language
    void InitLocalization();    // the language list

    // Reading and writing one field of the record; a write edits and posts the single row.
    QVariant Value(const QString& field) const;
    QString AsString(const QString& field) const;
    int AsInteger(const QString& field) const;
    bool AsBoolean(const QString& field) const;
    void SetValue(const QString& field, const QVariant& value);

    TMemTable* mdSettings() const { return m_Settings.get(); }
    TMemTable* mdLanguages() const { return m_Languages.get(); }
    TMemTable* mdHelpFiles() const { return m_HelpFiles.get(); }
    TMemTable* mdMeasurements() const { return m_Measurements.get(); }

    // Collaborators that do not exist in every configuration of the program; each may be empty.
    std::function<void()> OnEnableWriteChanged;          // the main window refreshes its actions
    std::function<void(bool)> OnEventsFollowChanged;     // the connection manager's follow flag
    std::function<QString()> CurrentQivServerUid;        // registry: current QIV server row
    std::function<QString()> CurrentKestrelServerUid;    // registry: current Kestrel server row
    std::function<void(int)> OnLanguageChanged;          // the window applies the new language

private:
    void CreateSettingsTable();
    void ApplyLanguage(int localeId);
    QString LanguageFile(int localeId) const;

    std::unique_ptr<TMemTable> m_Settings;
    std::unique_ptr<TMemTable> m_Languages;
    std::unique_ptr<TMemTable> m_HelpFiles;
    std::unique_ptr<TMemTable> m_Measurements;
};
