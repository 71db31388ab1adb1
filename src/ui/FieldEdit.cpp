/*
 * Editors bound to one field of a TMemTable: a line edit, a check box and a combo box. Each
 * reloads from the current row when the table signals a row change or a reset. Each writes back
 * through Edit and Post when the table was browsing, cancelling on an exception and showing its
 * message over the editor's window. The guard flags m_Committing and m_Loading stop the signals a
 * write triggers from reloading over it. The line edit commits on Enter or on leaving, and the
 * combo box builds its items from fixed pairs followed by an optional lookup table.
 */
#include "FieldEdit.h"

#include "Base.h"
#include "Common.Messages.h"
#include "MessageDlg.h"

#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QRegularExpressionValidator>
#include <QStandardItemModel>
#include <QTreeView>

#include <algorithm>

namespace {
// A value the field refused: its message, with the editor's window as owner; a refusal that
// blocks holds the window's commands like a failed check does.
void ShowRefusal(QWidget* editor, const std::exception& e, bool blocks)
{
    QWidget* form = editor->window();
    TfrmMessageDlg::ShowError(form, QString::fromUtf8(e.what()));
    // Only a TfrmBase window gets the error flag; another window just shows the message.
    if (auto* base = dynamic_cast<TfrmBase*>(form); base && blocks)
        base->m_HasValidationError = true;
}
} // namespace

// A null, closed or empty table has no current row; the editors then reload instead of writing.
bool HasCurrentRow(const TMemTable* table) { return table && table->Active() && !table->IsEmpty(); }

void WriteField(TMemTable& table, const QString& field, const QVariant& value)
{
    // Only a browsing table is put in edit and posted here; a table already editing or inserting
    // keeps its state for its owner to post.
    const bool browsing = table.State() == TDataSetState::dsBrowse;
    if (browsing)
        table.Edit();
    try {
        table.FieldByName(field).SetValue(value);
    } catch (...) {
        if (browsing)
            table.Cancel();
        // The edit opened here is cancelled first, and the exception goes on to the caller, which
        // shows it.
        throw;
    }
    if (browsing)
        table.Post();
}

TFieldLineEdit::TFieldLineEdit(TMemTable* table, const QString& field, QWidget* parent)
    : QLineEdit(parent), m_Table(table), m_Field(field)
{
    // Example: field "USER_NAME" gives the object name "edtUSERNAME".
    setObjectName(QStringLiteral("edt") + QString(field).remove(QLatin1Char('_')).remove(QLatin1Char('.')));
    Reload();
    if (table) {
        connect(table, &TMemTable::RowChanged, this, [this](int, int) {
            // Unmodified text follows the row; typed text and the editor's own post are left
            // alone.
            if (!isModified() && !m_Committing)
                Reload();
        });
        // Opened or filled anew: what the editor held belonged to the rows that are gone, a
        // refused value included. Only text being typed right now stays.
        connect(table, &TMemTable::Reset, this, [this] {
            if (!m_Committing && !(hasFocus() && isModified() && !m_Failed))
                Reload();
        });
    }
    connect(this, &QLineEdit::textEdited, this, [this](const QString& text) {
        // Pasted text loses the characters the editor refuses, as typed text does.
        QString wanted = m_Upper ? text.toUpper() : text;
        for (const QChar c : std::as_const(m_Forbidden))
            wanted.remove(c);
        if (wanted == text)
            return;
        // Removed characters shorten the text, so the cursor is clamped to the new length.
        const int pos = std::min(cursorPosition(), int(wanted.size()));
        setText(wanted);
        setCursorPosition(pos);
        // setText clears the modified flag, so it is set again for Commit to see a change.
        setModified(true);
    });
    connect(this, &QLineEdit::returnPressed, this, [this] { Commit(); });
}

void TFieldLineEdit::SetMask(const QString& pattern)
{
    // Anchored, so the whole text must match at commit; an empty pattern clears the mask.
    m_Mask = pattern.isEmpty() ? QRegularExpression()
                               : QRegularExpression(QRegularExpression::anchoredPattern(pattern),
                                                    QRegularExpression::CaseInsensitiveOption);
}

void TFieldLineEdit::SetPattern(const QString& pattern)
{
    SetMask(pattern);
    // The validator limits what can be typed, while the mask is checked again by Commit.
    setValidator(new QRegularExpressionValidator(
        QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption), this));
}

bool TFieldLineEdit::MaskAccepts(const QString& text) const
{
    // Empty text and an invalid or empty mask always pass.
    return text.isEmpty() || !m_Mask.isValid() || m_Mask.pattern().isEmpty() || m_Mask.match(text).hasMatch();
}

