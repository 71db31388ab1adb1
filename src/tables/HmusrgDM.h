#pragma once
// The user group of the mobile application ("HMUSRG", at most one row): name, password,
// permissions and the notification categories of the group. Changes are found by comparing
// the row with a mirror of the values last read or written.

#include "BaseDM.h"

#include <memory>

class TdmHmusrg : public TdmBase {
    Q_OBJECT
public:
    // Category bit of each of the five check boxes, in box order.
    static constexpr int CategoryBits[5] = {1, 2, 8, 4, 16};

    explicit TdmHmusrg(QObject* parent = nullptr);
    ~TdmHmusrg() override;
    static TdmHmusrg* Instance();

    TMemTable* mdHmusrg() const { return m_Hmusrg.get(); }
    TMemTable* mdHmusrgMirror() const { return m_HmusrgMirror.get(); }

    void Localize() override {}
    void Init() override;
    // The module's group replaces whatever row the table holds.
    void AddRecord(const QString& record) override;
    // The default group with the deployment's default password, when the table is empty.
    void FillDataset(TRecordStatus status) override;
    // Marks the row modified when it differs from the mirror, then the row lines.
    void GetModifications(QStringList& todos) override;
    void InitHmusrgMirror();

    QString GroupUid();

private:
    std::unique_ptr<TMemTable> m_Hmusrg;
    std::unique_ptr<TMemTable> m_HmusrgMirror;
    bool m_OnEncrypting = false;
};
