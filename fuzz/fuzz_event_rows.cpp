// The event tables as the module gives them on a read or a follow: event records ("EVQM"),
// their deliveries to the monitoring stations ("MSEVS") and the extended action log
// ("EVEXLOG"), as record texts "<index><v1><v2>...", alone or as follow result lines
// (table ETX record). Any text must be taken or refused without a crash, and the lists must
// stay sound: browse state, within their bounds, the event list sorted by identifier.
//
// Input: lines separated by LF; the first character picks the receiver, the rest is its text.

#include "FuzzSupport.h"

#include "EventsDM.h"
#include "Settings.h"

namespace {

struct TEventsFixture {
    TSettings Settings;
    TdmEvents Events;

    TEventsFixture()
    {
        FuzzApplication();
        Settings.mdSettings()->Open();
        Settings.mdSettings()->Append();
        Settings.mdSettings()->Post();
        Settings.SetValue(QStringLiteral("EVENTS_MAX_COUNT"), 50);
        Events.SetEventDescriber(QStringLiteral("INEV"), [](const QString& uid) {
            return TEventParameters{uid, QStringLiteral("1"), QStringLiteral("ref")};
        });
        Events.DescribeDevice = [](const QString& uid) { return TEventParameters{uid, QString(), uid}; };
        Events.GetEvexName = [](const QString& uid) { return uid; };
        Events.FirstChannelUid = [] { return QStringLiteral("MSCL000001"); };
        Events.Localize();
        Events.Init();
    }

    void CheckSound()
    {
        const TMemTable& e = *Events.mdEvqm();
        for (const TMemTable* t : {Events.mdEvqm(), Events.mdEvexLog()})
            Check(t->Active() && t->State() == TDataSetState::dsBrowse && !t->ControlsDisabled());
        Check(e.RecordCount() <= 50);
        Check(Events.mdEvexLog()->TotalRecordCount() <= TdmEvents::MaxRows);
        const int uid = e.FieldByName(QStringLiteral("UID")).Index();
        for (int r = 1; r < e.RecordCount(); ++r)
            Check(e.RowValue(r - 1, uid).toString() < e.RowValue(r, uid).toString());
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TEventsFixture* f = new TEventsFixture;
    f->Events.Init();
    const QString input = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QString& line : input.split(QLatin1Char('\n'))) {
        if (line.isEmpty())
            continue;
        const QString text = line.mid(1);
        switch (line.at(0).unicode() % 6) {
        case 0: f->Events.AppendEvqm(text); break;
        case 1: f->Events.AppendMsevs(text); break;
        case 2: f->Events.AppendEvexlog(text); break;
        case 3: f->Events.ApplyFollowLines(text.split(QLatin1Char('|'))); break;
        case 4:
            (void)TdmEvents::RecordValues(text);
            (void)TdmEvents::DeliveryState(text);
            (void)TdmEvents::ActionStateText(text, QStringLiteral("previous"));
            break;
        case 5:
            // The user moves in the list and the language changes between rows.
            f->Events.mdEvqm()->SetRecNo(int(text.size()));
            f->Events.Localize();
            break;
        }
        f->CheckSound();
    }
    return 0;
}
