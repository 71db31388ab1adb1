// Properties: configuration items, the special keys, the status snapshot.
#include "Sim.Module.h"
#include "Sim.Module.Text.h"

#include <QDateTime>
#include <QSet>

using namespace SimModuleText;

namespace {

// The values of a status snapshot, in the order the module sends them.
const QStringList kStatusKeys = {
    QStringLiteral("RFP"),   QStringLiteral("DTS"),  QStringLiteral("FWv"),  QStringLiteral("HOOK"),
    QStringLiteral("REL1"),  QStringLiteral("IN1"),  QStringLiteral("IN2"),  QStringLiteral("IN3"),
    QStringLiteral("IN4"),   QStringLiteral("SIMID"), QStringLiteral("GUTM"), QStringLiteral("PWR"),
    QStringLiteral("ACT"),   QStringLiteral("GSMP"), QStringLiteral("TID"),  QStringLiteral("TPv"),
    QStringLiteral("TAST"),  QStringLiteral("S1S"),  QStringLiteral("S2S"),  QStringLiteral("sarm.01")};

// Configuration items the module keeps as numbers.
const QSet<QString> kIntegerConfig = {
    QStringLiteral("REM:IPR1.PORT"),  QStringLiteral("SYS:DATE.TZI"),   QStringLiteral("SYS:DATE.TZ"),
    QStringLiteral("SYS:DATE.DLEN"),  QStringLiteral("DEV:UCFG.LOCK"),  QStringLiteral("DEV:ACFG.RINF"),
    QStringLiteral("MDM1:CFG.NWS"),   QStringLiteral("GPRS:APN1.ICCL"), QStringLiteral("ESER:CFG.BAUD"),
    QStringLiteral("ESER:CFG.SB"),    QStringLiteral("ESER:CFG.PAR")};

// Keys that only take a value.
const QSet<QString> kWriteOnlyKeys = {
    QStringLiteral("PERM:AP1"), QStringLiteral("PERM:AP2"), QStringLiteral("PERM:APC1"), QStringLiteral("PERM:APC2"),
    QStringLiteral("REM:STOP"), QStringLiteral("REM:FRESET"), QStringLiteral("EVP:ASTOP"),
    QStringLiteral("FW:START"), QStringLiteral("FW:BMD5"), QStringLiteral("FW:FIN")};

}  // namespace

// Splits the key into a group name, a dot and a non-empty item name, then finds the first group in
// m_Config order holding that item. For example, "SYS:DATE.TZ" matches group "SYS:DATE", item
// "TZ". The outputs are written only on success.
bool TSimModule::FindConfig(const QString& key, int* group, int* item) const
{
    for (int g = 0; g < m_Config.size(); ++g) {
        const QString& name = m_Config[g].Name;
        // The size test keeps an item name of at least one character and keeps key[name.size()] in
        // range. The dot test stops a group whose name is the start of a longer one from matching.
        if (key.size() <= name.size() + 1 || !key.startsWith(name) || key[name.size()] != QLatin1Char('.'))
            continue;
        const QString itemName = key.mid(name.size() + 1);
        for (int i = 0; i < m_Config[g].Items.size(); ++i)
            if (m_Config[g].Items[i].first == itemName) {
                *group = g;
                *item = i;
                return true;
            }
    }
    return false;
}

// An unknown key gives an empty string, the same as an item set to empty.
QString TSimModule::ConfigValue(const QString& key) const
{
    int g = 0;
    int i = 0;
    return FindConfig(key, &g, &i) ? m_Config[g].Items[i].second : QString();
}

// An unknown key is ignored, so no item can be created here.
void TSimModule::SetConfigValue(const QString& key, const QString& value)
{
    int g = 0;
    int i = 0;
    if (FindConfig(key, &g, &i))
        m_Config[g].Items[i].second = value;
}

QString TSimModule::HwDescription() const
{
    // A negative Generation gives the type alone; Generation 3 appends "*#3".
    if (m_Scenario.Generation < 0)
        return m_Scenario.ModuleType;
    return m_Scenario.ModuleType + QStringLiteral("*#") + QString::number(m_Scenario.Generation);
}

