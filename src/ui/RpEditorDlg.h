#pragma once
// The relay operation editor: a monostable length ("mono,<ms>") or one to three pulse series
// ("pulse,<on> <off> <repeat> <pause>[,...]", times in milliseconds). Every time is edited as a
// value and a unit of the time-unit table; a period out of range is corrected, not refused.

#include "BaseDlg.h"

#include <QPointer>

#include <array>

class QAction;
class QComboBox;
class QLabel;
class QSpinBox;
class TLayoutGroup;
class TNumberEdit;
class TSettings;

enum TRPType { rptMono, rptPulse };

class TfrmRpEditorDlg : public TfrmBaseDlg {
    Q_OBJECT
public:
    static constexpr int MaxSequences = 3;
    // The bounds the period check keeps (the message names the rounder 100 ms and 10 minutes).
    static constexpr qint64 MinPeriodMs = 5;
    static constexpr qint64 MaxPeriodMs = 3600000;
    // Unit IDs of the time-unit table.
    static constexpr int utMillisecond = 1;
    static constexpr int utSecond = 2;
    static constexpr int utMinute = 3;

    explicit TfrmRpEditorDlg(TSettings* settings, QWidget* parent = nullptr);

    // The kept editor of the program (created on first use over the settings record) and the
    // entry the Output page calls: `value` starts as `current` and is rebuilt from the editors
    // only when the user confirms; true when confirmed. `display` is the relay mode ("mono" or
    // any other for pulse series).
    static TfrmRpEditorDlg* Instance();
    static void DestroyInstance();
    static bool GetRpValue(QWidget* popupParent, const QString& display, QString& value, const QString& current);
    bool Edit(QWidget* popupParent, const QString& display, QString& value, const QString& current);

    struct TTime {
        int Value = 0;
        int Unit = utMillisecond;
        bool operator==(const TTime&) const = default;
    };
    // The largest whole unit: minutes from one minute on, seconds from one second on, else ms.
    static TTime SplitLength(qint64 milliseconds);
    int Rate(int unit) const;

    // Reading a value into the editors (no period check meanwhile) and building it back.
    void Load(const QString& display, const QString& current);
    QString BuildValue() const;
    TRPType RPType() const { return m_RPType; }

    struct TTimeEditor {
        TNumberEdit* Value = nullptr;
        QComboBox* Unit = nullptr;
    };
    struct TSequence {
        TLayoutGroup* Group = nullptr;
        TTimeEditor On, Off, Pause;
        TNumberEdit* Repeat = nullptr;
    };
    const TTimeEditor& Length() const { return m_Length; }
    const TSequence& Sequence(int index) const { return m_Sequences[index]; }
    QSpinBox* CountBox() const { return m_Count; }
    TLayoutGroup* MonoGroup() const { return m_MonoGroup; }
    TLayoutGroup* PulseGroup() const { return m_PulseGroup; }
    QAction* actOK() const { return m_actOK; }

    // The editor's time in units and in milliseconds; an empty value is none.
    TTime TimeOf(const TTimeEditor& editor) const;
    void SetTime(const TTimeEditor& editor, const TTime& time);
    // Leaving a time value or unit: a length outside the bounds is replaced after a message.
    void CheckPeriod(const TTimeEditor& editor);
    // Enables and fills (or disables and empties) sequences 2 and 3 for the count selector.
    void ApplyCount();

protected:
    void DoBeforeShow() override;
    void DoAfterShow() override;

private:
    TTimeEditor MakeTimeEditor(QWidget* parent, const QString& name, bool nullable);
    void FillUnits(QComboBox* box);
    void ClearSequence(const TSequence& s);
    bool SequenceComplete(const TSequence& s) const;
    QString SequenceText(const TSequence& s) const;
    void OKExecute();

    TSettings* m_Settings;
    TRPType m_RPType = rptMono;
    bool m_OnTimePeriodChange = false;
    bool m_Loading = false;
    TLayoutGroup* m_MonoGroup;
    TLayoutGroup* m_PulseGroup;
    TTimeEditor m_Length;
    QSpinBox* m_Count;
    std::array<TSequence, MaxSequences> m_Sequences;
    QList<QComboBox*> m_UnitBoxes;
    QAction* m_actOK;
};
