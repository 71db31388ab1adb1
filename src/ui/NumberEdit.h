#pragma once
// An editor for a whole number typed as digits: at most a given number of digits, the numeric
// key filter of the base form, and on leaving the value is held to its limits. A nullable
// editor may stay empty; any other turns an empty value into its lowest allowed number.

#include <QLineEdit>

#include <optional>

class TNumberEdit : public QLineEdit {
    Q_OBJECT
public:
    TNumberEdit(int minimum, int maximum, int maxDigits, bool nullable, QWidget* parent = nullptr);

    void SetNullable(bool nullable) { m_Nullable = nullable; }
    bool Nullable() const { return m_Nullable; }
    int Minimum() const { return m_Minimum; }
    int Maximum() const { return m_Maximum; }

    // The number shown; empty when nothing is typed.
    std::optional<int> Value() const;
    void SetValue(std::optional<int> value);
    // What leaving the editor does to its text (tests call it as a user leaving would).
    void Normalize();

signals:
    // The editor was left (or Return pressed) and its text normalised.
    void Left();

private:
    int m_Minimum;
    int m_Maximum;
    bool m_Nullable;
};
