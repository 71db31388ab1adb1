// What the module streams and answers, fed to the live modules: status snapshots and "STATE"
// changes, "DBEV" event messages and follow result lines, debug messages and stored debug-log
// replies. Any text must be taken or refused without a crash, and the tables must stay sound:
// never left in insert or edit state, the status table one row, the lists within their bounds,
// the event list sorted by identifier.
//
// Input: lines separated by LF; the first character of each line picks the receiver, the rest
// is the text given to it. Each input starts from fresh modules, so that what one input leaves
// behind is never mistaken for a leak.

#include "DebugDM.h"
#include "DebugLogDM.h"
#include "EventsDM.h"
#include "Settings.h"
#include "StatusDM.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

#define Check(condition) CheckAt(condition, __LINE__)
void CheckAt(bool condition, int line)
{
    if (!condition) {
        std::fprintf(stderr, "check failed at line %d\n", line);
        std::abort();
    }
}

bool Browsing(const TMemTable& t) { return t.State() == TDataSetState::dsBrowse; }

struct TModules {
    TSettings settings;
    TdmStatus status;
    TdmEvents events;
    TdmDebug debug;
    TdmDebugLog debugLog;

    TModules()
    {
        settings.mdSettings()->Open();
        settings.mdSettings()->Append();
        settings.mdSettings()->Post();
        settings.SetValue(QStringLiteral("EVENTS_MAX_COUNT"), 50);
        events.SetEventDescriber(QStringLiteral("INEV"), [](const QString& uid) {
            return TEventParameters{uid, QStringLiteral("1"), QStringLiteral("ref")};
        });
        events.DescribeDevice = [](const QString& uid) { return TEventParameters{uid, QString(), uid}; };
        events.GetEvexName = [](const QString& uid) { return uid; };
        events.FirstChannelUid = [] { return QStringLiteral("MSCL000001"); };
        status.StationName = [](int channel) { return channel == 1 ? QStringLiteral("One") : QString(); };
        for (TdmBase* m : std::initializer_list<TdmBase*>{&status, &events, &debug, &debugLog}) {
            m->Localize();
            m->Init();
        }
    }

    void CheckSound()
    {
        Check(status.mdModuleStatus()->RecordCount() == 1);
        for (const TMemTable* t : {status.mdModuleStatus(), status.mdModuleStatus2(), events.mdEvqm(), events.mdEvexLog(),
                                   debug.mdDebug(), debugLog.mdDebugLog()})
            Check(Browsing(*t) && !t->ControlsDisabled());
        const TMemTable& e = *events.mdEvqm();
        Check(e.RecordCount() <= 50);
        Check(events.mdEvexLog()->TotalRecordCount() <= TdmEvents::MaxRows);
        Check(debug.mdDebug()->RecordCount() <= TdmDebug::MaxRows);
        const int uid = e.FieldByName(QStringLiteral("UID")).Index();
        for (int r = 1; r < e.RecordCount(); ++r)
            Check(e.RowValue(r - 1, uid).toString() < e.RowValue(r, uid).toString());
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto m = std::make_unique<TModules>();
    const QString input = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QString& line : input.split(QLatin1Char('\n'))) {
        if (line.isEmpty())
            continue;
        const QString text = line.mid(1);
        switch (line.at(0).unicode() % 8) {
        case 0: m->status.ReceiveModuleStatusInformation(QStringLiteral("STATE"), text); break;
        case 1: m->status.ApplySnapshot(text); break;
        case 2: m->events.ReceiveEvents(QStringLiteral("DBEV"), text); break;
        case 3: m->events.ApplyFollowLines(text.split(QLatin1Char('|'))); break;
        case 4: m->debug.ReceiveDebugInformation(text.left(5), text.mid(5)); break;
        case 5: m->debugLog.ApplyDebugLogText(text); break;
        case 6:
            // A change of language or of the selected event between messages.
            m->status.Localize();
            m->events.Localize();
            m->events.mdEvqm()->SetRecNo(int(text.size()));
            break;
        case 7:
            // A new connection.
            for (TdmBase* t : std::initializer_list<TdmBase*>{&m->status, &m->events, &m->debug, &m->debugLog})
                t->Init();
            break;
        }
        m->CheckSound();
    }
    return 0;
}
