/*
 * Reads the module's stored debug log through a queued job and fills a read-only table from the
 * replies. GetDebugLog empties the table, freezes its controls and queues the job. The job's
 * success callback is RefreshDebugLog; its failure callback, ShowDebugLog, thaws the controls.
 * m_ReadControlsDisabled keeps the freeze and the thaw paired.
 */
#include "DebugLogDM.h"

#include "Common.Messages.h"
#include "DBHelper.h"

#include <QPointer>

namespace {
TdmDebugLog* g_DebugLog = nullptr;
} // namespace

TdmDebugLog::TdmDebugLog(QObject* parent) : TdmBase(QStringLiteral("dmDebugLog"), parent), m_Jobs(this)
{
    g_DebugLog = this;
    using enum TFieldType;
    m_DebugLog = std::make_unique<TMemTable>(QStringLiteral("mdDebugLog"));
    DefineFields(*m_DebugLog, {{"TIMESTAMP", ftString, 25}, {"TEXT", ftString, 125}});
    for (TField* f : m_DebugLog->Fields())
        f->SetReadOnly(true);
    m_DebugLog->OnNewRecord = [](TMemTable& t) { TDBHelper::InitFieldsOnNewRecord(t); };
}

TdmDebugLog::~TdmDebugLog()
{
    if (g_DebugLog == this)
        g_DebugLog = nullptr;
}

TdmDebugLog* TdmDebugLog::Instance() { return g_DebugLog; }

void TdmDebugLog::Init()
{
    // Thaws any grid left frozen by an unfinished read before the table is reopened.
    EnableReadControls();
    TMemTable& t = *m_DebugLog;
    TDisableControlsGuard frozen(t);
    t.Close();
    t.Open();
}

void TdmDebugLog::GetDebugLog(const QString& count)
{
    TJob job;
    job.JobType = jtGetDebugLog;
    job.Filter = count;
    QPointer<TdmDebugLog> self(this);
    // The QPointer makes a callback that arrives after this object is destroyed do nothing.
    job.CallbackProcedure = [self] {
        if (self)
            self->RefreshDebugLog();
    };
    job.CallbackProcedureCaseOfFailure = [self] {
        if (self)
            self->ShowDebugLog();
    };
    job.ProgressbarText = Msg(QStringLiteral("GetDebugLog"));
    TMemTable& t = *m_DebugLog;
    t.EmptyTable();
    // The grid stays still until the read has ended.
    if (!m_ReadControlsDisabled) {
        t.DisableControls();
        m_ReadControlsDisabled = true;
    }
    // If the queue refuses the job, the read ends at once so the grid does not stay frozen.
    if (!m_Jobs.Queue(job))
        ShowDebugLog();
}

void TdmDebugLog::EnableReadControls()
{
    if (!m_ReadControlsDisabled)
        return;
    m_ReadControlsDisabled = false;
    m_DebugLog->EnableControls();
}

void TdmDebugLog::RefreshDebugLog()
{
    const TLiveLink& link = TLiveLink::Current();
    ApplyDebugLogText(link.ResultText ? link.ResultText() : QString());
}

void TdmDebugLog::ShowDebugLog() { EnableReadControls(); }

void TdmDebugLog::ApplyDebugLogText(const QString& resultText)
{
    TMemTable& t = *m_DebugLog;
    if (!t.Active())
        t.Open();
    t.CheckBrowseMode();
    TDisableControlsGuard frozen(t);
    // 0 stands for no bookmark, so an empty table skips the restore below.
    const TBookmark current = t.IsEmpty() ? 0 : t.GetBookmark();
    const QStringList rows = LiveSplit(resultText, QLatin1Char('\r'));
    // Of n pieces, the first n-1 are rows: "r1\rr2\rr" appends r1 and r2 and drops "r".
    for (qsizetype i = 0; i + 1 < rows.size(); ++i)
        AppendDebugLog(rows.at(i));
    if (current && t.BookmarkValid(current))
        t.GotoBookmark(current);
}

void TdmDebugLog::AppendDebugLog(const QString& record)
{
    TMemTable& t = *m_DebugLog;
    QString text = record;
    text.remove(QLatin1Char('<'));
    // "<3><ts><text>" becomes "3>ts>text>", which gives the index, timestamp and text as the first
    // three pieces.
    const QStringList values = LiveSplit(text, QLatin1Char('>'));
    if (values.size() < 3)
        return;
    try {
        t.Append();
        t.FieldByName(QStringLiteral("TIMESTAMP")).SetAsString(values.at(1));
        t.FieldByName(QStringLiteral("TEXT")).SetAsString(values.at(2));
        t.Post();
    } catch (const std::exception&) {
        if (t.State() == TDataSetState::dsInsert)
            t.Cancel();
    }
}
