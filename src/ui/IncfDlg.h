#pragma once
// The input editor on the inputs table's current row, which the inputs module has put into
// edit (ModifyIncf). The editors write into the row as they are left; OK posts it as modified,
// any other close cancels it.

#include "BaseDlg.h"

class QAction;
class QComboBox;
class QLabel;
class QSpinBox;
class QToolButton;
class TFieldCheckBox;
class TFieldLineEdit;
class TdmIncf;
class TdmInev;
class TfrmCidListDlg;

class TfrmIncfDlg : public TfrmBaseDlg {
    Q_OBJECT
public:
    static constexpr int MinSensitivity = 200;
    static constexpr int MaxSensitivity = 60000;

    // The code finder lists the Contact ID codes of the input-event module (none without it).
    TfrmIncfDlg(TdmIncf& incf, TdmInev* inev, QWidget* parent = nullptr);

    QComboBox* PolarityBox() const { return m_Polarity; }
    QSpinBox* SensitivityBox() const { return m_Isen; }
    QSpinBox* RecoverySensitivityBox() const { return m_Osen; }
    QLabel* SensitivityLabel() const { return m_IsenLabel; }
    TFieldLineEdit* NameEdit() const { return m_Name; }
    TFieldCheckBox* TransmissionBox() const { return m_Transmission; }
    TFieldLineEdit* CodeEdit() const { return m_Code; }
    TFieldLineEdit* PartitionEdit() const { return m_Partition; }
    TFieldLineEdit* ZoneEdit() const { return m_Zone; }
    QToolButton* CodeButton() const { return m_CodeButton; }
    QAction* actOK() const { return m_actOK; }
    TfrmCidListDlg* CodeFinder();

    // The code button: the finder over new-event codes; a chosen code goes into the row.
    void ChooseCode();
    void done(int result) override;

protected:
    void DoBeforeShow() override;
    void DoAfterShow() override;

private:
    QSpinBox* MakeSensitivity(const QString& field, QLabel*& label);
    void LoadFromRow();
    void SetField(const QString& field, const QVariant& value);
    TFieldLineEdit* MakeExactLength(const QString& field, int length);
    void OKExecute();

    TdmIncf& m_Incf;
    TdmInev* m_Inev;
    TfrmCidListDlg* m_Finder = nullptr;
    bool m_Loading = false;
    QComboBox* m_Polarity;
    QSpinBox* m_Isen;
    QLabel* m_IsenLabel;
    QSpinBox* m_Osen;
    QLabel* m_OsenLabel;
    TFieldLineEdit* m_Name;
    TFieldCheckBox* m_Transmission;
    TFieldLineEdit* m_Code;
    QToolButton* m_CodeButton;
    TFieldLineEdit* m_Partition;
    TFieldLineEdit* m_Zone;
    QAction* m_actOK;
};
