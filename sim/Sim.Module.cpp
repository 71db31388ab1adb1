#include "Sim.Module.h"

#include "Common.Base64.h"
#include "Common.MD5.h"

#include <QDateTime>
#include <QRegularExpression>

#include <stdexcept>

namespace {

const QString kOkMarker = QStringLiteral("\r\nOK\r\n");
const QString kErrorMarker = QStringLiteral("\r\nERROR\r\n");

// The values of a status snapshot, in the order the module sends them.
const QStringList kStatusKeys = {
    QStringLiteral("RFP"),   QStringLiteral("DTS"),  QStringLiteral("FWv"),  QStringLiteral("HOOK"),
    QStringLiteral("REL1"),  QStringLiteral("IN1"),  QStringLiteral("IN2"),  QStringLiteral("IN3"),
    QStringLiteral("IN4"),   QStringLiteral("SIMID"), QStringLiteral("GUTM"), QStringLiteral("PWR"),
    QStringLiteral("ACT"),   QStringLiteral("GSMP"), QStringLiteral("TID"),  QStringLiteral("TPv"),
    QStringLiteral("TAST"),  QStringLiteral("S1S"),  QStringLiteral("S2S"),  QStringLiteral("sarm.01")};

const QStringList kKnownTags = {QStringLiteral("STATE"), QStringLiteral("DBEV"), QStringLiteral("DEBUG"),
                                QStringLiteral("MSG"),   QStringLiteral("GSMA"), QStringLiteral("GSMB"),
                                QStringLiteral("USER")};

// Configuration items the module keeps as numbers.
const QSet<QString> kIntegerConfig = {
    QStringLiteral("REM:IPR1.PORT"),  QStringLiteral("SYS:DATE.TZI"),   QStringLiteral("SYS:DATE.TZ"),
    QStringLiteral("SYS:DATE.DLEN"),  QStringLiteral("DEV:UCFG.LOCK"),  QStringLiteral("DEV:ACFG.RINF"),
    QStringLiteral("MDM1:CFG.NWS"),   QStringLiteral("GPRS:APN1.ICCL"), QStringLiteral("ESER:CFG.BAUD"),
    QStringLiteral("ESER:CFG.SB"),    QStringLiteral("ESER:CFG.PAR")};

// Keys the module answers but never lets a client set.
const QSet<QString> kReadOnlyKeys = {
    QStringLiteral("ID:UID"),   QStringLiteral("Version:HW_Description"), QStringLiteral("VARN:FCFF"),
    QStringLiteral("VARN:FCFG"), QStringLiteral("REM:STS1"), QStringLiteral("REM:STS2"),
    QStringLiteral("GSMState:OPL"), QStringLiteral("DEVICE:VERSION.DETAIL")};

// Keys that only take a value.
const QSet<QString> kWriteOnlyKeys = {
    QStringLiteral("PERM:AP1"), QStringLiteral("PERM:AP2"), QStringLiteral("PERM:APC1"), QStringLiteral("PERM:APC2"),
    QStringLiteral("REM:STOP"), QStringLiteral("REM:FRESET"), QStringLiteral("EVP:ASTOP"),
    QStringLiteral("FW:START"), QStringLiteral("FW:BMD5"), QStringLiteral("FW:FIN")};

bool IsFinalAction(const QString& st)
{
    return st == QLatin1String("*") || st == QLatin1String("E") || st == QLatin1String("T") || st == QLatin1String("S");
}

bool IsSwitchValue(const QString& v)
{
    return v == QLatin1String("0") || v == QLatin1String("1");
}

bool IsDigest(const QString& v)
{
    static const QRegularExpression re(QStringLiteral("^[0-9A-Fa-f]{32}$"));
    return re.match(v).hasMatch();
}

QString ValuesText(const QStringList& values)
{
    QString text;
    for (const QString& v : values)
        text += QLatin1Char('<') + v + QLatin1Char('>');
    return text;
}

QString Clean(QString v)
{
    for (const char* bad : {"<", ">", "\r", "\n", "\x03", "$"})
        v.remove(QLatin1String(bad));
    return v;
}

QString Digits(const QString& v, int width)
{
    QString d;
    for (QChar c : v)
        if (c.isDigit())
            d += c;
    d = d.right(width);
    return d.rightJustified(width, QLatin1Char('0'));
}

QString FilterText(const QList<TSimFilterTerm>& terms)
{
    QString text;
    for (const TSimFilterTerm& t : terms)
        text += QLatin1Char('<') + t.Field + (t.Positions ? QLatin1Char('@') : QLatin1Char('=')) + t.Value + QLatin1Char('>');
    return text;
}

}  // namespace

// --- construction ------------------------------------------------------------------------

TSimModule::TSimModule(const TSimScenario& scenario) : m_Scenario(scenario)
{
    m_Created = TClock::now();
    m_Device = std::make_shared<TSimHIDDevice>([this](const TSimHIDDevice::TLine& line) { Receive(line); });
    m_Device->SetReportsPerMs(m_Scenario.ReportsPerMs);
    if (m_Scenario.Announce)
        m_Device->SetOpenHandler([this] {
            // A module greets a new USB session with its type, unasked, on the data channel.
            std::lock_guard<std::mutex> lock(m_Mutex);
            Schedule(m_Scenario.LatencyMs, [this] {
                m_Device->Send(TSimHIDDevice::DataChannel,
                               (QStringLiteral("Version:HW_Description=") + HwDescription() + kOkMarker).toUtf8());
            });
        });
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        Load();
    }
    m_Worker = std::thread([this] { WorkerLoop(); });
}

TSimModule::~TSimModule()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Stop = true;
        m_Cv.notify_all();
    }
    if (m_Worker.joinable())
        m_Worker.join();
    m_Device->Detach();
}

