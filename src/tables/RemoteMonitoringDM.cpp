/*
 * Builds and fills the report schedule, two channel rows and the QIV, Kestrel and SIA station
 * tables of each channel, each kept as a single row, plus two localized lookup lists for protocols
 * and time types. Init gives every table one default row, in an order that lets the channel rows
 * copy identifiers from the schedule and the Kestrel stations through their new-record callbacks.
 * Module replies come through AddRecordTo: schedule rows edit the single schedule row, channel
 * rows are matched to a channel by the schedule's UID1 and UID2, and station rows by each
 * channel's MS_UID. GetModifications walks Tables() together with a parallel list of module table
 * names.
 */
#include "RemoteMonitoringDM.h"

#include "ApplicationManager.h"
#include "Common.Messages.h"
#include "DBHelper.h"

namespace {
// The last constructed instance, returned by Instance(); only its own destructor clears it.
TdmRemoteMonitoring* g_RemoteMonitoring = nullptr;

const QString kUid = QStringLiteral("UID");
const QString kStatus = QStringLiteral("STATUS");
const QString kMsTbl = QStringLiteral("MS_TBL");
const QString kMsUid = QStringLiteral("MS_UID");

enum class TKind { Text, Integer };
// Maps a field name to its 1-based position in a reply row and says whether that value is read as
// text or as an integer.
struct TColumn {
    const char* Name;
    int Position;
    TKind Kind;
};

// Reply positions of the station tables. The SIA account identifier is not in the reply.
const TColumn kSiaColumns[] = {
    {"UID", 1, TKind::Text},     {"NAME", 2, TKind::Text},     {"PRT", 3, TKind::Text},  {"ADDR", 4, TKind::Text},
    {"PORT", 5, TKind::Integer}, {"LFQ", 6, TKind::Integer},   {"CRK", 7, TKind::Text},  {"CRL", 8, TKind::Text},
    {"TZ", 9, TKind::Text},      {"CS", 10, TKind::Integer},
};
// QIV reply positions. The QIV table has no PRT, CRK, CRL or CS field, and it adds GID and DID
// instead.
const TColumn kQivColumns[] = {
    {"UID", 1, TKind::Text},    {"NAME", 2, TKind::Text}, {"ADDR", 3, TKind::Text}, {"PORT", 4, TKind::Integer},
    {"LFQ", 5, TKind::Integer}, {"GID", 6, TKind::Text},  {"DID", 7, TKind::Text},  {"TZ", 8, TKind::Text},
};
// Kestrel rows carry only the six columns that all three protocols share.
const TColumn kKrColumns[] = {
    {"UID", 1, TKind::Text},    {"NAME", 2, TKind::Text}, {"ADDR", 3, TKind::Text}, {"PORT", 4, TKind::Integer},
    {"LFQ", 5, TKind::Integer}, {"TZ", 6, TKind::Text},
};

// Writes each listed column into the current row by field name, so every column map lists only
// fields that its table defines.
template <size_t N>
void Fill(TMemTable& t, const TReplyRow& row, const TColumn (&columns)[N])
{
    for (const TColumn& c : columns) {
        TField& f = t.FieldByName(QLatin1String(c.Name));
        if (c.Kind == TKind::Integer)
            f.SetAsInteger(row.Integer(c.Position));
        else
            f.SetAsString(row.Text(c.Position));
    }
}

// Gives an empty string when the table is closed or empty, so links looked up before Init has
// added rows come out as empty identifiers.
QString Value(const TMemTable& t, const QString& field)
{
    return t.Active() && !t.IsEmpty() ? t.FieldByName(field).AsString() : QString();
}

// Sets named fields of the current row; the new-record callbacks use it to write their defaults.
void SetAll(TMemTable& t, std::initializer_list<std::pair<const char*, QVariant>> values)
{
    for (const auto& [name, value] : values)
        t.FieldByName(QLatin1String(name)).SetValue(value);
}
} // namespace

TdmRemoteMonitoring::TdmRemoteMonitoring(QObject* parent) : TdmBase(QStringLiteral("dmRemoteMonitoring"), parent)
{
    g_RemoteMonitoring = this;
    CreateTables();
    // Localize also runs here, so the protocol and time type lists are filled from construction
    // on.
    Localize();
}

TdmRemoteMonitoring::~TdmRemoteMonitoring()
{
    if (g_RemoteMonitoring == this)
        g_RemoteMonitoring = nullptr;
}

