/*
 * Edits a relay operation value through one kept dialog instance. Load splits the comma-separated
 * value into either the monostable length editor or up to three pulse sequence groups, turning
 * milliseconds into a value and a unit. ApplyCount enables, fills or clears sequences 2 and 3 to
 * match the count. CheckPeriod replaces an out-of-range time when its editor is left. OKExecute
 * refuses incomplete sequences, and BuildValue turns the editors back into milliseconds. m_Loading
 * mutes the count reaction and the period checks while Load writes into the editors.
 */
#include "RpEditorDlg.h"

#include "Common.Messages.h"
#include "MessageDlg.h"
#include "NumberEdit.h"
#include "Settings.h"

#include <QAction>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <climits>

namespace {
// A QPointer becomes null when the dialog is deleted, so Instance then creates a new one.
QPointer<TfrmRpEditorDlg> g_Instance;

// Seven digits is enough for the largest value, 9999999.
constexpr int kTimeDigits = 7;
constexpr int kMaxTime = 9999999;

// The rows of the time-unit table when there is no settings record (tests, headless use).
struct TUnitRow {
    int Id;
    int Rate;
    const char* Name;
};
// Each row is an ID, the milliseconds in one unit, and the message key for the unit's name. For
// example, 2 in unit 2 is 2000 ms.
constexpr TUnitRow kUnits[] = {{1, 1, "Millisecond"}, {2, 1000, "Second"}, {3, 60000, "Minute"}};

// The value used to fill a newly enabled empty sequence: 5 ms, which equals MinPeriodMs.
const TfrmRpEditorDlg::TTime kDefaultTime{5, TfrmRpEditorDlg::utMillisecond};
constexpr int kDefaultRepeat = 1;
} // namespace

TfrmRpEditorDlg::TfrmRpEditorDlg(TSettings* settings, QWidget* parent)
    : TfrmBaseDlg(QStringLiteral("frmRpEditorDlg"), parent), m_Settings(settings)
{
    setWindowTitle(Msg(QStringLiteral("RpEditorCaption")));
    auto* layout = new QVBoxLayout(DataGroup());
    layout->setContentsMargins(0, 0, 0, 0);

    m_MonoGroup = new TLayoutGroup(QStringLiteral("Monostable"), false, DataGroup());
    m_MonoGroup->setObjectName(QStringLiteral("grpMono"));
    auto* mono = new QHBoxLayout(m_MonoGroup);
    auto* lengthLabel = new QLabel(Msg(QStringLiteral("RpLength")), m_MonoGroup);
    mono->addWidget(lengthLabel);
    m_Length = MakeTimeEditor(m_MonoGroup, QStringLiteral("Length"), false);
    lengthLabel->setBuddy(m_Length.Value);
    mono->addWidget(m_Length.Value);
    mono->addWidget(m_Length.Unit);
    mono->addStretch(1);
    layout->addWidget(m_MonoGroup);

    m_PulseGroup = new TLayoutGroup(QStringLiteral("PulseSeq"), false, DataGroup());
    m_PulseGroup->setObjectName(QStringLiteral("grpPulse"));
    auto* pulse = new QVBoxLayout(m_PulseGroup);
    auto* countRow = new QHBoxLayout();
    auto* countLabel = new QLabel(Msg(QStringLiteral("RpSequenceCount")), m_PulseGroup);
    m_Count = new QSpinBox(m_PulseGroup);
    m_Count->setObjectName(QStringLiteral("spnCount"));
    m_Count->setRange(1, MaxSequences);
    TfrmBase::FilterNumberKeys(m_Count);
    countLabel->setBuddy(m_Count);
    countRow->addWidget(countLabel);
    countRow->addWidget(m_Count);
    countRow->addStretch(1);
    pulse->addLayout(countRow);
    auto* sequences = new QHBoxLayout();
    for (int i = 0; i < MaxSequences; ++i) {
        TSequence& s = m_Sequences[i];
        // Sequences 2 and 3 may be empty while they are not in use.
        const bool nullable = i > 0;
        const QString n = QString::number(i + 1);
        s.Group = new TLayoutGroup(QStringLiteral("RpSequence") + n, false, m_PulseGroup);
        s.Group->setObjectName(QStringLiteral("grpSequence") + n);
        auto* grid = new QGridLayout(s.Group);
        const auto addTime = [&](int row, const char* caption, TTimeEditor& editor, const QString& name) {
            editor = MakeTimeEditor(s.Group, name + n, nullable);
            auto* label = new QLabel(Msg(QLatin1String(caption)), s.Group);
            label->setBuddy(editor.Value);
            grid->addWidget(label, row, 0);
            grid->addWidget(editor.Value, row, 1);
            grid->addWidget(editor.Unit, row, 2);
        };
        addTime(0, "RpOnTime", s.On, QStringLiteral("On"));
        addTime(1, "RpOffTime", s.Off, QStringLiteral("Off"));
        s.Repeat = new TNumberEdit(1, 10, 2, nullable, s.Group);
        s.Repeat->setObjectName(QStringLiteral("edtRepeat") + n);
        auto* repeatLabel = new QLabel(Msg(QStringLiteral("RpRepeatCount")), s.Group);
        repeatLabel->setBuddy(s.Repeat);
        grid->addWidget(repeatLabel, 2, 0);
        grid->addWidget(s.Repeat, 2, 1);
        grid->addWidget(new QLabel(Msg(QStringLiteral("Piece")), s.Group), 2, 2);
        addTime(3, "RpPause", s.Pause, QStringLiteral("Pause"));
        sequences->addWidget(s.Group);
    }
    pulse->addLayout(sequences);
    layout->addWidget(m_PulseGroup);
    // Count changes made during Load are ignored; Load calls ApplyCount itself at its end.
    connect(m_Count, &QSpinBox::valueChanged, this, [this] {
        if (!m_Loading)
            ApplyCount();
    });

    m_actOK = AddOkCommand([this] { OKExecute(); }, true);
}

