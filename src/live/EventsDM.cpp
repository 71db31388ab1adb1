/*
 * Keeps the module's event queue and action log as two read-only in-memory tables. Events are
 * sorted by UID, with delivery states merged into their M1 and M2 columns. Actions are sorted by
 * EVQ_UID and filtered to the selected event. A follow job fills both tables from its result lines
 * through ApplyFollowLines; after that, ReceiveEvents applies the live add, del and mod messages
 * through the same append handlers, which update a row already listed or insert one at its sorted
 * place and then delete rows from the start of the list. m_FilterSuspended holds back the refilter
 * that scrolling triggers until a batch is over.
 */
#include "EventsDM.h"

#include <QRegularExpression>

#include "Common.Logger.h"
#include "Common.Messages.h"
#include "DBHelper.h"

#include <QPointer>

#include <stdexcept>

namespace {
TdmEvents* g_Events = nullptr;

const QString kEvqm = QStringLiteral("EVQM");
const QString kMsevs = QStringLiteral("MSEVS");
const QString kEvexlog = QStringLiteral("EVEXLOG");
const QString kUid = QStringLiteral("UID");
const QString kEvqUid = QStringLiteral("EVQ_UID");
const QString kSender = QStringLiteral("ReceiveEvents (dmEvents)");

// An identifier as its field keeps it: the lists are ordered and searched by the kept text.
QString Kept(const TMemTable& t, const QString& field, const QString& value)
{
    // Cuts the value to the field's size so it compares equal to what the row stores. A
    // 14-character value in the 12-character UID field matches by its first 12 characters; a size
    // of 0 leaves the value whole.
    const int size = t.FieldByName(field).Size();
    return size > 0 ? value.left(size) : value;
}

void CancelPending(TMemTable& t)
{
    // Cancels only a row that is being inserted or edited, so it may be called in any state.
    if (t.State() == TDataSetState::dsInsert || t.State() == TDataSetState::dsEdit)
        t.Cancel();
}

// Switches a table's filter off for a scope and back to what it was.
class TFilterOff {
public:
    explicit TFilterOff(TMemTable& t) : m_Table(t), m_Was(t.Filtered()) { m_Table.SetFiltered(false); }
    ~TFilterOff()
    {
        try {
            m_Table.SetFiltered(m_Was);
        } catch (const std::exception& e) {
            // A pending row the table refuses to post: drop it, the filter must come back.
            m_Table.Cancel();
            m_Table.SetFiltered(m_Was);
            LogError(QStringLiteral("SetFiltered (dmEvents)"), e);
        }
    }
    TFilterOff(const TFilterOff&) = delete;
    TFilterOff& operator=(const TFilterOff&) = delete;

private:
    TMemTable& m_Table;
    bool m_Was;
};

// First visible row whose text field is greater than key (rows are sorted by that field).
int UpperBound(const TMemTable& t, int fieldIndex, const QString& key)
{
    // Binary search in text order: rows "10", "12", "12", "15" with key "12" give 3. Text order
    // puts "9" after "10", which holds up because inserts and searches use the same order.
    int lo = 0;
    int hi = t.RecordCount();
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (t.RowValue(mid, fieldIndex).toString().compare(key) <= 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Opens a new row at its sorted place: after every row whose field is not greater than key.
void InsertSorted(TMemTable& t, const QString& fieldName, const QString& key)
{
    const int field = t.FieldByName(fieldName).Index();
    const int count = t.RecordCount();
    // A key not below the last row, the usual case for a growing list, is appended without a
    // search.
    if (count == 0 || t.RowValue(count - 1, field).toString().compare(key) <= 0) {
        t.Append();
        return;
    }
    // Row indexes count from 0 and SetRecNo counts from 1, hence the +1; Insert then opens the new
    // row at the first greater row.
    t.SetRecNo(UpperBound(t, field, key) + 1);
    t.Insert();
}
} // namespace

TdmEvents::TdmEvents(QObject* parent) : TdmBase(QStringLiteral("dmEvents"), parent), m_Jobs(this)
{
    // Instance returns the latest instance; the destructor clears it only while it is still this
    // one.
    g_Events = this;
    CreateTables();
}

TdmEvents::~TdmEvents()
{
    if (g_Events == this)
        g_Events = nullptr;
}

TdmEvents* TdmEvents::Instance() { return g_Events; }

void TdmEvents::CreateTables()
{
    using enum TFieldType;
    m_Evqm = std::make_unique<TMemTable>(QStringLiteral("mdEvqm"));
    TMemTable& e = *m_Evqm;
    DefineFields(e, {
        {"UID", ftString, 12},
        {"IDX", ftInteger},
        {"CID", ftString, 20},
        {"CCODE", ftString, 4},
        {"TSTAMP", ftDateTime},
        {"EV_TBL", ftString, 12},
        {"EV_UID", ftString, 12},
        {"EV_UID.DISPLAY", ftString, 40},
        {"EV_UID.CTYPE", ftString, 50},
        {"EV_UID.REFERENCE", ftString, 50},
        {"USR_TBL", ftString, 12},
        {"USR_UID", ftString, 12},
        {"USR_UID.DISPLAY", ftString, 64},
        {"M1", ftString, 5},
        {"M2", ftString, 5},
        {"MSEVS1_UID", ftString, 12},
        {"MSEVS2_UID", ftString, 12},
        {"MSEVD", ftString, 12},
        {"EVEXD", ftString, 12},
    });
    for (TField* f : e.Fields())
        f->SetReadOnly(true);
    e.OnNewRecord = [this](TMemTable& t) {
        TDBHelper::InitFieldsOnNewRecord(t);
        // IDX numbers the rows in the order they were added; ReopenEvents starts it at 1 again.
        t.FieldByName(QStringLiteral("IDX")).SetAsInteger(++m_RunningNumber);
    };
    // Setting CID fills CCODE and the type, and setting USR_UID fills the device display; see
    // EvqmCidChanged and EvqmUserChanged.
    e.FieldByName(QStringLiteral("CID")).OnChange = [this](TField& f) { EvqmCidChanged(f); };
    e.FieldByName(QStringLiteral("USR_UID")).OnChange = [this](TField& f) { EvqmUserChanged(f); };
    e.AfterScroll = [this](TMemTable&) {
        // Moving to another event refilters the action log. This is skipped before Init sets
        // m_DoAfterScroll and while m_FilterSuspended counts a batch in progress.
        if (m_DoAfterScroll && m_FilterSuspended == 0)
            ApplyActionFilter();
    };

    m_EvexLog = std::make_unique<TMemTable>(QStringLiteral("mdEvexLog"));
    TMemTable& a = *m_EvexLog;
    DefineFields(a, {
        {"UID", ftString, 10},
        {"EX_UID", ftString, 12},
        {"EX_UID_DISPLAY", ftString, 50},
        {"EVQ_UID", ftString, 12},
        {"REC_TBL", ftString, 50},
        {"REC_UID", ftString, 12},
        {"ST", ftString, 20},
        {"ST_DISPLAY", ftString, 50},
        {"CNT", ftString, 4},
        {"EX_TBL", ftString, 12},
    });
    for (TField* f : a.Fields())
        f->SetReadOnly(true);
    a.OnNewRecord = [](TMemTable& t) { TDBHelper::InitFieldsOnNewRecord(t); };
    a.FieldByName(QStringLiteral("ST")).OnChange = [](TField& f) {
        TField& text = f.DataSet().FieldByName(QStringLiteral("ST_DISPLAY"));
        // ActionStateText returns the previous text for an unknown state, so the caption already
        // shown stays.
        text.SetAsString(ActionStateText(f.AsString(), text.AsString()));
    };
    const TField* evqUid = &a.FieldByName(kEvqUid);
    // The filter shows the actions whose EVQ_UID equals m_FilterEventUid. With no event selected
    // that value is empty, so only actions without an event show.
    a.OnFilterRecord = [this, evqUid](TMemTable&) { return evqUid->AsString() == m_FilterEventUid; };

    m_EventTypes = std::make_unique<TMemTable>(QStringLiteral("mdEventTypes"));
    DefineFields(*m_EventTypes, {{"ID", ftString, 4}, {"CAPTION", ftString, 50}});
    m_DeliveryResults = std::make_unique<TMemTable>(QStringLiteral("mdDeliveryResults"));
    DefineFields(*m_DeliveryResults, {{"ID", ftString, 4}, {"CAPTION", ftString, 50}});
}

void TdmEvents::SetEventDescriber(const QString& table, TEventDescriber describer)
{
    // One describer per EV_TBL value; DescribeEvent looks it up for each event row.
    m_Describers.insert(table, std::move(describer));
}

// ---------------------------------------------------------------------------------------------
// Life cycle

void TdmEvents::ReopenEvents()
{
    TMemTable& t = *m_Evqm;
    // Close and Open scroll the table; the counter keeps AfterScroll from refiltering in between.
    ++m_FilterSuspended;
    {
        TDisableControlsGuard frozen(t);
        t.Close();
        t.Open();
    }
    --m_FilterSuspended;
    m_RunningNumber = 0;
}

void TdmEvents::ReopenEvexLog()
{
    TMemTable& t = *m_EvexLog;
    TDisableControlsGuard frozen(t);
    t.Close();
    t.Open();
    // The filter is switched on here, so every reopened action log shows only the selected event's
    // actions.
    t.SetFiltered(true);
}

void TdmEvents::Init()
{
    EnableFollowControls();
    ReopenEvents();
    ReopenEvexLog();
    // The scroll handler acts only from here on; the filter is then set to the current event once.
    m_DoAfterScroll = true;
    ApplyActionFilter();
}

void TdmEvents::Localize()
{
    const auto fill = [](TMemTable& t, const QList<std::pair<QString, QString>>& rows) {
        TDisableControlsGuard frozen(t);
        t.Close();
        t.Open();
        for (const auto& [id, message] : rows) {
            t.Append();
            t.FieldByName(QStringLiteral("ID")).SetAsString(id);
            t.FieldByName(QStringLiteral("CAPTION")).SetAsString(Msg(message));
            t.Post();
        }
        t.First();
    };
    fill(*m_EventTypes, {{QStringLiteral("1"), QStringLiteral("NewEvent")},
                         {QStringLiteral("3"), QStringLiteral("Recovery")},
                         {QStringLiteral("13"), QStringLiteral("NewEventOrRecovery")}});
    // "20" and "21" pass the state rule, so their cells get a caption too.
    QList<std::pair<QString, QString>> results;
    // Each code's caption key is "EventCaption" followed by the code, such as "EventCaption23";
    // "?" uses "EventCaption0".
    for (const char* code : {"2", "23", "24", "25", "26", "27", "28", "29", "10", "11", "20", "21"})
        results.append({QString::fromLatin1(code), QStringLiteral("EventCaption") + QLatin1String(code)});
    results.append({QStringLiteral("?"), QStringLiteral("EventCaption0")});
    fill(*m_DeliveryResults, results);

    // The action states are shown in the new language too.
    TMemTable& a = *m_EvexLog;
    if (a.Active() && a.TotalRecordCount() > 0) {
        a.CheckBrowseMode();
        TDisableControlsGuard frozen(a);
        // Every action gets its caption rebuilt, not only the ones shown. The empty previous text
        // leaves an unknown state blank.
        TFilterOff all(a);
        const TBookmark current = a.GetBookmark();
        for (a.First(); !a.Eof(); a.Next()) {
            a.Edit();
            a.FieldByName(QStringLiteral("ST_DISPLAY")).SetAsString(ActionStateText(a.FieldByName(QStringLiteral("ST")).AsString(), QString()));
            a.Post();
        }
        if (current && a.BookmarkValid(current))
            a.GotoBookmark(current);
    }
}

// ---------------------------------------------------------------------------------------------
// Following

void TdmEvents::FollowEventsStart()
{
    // EVENTS_FOLLOW goes back to false on failure and on FollowEventsStop.
    LiveSettings::SetBoolean(QStringLiteral("EVENTS_FOLLOW"), true);
    TJob job;
    job.JobType = jtFollow;
    job.Todo = LiveSettings::SlogCommand();
    job.Filter = m_Count;
    // The callbacks hold a QPointer, so one that arrives after this object is gone does nothing.
    QPointer<TdmEvents> self(this);
    job.CallbackProcedure = [self] {
        if (self)
            self->FollowEventsSuccess();
    };
    job.CallbackProcedureCaseOfFailure = [self] {
        if (self)
            self->FollowEventsFailed();
    };
    job.ProgressbarText = Msg(QStringLiteral("InitFollow"));

    // Both tables start empty; the follow's result fills them again.
    ReopenEvents();
    ReopenEvexLog();
    ApplyActionFilter();
    // Both grids stay still until the follow's callback has filled the tables.
    if (!m_FollowControlsDisabled) {
        m_Evqm->DisableControls();
        m_EvexLog->DisableControls();
        m_FollowControlsDisabled = true;
    }
    // If the queue refuses the job, the failure path runs at once; it thaws the grids and clears
    // EVENTS_FOLLOW.
    if (!m_Jobs.Queue(job))
        FollowEventsFailed();
}

void TdmEvents::EnableFollowControls()
{
    if (!m_FollowControlsDisabled)
        return;
    m_FollowControlsDisabled = false;
    m_Evqm->EnableControls();
    m_EvexLog->EnableControls();
}

void TdmEvents::FollowEventsSuccess()
{
    const TLiveLink& link = TLiveLink::Current();
    // Without a Result callable the list is empty, and the grids are only thawed.
    ApplyFollowLines(link.Result ? link.Result() : QStringList());
}

void TdmEvents::ApplyFollowLines(const QStringList& lines)
{
    const QString sender = QStringLiteral("FollowEventsSuccess (%1)").arg(Name());
    // The counter stops AfterScroll from refiltering on each row the batch moves to.
    ++m_FilterSuspended;
    {
        TDisableControlsGuard events(*m_Evqm);
        TDisableControlsGuard actions(*m_EvexLog);
        for (int i = 0; i < lines.size(); ++i) {
            const QString& line = lines.at(i);
            try {
                // A line holds the table name, an ETX character (0x03) and the record. A line
                // without ETX is read as a table name with an empty record, and a table other than
                // EVQM, MSEVS and EVEXLOG is skipped.
                const qsizetype etx = line.indexOf(QChar(0x03));
                const QString table = etx < 0 ? line : line.left(etx);
                const QString record = etx < 0 ? QString() : line.mid(etx + 1);
                if (table == kEvqm)
                    AppendEvqm(record);
                else if (table == kMsevs)
                    AppendMsevs(record);
                else if (table == kEvexlog)
                    AppendEvexlog(record);
            } catch (const std::exception& e) {
                // A failing line is logged with its index, and the remaining lines still run.
                LogError(sender, e);
                LogMessage(ltError, sender, QStringLiteral("i = %1, line = ").arg(i) + line);
            }
        }
    }
    // With the batch over, the grids thaw and the action filter follows whichever event is now
    // current.
    --m_FilterSuspended;
    EnableFollowControls();
    ApplyActionFilter();
}

void TdmEvents::FollowEventsFailed()
{
    EnableFollowControls();
    LiveSettings::SetBoolean(QStringLiteral("EVENTS_FOLLOW"), false);
    if (ShowMessage)
        ShowMessage(mtError, Msg(QStringLiteral("InitFollowFailure")));
}

void TdmEvents::FollowEventsStop()
{
    LiveSettings::SetBoolean(QStringLiteral("EVENTS_FOLLOW"), false);
    TJob job;
    // Sends the same SlogCommand as a silent write job without callbacks.
    job.JobType = jtWrite;
    job.SilentMode = true;
    job.Todo = LiveSettings::SlogCommand();
    m_Jobs.Queue(job);
}

// ---------------------------------------------------------------------------------------------
// Decoding

QStringList TdmEvents::RecordValues(const QString& record)
{
    QString text = record;
    text.remove(QLatin1Char('<'));
    // Removing every '<' turns "<a><b><c>" into "a>b>c>", so splitting at '>' gives the values in
    // order. A '<' inside a value is removed too.
    return LiveSplit(text, QLatin1Char('>'));
}

QString TdmEvents::DeliveryState(const QString& state)
{
    static const QStringList known = {QStringLiteral("?"),  QStringLiteral("2"),  QStringLiteral("20"), QStringLiteral("21"),
                                      QStringLiteral("23"), QStringLiteral("24"), QStringLiteral("25"), QStringLiteral("26"),
                                      QStringLiteral("27"), QStringLiteral("28"), QStringLiteral("29"), QStringLiteral("10"),
                                      QStringLiteral("11")};
    // Any code outside the list becomes "?": "99" gives "?", which Localize captions as
    // EventCaption0.
    return known.contains(state) ? state : QStringLiteral("?");
}

QString TdmEvents::ActionStateText(const QString& state, const QString& previousText)
{
    // An empty state shows nothing; any state not listed below keeps previousText.
    if (state.isEmpty())
        return QString();
    if (state == QLatin1String("0"))
        return Msg(QStringLiteral("New"));
    if (state == QLatin1String("1"))
        return Msg(QStringLiteral("InProgress"));
    if (state == QLatin1String("*"))
        return Msg(QStringLiteral("Successful"));
    if (state == QLatin1String("E"))
        return Msg(QStringLiteral("Unsuccessful"));
    if (state == QLatin1String("T"))
        return Msg(QStringLiteral("TimeOut"));
    if (state == QLatin1String("S"))
        return Msg(QStringLiteral("Stopped"));
    return previousText;
}

bool TdmEvents::ParseDbev(const QString& information, TDbev& message)
{
    QString text = information;
    // A doubled "$" counts as one separator. "(7)EVQM$add$12$<x>" splits into "(7)EVQM", "add",
    // "12" and "<x>", and cutting the text up to the first ")" gives Table "EVQM".
    text.replace(QStringLiteral("$$"), QStringLiteral("$"));
    const QStringList parts = LiveSplit(text, QLatin1Char('$'));
    message = TDbev();
    // Parts is kept even when parsing fails; ReceiveEvents needs at least 4 parts for add and mod.
    message.Parts = int(parts.size());
    if (parts.size() < 3)
        return false;
    const qsizetype close = parts[0].indexOf(QLatin1Char(')'));
    message.Table = close < 0 ? parts[0] : parts[0].mid(close + 1);
    message.Operation = parts[1];
    message.Uid = parts[2];
    // A "$" inside the data belongs to the data.
    if (parts.size() > 3)
        message.Data = parts.mid(3).join(QLatin1Char('$'));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Record handlers

int TdmEvents::FindEvent(const QString& uid) const
{
    const TMemTable& t = *m_Evqm;
    // Returns -1 for an empty uid or a closed table.
    if (uid.isEmpty() || !t.Active())
        return -1;
    const QString key = Kept(t, kUid, uid);
    const int field = t.FieldByName(kUid).Index();
    // The last row not above the key is the only candidate. With rows "10", "12", "15", the key
    // "12" is found at 1, while "13" lands on "12" and gives -1.
    const int pos = UpperBound(t, field, key) - 1;
    return pos >= 0 && t.RowValue(pos, field).toString() == key ? pos : -1;
}

void TdmEvents::InsertEventSorted(const QString& uid) { InsertSorted(*m_Evqm, kUid, Kept(*m_Evqm, kUid, uid)); }

bool TdmEvents::LocateAction(const QString& uid)
{
    TMemTable& t = *m_EvexLog;
    const QString key = Kept(t, kUid, uid);
    const int field = t.FieldByName(kUid).Index();
    // The action log is sorted by EVQ_UID, not UID, so the search is linear and runs from the last
    // row. It sees only visible rows, so every caller switches the filter off first.
    for (int r = t.RecordCount() - 1; r >= 0; --r) {
        if (t.RowValue(r, field).toString() == key) {
            t.SetRecNo(r + 1);
            return true;
        }
    }
    return false;
}

// Sorting by EVQ_UID keeps the actions of one event together.
void TdmEvents::InsertActionSorted(const QString& evqUid) { InsertSorted(*m_EvexLog, kEvqUid, Kept(*m_EvexLog, kEvqUid, evqUid)); }

void TdmEvents::EvqmCidChanged(TField& field)
{
    TMemTable& t = field.DataSet();
    const QString cid = field.AsString();
    // CCODE is the four characters from the seventh on, and EV_UID.CTYPE is the seventh character.
    // CID "ABCDEF1234XY" gives "1234" and "1"; a CID of six characters or fewer gives empty text.
    t.FieldByName(QStringLiteral("CCODE")).SetAsString(cid.mid(6, 4));
    t.FieldByName(QStringLiteral("EV_UID.CTYPE")).SetAsString(cid.mid(6, 1));
}

void TdmEvents::EvqmUserChanged(TField& field)
{
    TMemTable& t = field.DataSet();
    const QString uid = field.AsString();
    // Only rows with USR_TBL "APPIDS" and a DescribeDevice callback get a display, which is why
    // AppendEvqm sets USR_TBL before USR_UID. The display is the name, followed by " / " and the
    // reference when there is one.
    if (uid.isEmpty() || t.FieldByName(QStringLiteral("USR_TBL")).AsString() != QLatin1String("APPIDS") || !DescribeDevice)
        return;
    const TEventParameters device = DescribeDevice(uid);
    QString display = device.Name;
    if (!device.Reference.isEmpty())
        display += QStringLiteral(" / ") + device.Reference;
    t.FieldByName(QStringLiteral("USR_UID.DISPLAY")).SetAsString(display);
}

void TdmEvents::DescribeEvent()
{
    TMemTable& t = *m_Evqm;
    TEventParameters description;
    const auto it = m_Describers.constFind(t.FieldByName(QStringLiteral("EV_TBL")).AsString());
    // Without a describer for the EV_TBL value, the description stays empty and clears the three
    // display fields.
    if (it != m_Describers.constEnd() && *it)
        description = (*it)(t.FieldByName(QStringLiteral("EV_UID")).AsString());
    t.FieldByName(QStringLiteral("EV_UID.DISPLAY")).SetAsString(description.Name);
    t.FieldByName(QStringLiteral("EV_UID.CTYPE")).SetAsString(description.CType);
    t.FieldByName(QStringLiteral("EV_UID.REFERENCE")).SetAsString(description.Reference);
}

void TdmEvents::AppendEvqm(const QString& record)
{
    TMemTable& t = *m_Evqm;
    try {
        const QStringList v = RecordValues(record);
        const QString uid = v.value(1);
        // A record without a UID is thrown out and logged below; no row is made.
        if (uid.isEmpty())
            throw std::invalid_argument("event record without identifier: " + record.toStdString());
        if (!t.Active())
            t.Open();
        t.CheckBrowseMode();
        // An event already in the list (read by the follow and reported by the stream as well)
        // is brought up to date rather than listed twice.
        const int existing = FindEvent(uid);
        if (existing >= 0) {
            t.SetRecNo(existing + 1);
            t.Edit();
        } else {
            const int limit = LiveSettings::Integer(QStringLiteral("EVENTS_MAX_COUNT"), MaxRows);
            // EVENTS_MAX_COUNT is capped at MaxRows, and a value of 0 or less means MaxRows. Rows
            // are deleted from the start of the list until one more row fits.
            const int bound = limit > 0 ? std::min(limit, MaxRows) : MaxRows;
            while (t.RecordCount() >= bound && !t.IsEmpty()) {
                t.First();
                t.Delete();
            }
            InsertEventSorted(uid);
            // InsertEventSorted only opens the row; the UID is set here.
            t.FieldByName(kUid).SetAsString(uid);
        }
        bool ok = false;
        // Value 2 is seconds since the epoch, shown in local time; a value that is not a number
        // empties TSTAMP.
        const qint64 seconds = v.value(2).toLongLong(&ok);
        if (ok)
            t.FieldByName(QStringLiteral("TSTAMP")).SetAsDateTime(QDateTime::fromSecsSinceEpoch(seconds).toLocalTime());
        else
            t.FieldByName(QStringLiteral("TSTAMP")).Clear();
        // The order matters: USR_TBL comes before USR_UID, whose change handler reads it, and
        // setting CID also fills CCODE.
        static const std::pair<const char*, int> columns[] = {{"EV_TBL", 3}, {"EV_UID", 4}, {"USR_TBL", 5}, {"USR_UID", 6},
                                                              {"CID", 7},    {"MSEVD", 9},  {"EVEXD", 10}};
        for (const auto& [name, position] : columns)
            t.FieldByName(QLatin1String(name)).SetAsString(v.value(position));
        // Runs after EV_TBL and EV_UID are set, because it reads both.
        DescribeEvent();
        t.Post();
    } catch (const std::exception& e) {
        // A half-filled new or edited row is dropped so the table returns to browse state.
        CancelPending(t);
        LogError(QStringLiteral("AppendEvqm (dmEvents)"), e);
    }
}

void TdmEvents::AppendMsevs(const QString& record)
{
    TMemTable& t = *m_Evqm;
    try {
        const QStringList v = RecordValues(record);
        // Value 1 is the delivery UID, 2 the event UID, 3 the channel and 4 the state.
        const QString event = v.value(2);
        if (!t.Active() || event.isEmpty())
            return;
        t.CheckBrowseMode();
        // The current row is used when it is the event; otherwise a binary search finds it. A
        // delivery whose event is not listed is dropped.
        if (t.IsEmpty() || t.FieldByName(kUid).AsString() != Kept(t, kUid, event)) {
            const int pos = FindEvent(event);
            if (pos < 0)
                return;
            t.SetRecNo(pos + 1);
        }
        t.Edit();
        const QString first = FirstChannelUid ? FirstChannelUid() : QString();
        // A channel equal to FirstChannelUid's value fills the columns ending in 1; any other
        // channel fills the columns ending in 2.
        const bool channel1 = v.value(3) == first;
        t.FieldByName(channel1 ? QStringLiteral("MSEVS1_UID") : QStringLiteral("MSEVS2_UID")).SetAsString(v.value(1));
        t.FieldByName(channel1 ? QStringLiteral("M1") : QStringLiteral("M2")).SetAsString(DeliveryState(v.value(4)));
        t.Post();
        while (t.RecordCount() > MaxRows) {
            t.First();
            t.Delete();
        }
    } catch (const std::exception& e) {
        CancelPending(t);
        LogError(QStringLiteral("AppendEvent (dmEvents)"), e);
    }
}

void TdmEvents::AppendEvexlog(const QString& record)
{
    TMemTable& t = *m_EvexLog;
    try {
        const QStringList v = RecordValues(record);
        const QString uid = v.value(1);
        if (uid.isEmpty())
            throw std::invalid_argument("action record without identifier: " + record.toStdString());
        if (!t.Active())
            ReopenEvexLog();
        t.CheckBrowseMode();
        // The search and the sorted insert must see every action, not only the selected event's;
        // the filter comes back when all goes out of scope.
        TFilterOff all(t);
        try {
            if (LocateAction(uid)) {
                t.Edit();
            } else {
                // A new action is placed by its event's UID, value 3.
                InsertActionSorted(v.value(3));
                t.FieldByName(kUid).SetAsString(uid);
            }
            t.FieldByName(QStringLiteral("EX_UID")).SetAsString(v.value(2));
            t.FieldByName(QStringLiteral("EX_UID_DISPLAY")).SetAsString(GetEvexName ? GetEvexName(v.value(2)) : QStringLiteral("?"));
            static const std::pair<const char*, int> columns[] = {{"EVQ_UID", 3}, {"REC_TBL", 4}, {"REC_UID", 5},
                                                                  {"ST", 6},      {"CNT", 7},     {"EX_TBL", 8}};
            for (const auto& [name, position] : columns)
                t.FieldByName(QLatin1String(name)).SetAsString(v.value(position));
            t.Post();
            while (t.RecordCount() > MaxRows) {
                t.First();
                t.Delete();
            }
        } catch (...) {
            CancelPending(t);
            throw;
        }
    } catch (const std::exception& e) {
        CancelPending(t);
        LogError(QStringLiteral("AppendEvexlog (dmEvents)"), e);
    }
}

// ---------------------------------------------------------------------------------------------
// Action-log filter

void TdmEvents::ApplyActionFilter()
{
    const TMemTable& e = *m_Evqm;
    // Empty text stands for no selected event. The filter is refreshed only when the selected
    // event's UID changes.
    const QString uid = e.Active() && !e.IsEmpty() ? e.FieldByName(kUid).AsString() : QString();
    if (uid == m_FilterEventUid)
        return;
    m_FilterEventUid = uid;
    TMemTable& a = *m_EvexLog;
    if (a.Active() && a.Filtered())
        a.Refilter();
}

// ---------------------------------------------------------------------------------------------
// Live messages

void TdmEvents::ReceiveEvents(const QString& tag, const QString& information)
{
    Q_UNUSED(tag);
    LogMessage(ltDebug, kSender, information);
    TDbev message;
    if (!ParseDbev(information, message))
        return;
    TMemTable* target = nullptr;
    // A delivery message changes the events table, whose M1 and M2 columns show the delivery
    // state.
    if (message.Table == kEvqm || message.Table == kMsevs)
        target = m_Evqm.get();
    else if (message.Table == kEvexlog)
        target = m_EvexLog.get();
    if (!target || message.Uid.isEmpty())
        return;

    TMemTable& events = *m_Evqm;
    TMemTable& t = *target;
    ++m_FilterSuspended;
    try {
        if (!t.Active())
            t.Open();
        t.CheckBrowseMode();
        TDisableControlsGuard frozen(t);
        // The event the user looks at stays selected while others come and go.
        const TBookmark selected = events.Active() ? events.GetBookmark() : 0;
        if (message.Operation == QLatin1String("del")) {
            if (&t == &events) {
                const int pos = FindEvent(message.Uid);
                if (pos >= 0) {
                    t.SetRecNo(pos + 1);
                    t.Delete();
                }
            } else {
                // The action to delete may belong to an event that is not selected, so the filter
                // is switched off for the search.
                TFilterOff all(t);
                if (LocateAction(message.Uid))
                    t.Delete();
            }
        } else if (message.Operation == QLatin1String("add")) {
            if (message.Parts < 4) {
                LogMessage(ltWarning, kSender, QStringLiteral("Ignored, no data: ") + information);
            } else {
                // Rebuilds the record in the follow's form from the UID and the rest of the
                // message, so live rows go through the same handlers.
                const QString record = QLatin1Char('<') + message.Uid + QLatin1Char('>') + message.Data;
                if (message.Table == kEvqm)
                    AppendEvqm(record);
                else if (message.Table == kMsevs)
                    AppendMsevs(record);
                else
                    AppendEvexlog(record);
            }
        } else if (message.Operation == QLatin1String("mod") && message.Parts >= 4) {
            // A mod without data is ignored.
            ApplyModification(message);
        }
        // 0 means no bookmark, and a selected row that was deleted is not restored.
        if (selected && events.BookmarkValid(selected))
            events.GotoBookmark(selected);
    } catch (const std::exception& e) {
        CancelPending(t);
        LogError(kSender, e);
    }
    // Also runs after a logged error, so the counter stays balanced. EventsChanged is emitted for
    // each message that parsed and named a known table and a UID.
    --m_FilterSuspended;
    ApplyActionFilter();
    emit EventsChanged();
}

void TdmEvents::ApplyModification(const TDbev& message)
{
    // A module may report several changed columns in one message (":<st=2><cnt=1>:"), or one.
    static const QRegularExpression pair(QStringLiteral("<([^<>=]+)=([^<>]*)>"));
    bool any = false;
    for (auto it = pair.globalMatch(message.Data); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        ApplyColumn(message, m.captured(1), m.captured(2));
        any = true;
    }
    if (!any)
        LogMessage(ltWarning, kSender, QStringLiteral("Ignored, no column: ") + message.Data);
}

void TdmEvents::ApplyColumn(const TDbev& message, const QString& column, const QString& value)
{
    if (message.Table == kMsevs) {
        // Only the delivery state of a delivery row is shown.
        if (column.compare(QLatin1String("st"), Qt::CaseInsensitive) != 0)
            return;
        TMemTable& t = *m_Evqm;
        // The delivery UID is looked for in MSEVS1_UID, then in MSEVS2_UID, starting from the last
        // row; the first match sets M1 or M2 and ends the search.
        for (const char* which : {"1", "2"}) {
            const int field = t.FieldByName(QStringLiteral("MSEVS%1_UID").arg(QLatin1String(which))).Index();
            // Both delivery UID fields hold 12 characters, so the size of the first serves for
            // both.
            const QString key = Kept(t, QStringLiteral("MSEVS1_UID"), message.Uid);
            for (int r = t.RecordCount() - 1; r >= 0; --r) {
                if (t.RowValue(r, field).toString() != key)
                    continue;
                t.SetRecNo(r + 1);
                t.Edit();
                t.FieldByName(QStringLiteral("M") + QLatin1String(which)).SetAsString(DeliveryState(value));
                t.Post();
                return;
            }
        }
        return;
    }

    // Identifiers keep the lists in order; the module does not change them.
    if (column.compare(kUid, Qt::CaseInsensitive) == 0)
        return;
    const bool isEvent = message.Table == kEvqm;
    TMemTable& t = isEvent ? *m_Evqm : *m_EvexLog;
    // Other columns are looked up by the name the module sends.
    TField* field = t.FindField(column);
    if (!field) {
        LogMessage(ltWarning, kSender, QStringLiteral("Unknown column ") + column + QStringLiteral(" of ") + message.Table);
        return;
    }
    if (isEvent) {
        const int pos = FindEvent(message.Uid);
        if (pos < 0)
            return;
        t.SetRecNo(pos + 1);
        t.Edit();
        field->SetAsString(value);
        // A changed event reference needs a new description.
        if (field->FieldName() == QLatin1String("EV_TBL") || field->FieldName() == QLatin1String("EV_UID"))
            DescribeEvent();
        t.Post();
        return;
    }
    // The filter is off so that an action of an event not selected is found too.
    TFilterOff all(t);
    if (!LocateAction(message.Uid))
        return;
    try {
        t.Edit();
        field->SetAsString(value);
        if (field->FieldName() == QLatin1String("EX_UID"))
            t.FieldByName(QStringLiteral("EX_UID_DISPLAY")).SetAsString(GetEvexName ? GetEvexName(value) : QStringLiteral("?"));
        t.Post();
    } catch (...) {
        // Cancelled before the filter comes back, as in AppendEvexlog.
        CancelPending(t);
        throw;
    }
}