void TSimModule::LoadTable(TSimTable* table, const TSimScenarioTable& rows)
{
    if (rows.Capacity > 0)
        table->SetCapacity(rows.Capacity);
    for (const auto& row : rows.Rows) {
        if (table->Schema().ClientWritable()) {
            TSimRowData pairs;
            for (auto it = row.begin(); it != row.end(); ++it)
                pairs.append(qMakePair(it.key(), it.value()));
            QString error;
            if (table->Add(pairs, &error) < 0)
                m_LoadErrors << QStringLiteral("%1: %2").arg(table->Name(), error);
            continue;
        }
        QStringList values;
        bool ok = true;
        for (auto it = row.begin(); it != row.end(); ++it)
            if (table->Schema().ColumnIndex(it.key()) < 0) {
                m_LoadErrors << QStringLiteral("%1 has no column '%2'").arg(table->Name(), it.key());
                ok = false;
            }
        if (!ok)
            continue;
        for (const TSimColumn& c : table->Schema().Columns)
            values << row.value(c.Name.toLower(), c.Default);
        if (table->HasRoom())
            table->AppendRaw(values);
        else
            m_LoadErrors << QStringLiteral("%1 is full").arg(table->Name());
    }
}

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

    m_Status = {{QStringLiteral("RFP"), QStringLiteral("3")},      {QStringLiteral("HOOK"), QStringLiteral("0")},
                {QStringLiteral("REL1"), QStringLiteral("0")},     {QStringLiteral("IN1"), QStringLiteral("1")},
                {QStringLiteral("IN2"), QStringLiteral("1")},      {QStringLiteral("IN3"), QStringLiteral("1")},
                {QStringLiteral("IN4"), QStringLiteral("1")},      {QStringLiteral("PWR"), QStringLiteral("12000")},
                {QStringLiteral("ACT"), QStringLiteral("E-UTRAN")}, {QStringLiteral("TAST"), QStringLiteral("0")},
                {QStringLiteral("S1S"), QStringLiteral("0,0")},    {QStringLiteral("S2S"), QStringLiteral("0,0")},
                {QStringLiteral("sarm.01"), QStringLiteral("1")},  {QStringLiteral("GST"), QStringLiteral("READY")}};
    for (auto it = m_Scenario.Status.begin(); it != m_Scenario.Status.end(); ++it)
        m_Status.insert(it.key(), Clean(it.value()));
    m_Provider = m_Status.value(QStringLiteral("GSMP"));

    for (const TSimTableSchema& schema : TSimSchema::All())
        if (schema.Kind != tkGroups)
            m_Tables[schema.Name] = std::make_unique<TSimTable>(schema);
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
        const qint64 ts = now - h.SecondsAgo;
        QString uid;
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
        if (!h.Actions.isEmpty())
            for (int r : Table(QStringLiteral("EVEXLOG"))->FindAll(QStringLiteral("evq_uid"), uid))
                ActionResult(Table(QStringLiteral("EVEXLOG"))->Row(r).value(0), h.Actions);
    }
    // History changes statuses on its way (inputs, station states); the scenario says what they
    // are now.
    for (int i = 1; i <= 4; ++i)
        m_Status.insert(QStringLiteral("IN%1").arg(i), QStringLiteral("1"));
    for (auto it = m_Scenario.Status.begin(); it != m_Scenario.Status.end(); ++it)
        m_Status.insert(it.key(), Clean(it.value()));
    m_AlarmRunning = false;
    m_AutoDelivery = m_Scenario.AutoDelivery.Enabled;

    for (const TSimFault& f : m_Scenario.Faults)
        m_Faults.append(TFaultState{f, 0});
    PowerUp();
}

void TSimModule::PowerUp()
{
    m_BootTime = TClock::now();
    ResetSession();
    m_Tags.clear();
    for (const QString& t : m_Scenario.Slog)
        if (kKnownTags.contains(t) && !m_Tags.contains(t))
            m_Tags << t;
    m_Reports.clear();
    m_Upload = TFirmwareUpload();
    m_AlarmRunning = false;
    m_Scanning = false;
    m_AtLog = QStringLiteral("0");
    m_AtLog1 = QStringLiteral("0");
    m_SrTime = 0;
}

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
    return std::make_unique<TSimDeviceHandle>(m_Device);
}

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
    m_Cv.notify_all();
    m_IdleCv.notify_all();
}

void TSimModule::Schedule(int delayMs, std::function<void()> run)
{
    m_Timers.emplace(TClock::now() + std::chrono::milliseconds(qMax(0, delayMs)), std::move(run));
    m_Cv.notify_all();
}

int TSimModule::LatencyFor(const TInbound& in)
{
    int ms = m_Scenario.LatencyMs;
    for (const auto& kl : m_Scenario.KeyLatency)
        if (in.Text.contains(kl.first))
            ms += kl.second;
    if (TFaultState* f = MatchFault(ftDelay, in.Text, in.Command)) {
        ++f->Fired;
        ms += f->Fault.DelayMs;
    }
    return ms;
}

TSimModule::TFaultState* TSimModule::MatchFault(TSimFaultType type, const QString& line, const TSimCommand& cmd)
{
    for (TFaultState& f : m_Faults) {
        if (f.Fault.Type != type)
            continue;
        if (m_Handled < f.Fault.AfterCommands)
            continue;
        if (f.Fault.Times > 0 && f.Fired >= f.Fault.Times)
            continue;
        if (!f.Fault.OnKey.isEmpty() && !line.contains(f.Fault.OnKey))
            continue;
        if (!f.Fault.Table.isEmpty() && cmd.Table != f.Fault.Table)
            continue;
        return &f;
    }
    return nullptr;
}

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
                front.Command = front.TooLong ? TSimCommand() : TSimCommandParser::Parse(front.Text);
                front.Due = front.At + std::chrono::milliseconds(LatencyFor(front));
                front.Planned = true;
            }
            if (front.Due <= now) {
                TInbound in = std::move(front);
                m_Inbox.pop_front();
                m_Busy = true;
                Handle(in);
                m_Busy = false;
                ++m_Handled;
                m_IdleCv.notify_all();
                continue;
            }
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

void TSimModule::Handle(TInbound& in)
{
    const QString& line = in.Text;
    const TSimCommand& cmd = in.Command;

    if (TFaultState* f = MatchFault(ftDrop, line, cmd)) {
        ++f->Fired;
        Log(QStringLiteral("fault: link dropped on '%1'").arg(Redact(line)));
        DoDrop(f->Fault.DownMs);
        return;
    }
    if (TFaultState* f = MatchFault(ftSilence, line, cmd)) {
        ++f->Fired;
        Log(QStringLiteral("fault: no answer to '%1'").arg(Redact(line)));
        return;
    }

    TReply reply;
    if (TFaultState* f = MatchFault(ftError, line, cmd)) {
        ++f->Fired;
        reply.Ok = false;
        reply.Text = QStringLiteral("fault");
    } else if (in.TooLong) {
        reply.Ok = false;
        reply.Text = QStringLiteral("line too long");
    } else {
        reply = Execute(cmd);
        if (!reply.Ok && reply.Text.isEmpty())
            reply.Text = cmd.Error;
    }
    if (reply.Silent)
        return;

    if (TFaultState* f = MatchFault(ftExtra, line, cmd)) {
        ++f->Fired;
        m_Device->Send(TSimHIDDevice::DataChannel, (f->Fault.Text + kOkMarker).toUtf8());
    }
    TSimSendOptions options;
    if (TFaultState* f = MatchFault(ftGarbage, line, cmd)) {
        ++f->Fired;
        options.GarbageBytes = f->Fault.Bytes;
    }
    if (TFaultState* f = MatchFault(ftBadCrc, line, cmd)) {
        ++f->Fired;
        options.CorruptFirst = f->Fault.Corrupt;
        options.InsertBadCrc = !f->Fault.Corrupt;
    }
    if (!reply.Ok)
        Log(QStringLiteral("-> ERROR (%1)").arg(reply.Text));
    else
        Log(QStringLiteral("-> ") + Redact(reply.Text.left(200)));
    SendReply(reply, options);
    if (TFaultState* f = MatchFault(ftVanish, line, cmd)) {
        ++f->Fired;
        Log(QStringLiteral("fault: %1 oldest events gone after '%2'").arg(f->Fault.Rows).arg(Redact(line)));
        for (int i = 0; i < f->Fault.Rows; ++i)
            RemoveOldestEvent();
    }
}

