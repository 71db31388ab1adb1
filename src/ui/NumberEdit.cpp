/*
 * Builds the number editor on a plain line edit. A validator and a length cap keep the text to
 * digits. Leaving the editor normalises the text and then emits Left. Value and SetValue convert
 * between the text and an optional int, with empty text standing for no value.
 */
#include "NumberEdit.h"

#include "Base.h"

#include <QRegularExpressionValidator>

TNumberEdit::TNumberEdit(int minimum, int maximum, int maxDigits, bool nullable, QWidget* parent)
    : QLineEdit(parent), m_Minimum(minimum), m_Maximum(maximum), m_Nullable(nullable)
{
    setMaxLength(maxDigits);
    // With maxDigits 3 the pattern is \d{0,3}, so a sign or a fourth digit is refused while
    // typing.
    setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,%1}").arg(maxDigits)), this));
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    TfrmBase::FilterNumberKeys(this);
    // A digit-wide editor: room for the digits and the frame, no more.
    setMaximumWidth(fontMetrics().horizontalAdvance(QString(maxDigits + 2, QLatin1Char('0'))) + 16);
    connect(this, &QLineEdit::editingFinished, this, [this] {
        Normalize();
        emit Left();
    });
}

std::optional<int> TNumberEdit::Value() const
{
    bool ok = false;
    const int v = text().trimmed().toInt(&ok);
    return ok ? std::optional<int>(v) : std::nullopt;
}

void TNumberEdit::SetValue(std::optional<int> value)
{
    setText(value ? QString::number(*value) : QString());
}

void TNumberEdit::Normalize()
{
    if (text().trimmed().isEmpty()) {
        if (m_Nullable) {
            clear();
            return;
        }
        setText(QString::number(TfrmBase::ValidateNumber(QString(), m_Minimum, m_Maximum, false)));
        return;
    }
    const int v = TfrmBase::ValidateNumber(text(), m_Minimum, m_Maximum, m_Nullable);
    // The text is compared with the plain form of the returned number, so leading zeros or spaces
    // also cause a rewrite even when the number itself is kept.
    if (text() != QString::number(v))
        setText(QString::number(v));
}
