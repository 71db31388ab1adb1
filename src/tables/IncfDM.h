#pragma once
// The module's wired inputs ("INCF"): name, polarity, sensitivities, partition, zone, Contact
// ID code and whether the input is reported. Rows change through the input editor, which
// posts them with the status to give.

#include "BaseDM.h"

#include <memory>

struct TInputParameters {
    QString Name;
    QString Zone;
    QString Partition;
};

class TdmIncf : public TdmBase {
    Q_OBJECT
public:
    static constexpr int DefaultInputs = 4;

    explicit TdmIncf(QObject* parent = nullptr);
    ~TdmIncf() override;
    static TdmIncf* Instance();

    TMemTable* mdIncf() const { return m_Incf.get(); }
    TMemTable* mdPolarity() const { return m_Polarity.get(); }

    void Localize() override;
    void Init() override;
    // One "INCF" reply row; a row whose UID is already in the table updates it.
    void AddRecord(const QString& record) override;
    // Four default inputs IN1..IN4 when the table is empty.
    void FillDataset(TRecordStatus status) override;
    void GetModifications(QStringList& todos) override;

    // The input editor: false when there is no input; otherwise the current row is editing.
    bool ModifyIncf();
    // Posts the edited row; a new row (STATUS 1) stays new, any other gets the status given.
    void PostIncf(TRecordStatus status);
    void CancelIncf();

    // Name, zone and partition of an input; "?", "000" and "00" for an unknown one.
    TInputParameters GetInputParameters(const QString& inputUid);

    // "( = 0.5 second)" for 500 ms, in the user's locale.
    static QString SecondsLabel(int milliseconds);

private:
    void NewIncfRow(TMemTable& t);
    void SensitivityChanged(TField& f, const QString& display, const QString& label);

    std::unique_ptr<TMemTable> m_Incf;
    std::unique_ptr<TMemTable> m_Polarity;
};