// The count is padded to five digits, so two fixed keys start the text with "00002|". A key that
// ValueOf does not know contributes an empty value.
QString TSimModule::FcfgValue() const
{
    // A six-character header (entry count and '|'), then one "key=value$" per fixed parameter.
    QString text = QStringLiteral("%1|").arg(m_Locked.size(), 5, 10, QLatin1Char('0'));
    for (const QString& key : m_Locked) {
        QString v;
        ValueOf(key, &v);
        text += key + QLatin1Char('=') + v + QLatin1Char('$');
    }
    return text;
}

QString TSimModule::StatusValue(const QString& key) const
{
    // Uptime is in whole seconds since m_BootTime. IUTM and GUTM report 12 and 5 seconds less,
    // never below 0, so at 8 seconds they read 0 and 3.
    const qint64 up = std::chrono::duration_cast<std::chrono::seconds>(TClock::now() - m_BootTime).count();
    if (key == QLatin1String("DTS"))
        return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (key == QLatin1String("FWv"))
        return m_Firmware;
    if (key == QLatin1String("TID"))
        return m_Scenario.Uid;
    if (key == QLatin1String("TPv"))
        return QString(m_Scenario.ModuleType).replace(QLatin1Char('_'), QLatin1Char(' '));
    if (key == QLatin1String("SUTM"))
        return QString::number(up);
    if (key == QLatin1String("IUTM"))
        return QString::number(qMax<qint64>(0, up - 12));
    if (key == QLatin1String("GUTM"))
        return QString::number(qMax<qint64>(0, up - 5));
    // Total bytes both ways on the device link.
    if (key == QLatin1String("GTRA")) {
        const TSimLinkStats s = m_Device->Stats();
        return QString::number(s.BytesIn + s.BytesOut);
    }
    // The bare variant keeps only the first comma-separated field, so "1,2,3" becomes "1".
    if ((key == QLatin1String("S1S") || key == QLatin1String("S2S")) && m_Scenario.Variants.StationState == TSimVariants::stBare)
        return m_Status.value(key).section(QLatin1Char(','), 0, 0);
    // Every other key comes from m_Status, empty when absent.
    return m_Status.value(key);
}

// Splits the cleaned snapshot values between REM:STS1 and REM:STS2 by StatusChunk. Part 1 ends
// with "<cntd.>" when part 2 holds anything. A StatusChunk of zero or less puts everything in part
// 1 and leaves part 2 empty.
QString TSimModule::StatusReply(int part) const
{
    QStringList values;
    for (const QString& k : kStatusKeys)
        values << Clean(StatusValue(k));
    // The ssMid variant cuts the joined text at StatusChunk characters, even inside a value.
    if (m_Scenario.Variants.StatusSplit == TSimVariants::ssMid && m_Scenario.StatusChunk > 0) {
        const QString all = ValuesText(values);
        if (all.size() <= m_Scenario.StatusChunk)
            return part == 1 ? QStringLiteral("REM:STS1=") + all : QStringLiteral("REM:STS2=");
        return part == 1 ? QStringLiteral("REM:STS1=") + all.left(m_Scenario.StatusChunk) + QStringLiteral("<cntd.>")
                         : QStringLiteral("REM:STS2=") + all.mid(m_Scenario.StatusChunk);
    }
    int split = int(values.size());
    // Otherwise whole values are taken while each, counted as its length plus two, still fits.
    // With StatusChunk 10 and values of lengths 3 and 4, the first takes 5 and the second would
    // reach 11, so the split falls after one value. A first value that is too long leaves part 1
    // empty.
    if (m_Scenario.StatusChunk > 0) {
        int length = 0;
        split = 0;
        while (split < values.size() && length + values[split].size() + 2 <= m_Scenario.StatusChunk) {
            length += int(values[split].size()) + 2;
            ++split;
        }
    }
    if (part == 1) {
        QString text = QStringLiteral("REM:STS1=") + ValuesText(values.mid(0, split));
        if (split < values.size())
            text += QStringLiteral("<cntd.>");
        return text;
    }
    return QStringLiteral("REM:STS2=") + ValuesText(values.mid(split));
}