void TSimModule::SendReply(const TReply& reply, const TSimSendOptions& options)
{
    const QString bytes = reply.Ok ? reply.Text + kOkMarker : kErrorMarker;
    m_Device->Send(TSimHIDDevice::DataChannel, bytes.toUtf8(), options);
}

// --- commands ----------------------------------------------------------------------------

bool TSimModule::LoggedIn() const
{
    return !m_Scenario.RequireLogin || m_Level > 0;
}

TSimModule::TReply TSimModule::Execute(const TSimCommand& cmd)
{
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
    default:
        return TableCommand(cmd);
    }
}

bool TSimModule::FindConfig(const QString& key, int* group, int* item) const
{
    for (int g = 0; g < m_Config.size(); ++g) {
        const QString& name = m_Config[g].Name;
        if (key.size() <= name.size() + 1 || !key.startsWith(name) || key[name.size()] != QLatin1Char('.'))
            continue;
        const QString itemName = key.mid(name.size() + 1);
        for (int i = 0; i < m_Config[g].Items.size(); ++i)
            if (m_Config[g].Items[i].first == itemName) {
                *group = g;
                *item = i;
                return true;
            }
    }
    return false;
}

QString TSimModule::ConfigValue(const QString& key) const
{
    int g = 0;
    int i = 0;
    return FindConfig(key, &g, &i) ? m_Config[g].Items[i].second : QString();
}

void TSimModule::SetConfigValue(const QString& key, const QString& value)
{
    int g = 0;
    int i = 0;
    if (FindConfig(key, &g, &i))
        m_Config[g].Items[i].second = value;
}

QString TSimModule::HwDescription() const
{
    if (m_Scenario.Generation < 0)
        return m_Scenario.ModuleType;
    return m_Scenario.ModuleType + QStringLiteral("*#") + QString::number(m_Scenario.Generation);
}

QString TSimModule::FcfgValue() const
{
    // A six-character header (entry count and '|'), then one "key=value$" per fixed parameter.
    QString text = QStringLiteral("%1|").arg(m_Locked.size(), 5, 10, QLatin1Char('0'));
    for (const QString& key : m_Locked) {
        QString v;
        ValueOf(key, &v);
        text += key + QLatin1Char('=') + v + QLatin1Char('$');
    }
    return text;
}

QString TSimModule::StatusValue(const QString& key) const
{
    const qint64 up = std::chrono::duration_cast<std::chrono::seconds>(TClock::now() - m_BootTime).count();
    if (key == QLatin1String("DTS"))
        return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (key == QLatin1String("FWv"))
        return m_Firmware;
    if (key == QLatin1String("TID"))
        return m_Scenario.Uid;
    if (key == QLatin1String("TPv"))
        return QString(m_Scenario.ModuleType).replace(QLatin1Char('_'), QLatin1Char(' '));
    if (key == QLatin1String("SUTM"))
        return QString::number(up);
    if (key == QLatin1String("IUTM"))
        return QString::number(qMax<qint64>(0, up - 12));
    if (key == QLatin1String("GUTM"))
        return QString::number(qMax<qint64>(0, up - 5));
    if (key == QLatin1String("GTRA")) {
        const TSimLinkStats s = m_Device->Stats();
        return QString::number(s.BytesIn + s.BytesOut);
    }
    return m_Status.value(key);
}

QString TSimModule::StatusReply(int part) const
{
    QStringList values;
    for (const QString& k : kStatusKeys)
        values << Clean(StatusValue(k));
    int split = int(values.size());
    if (m_Scenario.StatusChunk > 0) {
        int length = 0;
        split = 0;
        while (split < values.size() && length + values[split].size() + 2 <= m_Scenario.StatusChunk) {
            length += int(values[split].size()) + 2;
            ++split;
        }
    }
    if (part == 1) {
        QString text = QStringLiteral("REM:STS1=") + ValuesText(values.mid(0, split));
        if (split < values.size())
            text += QStringLiteral("<cntd.>");
        return text;
    }
    return QStringLiteral("REM:STS2=") + ValuesText(values.mid(split));
}

bool TSimModule::ValueOf(const QString& key, QString* value) const
{
    if (key == QLatin1String("ID:UID"))
        *value = m_Scenario.Uid;
    else if (key == QLatin1String("Version:HW_Description"))
        *value = HwDescription();
    else if (key == QLatin1String("VARN:FCFF"))
        *value = m_Locked.isEmpty() ? QStringLiteral("0") : QStringLiteral("1");
    else if (key == QLatin1String("VARN:FCFG"))
        *value = FcfgValue();
    else if (key == QLatin1String("REM:STATE"))
        *value = m_RemState;
    else if (key == QLatin1String("REM:STS1"))
        *value = StatusReply(1).mid(9);
    else if (key == QLatin1String("REM:STS2"))
        *value = StatusReply(2).mid(9);
    else if (key == QLatin1String("SLOG:ENABLED"))
        *value = m_Tags.join(QLatin1Char(','));
    else if (key == QLatin1String("GSMState:OPL"))
        *value = m_Scanning ? QString() : m_Scenario.Operators;
    else if (key == QLatin1String("MDM1:CFG.OPSE"))
        *value = m_Scanning ? QStringLiteral("1") : QStringLiteral("0");
    else if (key == QLatin1String("GSMState:ATLOG"))
        *value = m_AtLog;
    else if (key == QLatin1String("GSMState:ATLOG1"))
        *value = m_AtLog1;
    else if (key == QLatin1String("IO:REL1"))
        *value = m_Status.value(QStringLiteral("REL1"));
    else if (key == QLatin1String("IO:REL2"))
        *value = m_Rel2;
    else if (key == QLatin1String("IPState:SRTime"))
        *value = QString::number(m_SrTime > 0 ? m_SrTime
                                              : std::chrono::duration_cast<std::chrono::seconds>(TClock::now() - m_BootTime).count() % 86400);
    else if (kWriteOnlyKeys.contains(key))
        return false;
    else {
        int g = 0;
        int i = 0;
        if (FindConfig(key, &g, &i))
            *value = m_Config[g].Items[i].second;
        else if (m_Properties.contains(key))
            *value = m_Properties.value(key);
        else
            return false;
    }
    return true;
}

