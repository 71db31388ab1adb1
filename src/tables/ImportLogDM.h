#pragma once
// The import log: one row per line of a key-value import with its outcome, and the counters
// behind the summary row. The import dialog shows it and colours the rows by type.

#include "BaseDM.h"

#include <memory>

enum TImportLogType { iltDefault = 0, iltError = 1, iltWarning = 2, iltSummary = 3 };

class TdmImportLog : public TdmBase {
    Q_OBJECT
public:
    explicit TdmImportLog(QObject* parent = nullptr);
    ~TdmImportLog() override;
    static TdmImportLog* Instance();

    TMemTable* mdImportLog() const { return m_Log.get(); }
    TMemTable* mdImportLogTypes() const { return m_Types.get(); }

    void Init() override;       // empties the log, zeroes the counters
    void Localize() override;   // rebuilds the type lookup
    void GetModifications(QStringList&) override {}
    void AddRecord(const QString&) override {}

    void AddToImportLog(const QString& information, TImportLogType type);
    void AddSummaryToImportLog();

    static QString TypeName(TImportLogType type);

    qint32 m_SuccessCount = 0;
    qint32 m_WarningCount = 0;
    qint32 m_ErrorCount = 0;

private:
    std::unique_ptr<TMemTable> m_Log;
    std::unique_ptr<TMemTable> m_Types;
};