// Special keys are served from module state first, and write-only keys are reported as absent.
// Configuration items come next, then m_Properties. The return value tells whether the key is
// known.
bool TSimModule::ValueOf(const QString& key, QString* value) const
{
    // REM:STS1 and REM:STS2 drop their first nine characters, the "REM:STSn=" prefix, so only the
    // values remain. IPState:SRTime falls back to uptime modulo 86400 while no positive value has
    // been set.
    if (key == QLatin1String("ID:UID"))
        *value = m_Scenario.Uid;
    else if (key == QLatin1String("Version:HW_Description"))
        *value = HwDescription();
    else if (key == QLatin1String("VARN:FCFF"))
        *value = m_Locked.isEmpty() ? QStringLiteral("0") : QStringLiteral("1");
    else if (key == QLatin1String("VARN:FCFG"))
        *value = FcfgValue();
    else if (key == QLatin1String("REM:STATE"))
        *value = m_RemState;
    else if (key == QLatin1String("REM:STS1"))
        *value = StatusReply(1).mid(9);
    else if (key == QLatin1String("REM:STS2"))
        *value = StatusReply(2).mid(9);
    else if (key == QLatin1String("SLOG:ENABLED"))
        *value = m_Tags.join(QLatin1Char(','));
    else if (key == QLatin1String("GSMState:OPL"))
        *value = m_Scanning ? QString() : m_Scenario.Operators;
    else if (key == QLatin1String("MDM1:CFG.OPSE"))
        *value = m_Scanning ? QStringLiteral("1") : QStringLiteral("0");
    else if (key == QLatin1String("GSMState:ATLOG"))
        *value = m_AtLog;
    else if (key == QLatin1String("GSMState:ATLOG1"))
        *value = m_AtLog1;
    else if (key == QLatin1String("IO:REL1"))
        *value = m_Status.value(QStringLiteral("REL1"));
    else if (key == QLatin1String("IO:REL2"))
        *value = m_Rel2;
    else if (key == QLatin1String("IPState:SRTime"))
        *value = QString::number(m_SrTime > 0 ? m_SrTime
                                              : std::chrono::duration_cast<std::chrono::seconds>(TClock::now() - m_BootTime).count() % 86400);
    else if (kWriteOnlyKeys.contains(key))
        return false;
    else {
        int g = 0;
        int i = 0;
        // Configuration items are looked up before m_Properties, so a key in both reads the item.
        if (FindConfig(key, &g, &i))
            *value = m_Config[g].Items[i].second;
        else if (m_Properties.contains(key))
            *value = m_Properties.value(key);
        else
            return false;
    }
    return true;
}

// Only configuration items need MayRead; special keys and m_Properties can be read at any level.
// Write-only keys come back as unknown properties.
TSimModule::TReply TSimModule::QueryProperty(const QString& key)
{
    int g = 0;
    int i = 0;
    if (FindConfig(key, &g, &i) && !MayRead())
        return TReply{false, false, QStringLiteral("login required")};
    // With AT logging on, a status query also logs modem-style lines. The signal value is RFP
    // times 6 plus 2, so RFP 3 gives 20.
    if (key == QLatin1String("REM:STS1")) {
        if (m_AtLog == QLatin1String("1"))
            AddDebug(QStringLiteral("GSMA"), QStringLiteral("AT+CSQ -> +CSQ: %1,99").arg(m_Status.value(QStringLiteral("RFP")).toInt() * 6 + 2));
        if (m_AtLog1 == QLatin1String("1"))
            AddDebug(QStringLiteral("GSMB"), QStringLiteral("AT+CREG? -> +CREG: 0,1"));
        return TReply{true, false, StatusReply(1)};
    }
    if (key == QLatin1String("REM:STS2"))
        return TReply{true, false, StatusReply(2)};
    QString value;
    if (!ValueOf(key, &value))
        return TReply{false, false, QStringLiteral("no property %1").arg(key)};
    // A successful query answers "key=value".
    return TReply{true, false, key + QLatin1Char('=') + value};
}