TSimModule::TReply TSimModule::QueryProperty(const QString& key)
{
    int g = 0;
    int i = 0;
    if (FindConfig(key, &g, &i) && !LoggedIn())
        return TReply{false, false, QStringLiteral("login required")};
    if (key == QLatin1String("REM:STS1")) {
        if (m_AtLog == QLatin1String("1"))
            AddDebug(QStringLiteral("GSMA"), QStringLiteral("AT+CSQ -> +CSQ: %1,99").arg(m_Status.value(QStringLiteral("RFP")).toInt() * 6 + 2));
        if (m_AtLog1 == QLatin1String("1"))
            AddDebug(QStringLiteral("GSMB"), QStringLiteral("AT+CREG? -> +CREG: 0,1"));
        return TReply{true, false, StatusReply(1)};
    }
    if (key == QLatin1String("REM:STS2"))
        return TReply{true, false, StatusReply(2)};
    QString value;
    if (!ValueOf(key, &value))
        return TReply{false, false, QStringLiteral("no property %1").arg(key)};
    return TReply{true, false, key + QLatin1Char('=') + value};
}

TSimModule::TReply TSimModule::SetProperty(const QString& key, const QString& value)
{
    const TReply ok{true, false, QString()};
    auto refuse = [](const QString& why) { return TReply{false, false, why}; };

    if (key == QLatin1String("PERM:AP1") || key == QLatin1String("PERM:AP2")) {
        const bool super = key.endsWith(QLatin1Char('2'));
        const QString& digest = super ? m_SuperAdminDigest : m_AdminDigest;
        if (!IsDigest(value) || value.toUpper() != digest)
            return refuse(QStringLiteral("password refused"));
        m_Level = super ? 2 : 1;
        AddDebug(QStringLiteral("DEBUG"), super ? QStringLiteral("Super administrator login") : QStringLiteral("Administrator login"));
        return ok;
    }
    if (key == QLatin1String("PERM:APC1") || key == QLatin1String("PERM:APC2")) {
        const bool super = key.endsWith(QLatin1Char('2'));
        if (m_Level < (super ? 2 : 1))
            return refuse(QStringLiteral("password change needs a higher level"));
        if (!IsDigest(value))
            return refuse(QStringLiteral("not a digest"));
        (super ? m_SuperAdminDigest : m_AdminDigest) = value.toUpper();
        AddDebug(QStringLiteral("MSG"), super ? QStringLiteral("Super administrator password changed")
                                              : QStringLiteral("Administrator password changed"));
        return ok;
    }
    if (key == QLatin1String("SLOG:ENABLED")) {
        QStringList tags;
        if (!value.isEmpty())
            for (const QString& t : value.split(QLatin1Char(','))) {
                if (!kKnownTags.contains(t))
                    return refuse(QStringLiteral("unknown tag %1").arg(t));
                if (!tags.contains(t))
                    tags << t;
            }
        m_Tags = tags;
        return ok;
    }
    if (key == QLatin1String("REM:STATE")) {
        if (!IsSwitchValue(value))
            return refuse(QStringLiteral("REM:STATE takes 0 or 1"));
        m_RemState = value;
        return ok;
    }
    if (key == QLatin1String("REM:STOP")) {
        if (value != QLatin1String("1"))
            return refuse(QStringLiteral("REM:STOP takes 1"));
        ResetSession();
        return ok;
    }

    if (kReadOnlyKeys.contains(key) || m_ReadOnly.contains(key))
        return refuse(QStringLiteral("%1 is read-only").arg(key));
    if (!LoggedIn())
        return refuse(QStringLiteral("login required"));

    if (key.startsWith(QLatin1String("FW:")))
        return FirmwareCommand(key, value);
    if (key == QLatin1String("IO:REL1") || key == QLatin1String("IO:REL2")) {
        if (!IsSwitchValue(value))
            return refuse(QStringLiteral("a relay takes 0 or 1"));
        if (key.endsWith(QLatin1Char('1'))) {
            if (m_Status.value(QStringLiteral("REL1")) != value) {
                m_Status.insert(QStringLiteral("REL1"), value);
                EmitState(QStringLiteral("REL1"), value);
            }
        } else {
            m_Rel2 = value;
        }
        AddDebug(QStringLiteral("DEBUG"), QStringLiteral("Relay %1 %2").arg(key.right(1), value == QLatin1String("1") ? QStringLiteral("on") : QStringLiteral("off")));
        return ok;
    }
    if (key == QLatin1String("IPState:SRTime")) {
        bool isNumber = false;
        const int v = value.toInt(&isNumber);
        if (!isNumber || v < 0 || v > 86400)
            return refuse(QStringLiteral("SRTime takes 0..86400"));
        m_SrTime = v;
        // The module restarts once a day when this counter reaches 86400; a value this close
        // means "restart now".
        if (v >= 86395 && !m_RestartPending) {
            AddDebug(QStringLiteral("MSG"), QStringLiteral("Restart requested"));
            Restart(m_Scenario.RestartDelayMs, QString(), false);
        }
        return ok;
    }
    if (key == QLatin1String("REM:FRESET")) {
        if (value != QLatin1String("1"))
            return refuse(QStringLiteral("REM:FRESET takes 1"));
        if (ConfigValue(QStringLiteral("DEV:UCFG.LOCK")) == QLatin1String("1"))
            return refuse(QStringLiteral("factory reset disabled"));
        AddDebug(QStringLiteral("MSG"), QStringLiteral("Factory reset requested"));
        if (!m_RestartPending)
            Restart(m_Scenario.RestartDelayMs, QString(), true);
        return ok;
    }
    if (key == QLatin1String("EVP:ASTOP")) {
        if (value != QLatin1String("1"))
            return refuse(QStringLiteral("EVP:ASTOP takes 1"));
        if (m_AlarmRunning)
            AddDebug(QStringLiteral("MSG"), QStringLiteral("Alarm stopped by remote command"));
        m_AlarmRunning = false;
        return ok;
    }
    if (key == QLatin1String("MDM1:CFG.OPSE")) {
        if (value != QLatin1String("1"))
            return refuse(QStringLiteral("MDM1:CFG.OPSE takes 1"));
        if (m_Scanning)
            return ok;
        m_Scanning = true;
        m_Status.insert(QStringLiteral("GSMP"), QString());
        EmitState(QStringLiteral("GSMP"), QString());
        if (m_AtLog == QLatin1String("1"))
            AddDebug(QStringLiteral("GSMA"), QStringLiteral("AT+COPS=?"));
        Schedule(m_Scenario.OperatorScanMs, [this] {
            m_Scanning = false;
            m_Status.insert(QStringLiteral("GSMP"), m_Provider);
            if (m_AtLog == QLatin1String("1"))
                AddDebug(QStringLiteral("GSMA"), QStringLiteral("+COPS: ") + m_Scenario.Operators);
            EmitState(QStringLiteral("GSMP"), m_Provider);
            AddDebug(QStringLiteral("MSG"), QStringLiteral("Operator scan finished"));
        });
        return ok;
    }
    if (key == QLatin1String("GSMState:ATLOG") || key == QLatin1String("GSMState:ATLOG1")) {
        if (!IsSwitchValue(value))
            return refuse(QStringLiteral("AT logging takes 0 or 1"));
        const bool first = key == QLatin1String("GSMState:ATLOG");
        (first ? m_AtLog : m_AtLog1) = value;
        if (value == QLatin1String("1"))
            AddDebug(first ? QStringLiteral("GSMA") : QStringLiteral("GSMB"), QStringLiteral("AT logging on"));
        return ok;
    }
    if (m_Locked.contains(key))
        return refuse(QStringLiteral("%1 is fixed by the factory configuration").arg(key));

    int g = 0;
    int i = 0;
    if (FindConfig(key, &g, &i)) {
        for (const char* bad : {"~", "^", "<", ">"})
            if (value.contains(QLatin1String(bad)))
                return refuse(QStringLiteral("value holds a separator"));
        if (kIntegerConfig.contains(key) && !value.isEmpty()) {
            bool isNumber = false;
            value.toInt(&isNumber);
            if (!isNumber)
                return refuse(QStringLiteral("%1 takes a number").arg(key));
        }
        m_Config[g].Items[i].second = value;
        return ok;
    }
    if (m_Properties.contains(key)) {
        if (value.contains(QLatin1Char('<')) || value.contains(QLatin1Char('>')))
            return refuse(QStringLiteral("value holds a separator"));
        m_Properties.insert(key, value);
        return ok;
    }
    return refuse(QStringLiteral("no property %1").arg(key));
}

