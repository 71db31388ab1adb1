/*
 * Holds the module's server-event table in memory and registers the most recently constructed
 * module as the instance Instance returns. Init empties the table. FillDataset adds one default
 * incoming-SMS row, but only when the table is open and has no rows. GetModifications hands the
 * table to the shared helper with "uid" as its key. GetEventParameters looks up an event's NAME by
 * its UID.
 */
#include "SrvevDM.h"

#include "Common.Messages.h"
#include "DBHelper.h"

namespace {
TdmSrvev* g_Srvev = nullptr;
} // namespace

TdmSrvev::TdmSrvev(QObject* parent) : TdmBase(QStringLiteral("dmSrvev"), parent)
{
    // A later construction overwrites this pointer, so Instance returns the newest module.
    g_Srvev = this;
    m_UidPrefix = QStringLiteral("SRVEV");
    using enum TFieldType;
    // UID is the one column marked ctModule; every other column is ctLocal.
    m_Srvev = std::make_unique<TMemTable>(QStringLiteral("mdSrvev"));
    DefineFields(*m_Srvev, {
        {"STATUS", ftInteger, 0, ctLocal},
        {"UID", ftString, 10, ctModule},
        {"ETYPE", ftString, 8, ctLocal},
        {"NAME", ftString, 20, ctLocal},
        {"CCODE", ftString, 3, ctLocal},
        {"CTYPE", ftInteger, 0, ctLocal},
        {"CPART", ftString, 2, ctLocal},
        {"CZONE", ftString, 3, ctLocal},
        {"CEN", ftInteger, 0, ctLocal},
        {"PROP", ftString, 40, ctLocal},
        {"TMASK", ftString, 12, ctLocal},
    });
    GuardModuleColumns(*m_Srvev, QStringLiteral("SRVEV"));
    // New rows get only the helper's defaults here: no UID is assigned, which is why FillDataset
    // sets UID itself.
    m_Srvev->OnNewRecord = [](TMemTable& t) { TDBHelper::InitFieldsOnNewRecord(t); };
}

TdmSrvev::~TdmSrvev()
{
    // Clears the pointer only while it still points here, so destroying an older module leaves a
    // newer registered one in place.
    if (g_Srvev == this)
        g_Srvev = nullptr;
}

TdmSrvev* TdmSrvev::Instance() { return g_Srvev; }

void TdmSrvev::Init()
{
    // Closing and reopening the table empties it; the guard keeps attached controls from
    // refreshing partway through.
    TDisableControlsGuard frozen(*m_Srvev);
    m_Srvev->Close();
    m_Srvev->Open();
}

void TdmSrvev::FillDataset(TRecordStatus status)
{
    TdmBase::FillDataset(status);
    TMemTable& t = *m_Srvev;
    // Returns on an inactive or non-empty table, so repeated calls add the default row at most
    // once.
    if (!t.Active() || !t.IsEmpty())
        return;
    TDisableControlsGuard frozen(t);
    t.Append();
    const auto set = [&t](const char* name, const QVariant& v) { t.FieldByName(QLatin1String(name)).SetValue(v); };
    set("STATUS", int(status));
    set("UID", NextUid());
    set("ETYPE", QStringLiteral("smsin"));
    set("NAME", Msg(QStringLiteral("SmsIn")));
    set("CCODE", QStringLiteral("660"));
    set("CTYPE", 1);
    set("CPART", QStringLiteral("01"));
    set("CZONE", QStringLiteral("001"));
    set("TMASK", QStringLiteral("16"));
    // CEN and PROP keep whatever values OnNewRecord gave them.
    t.Post();
}

void TdmSrvev::GetModifications(QStringList& todos)
{
    TDBHelper::GetModifications(QStringLiteral("SRVEV"), QStringLiteral("uid"), *m_Srvev, todos, ImportMode());
}

TEventParameters TdmSrvev::GetEventParameters(const QString& uid)
{
    // These defaults are returned unchanged for an empty uid, and also when the visitor never runs
    // for the given uid.
    TEventParameters p{QStringLiteral("?"), QStringLiteral("0"), QString()};
    if (!uid.isEmpty())
        TDBHelper::VisitRow(*m_Srvev, QStringLiteral("UID"), uid,
                            [&p](TMemTable& t) { p.Name = t.FieldByName(QStringLiteral("NAME")).AsString(); });
    return p;
}