TdmRemoteMonitoring* TdmRemoteMonitoring::Instance() { return g_RemoteMonitoring; }

void TdmRemoteMonitoring::CreateTables()
{
    using enum TFieldType;
    m_RepSch = std::make_unique<TMemTable>(QStringLiteral("mdRepSch"));
    DefineFields(*m_RepSch, {
        {"STATUS", ftInteger, 0, ctLocal},
        {"UID", ftString, 10, ctModule},
        {"NAME", ftString, 42, ctModule},
        {"UID1", ftString, 10, ctModule},
        {"T1", ftString, 1, ctModule},
        {"UID2", ftString, 10, ctModule},
        {"T2", ftString, 1, ctModule},
    });
    // Defaults of the schedule row. UID1 and UID2 are the MSCL identifiers of channels 1 and 2,
    // which the channel rows' callback copies and AddRecordToMsCl matches replies against.
    m_RepSch->OnNewRecord = [](TMemTable& t) {
        TDBHelper::InitFieldsOnNewRecord(t);
        SetAll(t, {{"UID", MakeUid(QStringLiteral("REPSCH"), 1)},
                   {"NAME", QStringLiteral("DEFAULT")},
                   {"UID1", MakeUid(QStringLiteral("MSCL"), 1)},
                   {"T1", QStringLiteral("p")},
                   {"UID2", MakeUid(QStringLiteral("MSCL"), 2)},
                   {"T2", QStringLiteral("b")}});
    };
    GuardModuleColumns(*m_RepSch, QStringLiteral("REPSCH"));

    for (int channel = 1; channel <= 2; ++channel) {
        // Channel 1 uses slot 0 and channel 2 uses slot 1. Each channel gets its own tables, named
        // with the channel number, e.g. mdMsQiv2.
        const size_t i = Slot(channel);
        const QString n = QString::number(channel);

        m_MsQiv[i] = std::make_unique<TMemTable>(QStringLiteral("mdMsQiv") + n);
        DefineFields(*m_MsQiv[i], {
            {"STATUS", ftInteger, 0, ctLocal},
            {"UID", ftString, 10, ctModule},
            {"NAME", ftString, 30, ctModule},
            {"ADDR", ftString, 62, ctModule},
            {"PORT", ftInteger, 0, ctModule},
            {"LFQ", ftInteger, 0, ctModule},
            {"TZ", ftString, 3, ctModule},
            {"GID", ftString, 4, ctModule},
            {"DID", ftString, 4, ctModule},
        });
        // Station defaults differ by protocol: QIV uses port 3333, Kestrel 3535, and SIA 9999 over
        // "tcp" with CRL 128. All three use LFQ 60 and TZ "utc", and each UID is built from the
        // table name and the channel.
        m_MsQiv[i]->OnNewRecord = [channel](TMemTable& t) {
            TDBHelper::InitFieldsOnNewRecord(t);
            SetAll(t, {{"UID", MakeUid(QStringLiteral("MSQIV"), channel)},
                       {"PORT", 3333},
                       {"LFQ", 60},
                       {"TZ", QStringLiteral("utc")}});
        };

        m_MsKr[i] = std::make_unique<TMemTable>(QStringLiteral("mdMsKr") + n);
        DefineFields(*m_MsKr[i], {
            {"STATUS", ftInteger, 0, ctLocal},
            {"UID", ftString, 10, ctModule},
            {"NAME", ftString, 30, ctModule},
            {"ADDR", ftString, 62, ctModule},
            {"PORT", ftInteger, 0, ctModule},
            {"LFQ", ftInteger, 0, ctModule},
            {"TZ", ftString, 3, ctModule},
        });
        m_MsKr[i]->OnNewRecord = [channel](TMemTable& t) {
            TDBHelper::InitFieldsOnNewRecord(t);
            SetAll(t, {{"UID", MakeUid(QStringLiteral("MSKR"), channel)},
                       {"PORT", 3535},
                       {"LFQ", 60},
                       {"TZ", QStringLiteral("utc")}});
        };

        m_MsSia[i] = std::make_unique<TMemTable>(QStringLiteral("mdMsSia") + n);
        DefineFields(*m_MsSia[i], {
            {"STATUS", ftInteger, 0, ctLocal},
            {"UID", ftString, 10, ctModule},
            {"NAME", ftString, 30, ctModule},
            {"PRT", ftString, 3, ctModule},
            {"ADDR", ftString, 62, ctModule},
            {"PORT", ftInteger, 0, ctModule},
            {"LFQ", ftInteger, 0, ctModule},
            {"CRK", ftString, 66, ctModule},
            {"CRL", ftInteger, 0, ctModule},
            {"TZ", ftString, 3, ctModule},
            {"CS", ftInteger, 0, ctModule},
            {"SIAUC", ftString, 8, ctModule},
        });
        m_MsSia[i]->OnNewRecord = [channel](TMemTable& t) {
            TDBHelper::InitFieldsOnNewRecord(t);
            SetAll(t, {{"UID", MakeUid(QStringLiteral("MSSIA"), channel)},
                       {"PRT", QStringLiteral("tcp")},
                       {"PORT", 9999},
                       {"LFQ", 60},
                       {"CRL", 128},
                       {"TZ", QStringLiteral("utc")}});
        };

        m_MsCl[i] = std::make_unique<TMemTable>(QStringLiteral("mdMsCl") + n);
        DefineFields(*m_MsCl[i], {
            {"STATUS", ftInteger, 0, ctLocal},
            {"UID", ftString, 10, ctModule},
            {"INDEX", ftInteger, 0, ctModule},
            {"NAME", ftString, 30, ctModule},
            {"MS_TBL", ftString, 10, ctModule},
            {"MS_UID", ftString, 10, ctModule},
        });
        // Captures this because the defaults link to other tables: UID comes from the schedule's
        // UID1 or UID2, and MS_UID from the same channel's Kestrel row. The schedule and Kestrel
        // tables therefore need their rows before a channel row is appended; otherwise both links
        // come out empty.
        m_MsCl[i]->OnNewRecord = [this, channel](TMemTable& t) {
            TDBHelper::InitFieldsOnNewRecord(t);
            SetAll(t, {{"UID", Value(*m_RepSch, channel == 1 ? QStringLiteral("UID1") : QStringLiteral("UID2"))},
                       {"INDEX", channel},
                       {"MS_TBL", QStringLiteral("MSKR")},
                       {"MS_UID", Value(*mdMsKr(channel), kUid)}});
        };

        for (TMemTable* t : {m_MsQiv[i].get(), m_MsKr[i].get(), m_MsSia[i].get(), m_MsCl[i].get()})
            HookModuleColumns(*t);
        GuardModuleColumns(*m_MsQiv[i], QStringLiteral("MSQIV"));
        GuardModuleColumns(*m_MsKr[i], QStringLiteral("MSKR"));
        GuardModuleColumns(*m_MsSia[i], QStringLiteral("MSSIA"));
        GuardModuleColumns(*m_MsCl[i], QStringLiteral("MSCL"));
        // Choosing another protocol in a channel row relinks its MS_UID through ProtocolChanged.
        m_MsCl[i]->FieldByName(kMsTbl).OnChange = [this, channel](TField& f) { ProtocolChanged(channel, f); };
    }

    // The lookup lists have no STATUS column and are filled only by Localize.
    m_Protocols = std::make_unique<TMemTable>(QStringLiteral("mdProtocols"));
    DefineFields(*m_Protocols, {{"ID", ftString, 10}, {"CAPTION", ftString, 20}});
    m_TimeTypes = std::make_unique<TMemTable>(QStringLiteral("mdTimeTypes"));
    DefineFields(*m_TimeTypes, {{"CAPTION", ftString, 10}, {"VALUE", ftString, 5}});
}