TSimModule::TReply TSimModule::Cell(const TSimCommand& cmd)
{
    TSimTable* t = Table(cmd.Table);
    if (t == nullptr)
        return TReply{false, false, QStringLiteral("no table %1").arg(cmd.Table)};
    if (!LoggedIn())
        return TReply{false, false, QStringLiteral("login required")};
    const int column = t->Schema().ColumnIndex(cmd.Column);
    if (column < 0)
        return TReply{false, false, QStringLiteral("%1 has no column %2").arg(cmd.Table, cmd.Column)};
    QList<int> rows;
    QString error;
    if (!t->Select(cmd.Filter, TSimRange(), &rows, &error))
        return TReply{false, false, error};
    if (rows.isEmpty())
        return TReply{false, false, QStringLiteral("no such row")};
    const QString key = cmd.Table + QStringLiteral("::") + FilterText(cmd.Filter) + QStringLiteral("::") + cmd.Column;
    if (cmd.Kind == ckCellQuery)
        return TReply{true, false, key + QLatin1Char('=') + t->Row(rows.first()).value(column)};
    if (!t->Schema().ClientWritable())
        return TReply{false, false, QStringLiteral("%1 is not writable").arg(cmd.Table)};
    const QString why = t->CheckValue(column, cmd.Value);
    if (!why.isEmpty())
        return TReply{false, false, why};
    for (int r : rows)
        if (!t->SetValue(r, cmd.Column, cmd.Value, &error))
            return TReply{false, false, error};
    return TReply{true, false, QString()};
}

TSimModule::TReply TSimModule::TableSwitch(const TSimCommand& cmd)
{
    const TSimTable* t = Table(cmd.Table);
    if (t == nullptr || !t->Schema().ReportsEvents())
        return TReply{false, false, QStringLiteral("%1 reports no events").arg(cmd.Table)};
    if (!LoggedIn())
        return TReply{false, false, QStringLiteral("login required")};
    static const QStringList switches = {QStringLiteral("EVREP_ADD"), QStringLiteral("EVREP_CHONE"),
                                         QStringLiteral("EVREP_DEL")};
    if (!switches.contains(cmd.Key) || !IsSwitchValue(cmd.Value))
        return TReply{false, false, QStringLiteral("bad switch")};
    if (cmd.Value == QLatin1String("1"))
        m_Reports[cmd.Table].insert(cmd.Key);
    else
        m_Reports[cmd.Table].remove(cmd.Key);
    return TReply{true, false, QString()};
}

TSimTable TSimModule::CfgTable() const
{
    TSimTable cfg(*TSimSchema::Find(QStringLiteral("CFG")));
    for (const TSimConfigGroup& g : m_Config) {
        QStringList items;
        for (const auto& it : g.Items)
            items << it.first + QLatin1Char('^') + it.second;
        cfg.AppendRaw({g.Name, QLatin1Char('{') + items.join(QLatin1Char('~')) + QLatin1Char('}')});
    }
    return cfg;
}

TSimTable* TSimModule::Table(const QString& name)
{
    auto it = m_Tables.find(name);
    return it == m_Tables.end() ? nullptr : it->second.get();
}

const TSimTable* TSimModule::Table(const QString& name) const
{
    auto it = m_Tables.find(name);
    return it == m_Tables.end() ? nullptr : it->second.get();
}

TSimModule::TReply TSimModule::TableCommand(const TSimCommand& cmd)
{
    if (TSimSchema::Find(cmd.Table) == nullptr)
        return TReply{false, false, QStringLiteral("no table %1").arg(cmd.Table)};
    if (!LoggedIn())
        return TReply{false, false, QStringLiteral("login required")};

    TSimTable cfg = CfgTable();
    TSimTable* t = cmd.Table == QLatin1String("CFG") ? &cfg : Table(cmd.Table);
    QString error;
    QList<int> rows;

    switch (cmd.Kind) {
    case ckStatusCount: {
        int rowSize = 0;
        for (const TSimColumn& c : t->Schema().Columns)
            rowSize += c.Integer ? 4 : qMax(1, c.MaxLength);
        const QStringList lines = {QStringLiteral("__TABLE= ") + t->Name(), QStringLiteral("__ROWSIZE= %1").arg(rowSize),
                                   QStringLiteral("__ROWMAX= %1").arg(t->Capacity()),
                                   QStringLiteral("__ROWFREE= %1").arg(qMax(0, t->Capacity() - t->Count())),
                                   QStringLiteral("__ROWCNT= %1").arg(t->Count())};
        return TReply{true, false, lines.join(QStringLiteral("\r\n"))};
    }
    case ckRowCount:
        if (!t->Matching(cmd.Filter, &rows, &error))
            return TReply{false, false, error};
        return TReply{true, false, QStringLiteral("__ROWCNT=%1,__ROWMAX=%2").arg(rows.size()).arg(t->Capacity())};
    case ckSelect: {
        if (!t->Select(cmd.Filter, cmd.Range, &rows, &error))
            return TReply{false, false, error};
        QString text;
        for (int r : rows)
            text += t->RowText(r) + QStringLiteral("\r\n");
        return TReply{true, false, text};
    }
    default:
        break;
    }

    if (!t->Schema().ClientWritable())
        return TReply{false, false, QStringLiteral("%1 is not writable").arg(cmd.Table)};
    switch (cmd.Kind) {
    case ckReset:
        t->Clear();
        AddDebug(QStringLiteral("DEBUG"), QStringLiteral("Table %1 reset").arg(t->Name()));
        return TReply{true, false, QString()};
    case ckAdd:
        if (t->Add(cmd.Row, &error) < 0)
            return TReply{false, false, error};
        return TReply{true, false, QString()};
    case ckModify:
    case ckDelete: {
        if (!t->Select(cmd.Filter, cmd.Range, &rows, &error))
            return TReply{false, false, error};
        if (rows.isEmpty())
            return TReply{false, false, QStringLiteral("no such row")};
        if (cmd.Kind == ckDelete) {
            for (int i = int(rows.size()) - 1; i >= 0; --i)
                t->Remove(rows[i]);
            return TReply{true, false, QString()};
        }
        TSimTable before = *t;
        for (int r : rows)
            if (!t->Modify(r, cmd.Row, &error)) {
                *t = before;
                return TReply{false, false, error};
            }
        return TReply{true, false, QString()};
    }
    default:
        return TReply{false, false, QStringLiteral("unknown table operation")};
    }
}

