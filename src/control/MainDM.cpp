/*
 * The main controller owns the settings, the remoter-event table and the job retry queue, and
 * drives the module's configuration reads and writes through the other data modules. A read queues
 * one multi-select job; each result line is routed to its table's module, derived rows are filled,
 * read copies and the set of module rows are taken, and the tables are marked as held for the
 * current UID. A write collects every module's modifications, preceded by RESET lines when a full
 * rewrite is due, and on success updates the module row set. m_HeldTables and m_HeldUid decide on
 * reconnection whether the tables can be kept, and m_ModuleRows answers TDBHelper's row questions.
 */
#include "MainDM.h"

#include "AppidsDM.h"
#include "ApplicationManager.h"
#include "BaseDM.h"
#include "CfgDM.h"
#include "ConfigPackage.h"
#include "Common.Deployment.h"
#include "Common.Logger.h"
#include "Common.MemTable.h"
#include "Common.Messages.h"
#include "Connection.Commands.h"
#include "DBHelper.h"
#include "DebugDM.h"
#include "DebugLogDM.h"
#include "EvcfgDM.h"
#include "EvcfgexDM.h"
#include "EventsDM.h"
#include "HmusrDM.h"
#include "HmusrgDM.h"
#include "IncfDM.h"
#include "Live.Link.h"
#include "InevDM.h"
#include "RemoteMonitoringDM.h"
#include "SrvevDM.h"
#include "StatusDM.h"
#include "UevcfgDM.h"
#include "WriteLines.h"


namespace {
// The instance that Instance() returns. It is set by the constructor and cleared only by that same
// instance's destructor.
TdmMain* g_Main = nullptr;
const QString kName = QStringLiteral("dmMain");

// Builds log sender names, e.g. Sender("InitUID") gives "InitUID (dmMain)".
QString Sender(const char* operation) { return QStringLiteral("%1 (%2)").arg(QLatin1String(operation), kName); }

// Joins fields with Commands::ETX. For example {"SELECT", "CFG", ""} yields SELECT, ETX, CFG, ETX:
// the empty last field leaves a trailing separator.
QString Line(std::initializer_list<QString> fields)
{
    QStringList parts(fields);
    return parts.join(Commands::ETX);
}

// Modules whose Instance() is null are skipped, so every call site may list modules that were
// never created.
template <class F>
void ForEach(std::initializer_list<TdmBase*> modules, F f)
{
    for (TdmBase* m : modules)
        if (m)
            f(m);
}
} // namespace

// Tables that ReadTables selects whole, in this order. Apart from CFG, these are also the tables
// whose rows TakeModuleRows records and ModuleRow can answer for.
const QStringList TdmMain::ReadList = {"CFG", "REPSCH", "MSCL", "MSQIV", "MSKR", "MSSIA", "INEV", "INCF", "HMUSRG", "HMUSR", "APPIDS"};
// Tables cleared by a RESET line at the start of a full rewrite. Because the reset removes their
// rows, ModuleRow reports them as Unknown rather than Held during a full rewrite.
const QStringList TdmMain::ResetList = {"REPSCH", "MSCL", "MSQIV", "MSKR", "MSSIA", "INCF", "INEV",
                                       "UEVCFG", "EVCFG", "EVCFGEX", "HMUSRG", "HMUSR", "QFRML"};

TdmMain::TdmMain(QObject* parent)
    : QObject(parent), m_Settings(std::make_unique<TSettings>()),
      m_RemoterEvents(std::make_unique<TMemTable>(QStringLiteral("mdRemoterEvents"))),
      m_Jobs(std::make_unique<TJobRetryQueue>(this))
{
    g_Main = this;
    m_RemoterEvents->AddField(QStringLiteral("TIMESTAMP"), TFieldType::ftDateTime);
    m_RemoterEvents->AddField(QStringLiteral("EVENT"), TFieldType::ftString, 255);
    // Append triggers this handler, so every remoter event is stamped with the time it was added.
    m_RemoterEvents->OnNewRecord = [](TMemTable& t) {
        t.FieldByName(QStringLiteral("TIMESTAMP")).SetAsDateTime(QDateTime::currentDateTime());
    };
    // A read failure reported by any module sets m_ReadFailed; ApplyReadResult checks it after
    // each dispatched line.
    TdmBase::SetReadFailureHandler([this] { m_ReadFailed = true; });
    // TDBHelper asks this instance whether a row exists on the module. The destructor removes the
    // hook again.
    TDBHelper::SetModuleRows(
        [this](const QString& table, const QString& key, bool fullRewrite) { return ModuleRow(table, key, fullRewrite); });
}

TdmMain::~TdmMain()
{
    // No change handler may run while the modules go away.
    if (auto* m = TApplicationManager::Instance())
        m->m_InitPhase = true;
    TdmBase::SetReadFailureHandler({});
    TDBHelper::SetModuleRows({});
    if (g_Main == this)
        g_Main = nullptr;
}

TdmMain* TdmMain::Instance() { return g_Main; }

bool TdmMain::SaveCfgToFile(const QString& fileName) { return TConfigPackage::Save(*this, fileName); }
int TdmMain::LoadCfgFromFile(const QString& fileName)
{
    // The module is the same: what it holds still says how a package's rows are written.
    const QSet<QString> moduleRows = m_ModuleRows;
    const bool moduleRowsKnown = m_ModuleRowsKnown;
    // Whatever Load changes in the module row set is undone by the two assignments after it, so
    // the set keeps describing the connected module.
    const int result = TConfigPackage::Load(*this, fileName);
    m_ModuleRows = moduleRows;
    m_ModuleRowsKnown = moduleRowsKnown;
    // Whatever the package did to the tables, they are no longer what the module holds.
    SetHeldTables(htStale);
    return result;
}

