#pragma once
// Text editors bound to one field of a TMemTable's current row (the settings record, a
// configuration row). The value goes into the field when the editor is left after a change and
// its checks pass; a refused value stays in the editor for correction and is not stored.
// The field's changes from elsewhere show at once while the user is not editing.

#include "Common.MemTable.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>

#include <functional>

class TFieldLineEdit : public QLineEdit {
    Q_OBJECT
public:
    TFieldLineEdit(TMemTable* table, const QString& field, QWidget* parent = nullptr);

    const QString& FieldName() const { return m_Field; }
    TMemTable* Table() const { return m_Table; }

    // The whole-value pattern (checked when the editor is left; empty always passes) and the
    // characters typed that are dropped at once.
    void SetMask(const QString& pattern);
    void SetForbiddenCharacters(const QString& characters) { m_Forbidden = characters; }
    void SetUpperCase(bool upper) { m_Upper = upper; }
    // A check after the mask: returns false to refuse the value (it shows its own message).
    std::function<bool(const QString& text)> Validate;
    // Runs when the mask refuses the value; returns whether the refusal blocks.
    std::function<void(const QString& text)> OnMaskRefused;
    // Runs after every check with its result (true: the value passed).
    std::function<void(bool ok)> OnChecked;

    bool MaskAccepts(const QString& text) const;
    // Stores a pending change: false when a check refused it. A value equal to the stored one,
    // typed or not, is not checked again unless the last check failed.
    bool Commit();
    bool LastCheckFailed() const { return m_Failed; }
    void Reload();   // shows the field's value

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
};

// A check box bound to a boolean field: the value goes in as soon as it is toggled.
class TFieldCheckBox : public QCheckBox {
    Q_OBJECT
public:
    TFieldCheckBox(TMemTable* table, const QString& field, QWidget* parent = nullptr);
    void Reload();

private:
    QPointer<TMemTable> m_Table;
    QString m_Field;
    bool m_Loading = false;
};
