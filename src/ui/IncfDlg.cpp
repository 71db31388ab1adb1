/*
 * Edits the inputs table's current row, which must already be in edit or insert state before the
 * dialog opens. The constructor builds a form of bound editors and the code finder button.
 * DoBeforeShow reloads every widget from the row while m_Loading is set, so the change signals
 * this raises write nothing back. Changes reach the row through SetField (polarity and the two
 * sensitivities) or through each field editor's own commit (code, partition, zone). OK commits the
 * open editors, requires a name and posts the row; done cancels it for every other close.
 */
#include "IncfDlg.h"

#include "CidListDlg.h"
#include "Common.Messages.h"
#include "FieldEdit.h"
#include "IncfDM.h"
#include "InevDM.h"
#include "MessageDlg.h"

#include <QAction>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QToolButton>

namespace {
const QString kPol = QStringLiteral("POL");
const QString kIsen = QStringLiteral("ISEN");
const QString kOsen = QStringLiteral("OSEN");
const QString kCcode = QStringLiteral("CCODE");
} // namespace

// m_Inev may be null; the code button then does nothing, because CodeFinder can build no finder.
TfrmIncfDlg::TfrmIncfDlg(TdmIncf& incf, TdmInev* inev, QWidget* parent)
    : TfrmBaseDlg(QStringLiteral("frmIncfDlg"), parent), m_Incf(incf), m_Inev(inev)
{
    setWindowTitle(Msg(QStringLiteral("IncfDlgCaption")));
    TMemTable* row = incf.mdIncf();
    auto* form = new QFormLayout(DataGroup());
    form->setContentsMargins(0, 0, 0, 0);

    m_Polarity = new QComboBox(this);
    m_Polarity->setObjectName(QStringLiteral("cbPolarity"));
    m_Polarity->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    form->addRow(Msg(QStringLiteral("IncfPolarity")), m_Polarity);
    // QComboBox::activated fires only on a user's choice, not on setCurrentIndex, so LoadFromRow's
    // selection never writes to the row. The stored value is the item's data, the polarity ID, not
    // its caption.
    connect(m_Polarity, &QComboBox::activated, this, [this](int index) { SetField(kPol, m_Polarity->itemData(index)); });

    // MakeSensitivity creates the label and hands it back through the reference, so m_IsenLabel
    // exists before it is added beside the box.
    m_Isen = MakeSensitivity(kIsen, m_IsenLabel);
    auto* isenRow = new QHBoxLayout();
    isenRow->addWidget(m_Isen);
    isenRow->addWidget(m_IsenLabel, 1);
    form->addRow(Msg(QStringLiteral("IncfSensitivity")), isenRow);
    m_Osen = MakeSensitivity(kOsen, m_OsenLabel);
    auto* osenRow = new QHBoxLayout();
    osenRow->addWidget(m_Osen);
    osenRow->addWidget(m_OsenLabel, 1);
    form->addRow(Msg(QStringLiteral("IncfRecoverySensitivity")), osenRow);

    // The name is shown but not edited here. Click focus also keeps it out of the Tab chain and
    // out of the order list below.
    m_Name = new TFieldLineEdit(row, QStringLiteral("NAME"), this);
    m_Name->setReadOnly(true);
    m_Name->setFocusPolicy(Qt::ClickFocus);
    form->addRow(Msg(QStringLiteral("ColName")), m_Name);

    m_Transmission = new TFieldCheckBox(row, QStringLiteral("ST.DISPLAY"), this);
    m_Transmission->setText(Msg(QStringLiteral("IncfTransmission")));
    form->addRow(QString(), m_Transmission);

    // The CID code is exactly three digits; the tool button beside it fills it from the finder.
    m_Code = MakeExactLength(kCcode, 3);
    m_CodeButton = new QToolButton(this);
    m_CodeButton->setObjectName(QStringLiteral("btnCode"));
    m_CodeButton->setText(QStringLiteral("..."));
    m_CodeButton->setToolTip(Msg(QStringLiteral("CidListDlgCaption")));
    connect(m_CodeButton, &QToolButton::clicked, this, &TfrmIncfDlg::ChooseCode);
    auto* codeRow = new QHBoxLayout();
    codeRow->addWidget(m_Code);
    codeRow->addWidget(m_CodeButton);
    codeRow->addStretch(1);
    form->addRow(Msg(QStringLiteral("ColCidCode")), codeRow);

    m_Partition = MakeExactLength(QStringLiteral("PART"), 2);
    form->addRow(Msg(QStringLiteral("IncfPartition")), m_Partition);
    m_Zone = MakeExactLength(QStringLiteral("ZONE"), 3);
    form->addRow(Msg(QStringLiteral("IncfZone")), m_Zone);

    QPushButton* ok = nullptr;
    m_actOK = AddOkCommand([this] { OKExecute(); }, true, &ok);

    // Each neighbouring pair is chained with setTabOrder, so these ten widgets make nine calls.
    // Tab then runs from polarity through zone, then to OK and Close.
    const QList<QWidget*> order{m_Polarity, m_Isen, m_Osen, m_Transmission, m_Code, m_CodeButton, m_Partition, m_Zone, ok, CloseButton()};
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}