void TdmRemoteMonitoring::ProtocolChanged(int channel, TField& f)
{
    // Example: setting MS_TBL to "MSSIA" on channel 2 copies the UID of mdMsSia(2) into MS_UID of
    // the edited row. An unknown name leaves MS_UID as it was, and the row is marked modified
    // either way.
    TMemTable* station = nullptr;
    const QString protocol = f.AsString();
    if (protocol == QLatin1String("MSKR"))
        station = mdMsKr(channel);
    else if (protocol == QLatin1String("MSQIV"))
        station = mdMsQiv(channel);
    else if (protocol == QLatin1String("MSSIA"))
        station = mdMsSia(channel);
    if (station)
        f.DataSet().FieldByName(kMsUid).SetAsString(Value(*station, kUid));
    MarkRowModified(f);
}

std::vector<TMemTable*> TdmRemoteMonitoring::Tables() const
{
    // This order must match the names array in GetModifications index by index, since both are
    // walked together.
    return {m_RepSch.get(), mdMsCl(1), mdMsQiv(1), mdMsKr(1), mdMsSia(1), mdMsCl(2), mdMsQiv(2), mdMsKr(2), mdMsSia(2)};
}

void TdmRemoteMonitoring::Localize()
{
    // captionFirst chooses which column takes the raw value. With false, the value goes into first
    // and the translated message into second; with true it is the other way round. For time types
    // this gives VALUE "utc" with CAPTION Msg("UTC").
    const auto fill = [](TMemTable& t, const char* first, const char* second,
                         std::initializer_list<std::pair<const char*, const char*>> rows, bool captionFirst) {
        TDisableControlsGuard frozen(t);
        // Close and Open empty the list, so each call rebuilds it rather than appending to it.
        t.Close();
        t.Open();
        for (const auto& [value, message] : rows) {
            t.Append();
            t.FieldByName(QLatin1String(captionFirst ? second : first)).SetAsString(QLatin1String(value));
            t.FieldByName(QLatin1String(captionFirst ? first : second)).SetAsString(Msg(QLatin1String(message)));
            t.Post();
        }
        t.First();
    };
    fill(*m_Protocols, "ID", "CAPTION", {{"MSSIA", "MSSIA"}, {"MSQIV", "MSQIV"}, {"MSKR", "MSKR"}}, false);
    fill(*m_TimeTypes, "CAPTION", "VALUE", {{"utc", "UTC"}, {"loc", "Local"}}, true);
}

