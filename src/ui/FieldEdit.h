#pragma once
// Text editors bound to one field of a TMemTable's current row (the settings record, a
// configuration row). The value goes into the field when the editor is left after a change and
// its checks pass; a refused value stays in the editor for correction and is not stored.
// The field's changes from elsewhere show at once while the user is not editing.

#include "Common.MemTable.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>

#include <functional>

// What the parameter lock needs to know of any editor bound to a field.
class TBoundEditor {
public:
    virtual ~TBoundEditor() = default;
    virtual TMemTable* BoundTable() const = 0;
    virtual QString BoundField() const = 0;
};

// Characters that separate the parts of a module command; free-text editors refuse them.
inline const QString kCommandSeparators = QStringLiteral("~<>=|&$%\",^?'");

class TFieldLineEdit : public QLineEdit, public TBoundEditor {
    Q_OBJECT
public:
    TFieldLineEdit(TMemTable* table, const QString& field, QWidget* parent = nullptr);

    const QString& FieldName() const { return m_Field; }
    TMemTable* Table() const { return m_Table; }
    TMemTable* BoundTable() const override { return m_Table; }
    QString BoundField() const override { return m_Field; }

    // The whole-value pattern (checked when the editor is left; empty always passes) and the
    // characters typed that are dropped at once.
    void SetMask(const QString& pattern);
    void SetForbiddenCharacters(const QString& characters) { m_Forbidden = characters; }
    void SetUpperCase(bool upper) { m_Upper = upper; }
    // The mask, and while typing only text that can still grow into a match is taken (letter
    // case ignored).
    void SetPattern(const QString& pattern);
    // Turns the typed text into the value to check and store (a number clamped into its
    // range); runs first when the editor is left.
    std::function<QString(const QString& text)> Normalize;
    // A check after the mask: returns false to refuse the value (it shows its own message).
    std::function<bool(const QString& text)> Validate;
    // Runs when the mask refuses the value; returns whether the refusal blocks.
    std::function<void(const QString& text)> OnMaskRefused;
    // Runs after every check with its result (true: the value passed).
    std::function<void(bool ok)> OnChecked;

    bool MaskAccepts(const QString& text) const;
    // Stores a pending change: false when a check refused it. A value equal to the stored one,
    // typed or not, is not checked again unless the last check failed. A value the field itself
    // refuses (one the module's command language cannot carry) shows the field's message with
    // the editor's window as owner, and is refused like a value a check refused. Without a
    // current row there is nothing to store into, and no row is added for the value.
    bool Commit();
    bool LastCheckFailed() const { return m_Failed; }
    // Whether a refusal holds every command and page change of the window until corrected (the
    // default); a refusal that does not is shown, and the table keeps its previous value.
    void SetRefusalBlocks(bool blocks) { m_RefusalBlocks = blocks; }
    bool RefusalBlocks() const { return m_RefusalBlocks; }
    // The editor still shows a value it refused, and that refusal holds the commands.
    bool HoldsBlockingRefusal() const { return m_Failed && m_RefusalBlocks; }
    // Shows the field's value; whatever the editor held, refused or not, is gone. A table that
    // is opened or filled anew (a read, a loaded package) does this to every editor bound to it.
    void Reload();

protected:
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPointer<TMemTable> m_Table;
    QString m_Field;
    QRegularExpression m_Mask;
    QString m_Forbidden;
    bool m_Upper = false;
    bool m_Failed = false;
    bool m_Committing = false;
    bool m_RefusalBlocks = true;
};

// A check box bound to a boolean field (or an integer one, which takes 1 and 0): the value goes
// in as soon as it is toggled; a value the field refuses shows why and the box goes back.
class TFieldCheckBox : public QCheckBox, public TBoundEditor {
    Q_OBJECT
public:
    TFieldCheckBox(TMemTable* table, const QString& field, QWidget* parent = nullptr);
    void Reload();
    TMemTable* BoundTable() const override { return m_Table; }
    QString BoundField() const override { return m_Field; }

private:
    QPointer<TMemTable> m_Table;
    QString m_Field;
    bool m_Loading = false;
};

// A drop-down bound to a field: it stores the key of the chosen entry and shows its caption;
// only listed values can be chosen. The entries are the rows of a lookup table (kept in step
// with it) or a fixed list. The value goes in as soon as the choice changes; a choice the field
// refuses shows why and the list goes back. Without a current row it shows no choice.
class TFieldComboBox : public QComboBox, public TBoundEditor {
    Q_OBJECT
public:
    TFieldComboBox(TMemTable* table, const QString& field, QWidget* parent = nullptr);

    // Rows of `lookup`: key and caption, sorted by caption when asked; further boolean fields
    // of the lookup show as check columns of the drop-down under their header constants.
    void SetLookup(TMemTable* lookup, const QString& keyField, const QString& captionField, bool sortByCaption = false,
                   const QList<QPair<QString, QString>>& flagColumns = {});
    // A fixed list of key and caption.
    void SetItems(const QList<QPair<QString, QString>>& items);
    void ReloadItems();
    void Reload();   // shows the field's value
    TMemTable* BoundTable() const override { return m_Table; }
    QString BoundField() const override { return m_Field; }
    // Runs after a choice went into the field.
    std::function<void(const QString& key)> OnChosen;

private:
    void Choose(int index);
    QPointer<TMemTable> m_Table;
    QString m_Field;
    QPointer<TMemTable> m_Lookup;
    QString m_KeyField;
    QString m_CaptionField;
    bool m_Sort = false;
    QList<QPair<QString, QString>> m_FlagColumns;
    QList<QPair<QString, QString>> m_Fixed;
    bool m_Loading = false;
};

// Writes one value into a field of the table's current row, putting a browsing row into edit
// state and posting it again.
void WriteField(TMemTable& table, const QString& field, const QVariant& value);

// The table has a row for an editor to write into. An editor never writes into a table without
// one: editing an empty table would add a row nobody asked for.
bool HasCurrentRow(const TMemTable* table);
