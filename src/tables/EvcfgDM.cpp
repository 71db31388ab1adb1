/*
 * Builds the system-event table and a caption lookup beside it. When the table is empty,
 * FillDataset appends the twelve fixed rows with the given status and writes each row's full
 * caption into the names table under the same UID. GetModifications turns those rows into EVCFG
 * lines through the shared status logic. GetEventParameters reads the event table first and then
 * the lookup, so the longer caption wins over the shorter stored name.
 */
#include "EvcfgDM.h"

#include "Common.Messages.h"
#include "DBHelper.h"

namespace {
// The last constructed instance; the destructor clears it only if no newer instance has replaced
// it.
TdmEvcfg* g_Evcfg = nullptr;
const QString kUid = QStringLiteral("UID");

struct TFixedEvent {
    const char* NameMessage;
    const char* Code;
    const char* Partition;
    const char* Categories;
};

// Arming and disarming, alarms and the other panel events each notify their category; the
// single codes after them exist so that the module names these events.
const TFixedEvent kFixedEvents[TdmEvcfg::FixedRows] = {
    {"EvcfgArmsDisarms", "40*", "01", "1"}, {"EvcfgAlarms", "1**", "**", "2"},  {"EvcfgOthers", "***", "**", "4"},
    {"ExcOpen", "450", "01", "0"},          {"PartialArm", "456", "01", "0"},   {"EarlyOpen", "451", "01", "1"},
    {"QuickArm", "408", "01", "0"},         {"LateOpen", "452", "01", "0"},     {"StayOpen", "441", "01", "0"},
    {"StayOpenRemote", "442", "01", "0"},   {"RearmAfterAlarm", "463", "01", "0"}, {"AutoArm", "464", "01", "0"},
};
} // namespace

TdmEvcfg::TdmEvcfg(QObject* parent) : TdmBase(QStringLiteral("dmEvcfg"), parent)
{
    g_Evcfg = this;
    m_UidPrefix = QStringLiteral("EVCFG");
    using enum TFieldType;
    m_Evcfg = std::make_unique<TMemTable>(QStringLiteral("mdEvcfg"));
    DefineFields(*m_Evcfg, {
        {"STATUS", ftInteger, 0, ctLocal},
        {"UID", ftString, 12, ctModule},
        {"NAME", ftString, 20, ctModule},
        {"CCODE", ftString, 4, ctModule},
        {"CTYPE", ftString, 4, ctModule},
        {"CZONE", ftString, 4, ctModule},
        {"CPART", ftString, 4, ctModule},
        {"TMASK", ftString, 12, ctModule},
    });
    GuardModuleColumns(*m_Evcfg, QStringLiteral("EVCFG"));
    // The blank values come first and the UID after, so every new row, the fixed ones included,
    // gets a fresh UID from NextUid.
    m_Evcfg->OnNewRecord = [this](TMemTable& t) {
        TDBHelper::InitFieldsOnNewRecord(t);
        t.FieldByName(kUid).SetAsString(NextUid());
    };
    m_Names = std::make_unique<TMemTable>(QStringLiteral("mdEvcfgNames"));
    DefineFields(*m_Names, {{"UID", ftString, 10}, {"CAPTION", ftString, 50}});
}

TdmEvcfg::~TdmEvcfg()
{
    if (g_Evcfg == this)
        g_Evcfg = nullptr;
}

TdmEvcfg* TdmEvcfg::Instance() { return g_Evcfg; }

void TdmEvcfg::Init()
{
    // Closing and reopening empties both tables; the guard keeps bound controls from redrawing in
    // between.
    for (TMemTable* t : {m_Evcfg.get(), m_Names.get()}) {
        TDisableControlsGuard frozen(*t);
        t->Close();
        t->Open();
    }
}

void TdmEvcfg::FillDataset(TRecordStatus status)
{
    TdmBase::FillDataset(status);
    TMemTable& t = *m_Evcfg;
    // Rows already present, from a file or an earlier fill, are kept, and no fixed rows are added.
    if (!t.Active() || !t.IsEmpty())
        return;
    if (!m_Names->Active())
        m_Names->Open();
    TDisableControlsGuard frozen(t);
    TDisableControlsGuard frozenNames(*m_Names);
    for (const TFixedEvent& e : kFixedEvents) {
        t.Append();
        const QString name = Msg(QLatin1String(e.NameMessage));
        t.FieldByName(QStringLiteral("STATUS")).SetAsInteger(status);
        t.FieldByName(QStringLiteral("NAME")).SetAsString(name);
        t.FieldByName(QStringLiteral("CCODE")).SetAsString(QLatin1String(e.Code));
        t.FieldByName(QStringLiteral("CTYPE")).SetAsString(QStringLiteral("13"));
        t.FieldByName(QStringLiteral("CZONE")).SetAsString(QStringLiteral("***"));
        t.FieldByName(QStringLiteral("CPART")).SetAsString(QLatin1String(e.Partition));
        t.FieldByName(QStringLiteral("TMASK")).SetAsString(QLatin1String(e.Categories));
        t.Post();
        m_Names->Append();
        // The UID is read back after Post and was set by the new-record handler during Append, so
        // the caption row and the event row share one key.
        m_Names->FieldByName(kUid).SetAsString(t.FieldByName(kUid).AsString());
        m_Names->FieldByName(QStringLiteral("CAPTION")).SetAsString(name);
        m_Names->Post();
    }
    t.First();
}

void TdmEvcfg::GetModifications(QStringList& todos)
{
    TDBHelper::GetModifications(QStringLiteral("EVCFG"), QStringLiteral("uid"), *m_Evcfg, todos, ImportMode());
}

TEventParameters TdmEvcfg::GetEventParameters(const QString& eventUid)
{
    // The defaults stay in p when the UID is empty or neither table has the row.
    TEventParameters p{QStringLiteral("?"), QStringLiteral("1"), Msg(QStringLiteral("AlarmSystem"))};
    if (eventUid.isEmpty())
        return p;
    TDBHelper::VisitRow(*m_Evcfg, kUid, eventUid, [&p](TMemTable& t) {
        p.Name = t.FieldByName(QStringLiteral("NAME")).AsString();
        p.CType = t.FieldByName(QStringLiteral("CTYPE")).AsString();
    });
    // The lookup keeps the untruncated name of the fixed rows.
    TDBHelper::VisitRow(*m_Names, kUid, eventUid,
                        [&p](TMemTable& t) { p.Name = t.FieldByName(QStringLiteral("CAPTION")).AsString(); });
    return p;
}
