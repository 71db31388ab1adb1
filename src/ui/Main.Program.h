/*
 * Declares the Settings, About and Debug log pages. Each adds its own widgets and accessors to
 * TMainPage, and Settings and About override Localize to fill their text.
 */
#pragma once
// The Program pages (Settings, About) and the Debug log page.

#include "Main.Page.h"

class QComboBox;
class QLabel;
class TFieldCheckBox;
class TLayoutGroup;

class TSettingsPage : public TMainPage {
    Q_OBJECT
public:
    explicit TSettingsPage(TfrmMain& main);
    void Localize() override;
    void ApplyLayoutRules(const TRuleState& s) override;
    QComboBox* SkinList() const { return m_Skins; }
    TLayoutGroup* FurtherGroup() const { return m_Further; }
    // Selects the skin by its name, or the first skin when the name is unknown.
    void ShowSkin(const QString& name);

private:
    QComboBox* m_Skins = nullptr;
    TLayoutGroup* m_Further = nullptr;
    QList<QWidget*> m_Captioned;   // "captionConstant" property
};

class TAboutPage : public TMainPage {
    Q_OBJECT
public:
    explicit TAboutPage(TfrmMain& main);
    void Localize() override;
    QLabel* VersionLabel() const { return m_Version; }
    QLabel* MakerLink() const { return m_Maker; }
    QLabel* FolderLink() const { return m_Folder; }

private:
    QLabel* m_Version = nullptr;
    QLabel* m_Maker = nullptr;
    QLabel* m_Folder = nullptr;
};

class TDebugLogPage : public TMainPage {
    Q_OBJECT
public:
    explicit TDebugLogPage(TfrmMain& main);
    TGridView* Grid() const { return m_Grid; }

private:
    TGridView* m_Grid = nullptr;
};
