/*
 * Holds the import log table and a lookup of the four log types, with captions in the current
 * language. Each AddToImportLog call appends a timestamped row, writes the same text to the
 * program log, lets pending events run so the dialog updates, and counts successes, errors and
 * warnings. AddSummaryToImportLog writes those counts as a final row. Init empties the log and
 * zeroes the counters, so it belongs before each import. The constructor calls Init and Localize
 * itself.
 */
#include "ImportLogDM.h"

#include "Common.Logger.h"
#include "Common.Messages.h"

#include <QCoreApplication>
#include <QTime>

namespace {
TdmImportLog* g_ImportLog = nullptr;
}

TdmImportLog::TdmImportLog(QObject* parent)
    : TdmBase(QStringLiteral("dmImportLog"), parent),
      m_Log(std::make_unique<TMemTable>(QStringLiteral("mdImportLog"))),
      m_Types(std::make_unique<TMemTable>(QStringLiteral("mdImportLogTypes")))
{
    g_ImportLog = this;
    DefineFields(*m_Log, {{"TIMESTAMP", TFieldType::ftString, 10}, {"INFORMATION", TFieldType::ftString, 100},
                          {"TYPE", TFieldType::ftInteger}});
    DefineFields(*m_Types, {{"VALUE", TFieldType::ftInteger}, {"CAPTION", TFieldType::ftString, 25}});
    Init();
    Localize();
}

TdmImportLog::~TdmImportLog()
{
    if (g_ImportLog == this)
        g_ImportLog = nullptr;
}

TdmImportLog* TdmImportLog::Instance() { return g_ImportLog; }

void TdmImportLog::Init()
{
    m_Log->Close();
    m_Log->Open();
    m_SuccessCount = m_WarningCount = m_ErrorCount = 0;
}

void TdmImportLog::Localize()
{
    m_Types->Close();
    m_Types->Open();
    // The captions index matches the TImportLogType values 0 to 3, so VALUE i carries the caption
    // of type i.
    const char* captions[] = {"Information", "Error", "Warning", "Summary"};
    for (int i = 0; i < 4; ++i) {
        m_Types->Append();
        m_Types->FieldByName(QStringLiteral("VALUE")).SetAsInteger(i);
        m_Types->FieldByName(QStringLiteral("CAPTION")).SetAsString(Msg(QLatin1String(captions[i])));
        m_Types->Post();
    }
    m_Types->First();
}

QString TdmImportLog::TypeName(TImportLogType type)
{
    switch (type) {
    case iltDefault: return QStringLiteral("iltDefault");
    case iltError: return QStringLiteral("iltError");
    case iltWarning: return QStringLiteral("iltWarning");
    case iltSummary: return QStringLiteral("iltSummary");
    }
    // A value outside the enum is logged as its number instead of as an empty name.
    return QString::number(int(type));
}

void TdmImportLog::AddToImportLog(const QString& information, TImportLogType type)
{
    m_Log->Append();
    m_Log->FieldByName(QStringLiteral("TIMESTAMP")).SetAsString(QTime::currentTime().toString(QStringLiteral("hh:mm:ss")));
    m_Log->FieldByName(QStringLiteral("INFORMATION")).SetAsString(information);
    m_Log->FieldByName(QStringLiteral("TYPE")).SetAsInteger(int(type));
    m_Log->Post();
    LogMessage(ltInfo, QStringLiteral("AddToImportLog (dmImportLog)"), TypeName(type) + QStringLiteral(": ") + information);
    // The dialog shows each row as it comes.
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
    // Summary rows fall through to the default case, so writing the summary does not change the
    // counts it reports.
    switch (type) {
    case iltDefault: ++m_SuccessCount; break;
    case iltError: ++m_ErrorCount; break;
    case iltWarning: ++m_WarningCount; break;
    default: break;
    }
}

void TdmImportLog::AddSummaryToImportLog()
{
    // For example, 3 successes, 1 warning and 0 errors give "Successful: 3, Warning: 1, Error: 0,
    // " with the words translated and a trailing comma and space. Because it goes through
    // AddToImportLog, the summary is also logged.
    AddToImportLog(QStringLiteral("%1: %2, %3: %4, %5: %6, ")
                       .arg(Msg(QStringLiteral("Successful")))
                       .arg(m_SuccessCount)
                       .arg(Msg(QStringLiteral("Warning")))
                       .arg(m_WarningCount)
                       .arg(Msg(QStringLiteral("Error")))
                       .arg(m_ErrorCount),
                   iltSummary);
}