TfrmRpEditorDlg* TfrmRpEditorDlg::Instance()
{
    if (!g_Instance)
        g_Instance = new TfrmRpEditorDlg(TSettings::Instance());
    return g_Instance;
}

void TfrmRpEditorDlg::DestroyInstance()
{
    // Deleting through a null QPointer does nothing, so calling this twice is harmless.
    delete g_Instance.data();
    g_Instance = nullptr;
}

bool TfrmRpEditorDlg::GetRpValue(QWidget* popupParent, const QString& display, QString& value, const QString& current)
{
    return Instance()->Edit(popupParent, display, value, current);
}

bool TfrmRpEditorDlg::Edit(QWidget* popupParent, const QString& display, QString& value, const QString& current)
{
    // The value starts as current, so a cancelled dialog returns false with the value unchanged.
    value = current;
    Load(display, current);
    if (ShowModal(popupParent) != QDialog::Accepted)
        return false;
    value = BuildValue();
    return true;
}

TfrmRpEditorDlg::TTimeEditor TfrmRpEditorDlg::MakeTimeEditor(QWidget* parent, const QString& name, bool nullable)
{
    TTimeEditor e;
    e.Value = new TNumberEdit(0, kMaxTime, kTimeDigits, nullable, parent);
    e.Value->setObjectName(QStringLiteral("edt") + name);
    e.Unit = new QComboBox(parent);
    e.Unit->setObjectName(QStringLiteral("cb") + name + QStringLiteral("Unit"));
    FillUnits(e.Unit);
    // All unit boxes are collected so that Load can refill them with the unit names of the current
    // language.
    m_UnitBoxes << e.Unit;
    // The pair is checked as it is left; the editors live as long as the dialog.
    const TTimeEditor pair = e;
    connect(e.Value, &TNumberEdit::Left, this, [this, pair] { CheckPeriod(pair); });
    connect(e.Unit, &QComboBox::activated, this, [this, pair] { CheckPeriod(pair); });
    return e;
}

void TfrmRpEditorDlg::FillUnits(QComboBox* box)
{
    // The selected unit ID survives a refill. A box's first fill has no data yet and defaults to
    // milliseconds. An ID missing from the new list makes findData return -1, which becomes index
    // 0.
    const int current = box->currentData().isValid() ? box->currentData().toInt() : utMillisecond;
    box->clear();
    const TMemTable* units = m_Settings ? m_Settings->mdMeasurements() : nullptr;
    if (units && units->Active() && units->RecordCount() > 0) {
        const int id = units->FieldByName(QStringLiteral("ID")).Index();
        const int name = units->FieldByName(QStringLiteral("NAME")).Index();
        for (int r = 0; r < units->RecordCount(); ++r)
            box->addItem(units->RowValue(r, name).toString(), units->RowValue(r, id).toInt());
    } else {
        for (const TUnitRow& u : kUnits)
            box->addItem(Msg(QLatin1String(u.Name)), u.Id);
    }
    box->setCurrentIndex(std::max(0, box->findData(current)));
}

int TfrmRpEditorDlg::Rate(int unit) const
{
    // With a loaded unit table, the rate comes from the settings and is at least 1. Otherwise it
    // comes from the built-in rows. An unknown ID gives 1.
    if (m_Settings && m_Settings->mdMeasurements()->Active() && m_Settings->mdMeasurements()->RecordCount() > 0)
        return std::max(1, m_Settings->GetRate(unit));
    for (const TUnitRow& u : kUnits)
        if (u.Id == unit)
            return u.Rate;
    return 1;
}

