#pragma once
// The system events of the module ("EVCFG"): Contact ID code patterns and the notification
// categories they belong to. The tool does not read this table; it creates the fixed rows
// itself and writes them only when the whole configuration is rewritten.

#include "BaseDM.h"

#include <memory>

class TdmEvcfg : public TdmBase {
    Q_OBJECT
public:
    static constexpr int FixedRows = 12;

    explicit TdmEvcfg(QObject* parent = nullptr);
    ~TdmEvcfg() override;
    static TdmEvcfg* Instance();

    TMemTable* mdEvcfg() const { return m_Evcfg.get(); }
    TMemTable* mdEvcfgNames() const { return m_Names.get(); }

    void Localize() override {}
    void Init() override;
    // Never read from the module: reply rows are ignored.
    void AddRecord(const QString&) override {}
    // The twelve fixed rows when the table is empty.
    void FillDataset(TRecordStatus status) override;
    void GetModifications(QStringList& todos) override;

    // "?", "1" and the "AlarmSystem" text for an unknown event.
    TEventParameters GetEventParameters(const QString& eventUid);

private:
    std::unique_ptr<TMemTable> m_Evcfg;
    std::unique_ptr<TMemTable> m_Names;
};
