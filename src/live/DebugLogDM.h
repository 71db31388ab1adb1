#pragma once
// The module's stored debug log ("DEBLOG"): the last 10, the last 20 or all entries, read on
// request a few rows per exchange; the table fills as the replies come in.
//
// User-interface thread only.

#include "BaseDM.h"
#include "Live.Link.h"

#include <memory>

class TdmDebugLog : public TdmBase {
    Q_OBJECT
public:
    explicit TdmDebugLog(QObject* parent = nullptr);
    ~TdmDebugLog() override;
    static TdmDebugLog* Instance();

    TMemTable* mdDebugLog() const { return m_DebugLog.get(); }

    void Localize() override {}
    void Init() override;
    void AddRecord(const QString&) override {}
    void GetModifications(QStringList&) override {}

    // "10", "20" or "all".
    void GetDebugLog(const QString& count);
    // After each exchange of the read: takes the slot's result text.
    void RefreshDebugLog();
    // At the end of the read.
    void ShowDebugLog();
    // One exchange's rows (separated by CR, the piece after the last CR is not a row).
    void ApplyDebugLogText(const QString& resultText);
    // One entry "<index><timestamp><text>"; a malformed one is skipped.
    void AppendDebugLog(const QString& record);

private:
    void EnableReadControls();

    std::unique_ptr<TMemTable> m_DebugLog;
    TJobRetryQueue m_Jobs;
    bool m_ReadControlsDisabled = false;
};
