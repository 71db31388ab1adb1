#include "FieldEdit.h"

#include <QFocusEvent>
#include <QKeyEvent>

TFieldLineEdit::TFieldLineEdit(TMemTable* table, const QString& field, QWidget* parent)
    : QLineEdit(parent), m_Table(table), m_Field(field)
{
    setObjectName(QStringLiteral("edt") + QString(field).remove(QLatin1Char('_')).remove(QLatin1Char('.')));
    Reload();
    if (table) {
        connect(table, &TMemTable::RowChanged, this, [this](int, int) {
            if (!isModified() && !m_Committing)
                Reload();
        });
        connect(table, &TMemTable::Reset, this, [this] {
            if (!isModified())
                Reload();
        });
    }
    connect(this, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (!m_Upper || text == text.toUpper())
            return;
        const int pos = cursorPosition();
        setText(text.toUpper());
        setCursorPosition(pos);
        setModified(true);
    });
    connect(this, &QLineEdit::returnPressed, this, [this] { Commit(); });
}

void TFieldLineEdit::SetMask(const QString& pattern)
{
    m_Mask = pattern.isEmpty() ? QRegularExpression()
                               : QRegularExpression(QRegularExpression::anchoredPattern(pattern),
                                                    QRegularExpression::CaseInsensitiveOption);
}

bool TFieldLineEdit::MaskAccepts(const QString& text) const
{
    return text.isEmpty() || !m_Mask.isValid() || m_Mask.pattern().isEmpty() || m_Mask.match(text).hasMatch();
}

void TFieldLineEdit::Reload()
{
    if (!m_Table || !m_Table->FindField(m_Field))
        return;
    const QString value = m_Table->FieldByName(m_Field).AsString();
    if (value != text())
        setText(value);
    setModified(false);
}

bool TFieldLineEdit::Commit()
{
    // The message of a check takes the focus away; that is no second leaving of the editor.
    if (m_Committing)
        return !m_Failed;
    if (!m_Table || !m_Table->FindField(m_Field))
        return true;
    const QString value = text();
    const bool changed = isModified() && value != m_Table->FieldByName(m_Field).AsString();
    if (!changed && !m_Failed)
        return true;
    m_Committing = true;
    bool ok = MaskAccepts(value);
    if (!ok) {
        if (OnMaskRefused)
            OnMaskRefused(value);
    } else if (Validate) {
        ok = Validate(value);
    }
    if (ok) {
        try {
            const bool browsing = m_Table->State() == TDataSetState::dsBrowse;
            if (browsing)
                m_Table->Edit();
            m_Table->FieldByName(m_Field).SetAsString(value);
            if (browsing)
                m_Table->Post();
            setModified(false);
        } catch (const std::exception&) {
            ok = false;
        }
    } else {
        selectAll();
    }
    m_Failed = !ok;
    m_Committing = false;
    if (OnChecked)
        OnChecked(ok);
    return ok;
}

void TFieldLineEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // A message shown by a check takes the focus too; that is not the user leaving the editor.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        Commit();
}

void TFieldLineEdit::keyPressEvent(QKeyEvent* event)
{
    const QString t = event->text();
    if (!m_Forbidden.isEmpty() && t.size() == 1 && m_Forbidden.contains(t[0]))
        return;
    QLineEdit::keyPressEvent(event);
}

TFieldCheckBox::TFieldCheckBox(TMemTable* table, const QString& field, QWidget* parent)
    : QCheckBox(parent), m_Table(table), m_Field(field)
{
    setObjectName(QStringLiteral("chk") + QString(field).remove(QLatin1Char('_')).remove(QLatin1Char('.')));
    Reload();
    if (table) {
        connect(table, &TMemTable::RowChanged, this, [this] { Reload(); });
        connect(table, &TMemTable::Reset, this, [this] { Reload(); });
    }
    connect(this, &QCheckBox::toggled, this, [this](bool on) {
        if (m_Loading || !m_Table || !m_Table->FindField(m_Field))
            return;
        const bool browsing = m_Table->State() == TDataSetState::dsBrowse;
        if (browsing)
            m_Table->Edit();
        m_Table->FieldByName(m_Field).SetAsBoolean(on);
        if (browsing)
            m_Table->Post();
    });
}

void TFieldCheckBox::Reload()
{
    if (!m_Table || !m_Table->FindField(m_Field))
        return;
    m_Loading = true;
    setChecked(m_Table->FieldByName(m_Field).AsBoolean());
    m_Loading = false;
}
