/*
 * Collects the module's diagnostic messages into a read-only in-memory table and, when a log
 * folder is found, into a file log. ReceiveDebugInformation splits each message into kind,
 * identifier and text. It appends a row stamped with the arrival time, writes the raw line to the
 * logger and trims the first rows beyond MaxRows. The kinds table that Localize builds maps each
 * tag to its kind number and translated caption. Instance returns the instance created last.
 */
#include "DebugDM.h"

#include "ApplicationManager.h"
#include "Common.Messages.h"
#include "DBHelper.h"
#include "Live.Link.h"

#include <QDir>

namespace {
TdmDebug* g_Debug = nullptr;

struct TKind {
    int Id;
    const char* Key;
    const char* Message;
};
const TKind kKinds[] = {{0, "DEBUG", "KnownDebugTag1"}, {1, "MSG", "KnownDebugTag2"}, {2, "GSMA", "KnownDebugTag3"}};
} // namespace

TdmDebug::TdmDebug(QObject* parent, const QString& logFolder) : TdmBase(QStringLiteral("dmDebug"), parent)
{
    // Instance returns the latest instance; the destructor clears it only while it is still this
    // one.
    g_Debug = this;
    using enum TFieldType;
    m_Debug = std::make_unique<TMemTable>(QStringLiteral("mdDebug"));
    DefineFields(*m_Debug, {{"ARRIVED", ftDateTime}, {"TYPE", ftInteger}, {"EVENT", ftString, 500}, {"IDENTIFIER", ftInteger}});
    for (TField* f : m_Debug->Fields())
        f->SetReadOnly(true);
    m_Debug->OnNewRecord = [](TMemTable& t) {
        TDBHelper::InitFieldsOnNewRecord(t);
        // Each new row is stamped with the current time; ReceiveDebugInformation overwrites the
        // stamp when it is given a valid arrival time.
        t.FieldByName(QStringLiteral("ARRIVED")).SetAsDateTime(QDateTime::currentDateTime());
    };
    m_DebugTypes = std::make_unique<TMemTable>(QStringLiteral("mdDebugTypes"));
    DefineFields(*m_DebugTypes, {{"ID", ftInteger}, {"KEY", ftString, 10}, {"CAPTION", ftString, 25}});
    // The kinds are known before the first change of language.
    Localize();

    QString folder = logFolder;
    if (folder.isEmpty())
        if (const TApplicationManager* m = TApplicationManager::Instance())
            folder = m->LogsPath();
    if (!folder.isEmpty()) {
        LogMessage(ltDebug, QStringLiteral("StartLoggers (dmMain)"), QStringLiteral("Start module logger.."));
        QDir().mkpath(folder);
        m_Logger = std::make_unique<TLogger>(folder, QString(), QStringLiteral("module"), QString());
    }
}

TdmDebug::~TdmDebug()
{
    if (g_Debug == this)
        g_Debug = nullptr;
}

TdmDebug* TdmDebug::Instance() { return g_Debug; }

void TdmDebug::Init()
{
    TMemTable& t = *m_Debug;
    TDisableControlsGuard frozen(t);
    t.Close();
    t.Open();
}

void TdmDebug::Localize()
{
    TMemTable& t = *m_DebugTypes;
    TDisableControlsGuard frozen(t);
    t.Close();
    t.Open();
    for (const TKind& k : kKinds) {
        t.Append();
        t.FieldByName(QStringLiteral("ID")).SetAsInteger(k.Id);
        t.FieldByName(QStringLiteral("KEY")).SetAsString(QLatin1String(k.Key));
        t.FieldByName(QStringLiteral("CAPTION")).SetAsString(Msg(QLatin1String(k.Message)));
        t.Post();
    }
    t.First();
}

int TdmDebug::KindOf(const QString& tag) const
{
    const TMemTable& t = *m_DebugTypes;
    const int key = t.FieldByName(QStringLiteral("KEY")).Index();
    const int id = t.FieldByName(QStringLiteral("ID")).Index();
    // Linear search of the kinds table: "MSG" gives 1, and a tag not in the table gives 0, the
    // same number as DEBUG.
    for (int r = 0; r < t.RecordCount(); ++r)
        if (t.RowValue(r, key).toString() == tag)
            return t.RowValue(r, id).toInt();
    return 0;
}

int TdmDebug::Identifier(const QString& information)
{
    const qsizetype open = information.indexOf(QLatin1Char('('));
    const qsizetype close = information.indexOf(QLatin1Char(')'));
    // For "(42)Low battery", open is 0 and close is 3, and the digits "42" give 42. No "(", a ")"
    // before the "(", or non-digits such as "(x)" give 0.
    if (open < 0 || close < open)
        return 0;
    bool ok = false;
    const int id = information.mid(open + 1, close - open - 1).toInt(&ok, 10);
    return ok ? id : 0;
}

QString TdmDebug::EventText(const QString& information)
{
    const qsizetype close = information.indexOf(QLatin1Char(')'));
    // Keeps everything after the first ")", so "(42)Low battery" gives "Low battery". A message
    // without ")" is kept whole, and one with ")" but no "(" still loses its head.
    return close < 0 ? information : information.mid(close + 1);
}

void TdmDebug::ReceiveDebugInformation(const QString& tag, const QString& information, bool unlimited, int kindId,
                                       const QDateTime& arrived)
{
    // Messages are dropped while the ADMIN_PASSWORD_LEVEL setting is 0 or below; an unset value
    // counts as 2.
    if (LiveSettings::Integer(QStringLiteral("ADMIN_PASSWORD_LEVEL"), 2) <= 0)
        return;
    TMemTable& t = *m_Debug;
    try {
        if (!t.Active())
            t.Open();
        t.CheckBrowseMode();
        TDisableControlsGuard frozen(t);
        try {
            t.Append();
            // A zero or negative epoch time also counts as missing, which keeps the stamp from the
            // new record.
            if (arrived.isValid() && arrived.toMSecsSinceEpoch() > 0)
                t.FieldByName(QStringLiteral("ARRIVED")).SetAsDateTime(arrived);
            t.FieldByName(QStringLiteral("TYPE")).SetAsInteger(kindId >= 0 ? kindId : KindOf(tag));
            t.FieldByName(QStringLiteral("EVENT")).SetAsString(EventText(information));
            t.FieldByName(QStringLiteral("IDENTIFIER")).SetAsInteger(Identifier(information));
            t.Post();
        } catch (...) {
            // The half-filled row is dropped before the error goes on to the outer handler, which
            // logs it.
            t.Cancel();
            throw;
        }
        if (m_Logger)
            m_Logger->LogSimple(tag + QStringLiteral(": ") + information);
        if (!unlimited && t.RecordCount() > MaxRows) {
            // With 1003 rows, three deletions from the first row leave 1000; Last then selects the
            // newest message.
            while (t.RecordCount() > MaxRows) {
                t.First();
                t.Delete();
            }
            t.Last();
        }
    } catch (const std::exception& e) {
        LogError(QStringLiteral("ReceiveDebugInformation (dmDebug)"), e);
    }
}
