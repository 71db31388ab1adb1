// Cost of the live messages on the user-interface thread, with models attached to the tables as
// the window has them:
//   event_apply_us   one "DBEV" add of an event with its two delivery rows, on a full list
//   status_apply_us  one "STATE" change
// Prints name=value lines.

#include "Common.Logger.h"
#include "Common.MemTableModel.h"
#include "EventsDM.h"
#include "Settings.h"
#include "StatusDM.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Pads the number with zeros so that prefix and digits make ten characters together. For example,
// Uid("EVQM", 7) gives "EVQM000007" and Uid("MSEVS", 14) gives "MSEVS00014". A number with more
// digits than that width is not cut, so the result is longer.
QString Uid(const char* prefix, int n) { return QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(n, 10 - int(qstrlen(prefix)), 10, QLatin1Char('0')); }

// The three messages the module streams for one new event: the event and its two deliveries.
QStringList EventMessages(int n)
{
    // Event n takes delivery numbers 2n and 2n+1 and sequence numbers 3n to 3n+2, so no two events
    // share a UID or a sequence number. For n = 1 this gives EVQM000001, with deliveries
    // MSEVS00002 and MSEVS00003, sent as (3), (4) and (5).
    const QString event = Uid("EVQM", n);
    const QString d1 = Uid("MSEVS", 2 * n), d2 = Uid("MSEVS", 2 * n + 1);
    const QString ts = QString::number(1765530000 + n);
    // After the first arg fills %1, the three-argument arg fills the lowest remaining markers in
    // order. In the event line, %2 is the event UID (used twice), %3 is the timestamp and %4 is
    // the first delivery.
    return {QStringLiteral("(%1)EVQM$add$%2$<%2><%3><INEV><INEV000001><><><471118113001001><%4><><1>").arg(3 * n).arg(event, ts, d1),
            QStringLiteral("(%1)MSEVS$add$%2$<%2><%3><MSCL000001><?><0><%4>").arg(3 * n + 1).arg(d1, event, ts),
            QStringLiteral("(%1)MSEVS$add$%2$<%2><%3><MSCL000002><?><0><%4>").arg(3 * n + 2).arg(d2, event, ts)};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    // The program logger as a user has it: debug lines on, written enciphered.
    TLogger logger(dir.path(), QString(), QStringLiteral("bench"), QString());
    // Registered for the whole run and cleared again before main returns, while logger still
    // exists.
    TLogger::SetProgram(&logger);
    TSettings settings;
    settings.mdSettings()->Open();
    settings.mdSettings()->Append();
    settings.mdSettings()->Post();

    // Events.
    TdmEvents events;
    events.SetEventDescriber(QStringLiteral("INEV"), [](const QString& uid) {
        return TEventParameters{QStringLiteral("Front door Alarm"), QStringLiteral("1"), uid};
    });
    events.DescribeDevice = [](const QString&) { return TEventParameters{QStringLiteral("Anna phone"), QString(), QString()}; };
    events.GetEvexName = [](const QString&) { return QStringLiteral("Push"); };
    events.FirstChannelUid = [] { return QStringLiteral("MSCL000001"); };
    events.Localize();
    events.Init();
    // The models are attached after Init, so every row added or pushed out below also pays for the
    // model's notifications.
    TMemTableModel eventModel(events.mdEvqm());
    TMemTableModel actionModel(events.mdEvexLog());

    // A full list first, so every measured event also pushes the oldest one out.
    int n = 1;
    // The loop leaves n at MaxRows + 1, so the measured events continue the numbering and never
    // repeat a UID already in the list.
    for (; n <= TdmEvents::MaxRows; ++n)
        for (const QString& m : EventMessages(n))
            events.ReceiveEvents(QStringLiteral("DBEV"), m);
    events.mdEvqm()->Locate(QStringLiteral("UID"), Uid("EVQM", 500));   // the user looks at one

    constexpr int kEvents = 5000;
    QList<QStringList> messages;
    // Every message is formatted before the timer starts, so string building is not part of the
    // measured cost.
    messages.reserve(kEvents);
    for (int i = 0; i < kEvents; ++i)
        messages << EventMessages(n + i);
    QElapsedTimer timer;
    timer.start();
    for (const QStringList& event : messages)
        for (const QString& m : event)
            events.ReceiveEvents(QStringLiteral("DBEV"), m);
    // Microseconds per event, that is per three messages: 1.5e9 ns over 5000 events gives 300.00.
    const double eventUs = timer.nsecsElapsed() / 1000.0 / kEvents;
    // The check needs the event list to still have MaxRows rows and the current record's M2 field
    // to hold "?".
    const bool eventsOk = events.mdEvqm()->RecordCount() == TdmEvents::MaxRows
                          && events.mdEvqm()->FieldByName(QStringLiteral("M2")).AsString() == QLatin1String("?");

    // Status.
    TdmStatus status;
    status.Localize();
    status.Init();
    TMemTableModel statusModel(status.mdModuleStatus2());
    status.ApplySnapshot(QStringLiteral("REM:STS1=<3><2026-12-12 10:20:30><V1.00.0.41><0><0><1><1><2><1><89361100000012345678>"
                                        "<3600><12300><E-UTRAN><Telekom HU><NSP00A7F3C2><NovaSet PRO LTE><1><9,0><4,12><1>"));
    const QStringList keys = {QStringLiteral("IN1"), QStringLiteral("IN2"), QStringLiteral("PWR"), QStringLiteral("RFP"),
                              QStringLiteral("S1S"), QStringLiteral("GUTM"), QStringLiteral("DTS"), QStringLiteral("GIPA")};
    constexpr int kChanges = 20000;
    QStringList changes;
    changes.reserve(kChanges);
    // Each key comes round every eight changes, and i / keys.size() counts the rounds. At i = 9
    // the key is IN2 in round 1, which gives value 2. So IN1 and IN2 alternate between 1 and 2,
    // RFP runs from 0 to 4 and S1S from 0,0 to 12,0.
    for (int i = 0; i < kChanges; ++i) {
        const QString& key = keys.at(i % keys.size());
        // DTS moves one second per change, and the other keys take 12000 + i, so no change repeats
        // the value its key had one round before.
        QString value;
        if (key == QLatin1String("IN1") || key == QLatin1String("IN2"))
            value = QString::number(1 + (i / keys.size()) % 2);
        else if (key == QLatin1String("RFP"))
            value = QString::number((i / keys.size()) % 5);
        else if (key == QLatin1String("S1S"))
            value = QStringLiteral("%1,0").arg((i / keys.size()) % 13);
        else if (key == QLatin1String("DTS"))
            value = QDateTime(QDate(2026, 12, 12), QTime(10, 0)).addSecs(i).toString(TdmStatus::ModuleStatusFormat);
        else if (key == QLatin1String("GIPA"))
            value = QStringLiteral("10.64.%1.%2").arg(i % 250).arg(i % 200);
        else
            value = QString::number(12000 + i);
        // Each change is one braced pair, such as "{IN2=2}".
        changes << QLatin1Char('{') + key + QLatin1Char('=') + value + QLatin1Char('}');
    }
    timer.restart();
    for (const QString& c : changes)
        status.ReceiveModuleStatusInformation(QStringLiteral("STATE"), c);
    const double statusUs = timer.nsecsElapsed() / 1000.0 / kChanges;
    // The check expects exactly 21 rows in the status table once the snapshot and every change are
    // applied.
    const bool statusOk = status.mdModuleStatus2()->RecordCount() == 21;

    std::printf("event_apply_us=%.2f\n", eventUs);
    std::printf("status_apply_us=%.2f\n", statusUs);
    std::printf("event_messages=%d\n", kEvents);
    std::printf("status_messages=%d\n", kChanges);
    TLogger::SetProgram(nullptr);
    // The figures are already printed; wrong table contents only turn the exit code into 1.
    if (!eventsOk || !statusOk) {
        std::fprintf(stderr, "unexpected table contents\n");
        return 1;
    }
    return 0;
}
