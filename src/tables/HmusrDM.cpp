/*
 * Keeps the mobile-app user table, which holds one default user built from the group and
 * user-event tables passed in at construction. The constructor registers the instance that
 * Instance returns and defines the module columns. Init reopens the table empty. FillDataset adds
 * the default row only to an open, empty table, and it reads the group's UID and the first
 * user-event UID, so those two tables must be filled first. GetModifications hands the table to
 * the shared helper.
 */
#include "HmusrDM.h"

#include "DBHelper.h"
#include "HmusrgDM.h"
#include "UevcfgDM.h"

namespace {
TdmHmusr* g_Hmusr = nullptr;
} // namespace

TdmHmusr::TdmHmusr(TdmHmusrg& group, TdmUevcfg& userEvents, QObject* parent)
    : TdmBase(QStringLiteral("dmHmusr"), parent), m_Group(group), m_UserEvents(userEvents)
{
    g_Hmusr = this;
    m_UidPrefix = QStringLiteral("HMUSR");
    using enum TFieldType;
    m_Hmusr = std::make_unique<TMemTable>(QStringLiteral("mdHmusr"));
    DefineFields(*m_Hmusr, {
        {"STATUS", ftInteger, 0, ctLocal},
        {"UID", ftString, 12, ctModule},
        {"GR_UID", ftString, 12, ctModule},
        {"NAME", ftString, 20, ctModule},
        {"PHNR", ftString, 40, ctModule},
        {"MA", ftString, 40, ctModule},
        {"EXID", ftString, 3, ctModule},
        {"CALLM", ftInteger, 0, ctModule},
        {"UEV_UID", ftString, 12, ctModule},
        {"PERMF", ftInteger, 0, ctModule},
        {"TMASK", ftInteger, 0, ctModule},
    });
    GuardModuleColumns(*m_Hmusr, QStringLiteral("HMUSR"));
    m_Hmusr->OnNewRecord = [](TMemTable& t) { TDBHelper::InitFieldsOnNewRecord(t); };
}

TdmHmusr::~TdmHmusr()
{
    if (g_Hmusr == this)
        g_Hmusr = nullptr;
}

TdmHmusr* TdmHmusr::Instance() { return g_Hmusr; }

void TdmHmusr::Init()
{
    TDisableControlsGuard frozen(*m_Hmusr);
    m_Hmusr->Close();
    m_Hmusr->Open();
}

void TdmHmusr::FillDataset(TRecordStatus status)
{
    TdmBase::FillDataset(status);
    TMemTable& t = *m_Hmusr;
    // Returns early when the table is closed or already has rows, so a second fill never adds a
    // second default user.
    if (!t.Active() || !t.IsEmpty())
        return;
    TDisableControlsGuard frozen(t);
    t.Append();
    const auto set = [&t](const char* name, const QVariant& v) { t.FieldByName(QLatin1String(name)).SetValue(v); };
    set("STATUS", int(status));
    set("GR_UID", m_Group.GroupUid());
    set("NAME", QStringLiteral("DEFAULT"));
    set("UEV_UID", m_UserEvents.FirstUid());
    set("PERMF", 2147483647);
    set("TMASK", 2147483647);
    set("UID", NextUid());
    t.Post();
}

void TdmHmusr::GetModifications(QStringList& todos)
{
    TDBHelper::GetModifications(QStringLiteral("HMUSR"), QStringLiteral("uid"), *m_Hmusr, todos, ImportMode());
}
