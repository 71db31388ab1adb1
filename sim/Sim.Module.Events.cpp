// Events, their deliveries to the monitoring channels and their actions.
#include "Sim.Module.h"
#include "Sim.Module.Text.h"

using namespace SimModuleText;

namespace {

// The states in which UpdateEventDone counts an action as finished.
bool IsFinalAction(const QString& st)
{
    return st == QLatin1String("*") || st == QLatin1String("E") || st == QLatin1String("T") || st == QLatin1String("S");
}

// Keeps only digits, takes the rightmost width of them and pads with zeros; for example, "Z12a3"
// with width 2 gives "23", and "7" with width 4 gives "0007".
QString Digits(const QString& v, int width)
{
    QString d;
    for (QChar c : v)
        if (c.isDigit())
            d += c;
    d = d.right(width);
    return d.rightJustified(width, QLatin1Char('0'));
}

}  // namespace

QString TSimModule::ChannelUid(int channel) const
{
    const TSimTable* sched = Table(QStringLiteral("REPSCH"));
    // Channel uids come from the first REPSCH row only. With no row, or a channel other than 1 or
    // 2, the result is empty.
    if (sched->Count() == 0 || (channel != 1 && channel != 2))
        return QString();
    return sched->Value(0, channel == 1 ? QStringLiteral("uid1") : QStringLiteral("uid2"));
}

void TSimModule::RemoveOldestEvent()
{
    TSimTable* evqm = Table(QStringLiteral("EVQM"));
    if (evqm->Count() == 0)
        return;
    // Column 0 of each row is its uid, and EVQM row 0 is treated as the oldest event.
    const QString uid = evqm->Row(0).value(0);
    for (const char* name : {"MSEVS", "EVEXLOG"}) {
        TSimTable* t = Table(QLatin1String(name));
        const QList<int> rows = t->FindAll(QStringLiteral("evq_uid"), uid);
        // Removes from the last match backwards, so removing a row does not shift the indices
        // still to be visited.
        for (int i = int(rows.size()) - 1; i >= 0; --i) {
            const QString rowUid = t->Row(rows[i]).value(0);
            t->Remove(rows[i]);
            EmitDbev(t->Name(), QStringLiteral("del"), rowUid, QString());
        }
    }
    evqm->Remove(0);
    EmitDbev(QStringLiteral("EVQM"), QStringLiteral("del"), uid, QString());
}

QString TSimModule::MakeEvent(const QString& evTable, const QString& evUid, const QString& code, const QString& part,
                              const QString& zone, const QString& userTable, const QString& userUid, bool reported,
                              qint64 timestamp)
{
    TSimTable* evqm = Table(QStringLiteral("EVQM"));
    TSimTable* msevs = Table(QStringLiteral("MSEVS"));
    TSimTable* evex = Table(QStringLiteral("EVEXLOG"));
    // The Count() > 0 test stops the loop once the table is empty. Otherwise events are evicted
    // until one more fits.
    while (evqm->Count() > 0 && evqm->Count() >= evqm->Capacity())
        RemoveOldestEvent();

    QStringList channels;
    if (reported)
        for (int ch = 1; ch <= 2; ++ch) {
            const QString mscl = ChannelUid(ch);
            if (!mscl.isEmpty() && Table(QStringLiteral("MSCL"))->FindUid(mscl) >= 0)
                channels << mscl;
        }
    QList<int> actions;
    const TSimTable* evcfgex = Table(QStringLiteral("EVCFGEX"));
    // An action applies when its row is enabled (any value but 0, empty included) and names this
    // event's table and uid.
    for (int r = 0; r < evcfgex->Count(); ++r)
        if (evcfgex->Value(r, QStringLiteral("en")) != QLatin1String("0") &&
            evcfgex->Value(r, QStringLiteral("ev_tbl")) == evTable && evcfgex->Value(r, QStringLiteral("ev_uid")) == evUid)
            actions << r;

    // Make room first, so the identifiers written into the event row are the ones its rows get.
    auto makeRoom = [this](TSimTable* t, int needed) {
        while (t->Count() > 0 && t->Count() + needed > t->Capacity()) {
            const QString rowUid = t->Row(0).value(0);
            t->Remove(0);
            EmitDbev(t->Name(), QStringLiteral("del"), rowUid, QString());
        }
    };
    makeRoom(msevs, int(channels.size()));
    makeRoom(evex, int(actions.size()));

    const QString uid = evqm->NextUid();
    // Four digits of unit config, then "18", code, part and zone. For example, UC 1234, code 1131,
    // part 1 and zone 5 give "123418113101005".
    const QString cid = Digits(ConfigValue(QStringLiteral("REP:CFG.UC")), 4) + QStringLiteral("18") + Digits(code, 4) +
                        Digits(part, 2) + Digits(zone, 3);
    const QString ts = QString::number(timestamp);
    // NextUid is read before any append, so it is the uid the first delivery or action row will
    // get.
    const QString firstDelivery = channels.isEmpty() ? QString() : msevs->NextUid();
    const QString firstAction = actions.isEmpty() ? QString() : evex->NextUid();
    // The last value is 1 when the event has no actions, matching what UpdateEventDone writes once
    // all actions are final; otherwise it starts at 0.
    const int er = evqm->AppendRaw({uid, ts, evTable, evUid, userTable, userUid, cid, firstDelivery, firstAction,
                                    actions.isEmpty() ? QStringLiteral("1") : QStringLiteral("0")});
    EmitDbev(QStringLiteral("EVQM"), QStringLiteral("add"), uid, ValuesText(evqm->Row(er)));
    for (const QString& mscl : channels) {
        // Each delivery starts in state ? with count 0.
        const int r = msevs->AppendRaw({msevs->NextUid(), uid, mscl, QStringLiteral("?"), QStringLiteral("0"), ts});
        EmitDbev(QStringLiteral("MSEVS"), QStringLiteral("add"), msevs->Row(r).value(0), ValuesText(msevs->Row(r)));
    }
    for (int a : actions) {
        const int r = evex->AppendRaw({evex->NextUid(), evcfgex->Row(a).value(0), uid,
                                       evcfgex->Value(a, QStringLiteral("rec_tbl")), evcfgex->Value(a, QStringLiteral("rec_uid")),
                                       QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("EVCFGEX")});
        EmitDbev(QStringLiteral("EVEXLOG"), QStringLiteral("add"), evex->Row(r).value(0), ValuesText(evex->Row(r)));
    }
    AddDebug(QStringLiteral("DEBUG"), QStringLiteral("Event %1 CID %2 (%3 %4)").arg(uid, cid, evTable, evUid));
    if (m_AutoDelivery)
        ScheduleAutoDelivery(uid);
    return uid;
}

