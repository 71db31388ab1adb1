/*
 * Holds the module's user-event table in memory and registers the most recently constructed module
 * as the instance Instance returns. Each new row gets the shared defaults and then a UID from
 * NextUid. FillDataset adds a single arm/disarm row, but only when the table is open and empty.
 * GetEventParameters looks up an event's NAME by its UID, and FirstUid reads the UID of row 0.
 */
#include "UevcfgDM.h"

#include "Common.Messages.h"
#include "DBHelper.h"

namespace {
TdmUevcfg* g_Uevcfg = nullptr;
const QString kUid = QStringLiteral("UID");
} // namespace

TdmUevcfg::TdmUevcfg(QObject* parent) : TdmBase(QStringLiteral("dmUevcfg"), parent)
{
    g_Uevcfg = this;
    m_UidPrefix = QStringLiteral("UEVCFG");
    using enum TFieldType;
    m_Uevcfg = std::make_unique<TMemTable>(QStringLiteral("mdUevcfg"));
    // Every column but STATUS is marked ctModule; CTYPE is a string here, unlike in the
    // server-event table.
    DefineFields(*m_Uevcfg, {
        {"STATUS", ftInteger, 0, ctLocal},
        {"UID", ftString, 12, ctModule},
        {"NAME", ftString, 20, ctModule},
        {"CMD", ftString, 40, ctModule},
        {"CCODE", ftString, 4, ctModule},
        {"CTYPE", ftString, 4, ctModule},
        {"CPART", ftString, 4, ctModule},
        {"CZONE", ftString, 4, ctModule},
        {"TMASK", ftString, 12, ctModule},
    });
    GuardModuleColumns(*m_Uevcfg, QStringLiteral("UEVCFG"));
    // Capturing this holds up because the table is owned by m_Uevcfg and destroyed along with the
    // module.
    m_Uevcfg->OnNewRecord = [this](TMemTable& t) {
        TDBHelper::InitFieldsOnNewRecord(t);
        t.FieldByName(kUid).SetAsString(NextUid());
    };
}

TdmUevcfg::~TdmUevcfg()
{
    // Clears the pointer only while it still points here, so a newer registered module stays in
    // place.
    if (g_Uevcfg == this)
        g_Uevcfg = nullptr;
}

TdmUevcfg* TdmUevcfg::Instance() { return g_Uevcfg; }

void TdmUevcfg::Init()
{
    TDisableControlsGuard frozen(*m_Uevcfg);
    m_Uevcfg->Close();
    m_Uevcfg->Open();
}

void TdmUevcfg::FillDataset(TRecordStatus status)
{
    TdmBase::FillDataset(status);
    TMemTable& t = *m_Uevcfg;
    // Returns on an inactive or non-empty table, so the default row is added at most once.
    if (!t.Active() || !t.IsEmpty())
        return;
    TDisableControlsGuard frozen(t);
    // Append runs OnNewRecord, which supplies the UID, so no UID is set below.
    t.Append();
    const auto set = [&t](const char* name, const QVariant& v) { t.FieldByName(QLatin1String(name)).SetValue(v); };
    set("STATUS", int(status));
    set("NAME", Msg(QStringLiteral("UevcfgToggleArm")));
    set("CMD", QStringLiteral("armdisarm"));
    set("CCODE", QStringLiteral("499"));
    set("CTYPE", QStringLiteral("1"));
    set("CPART", QStringLiteral("01"));
    set("CZONE", QStringLiteral("001"));
    set("TMASK", QStringLiteral("1"));
    t.Post();
}

void TdmUevcfg::GetModifications(QStringList& todos)
{
    TDBHelper::GetModifications(QStringLiteral("UEVCFG"), QStringLiteral("uid"), *m_Uevcfg, todos, ImportMode());
}

TEventParameters TdmUevcfg::GetEventParameters(const QString& eventUid)
{
    // These are returned unchanged for an empty eventUid, and also when the visitor never runs.
    TEventParameters p{QStringLiteral("?"), QStringLiteral("1"), Msg(QStringLiteral("UserEvent"))};
    if (!eventUid.isEmpty())
        TDBHelper::VisitRow(*m_Uevcfg, kUid, eventUid,
                            [&p](TMemTable& t) { p.Name = t.FieldByName(QStringLiteral("NAME")).AsString(); });
    return p;
}

QString TdmUevcfg::FirstUid()
{
    TMemTable& t = *m_Uevcfg;
    // Returns an empty string when the table is closed or has no rows.
    if (!t.Active() || t.IsEmpty())
        return QString();
    t.CheckBrowseMode();
    // Reads the UID at row index 0 by the field's position.
    return t.RowValue(0, t.FieldByName(kUid).Index()).toString();
}