// --- firmware ----------------------------------------------------------------------------

TSimModule::TReply TSimModule::FirmwareChunk(const TSimCommand& cmd)
{
    // Chunk lines are never answered; a wrong one spoils its block, which the block check then
    // refuses.
    TReply silent{true, true, QString()};
    if (!m_Upload.Active)
        return silent;
    QByteArray data;
    try {
        data = TBase64Encoder::DecodeBytes(cmd.Value.toLatin1());
    } catch (const std::exception&) {
        m_Upload.BlockBad = true;
        return silent;
    }
    if (cmd.Chunk != m_Upload.NextChunk || cmd.Chunk > 8 || data.isEmpty() || data.size() > 256)
        m_Upload.BlockBad = true;
    m_Upload.Block += data;
    ++m_Upload.NextChunk;
    return silent;
}

QString TSimModule::VersionOfImage(const QByteArray& image) const
{
    // An image may start with "NVFW" and its version text; otherwise the scenario says what it
    // carries, or the build number goes up by one.
    if (image.startsWith("NVFW")) {
        QByteArray v;
        for (int i = 4; i < image.size() && i < 4 + 32; ++i) {
            const char c = image[i];
            if (uchar(c) < 0x20 || uchar(c) > 0x7E)
                break;
            v += c;
        }
        if (!v.isEmpty())
            return QString::fromLatin1(v);
    }
    if (!m_Scenario.NextFirmware.isEmpty())
        return m_Scenario.NextFirmware;
    static const QRegularExpression tail(QStringLiteral("(\\d+)$"));
    const QRegularExpressionMatch m = tail.match(m_Firmware);
    if (!m.hasMatch())
        return m_Firmware + QStringLiteral(".1");
    return m_Firmware.left(m.capturedStart(1)) + QString::number(m.captured(1).toLongLong() + 1);
}

TSimModule::TReply TSimModule::FirmwareCommand(const QString& key, const QString& value)
{
    const TReply ok{true, false, QString()};
    if (key == QLatin1String("FW:START")) {
        if (value != QLatin1String("1"))
            return TReply{false, false, QStringLiteral("FW:START takes 1")};
        m_Upload = TFirmwareUpload();
        m_Upload.Active = true;
        AddDebug(QStringLiteral("DEBUG"), QStringLiteral("Firmware upload started"));
        return ok;
    }
    if (key == QLatin1String("FW:BMD5")) {
        if (!m_Upload.Active)
            return TReply{false, false, QStringLiteral("no upload running")};
        const QStringList parts = value.split(QLatin1Char(','));
        bool isNumber = false;
        const int length = parts.value(0).toInt(&isNumber);
        const bool good = parts.size() == 2 && isNumber && length == m_Upload.Block.size() && length <= 2048 &&
                          !m_Upload.BlockBad &&
                          parts[1].toUpper() == THasherMD5::HashMD5(m_Upload.Block.constData(), m_Upload.Block.size()) &&
                          m_Upload.Image.size() + length <= 16 * 1024 * 1024;
        if (!good) {
            AddDebug(QStringLiteral("DEBUG"), QStringLiteral("Firmware block %1 refused").arg(m_Upload.Blocks + 1));
            m_Upload = TFirmwareUpload();
            return TReply{false, false, QStringLiteral("block check failed")};
        }
        m_Upload.Image += m_Upload.Block;
        m_Upload.Block.clear();
        m_Upload.BlockBad = false;
        m_Upload.NextChunk = 1;
        ++m_Upload.Blocks;
        return ok;
    }
    if (key == QLatin1String("FW:FIN")) {
        if (value != QLatin1String("1") || !m_Upload.Active || m_Upload.Blocks == 0 || !m_Upload.Block.isEmpty())
            return TReply{false, false, QStringLiteral("nothing complete to apply")};
        m_LastImage = m_Upload.Image;
        const QString version = VersionOfImage(m_Upload.Image);
        m_Upload = TFirmwareUpload();
        AddDebug(QStringLiteral("MSG"), QStringLiteral("Firmware %1 received, applying").arg(version));
        Restart(m_Scenario.FirmwareApplyMs, version, false);
        return ok;
    }
    return TReply{false, false, QStringLiteral("no property %1").arg(key)};
}

// --- restart and link loss ---------------------------------------------------------------

void TSimModule::Restart(int delayMs, const QString& newFirmware, bool factory)
{
    m_RestartPending = true;
    Schedule(delayMs, [this, newFirmware, factory] { DoRestart(newFirmware, factory); });
}

void TSimModule::ApplyFactory()
{
    for (auto& entry : m_Tables) {
        TSimTable* t = entry.second.get();
        if (t->Schema().Kind == tkConfiguration || t->Schema().Kind == tkEvents)
            t->Clear();
    }
    for (auto it = m_Scenario.FactoryTables.begin(); it != m_Scenario.FactoryTables.end(); ++it)
        if (TSimTable* t = Table(it.key()))
            LoadTable(t, it.value());
    SetConfigValue(QStringLiteral("DEVICE:VERSION.FCF"), QString());
    for (auto it = m_Scenario.FactoryConfig.begin(); it != m_Scenario.FactoryConfig.end(); ++it)
        SetConfigValue(it.key(), it.value());
}

void TSimModule::DoRestart(const QString& newFirmware, bool factory)
{
    m_RestartPending = false;
    Log(QStringLiteral("restart%1").arg(factory ? QStringLiteral(" after factory reset") : QString()));
    m_Device->Unplug();
    m_Inbox.clear();
    if (factory)
        ApplyFactory();
    if (!newFirmware.isEmpty()) {
        m_Firmware = newFirmware;
        SetConfigValue(QStringLiteral("DEVICE:VERSION.DETAIL"), newFirmware);
    }
    ++m_Restarts;
    PowerUp();
    AddDebug(QStringLiteral("DEBUG"), QStringLiteral("System start, firmware %1").arg(m_Firmware));
    const int down = m_Scenario.RestartDownMs;
    if (down >= 0)
        Schedule(down, [this] { m_Device->Plug(); });
}

