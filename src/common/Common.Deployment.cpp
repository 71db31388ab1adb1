/*
 * Holds the deployment settings as one process-wide table of text values keyed by name, filled
 * with built-in defaults on construction and again at the start of every Load. Load overlays
 * non-empty values from one INI section, keeps the default wherever a value fails CheckValue, and
 * gathers the failures into one sorted message. The accessors read the table as text, as
 * hex-decoded bytes or as Latin-1 bytes.
 */
#include "Common.Deployment.h"

#include "Common.IniFile.h"

#include <QStringList>

#include <cctype>

TDeployment& TDeployment::Instance()
{
    // A function-local static, constructed once on the first call.
    static TDeployment instance;
    return instance;
}

TDeployment::TDeployment() { ResetToDefaults(); }

QHash<QString, QString> TDeployment::Defaults()
{
    return {
        {kFieldKey, QStringLiteral("E1076B3FD24C8850A9D31E6B04C7F28E")},
        {kPasswordKey, QStringLiteral("7E41AD229E9C6ECE")},
        {kPackagePassword, QStringLiteral("Hm8ThQ4hNo1SwWs8UqEn")},
        {kConfigFingerprint, QStringLiteral("5A0C7E19B3D24F6A8E51C09D7B3A2F64")},
        {kRelayClientKey, QStringLiteral("NVR")},
        {kRelayAddress, QStringLiteral("relay.novaset.example")},
        {kRelayPort, QStringLiteral("2020")},
        {kQivInitialKey, QStringLiteral("3C9A51E07D2B84F6A1C5093E6D7F28B4")},
        {kQivAuthContent, QStringLiteral("51A7C3E92D")},
        {kQivCheckMask, QStringLiteral("5A")},
        {kKestrelChecksumStart, QStringLiteral("1D0F")},
        {kKestrelKeyTail, QStringLiteral("6E2A9C41F05B37D8E4A1C97B30F2")},
        {kKestrelFiller, QStringLiteral("A55A3CC3966900")},
        {kDefaultGroupPassword, QStringLiteral("1234")},
    };
}

void TDeployment::ResetToDefaults() { m_Values = Defaults(); }

// Returns an empty text when the value is accepted, else the form it must have. Keys in neither
// the table nor the port check accept any text.
QString TDeployment::CheckValue(const QString& key, const QString& value)
{
    struct TForm {
        const char* Key;
        int Length;
        bool Hex;
    };
    // Keys are fixed-size binary values or texts: a wrong length is a damaged setting, not one
    // to pad or cut.
    static const TForm forms[] = {
        {kFieldKey, 32, true},          {kPasswordKey, 16, false},      {kConfigFingerprint, 32, true},
        {kRelayClientKey, 3, false},    {kQivInitialKey, 32, true},     {kQivAuthContent, 10, true},
        {kQivCheckMask, 2, true},       {kKestrelChecksumStart, 4, true}, {kKestrelKeyTail, 28, true},
        {kKestrelFiller, 14, true},
    };
    for (const TForm& f : forms) {
        if (key != QLatin1String(f.Key))
            continue;
        // Lengths are exact, so a field key of 31 or 33 hex digits is refused rather than padded
        // or cut.
        bool good = value.size() == f.Length;
        for (const QChar c : value)
            good = good && (f.Hex ? c.unicode() < 0x80 && std::isxdigit(c.unicode()) != 0 : c.unicode() >= 0x20 && c.unicode() < 0x7F);
        if (good)
            return QString();
        return f.Hex ? QStringLiteral("%1 hex digits").arg(f.Length)
                     : QStringLiteral("%1 printable ASCII characters").arg(f.Length);
    }
    if (key == QLatin1String(kRelayPort)) {
        bool isNumber = false;
        // Text that is not a whole number, such as "80a", fails toInt, and 0 is out of range as
        // well.
        const int port = value.toInt(&isNumber);
        return isNumber && port >= 1 && port <= 65535 ? QString() : QStringLiteral("a port number from 1 to 65535");
    }
    return QString();
}

bool TDeployment::Load(const QString& commonIniFile, QString* error)
{
    // Resetting first makes a key missing from this file fall back to its default, not to an
    // earlier load's value.
    ResetToDefaults();
    TIniFile ini(commonIniFile);
    QStringList problems;
    // Only keys already in the table are read, so other entries in the section are ignored.
    for (auto it = m_Values.begin(); it != m_Values.end(); ++it) {
        const QString v = ini.ReadString(QLatin1String(Section), it.key());
        // An absent or blank entry keeps the default.
        if (v.isEmpty())
            continue;
        const QString form = CheckValue(it.key(), v);
        if (!form.isEmpty()) {
            problems << QStringLiteral("\"%1\" must be %2").arg(it.key(), form);
            // A refused value keeps its default, so the table stays usable even though Load
            // returns false.
            continue;
        }
        it.value() = v;
    }
    if (problems.isEmpty())
        return true;
    // QHash order is unspecified; sorting keeps the message the same from run to run.
    problems.sort();
    if (error)
        *error = QStringLiteral("Section \"%1\" of %2: %3.").arg(QLatin1String(Section), commonIniFile, problems.join(QStringLiteral("; ")));
    return false;
}

QString TDeployment::Value(const char* key) const { return m_Values.value(QLatin1String(key)); }

QByteArray TDeployment::HexValue(const char* key) const
{
    return QByteArray::fromHex(Value(key).toLatin1());
}

QByteArray TDeployment::FieldKey() const
{
    // Always 16 bytes: Load keeps only a value of 32 hex digits.
    return HexValue(kFieldKey);
}

// A value taken from the file is 16 printable ASCII characters, so 16 bytes, as many as CheckedKey
// requires.
QByteArray TDeployment::PasswordKey() const { return Value(kPasswordKey).toLatin1(); }