// With keyboard tracking off, valueChanged is not emitted for each typed digit, only when typing
// ends or the arrows are used. A typed 70000 is corrected to 60000, and a typed 150 to 200.
QSpinBox* TfrmIncfDlg::MakeSensitivity(const QString& field, QLabel*& label)
{
    auto* box = new QSpinBox(this);
    box->setObjectName(QStringLiteral("spn") + field);
    box->setRange(MinSensitivity, MaxSensitivity);
    box->setSuffix(QStringLiteral(" ms"));
    box->setGroupSeparatorShown(true);
    box->setKeyboardTracking(false);
    box->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);   // held to the limits
    box->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    TfrmBase::FilterNumberKeys(box);
    label = new QLabel(this);
    label->setObjectName(QStringLiteral("lbl") + field + QStringLiteral("Display2"));
    // The minimum width is sized for a sample display text, so the row does not jump as the
    // label's text changes length.
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance(QStringLiteral("( = 60.00 second)")));
    connect(box, &QSpinBox::valueChanged, this, [this, field](int value) { SetField(field, value); });
    // editingFinished writes the value again when typing ends, including when the value did not
    // change and valueChanged stayed silent.
    connect(box, &QSpinBox::editingFinished, this, [this, field, box] { SetField(field, box->value()); });
    return box;
}

// The validator accepts 0 to length digits so that partial input can be typed. Whether the length
// is exact is left to ValidateExactLength when the editor is checked.
TFieldLineEdit* TfrmIncfDlg::MakeExactLength(const QString& field, int length)
{
    auto* edit = new TFieldLineEdit(m_Incf.mdIncf(), field, this);
    edit->setMaxLength(length);
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,%1}").arg(length)), edit));
    // The width fits length + 3 zeros plus 12 pixels; for length 3 that is the width of six zeros
    // plus 12.
    edit->setMaximumWidth(edit->fontMetrics().horizontalAdvance(QString(length + 3, QLatin1Char('0'))) + 12);
    TfrmBase::FilterNumberKeys(edit);
    edit->Validate = [this, edit, length](const QString&) { return ValidateExactLength(edit, length); };
    // A failed check leaves m_HasValidationError unchanged. A passed check recomputes it over all
    // three digit editors, so it clears only when none of them reports a failed last check.
    edit->OnChecked = [this](bool ok) {
        if (!ok)
            return;
        bool failing = false;
        for (TFieldLineEdit* e : {m_Code, m_Partition, m_Zone})
            failing = failing || (e && e->LastCheckFailed());
        m_HasValidationError = failing;
    };
    return edit;
}

void TfrmIncfDlg::SetField(const QString& field, const QVariant& value)
{
    // Guards against the signals that LoadFromRow's setValue calls raise while the widgets are
    // filled.
    if (m_Loading)
        return;
    TMemTable* t = m_Incf.mdIncf();
    if (t->State() != TDataSetState::dsEdit && t->State() != TDataSetState::dsInsert)
        return;   // nothing is being edited: the dialog only edits the row ModifyIncf opened
    t->FieldByName(field).SetValue(value);
    // The two display fields are read back after every write, so the labels beside the boxes
    // follow the new value.
    m_IsenLabel->setText(t->FieldByName(QStringLiteral("ISEN.DISPLAY.2")).AsString());
    m_OsenLabel->setText(t->FieldByName(QStringLiteral("OSEN.DISPLAY.2")).AsString());
}

