/*
 * Provides the shared building blocks of the settings pages: input rules in PageRules, TEditorRows
 * for caption and editor rows in a two-column grid, and TSettingsPageBase. TSettingsPageBase puts
 * a scrolling content widget in the page body and creates groups and bound editors inside it.
 * Labels and buttons carry caption, tip and unit constants as properties, and Localize later finds
 * them under the content widget and fills in their texts. Localize, BoundEditors and FirstFocus
 * all search only below m_Content, so widgets built elsewhere are outside their reach.
 */
#include "Page.Editors.h"

#include "Common.Messages.h"
#include "Main.h"
#include "MessageDlg.h"

#include <QGridLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace PageRules {
// Each octet accepts 0 to 255 with optional leading zeros; for example, 255 or 010 match, but 256
// does not. The pattern itself is unanchored, and IsIPv4 anchors it to the whole text.
const char* const IpPattern =
    "((25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\.){3}(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)";

bool IsIPv4(const QString& text)
{
    static const QRegularExpression re(QRegularExpression::anchoredPattern(QLatin1String(IpPattern)));
    return re.match(text).hasMatch();
}

bool AesKeyAcceptable(const QString& text)
{
    // Up to 16 characters of any kind pass. Anything longer must be exactly 32 hex digits, so 17
    // characters fail and 32 hex digits pass.
    if (text.size() <= 16)
        return true;
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{32}$"));
    return hex.match(text).hasMatch();
}
} // namespace PageRules

// ---------------------------------------------------------------------------------------------

TEditorRows::TEditorRows(QWidget* group) : m_Grid(new QGridLayout(group))
{
    // Column 0 holds captions at least 150 pixels wide; column 1 takes all extra width.
    m_Grid->setColumnStretch(1, 1);
    m_Grid->setColumnMinimumWidth(0, 150);
    m_Grid->setHorizontalSpacing(8);
}

QLabel* TEditorRows::Add(const QString& captionConstant, QWidget* editor, const QList<QWidget*>& trailing)
{
    // Without a caption constant, column 0 stays empty and null is returned.
    QLabel* label = nullptr;
    if (!captionConstant.isEmpty()) {
        label = new QLabel(m_Grid->parentWidget());
        label->setProperty("captionConstant", captionConstant);
        label->setBuddy(editor);
        m_Grid->addWidget(label, m_Row, 0);
    }
    // The editor and what belongs to it (unit, tip button) stay together; an editor of limited
    // width leaves the rest of the row empty.
    auto* box = new QHBoxLayout();
    box->setSpacing(4);
    // For example, a Number editor capped by setMaximumWidth gets stretch 0 and a trailing
    // stretch, while a free text editor gets stretch 1.
    const bool limited = editor->maximumWidth() < QWIDGETSIZE_MAX;
    box->addWidget(editor, limited ? 0 : 1);
    for (QWidget* w : trailing)
        box->addWidget(w);
    if (limited)
        box->addStretch(1);
    m_Grid->addLayout(box, m_Row, 1);
    // m_Row is shared with AddWide, so rows are numbered in the order of all calls to either.
    ++m_Row;
    return label;
}

void TEditorRows::SetRowVisible(int row, bool visible)
{
    // Only columns 0 and 1 are examined. In a nested layout only its direct widgets are toggled,
    // so stretch items are left alone.
    for (int c = 0; c < 2; ++c) {
        QLayoutItem* item = m_Grid->itemAtPosition(row, c);
        if (!item)
            continue;
        if (QWidget* w = item->widget())
            w->setVisible(visible);
        else if (QLayout* l = item->layout())
            for (int i = 0; i < l->count(); ++i)
                if (QWidget* w = l->itemAt(i)->widget())
                    w->setVisible(visible);
    }
}

void TEditorRows::AddWide(QWidget* widget)
{
    // Spans both columns; Appids uses it for the separator line.
    m_Grid->addWidget(widget, m_Row, 0, 1, 2);
    ++m_Row;
}

// ---------------------------------------------------------------------------------------------

