// The simulated module: its construction, the worker that answers lines in order, the command
// dispatch, and the calls tests and the simulator program make.
#include "Sim.Module.h"
#include "Sim.Module.Text.h"

#include <QDateTime>
#include <QSet>

using namespace SimModuleText;

namespace {

// Keys the module answers but never lets a client set.
const QSet<QString> kReadOnlyKeys = {
    QStringLiteral("ID:UID"),   QStringLiteral("Version:HW_Description"), QStringLiteral("VARN:FCFF"),
    QStringLiteral("VARN:FCFG"), QStringLiteral("REM:STS1"), QStringLiteral("REM:STS2"),
    QStringLiteral("GSMState:OPL"), QStringLiteral("DEVICE:VERSION.DETAIL")};

}  // namespace

// --- construction ------------------------------------------------------------------------

TSimModule::TSimModule(const TSimScenario& scenario) : m_Scenario(scenario)
{
    // m_Created is the zero point for each journal entry's ElapsedMs.
    m_Created = TClock::now();
    // Every line the device receives goes to Receive, which only journals and queues it for the
    // worker thread.
    m_Device = std::make_shared<TSimHIDDevice>([this](const TSimHIDDevice::TLine& line) { Receive(line); });
    m_Device->SetReportsPerMs(m_Scenario.ReportsPerMs);
    if (m_Scenario.Announce)
        m_Device->SetOpenHandler([this] {
            // A module greets a new USB session with its type, unasked, on the data channel.
            std::lock_guard<std::mutex> lock(m_Mutex);
            // The greeting is queued as a timer under the mutex, because m_Timers is shared with
            // the worker. It goes out after the scenario's latency, like any reply.
            Schedule(m_Scenario.LatencyMs, [this] {
                m_Device->Send(TSimHIDDevice::DataChannel,
                               (QStringLiteral("Version:HW_Description=") + HwDescription() + OkMarker).toUtf8());
            });
        });
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // The scenario is loaded before the worker starts, so the first handled line sees the
        // complete state.
        Load();
    }
    m_Worker = std::thread([this] { WorkerLoop(); });
}

TSimModule::~TSimModule()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Setting the flag and notifying under the mutex keeps the worker from missing the stop
        // between its check and its wait.
        m_Stop = true;
        m_Cv.notify_all();
    }
    // Joining first means the worker can no longer run a handler or timer that sends through the
    // device when it is detached.
    if (m_Worker.joinable())
        m_Worker.join();
    m_Device->Detach();
}