// htModule always records the current UID. htStale records it only when nothing was held before,
// so the stale mark keeps the UID of the module the tables came from. htNone leaves m_HeldUid as
// it is.
void TdmMain::SetHeldTables(THeldTables held)
{
    if (held == htModule)
        m_HeldUid = m_Settings->AsString(QStringLiteral("UID_NEW"));
    else if (held == htStale && m_HeldTables == htNone)
        m_HeldUid = m_Settings->AsString(QStringLiteral("UID_NEW"));
    m_HeldTables = held;
}

// Returns true when a reconnection may skip reading the module. That needs tables held for the
// same non-empty UID, and either fresh tables with writing enabled, or tables with unsaved changes
// that a read would discard. In every other case it returns false, and the caller reads again.
bool TdmMain::KeepHeldTables()
{
    const QString sender = Sender("KeepHeldTables");
    const QString uid = m_Settings->AsString(QStringLiteral("UID_NEW"));
    if (m_HeldTables == htNone || uid.isEmpty() || uid != m_HeldUid)
        return false;
    if (m_HeldTables == htModule && m_Settings->AsBoolean(QStringLiteral("ENABLE_WRITE"))) {
        LogMessage(ltInfo, sender, QStringLiteral("Tables of ") + uid + QStringLiteral(" kept"));
        return true;
    }
    // The module may have changed since: reading it again is right, unless that would throw
    // away changes the user has not written yet.
    if (!HasUnsavedChanges())
        return false;
    LogMessage(ltWarning, sender, QStringLiteral("Unsaved changes kept, module not read again: ") + uid);
    AddRemoterEvent(Msg(QStringLiteral("UnsavedChangesKept")));
    // Without a data slot, the warning reaches only the log and the remoter events.
    if (TDataSlot* slot = Slot())
        slot->SetMessage(mtWarning, Msg(QStringLiteral("UnsavedChangesKept")));
    return true;
}

QString TdmMain::ConfigurationFingerprint() { return TDeployment::Instance().Value(TDeployment::kConfigFingerprint); }

void TdmMain::Create()
{
    // The callback given to the settings opens the remoter-event table, then initialises and fills
    // every table.
    m_Settings->Create([this] {
        m_RemoterEvents->Open();
        Init(true);
    });
}

// Null when no connection manager exists; every caller here checks for that.
TDataSlot* TdmMain::Slot() const
{
    auto* manager = TConnectionManager::Instance();
    return manager ? manager->DataSlot() : nullptr;
}

bool TdmMain::Connected() const
{
    auto* manager = TConnectionManager::Instance();
    return manager && manager->Connected();
}

// Adds by to READ_WRITE_OPERATION_STATUS and returns the sum; e.g. 0 becomes 1 when a read starts.
// Success and failure handlers set it back to 0.
int TdmMain::AddStatus(int by)
{
    const int status = m_Settings->AsInteger(QStringLiteral("READ_WRITE_OPERATION_STATUS")) + by;
    m_Settings->SetValue(QStringLiteral("READ_WRITE_OPERATION_STATUS"), status);
    return status;
}

bool TdmMain::QueueJob(const TJob& job)
{
    // Jobs the slot cannot take yet wait in order and are offered again from the event loop.
    return m_Jobs->Queue(job);
}

// The text is looked up with Msg by its constant. Nothing is shown while no ShowMessage handler is
// set.
void TdmMain::Message(TMessageType type, const QString& constant)
{
    if (ShowMessage)
        ShowMessage(type, Msg(constant));
}

// Opens the table on first use; the OnNewRecord handler fills TIMESTAMP during Append, before the
// text is set.
void TdmMain::AddRemoterEvent(const QString& text)
{
    if (!m_RemoterEvents->Active())
        m_RemoterEvents->Open();
    m_RemoterEvents->Append();
    m_RemoterEvents->FieldByName(QStringLiteral("EVENT")).SetAsString(text);
    m_RemoterEvents->Post();
}

// Under the init guard, forgets the held tables, read copies and module rows, so ModuleRow answers
// Unknown until the next successful read. Events and Status are reset only while no read or write
// is in progress (status 0), so a running operation keeps its live tables.
void TdmMain::Init(bool fill)
{
    TInitPhaseGuard init;
    m_HeldTables = htNone;
    m_ReadCopies.Clear();
    m_ModuleRows.clear();
    m_ModuleRowsKnown = false;
    ForEach({TdmCfg::Instance(), TdmDebugLog::Instance(), TdmDebug::Instance(), TdmRemoteMonitoring::Instance(),
             TdmIncf::Instance(), TdmInev::Instance(), TdmEvcfg::Instance(), TdmUevcfg::Instance(),
             TdmSrvev::Instance(), TdmEvcfgex::Instance(), TdmHmusrg::Instance(), TdmHmusr::Instance(),
             TdmAppids::Instance()},
            [](TdmBase* m) { m->Init(); });
    if (m_Settings->AsInteger(QStringLiteral("READ_WRITE_OPERATION_STATUS")) == 0)
        ForEach({TdmEvents::Instance(), TdmStatus::Instance()}, [](TdmBase* m) { m->Init(); });
    if (fill)
        FillTables();
}

void TdmMain::FillTables()
{
    // The rows made up here take their links (group, user event) from rows the module sent,
    // so those values come in as the module's own: the write refuses them if they are ever
    // sent back, but they must not fail a read that already succeeded.
    const TModuleValues derivedFromModule;
    // The TModuleValues object above lives through the whole loop, so every FillDataset call runs
    // under it.
    ForEach({TdmIncf::Instance(), TdmInev::Instance(), TdmHmusrg::Instance(), TdmEvcfg::Instance(),
             TdmUevcfg::Instance(), TdmSrvev::Instance(), TdmEvcfgex::Instance(), TdmHmusr::Instance()},
            [](TdmBase* m) { m->FillDataset(ssNone); });
}