void TFieldLineEdit::Reload()
{
    if (!m_Table || !m_Table->FindField(m_Field))
        return;
    const QString value = m_Table->FieldByName(m_Field).AsString();
    // The text is set only when it differs, so the cursor and selection survive a reload of the
    // same value.
    if (value != text())
        setText(value);
    setModified(false);
    m_Failed = false;
}

bool TFieldLineEdit::Commit()
{
    // The message of a check takes the focus away; that is no second leaving of the editor.
    if (m_Committing)
        return !m_Failed;
    // An unbound editor always reports success.
    if (!m_Table || !m_Table->FindField(m_Field))
        return true;
    if (!HasCurrentRow(m_Table)) {
        Reload();
        return true;
    }
    const QString value = text();
    // Example: text retyped back to the stored value is not changed, so nothing is written.
    const bool changed = isModified() && value != m_Table->FieldByName(m_Field).AsString();
    // A refused text still in the editor is checked again even when unchanged.
    if (!changed && !m_Failed)
        return true;
    m_Committing = true;
    if (Normalize) {
        const QString normal = Normalize(value);
        // A changed normal form goes into the editor and is committed by a fresh call;
        // m_Committing is cleared first so that call is not cut short.
        if (normal != value) {
            setText(normal);
            setModified(true);
            m_Committing = false;
            return Commit();
        }
    }
    // A mask refusal skips Validate and hands the text to OnMaskRefused.
    bool ok = MaskAccepts(value);
    if (!ok) {
        if (OnMaskRefused)
            OnMaskRefused(value);
    } else if (Validate) {
        ok = Validate(value);
    }
    if (ok) {
        const bool browsing = m_Table->State() == TDataSetState::dsBrowse;
        try {
            if (browsing)
                m_Table->Edit();
            m_Table->FieldByName(m_Field).SetAsString(value);
            if (browsing)
                m_Table->Post();
            setModified(false);
        } catch (const std::exception& e) {
            // The row stays as it was; the refused text stays in the editor, selected.
            if (browsing && m_Table->State() == TDataSetState::dsEdit)
                m_Table->Cancel();
            ok = false;
            selectAll();
            ShowRefusal(this, e, m_RefusalBlocks);
        }
    } else {
        selectAll();
    }
    // Kept so the next Commit retries a refused text even if it is unchanged.
    m_Failed = !ok;
    m_Committing = false;
    // Reports every check that got this far, passed or failed; the early returns above skip it.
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
    // Only single-character keys are dropped; shortcuts pass, and pasted text is filtered on
    // textEdited.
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
        // m_Loading stops the setChecked in Reload from writing the value back.
        if (m_Loading || !m_Table || !m_Table->FindField(m_Field))
            return;
        if (HasCurrentRow(m_Table)) {
            const TField& f = m_Table->FieldByName(m_Field);
            try {
                // A boolean field gets a bool, and any other field gets 1 or 0.
                WriteField(*m_Table, m_Field, f.DataType() == TFieldType::ftBoolean ? QVariant(on) : QVariant(on ? 1 : 0));
            } catch (const std::exception& e) {
                ShowRefusal(this, e, false);
            }
        }
        // The box is then reset to the stored value, so a refused tick shows unticked again.
        Reload();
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

// ---------------------------------------------------------------------------------------------

TFieldComboBox::TFieldComboBox(TMemTable* table, const QString& field, QWidget* parent)
    : QComboBox(parent), m_Table(table), m_Field(field)
{
    setObjectName(QStringLiteral("cmb") + QString(field).remove(QLatin1Char('_')).remove(QLatin1Char('.')));
    setEditable(false);
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    if (table) {
        connect(table, &TMemTable::RowChanged, this, [this] { Reload(); });
        connect(table, &TMemTable::Reset, this, [this] { Reload(); });
        connect(table, &TMemTable::CurrentChanged, this, [this] { Reload(); });
    }
    connect(this, &QComboBox::activated, this, [this](int index) { Choose(index); });
}

void TFieldComboBox::SetLookup(TMemTable* lookup, const QString& keyField, const QString& captionField, bool sortByCaption,
                               const QList<QPair<QString, QString>>& flagColumns)
{
    m_Lookup = lookup;
    m_KeyField = keyField;
    m_CaptionField = captionField;
    m_Sort = sortByCaption;
    m_FlagColumns = flagColumns;
    if (lookup) {
        // Any change to the lookup table rebuilds all items.
        const auto reload = [this] { ReloadItems(); };
        connect(lookup, &TMemTable::Reset, this, reload);
        connect(lookup, &TMemTable::RowsInserted, this, reload);
        connect(lookup, &TMemTable::RowsRemoved, this, reload);
        connect(lookup, &TMemTable::RowChanged, this, reload);
    }
    if (!flagColumns.isEmpty()) {
        // The flags of an entry show as columns with headers in the drop-down.
        auto* view = new QTreeView(this);
        view->setRootIsDecorated(false);
        view->setItemsExpandable(false);
        view->setAllColumnsShowFocus(true);
        view->header()->setStretchLastSection(false);
        view->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
        setView(view);
    }
    ReloadItems();
}

void TFieldComboBox::SetItems(const QList<QPair<QString, QString>>& items)
{
    m_Fixed = items;
    ReloadItems();
}

void TFieldComboBox::ReloadItems()
{
    m_Loading = true;
    auto* model = qobject_cast<QStandardItemModel*>(this->model());
    if (!model) {
        model = new QStandardItemModel(this);
        // The standard model is reused after the first call, so later reloads only clear it.
        setModel(model);   // the combo box deletes its own previous model
    }
    model->clear();
    // Fixed entries come first and lookup rows follow them.
    QList<QPair<QString, QString>> entries = m_Fixed;
    QList<QList<bool>> flags;
    if (m_Lookup && m_Lookup->Active() && m_Lookup->FindField(m_KeyField) && m_Lookup->FindField(m_CaptionField)) {
        const int keyIndex = m_Lookup->FieldByName(m_KeyField).Index();
        const int captionIndex = m_Lookup->FieldByName(m_CaptionField).Index();
        QList<int> flagIndexes;
        for (const auto& [name, header] : std::as_const(m_FlagColumns))
            flagIndexes << (m_Lookup->FindField(name) ? m_Lookup->FieldByName(name).Index() : -1);
        QList<std::pair<QPair<QString, QString>, QList<bool>>> rows;
        for (int r = 0; r < m_Lookup->RecordCount(); ++r) {
            QList<bool> f;
            for (int i : std::as_const(flagIndexes))
                f << (i >= 0 && m_Lookup->RowValue(r, i).toBool());
            rows.append({{m_Lookup->RowValue(r, keyIndex).toString(), m_Lookup->RowValue(r, captionIndex).toString()}, f});
        }
        if (m_Sort)
            std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
                return QString::localeAwareCompare(a.first.second, b.first.second) < 0;
            });
        for (const auto& [entry, f] : std::as_const(rows)) {
            entries << entry;
            flags << f;
        }
    }
    // The empty first header sits over the caption column.
    QStringList headers{QString()};
    for (const auto& [name, header] : std::as_const(m_FlagColumns))
        headers << Msg(header);
    model->setColumnCount(int(headers.size()));
    model->setHorizontalHeaderLabels(headers);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        QList<QStandardItem*> row;
        auto* caption = new QStandardItem(entries[i].second);
        // The key is stored under UserRole, where Reload and Choose find it.
        caption->setData(entries[i].first, Qt::UserRole);
        row << caption;
        for (qsizetype c = 0; c < m_FlagColumns.size(); ++c) {
            auto* check = new QStandardItem();
            // Shows the flag only; the user cannot toggle it.
            check->setCheckable(false);
            check->setData(flags.value(i).value(c) ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
            check->setTextAlignment(Qt::AlignCenter);
            row << check;
        }
        model->appendRow(row);
    }
    setModelColumn(0);
    if (auto* tree = qobject_cast<QTreeView*>(view()))
        tree->setHeaderHidden(m_FlagColumns.isEmpty());
    // At least 10 items are visible; e.g. 25 entries show all 25.
    setMaxVisibleItems(std::max(10, int(entries.size())));
    // Cleared before Reload, which returns at once while m_Loading is set.
    m_Loading = false;
    Reload();
}