// Load order: copy settings, lay default statuses under the scenario's statuses, create and fill
// tables, replay history, restore the scenario's statuses, register faults, then power up.
void TSimModule::Load()
{
    m_Firmware = m_Scenario.Firmware;
    m_AdminDigest = m_Scenario.AdminDigest.toUpper();
    m_SuperAdminDigest = m_Scenario.SuperAdminDigest.toUpper();
    m_Config = m_Scenario.Config;
    m_Properties = m_Scenario.Properties;
    for (const QString& k : m_Scenario.ReadOnly)
        m_ReadOnly.insert(k);
    m_Locked = m_Scenario.FactoryLock;

    // Defaults for every status the module reports. The scenario's Status entries override them,
    // cleaned of separators.
    m_Status = {{QStringLiteral("RFP"), QStringLiteral("3")},      {QStringLiteral("HOOK"), QStringLiteral("0")},
                {QStringLiteral("REL1"), QStringLiteral("0")},     {QStringLiteral("IN1"), QStringLiteral("1")},
                {QStringLiteral("IN2"), QStringLiteral("1")},      {QStringLiteral("IN3"), QStringLiteral("1")},
                {QStringLiteral("IN4"), QStringLiteral("1")},      {QStringLiteral("PWR"), QStringLiteral("12000")},
                {QStringLiteral("ACT"), QStringLiteral("E-UTRAN")}, {QStringLiteral("TAST"), QStringLiteral("0")},
                {QStringLiteral("S1S"), QStringLiteral("0,0")},    {QStringLiteral("S2S"), QStringLiteral("0,0")},
                {QStringLiteral("sarm.01"), QStringLiteral("1")},  {QStringLiteral("GST"), QStringLiteral("READY")}};
    for (auto it = m_Scenario.Status.begin(); it != m_Scenario.Status.end(); ++it)
        m_Status.insert(it.key(), Clean(it.value()));
    // The provider comes from the GSMP status and stays empty when no GSMP entry is present.
    m_Provider = m_Status.value(QStringLiteral("GSMP"));

    // One live table is created per schema, except schemas of the groups kind.
    for (const TSimTableSchema& schema : TSimSchema::All())
        if (schema.Kind != tkGroups) {
            m_Tables[schema.Name] = std::make_unique<TSimTable>(schema);
            m_Tables[schema.Name]->SetVariants(m_Scenario.Variants);
        }
    for (auto it = m_Scenario.Tables.begin(); it != m_Scenario.Tables.end(); ++it) {
        TSimTable* t = Table(it.key());
        if (t == nullptr) {
            m_LoadErrors << QStringLiteral("no table %1").arg(it.key());
            continue;
        }
        LoadTable(t, it.value());
    }

    m_BootTime = TClock::now();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (const TSimHistoryEvent& h : m_Scenario.History) {
        // History times are relative to load time. For example, SecondsAgo 60 stamps the event one
        // minute before now.
        const qint64 ts = now - h.SecondsAgo;
        QString uid;
        // A positive Input replays an input change, with Recovery meaning the input went inactive.
        // Anything else is raised through MakeEvent, with code "1000" when none is given.
        if (h.Input > 0) {
            uid = InputEvent(h.Input, !h.Recovery, ts);
        } else {
            uid = MakeEvent(h.Table, h.Uid, h.Code.isEmpty() ? QStringLiteral("1000") : h.Code, QStringLiteral("01"),
                            QStringLiteral("000"), h.UserTable, h.UserUid, true, ts);
        }
        if (uid.isEmpty()) {
            m_LoadErrors << QStringLiteral("history event produced no event");
            continue;
        }
        for (auto d = h.Deliveries.begin(); d != h.Deliveries.end(); ++d)
            DeliveryResult(uid, d.key(), d.value());
        // Action results are applied to every EVEXLOG row whose evq_uid is the new event, using
        // the row's first column as the action uid.
        if (!h.Actions.isEmpty())
            for (int r : Table(QStringLiteral("EVEXLOG"))->FindAll(QStringLiteral("evq_uid"), uid))
                ActionResult(Table(QStringLiteral("EVEXLOG"))->Row(r).value(0), h.Actions);
    }
    // History changes statuses on its way (inputs, station states); the scenario says what they
    // are now.
    for (int i = 1; i <= 4; ++i)
        m_Status.insert(QStringLiteral("IN%1").arg(i), QStringLiteral("1"));
    // The second overlay undoes status changes made by the replayed history, so the final statuses
    // are exactly the defaults plus the scenario's.
    for (auto it = m_Scenario.Status.begin(); it != m_Scenario.Status.end(); ++it)
        m_Status.insert(it.key(), Clean(it.value()));
    m_AlarmRunning = false;
    m_AutoDelivery = m_Scenario.AutoDelivery.Enabled;
    for (auto& entry : m_Tables)
        entry.second->Spread();

    // Each fault starts with a count of zero.
    for (const TSimFault& f : m_Scenario.Faults)
        m_Faults.append(TFaultState{f, 0});
    PowerUp();
}

