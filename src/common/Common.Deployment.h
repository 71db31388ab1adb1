#pragma once
// Keys, passwords and shared constants of a deployment. They are settings, not code: the
// installed ".common" file carries them in its "Deployment" section and they are read once at
// start; the built-in values below are only the defaults of those settings. The simulator
// reads the same file. None of them is ever logged or shown.

#include <QByteArray>
#include <QHash>
#include <QString>

class TDeployment {
public:
    static constexpr const char* Section = "Deployment";

    // Ini key names in the "Deployment" section.
    static constexpr const char* kFieldKey = "Field.Key";                 // 32 hex digits, AES-128
    static constexpr const char* kPasswordKey = "Password.Key";           // 16 characters
    static constexpr const char* kPackagePassword = "Package.Password";
    static constexpr const char* kConfigFingerprint = "Config.Fingerprint"; // 32 hex digits
    static constexpr const char* kRelayClientKey = "Relay.Client.Key";    // 3 characters
    static constexpr const char* kRelayAddress = "Relay.Address";
    static constexpr const char* kRelayPort = "Relay.Port";
    static constexpr const char* kQivInitialKey = "QIV.Initial.Key";     // 32 hex digits
    static constexpr const char* kQivAuthContent = "QIV.Auth.Content";   // 10 hex digits (5 bytes)
    static constexpr const char* kQivCheckMask = "QIV.Check.Mask";       // 2 hex digits
    static constexpr const char* kKestrelChecksumStart = "Kestrel.Checksum.Start"; // 4 hex digits
    static constexpr const char* kKestrelKeyTail = "Kestrel.Key.Tail";   // 28 hex digits (14 bytes)
    static constexpr const char* kKestrelFiller = "Kestrel.Filler";      // 14 hex digits (7 bytes)
    static constexpr const char* kDefaultGroupPassword = "Default.Group.Password"; // 4 digits

    static TDeployment& Instance();

    // Reads the "Deployment" section of the given ini file over the defaults; keys the file does
    // not hold (or holds empty) keep their defaults. A missing file leaves every default. A value
    // that does not have its key's form (a key of the wrong length, a digit that is not hex) is
    // never padded or cut to fit: the key keeps its default, Load returns false and error names
    // each such key and the form it needs (never the value, which may be a secret).
    bool Load(const QString& commonIniFile, QString* error = nullptr);
    void ResetToDefaults();

    // Empty when value has the form the key needs, else what the form is ("32 hex digits").
    static QString CheckValue(const QString& key, const QString& value);

    QString Value(const char* key) const;
    QByteArray HexValue(const char* key) const;   // hex text decoded to bytes

    QByteArray FieldKey() const;      // 16 raw bytes
    QByteArray PasswordKey() const;   // 16 single-byte characters

    static QHash<QString, QString> Defaults();

private:
    TDeployment();
    QHash<QString, QString> m_Values;
};