QString TSimModule::InputEvent(int input, bool active, qint64 timestamp)
{
    const QString key = QStringLiteral("IN%1").arg(input);
    const QString value = active ? QStringLiteral("2") : QStringLiteral("1");
    // The IN status is 2 when active and 1 when not, and only a change is announced.
    if (m_Status.value(key) != value) {
        m_Status.insert(key, value);
        EmitState(key, value);
    }
    const TSimTable* incf = Table(QStringLiteral("INCF"));
    QList<int> rows = incf->FindAll(QStringLiteral("id"), key);
    // When no INCF row has the id, falls back to the row at position input-1; for example, input 3
    // uses row 2. Input 0 gives -1, so no event.
    const int r = !rows.isEmpty() ? rows.first() : (input - 1 < incf->Count() ? input - 1 : -1);
    if (r < 0)
        return QString();
    const QString inputUid = incf->Row(r).value(0);
    const QString ctype = active ? QStringLiteral("1") : QStringLiteral("3");
    const TSimTable* inev = Table(QStringLiteral("INEV"));
    int ev = -1;
    for (int e : inev->FindAll(QStringLiteral("in_uid"), inputUid))
        if (inev->Value(e, QStringLiteral("ctype")) == ctype && inev->Value(e, QStringLiteral("cen")) != QLatin1String("0")) {
            ev = e;
            break;
        }
    // The alarm flag is set on activation even when no event is configured.
    if (active)
        m_AlarmRunning = true;
    if (ev < 0)
        return QString();
    QString code = inev->Value(ev, QStringLiteral("ccode"));
    if (code.isEmpty())
        code = incf->Value(r, QStringLiteral("ccode"));
    // The code is the change type plus three digits; for example, active with ccode "130" gives
    // "1130".
    code = ctype + Digits(code, 3);
    // Inputs whose st is c make events that are not sent to channels.
    const bool reported = incf->Value(r, QStringLiteral("st")) != QLatin1String("c");
    return MakeEvent(QStringLiteral("INEV"), inev->Row(ev).value(0), code, incf->Value(r, QStringLiteral("part")),
                     incf->Value(r, QStringLiteral("zone")), QString(), QString(), reported, timestamp);
}

QString TSimModule::StateChange(const QString& state, const QString& count) const
{
    if (m_Scenario.Variants.DbevMod == TSimVariants::dmCombined)
        return QStringLiteral(":<st=%1><cnt=%2>:").arg(state, count);
    return QStringLiteral(":<st=%1>:").arg(state);
}