// Resets only what a boot resets: session, stream tags, report switches, upload and run flags.
// Tables, configuration and statuses stay as they are.
void TSimModule::PowerUp()
{
    m_BootTime = TClock::now();
    ResetSession();
    m_Tags.clear();
    // Stream tags come from the scenario's Slog. Unknown and repeated tags are dropped, as
    // SetStreamTags does.
    for (const QString& t : m_Scenario.Slog)
        if (KnownTags.contains(t) && !m_Tags.contains(t))
            m_Tags << t;
    // With report switches cleared, DBEV messages stop until a client switches them on again.
    m_Reports.clear();
    m_Upload = TFirmwareUpload();
    m_AlarmRunning = false;
    m_Scanning = false;
    m_AtLog = QStringLiteral("0");
    m_AtLog1 = QStringLiteral("0");
    m_SrTime = 0;
}

// Level 0 means logged out, so LoggedIn then depends only on whether the scenario requires a
// login.
void TSimModule::ResetSession()
{
    m_Level = 0;
    m_RemState = QStringLiteral("0");
}

// --- link side ---------------------------------------------------------------------------

THIDDevice* TSimModule::Device()
{
    return m_Device.get();
}

std::unique_ptr<THIDDevice> TSimModule::NewDeviceHandle()
{
    // The device outlives the module if a handle still holds it, and then stays unplugged.
    return std::make_unique<THIDDeviceHandle>(m_Device);
}

// Keeps a PERM: line up to the first '=' after "PERM:" and masks the rest. For example,
// "PERM:AP1=x" becomes "PERM:AP1=***". A PERM: line without '=' is kept whole.
QString TSimModule::Redact(const QString& line)
{
    const int p = line.indexOf(QLatin1String("PERM:"));
    if (p < 0)
        return line;
    const int eq = line.indexOf(QLatin1Char('='), p);
    if (eq < 0)
        return line;
    return line.left(eq + 1) + QStringLiteral("***");
}

void TSimModule::Log(const QString& text)
{
    if (m_LogHandler)
        m_LogHandler(text);
}

// Runs on the caller's thread and only journals and queues the line. Parsing and timing wait until
// the worker reaches it. An over-long line keeps no text and is journaled as a placeholder.
void TSimModule::Receive(const TSimHIDDevice::TLine& line)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    TInbound in;
    in.TooLong = line.TooLong;
    in.Text = line.TooLong ? QString() : QString::fromUtf8(line.Text);
    in.At = TClock::now();
    const QString journal = line.TooLong ? QStringLiteral("<line too long>") : Redact(in.Text);
    TSimJournalEntry e;
    e.Sequence = ++m_JournalSequence;
    e.ElapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(in.At - m_Created).count();
    e.Text = journal;
    m_Journal.append(e);
    Log(QStringLiteral("<- ") + journal);
    m_Inbox.push_back(std::move(in));
    // m_Cv wakes the worker, and m_IdleCv wakes WaitForJournal.
    m_Cv.notify_all();
    m_IdleCv.notify_all();
}

// The caller must hold m_Mutex, as every caller here does. A negative delay runs as soon as
// possible.
void TSimModule::Schedule(int delayMs, std::function<void()> run)
{
    m_Timers.emplace(TClock::now() + std::chrono::milliseconds(qMax(0, delayMs)), std::move(run));
    m_Cv.notify_all();
}