// Emptying the table, then appending and posting one row, runs OnNewRecord, so the table holds
// exactly its default row.
void TdmRemoteMonitoring::Reopen(TMemTable& t)
{
    TDisableControlsGuard frozen(t);
    t.Close();
    t.Open();
    t.Append();
    t.Post();
}

void TdmRemoteMonitoring::Init()
{
    TInitPhaseGuard init;
    // The channel rows take their identifiers from the schedule and the Kestrel stations.
    Reopen(*m_RepSch);
    for (int channel = 1; channel <= 2; ++channel)
        Reopen(*mdMsQiv(channel));
    for (int channel = 1; channel <= 2; ++channel)
        Reopen(*mdMsKr(channel));
    for (int channel = 1; channel <= 2; ++channel)
        Reopen(*mdMsSia(channel));
    // Channel rows come last because their callback reads the schedule row and the Kestrel row
    // added above.
    for (int channel = 1; channel <= 2; ++channel)
        Reopen(*mdMsCl(channel));
}

void TdmRemoteMonitoring::GetModifications(QStringList& todos)
{
    const bool importing = ImportMode();
    // Entry i names tables[i]; MSCL, MSQIV, MSKR and MSSIA each appear once per channel.
    const QString names[] = {QStringLiteral("REPSCH"), QStringLiteral("MSCL"), QStringLiteral("MSQIV"),
                             QStringLiteral("MSKR"),   QStringLiteral("MSSIA"), QStringLiteral("MSCL"),
                             QStringLiteral("MSQIV"),  QStringLiteral("MSKR"), QStringLiteral("MSSIA")};
    const std::vector<TMemTable*> tables = Tables();
    for (size_t i = 0; i < tables.size(); ++i)
        TDBHelper::GetModifications(names[i], QStringLiteral("uid"), *tables[i], todos, importing);
}

void TdmRemoteMonitoring::AddRecordToRepSch(const QString& record)
{
    const TModuleValues fromModule;
    TMemTable& t = *m_RepSch;
    TDisableControlsGuard frozen(t);
    try {
        const TReplyRow row(record);
        // Edits the current row, the one Init added; no row is located or appended, so a second
        // schedule reply overwrites the first.
        t.Edit();
        // Reply positions 1 to 6 map to these columns in order, and all of them are read as text.
        const char* columns[] = {"UID", "NAME", "UID1", "T1", "UID2", "T2"};
        for (int pos = 1; pos <= 6; ++pos)
            t.FieldByName(QLatin1String(columns[pos - 1])).SetAsString(row.Text(pos));
        t.FieldByName(kStatus).SetAsInteger(ssNone);
        t.Post();
    } catch (const std::exception& e) {
        ReadFailed(QStringLiteral("AddRecordToRepSch (dmRemoteMonitoring)"), e, &t);
    }
}

