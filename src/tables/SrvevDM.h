#pragma once
// The tool's own description of the events a server produces for the module (an incoming
// SMS), so that the event log can name them. Neither read from nor written to the module.

#include "BaseDM.h"

#include <memory>

class TdmSrvev : public TdmBase {
    Q_OBJECT
public:
    explicit TdmSrvev(QObject* parent = nullptr);
    ~TdmSrvev() override;
    static TdmSrvev* Instance();

    TMemTable* mdSrvev() const { return m_Srvev.get(); }

    void Localize() override {}
    void Init() override;
    void AddRecord(const QString&) override {}
    void FillDataset(TRecordStatus status) override;
    void GetModifications(QStringList& todos) override;

    // "?", "0" and an empty reference for an unknown event.
    TEventParameters GetEventParameters(const QString& uid);

private:
    std::unique_ptr<TMemTable> m_Srvev;
};