// Each pass handles at most one item. A due timer comes before a due line, and only the front line
// is considered, so lines are answered strictly in arrival order. Handlers run with m_Mutex held.
void TSimModule::WorkerLoop()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    while (!m_Stop) {
        const TClock::time_point now = TClock::now();
        if (!m_Timers.empty() && m_Timers.begin()->first <= now) {
            auto run = std::move(m_Timers.begin()->second);
            m_Timers.erase(m_Timers.begin());
            run();
            continue;
        }
        bool haveWake = !m_Timers.empty();
        TClock::time_point wake = haveWake ? m_Timers.begin()->first : now;
        if (!m_Inbox.empty()) {
            TInbound& front = m_Inbox.front();
            if (!front.Planned) {
                // Parsing and latency are worked out once, when the line reaches the front. Due
                // counts from arrival, so time spent queued counts toward latency. For example,
                // with 50 ms latency, a line arriving at 0 that reaches the front at 30 is due at
                // 50.
                front.Command = front.TooLong ? TSimCommand() : TSimCommandParser::Parse(front.Text);
                front.Due = front.At + std::chrono::milliseconds(LatencyFor(front));
                front.Planned = true;
            }
            if (front.Due <= now) {
                TInbound in = std::move(front);
                m_Inbox.pop_front();
                // m_Busy covers the gap between pop and reply, so WaitIdle cannot report idle
                // while a line is still being answered.
                m_Busy = true;
                Handle(in);
                m_Busy = false;
                ++m_Handled;
                m_IdleCv.notify_all();
                continue;
            }
            // Sleeps until the earlier of the next timer and the front line's due time. With
            // neither pending, it waits for a notify.
            if (!haveWake || front.Due < wake)
                wake = front.Due;
            haveWake = true;
        }
        if (haveWake)
            m_Cv.wait_until(lock, wake);
        else
            m_Cv.wait(lock);
    }
}

void TSimModule::SendReply(const TReply& reply, const TSimSendOptions& options)
{
    // A failed reply sends only the error marker. Its text is not sent.
    const QString bytes = reply.Ok ? reply.Text + OkMarker : ErrorMarker;
    SendData(bytes.toUtf8(), options);
}

void TSimModule::SendData(const QByteArray& bytes, const TSimSendOptions& options)
{
    // While a network link is attached, all replies go to it and none to USB.
    if (m_NetSink)
        m_NetSink(bytes);
    else
        m_Device->Send(TSimHIDDevice::DataChannel, bytes, options);
}

void TSimModule::AttachNetwork(TNetSink sink, std::function<void()> dropper)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_NetSink = std::move(sink);
    m_NetDropper = std::move(dropper);
    Log(QStringLiteral("network link attached"));
}

// Does nothing when no network link is attached. Otherwise it drops lines still queued and logs
// the session out.
void TSimModule::DetachNetwork()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_NetSink)
        return;
    m_NetSink = nullptr;
    m_NetDropper = nullptr;
    // Like a lost USB link, the end of a network session ends the module's session.
    m_Inbox.clear();
    ResetSession();
    Log(QStringLiteral("network link detached"));
}

// Network lines take the same Receive path as USB lines, so they share the journal and the order
// of handling.
void TSimModule::ReceiveNetworkLine(const QByteArray& line, bool tooLong)
{
    TSimHIDDevice::TLine l;
    l.Text = line;
    l.TooLong = tooLong;
    Receive(l);
}

// --- command dispatch --------------------------------------------------------------------

bool TSimModule::LoggedIn() const
{
    // Without the scenario's login requirement, every client counts as logged in.
    return !m_Scenario.RequireLogin || m_Level > 0;
}

bool TSimModule::MayRead() const
{
    return LoggedIn() || m_Scenario.Variants.Access == TSimVariants::acReadOpen;
}