TSettingsPageBase::TSettingsPageBase(TPage page, TfrmMain& main) : TMainPage(page, main)
{
    // Long pages scroll instead of squeezing their groups.
    m_Scroll = new QScrollArea(this);
    // The resizable scroll area makes the content widget follow the viewport width, so groups keep
    // their natural height and the page scrolls.
    m_Scroll->setObjectName(QStringLiteral("scrollBody"));
    m_Scroll->setWidgetResizable(true);
    m_Scroll->setFrameShape(QFrame::NoFrame);
    m_Content = new QWidget(m_Scroll);
    m_Content->setObjectName(QStringLiteral("body"));
    m_ContentLayout = new QVBoxLayout(m_Content);
    m_ContentLayout->setContentsMargins(0, 0, 4, 0);
    m_Scroll->setWidget(m_Content);
    Body()->addWidget(m_Scroll, 1);
}

TLayoutGroup* TSettingsPageBase::AddGroup(const QString& captionConstant, bool foldable, QLayout* into)
{
    auto* group = new TLayoutGroup(captionConstant, foldable, m_Content);
    // The object name is lg plus the caption constant, for example lgGroupAppidPermissions. into
    // places the group in another layout, such as a page column; otherwise it goes in the content
    // layout.
    group->setObjectName(QStringLiteral("lg") + captionConstant);
    (into ? into : static_cast<QLayout*>(m_ContentLayout))->addWidget(group);
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(8, 4, 8, 6);
    // Each group gets one direct child named body, which GroupBody finds and pages lay their
    // editors into.
    auto* body = new QWidget(group);
    body->setObjectName(QStringLiteral("body"));
    layout->addWidget(body);
    return group;
}

QWidget* TSettingsPageBase::GroupBody(TLayoutGroup* group)
{
    // Searches direct children only, so a nested widget also named body does not match; returns
    // null for a group built without such a child.
    return group->findChild<QWidget*>(QStringLiteral("body"), Qt::FindDirectChildrenOnly);
}

QLabel* TSettingsPageBase::Caption(const QString& constant, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setProperty("captionConstant", constant);
    return label;
}

QToolButton* TSettingsPageBase::TipButton(const QString& actionName, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(actionName);
    button->setAutoRaise(true);
    button->setIcon(style()->standardIcon(QStyle::SP_MessageBoxQuestion));
    button->setIconSize(QSize(16, 16));
    button->setFocusPolicy(Qt::NoFocus);
    // The tip constant is Tip plus the action name minus its first three characters. For example,
    // actIccidLock gives TipIccidLock, and Localize then reads TipIccidLock and TipIccidLockText.
    button->setProperty("tipConstant", QStringLiteral("Tip") + actionName.mid(3));
    return button;
}

QLabel* TSettingsPageBase::Unit(const QString& constant, QWidget* parent)
{
    QLabel* label = Caption(constant, parent);
    // A unit label is shown without the colon that Localize appends to other captions.
    label->setProperty("unit", true);
    return label;
}

void TSettingsPageBase::Localize()
{
    TMainPage::Localize();
    // Labels get the message for their constant plus a colon, and unit labels get it without one.
    // Buttons get their caption text and an HTML tooltip with a bold title over the body text,
    // both escaped.
    for (QLabel* l : m_Content->findChildren<QLabel*>()) {
        const QString constant = l->property("captionConstant").toString();
        if (constant.isEmpty())
            continue;
        l->setText(l->property("unit").toBool() ? Msg(constant) : Msg(constant) + QStringLiteral(":"));
    }
    for (QAbstractButton* b : m_Content->findChildren<QAbstractButton*>()) {
        const QString caption = b->property("captionConstant").toString();
        if (!caption.isEmpty())
            b->setText(Msg(caption));
        const QString tip = b->property("tipConstant").toString();
        if (!tip.isEmpty())
            b->setToolTip(QStringLiteral("<b>") + Msg(tip).toHtmlEscaped() + QStringLiteral("</b><br>")
                          + Msg(tip + QStringLiteral("Text")).toHtmlEscaped());
    }
    TfrmBase::PrepareLayoutGroups(this);
}

QList<TBoundEditor*> TSettingsPageBase::BoundEditors() const
{
    QList<TBoundEditor*> out;
    // dynamic_cast keeps only widgets that are also bound editors, in the order findChildren
    // returns them.
    for (QWidget* w : m_Content->findChildren<QWidget*>())
        if (auto* e = dynamic_cast<TBoundEditor*>(w))
            out << e;
    return out;
}

