/*
 * Keeps the module's registered mobile devices in one filtered in-memory table. Init clears it,
 * AddRecord takes reply rows, and GetModifications turns the rows into write lines. DeleteRecord
 * only marks a row in STATUS, so the write can still send the deletion. A change handler mirrors
 * the TMASK bit mask into read-only check-box fields.
 */
#include "AppidsDM.h"

#include "Common.Messages.h"
#include "DBHelper.h"

namespace {
TdmAppids* g_Appids = nullptr;
const QString kStatus = QStringLiteral("STATUS");
const QString kTmask = QStringLiteral("TMASK");

// Check boxes of the device's categories: the field suffix is the box, the value the bit.
constexpr std::pair<int, int> kCategoryBoxes[] = {{1, 1}, {2, 2}, {8, 8}, {16, 4}, {32, 16}};
} // namespace

TdmAppids::TdmAppids(QObject* parent) : TdmBase(QStringLiteral("dmAppids"), parent)
{
    g_Appids = this;
    using enum TFieldType;
    m_Appids = std::make_unique<TMemTable>(QStringLiteral("mdAppids"));
    TMemTable& t = *m_Appids;
    DefineFields(t, {
        {"STATUS", ftInteger, 0, ctLocal},
        {"UID", ftString, 12, ctModule},
        {"USR_UID", ftString, 12, ctModule},
        {"TMASK", ftInteger, 0, ctModule},
        {"NAME", ftString, 20, ctModule},
        {"APPID", ftString, 44, ctModule},
        {"PERMF", ftInteger, 0, ctModule},
        {"INFO", ftString, 40, ctModule},
    });
    GuardModuleColumns(t, QStringLiteral("APPIDS"));
    for (const auto& [box, bit] : kCategoryBoxes) {
        TField& f = t.AddField(QStringLiteral("TMASK.DISPLAY.%1").arg(box), ftBoolean, 0, ctLocal);
        f.SetReadOnly(true);
    }
    t.OnNewRecord = [](TMemTable& table) { TDBHelper::InitFieldsOnNewRecord(table); };
    // Every assignment to TMASK refreshes all five boxes: a mask of 5 sets bits 1 and 4, so boxes
    // 1 and 16 are checked and boxes 2, 8 and 32 are cleared.
    t.FieldByName(kTmask).OnChange = [](TField& f) {
        const int mask = f.AsInteger();
        for (const auto& [box, bit] : kCategoryBoxes)
            f.DataSet().FieldByName(QStringLiteral("TMASK.DISPLAY.%1").arg(box)).SetAsBoolean(mask & bit);
    };
    // Rows in ssDeleted (3) or ssSkip (4) are hidden but stay in the table, so a deleted row still
    // gets its deletion line.
    t.OnFilterRecord = [](TMemTable& table) { return table.FieldByName(kStatus).AsInteger() < ssDeleted; };
}

TdmAppids::~TdmAppids()
{
    // Clears the shared pointer only while it still names this instance, so destroying an older
    // instance leaves a newer registration in place.
    if (g_Appids == this)
        g_Appids = nullptr;
}

TdmAppids* TdmAppids::Instance() { return g_Appids; }

void TdmAppids::Init()
{
    TMemTable& t = *m_Appids;
    TDisableControlsGuard frozen(t);
    t.Close();
    t.Open();
    t.SetFiltered(true);
}

void TdmAppids::AddRecord(const QString& record)
{
    // Values assigned in this scope count as the module's own, so the column guard does not refuse
    // them.
    const TModuleValues fromModule;
    TMemTable& t = *m_Appids;
    try {
        // Any exception from parsing, assigning or posting goes to ReadFailed. ReadFailed cancels
        // the half-filled insert and ends the read as failed.
        const TReplyRow row(record);
        t.Append();
        t.FieldByName(QStringLiteral("UID")).SetAsString(row.Text(1));
        t.FieldByName(QStringLiteral("USR_UID")).SetAsString(row.Text(2));
        t.FieldByName(kTmask).SetAsInteger(row.Integer(3));
        t.FieldByName(QStringLiteral("NAME")).SetAsString(row.Text(4));
        t.FieldByName(QStringLiteral("APPID")).SetAsString(row.Text(5));
        t.FieldByName(QStringLiteral("PERMF")).SetAsInteger(row.Integer(6));
        t.FieldByName(QStringLiteral("INFO")).SetAsString(row.Text(7));
        t.Post();
    } catch (const std::exception& e) {
        ReadFailed(QStringLiteral("AddRecord (%1)").arg(Name()), e, &t);
    }
}

void TdmAppids::DeleteRecord()
{
    TMemTable& t = *m_Appids;
    if (!t.Active() || t.IsEmpty())
        return;
    t.Edit();
    // The row is not removed: the filter hides it, and it waits for the deletion line of the next
    // write.
    t.FieldByName(kStatus).SetAsInteger(ssDeleted);
    t.Post();
}

void TdmAppids::GetModifications(QStringList& todos)
{
    TDBHelper::GetModifications(QStringLiteral("APPIDS"), QStringLiteral("uid"), *m_Appids, todos, ImportMode());
}

TEventParameters TdmAppids::GetEventParameters(const QString& uid)
{
    // An empty UID keeps the placeholder name in parentheses, with empty CType and Reference. A
    // matched row supplies NAME and INFO instead.
    TEventParameters p{QStringLiteral("(") + Msg(QStringLiteral("UnknownUser")) + QStringLiteral(")"), QString(), QString()};
    if (!uid.isEmpty())
        TDBHelper::VisitRow(*m_Appids, QStringLiteral("UID"), uid, [&p](TMemTable& t) {
            p.Name = t.FieldByName(QStringLiteral("NAME")).AsString();
            p.Reference = t.FieldByName(QStringLiteral("INFO")).AsString();
        });
    return p;
}
