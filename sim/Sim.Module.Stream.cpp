// The information stream and the debug log.
#include "Sim.Module.h"
#include "Sim.Module.Text.h"

#include <QDateTime>
#include <QMap>

using namespace SimModuleText;

TSimModule::TReply TSimModule::SetStreamTags(const QString& value)
{
    QStringList tags;
    if (!value.isEmpty())
        for (const QString& t : value.split(QLatin1Char(','))) {
            if (!KnownTags.contains(t))
                return TReply{false, false, QStringLiteral("unknown tag %1").arg(t)};
            if (!tags.contains(t))
                tags << t;
        }
    m_Tags = tags;
    return TReply{true, false, QString()};
}

void TSimModule::Emit(const QString& tag, const QString& info)
{
    if (!m_Tags.contains(tag))
        return;
    QByteArray bytes = (tag + QLatin1Char(':') + info).toUtf8();
    bytes.append('\x03');
    m_Device->Send(TSimHIDDevice::InformationChannel, bytes);
}

void TSimModule::EmitState(const QString& key, const QString& value)
{
    const bool station = key == QLatin1String("S1S") || key == QLatin1String("S2S");
    const QString shown = station && m_Scenario.Variants.StationState == TSimVariants::stBare
                              ? value.section(QLatin1Char(','), 0, 0) : value;
    Emit(QStringLiteral("STATE"), QLatin1Char('{') + key + QLatin1Char('=') + shown + QLatin1Char('}'));
}

void TSimModule::EmitDbev(const QString& table, const QString& op, const QString& uid, const QString& data)
{
    ++m_DbevSequence;
    static const QMap<QString, QString> switchOf{{QStringLiteral("add"), QStringLiteral("EVREP_ADD")},
                                                 {QStringLiteral("mod"), QStringLiteral("EVREP_CHONE")},
                                                 {QStringLiteral("del"), QStringLiteral("EVREP_DEL")}};
    // Only operations switched on through TableSwitch for this table are sent. An op other than
    // add, mod or del maps to an empty string, which TableSwitch never inserts.
    if (!m_Reports.value(table).contains(switchOf.value(op)))
        return;
    QString info = QStringLiteral("(%1)%2$%3$%4").arg(m_DbevSequence).arg(table, op, uid);
    if (!data.isEmpty())
        info += QLatin1Char('$') + data;
    Emit(QStringLiteral("DBEV"), info);
}

void TSimModule::AddDebug(const QString& tag, const QString& text)
{
    // The number advances even when the tag is not enabled. Clean strips the message separators,
    // including the 0x03 terminator Emit appends, so debug text cannot end a message early.
    const QString info = QStringLiteral("(%1)").arg(++m_DebugSequence) + Clean(text);
    Emit(tag, info);
    if (tag != QLatin1String("DEBUG") && tag != QLatin1String("MSG"))
        return;
    TSimTable* log = Table(QStringLiteral("DEBLOG"));
    // Drops the oldest rows until the new one fits within the table's capacity.
    while (log->Count() > 0 && log->Count() >= log->Capacity())
        log->Remove(0);
    // The log keeps a local timestamp and at most 125 characters of the numbered, cleaned text.
    log->AppendRaw({QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), info.left(125)});
}
