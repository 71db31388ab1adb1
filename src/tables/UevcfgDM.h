#pragma once
// The events caused by user commands ("UEVCFG"). Like the system events it is not read from
// the module: the tool keeps one fixed row, written only when the whole configuration is
// rewritten.

#include "BaseDM.h"

#include <memory>

class TdmUevcfg : public TdmBase {
    Q_OBJECT
public:
    explicit TdmUevcfg(QObject* parent = nullptr);
    ~TdmUevcfg() override;
    static TdmUevcfg* Instance();

    TMemTable* mdUevcfg() const { return m_Uevcfg.get(); }

    void Localize() override {}
    void Init() override;
    void AddRecord(const QString&) override {}
    // The arm/disarm toggle when the table is empty.
    void FillDataset(TRecordStatus status) override;
    void GetModifications(QStringList& todos) override;

    // "?", "1" and the "UserEvent" text for an unknown event.
    TEventParameters GetEventParameters(const QString& eventUid);
    // UID of the fixed row (the event the default user triggers); empty before the filling.
    QString FirstUid();

private:
    std::unique_ptr<TMemTable> m_Uevcfg;
};