void TfrmIncfDlg::LoadFromRow()
{
    m_Loading = true;
    const TMemTable* t = m_Incf.mdIncf();
    // The polarity list is rebuilt from the polarity table on every show: the caption is the text
    // and the ID is the item data.
    m_Polarity->clear();
    const TMemTable* polarities = m_Incf.mdPolarity();
    const int id = polarities->FieldByName(QStringLiteral("ID")).Index();
    const int caption = polarities->FieldByName(QStringLiteral("CAPTION")).Index();
    for (int r = 0; r < polarities->RecordCount(); ++r)
        m_Polarity->addItem(polarities->RowValue(r, caption).toString(), polarities->RowValue(r, id));
    // findData returns -1 when the stored POL matches no ID, which leaves the box with no
    // selection.
    m_Polarity->setCurrentIndex(m_Polarity->findData(t->FieldByName(kPol).AsString()));
    // The stored value shows as it is; the box holds a changed value to its limits.
    m_Isen->setValue(t->FieldByName(kIsen).AsInteger());
    m_Osen->setValue(t->FieldByName(kOsen).AsInteger());
    m_IsenLabel->setText(t->FieldByName(QStringLiteral("ISEN.DISPLAY.2")).AsString());
    m_OsenLabel->setText(t->FieldByName(QStringLiteral("OSEN.DISPLAY.2")).AsString());
    // The bound editors and the check box re-read their own fields from the row.
    for (TFieldLineEdit* e : {m_Name, m_Code, m_Partition, m_Zone})
        e->Reload();
    m_Transmission->Reload();
    m_Loading = false;
}

// The dialog object is kept and shown again for each modify, so every show starts with no error
// and with the current row's values.
void TfrmIncfDlg::DoBeforeShow()
{
    TfrmBaseDlg::DoBeforeShow();
    m_HasValidationError = false;
    LoadFromRow();
}

void TfrmIncfDlg::DoAfterShow() { m_Polarity->setFocus(); }

// The finder is created on first use and kept. Without an input-event module it stays null.
TfrmCidListDlg* TfrmIncfDlg::CodeFinder()
{
    if (!m_Finder && m_Inev)
        m_Finder = new TfrmCidListDlg(*m_Inev, this);
    return m_Finder;
}

void TfrmIncfDlg::ChooseCode()
{
    TfrmCidListDlg* finder = CodeFinder();
    if (!finder)
        return;
    finder->SetCidListFilter(clfNewEvent);
    // Only an accepted finder with a non-empty code changes the row. A cancel, or an empty
    // selection, only returns focus to the code editor.
    if (finder->ShowModal(this) == QDialog::Accepted && !finder->SelectedCidCode().isEmpty()) {
        m_Code->setText(finder->SelectedCidCode());
        // The text is marked modified before Commit, as a typed edit would be, and Commit writes
        // it into the row.
        m_Code->setModified(true);
        m_Code->Commit();
        m_Partition->setFocus();
    } else {
        m_Code->setFocus();
    }
}

// The first editor whose Commit fails gets focus, and OK stops there with the row still in edit.
void TfrmIncfDlg::OKExecute()
{
    // The editor being typed in has not been left yet.
    for (TFieldLineEdit* e : {m_Code, m_Partition, m_Zone})
        if (!e->Commit()) {
            e->setFocus();
            return;
        }
    // interpretText turns still-typed text into the box's value, which reaches the row through
    // valueChanged and SetField.
    for (QSpinBox* box : {m_Isen, m_Osen})
        box->interpretText();
    if (m_Incf.mdIncf()->FieldByName(QStringLiteral("NAME")).AsString().trimmed().isEmpty()) {
        TfrmMessageDlg::ShowError(this, Msg(QStringLiteral("NameIsRequired")));
        return;
    }
    m_HasValidationError = false;
    m_Incf.PostIncf(ssModified);
    // This is cleared before done, so done does not cancel the row just posted.
    m_CancelOnClose = false;
    done(QDialog::Accepted);
}

// Any close other than an accepted OK (Close, Escape, the window's close button) cancels the row's
// edit and returns the edit state to browse.
void TfrmIncfDlg::done(int result)
{
    if (m_CancelOnClose || result != QDialog::Accepted) {
        m_Incf.CancelIncf();
        m_HasValidationError = false;
        m_EditState = esBrowse;
    }
    TfrmBaseDlg::done(result);
}
