#pragma once
// The users of the mobile application ("HMUSR"). The tool keeps only a default user, which
// belongs to the group and triggers the user event; it is written when the whole
// configuration is rewritten.

#include "BaseDM.h"

#include <memory>

class TdmHmusrg;
class TdmUevcfg;

class TdmHmusr : public TdmBase {
    Q_OBJECT
public:
    TdmHmusr(TdmHmusrg& group, TdmUevcfg& userEvents, QObject* parent = nullptr);
    ~TdmHmusr() override;
    static TdmHmusr* Instance();

    TMemTable* mdHmusr() const { return m_Hmusr.get(); }

    void Localize() override {}
    void Init() override;
    // The module's users are not taken.
    void AddRecord(const QString&) override {}
    // The default user, after the group and the user event were filled.
    void FillDataset(TRecordStatus status) override;
    void GetModifications(QStringList& todos) override;

private:
    TdmHmusrg& m_Group;
    TdmUevcfg& m_UserEvents;
    std::unique_ptr<TMemTable> m_Hmusr;
};