// Increments the status, clears the tables through InitBeforeRead, and queues a single
// multi-select job. The job selects each ReadList table, one EVCFGEX row and the GSMState:OPL
// property; its callbacks lead to ReadOperationSuccess or ReadOperationFailed.
void TdmMain::ReadTables()
{
    AddStatus(1);
    InitBeforeRead();
    TJob job;
    job.JobType = jtMultiSelect;
    for (const QString& table : ReadList)
        job.Todos << Line({QStringLiteral("SELECT"), table, QString()});
    // Only the row with uid EVCFGX0001 is read from EVCFGEX. That is why EVCFGEX is not in
    // ReadList and its rows are not tracked in m_ModuleRows.
    job.Todos << Line({QStringLiteral("SELECT"), QStringLiteral("EVCFGEX"), QStringLiteral("<uid=EVCFGX0001>")});
    job.Todos << Line({QStringLiteral("PROP"), QStringLiteral("GSMState:OPL")});
    job.ProgressbarText = Msg(QStringLiteral("ReadProperties"));
    job.CallbackProcedure = [this] { ReadOperationSuccess(); };
    job.CallbackProcedureCaseOfFailure = [this] { ReadOperationFailed(); };
    QueueJob(job);
}

// Each line is a table name, ETX, then the record, and it goes to the module that owns that table.
// afterCfg makes the first non-CFG line after a run of CFG lines call FillTables once. For
// example, with CFG, CFG, REPSCH, the fill runs just before the REPSCH record is added. Lines for
// tables that have no branch here are passed over.
void TdmMain::DispatchReadLine(const QString& line, bool& afterCfg)
{
    const QStringList f = line.split(Commands::ETX);
    const QString table = f.value(0);
    const QString record = f.value(1);
    if (table != QLatin1String("CFG") && afterCfg) {
        afterCfg = false;
        FillTables();
    }
    if (table == QLatin1String("CFG")) {
        afterCfg = true;
        if (auto* m = TdmCfg::Instance())
            m->AddRecord(record);
    } else if (auto* mon = TdmRemoteMonitoring::Instance();
               mon && (table == QLatin1String("REPSCH") || table == QLatin1String("MSCL") || table == QLatin1String("MSQIV")
                       || table == QLatin1String("MSKR") || table == QLatin1String("MSSIA"))) {
        mon->AddRecordTo(table, record);
    } else if (table == QLatin1String("INCF")) {
        if (auto* m = TdmIncf::Instance()) m->AddRecord(record);
    } else if (table == QLatin1String("INEV")) {
        if (auto* m = TdmInev::Instance()) m->AddRecord(record);
    } else if (table == QLatin1String("EVCFGEX")) {
        if (auto* m = TdmEvcfgex::Instance()) m->AddRecord(record);
    } else if (table == QLatin1String("HMUSRG")) {
        if (auto* m = TdmHmusrg::Instance()) m->AddRecord(record);
    } else if (table == QLatin1String("APPIDS")) {
        if (auto* m = TdmAppids::Instance()) m->AddRecord(record);
    } else if (table == QLatin1String("PROP")) {
        if (auto* m = TdmCfg::Instance()) m->ManagePropValue(record);
    }
}

// Puts every open, non-empty table of the read that is in browse state into edit state; tables
// that are closed, empty or already editing are left alone.
void TdmMain::EditReadTables()
{
    std::vector<TMemTable*> tables;
    if (auto* m = TdmCfg::Instance()) tables.push_back(m->mdCfg());
    if (auto* m = TdmRemoteMonitoring::Instance())
        for (TMemTable* t : m->Tables())
            tables.push_back(t);
    if (auto* m = TdmIncf::Instance()) tables.push_back(m->mdIncf());
    if (auto* m = TdmInev::Instance()) tables.push_back(m->mdInev());
    if (auto* m = TdmEvcfgex::Instance()) tables.push_back(m->mdEvcfgex());
    if (auto* m = TdmHmusrg::Instance()) tables.push_back(m->mdHmusrg());
    for (TMemTable* t : tables)
        if (t && t->Active() && !t->IsEmpty() && t->State() == TDataSetState::dsBrowse)
            t->Edit();
}

// Calls EnableControls until the table reports its controls enabled, so nested disables, each
// needing its own enable, are all undone. Each call is logged.
void TdmMain::ResumeCfgDisplay(const QString& sender)
{
    auto* cfg = TdmCfg::Instance();
    if (!cfg)
        return;
    while (cfg->mdCfg()->ControlsDisabled()) {
        LogMessage(ltDebug, sender, QStringLiteral("En, DisabledModuleProperties"));
        cfg->mdCfg()->EnableControls();
    }
}

void TdmMain::ReadOperationSuccess()
{
    // Without a slot, an empty result is applied: the flags are reset and the tables are filled,
    // but no rows are added.
    ApplyReadResult(Slot() ? Slot()->Result() : QStringList());
}

