#include "Common.Deployment.h"

#include "Common.IniFile.h"

TDeployment& TDeployment::Instance()
{
    static TDeployment instance;
    return instance;
}

TDeployment::TDeployment() { ResetToDefaults(); }

QHash<QString, QString> TDeployment::Defaults()
{
    return {
        {kFieldKey, QStringLiteral("E1076B3FD24C8850A9D31E6B04C7F28E")},
        {kPasswordKey, QStringLiteral("7E20AC63D98E41C0")},
        {kPackagePassword, QStringLiteral("Hm3KwR8pLd2YvTq6NbZe")},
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

void TDeployment::Load(const QString& commonIniFile)
{
    ResetToDefaults();
    TIniFile ini(commonIniFile);
    for (auto it = m_Values.begin(); it != m_Values.end(); ++it) {
        const QString v = ini.ReadString(QLatin1String(Section), it.key());
        if (!v.isEmpty())
            it.value() = v;
    }
}

QString TDeployment::Value(const char* key) const { return m_Values.value(QLatin1String(key)); }

QByteArray TDeployment::HexValue(const char* key) const
{
    return QByteArray::fromHex(Value(key).toLatin1());
}

QByteArray TDeployment::FieldKey() const
{
    QByteArray k = HexValue(kFieldKey);
    k.resize(16, '\0');
    return k;
}

QByteArray TDeployment::PasswordKey() const { return Value(kPasswordKey).toLatin1(); }