void TSimModule::DoDrop(int downMs)
{
    m_Device->Unplug();
    m_Inbox.clear();
    ResetSession();
    if (downMs >= 0)
        Schedule(downMs, [this] { m_Device->Plug(); });
}

// --- information stream and events -------------------------------------------------------

void TSimModule::Emit(const QString& tag, const QString& info)
{
    if (!m_Tags.contains(tag))
        return;
    QByteArray bytes = (tag + QLatin1Char(':') + info).toUtf8();
    bytes.append('\x03');
    m_Device->Send(TSimHIDDevice::InformationChannel, bytes);
}

void TSimModule::EmitState(const QString& key, const QString& value)
{
    Emit(QStringLiteral("STATE"), QLatin1Char('{') + key + QLatin1Char('=') + value + QLatin1Char('}'));
}

void TSimModule::EmitDbev(const QString& table, const QString& op, const QString& uid, const QString& data)
{
    ++m_DbevSequence;
    static const QMap<QString, QString> switchOf{{QStringLiteral("add"), QStringLiteral("EVREP_ADD")},
                                                 {QStringLiteral("mod"), QStringLiteral("EVREP_CHONE")},
                                                 {QStringLiteral("del"), QStringLiteral("EVREP_DEL")}};
    if (!m_Reports.value(table).contains(switchOf.value(op)))
        return;
    QString info = QStringLiteral("(%1)%2$%3$%4").arg(m_DbevSequence).arg(table, op, uid);
    if (!data.isEmpty())
        info += QLatin1Char('$') + data;
    Emit(QStringLiteral("DBEV"), info);
}

void TSimModule::AddDebug(const QString& tag, const QString& text)
{
    const QString info = QStringLiteral("(%1)").arg(++m_DebugSequence) + Clean(text);
    Emit(tag, info);
    if (tag != QLatin1String("DEBUG") && tag != QLatin1String("MSG"))
        return;
    TSimTable* log = Table(QStringLiteral("DEBLOG"));
    while (log->Count() > 0 && log->Count() >= log->Capacity())
        log->Remove(0);
    log->AppendRaw({QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), info.left(125)});
}

QString TSimModule::ChannelUid(int channel) const
{
    const TSimTable* sched = Table(QStringLiteral("REPSCH"));
    if (sched->Count() == 0 || (channel != 1 && channel != 2))
        return QString();
    return sched->Value(0, channel == 1 ? QStringLiteral("uid1") : QStringLiteral("uid2"));
}

void TSimModule::RemoveOldestEvent()
{
    TSimTable* evqm = Table(QStringLiteral("EVQM"));
    if (evqm->Count() == 0)
        return;
    const QString uid = evqm->Row(0).value(0);
    for (const char* name : {"MSEVS", "EVEXLOG"}) {
        TSimTable* t = Table(QLatin1String(name));
        const QList<int> rows = t->FindAll(QStringLiteral("evq_uid"), uid);
        for (int i = int(rows.size()) - 1; i >= 0; --i) {
            const QString rowUid = t->Row(rows[i]).value(0);
            t->Remove(rows[i]);
            EmitDbev(t->Name(), QStringLiteral("del"), rowUid, QString());
        }
    }
    evqm->Remove(0);
    EmitDbev(QStringLiteral("EVQM"), QStringLiteral("del"), uid, QString());
}

QString TSimModule::MakeEvent(const QString& evTable, const QString& evUid, const QString& code, const QString& part,
                              const QString& zone, const QString& userTable, const QString& userUid, bool reported,
                              qint64 timestamp)
{
    TSimTable* evqm = Table(QStringLiteral("EVQM"));
    TSimTable* msevs = Table(QStringLiteral("MSEVS"));
    TSimTable* evex = Table(QStringLiteral("EVEXLOG"));
    while (evqm->Count() > 0 && evqm->Count() >= evqm->Capacity())
        RemoveOldestEvent();

    QStringList channels;
    if (reported)
        for (int ch = 1; ch <= 2; ++ch) {
            const QString mscl = ChannelUid(ch);
            if (!mscl.isEmpty() && Table(QStringLiteral("MSCL"))->FindUid(mscl) >= 0)
                channels << mscl;
        }
    QList<int> actions;
    const TSimTable* evcfgex = Table(QStringLiteral("EVCFGEX"));
    for (int r = 0; r < evcfgex->Count(); ++r)
        if (evcfgex->Value(r, QStringLiteral("en")) != QLatin1String("0") &&
            evcfgex->Value(r, QStringLiteral("ev_tbl")) == evTable && evcfgex->Value(r, QStringLiteral("ev_uid")) == evUid)
            actions << r;

    // Make room first, so the identifiers written into the event row are the ones its rows get.
    auto makeRoom = [this](TSimTable* t, int needed) {
        while (t->Count() > 0 && t->Count() + needed > t->Capacity()) {
            const QString rowUid = t->Row(0).value(0);
            t->Remove(0);
            EmitDbev(t->Name(), QStringLiteral("del"), rowUid, QString());
        }
    };
    makeRoom(msevs, int(channels.size()));
    makeRoom(evex, int(actions.size()));

    const QString uid = evqm->NextUid();
    const QString cid = Digits(ConfigValue(QStringLiteral("REP:CFG.UC")), 4) + QStringLiteral("18") + Digits(code, 4) +
                        Digits(part, 2) + Digits(zone, 3);
    const QString ts = QString::number(timestamp);
    const QString firstDelivery = channels.isEmpty() ? QString() : msevs->NextUid();
    const QString firstAction = actions.isEmpty() ? QString() : evex->NextUid();
    const int er = evqm->AppendRaw({uid, ts, evTable, evUid, userTable, userUid, cid, firstDelivery, firstAction,
                                    actions.isEmpty() ? QStringLiteral("1") : QStringLiteral("0")});
    EmitDbev(QStringLiteral("EVQM"), QStringLiteral("add"), uid, ValuesText(evqm->Row(er)));
    for (const QString& mscl : channels) {
        const int r = msevs->AppendRaw({msevs->NextUid(), uid, mscl, QStringLiteral("?"), QStringLiteral("0"), ts});
        EmitDbev(QStringLiteral("MSEVS"), QStringLiteral("add"), msevs->Row(r).value(0), ValuesText(msevs->Row(r)));
    }
    for (int a : actions) {
        const int r = evex->AppendRaw({evex->NextUid(), evcfgex->Row(a).value(0), uid,
                                       evcfgex->Value(a, QStringLiteral("rec_tbl")), evcfgex->Value(a, QStringLiteral("rec_uid")),
                                       QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("EVCFGEX")});
        EmitDbev(QStringLiteral("EVEXLOG"), QStringLiteral("add"), evex->Row(r).value(0), ValuesText(evex->Row(r)));
    }
    AddDebug(QStringLiteral("DEBUG"), QStringLiteral("Event %1 CID %2 (%3 %4)").arg(uid, cid, evTable, evUid));
    if (m_AutoDelivery)
        ScheduleAutoDelivery(uid);
    return uid;
}

