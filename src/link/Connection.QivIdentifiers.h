#pragma once
// The identifiers of a connection through a QIV alarm server, derived from the QIV group the
// installer types and the module's three hex digits.

#include <QString>

#include <cstdint>

struct TQivIdentifiers {
    QString GroupCode;           // three upper-case hex digits
    uint32_t OwnIdentifier = 0;
    uint32_t ModuleIdentifier = 0;
};

// The module's part of a QIV identifier as an installer gives it: exactly three hex digits, in
// either letter case. The one check for it wherever an identifier is typed, chosen or received.
bool IsQivModuleIdentifier(const QString& text);

// The group code: "256" for a 21-character group beginning "100" (dashes removed), else from its
// first two hex digits as (16 - h2) * 16 + h1 when the group as stored begins with a digit or
// "A" to "F", else "000" (also when the cleaned group has fewer than two hex digits there).
QString QivGroupCode(const QString& group);

// With several remoters on one server each connection takes its own random identifier in
// 0x11001..0x11FFF; otherwise the group's fixed one ends in "FFE".
TQivIdentifiers MakeQivIdentifiers(const QString& group, const QString& moduleIdentifier, bool multiRemoter);