void TdmRemoteMonitoring::AddRecordToMsCl(const QString& record)
{
    const TModuleValues fromModule;
    // current names the table being written if an error is raised, so ReadFailed gets that table;
    // it stays nullptr when parsing or a lookup fails.
    TMemTable* current = nullptr;
    try {
        const TReplyRow row(record);
        const QString uid = row.Text(1);
        // The links are read once from the schedule. A reply whose UID matches neither link is
        // dropped, and one that matches both fills both channel rows; e.g. a UID equal to UID2
        // writes only mdMsCl(2).
        const QString links[] = {Value(*m_RepSch, QStringLiteral("UID1")), Value(*m_RepSch, QStringLiteral("UID2"))};
        for (int channel = 1; channel <= 2; ++channel) {
            if (uid != links[channel - 1])
                continue;
            TMemTable& t = *mdMsCl(channel);
            current = &t;
            TDisableControlsGuard frozen(t);
            t.Edit();
            t.FieldByName(kUid).SetAsString(uid);
            t.FieldByName(QStringLiteral("INDEX")).SetAsInteger(row.Integer(2));
            t.FieldByName(QStringLiteral("NAME")).SetAsString(row.Text(3));
            t.FieldByName(kMsTbl).SetAsString(row.Text(4));
            t.FieldByName(kMsUid).SetAsString(row.Text(5));
            t.FieldByName(kStatus).SetAsInteger(ssNone);
            t.Post();
            current = nullptr;
        }
    } catch (const std::exception& e) {
        ReadFailed(QStringLiteral("AddRecordToMsCl (dmRemoteMonitoring)"), e, current);
    }
}

void TdmRemoteMonitoring::FillStation(TMemTable& t, const QString& table, const TReplyRow& row)
{
    TDisableControlsGuard frozen(t);
    t.Edit();
    // Any table name other than MSSIA or MSQIV is read with the Kestrel positions.
    if (table == QLatin1String("MSSIA"))
        Fill(t, row, kSiaColumns);
    else if (table == QLatin1String("MSQIV"))
        Fill(t, row, kQivColumns);
    else
        Fill(t, row, kKrColumns);
    t.FieldByName(kStatus).SetAsInteger(ssNone);
    t.Post();
}

void TdmRemoteMonitoring::AddStation(const QString& table, const QString& record, const QString& sender)
{
    const TModuleValues fromModule;
    TMemTable* current = nullptr;
    try {
        const TReplyRow row(record);
        const QString uid = row.Text(1);
        // A station both channels use fills the station table of both.
        for (int channel = 1; channel <= 2; ++channel) {
            // The match is made on MS_UID only, so a reply fills the station table of the given
            // protocol on a channel even when that channel's MS_TBL names another protocol.
            if (uid != Value(*mdMsCl(channel), kMsUid))
                continue;
            current = table == QLatin1String("MSSIA") ? mdMsSia(channel)
                      : table == QLatin1String("MSQIV") ? mdMsQiv(channel)
                                                        : mdMsKr(channel);
            FillStation(*current, table, row);
            current = nullptr;
        }
    } catch (const std::exception& e) {
        ReadFailed(sender, e, current);
    }
}

void TdmRemoteMonitoring::AddRecordToMsSia(const QString& record)
{
    AddStation(QStringLiteral("MSSIA"), record, QStringLiteral("AddRecordToMsSia (dmRemoteMonitoring)"));
}

void TdmRemoteMonitoring::AddRecordToMsQiv(const QString& record)
{
    AddStation(QStringLiteral("MSQIV"), record, QStringLiteral("AddRecordToMsQiv (dmRemoteMonitoring)"));
}

void TdmRemoteMonitoring::AddRecordToMsKr(const QString& record)
{
    AddStation(QStringLiteral("MSKR"), record, QStringLiteral("AddRecordToMsKr (dmRemoteMonitoring)"));
}

bool TdmRemoteMonitoring::AddRecordTo(const QString& table, const QString& record)
{
    // Sends a module table name to its reader; any other name returns false without touching a
    // table.
    if (table == QLatin1String("REPSCH"))
        AddRecordToRepSch(record);
    else if (table == QLatin1String("MSCL"))
        AddRecordToMsCl(record);
    else if (table == QLatin1String("MSSIA"))
        AddRecordToMsSia(record);
    else if (table == QLatin1String("MSQIV"))
        AddRecordToMsQiv(record);
    else if (table == QLatin1String("MSKR"))
        AddRecordToMsKr(record);
    else
        return false;
    return true;
}
