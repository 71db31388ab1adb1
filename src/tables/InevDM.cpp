/*
 * Keeps the input events table (INEV) and the Contact ID code list. Event rows come from module
 * replies through AddRecord. While the table is still empty, FillDataset instead derives two
 * events per input from the inputs module passed to the constructor, and GetEventParameters also
 * asks that module for an input's name. The code list is loaded once from a program data file,
 * captioned through the message catalogue in Localize, and narrowed by SetCidListFilter through
 * the filter callback, which reads m_CidListFilter each time rows are filtered.
 */
#include "InevDM.h"

#include "Common.Logger.h"
#include "Common.Messages.h"
#include "DBHelper.h"
#include "IncfDM.h"

#include <QFileInfo>

namespace {
// The last constructed instance, returned by Instance(); the destructor clears it only while it
// still points at that same instance.
TdmInev* g_Inev = nullptr;
const QString kUid = QStringLiteral("UID");
} // namespace

TdmInev::TdmInev(TdmIncf& incf, QObject* parent) : TdmBase(QStringLiteral("dmInev"), parent), m_IncfModule(incf)
{
    g_Inev = this;
    m_UidPrefix = QStringLiteral("INEV");
    using enum TFieldType;
    m_Inev = std::make_unique<TMemTable>(QStringLiteral("mdInev"));
    DefineFields(*m_Inev, {
        {"STATUS", ftInteger, 0, ctLocal},
        {"UID", ftString, 20, ctModule},
        {"IN_UID", ftString, 12, ctModule},
        {"NAME", ftString, 20, ctModule},
        {"CCODE", ftString, 4, ctModule},
        {"CTYPE", ftInteger, 0, ctModule},
        {"TMASK", ftInteger, 0, ctModule},
        {"CEN", ftInteger, 0, ctModule},
        {"IN_IDX", ftInteger, 0, ctLocal},
    });
    GuardModuleColumns(*m_Inev, QStringLiteral("INEV"));
    // Every appended row, whether from a reply or from FillDataset, gets its field defaults and a
    // fresh UID here; AddRecord then overwrites that UID with the module's own.
    m_Inev->OnNewRecord = [this](TMemTable& t) {
        TDBHelper::InitFieldsOnNewRecord(t);
        t.FieldByName(kUid).SetAsString(NextUid());
    };

    m_CidList = std::make_unique<TMemTable>(QStringLiteral("mdCidList"));
    DefineFields(*m_CidList, {{"ID", ftString, 4}, {"CODE", ftString, 3}, {"CAPTION", ftString, 50}, {"TYPE", ftString, 1}});
    // Keeps code rows by TYPE: the new-event filter keeps TYPE "1", the recovery filter keeps TYPE
    // "3", and clfNone keeps every row. The callback reads m_CidListFilter when rows are
    // evaluated, so changing the field alone does not refilter the list.
    m_CidList->OnFilterRecord = [this](TMemTable& t) {
        switch (m_CidListFilter) {
        case clfNewEvent: return t.FieldByName(QStringLiteral("TYPE")).AsString() == QLatin1String("1");
        case clfRecovery: return t.FieldByName(QStringLiteral("TYPE")).AsString() == QLatin1String("3");
        case clfNone: break;
        }
        return true;
    };
    m_CidList->SetFiltered(true);
}

TdmInev::~TdmInev()
{
    if (g_Inev == this)
        g_Inev = nullptr;
}

TdmInev* TdmInev::Instance() { return g_Inev; }

void TdmInev::LoadCidList()
{
    TMemTable& list = *m_CidList;
    // Returns early once the list holds rows, so repeated Localize calls keep the loaded rows; an
    // open but empty list is reopened and loaded again. A missing file leaves the list open and
    // empty, and a load error is logged while the list keeps whatever rows were read.
    if (list.Active() && list.TotalRecordCount() > 0)
        return;
    list.Close();
    list.Open();
    const QString file = ProgramDataFile(QStringLiteral(".ccl"));
    if (file.isEmpty() || !QFileInfo::exists(file))
        return;
    try {
        list.LoadFromFile(file);
    } catch (const std::exception& e) {
        LogError(QStringLiteral("LoadCidList (dmInev)"), e);
    }
}

void TdmInev::Localize()
{
    LoadCidList();
    TMemTable& list = *m_CidList;
    TDisableControlsGuard frozen(list);
    const bool filtered = list.Filtered();
    // Filtering is switched off so that every row, hidden ones included, gets a caption, and the
    // previous setting is restored afterwards. The message key is "Cid" followed by the row's ID,
    // e.g. ID "X1" looks up message "CidX1".
    list.SetFiltered(false);
    for (list.First(); !list.Eof(); list.Next()) {
        list.Edit();
        list.FieldByName(QStringLiteral("CAPTION"))
            .SetAsString(Msg(QStringLiteral("Cid") + list.FieldByName(QStringLiteral("ID")).AsString()));
        list.Post();
    }
    list.SetFiltered(filtered);
    list.First();
}

void TdmInev::SetCidListFilter(TCidListFilter filter)
{
    TMemTable& list = *m_CidList;
    TDisableControlsGuard frozen(list);
    // Turning the filter off and on again makes the table run the callback again with the new
    // value.
    list.SetFiltered(false);
    m_CidListFilter = filter;
    list.SetFiltered(true);
}