bool TSimModule::DeliveryResult(const QString& eventUid, int channel, const QString& state)
{
    const QString mscl = ChannelUid(channel);
    TSimTable* msevs = Table(QStringLiteral("MSEVS"));
    // The stored state is cleaned and cut to 5 characters.
    const QString st = Clean(state).left(5);
    bool found = false;
    for (int r : msevs->FindAll(QStringLiteral("evq_uid"), eventUid)) {
        // Only the delivery row for this channel's station counts. Without a station uid nothing
        // matches and the result is false.
        if (mscl.isEmpty() || msevs->Value(r, QStringLiteral("mscl_uid")) != mscl)
            continue;
        found = true;
        QString error;
        msevs->SetValue(r, QStringLiteral("st"), st, &error);
        msevs->SetValue(r, QStringLiteral("cnt"), QString::number(msevs->Value(r, QStringLiteral("cnt")).toInt() + 1), &error);
        EmitDbev(QStringLiteral("MSEVS"), QStringLiteral("mod"), msevs->Row(r).value(0),
                 StateChange(st, msevs->Value(r, QStringLiteral("cnt"))));
    }
    if (!found)
        return false;
    // The connection state of the station follows the outcome of what it was last sent.
    const QString key = channel == 1 ? QStringLiteral("S1S") : QStringLiteral("S2S");
    QString connection;
    // ? leaves the connection state as it is; any other unlisted state maps to 3,0.
    if (st == QLatin1String("2") || st == QLatin1String("10") || st == QLatin1String("11"))
        connection = QStringLiteral("9,0");
    else if (st == QLatin1String("24"))
        connection = QStringLiteral("8,0");
    else if (st == QLatin1String("28"))
        connection = QStringLiteral("10,0");
    else if (st == QLatin1String("21"))
        connection = QStringLiteral("1,0");
    else if (st != QLatin1String("?"))
        connection = QStringLiteral("3,0");
    if (!connection.isEmpty() && m_Status.value(key) != connection) {
        m_Status.insert(key, connection);
        EmitState(key, connection);
    }
    AddDebug(QStringLiteral("DEBUG"), QStringLiteral("Event %1 to channel %2: %3").arg(eventUid).arg(channel).arg(st));
    return true;
}

bool TSimModule::ActionResult(const QString& actionUid, const QString& state)
{
    TSimTable* evex = Table(QStringLiteral("EVEXLOG"));
    const int r = evex->FindUid(actionUid);
    if (r < 0)
        return false;
    // Action states are cut to 2 characters.
    const QString st = Clean(state).left(2);
    QString error;
    evex->SetValue(r, QStringLiteral("st"), st, &error);
    evex->SetValue(r, QStringLiteral("cnt"), QString::number(evex->Value(r, QStringLiteral("cnt")).toInt() + 1), &error);
    EmitDbev(QStringLiteral("EVEXLOG"), QStringLiteral("mod"), actionUid, StateChange(st, evex->Value(r, QStringLiteral("cnt"))));
    UpdateEventDone(evex->Value(r, QStringLiteral("evq_uid")));
    return true;
}

void TSimModule::UpdateEventDone(const QString& eventUid)
{
    const TSimTable* evex = Table(QStringLiteral("EVEXLOG"));
    // Any action not yet final keeps the event open. An event with no actions passes straight on.
    for (int r : evex->FindAll(QStringLiteral("evq_uid"), eventUid))
        if (!IsFinalAction(evex->Value(r, QStringLiteral("st"))))
            return;
    TSimTable* evqm = Table(QStringLiteral("EVQM"));
    const int e = evqm->FindUid(eventUid);
    // Notifies only on the change to 1.
    if (e < 0 || evqm->Value(e, QStringLiteral("evexd")) == QLatin1String("1"))
        return;
    QString error;
    evqm->SetValue(e, QStringLiteral("evexd"), QStringLiteral("1"), &error);
    EmitDbev(QStringLiteral("EVQM"), QStringLiteral("mod"), eventUid, QStringLiteral(":<evexd=1>:"));
}

void TSimModule::ScheduleAutoDelivery(const QString& eventUid)
{
    Schedule(m_Scenario.AutoDelivery.DelayMs, [this, eventUid] {
        // Checked again when the timer fires, since auto delivery may have been switched off
        // during the delay.
        if (!m_AutoDelivery)
            return;
        DeliveryResult(eventUid, 1, m_Scenario.AutoDelivery.Channel1);
        DeliveryResult(eventUid, 2, m_Scenario.AutoDelivery.Channel2);
        const TSimTable* evex = Table(QStringLiteral("EVEXLOG"));
        QStringList actions;
        // Action uids are gathered first, and each result is then applied by uid.
        for (int r : evex->FindAll(QStringLiteral("evq_uid"), eventUid))
            actions << evex->Row(r).value(0);
        for (const QString& a : actions)
            ActionResult(a, m_Scenario.AutoDelivery.Actions);
    });
}