// Clears the status and IMPORT and enables writing before dispatching, then routes each line. The
// first failure stops the loop. Either way, tables are edited, filled and shown again. Only a
// complete read goes on to take read copies and module rows and to mark the tables as held.
void TdmMain::ApplyReadResult(const QStringList& lines)
{
    const QString sender = Sender("SuccessReadOperationStatusCallback");
    // Read before it is cleared: a value of 1 means this read was the only pending operation,
    // which is the case where RefreshActions runs below.
    const int status = m_Settings->AsInteger(QStringLiteral("READ_WRITE_OPERATION_STATUS"));
    m_Settings->SetValue(QStringLiteral("READ_WRITE_OPERATION_STATUS"), 0);
    m_Settings->SetValue(QStringLiteral("IMPORT"), false);
    m_Settings->SetValue(QStringLiteral("ENABLE_WRITE"), true);
    m_ReadFailed = false;
    bool afterCfg = false;
    // Both a thrown exception and the module read-failure handler set m_ReadFailed, and both end
    // the loop the same way.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        try {
            DispatchReadLine(lines[i], afterCfg);
        } catch (const std::exception& e) {
            LogError(sender, e);
            m_ReadFailed = true;
        }
        if (m_ReadFailed) {
            // A malformed row ends the read as failed; the rows of the other tables would only
            // build on a broken table.
            LogMessage(ltError, sender, QStringLiteral("i = %1, line = ").arg(i) + lines[i]);
            ReadOperationFailed();
            break;
        }
    }
    EditReadTables();
    FillTables();
    // POST_OP -1 means nothing is pending. A value of 1 starts following events; any other value
    // is simply cleared back to -1.
    if (m_Settings->AsInteger(QStringLiteral("READ_WRITE_OPERATION_POST_OP")) != -1) {
        if (m_Settings->AsInteger(QStringLiteral("READ_WRITE_OPERATION_POST_OP")) == 1)
            if (auto* events = TdmEvents::Instance())
                events->FollowEventsStart();
        m_Settings->SetValue(QStringLiteral("READ_WRITE_OPERATION_POST_OP"), -1);
    } else if (status == 1 && RefreshActions) {
        RefreshActions();
    }
    ResumeCfgDisplay(sender);
    // A failed read returns here. Since ReadOperationFailed ran Init, m_ModuleRowsKnown stays
    // false and ModuleRow answers Unknown.
    if (m_ReadFailed)
        return;
    TakeReadCopies();
    TakeModuleRows(lines);
    // m_ModuleUnidentified is set by InitUID when no UID was obtained.
    if (m_ModuleUnidentified) {
        // Tables of a module that gave no identifier cannot be told from another module's.
        m_Settings->SetValue(QStringLiteral("ENABLE_WRITE"), false);
        return;
    }
    SetHeldTables(htModule);
}

namespace {
// The identifier a job line's row or key filter names ("<uid=X>"), empty when none.
QString KeyOfLine(const QStringList& fields)
{
    // For example, a third field of "<uid=IN01>" gives at 0 and end 9, so mid(5, 4) returns
    // "IN01". A field with no "<uid=" or no closing '>' gives an empty key.
    const QString& text = fields.value(2);
    const qsizetype at = text.indexOf(QStringLiteral("<uid="));
    const qsizetype end = at < 0 ? -1 : text.indexOf(QLatin1Char('>'), at);
    return end < 0 ? QString() : text.mid(at + 5, end - at - 5);
}
} // namespace

// Records each non-CFG ReadList row as its table, ETX, then the row's second value, which is the
// same form NoteWrittenRows builds from a "<uid=...>" filter. A set built this way, even an empty
// one, marks the rows as known.
void TdmMain::TakeModuleRows(const QStringList& readLines)
{
    m_ModuleRows.clear();
    for (const QString& line : readLines) {
        const QStringList f = line.split(Commands::ETX);
        if (f.value(0) != QLatin1String("CFG") && ReadList.contains(f.value(0)))
            m_ModuleRows.insert(f.value(0) + Commands::ETX + Commands::RowValues(f.value(1)).value(1));
    }
    m_ModuleRowsKnown = true;
}

// Replays a successful write on the row set in job order. RESET drops every key of that table, ADD
// and MOD insert the key from the line's filter, and DEL removes it. So a RESET followed by ADD
// lines leaves exactly the added rows.
void TdmMain::NoteWrittenRows(const QStringList& jobLines)
{
    for (const QString& line : jobLines) {
        const QStringList f = line.split(Commands::ETX);
        const QString kind = f.value(0);
        if (kind == QLatin1String("RESET")) {
            const QString prefix = f.value(1) + Commands::ETX;
            for (auto it = m_ModuleRows.begin(); it != m_ModuleRows.end();)
                it = it->startsWith(prefix) ? m_ModuleRows.erase(it) : std::next(it);
        } else if (kind == QLatin1String("ADD") || kind == QLatin1String("MOD")) {
            m_ModuleRows.insert(f.value(1) + Commands::ETX + KeyOfLine(f));
        } else if (kind == QLatin1String("DEL")) {
            m_ModuleRows.remove(f.value(1) + Commands::ETX + KeyOfLine(f));
        }
    }
}

// Returns Unknown before any complete read, for CFG, and for tables not read whole. In a full
// rewrite, a row is Held only if it was held and its table is not reset; otherwise it is Unknown.
// Outside a full rewrite, a row is Held or Missing.
TDBHelper::TModuleRow TdmMain::ModuleRow(const QString& table, const QString& key, bool fullRewrite) const
{
    using enum TDBHelper::TModuleRow;
    // Only the tables the read takes whole say which rows the module lacks.
    if (!m_ModuleRowsKnown || table == QLatin1String("CFG") || !ReadList.contains(table))
        return Unknown;
    const bool held = m_ModuleRows.contains(table + Commands::ETX + key);
    if (fullRewrite)
        return held && !ResetList.contains(table) ? Held : Unknown;
    return held ? Held : Missing;
}

// Counts the failure, clears the status and flags, and rebuilds the tables with Init(true).
// SelectFailure is shown only when there is no slot or the slot's Cancel returns false.
void TdmMain::ReadOperationFailed()
{
    ++m_FailedReads;
    m_Settings->SetValue(QStringLiteral("READ_WRITE_OPERATION_STATUS"), 0);
    // What the tables hold now is no module's configuration: it must never be written back.
    m_Settings->SetValue(QStringLiteral("ENABLE_WRITE"), false);
    m_Settings->SetValue(QStringLiteral("ON_FACTORY_RESET"), false);
    m_Settings->SetValue(QStringLiteral("EVENTS_FOLLOW"), false);
    m_Settings->SetValue(QStringLiteral("IMPORT"), false);
    Init(true);
    ResumeCfgDisplay(Sender("ReadOperationFailed"));
    TDataSlot* slot = Slot();
    if (!slot || !slot->Cancel())
        Message(mtError, QStringLiteral("SelectFailure"));
}