void TFieldComboBox::Reload()
{
    if (m_Loading || !m_Table || !m_Table->FindField(m_Field))
        return;
    m_Loading = true;
    // Index -1 shows no selection when there is no current row or the key is not in the list.
    setCurrentIndex(HasCurrentRow(m_Table) ? findData(m_Table->FieldByName(m_Field).AsString(), Qt::UserRole) : -1);
    m_Loading = false;
}

void TFieldComboBox::Choose(int index)
{
    // activated fires only on a user choice; index -1 and reloads are ignored.
    if (m_Loading || index < 0 || !m_Table || !m_Table->FindField(m_Field))
        return;
    if (!HasCurrentRow(m_Table)) {
        Reload();
        return;
    }
    const QString key = itemData(index, Qt::UserRole).toString();
    // An unchanged key writes nothing, but Reload and OnChosen still run.
    if (key != m_Table->FieldByName(m_Field).AsString()) {
        m_Loading = true;
        try {
            WriteField(*m_Table, m_Field, key);
        } catch (const std::exception& e) {
            // Cleared before Reload, or Reload would skip restoring the stored value.
            m_Loading = false;
            Reload();
            ShowRefusal(this, e, false);
            return;
        }
        m_Loading = false;
    }
    // The field's handlers may have put another value back (the operator search entry).
    Reload();
    if (OnChosen)
        OnChosen(key);
}
