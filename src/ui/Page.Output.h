#pragma once
// The Output page: the relay output's operation, its parameters (edited in the relay
// parameter dialog) and the partition of the output.

#include "Page.Editors.h"

class QPushButton;

class TOutputPage : public TSettingsPageBase {
    Q_OBJECT
public:
    explicit TOutputPage(TfrmMain& main);

    // Hook for the relay parameter dialog: called with the main window as owner, the
    // operation type ("CMD.DISPLAY") and the parameters ("CMD.DECODED"); returns the new
    // parameters, or the ones given when the user cancelled. Until it is set the settings
    // button changes nothing.
    std::function<QString(QWidget* owner, const QString& type, const QString& decoded)> GetRpValue;

    QWidget* ParametersItem() const { return m_Parameters; }
    QPushButton* SettingsButton() const { return m_SettingsButton; }
    // Runs the settings button: the parameters go through GetRpValue into "CMD.DECODED".
    void EditParameters();

private:
    void FollowOperation();
    TFieldComboBox* m_Operation = nullptr;
    QWidget* m_Parameters = nullptr;
    QPushButton* m_SettingsButton = nullptr;
};