TfrmRpEditorDlg::TTime TfrmRpEditorDlg::SplitLength(qint64 milliseconds)
{
    // Examples: 120000 gives 2 minutes, 5000 gives 5 seconds, 1500 stays 1500 ms, and 0 stays 0 ms
    // because it fails both ">=" tests.
    if (milliseconds >= 60000 && milliseconds % 60000 == 0)
        return {int(milliseconds / 60000), utMinute};
    if (milliseconds >= 1000 && milliseconds % 1000 == 0)
        return {int(milliseconds / 1000), utSecond};
    return {int(milliseconds), utMillisecond};
}

TfrmRpEditorDlg::TTime TfrmRpEditorDlg::TimeOf(const TTimeEditor& editor) const
{
    // An empty value counts as 0.
    return {editor.Value->Value().value_or(0), editor.Unit->currentData().toInt()};
}

void TfrmRpEditorDlg::SetTime(const TTimeEditor& editor, const TTime& time)
{
    editor.Value->SetValue(time.Value);
    editor.Unit->setCurrentIndex(std::max(0, editor.Unit->findData(time.Unit)));
}

void TfrmRpEditorDlg::CheckPeriod(const TTimeEditor& editor)
{
    // Guards against re-entry: the message box and SetTime below can make an editor fire Left or
    // activated again.
    if (m_Loading || m_OnTimePeriodChange)
        return;
    const std::optional<int> value = editor.Value->Value();
    if (!value)
        return;   // an unused sequence has no period
    const int rate = Rate(editor.Unit->currentData().toInt());
    // A value above INT_MAX / rate - 1 is treated as over the maximum instead of being multiplied.
    // For example, 9999999 minutes exceeds 35791 (INT_MAX / 60000) and is refused, while 3 seconds
    // gives 3000 ms. Both bounds are inclusive: 5 to 3600000 ms.
    const qint64 length = *value > INT_MAX / rate - 1 ? MaxPeriodMs + 1 : qint64(*value) * rate;
    if (length >= MinPeriodMs && length <= MaxPeriodMs)
        return;
    m_OnTimePeriodChange = true;
    TfrmMessageDlg::ShowInformation(this, Msg(QStringLiteral("TimePeriodValidationError")));
    // An out-of-range length of at least 100 ms must be above the maximum, so it becomes 10
    // minutes; for example, 120 minutes becomes 10 minutes. A length below 5 ms becomes 100 ms.
    if (length >= 100)
        SetTime(editor, {10, utMinute});
    else
        SetTime(editor, {100, utMillisecond});
    m_OnTimePeriodChange = false;
}

void TfrmRpEditorDlg::ClearSequence(const TSequence& s)
{
    // The units are reset to milliseconds first, and then the value texts are emptied, leaving the
    // sequence blank.
    for (const TTimeEditor* e : {&s.On, &s.Off, &s.Pause})
        SetTime(*e, {});
    for (const TTimeEditor* e : {&s.On, &s.Off, &s.Pause})
        e->Value->clear();
    s.Repeat->clear();
}

void TfrmRpEditorDlg::ApplyCount()
{
    // Sequence 1 (index 0) is never touched. For example, a count of 2 enables index 1 and
    // disables and clears index 2. An enabled sequence that is entirely empty gets 5 ms, 5 ms, a
    // repeat of 1 and 5 ms; a partly filled one is kept as it is.
    const int count = m_Count->value();
    for (int i = 1; i < MaxSequences; ++i) {
        const TSequence& s = m_Sequences[i];
        const bool enabled = count > i;
        s.Group->setEnabled(enabled);
        if (!enabled) {
            ClearSequence(s);
            continue;
        }
        const bool empty = s.On.Value->text().isEmpty() && s.Off.Value->text().isEmpty() && s.Pause.Value->text().isEmpty()
                           && s.Repeat->text().isEmpty();
        if (empty) {
            SetTime(s.On, kDefaultTime);
            SetTime(s.Off, kDefaultTime);
            s.Repeat->SetValue(kDefaultRepeat);
            SetTime(s.Pause, kDefaultTime);
        }
    }
}