bool TdmMain::FingerprintMismatch() const
{
    auto* cfg = TdmCfg::Instance();
    return cfg && cfg->mdCfg()->Active() && !cfg->mdCfg()->IsEmpty()
           && cfg->mdCfg()->FieldByName(QStringLiteral("DEVICE:VERSION.FCF")).AsString() != ConfigurationFingerprint();
}

// This is the same condition under which WriteLines puts RESET lines first.
bool TdmMain::FullRewritePending() const
{
    return m_Settings->AsBoolean(QStringLiteral("IMPORT")) || FingerprintMismatch();
}

bool TdmMain::HasModifications()
{
    if (FingerprintMismatch())
        return true;
    return HasUnsavedChanges();
}

// Asks five modules for pending lines and stops at the first that has any. A TUnsafeValueError
// also counts as a change. Evcfg, Hmusr, Inev, Uevcfg and Appids are not consulted here.
bool TdmMain::HasUnsavedChanges()
{
    for (TdmBase* m : std::initializer_list<TdmBase*>{TdmRemoteMonitoring::Instance(), TdmHmusrg::Instance(),
                                                      TdmIncf::Instance(), TdmEvcfgex::Instance(), TdmCfg::Instance()}) {
        if (!m)
            continue;
        QStringList lines;
        try {
            m->GetModifications(lines);
        } catch (const TUnsafeValueError&) {
            return true;   // a change all the same, which the write will refuse by name
        }
        if (!lines.isEmpty())
            return true;
    }
    return false;
}

namespace {
// Sets a value of the general configuration row for a scope and puts the old one back.
class TCfgValueScope {
public:
    // Saves the field's old value, then sets the new one. The destructor restores the old value
    // and logs a failure instead of throwing, since it runs during unwinding as well.
    TCfgValueScope(TMemTable& table, const QString& field, const QString& value) : m_Table(table), m_Field(field)
    {
        TField& f = m_Table.FieldByName(m_Field);
        m_Old = f.Value();
        Set(value);
    }
    ~TCfgValueScope()
    {
        try {
            Set(m_Old);
        } catch (const std::exception& e) {
            LogError(QStringLiteral("WriteLines (dmMain)"), e);
        }
    }
    TCfgValueScope(const TCfgValueScope&) = delete;
    TCfgValueScope& operator=(const TCfgValueScope&) = delete;

private:
    void Set(const QVariant& value)
    {
        // Held while the value is set, so the value is taken as the module's own, like the rows
        // that FillTables makes.
        const TModuleValues asTheModuleHasIt;
        // A table already in edit or insert state is written without Edit/Post, so the caller's
        // pending edit stays open.
        const bool browsing = m_Table.State() == TDataSetState::dsBrowse;
        if (browsing)
            m_Table.Edit();
        m_Table.FieldByName(m_Field).SetValue(value);
        if (browsing)
            m_Table.Post();
    }
    TMemTable& m_Table;
    QString m_Field;
    QVariant m_Old;
};

// Sets a settings flag for a scope and puts the old value back.
class TSettingScope {
public:
    // Keeps the old settings value and puts it back when the scope ends.
    TSettingScope(TSettings& settings, const QString& field, const QVariant& value)
        : m_Settings(settings), m_Field(field), m_Old(settings.Value(field))
    {
        m_Settings.SetValue(m_Field, value);
    }
    ~TSettingScope() { m_Settings.SetValue(m_Field, m_Old); }
    TSettingScope(const TSettingScope&) = delete;
    TSettingScope& operator=(const TSettingScope&) = delete;

private:
    TSettings& m_Settings;
    QString m_Field;
    QVariant m_Old;
};
} // namespace

// Builds the write's command lines. On a fingerprint mismatch, a real run stores the deployed
// fingerprint and sets IMPORT for good, with a warning. A dry run sets both only until the scopes
// end when the function returns, so it yields the same lines without changing any state. IMPORT
// adds one RESET per ResetList table, then every module's modifications follow, with cfg last.
QStringList TdmMain::WriteLines(bool dryRun)
{
    auto* cfg = TdmCfg::Instance();
    const QString fcfField = QStringLiteral("DEVICE:VERSION.FCF");
    std::unique_ptr<TCfgValueScope> playedFcf;
    std::unique_ptr<TSettingScope> playedImport;
    if (FingerprintMismatch()) {
        TMemTable* t = cfg->mdCfg();
        if (dryRun) {
            playedFcf = std::make_unique<TCfgValueScope>(*t, fcfField, ConfigurationFingerprint());
            playedImport = std::make_unique<TSettingScope>(*m_Settings, QStringLiteral("IMPORT"), true);
        } else {
            TField& fcf = t->FieldByName(fcfField);
            LogMessage(ltWarning, Sender("WriteTables"),
                       QStringLiteral("DEVICE_VERSION_FCF = ") + fcf.AsString() + QStringLiteral(", VALID_DATA_MD5 = ")
                           + ConfigurationFingerprint());
            const bool browsing = t->State() == TDataSetState::dsBrowse;
            if (browsing)
                t->Edit();
            fcf.SetAsString(ConfigurationFingerprint());
            if (browsing)
                t->Post();
            m_Settings->SetValue(QStringLiteral("IMPORT"), true);
        }
    }
    QStringList todos;
    if (m_Settings->AsBoolean(QStringLiteral("IMPORT"))) {
        TWriteLines resets;
        for (const QString& table : ResetList) {
            todos << Line({QStringLiteral("RESET"), table});
            TWriteLine what;
            what.Kind = TWriteLine::wkReset;
            what.Text = todos.last();
            what.Table = table;
            resets << what;
        }
        // The RESET lines are recorded for the write trace along with their table names.
        TWriteTrace::Note(resets);
    }
    ForEach({TdmRemoteMonitoring::Instance(), TdmEvcfg::Instance(), TdmHmusrg::Instance(), TdmHmusr::Instance(),
             TdmIncf::Instance(), TdmInev::Instance(), TdmUevcfg::Instance(), TdmEvcfgex::Instance(),
             TdmAppids::Instance(), cfg},
            [&](TdmBase* m) { m->GetModifications(todos); });
    return todos;
}

