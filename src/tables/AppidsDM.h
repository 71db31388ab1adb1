#pragma once
// The mobile devices registered with the module ("APPIDS"). Rows come only from the module;
// the user can delete them, and the deletion is written with the next write.

#include "BaseDM.h"

#include <memory>

class TdmAppids : public TdmBase {
    Q_OBJECT
public:
    explicit TdmAppids(QObject* parent = nullptr);
    ~TdmAppids() override;
    static TdmAppids* Instance();

    // Filtered: deleted rows stay (for their DEL line) but are hidden.
    TMemTable* mdAppids() const { return m_Appids.get(); }

    void Localize() override {}
    void Init() override;
    void AddRecord(const QString& record) override;
    // Marks the current device deleted.
    void DeleteRecord() override;
    void GetModifications(QStringList& todos) override;

    // The device that caused an event: its name and its user information.
    TEventParameters GetEventParameters(const QString& uid);

private:
    std::unique_ptr<TMemTable> m_Appids;
};
