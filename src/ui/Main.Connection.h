#pragma once
// The Connection mode page: the mode bar with its four toggle buttons, the administrator
// password, the module, server and identifier editors of each remote mode (bound to the
// settings record and the registry's lists) and the remoter event grid.

#include "Main.Page.h"

#include <QComboBox>
#include <QPointer>

class QAbstractButton;
class QButtonGroup;
class QToolButton;
class TFieldLineEdit;
class TLayoutGroup;
class TSettings;

// A list of a table's rows (key and caption) bound to one settings field holding the key.
class TLookupCombo : public QComboBox {
    Q_OBJECT
public:
    TLookupCombo(TMemTable* list, const QString& keyField, const QString& captionField, TSettings* settings,
                 const QString& settingsField, QWidget* parent = nullptr);
    void Refill();
    void ShowSetting();
    QString SettingsField() const { return m_SettingsField; }
signals:
    void Chosen(const QString& key);

private:
    QPointer<TMemTable> m_List;
    QString m_KeyField;
    QString m_CaptionField;
    TSettings* m_Settings;
    QString m_SettingsField;
    bool m_Filling = false;
};

class TConnectionPage : public TMainPage {
    Q_OBJECT
public:
    explicit TConnectionPage(TfrmMain& main);

    void Localize() override;
    QWidget* FirstFocus() const override;
    TFieldLineEdit* PasswordEditor() const { return m_Password; }
    TFieldLineEdit* IdentifierEditor(int mode) const;
    TFieldLineEdit* UdpAddressEditor() const { return m_UdpAddress; }
    TLookupCombo* ModuleCombo(int mode) const;
    TLookupCombo* ServerCombo(int mode) const;
    QToolButton* ModeButton(int mode) const;
    TLayoutGroup* GeneralGroup() const { return m_General; }
    TLayoutGroup* InternetGroup() const { return m_Internet; }
    TGridView* RemoterEvents() const { return m_RemoterEvents; }

    // The mode bar shows the mode (button down, the other buttons greyed) and only that mode's
    // editors; the groups follow the effective form mode.
    void ShowMode(int mode);
    void ApplyFormMode(int effectiveMode, int connectionMode);
    // A module chosen in a mode's module list (also from Direct connect).
    void ModuleChosen(int mode, const QString& uid);
    // Typing in an identifier: the typed identifier no longer belongs to the registry entry.
    void IdentifierTyped(int mode);
    // Whether the mode's identifier editor takes the text (empty passes: Connect names a
    // missing identifier itself).
    bool CheckIdentifier(int mode, const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct TModeEditors {
        QWidget* Row = nullptr;
        TLookupCombo* Module = nullptr;
        TLookupCombo* Server = nullptr;
        TFieldLineEdit* Identifier = nullptr;
        QString ModuleField, BackupField, WuxField;
    };
    TModeEditors* Editors(int mode);
    const TModeEditors* Editors(int mode) const;
    void BuildModeEditors(int mode, QWidget* parent);
    void LayoutModeBar();

    QWidget* m_ModeBar = nullptr;
    // The direct-IP mode: the module's address, "IP" or "IP:PORT".
    QWidget* m_UdpRow = nullptr;
    TFieldLineEdit* m_UdpAddress = nullptr;
    QToolButton* m_ModeButtons[4] = {};
    TLayoutGroup* m_General = nullptr;
    TLayoutGroup* m_Internet = nullptr;
    TFieldLineEdit* m_Password = nullptr;
    TModeEditors m_Qiv, m_Kestrel, m_Cloud;
    TGridView* m_RemoterEvents = nullptr;
    QList<QLabel*> m_Labels;   // caption constant in the "captionConstant" property
};