void TdmMain::WriteTables()
{
    AddStatus(1);
    TJob job;
    job.JobType = jtMultiTodo;
    try {
        // A TUnsafeValueError from any module aborts building the lines, so a partial list is
        // never queued.
        job.Todos = WriteLines(false);
    } catch (const TUnsafeValueError& e) {
        // Nothing at all is sent: a value that ends or splits a command would tell the module
        // something else than the tables say. The module is untouched, so the flags stay.
        LogMessage(ltError, Sender("WriteTables"), e.Text());
        ResetReadWriteOperationStatus();
        if (ShowMessage)
            ShowMessage(mtError, e.Text());
        return;
    }
    // Kept until the write succeeds, so that NoteWrittenRows can replay exactly the lines that
    // were sent.
    m_WriteJobLines = job.Todos;
    job.ProgressbarText = Msg(QStringLiteral("WriteProperties"));
    job.CallbackProcedure = [this] { SuccessWriteOperationStatusCallback(); };
    job.CallbackProcedureCaseOfFailure = [this] { WriteOperationFailed(); };
    QueueJob(job);
}

// Tables whose per-row operation status is reset after a write and copied after a read. The
// general configuration table is not among them.
std::vector<TMemTable*> TdmMain::RowStatusTables() const
{
    std::vector<TMemTable*> tables;
    if (auto* m = TdmEvcfg::Instance()) tables.push_back(m->mdEvcfg());
    if (auto* m = TdmHmusr::Instance()) tables.push_back(m->mdHmusr());
    if (auto* m = TdmHmusrg::Instance()) tables.push_back(m->mdHmusrg());
    if (auto* m = TdmIncf::Instance()) tables.push_back(m->mdIncf());
    if (auto* m = TdmInev::Instance()) tables.push_back(m->mdInev());
    if (auto* m = TdmUevcfg::Instance()) tables.push_back(m->mdUevcfg());
    if (auto* m = TdmEvcfgex::Instance()) tables.push_back(m->mdEvcfgex());
    if (auto* m = TdmAppids::Instance()) tables.push_back(m->mdAppids());
    if (auto* m = TdmRemoteMonitoring::Instance())
        for (TMemTable* t : m->Tables())
            tables.push_back(t);
    return tables;
}

// Replaces all earlier copies with the current contents of every table listed by RowStatusTables.
void TdmMain::TakeReadCopies()
{
    m_ReadCopies.Clear();
    for (TMemTable* t : RowStatusTables())
        if (t)
            m_ReadCopies.Take(*t);
}

// After a successful write: clears the status and IMPORT, enables writing, and applies the sent
// lines to the module row set. It then resets each table's row status and the cfg, Hmusrg and
// Evcfgex mirrors, takes fresh read copies, and marks the tables as the module's.
void TdmMain::SuccessWriteOperationStatusCallback()
{
    m_Settings->SetValue(QStringLiteral("READ_WRITE_OPERATION_STATUS"), 0);
    m_Settings->SetValue(QStringLiteral("IMPORT"), false);
    m_Settings->SetValue(QStringLiteral("ENABLE_WRITE"), true);
    NoteWrittenRows(m_WriteJobLines);
    m_WriteJobLines.clear();
    for (TMemTable* t : RowStatusTables())
        if (t && t->Active())
            TDBHelper::ResetOperationStatus(*t);
    if (auto* m = TdmCfg::Instance()) m->InitCfgMirror();
    if (auto* m = TdmHmusrg::Instance()) m->InitHmusrgMirror();
    if (auto* m = TdmEvcfgex::Instance()) m->InitEvcfgexMirror();
    TakeReadCopies();
    SetHeldTables(htModule);
    // Lines the module's rows made the write send differently: done, but the user is told.
    const QString notes = Slot() ? Slot()->ResultText() : QString();
    if (!notes.isEmpty()) {
        LogMessage(ltWarning, Sender("SuccessWriteOperationStatusCallback"), notes);
        if (ShowMessage)
            ShowMessage(mtWarning, Msg(QStringLiteral("WriteAdjusted")) + QLatin1Char('\n') + notes);
    }
}

void TdmMain::WriteOperationFailed()
{
    m_Settings->SetValue(QStringLiteral("READ_WRITE_OPERATION_STATUS"), 0);
    for (const char* flag : {"ON_FACTORY_RESET", "EVENTS_FOLLOW", "IMPORT", "ENABLE_WRITE"})
        m_Settings->SetValue(QLatin1String(flag), false);
    // Part of the write may have reached the module; the changes stay marked for the next one.
    if (m_HeldTables == htModule)
        SetHeldTables(htStale);
    // Which line the module refused (it gives no reason beyond refusing).
    const QString refused = Slot() ? Slot()->ResultText() : QString();
    if (ShowMessage)
        ShowMessage(mtError, refused.isEmpty() ? Msg(QStringLiteral("ModifyFailure"))
                                               : Msg(QStringLiteral("ModifyFailure")) + QLatin1Char('\n') + refused);
}

