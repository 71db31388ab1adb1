#pragma once
// The events of the inputs ("INEV": an alarm and a recovery per input) and the Contact ID code
// list the user picks event codes from.

#include "BaseDM.h"

#include <memory>

class TdmIncf;

enum TCidListFilter { clfNone, clfNewEvent, clfRecovery };

class TdmInev : public TdmBase {
    Q_OBJECT
public:
    explicit TdmInev(TdmIncf& incf, QObject* parent = nullptr);
    ~TdmInev() override;
    static TdmInev* Instance();

    TMemTable* mdInev() const { return m_Inev.get(); }
    TMemTable* mdCidList() const { return m_CidList.get(); }
    TCidListFilter CidListFilter() const { return m_CidListFilter; }

    // Loads the code list from the file beside the program once; captions in the current
    // language.
    void Localize() override;
    void Init() override;
    void AddRecord(const QString& record) override;
    // An alarm and a recovery event for every input, in input order, when the table is empty.
    void FillDataset(TRecordStatus status) override;
    void GetModifications(QStringList& todos) override;

    // "?", "1", "?" for an unknown event; otherwise its name, kind and its input's name.
    TEventParameters GetEventParameters(const QString& eventUid);
    void SetCidListFilter(TCidListFilter filter);

private:
    void LoadCidList();

    TdmIncf& m_IncfModule;
    std::unique_ptr<TMemTable> m_Inev;
    std::unique_ptr<TMemTable> m_CidList;
    TCidListFilter m_CidListFilter = clfNone;
};