QString TSimModule::Forbidden(const TSimCommand& cmd) const
{
    // Only the amEnforce variant at level 1 is restricted. Every other level and variant passes.
    if (m_Scenario.Variants.AdminMask != TSimVariants::amEnforce || m_Level != 1)
        return QString();
    // The area of each permission bit (bit n - 1 of "DEV:ACFG.RINF" for area n).
    static const QList<QPair<int, QStringList>> areas = {
        {1, {QStringLiteral("GPRS:APN1.APN")}},
        {2, {QStringLiteral("GPRS:APN1.PIN"), QStringLiteral("GPRS:APN1.ICCL")}},
        {3, {QStringLiteral("REP:CFG.UC")}},
        {4, {QStringLiteral("REM:IPR1"), QStringLiteral("REPSCH"), QStringLiteral("MSCL"), QStringLiteral("MSSIA"),
             QStringLiteral("MSQIV"), QStringLiteral("MSKR")}},
        {5, {QStringLiteral("INCF"), QStringLiteral("INEV"), QStringLiteral("EVCFGEX"), QStringLiteral("IO:REL")}},
        {6, {QStringLiteral("APPIDS")}},
        {7, {QStringLiteral("HMUSR")}},
        {8, {QStringLiteral("ESER:CFG")}},
        {9, {QStringLiteral("HMUSRG")}}};
    QString what;
    switch (cmd.Kind) {
    case ckPropertySet:
        what = cmd.Key;
        break;
    case ckCellSet:
    case ckReset:
    case ckAdd:
    case ckModify:
    case ckDelete:
        what = cmd.Table;
        break;
    default:
        return QString();
    }
    // The permission word itself can never be set at level 1, whatever its bits say.
    if (what == QLatin1String("DEV:ACFG.RINF"))
        return QStringLiteral("the permissions are the super administrator's");
    // A non-numeric value reads as 0, which denies every area. For example, a value of 8 sets bit
    // 3 and so permits only area 4.
    const int rinf = ConfigValue(QStringLiteral("DEV:ACFG.RINF")).toInt();
    // A name containing ':' also matches longer keys that start with it, e.g. "REM:IPR1" covers
    // "REM:IPR1.PORT". Names without ':' match only exactly.
    for (const auto& area : areas)
        for (const QString& name : area.second)
            if (what == name || (name.contains(QLatin1Char(':')) && what.startsWith(name)))
                if ((rinf & (1 << (area.first - 1))) == 0)
                    return QStringLiteral("not permitted at level 1: %1").arg(what);
    return QString();
}

TSimModule::TReply TSimModule::Execute(const TSimCommand& cmd)
{
    // The permission check comes before dispatch, so a forbidden command is refused before any
    // handler sees it.
    if (const QString why = Forbidden(cmd); !why.isEmpty())
        return TReply{false, false, why};
    switch (cmd.Kind) {
    case ckInvalid:
        return TReply{false, false, cmd.Error};
    case ckPropertyQuery:
        return QueryProperty(cmd.Key);
    case ckPropertySet:
        return SetProperty(cmd.Key, cmd.Value);
    case ckCellQuery:
    case ckCellSet:
        return Cell(cmd);
    case ckTableSwitch:
        return TableSwitch(cmd);
    case ckFirmwareChunk:
        return FirmwareChunk(cmd);
    // All remaining kinds go to TableCommand, which answers an error for kinds it does not handle.
    default:
        return TableCommand(cmd);
    }
}

// Order matters: keys allowed before login come first, then the read-only check, then the
// reset-open way out, and only then the login requirement.
TSimModule::TReply TSimModule::SetProperty(const QString& key, const QString& value)
{
    // Passwords, the stream and the session may be set before a login.
    if (key == QLatin1String("PERM:AP1") || key == QLatin1String("PERM:AP2") || key == QLatin1String("PERM:APC1") ||
        key == QLatin1String("PERM:APC2"))
        return PasswordCommand(key, value);
    if (key == QLatin1String("SLOG:ENABLED"))
        return SetStreamTags(value);
    if (key == QLatin1String("REM:STATE") || key == QLatin1String("REM:STOP"))
        return SessionCommand(key, value);

    // Read-only keys are the fixed list plus the scenario's own ReadOnly entries.
    if (kReadOnlyKeys.contains(key) || m_ReadOnly.contains(key))
        return TReply{false, false, QStringLiteral("%1 is read-only").arg(key)};
    // The way out of a forgotten password, on a module that offers it without one.
    if (key == QLatin1String("REM:FRESET") && m_Scenario.Variants.Access == TSimVariants::acResetOpen)
        return RestartCommand(key, value);
    if (!LoggedIn())
        return TReply{false, false, QStringLiteral("login required")};

    if (key.startsWith(QLatin1String("FW:")))
        return FirmwareCommand(key, value);
    if (key == QLatin1String("IPState:SRTime") || key == QLatin1String("REM:FRESET"))
        return RestartCommand(key, value);
    return SetModuleProperty(key, value);
}