// The UID is the text between the first and second '=' of the slot's reply; e.g. "UID=ABC" gives
// "ABC". If offline or the UID is empty, writing is disabled. If the UID is unchanged and no
// factory reset is pending, nothing more happens. Otherwise flags are cleared and the tables are
// rebuilt.
void TdmMain::InitUID()
{
    const QString sender = Sender("InitUID");
    TDataSlot* slot = Slot();
    const QString text = slot ? slot->ResultText() : QString();
    const QString uid = text.section(QLatin1Char('='), 1, 1);
    m_ModuleUnidentified = !Connected() || uid.isEmpty();
    if (m_ModuleUnidentified) {
        m_Settings->SetValue(QStringLiteral("ENABLE_WRITE"), false);
        AddRemoterEvent(Msg(QStringLiteral("ReUnknownUID")));
        LogMessage(ltInfo, sender, QStringLiteral("Unknown UID."));
        Message(mtWarning, QStringLiteral("GetUIDFailure"));
        return;
    }
    // Compared before UID_NEW is overwritten; after the next two lines, UID_OLD holds the previous
    // UID.
    const bool changed = uid != m_Settings->AsString(QStringLiteral("UID_NEW"));
    m_Settings->SetValue(QStringLiteral("UID_OLD"), m_Settings->AsString(QStringLiteral("UID_NEW")));
    m_Settings->SetValue(QStringLiteral("UID_NEW"), uid);
    const bool factoryReset = m_Settings->AsBoolean(QStringLiteral("ON_FACTORY_RESET"));
    if (!factoryReset && m_Settings->AsString(QStringLiteral("UID_OLD")) == uid) {
        LogMessage(ltInfo, sender, QStringLiteral("Known UID: ") + uid);
        return;
    }
    if (changed) {
        AddRemoterEvent(Msg(QStringLiteral("ReNewUID")) + QStringLiteral(": ") + uid);
        AddRemoterEvent(Msg(QStringLiteral("NovaSet_Pro")) + QLatin1Char(' '));
    }
    // Queued jobs are cancelled only when a factory reset is pending or a previous UID was known,
    // so the very first identification after start keeps them.
    if ((factoryReset || !m_Settings->AsString(QStringLiteral("UID_OLD")).isEmpty()) && slot)
        slot->CancelQueued();
    LogMessage(ltInfo, sender, QStringLiteral("New UID: ") + uid);
    for (const char* flag : {"ENABLE_WRITE", "ON_FACTORY_RESET", "EVENTS_FOLLOW", "IMPORT", "ON_GSM_OP_SEARCH",
                             "ON_GSM_OP_SEARCH_READY"})
        m_Settings->SetValue(QLatin1String(flag), false);
    Init(true);
    m_Settings->GetEnabledSlogTags();
}

// Level 0 means none, 1 admin and 2 super admin. With setLowLevel, the slot's reply is ignored, so
// the level is 0 even offline. The super-admin text is tested first because it contains
// "ADMIN_PASSWORD_ACCEPTED", which would otherwise match level 1.
void TdmMain::SetAdminPrivileges(bool setLowLevel)
{
    TDataSlot* slot = Slot();
    const QString text = setLowLevel || !slot ? QString() : slot->ResultText();
    const bool connected = Connected();
    int level = 0;
    if (!connected && !setLowLevel)
        level = 2;   // offline editing is unrestricted
    else if (text.contains(QStringLiteral("SUPER_ADMIN_PASSWORD_ACCEPTED")))
        level = 2;
    else if (text.contains(QStringLiteral("ADMIN_PASSWORD_ACCEPTED")))
        level = 1;
    m_Settings->SetValue(QStringLiteral("ADMIN_PASSWORD_LEVEL"), level);
    // Offline, the level is set but no remoter event is logged.
    if (!connected)
        return;
    QString event;
    if (level == 2)
        event = QStringLiteral("ReSuperAdminAllowed");
    else if (level == 1)
        event = QStringLiteral("ReAdminAllowed");
    else if (text == QLatin1String("ADMIN_PASSWORD_NOT_ACCEPTED")) {
        event = QStringLiteral("ReAdminDenied");
        auto* manager = TConnectionManager::Instance();
        if (manager && manager->ConnectionMode() != cmUSB)
            m_Settings->SetValue(QStringLiteral("AUTHENTICATION_FAILED"), true);
    }
    if (!event.isEmpty()) {
        AddRemoterEvent(Msg(event));
        LogMessage(ltDebug, Sender("SetAdminPrivileges"), event);
    }
}

void TdmMain::DoBeforeConnect()
{
    // setLowLevel forces level 0 before each new connection, whatever the previous session
    // allowed.
    SetAdminPrivileges(true);
    m_Settings->SetValue(QStringLiteral("AUTHENTICATION_FAILED"), false);
}

void TdmMain::SetWifiVersion()
{
    m_Settings->SetValue(QStringLiteral("IS_WIFI_VERSION"), true);
    if (RefreshActions)
        RefreshActions();
}

void TdmMain::SetModemVersion()
{
    m_Settings->SetValue(QStringLiteral("IS_WIFI_VERSION"), false);
    if (RefreshActions)
        RefreshActions();
}

void TdmMain::StepOperationStatusCallback() { AddStatus(1); }
void TdmMain::ResetReadWriteOperationStatus() { m_Settings->SetValue(QStringLiteral("READ_WRITE_OPERATION_STATUS"), 0); }

// Unlike a successful read, this also disables writing.
void TdmMain::ResetOperationStatusCallback()
{
    ResetReadWriteOperationStatus();
    m_Settings->SetValue(QStringLiteral("IMPORT"), false);
    m_Settings->SetValue(QStringLiteral("ENABLE_WRITE"), false);
}

// Queues a silent restart request; either callback only clears the status. Writing is disabled and
// the tables are rebuilt at once, without waiting for the reply.
void TdmMain::RestartModule()
{
    AddStatus(1);
    TJob job;
    job.JobType = jtWrite;
    job.SilentMode = true;
    job.Todo = QStringLiteral("IPState:SRTime=86395");
    job.ProgressbarText = Msg(QStringLiteral("SendRestartRequest"));
    job.CallbackProcedure = [this] { ResetReadWriteOperationStatus(); };
    job.CallbackProcedureCaseOfFailure = [this] { ResetReadWriteOperationStatus(); };
    QueueJob(job);
    m_Settings->SetValue(QStringLiteral("ENABLE_WRITE"), false);
    Init(true);
}