QWidget* TSettingsPageBase::FirstFocus() const
{
    // Walks the focus chain from the content widget and stops at the first widget outside it.
    // Returns the first visible, enabled, tab-focusable bound editor, or null.
    for (QWidget* w = m_Content->nextInFocusChain(); w && w != m_Content; w = w->nextInFocusChain()) {
        if (!m_Content->isAncestorOf(w))
            break;
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && dynamic_cast<TBoundEditor*>(w))
            return w;
    }
    return nullptr;
}

void TSettingsPageBase::Refuse(const QString& messageConstant, bool blocks)
{
    TfrmMessageDlg::ShowError(&m_Main, Msg(messageConstant));
    // A blocking refusal sets the main form's validation error flag; nothing here clears it.
    if (blocks)
        m_Main.m_HasValidationError = true;
}

void TSettingsPageBase::Rule(TFieldLineEdit* editor, std::function<bool(const QString&)> wrong, const QString& messageConstant,
                             bool blocks)
{
    // The same message serves a mask refusal while typing and a failed Validate. wrong returns
    // true for bad text, and Validate then returns false.
    editor->SetRefusalBlocks(blocks);
    editor->OnMaskRefused = [this, messageConstant, blocks](const QString&) { Refuse(messageConstant, blocks); };
    editor->Validate = [this, wrong = std::move(wrong), messageConstant, blocks](const QString& text) {
        if (!wrong(text))
            return true;
        Refuse(messageConstant, blocks);
        return false;
    };
}

TFieldLineEdit* TSettingsPageBase::FreeText(TMemTable* table, const QString& field, QWidget* parent)
{
    auto* e = new TFieldLineEdit(table, field, parent);
    // Command separators are forbidden in free text. The length is capped at the field's size only
    // when the table has the field with a positive size.
    e->SetForbiddenCharacters(kCommandSeparators);
    if (const TField* f = table ? table->FindField(field) : nullptr; f && f->Size() > 0)
        e->setMaxLength(f->Size());
    return e;
}

void TSettingsPageBase::Secret(TFieldLineEdit* editor)
{
    // Masked at all times, and edited like any text. A mask that shows the text only while it is
    // typed clears the whole text at the first key (Escape, Backspace, a letter): a stray key
    // emptied the stored secret, and no single character could be put right.
    editor->setEchoMode(QLineEdit::Password);
}

TFieldLineEdit* TSettingsPageBase::Pattern(TMemTable* table, const QString& field, const QString& pattern, QWidget* parent)
{
    auto* e = new TFieldLineEdit(table, field, parent);
    e->SetPattern(pattern);
    return e;
}

TFieldLineEdit* TSettingsPageBase::Number(TMemTable* table, const QString& field, int minimum, int maximum, int digits,
                                          QWidget* parent, bool filterKeys)
{
    auto* e = new TFieldLineEdit(table, field, parent);
    e->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    e->setMaxLength(digits);
    // With key filtering only digits pass. Without it, signs, commas, points and exponents can be
    // typed, and Normalize settles the value.
    if (filterKeys) {
        TfrmBase::FilterNumberKeys(e);
        e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), e));
    } else {
        e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[-0-9,.eE]*")), e));
    }
    // Normalize passes the text through ValidateNumber with this editor's limits and shows the
    // result as a plain number.
    e->Normalize = [minimum, maximum](const QString& text) {
        return QString::number(TfrmBase::ValidateNumber(text, minimum, maximum));
    };
    // Wide enough for the digits, no wider: the unit stays beside the number.
    e->setMaximumWidth(e->fontMetrics().horizontalAdvance(QLatin1Char('0')) * (digits + 1) + 24);
    return e;
}

TFieldComboBox* TSettingsPageBase::List(TMemTable* table, const QString& field, QWidget* parent)
{
    return new TFieldComboBox(table, field, parent);
}

TFieldCheckBox* TSettingsPageBase::Check(TMemTable* table, const QString& field, const QString& captionConstant, QWidget* parent)
{
    auto* c = new TFieldCheckBox(table, field, parent);
    // The caption is stored as a property, so Localize sets the box's text along with the other
    // captions.
    c->setProperty("captionConstant", captionConstant);
    return c;
}