// --- public drivers and inspection -------------------------------------------------------

QString TSimModule::TriggerInput(int input, bool active)
{
    // Public drivers take m_Mutex because they change state the worker thread reads while handling
    // lines.
    std::lock_guard<std::mutex> lock(m_Mutex);
    return InputEvent(input, active, QDateTime::currentSecsSinceEpoch());
}

QString TSimModule::RaiseEvent(const QString& table, const QString& uid, const QString& code, const QString& userTable,
                               const QString& userUid)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return MakeEvent(table, uid, code, QStringLiteral("01"), QStringLiteral("000"), userTable, userUid, true,
                     QDateTime::currentSecsSinceEpoch());
}

bool TSimModule::SetDeliveryResult(const QString& eventUid, int channel, const QString& state)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return DeliveryResult(eventUid, channel, state);
}

bool TSimModule::SetActionResult(const QString& actionUid, const QString& state)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return ActionResult(actionUid, state);
}

void TSimModule::SetStatus(const QString& key, const QString& value)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The status and the STATE message both carry the cleaned value, and GSMP also updates the
    // provider.
    m_Status.insert(key, Clean(value));
    if (key == QLatin1String("GSMP"))
        m_Provider = Clean(value);
    EmitState(key, Clean(value));
}

void TSimModule::EmitDebug(const QString& tag, const QString& text)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    AddDebug(tag, text);
}

void TSimModule::SetAutoDelivery(bool enabled)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_AutoDelivery = enabled;
}

void TSimModule::AddFault(const TSimFault& fault)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Faults.append(TFaultState{fault, 0});
}

void TSimModule::Unplug()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    DoDrop(-1);
}

void TSimModule::Plug()
{
    m_Device->Plug();
}

void TSimModule::DropLink(int downMs)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    DoDrop(downMs);
}

void TSimModule::RestartNow()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    DoRestart(QString(), false);
}

QStringList TSimModule::Journal() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    QStringList lines;
    for (const TSimJournalEntry& e : m_Journal)
        lines << e.Text;
    return lines;
}

QList<TSimJournalEntry> TSimModule::JournalEntries() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Journal;
}

void TSimModule::ClearJournal()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Journal.clear();
}

bool TSimModule::WaitForJournal(int count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    // Returns false if the journal has not reached count entries within the timeout. Receive and
    // each handled line notify this wait.
    return m_IdleCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_Journal.size() >= count; });
}

bool TSimModule::WaitIdle(int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    // Idle means no queued line and none being handled. Pending timers do not count.
    return m_IdleCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_Inbox.empty() && !m_Busy; });
}

int TSimModule::CommandCount() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Handled;
}

QString TSimModule::Property(const QString& key) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    QString value;
    ValueOf(key, &value);
    return value;
}

QList<QStringList> TSimModule::Rows(const QString& table) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    QList<QStringList> rows;
    // CFG rows come from the rebuilt configuration table. An unknown table name gives an empty
    // list.
    if (table == QLatin1String("CFG")) {
        const TSimTable cfg = CfgTable();
        for (int i = 0; i < cfg.Count(); ++i)
            rows << cfg.Row(i);
        return rows;
    }
    if (const TSimTable* t = Table(table))
        for (int i = 0; i < t->Count(); ++i)
            rows << t->Row(i);
    return rows;
}

int TSimModule::AccessLevel() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Level;
}

QString TSimModule::FirmwareVersion() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Firmware;
}

QString TSimModule::AdminDigest() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_AdminDigest;
}

QString TSimModule::SuperAdminDigest() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_SuperAdminDigest;
}

QStringList TSimModule::StreamTags() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Tags;
}

QByteArray TSimModule::UploadedFirmware() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_LastImage;
}

int TSimModule::RestartCount() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Restarts;
}

QStringList TSimModule::LoadErrors() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_LoadErrors;
}

void TSimModule::SetLogHandler(std::function<void(const QString&)> handler)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_LogHandler = std::move(handler);
}