void TdmInev::Init()
{
    TDisableControlsGuard frozen(*m_Inev);
    m_Inev->Close();
    m_Inev->Open();
}

void TdmInev::AddRecord(const QString& record)
{
    const TModuleValues fromModule;
    TMemTable& t = *m_Inev;
    try {
        const TReplyRow row(record);
        // A reply for a UID already in the table edits that row instead of adding a second one.
        // TMASK is taken from reply position 7; position 6 and CEN are not read here.
        if (t.Locate(kUid, row.Text(1)))
            t.Edit();
        else
            t.Append();
        t.FieldByName(kUid).SetAsString(row.Text(1));
        t.FieldByName(QStringLiteral("IN_UID")).SetAsString(row.Text(2));
        t.FieldByName(QStringLiteral("NAME")).SetAsString(row.Text(3));
        t.FieldByName(QStringLiteral("CCODE")).SetAsString(row.Text(4));
        t.FieldByName(QStringLiteral("CTYPE")).SetAsInteger(row.Integer(5));
        t.FieldByName(QStringLiteral("TMASK")).SetAsInteger(row.Integer(7));
        t.Post();
    } catch (const std::exception& e) {
        // The input events share the sender of the inputs in the log.
        ReadFailed(QStringLiteral("AddRecord (dmIncf)"), e, &t);
    }
}

void TdmInev::FillDataset(TRecordStatus status)
{
    TdmBase::FillDataset(status);
    TMemTable& t = *m_Inev;
    // Runs only on an open, empty event table with open, non-empty inputs, so events already
    // present are not added again.
    if (!t.Active() || !t.IsEmpty())
        return;
    TMemTable& inputs = *m_IncfModule.mdIncf();
    if (!inputs.Active() || inputs.IsEmpty())
        return;
    TDisableControlsGuard frozenEvents(t);
    // Ends any pending edit of the inputs before their cursor moves; the bookmark keeps the user's
    // input row, which is restored after the loop if it is still valid.
    inputs.CheckBrowseMode();
    TDisableControlsGuard frozenInputs(inputs);
    const TBookmark current = inputs.GetBookmark();
    for (inputs.First(); !inputs.Eof(); inputs.Next()) {
        const QString inputUid = inputs.FieldByName(kUid).AsString();
        const QString inputName = inputs.FieldByName(QStringLiteral("NAME")).AsString();
        const int inputIdx = inputs.FieldByName(QStringLiteral("IDX")).AsInteger();
        // Two rows per input: an alarm with CTYPE 1 and a recovery with CTYPE 3, both with TMASK 8
        // and CEN 1. The four default inputs therefore give eight rows, named e.g. "IN1 " followed
        // by the localized "Alarm" message.
        for (const auto& [kind, ctype] : {std::pair{"Alarm", 1}, std::pair{"Recovery", 3}}) {
            t.Append();
            t.FieldByName(QStringLiteral("STATUS")).SetAsInteger(status);
            t.FieldByName(QStringLiteral("IN_UID")).SetAsString(inputUid);
            t.FieldByName(QStringLiteral("NAME")).SetAsString(inputName + QLatin1Char(' ') + Msg(QLatin1String(kind)));
            t.FieldByName(QStringLiteral("CTYPE")).SetAsInteger(ctype);
            t.FieldByName(QStringLiteral("TMASK")).SetAsInteger(8);
            t.FieldByName(QStringLiteral("CEN")).SetAsInteger(1);
            t.FieldByName(QStringLiteral("IN_IDX")).SetAsInteger(inputIdx);
            t.Post();
        }
    }
    if (inputs.BookmarkValid(current))
        inputs.GotoBookmark(current);
    t.First();
}

void TdmInev::GetModifications(QStringList& todos)
{
    TDBHelper::GetModifications(QStringLiteral("INEV"), QStringLiteral("uid"), *m_Inev, todos, ImportMode());
}

TEventParameters TdmInev::GetEventParameters(const QString& eventUid)
{
    // These defaults are returned when the table is closed, the UID is empty or no row has that
    // UID.
    TEventParameters p{QStringLiteral("?"), QStringLiteral("1"), QStringLiteral("?")};
    TMemTable& t = *m_Inev;
    if (!t.Active())
        return p;
    t.CheckBrowseMode();
    TDisableControlsGuard frozen(t);
    // An empty table has no bookmark, so 0 means there is nothing to restore. Locate moves the
    // cursor, and restoring the bookmark keeps the user's selected event.
    const TBookmark current = t.IsEmpty() ? 0 : t.GetBookmark();
    if (!eventUid.isEmpty() && t.Locate(kUid, eventUid)) {
        p.Name = t.FieldByName(QStringLiteral("NAME")).AsString();
        p.CType = QString::number(t.FieldByName(QStringLiteral("CTYPE")).AsInteger());
        // Reference is the name of the event's input, which is "?" when that input is unknown.
        p.Reference = m_IncfModule.GetInputParameters(t.FieldByName(QStringLiteral("IN_UID")).AsString()).Name;
    }
    if (current && t.BookmarkValid(current))
        t.GotoBookmark(current);
    return p;
}
