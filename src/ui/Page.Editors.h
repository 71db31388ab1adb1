#pragma once
// What the module-settings pages share: a scrolling body of layout groups, rows of caption,
// editor and unit aligned in columns, screen-tip buttons, and the editors with their input
// rules (patterns, numbers, free text, lists, check boxes). A refused value shows its message
// with the main window as owner; a blocking refusal sets the window's validation error, which
// stops every command and page change until the value is corrected.

#include "Base.h"
#include "FieldEdit.h"
#include "Main.Page.h"

#include <QList>

class QGridLayout;
class QLabel;
class QScrollArea;
class QToolButton;

// Caption rows of a layout group: column 0 the caption, 1 the editor with its unit and tip button.
class TEditorRows {
public:
    explicit TEditorRows(QWidget* group);
    QGridLayout* Grid() const { return m_Grid; }
    // A row; returns its caption label (null without a caption constant).
    QLabel* Add(const QString& captionConstant, QWidget* editor, const QList<QWidget*>& trailing = {});
    // A widget over the editor and trailing columns, without a caption.
    void AddWide(QWidget* widget);
    int Count() const { return m_Row; }
    // Shows or hides every widget of a row.
    void SetRowVisible(int row, bool visible);

private:
    QGridLayout* m_Grid;
    int m_Row = 0;
};

class TSettingsPageBase : public TMainPage {
    Q_OBJECT
public:
    TSettingsPageBase(TPage page, TfrmMain& main);
    void Localize() override;

    // Every editor of the page that is bound to a field.
    QList<TBoundEditor*> BoundEditors() const;
    QWidget* FirstFocus() const override;

protected:
    // The scrolling content the groups go into.
    QWidget* Content() const { return m_Content; }
    QVBoxLayout* ContentLayout() const { return m_ContentLayout; }
    TLayoutGroup* AddGroup(const QString& captionConstant, bool foldable, QLayout* into = nullptr);
    // The one widget inside a group that holds its rows: folding hides it as a whole, so rows
    // hidden by the page rules stay hidden when the group unfolds.
    static QWidget* GroupBody(TLayoutGroup* group);

    // A label whose text follows the language.
    QLabel* Caption(const QString& constant, QWidget* parent);
    // A small button that carries only a screen tip (header and description).
    QToolButton* TipButton(const QString& actionName, QWidget* parent);
    // A unit shown beside a number.
    QLabel* Unit(const QString& constant, QWidget* parent);

    // Editors.
    TFieldLineEdit* FreeText(TMemTable* table, const QString& field, QWidget* parent);
    TFieldLineEdit* Pattern(TMemTable* table, const QString& field, const QString& pattern, QWidget* parent);
    // Whole numbers from minimum to maximum with at most `digits` digits; empty becomes 0 and
    // out-of-range values the nearest limit, without a message.
    TFieldLineEdit* Number(TMemTable* table, const QString& field, int minimum, int maximum, int digits, QWidget* parent,
                           bool filterKeys = true);
    TFieldComboBox* List(TMemTable* table, const QString& field, QWidget* parent);
    // A secret (PIN, password, key): masked, and only a deliberate clearing stores it empty.
    static void Secret(TFieldLineEdit* editor);
    TFieldCheckBox* Check(TMemTable* table, const QString& field, const QString& captionConstant, QWidget* parent);

    // Refuses a value with the message; a blocking refusal sets the validation error.
    void Refuse(const QString& messageConstant, bool blocks);
    // The value is wrong when `wrong` says so, and also when the pattern refuses it; whether the
    // refusal blocks holds for a value the field itself refuses too.
    void Rule(TFieldLineEdit* editor, std::function<bool(const QString&)> wrong, const QString& messageConstant, bool blocks);

    TfrmMain& Main() const { return m_Main; }

private:
    QScrollArea* m_Scroll = nullptr;
    QWidget* m_Content = nullptr;
    QVBoxLayout* m_ContentLayout = nullptr;
    QList<QWidget*> m_Captioned;
};

// Input rules as plain functions (the editors use them; tests read them as tables).
namespace PageRules {
bool IsIPv4(const QString& text);
// At most 16 characters, or exactly 32 hexadecimal digits.
bool AesKeyAcceptable(const QString& text);
extern const char* const IpPattern;
}