// The relay, alarm-stop, operator-scan and AT-log keys are handled before the fixed-key check, so
// m_Locked cannot block them. Configuration items come next, then m_Properties, and any other key
// is refused.
TSimModule::TReply TSimModule::SetModuleProperty(const QString& key, const QString& value)
{
    const TReply ok{true, false, QString()};
    auto refuse = [](const QString& why) { return TReply{false, false, why}; };

    if (key == QLatin1String("IO:REL1") || key == QLatin1String("IO:REL2")) {
        if (!IsSwitchValue(value))
            return refuse(QStringLiteral("a relay takes 0 or 1"));
        if (key.endsWith(QLatin1Char('1'))) {
            // REL1 emits a state change only when its value changes; REL2 is only stored and emits
            // nothing.
            if (m_Status.value(QStringLiteral("REL1")) != value) {
                m_Status.insert(QStringLiteral("REL1"), value);
                EmitState(QStringLiteral("REL1"), value);
            }
        } else {
            m_Rel2 = value;
        }
        AddDebug(QStringLiteral("DEBUG"), QStringLiteral("Relay %1 %2").arg(key.right(1), value == QLatin1String("1") ? QStringLiteral("on") : QStringLiteral("off")));
        return ok;
    }
    if (key == QLatin1String("EVP:ASTOP")) {
        if (value != QLatin1String("1"))
            return refuse(QStringLiteral("EVP:ASTOP takes 1"));
        if (m_AlarmRunning)
            AddDebug(QStringLiteral("MSG"), QStringLiteral("Alarm stopped by remote command"));
        m_AlarmRunning = false;
        return ok;
    }
    if (key == QLatin1String("MDM1:CFG.OPSE")) {
        if (value != QLatin1String("1"))
            return refuse(QStringLiteral("MDM1:CFG.OPSE takes 1"));
        // A scan already running is accepted without starting another.
        if (m_Scanning)
            return ok;
        m_Scanning = true;
        // GSMP reads empty for OperatorScanMs, during which GSMState:OPL reads empty and
        // MDM1:CFG.OPSE reads 1. Afterwards GSMP takes m_Provider again.
        m_Status.insert(QStringLiteral("GSMP"), QString());
        EmitState(QStringLiteral("GSMP"), QString());
        if (m_AtLog == QLatin1String("1"))
            AddDebug(QStringLiteral("GSMA"), QStringLiteral("AT+COPS=?"));
        Schedule(m_Scenario.OperatorScanMs, [this] {
            m_Scanning = false;
            m_Status.insert(QStringLiteral("GSMP"), m_Provider);
            if (m_AtLog == QLatin1String("1"))
                AddDebug(QStringLiteral("GSMA"), QStringLiteral("+COPS: ") + m_Scenario.Operators);
            EmitState(QStringLiteral("GSMP"), m_Provider);
            AddDebug(QStringLiteral("MSG"), QStringLiteral("Operator scan finished"));
        });
        return ok;
    }
    if (key == QLatin1String("GSMState:ATLOG") || key == QLatin1String("GSMState:ATLOG1")) {
        if (!IsSwitchValue(value))
            return refuse(QStringLiteral("AT logging takes 0 or 1"));
        const bool first = key == QLatin1String("GSMState:ATLOG");
        (first ? m_AtLog : m_AtLog1) = value;
        if (value == QLatin1String("1"))
            AddDebug(first ? QStringLiteral("GSMA") : QStringLiteral("GSMB"), QStringLiteral("AT logging on"));
        return ok;
    }
    if (m_Locked.contains(key))
        return refuse(QStringLiteral("%1 is fixed by the factory configuration").arg(key));

    int g = 0;
    int i = 0;
    if (FindConfig(key, &g, &i)) {
        // Configuration values may not hold ~, ^, < or >, while the properties below are only kept
        // free of < and >.
        for (const char* bad : {"~", "^", "<", ">"})
            if (value.contains(QLatin1String(bad)))
                return refuse(QStringLiteral("value holds a separator"));
        // An empty value is allowed even for numeric items; otherwise toInt must accept it, so
        // "12a" is refused.
        if (kIntegerConfig.contains(key) && !value.isEmpty()) {
            bool isNumber = false;
            value.toInt(&isNumber);
            if (!isNumber)
                return refuse(QStringLiteral("%1 takes a number").arg(key));
        }
        m_Config[g].Items[i].second = value;
        return ok;
    }
    // Only properties already present can be set; unknown keys are refused rather than added.
    if (m_Properties.contains(key)) {
        if (value.contains(QLatin1Char('<')) || value.contains(QLatin1Char('>')))
            return refuse(QStringLiteral("value holds a separator"));
        m_Properties.insert(key, value);
        return ok;
    }
    return refuse(QStringLiteral("no property %1").arg(key));
}