QString TSimModule::InputEvent(int input, bool active, qint64 timestamp)
{
    const QString key = QStringLiteral("IN%1").arg(input);
    const QString value = active ? QStringLiteral("2") : QStringLiteral("1");
    if (m_Status.value(key) != value) {
        m_Status.insert(key, value);
        EmitState(key, value);
    }
    const TSimTable* incf = Table(QStringLiteral("INCF"));
    QList<int> rows = incf->FindAll(QStringLiteral("id"), key);
    const int r = !rows.isEmpty() ? rows.first() : (input - 1 < incf->Count() ? input - 1 : -1);
    if (r < 0)
        return QString();
    const QString inputUid = incf->Row(r).value(0);
    const QString ctype = active ? QStringLiteral("1") : QStringLiteral("3");
    const TSimTable* inev = Table(QStringLiteral("INEV"));
    int ev = -1;
    for (int e : inev->FindAll(QStringLiteral("in_uid"), inputUid))
        if (inev->Value(e, QStringLiteral("ctype")) == ctype && inev->Value(e, QStringLiteral("cen")) != QLatin1String("0")) {
            ev = e;
            break;
        }
    if (active)
        m_AlarmRunning = true;
    if (ev < 0)
        return QString();
    QString code = inev->Value(ev, QStringLiteral("ccode"));
    if (code.isEmpty())
        code = incf->Value(r, QStringLiteral("ccode"));
    code = ctype + Digits(code, 3);
    const bool reported = incf->Value(r, QStringLiteral("st")) != QLatin1String("c");
    return MakeEvent(QStringLiteral("INEV"), inev->Row(ev).value(0), code, incf->Value(r, QStringLiteral("part")),
                     incf->Value(r, QStringLiteral("zone")), QString(), QString(), reported, timestamp);
}

bool TSimModule::DeliveryResult(const QString& eventUid, int channel, const QString& state)
{
    const QString mscl = ChannelUid(channel);
    TSimTable* msevs = Table(QStringLiteral("MSEVS"));
    const QString st = Clean(state).left(5);
    bool found = false;
    for (int r : msevs->FindAll(QStringLiteral("evq_uid"), eventUid)) {
        if (mscl.isEmpty() || msevs->Value(r, QStringLiteral("mscl_uid")) != mscl)
            continue;
        found = true;
        QString error;
        msevs->SetValue(r, QStringLiteral("st"), st, &error);
        msevs->SetValue(r, QStringLiteral("cnt"), QString::number(msevs->Value(r, QStringLiteral("cnt")).toInt() + 1), &error);
        EmitDbev(QStringLiteral("MSEVS"), QStringLiteral("mod"), msevs->Row(r).value(0), QStringLiteral(":<st=%1>:").arg(st));
    }
    if (!found)
        return false;
    // The connection state of the station follows the outcome of what it was last sent.
    const QString key = channel == 1 ? QStringLiteral("S1S") : QStringLiteral("S2S");
    QString connection;
    if (st == QLatin1String("2") || st == QLatin1String("10") || st == QLatin1String("11"))
        connection = QStringLiteral("9,0");
    else if (st == QLatin1String("24"))
        connection = QStringLiteral("8,0");
    else if (st == QLatin1String("28"))
        connection = QStringLiteral("10,0");
    else if (st == QLatin1String("21"))
        connection = QStringLiteral("1,0");
    else if (st != QLatin1String("?"))
        connection = QStringLiteral("3,0");
    if (!connection.isEmpty() && m_Status.value(key) != connection) {
        m_Status.insert(key, connection);
        EmitState(key, connection);
    }
    AddDebug(QStringLiteral("DEBUG"), QStringLiteral("Event %1 to channel %2: %3").arg(eventUid).arg(channel).arg(st));
    return true;
}

bool TSimModule::ActionResult(const QString& actionUid, const QString& state)
{
    TSimTable* evex = Table(QStringLiteral("EVEXLOG"));
    const int r = evex->FindUid(actionUid);
    if (r < 0)
        return false;
    const QString st = Clean(state).left(2);
    QString error;
    evex->SetValue(r, QStringLiteral("st"), st, &error);
    evex->SetValue(r, QStringLiteral("cnt"), QString::number(evex->Value(r, QStringLiteral("cnt")).toInt() + 1), &error);
    EmitDbev(QStringLiteral("EVEXLOG"), QStringLiteral("mod"), actionUid, QStringLiteral(":<st=%1>:").arg(st));
    UpdateEventDone(evex->Value(r, QStringLiteral("evq_uid")));
    return true;
}

void TSimModule::UpdateEventDone(const QString& eventUid)
{
    const TSimTable* evex = Table(QStringLiteral("EVEXLOG"));
    for (int r : evex->FindAll(QStringLiteral("evq_uid"), eventUid))
        if (!IsFinalAction(evex->Value(r, QStringLiteral("st"))))
            return;
    TSimTable* evqm = Table(QStringLiteral("EVQM"));
    const int e = evqm->FindUid(eventUid);
    if (e < 0 || evqm->Value(e, QStringLiteral("evexd")) == QLatin1String("1"))
        return;
    QString error;
    evqm->SetValue(e, QStringLiteral("evexd"), QStringLiteral("1"), &error);
    EmitDbev(QStringLiteral("EVQM"), QStringLiteral("mod"), eventUid, QStringLiteral(":<evexd=1>:"));
}

void TSimModule::ScheduleAutoDelivery(const QString& eventUid)
{
    Schedule(m_Scenario.AutoDelivery.DelayMs, [this, eventUid] {
        if (!m_AutoDelivery)
            return;
        DeliveryResult(eventUid, 1, m_Scenario.AutoDelivery.Channel1);
        DeliveryResult(eventUid, 2, m_Scenario.AutoDelivery.Channel2);
        const TSimTable* evex = Table(QStringLiteral("EVEXLOG"));
        QStringList actions;
        for (int r : evex->FindAll(QStringLiteral("evq_uid"), eventUid))
            actions << evex->Row(r).value(0);
        for (const QString& a : actions)
            ActionResult(a, m_Scenario.AutoDelivery.Actions);
    });
}

// --- public drivers and inspection -------------------------------------------------------

QString TSimModule::TriggerInput(int input, bool active)
{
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
    return m_IdleCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_Journal.size() >= count; });
}

bool TSimModule::WaitIdle(int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_Mutex);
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