void TfrmRpEditorDlg::Load(const QString& display, const QString& current)
{
    m_Loading = true;
    for (QComboBox* box : std::as_const(m_UnitBoxes))
        FillUnits(box);   // the unit names of the current language
    // Any display other than "mono" is treated as a pulse series.
    m_RPType = display == QLatin1String("mono") ? rptMono : rptPulse;
    SetTime(m_Length, {});
    for (const TSequence& s : m_Sequences)
        ClearSequence(s);
    m_Count->setValue(1);
    // Element 0 is the type word and is not read. For example, "mono,2000" loads a length of 2
    // seconds.
    const QStringList parts = current.split(QLatin1Char(','));
    if (m_RPType == rptMono) {
        SetTime(m_Length, SplitLength(parts.value(1).trimmed().toLongLong()));
    } else {
        // The count is the number of parts after the type, clamped to 1..3. "pulse" alone gives 1,
        // and "pulse,a,b,c,d" gives 3 with the fourth part ignored.
        const int count = int(std::clamp<qsizetype>(parts.size() - 1, 1, MaxSequences));
        m_Count->setValue(count);
        for (int n = 1; n < parts.size() && n <= MaxSequences; ++n) {
            const QString part = parts[n].trimmed();
            if (part.isEmpty())
                continue;
            // Each part reads as "on off repeat pause". A missing number converts to 0 and loads
            // as 0 ms. The repeat text is copied as it is.
            const QStringList numbers = part.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            const TSequence& s = m_Sequences[n - 1];
            SetTime(s.On, SplitLength(numbers.value(0).toLongLong()));
            SetTime(s.Off, SplitLength(numbers.value(1).toLongLong()));
            s.Repeat->setText(numbers.value(2));
            SetTime(s.Pause, SplitLength(numbers.value(3).toLongLong()));
        }
    }
    // Empty enabled sequences get their defaults here. For example, "pulse,100 100 1 100," gives a
    // count of 2 with a default second sequence.
    ApplyCount();
    m_Loading = false;
}

QString TfrmRpEditorDlg::SequenceText(const TSequence& s) const
{
    // Each time is value × rate in 64 bits; an empty repeat is written as 1. For example, on 1 s,
    // off 500 ms, repeat 3 and pause 2 s gives "1000 500 3 2000".
    const auto ms = [this](const TTimeEditor& e) {
        const TTime t = TimeOf(e);
        return QString::number(qint64(t.Value) * Rate(t.Unit));
    };
    return ms(s.On) + QLatin1Char(' ') + ms(s.Off) + QLatin1Char(' ') + QString::number(s.Repeat->Value().value_or(kDefaultRepeat))
           + QLatin1Char(' ') + ms(s.Pause);
}

QString TfrmRpEditorDlg::BuildValue() const
{
    // For example, a length of 2 minutes gives "mono,120000".
    if (m_RPType == rptMono) {
        const TTime t = TimeOf(m_Length);
        return QStringLiteral("mono,") + QString::number(qint64(t.Value) * Rate(t.Unit));
    }
    QString value = QStringLiteral("pulse");
    // Only the first m_Count sequences are written, each after a comma.
    for (int i = 0; i < m_Count->value(); ++i)
        value += QLatin1Char(',') + SequenceText(m_Sequences[i]);
    return value;
}

// A sequence is complete when its on, off and pause times are all positive. The repeat count is
// not checked here.
bool TfrmRpEditorDlg::SequenceComplete(const TSequence& s) const
{
    for (const TTimeEditor* e : {&s.On, &s.Off, &s.Pause})
        if (e->Value->Value().value_or(0) <= 0)
            return false;
    return true;
}

void TfrmRpEditorDlg::OKExecute()
{
    // The editor being typed in has not been left yet when OK comes from the keyboard.
    if (auto* e = qobject_cast<TNumberEdit*>(focusWidget())) {
        e->Normalize();
        emit e->Left();
    }
    if (m_RPType == rptPulse) {
        // Refusal message keys, one per sequence index. The loop stops at the first incomplete
        // sequence and focuses its on-time editor.
        static const char* const refusals[MaxSequences] = {"FirstSeqRequired", "SecondSeqRequired", "ThirdSeqRequired"};
        for (int i = 0; i < m_Count->value(); ++i)
            if (!SequenceComplete(m_Sequences[i])) {
                TfrmMessageDlg::ShowWarning(this, Msg(QLatin1String(refusals[i])));
                m_Sequences[i].On.Value->setFocus();
                return;
            }
    }
    m_CancelOnClose = false;
    done(QDialog::Accepted);
}

void TfrmRpEditorDlg::DoBeforeShow()
{
    TfrmBaseDlg::DoBeforeShow();
    // Only the group for the loaded type is visible, and adjustSize fits the dialog to that group.
    m_MonoGroup->setVisible(m_RPType == rptMono);
    m_PulseGroup->setVisible(m_RPType == rptPulse);
    adjustSize();
}

void TfrmRpEditorDlg::DoAfterShow()
{
    // Counts are applied again once the dialog is shown. Focus goes to the first time editor, with
    // its text selected.
    ApplyCount();
    (m_RPType == rptMono ? m_Length.Value : m_Sequences[0].On.Value)->setFocus();
    (m_RPType == rptMono ? m_Length.Value : m_Sequences[0].On.Value)->selectAll();
}