void TdmMain::FactoryResestModule()
{
    TJob job;
    job.JobType = jtWrite;
    job.SilentMode = true;
    job.Todo = QStringLiteral("REM:FRESET=1");
    job.ProgressbarText = Msg(QStringLiteral("SendFactoryResetRequest"));
    // The flag makes the next connection to this module start from fresh tables. A module that
    // refused the reset (its error reply, not a reply lost to the restart) still holds what the
    // tool holds, unsaved changes included, so the flag and the tables' state go back.
    const THeldTables held = m_HeldTables;
    // held is the state at queue time. It is restored only if the tables are still stale when the
    // module answers with Commands::ErrorText; any other failure keeps the flag and the stale
    // mark.
    job.CallbackProcedureCaseOfFailure = [this, held] {
        if (!Slot() || Slot()->ResultText() != Commands::ErrorText)
            return;
        m_Settings->SetValue(QStringLiteral("ON_FACTORY_RESET"), false);
        if (m_HeldTables == htStale)
            SetHeldTables(held);
    };
    QueueJob(job);
    m_Settings->SetValue(QStringLiteral("ON_FACTORY_RESET"), true);
    if (m_HeldTables == htModule)
        SetHeldTables(htStale);
}

// Silent alarm stop. Both outcomes only clear the status counter that was raised here.
void TdmMain::StopAlarm()
{
    AddStatus(1);
    TJob job;
    job.JobType = jtWrite;
    job.SilentMode = true;
    job.Todo = QStringLiteral("EVP:ASTOP=1");
    job.CallbackProcedure = [this] { ResetReadWriteOperationStatus(); };
    job.CallbackProcedureCaseOfFailure = [this] { ResetReadWriteOperationStatus(); };
    QueueJob(job);
}

// A silent write without callbacks or status counting; activation sends 1 and deactivation 0.
void TdmMain::SetATLog(int modemIndex, bool activation)
{
    TJob job;
    job.JobType = jtWrite;
    job.SilentMode = true;
    job.Todo = (modemIndex == 1 ? QStringLiteral("GSMState:ATLOG=") : QStringLiteral("GSMState:ATLOG1="))
               + (activation ? QStringLiteral("1") : QStringLiteral("0"));
    QueueJob(job);
}

// done runs only on success; the job has no failure callback.
void TdmMain::FirmwareUpload(const QString& fileName, TCallbackProcedure done)
{
    TJob job;
    job.JobType = jtFirmwareUpload;
    job.Todo = fileName;
    job.CallbackProcedure = std::move(done);
    job.ProgressbarText = Msg(QStringLiteral("FirmwareUpload"));
    QueueJob(job);
    // New firmware may bring the module's configuration into another form.
    if (m_HeldTables == htModule)
        SetHeldTables(htStale);
}

// Rebuilds the settings' measurements and localizes every module. Only the first call, while
// LOCALIZED is still false, records the connection mode in the remoter events.
void TdmMain::Localize()
{
    m_Settings->BuildMeasurements();
    ForEach({TdmCfg::Instance(), TdmStatus::Instance(), TdmDebugLog::Instance(), TdmDebug::Instance(),
             TdmRemoteMonitoring::Instance(), TdmIncf::Instance(), TdmInev::Instance(), TdmEvcfg::Instance(),
             TdmUevcfg::Instance(), TdmSrvev::Instance(), TdmEvcfgex::Instance(), TdmHmusrg::Instance(),
             TdmHmusr::Instance(), TdmAppids::Instance(), TdmEvents::Instance()},
            [](TdmBase* m) { m->Localize(); });
    if (!m_Settings->AsBoolean(QStringLiteral("LOCALIZED"))) {
        auto* manager = TConnectionManager::Instance();
        const TConnectionMode mode = manager ? manager->ConnectionMode() : cmNone;
        static const char* names[] = {"None", "USB", "QIV", "Kestrel", "VarnApi", "UDP"};
        AddRemoterEvent(Msg(QStringLiteral("ReConnectionMode")) + QStringLiteral(": ") + QLatin1String(names[int(mode)]));
        m_Settings->SetValue(QStringLiteral("LOCALIZED"), true);
    }
}

// Packs the callbacks the connection manager calls into the controller. Each one captures this, so
// the client must not be used after this instance is destroyed.
TConnectionManagerClient TdmMain::ConnectionClient()
{
    TConnectionManagerClient c;
    c.AddRemoterEvent = [this](const QString& text) { AddRemoterEvent(text); };
    c.Localized = [this] { return m_Settings->AsBoolean(QStringLiteral("LOCALIZED")); };
    c.SetEdition = [this](bool pro, bool wifi) {
        // The edition arrives as two flags, and each picks one of two setters: pro or standard,
        // Wi-Fi or modem.
        pro ? SetProVersion() : SetStandardVersion();
        wifi ? SetWifiVersion() : SetModemVersion();
    };
    c.InitUID = [this] { InitUID(); };
    c.SetAdminPrivileges = [this] { SetAdminPrivileges(); };
    // Passes the slot's reply, or an empty string without a slot, to the general configuration's
    // lock check.
    c.FcfgChecked = [this] {
        const QString text = Slot() ? Slot()->ResultText() : QString();
        if (auto* cfg = TdmCfg::Instance())
            cfg->GetLockSuccess(text);
    };
    c.KeepHeldTables = [this] { return KeepHeldTables(); };
    c.InitBeforeRead = [this] { InitBeforeRead(); };
    c.ReadTables = [this] { ReadTables(); };
    c.AfterDisconnect = [this] { SetAdminPrivileges(); };
    c.SlogChannels = [this] { return m_Settings->AsString(QStringLiteral("SLOG_CHANNELS")); };
    c.EnabledSlogTags = [this] { return m_Settings->GetEnabledSlogTags(); };
    c.EventsFollow = [this] { return m_Settings->AsBoolean(QStringLiteral("EVENTS_FOLLOW")); };
    return c;
}
