// The editing dialogs: relay operation values both ways with their period corrections and OK
// refusals; the input editor over the inputs table (OK posts, any other close cancels, the
// field rules); the Contact ID code finder's filter row and choice; the password change
// against the simulated module; the WUX.Next account kept with its password encrypted.

#include "ChangePasswordDlg.h"
#include "CidListDlg.h"
#include "Common.AES.h"
#include "Common.IniFile.h"
#include "FieldEdit.h"
#include "GridView.h"
#include "IncfDM.h"
#include "IncfDlg.h"
#include "Main.Actions.h"
#include "Main.Commands.h"
#include "InevDM.h"
#include "NumberEdit.h"
#include "RpEditorDlg.h"
#include "SecretScan.h"
#include "UiTestSupport.h"
#include "WuxNextAuthParamsDlg.h"
#include "transports/WuxDirectoryFixture.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QTemporaryDir>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

// Runs `inside` while the dialog is shown modal (closing it if still open); the dialog's result.
int RunModal(TfrmBaseDlg& dlg, const std::function<void()>& inside, QWidget* parent = nullptr)
{
    // The zero-delay timer fires only once ShowModal's loop runs, so `inside` sees the dialog
    // shown; if it left the dialog open, actClose ends the loop so ShowModal returns.
    QTimer::singleShot(0, &dlg, [&dlg, inside] {
        inside();
        if (dlg.isVisible())
            dlg.actClose()->trigger();
    });
    // The result is the modal code, such as QDialog::Accepted after actOK.
    return dlg.ShowModal(parent);
}

// Leaving an editor (the offscreen windows are never active, so setFocus moves no focus).
void Leave(QWidget* editor)
{
    // Sending the event straight to the editor runs its focus-out handling even though no window
    // holds focus.
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(editor, &out);
}

// What leaving an editor after typing into it does.
void Type(TNumberEdit* edit, const QString& text)
{
    // Normalize and then Left stand for the two steps the editor takes when the user leaves it, so
    // checks hooked to Left run.
    edit->setText(text);
    edit->Normalize();
    emit edit->Left();
}

// ---------------------------------------------------------------------------------------------
// Relay operation editor

class RpEditorTest : public ::testing::Test {
protected:
    // Member initialisers run before this body, so `dlg` already exists when the measurements are
    // opened and built.
    RpEditorTest()
    {
        settings.mdMeasurements()->Open();
        settings.BuildMeasurements();
    }
    using TTime = TfrmRpEditorDlg::TTime;
    // Unit codes as the unit boxes hold them in their item data; findData(min) looks them up.
    static constexpr int ms = TfrmRpEditorDlg::utMillisecond;
    static constexpr int s = TfrmRpEditorDlg::utSecond;
    static constexpr int min = TfrmRpEditorDlg::utMinute;

    // Declared before `dlg` so it is built before the dialog takes its address.
    TSettings settings;
    TfrmRpEditorDlg dlg{&settings};
    TMessageRecorder messages;
};

TEST_F(RpEditorTest, LengthsSplitIntoTheLargestWholeUnit)
{
    const struct {
        qint64 Ms;
        TfrmRpEditorDlg::TTime Expected;
    } cases[] = {
        {90000, {90, s}}, {120000, {2, min}}, {1500, {1500, ms}}, {60000, {1, min}}, {59000, {59, s}},
        {1000, {1, s}},   {999, {999, ms}},   {0, {0, ms}},       {3600000, {60, min}}, {61000, {61, s}},
    };
    for (const auto& c : cases) {
        const TTime t = TfrmRpEditorDlg::SplitLength(c.Ms);
        EXPECT_EQ(t, c.Expected) << c.Ms << " -> " << t.Value << " unit " << t.Unit;
    }
}

// Reading a stored value into the editors and building it back without changes.
TEST_F(RpEditorTest, ValuesOpenInTheirUnitsAndComeBackUnchanged)
{
    // A value is its type, then a sequence per comma; a pulse sequence reads on, off, repeat and
    // pause in milliseconds, as the checks below show.
    const struct {
        const char* Display;
        const char* Value;
        int Count;   // pulse series shown (0 for monostable)
    } cases[] = {
        {"mono", "mono,90000", 0},
        {"mono", "mono,120000", 0},
        {"mono", "mono,1500", 0},
        {"pulse", "pulse,500 500 3 2000", 1},
        {"pulse", "pulse,500 500 3 2000,1000 1000 1 60000", 2},
        {"pulse", "pulse,100 200 10 300000,5 5 1 5,60000 1000 2 7", 3},
    };
    for (const auto& c : cases) {
        dlg.Load(QLatin1String(c.Display), QLatin1String(c.Value));
        // A count of 0 marks a monostable value, the only non-pulse type in the cases.
        EXPECT_EQ(dlg.RPType(), c.Count == 0 ? rptMono : rptPulse) << c.Value;
        if (c.Count > 0)
            EXPECT_EQ(dlg.CountBox()->value(), c.Count) << c.Value;
        EXPECT_EQ(dlg.BuildValue(), QLatin1String(c.Value));
    }
    dlg.Load("mono", "mono,90000");
    // 90000 ms opens as 90 with the unit box on the translated name of seconds.
    EXPECT_EQ(dlg.TimeOf(dlg.Length()), (TTime{90, s}));
    EXPECT_EQ(dlg.Length().Unit->currentText(), Msg("Second"));
    dlg.Load("mono", "mono,120000");
    EXPECT_EQ(dlg.TimeOf(dlg.Length()), (TTime{2, min}));
    dlg.Load("pulse", "pulse,500 500 3 2000,1000 1000 1 60000");
    // Each field is split on its own: a 2000 ms pause shows as 2 s, a 60000 ms pause as 1 min.
    EXPECT_EQ(dlg.TimeOf(dlg.Sequence(0).Pause), (TTime{2, s}));
    EXPECT_EQ(dlg.TimeOf(dlg.Sequence(1).Pause), (TTime{1, min}));
    EXPECT_EQ(dlg.Sequence(0).Repeat->text(), "3");
    // Only two sequences were loaded, so the third stays empty and disabled.
    EXPECT_TRUE(dlg.Sequence(2).On.Value->text().isEmpty());
    EXPECT_FALSE(dlg.Sequence(2).Group->isEnabled());
    EXPECT_TRUE(messages.Shown().empty());   // reading never corrects
}

// The cases accept 5 ms to 60 min; outside that range a message is shown and the time becomes 10
// min if too long or 100 ms if too short, though 99 ms itself is kept.
TEST_F(RpEditorTest, PeriodsOutOfRangeAreReplacedAfterAMessage)
{
    const struct {
        TTime Typed;
        TTime After;
        bool Message;
    } cases[] = {
        {{120, min}, {10, min}, true},          // two hours: too long
        {{3, ms}, {100, ms}, true},             // too short
        {{5, ms}, {5, ms}, false},              // the lowest accepted
        {{60, min}, {60, min}, false},          // the highest accepted
        {{3600001, ms}, {10, min}, true},
        {{0, ms}, {100, ms}, true},
        {{9999999, min}, {10, min}, true},      // would overflow: counts as too long
        {{4, ms}, {100, ms}, true},
        {{99, ms}, {99, ms}, false},           // the message's 100 ms is not the bound
    };
    dlg.Load("pulse", "pulse,500 500 3 2000");
    const TfrmRpEditorDlg::TTimeEditor& pause = dlg.Sequence(0).Pause;
    for (const auto& c : cases) {
        messages.Clear();
        dlg.SetTime(pause, c.Typed);
        dlg.CheckPeriod(pause);
        EXPECT_EQ(dlg.TimeOf(pause), c.After) << c.Typed.Value << " unit " << c.Typed.Unit;
        EXPECT_EQ(messages.Contains(Msg("TimePeriodValidationError")), c.Message) << c.Typed.Value << " unit " << c.Typed.Unit;
    }
    // Leaving the value and choosing a unit run the same check.
    messages.Clear();
    dlg.SetTime(pause, {1, s});
    // Leaving the value runs CheckPeriod: 2 s is in range, so no message.
    Type(pause.Value, "2");
    EXPECT_TRUE(messages.Shown().empty());
    // setCurrentIndex does not send activated, which only user choices do, so the choice is
    // emitted by hand.
    pause.Unit->setCurrentIndex(pause.Unit->findData(min));
    emit pause.Unit->activated(pause.Unit->currentIndex());
    // 2 in minutes is still in range and stays.
    EXPECT_EQ(dlg.TimeOf(pause), (TTime{2, min}));
    Type(pause.Value, "61");
    // 61 min is over the 60 min limit, so it becomes 10 min after exactly one message.
    EXPECT_EQ(dlg.TimeOf(pause), (TTime{10, min}));
    EXPECT_EQ(messages.Shown().size(), 1u);
}

// New sequences get 5 ms on, off and pause with repeat 1, written as "5 5 1 5".
TEST_F(RpEditorTest, CountFillsNewSequencesWithFiveMillisecondsAndEmptiesDroppedOnes)
{
    dlg.Load("pulse", "pulse,500 500 3 2000");
    dlg.CountBox()->setValue(3);
    for (int i : {1, 2}) {
        const TfrmRpEditorDlg::TSequence& q = dlg.Sequence(i);
        EXPECT_TRUE(q.Group->isEnabled());
        EXPECT_EQ(dlg.TimeOf(q.On), (TTime{5, ms}));
        EXPECT_EQ(dlg.TimeOf(q.Off), (TTime{5, ms}));
        EXPECT_EQ(q.Repeat->text(), "1");
        EXPECT_EQ(dlg.TimeOf(q.Pause), (TTime{5, ms}));
    }
    EXPECT_EQ(dlg.BuildValue(), "pulse,500 500 3 2000,5 5 1 5,5 5 1 5");
    // A sequence the user already filled keeps its values when another is added.
    dlg.SetTime(dlg.Sequence(1).On, {2, s});
    dlg.CountBox()->setValue(2);
    // Lowering the count from 3 to 2 keeps the second sequence in use, so its edited 2 s on time
    // survives.
    EXPECT_EQ(dlg.TimeOf(dlg.Sequence(1).On), (TTime{2, s}));
    // Down to one, both later sequences are emptied and disabled and the value carries only the
    // first.
    dlg.CountBox()->setValue(1);
    for (int i : {1, 2}) {
        const TfrmRpEditorDlg::TSequence& q = dlg.Sequence(i);
        EXPECT_FALSE(q.Group->isEnabled());
        // The casts give the initializer list one element type for both number editors and the
        // repeat editor.
        for (QLineEdit* e : {static_cast<QLineEdit*>(q.On.Value), static_cast<QLineEdit*>(q.Off.Value),
                             static_cast<QLineEdit*>(q.Pause.Value), static_cast<QLineEdit*>(q.Repeat)})
            EXPECT_TRUE(e->text().isEmpty()) << e->objectName().toStdString();
    }
    EXPECT_EQ(dlg.BuildValue(), "pulse,500 500 3 2000");
}

// OK refuses a pulse series in use with a time missing, naming the series; the value is kept.
TEST_F(RpEditorTest, OKRefusesMissingSequenceTimesAndKeepsTheCurrentValue)
{
    const struct {
        int Count;
        int Sequence;
        int Part;   // 0 on, 1 off, 2 pause
        const char* Message;
    } cases[] = {
        {1, 0, 1, "FirstSeqRequired"},
        {2, 0, 2, "FirstSeqRequired"},
        {2, 1, 1, "SecondSeqRequired"},
        {3, 2, 2, "ThirdSeqRequired"},
        {3, 1, 0, "SecondSeqRequired"},
    };
    const QString current = "pulse,500 500 3 2000";
    for (const auto& c : cases) {
        messages.Clear();
        QString value = "untouched";
        bool stayedOpen = false;
        // The timer runs inside Edit's modal loop: it sets the count, clears one time, tries OK,
        // which must refuse and keep the dialog open, and then closes.
        QTimer::singleShot(0, &dlg, [&] {
            dlg.CountBox()->setValue(c.Count);
            const TfrmRpEditorDlg::TSequence& q = dlg.Sequence(c.Sequence);
            const TfrmRpEditorDlg::TTimeEditor* parts[] = {&q.On, &q.Off, &q.Pause};
            parts[c.Part]->Value->clear();
            dlg.actOK()->trigger();
            stayedOpen = dlg.isVisible();
            dlg.actClose()->trigger();
        });
        // Edit sets `value` to the current value on a close, so "untouched" is replaced even
        // though nothing was confirmed.
        EXPECT_FALSE(dlg.Edit(nullptr, "pulse", value, current)) << c.Message;
        EXPECT_TRUE(stayedOpen) << c.Message;
        EXPECT_EQ(value, current) << c.Message;
        EXPECT_TRUE(messages.Contains(Msg(QLatin1String(c.Message)))) << c.Message << ": " << messages.Texts().join('|').toStdString();
    }
}

TEST_F(RpEditorTest, ShowsOnlyTheGroupOfTheTypeAndConfirmingRebuildsTheValue)
{
    // The kept editor behind the entry the Output page calls.
    QString value;
    // Instance() is the editor GetRpValue shows, so the timer has to target it instead of `dlg`.
    TfrmRpEditorDlg* kept = TfrmRpEditorDlg::Instance();
    QTimer::singleShot(0, kept, [&] {
        EXPECT_TRUE(kept->MonoGroup()->isVisible());
        EXPECT_FALSE(kept->PulseGroup()->isVisible());
        EXPECT_EQ(kept->focusWidget(), kept->Length().Value);
        EXPECT_EQ(kept->TimeOf(kept->Length()), (TTime{90, s}));
        // The unit is still seconds, so 45 gives 45000 ms.
        Type(kept->Length().Value, "45");
        kept->actOK()->trigger();
    });
    EXPECT_TRUE(TfrmRpEditorDlg::GetRpValue(nullptr, "mono", value, "mono,90000"));
    EXPECT_EQ(value, "mono,45000");
    // Drops the kept editor so no instance outlives the test.
    TfrmRpEditorDlg::DestroyInstance();

    QTimer::singleShot(0, &dlg, [&] {
        EXPECT_FALSE(dlg.MonoGroup()->isVisible());
        EXPECT_TRUE(dlg.PulseGroup()->isVisible());
        EXPECT_EQ(dlg.focusWidget(), dlg.Sequence(0).On.Value);
        // The added sequence carries the 5 ms defaults and repeat 1.
        dlg.CountBox()->setValue(2);
        dlg.actOK()->trigger();
    });
    ASSERT_TRUE(dlg.Edit(nullptr, "pulse", value, "pulse,500 500 3 2000"));
    EXPECT_EQ(value, "pulse,500 500 3 2000,5 5 1 5");

    QTimer::singleShot(0, &dlg, [&] {
        Type(dlg.Length().Value, "45");
        // 45 with minutes chosen is 45 × 60000 = 2700000 ms, inside the 60 min limit so no
        // correction.
        dlg.Length().Unit->setCurrentIndex(dlg.Length().Unit->findData(min));
        emit dlg.Length().Unit->activated(dlg.Length().Unit->currentIndex());
        dlg.actOK()->trigger();
    });
    ASSERT_TRUE(dlg.Edit(nullptr, "mono", value, "mono,90000"));
    EXPECT_EQ(value, "mono,2700000");

    // Not confirmed: the current value comes back whatever was typed.
    QTimer::singleShot(0, &dlg, [&] {
        Type(dlg.Length().Value, "7");
        dlg.actClose()->trigger();
    });
    EXPECT_FALSE(dlg.Edit(nullptr, "mono", value, "mono,90000"));
    EXPECT_EQ(value, "mono,90000");
}

// ---------------------------------------------------------------------------------------------
// Input editor and Contact ID code finder

class InputDialogTest : public ::testing::Test {
protected:
    // The settings table gets one posted empty row; the inputs start with status ssNone; the
    // Contact ID code list must come from the installed data files, hence the count check.
    void SetUp() override
    {
        inst.InstallDataFiles();
        manager = std::make_unique<TApplicationManager>(QStringLiteral("VARN"), QStringLiteral("novaSET PRO"), inst.Environment());
        settings = std::make_unique<TSettings>();
        settings->mdSettings()->Open();
        settings->mdSettings()->Append();
        settings->mdSettings()->Post();
        incf = std::make_unique<TdmIncf>();
        inev = std::make_unique<TdmInev>(*incf);
        incf->Init();
        incf->FillDataset(ssNone);
        inev->Init();
        inev->Localize();
        ASSERT_GT(inev->mdCidList()->TotalRecordCount(), 100);
    }
    // Reset in reverse order of creation: `inev` was built on `incf`.
    void TearDown() override
    {
        inev.reset();
        incf.reset();
        settings.reset();
        manager.reset();
    }
    TMemTable& Inputs() { return *incf->mdIncf(); }
    QString Field(const char* name) { return Inputs().FieldByName(QLatin1String(name)).AsString(); }
    static void TypeInto(TFieldLineEdit* edit, const QString& text)
    {
        edit->setFocus();
        // Selecting first makes the typed text replace the field instead of joining it.
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }
    // Reads the CODE column of each row the model shows, so the list reflects any filter.
    static QStringList Codes(TGridView* grid)
    {
        QStringList codes;
        const int code = grid->Column("CODE");
        for (int r = 0; r < grid->Model()->rowCount(); ++r)
            codes << grid->Model()->index(r, code).data().toString();
        return codes;
    }

    TTestInstallation inst;
    std::unique_ptr<TApplicationManager> manager;
    std::unique_ptr<TSettings> settings;
    std::unique_ptr<TdmIncf> incf;
    std::unique_ptr<TdmInev> inev;
    TMessageRecorder messages;
};

// Three ways to close: OK posts the row with status ssModified, while actClose and reject leave it
// as it was; in every case the table ends in browse state.
TEST_F(InputDialogTest, OKPostsTheRowAsModifiedAndEveryOtherCloseCancels)
{
    ASSERT_TRUE(Inputs().Locate("ID", "IN2"));
    for (int way = 0; way < 3; ++way) {
        // Each dialog starts with the row in edit; the dialog must end that edit on every path,
        // which the dsBrowse check confirms.
        ASSERT_TRUE(incf->ModifyIncf());
        TfrmIncfDlg dlg(*incf, inev.get());
        dlg.SetEditState(esModify);
        const int result = RunModal(dlg, [&] {
            EXPECT_EQ(dlg.focusWidget(), dlg.PolarityBox());
            EXPECT_EQ(dlg.NameEdit()->text(), "IN2");
            EXPECT_TRUE(dlg.NameEdit()->isReadOnly());
            EXPECT_EQ(dlg.SensitivityBox()->value(), 500);
            dlg.PolarityBox()->setCurrentIndex(dlg.PolarityBox()->findData("NC"));
            // activated is sent only by user choices, so it is emitted as a pick in the box would.
            emit dlg.PolarityBox()->activated(dlg.PolarityBox()->currentIndex());
            dlg.SensitivityBox()->setValue(1500);
            // The label follows the value at once, using the same text SecondsLabel gives.
            EXPECT_EQ(dlg.SensitivityLabel()->text(), TdmIncf::SecondsLabel(1500));
            TypeInto(dlg.ZoneEdit(), "042");
            TypeInto(dlg.PartitionEdit(), "07");
            if (way == 0)
                dlg.actOK()->trigger();
            else if (way == 1)
                dlg.actClose()->trigger();
            else
                dlg.reject();   // Escape or the window's close button
        });
        EXPECT_EQ(Inputs().State(), TDataSetState::dsBrowse);
        EXPECT_EQ(Field("ID"), "IN2");
        if (way == 0) {
            EXPECT_EQ(result, QDialog::Accepted);
            EXPECT_EQ(Inputs().FieldByName("STATUS").AsInteger(), int(ssModified));
            EXPECT_EQ(Field("POL"), "NC");
            EXPECT_EQ(Inputs().FieldByName("ISEN").AsInteger(), 1500);
            EXPECT_EQ(Field("ZONE"), "042");
            EXPECT_EQ(Field("PART"), "07");
            // Restore for the closes that follow.
            ASSERT_TRUE(incf->ModifyIncf());
            Inputs().FieldByName("POL").SetAsString("NO");
            Inputs().FieldByName("ISEN").SetAsInteger(500);
            Inputs().FieldByName("ZONE").SetAsString("001");
            Inputs().FieldByName("PART").SetAsString("01");
            Inputs().FieldByName("STATUS").SetAsInteger(ssNone);
            Inputs().Post();
        } else {
            EXPECT_EQ(result, QDialog::Rejected);
            EXPECT_EQ(Inputs().FieldByName("STATUS").AsInteger(), int(ssNone));
            EXPECT_EQ(Field("POL"), "NO");
            EXPECT_EQ(Inputs().FieldByName("ISEN").AsInteger(), 500);
            EXPECT_EQ(Field("ZONE"), "001");
            EXPECT_EQ(Field("PART"), "01");
        }
    }
    EXPECT_TRUE(messages.Shown().empty()) << messages.Texts().join('|').toStdString();
}

// Code, partition and zone take exactly their number of digits; a wrong one blocks OK.
TEST_F(InputDialogTest, ExactLengthFieldsRefuseOtherLengthsAndBlockOK)
{
    struct TCase {
        const char* Editor;
        const char* Typed;
        const char* Stored;   // null: refused
    };
    // The cases show the code taking three digits (a fourth is not taken, letters are dropped),
    // the partition taking two (sign and point dropped from "-1.5"), and the zone three; shorter
    // or empty input is refused.
    const TCase cases[] = {
        {"CCODE", "12", nullptr}, {"CCODE", "1234", "123"}, {"CCODE", "a1b2c3", "123"}, {"CCODE", "", nullptr},
        {"PART", "7", nullptr},   {"PART", "07", "07"},      {"PART", "-1.5", "15"},
        {"ZONE", "99", nullptr},  {"ZONE", "999", "999"},
    };
    for (const TCase& c : cases) {
        ASSERT_TRUE(incf->ModifyIncf());
        const QString before = Field(c.Editor);
        TfrmIncfDlg dlg(*incf, inev.get());
        messages.Clear();
        bool open = false;
        bool gate = false;
        RunModal(dlg, [&] {
            TFieldLineEdit* edit = QString(c.Editor) == "CCODE" ? dlg.CodeEdit()
                                   : QString(c.Editor) == "PART" ? dlg.PartitionEdit()
                                                                 : dlg.ZoneEdit();
            TypeInto(edit, QLatin1String(c.Typed));
            // Typing nothing does not change the editor, so the empty case clears it and marks it
            // modified by hand for Commit to treat as an edit.
            if (QByteArray(c.Typed).isEmpty()) {
                edit->clear();
                edit->setModified(true);
            }
            edit->Commit();
            // Reads the error flag as Commit left it, before OK is tried.
            gate = dlg.m_HasValidationError;
            dlg.actOK()->trigger();
            open = dlg.isVisible();
        });
        const std::string name = std::string(c.Editor) + " '" + c.Typed + "'";
        if (c.Stored) {
            EXPECT_FALSE(open) << name;
            EXPECT_FALSE(gate) << name;
            EXPECT_EQ(Field(c.Editor), QLatin1String(c.Stored)) << name;
            EXPECT_TRUE(messages.Shown().empty()) << name;
        } else {
            EXPECT_TRUE(open) << name;
            EXPECT_TRUE(gate) << name;
            // A refused value leaves the field as before, keeps the dialog open for RunModal to
            // close and shows InvalidIdentifier.
            EXPECT_EQ(Field(c.Editor), before) << name;
            EXPECT_TRUE(messages.Contains(Msg("InvalidIdentifier"))) << name;
        }
        EXPECT_EQ(Inputs().State(), TDataSetState::dsBrowse) << name;
    }
}

TEST_F(InputDialogTest, SensitivitiesAreHeldToTheirLimits)
{
    ASSERT_TRUE(incf->ModifyIncf());
    TfrmIncfDlg dlg(*incf, inev.get());
    RunModal(dlg, [&] {
        // The cases: 100 comes back as 200, 60000 is kept, 70000 stays at 7000 because its fifth
        // digit is not taken, and 1234 is kept.
        for (auto [typed, held] : {std::pair{"100", 200}, std::pair{"60000", 60000}, std::pair{"70000", 7000}, std::pair{"1234", 1234}}) {
            QSpinBox* box = dlg.RecoverySensitivityBox();
            box->setFocus();
            box->selectAll();
            QTest::keyClicks(box, QLatin1String(typed));
            Leave(box);
            EXPECT_EQ(box->value(), held) << typed;
            // The field follows the box as soon as it is left, before OK.
            EXPECT_EQ(Inputs().FieldByName("OSEN").AsInteger(), held) << typed;
        }
        dlg.actOK()->trigger();
    });
    EXPECT_EQ(Inputs().FieldByName("OSEN").AsInteger(), 1234);
}

TEST_F(InputDialogTest, TheCodeButtonPutsTheChosenNewEventCodeIntoTheRow)
{
    ASSERT_TRUE(incf->ModifyIncf());
    TfrmIncfDlg dlg(*incf, inev.get());
    RunModal(dlg, [&] {
        // Queued before the click so it fires inside the finder's own modal loop that click()
        // starts.
        QTimer::singleShot(0, &dlg, [&] {
            TfrmCidListDlg* finder = dlg.CodeFinder();
            ASSERT_TRUE(finder->isVisible());
            EXPECT_EQ(inev->CidListFilter(), clfNewEvent);
            finder->Grid()->SetFilterText("CAPTION", "smoke detector alarm");
            ASSERT_EQ(Codes(finder->Grid()), QStringList{"111"});
            finder->Grid()->Tree()->setCurrentIndex(finder->Grid()->Model()->index(0, 0));
            finder->actOK()->trigger();
        });
        dlg.CodeButton()->click();
        EXPECT_EQ(dlg.CodeEdit()->text(), "111");
        // A chosen code moves the focus on to the partition.
        EXPECT_EQ(dlg.focusWidget(), dlg.PartitionEdit());
        // Cancelled: the code stays and the focus goes back to it.
        QTimer::singleShot(0, &dlg, [&] { dlg.CodeFinder()->actClose()->trigger(); });
        dlg.CodeButton()->click();
        EXPECT_EQ(dlg.CodeEdit()->text(), "111");
        EXPECT_EQ(dlg.focusWidget(), dlg.CodeEdit());
        dlg.actOK()->trigger();
    });
    EXPECT_EQ(Field("CCODE"), "111");
    // The posted row has ST.DISPLAY set along with the chosen code.
    EXPECT_TRUE(Inputs().FieldByName("ST.DISPLAY").AsBoolean());
}

TEST_F(InputDialogTest, CodeFinderFiltersAsTypedIgnoringCaseAndChoosesByDoubleClick)
{
    TfrmCidListDlg finder(*inev);
    finder.SetCidListFilter(clfNewEvent);
    int all = 0;
    const int result = RunModal(finder, [&] {
        TGridView* grid = finder.Grid();
        QLineEdit* caption = grid->FilterEditor("CAPTION");
        ASSERT_NE(caption, nullptr);
        EXPECT_EQ(finder.focusWidget(), caption);
        all = grid->Model()->DataRowCount();
        EXPECT_EQ(all, inev->mdCidList()->RecordCount());
        const struct {
            const char* Typed;
            QStringList Codes;
        } cases[] = {
            {"SENSITIVITY", {"385", "386", "387", "388"}},   // the endings of the captions, case ignored
            {"smoke detector%sensitivity", {"385", "386"}},
            {"smoke_detector alarm", {"111"}},
            {"xyzzy", {}},
        };
        for (const auto& c : cases) {
            caption->selectAll();
            QTest::keyClicks(caption, QLatin1String(c.Typed));
            // Filtering may lag the keystrokes, so each check waits for the model's filter text to
            // equal what was typed.
            ASSERT_TRUE(PumpUntil([&] { return grid->Model()->FilterText(grid->Column("CAPTION")) == QLatin1String(c.Typed); }));
            EXPECT_EQ(Codes(grid), c.Codes) << c.Typed;
            EXPECT_EQ(finder.focusWidget(), caption) << c.Typed;   // typing goes on
        }
        // The last case matched nothing, so the grid shows the empty-text message.
        EXPECT_EQ(grid->EmptyText(), Msg("NoDataToDisplayInfoText"));
        caption->clear();
        ASSERT_TRUE(PumpUntil([&] { return grid->Model()->DataRowCount() == all; }));
        QTest::keyClicks(caption, "Smoke detector alarm");
        ASSERT_TRUE(PumpUntil([&] { return grid->Model()->DataRowCount() == 1; }));
        QTreeView* tree = grid->Tree();
        const QModelIndex row = grid->Model()->index(0, grid->Column("CAPTION"));
        // A double-click on the single remaining row chooses it and accepts the dialog.
        emit tree->doubleClicked(row);
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(finder.SelectedCidCode(), "111");

    // Showing again starts without a choice and without filter conditions; recovery codes only.
    finder.SetCidListFilter(clfRecovery);
    const int cancelled = RunModal(finder, [&] {
        EXPECT_TRUE(finder.SelectedCidCode().isEmpty());
        EXPECT_TRUE(finder.Grid()->FilterEditor("CAPTION")->text().isEmpty());
        EXPECT_EQ(finder.Grid()->Model()->DataRowCount(), inev->mdCidList()->RecordCount());
        finder.Grid()->SetFilterText("CAPTION", "smoke detector alarm restore");
        // Under the recovery filter code 111 appears with its restore caption.
        EXPECT_EQ(Codes(finder.Grid()), QStringList{"111"});
        EXPECT_EQ(finder.Grid()->Model()->index(0, finder.Grid()->Column("CAPTION")).data().toString(),
                  Msg("Cid3111"));
        // With no current row, OK ends as rejected and the choice stays empty.
        finder.Grid()->Tree()->setCurrentIndex(QModelIndex());
        finder.actOK()->trigger();   // no row chosen
    });
    EXPECT_EQ(cancelled, QDialog::Rejected);
    EXPECT_TRUE(finder.SelectedCidCode().isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Password change

class ChangePasswordTest : public MainWindowTest {
protected:
    // Opens the dialog at a level, runs `inside`, and waits for a running operation to end.
    int Change(TPasswordLevel level, const std::function<void(TfrmChangePasswordDlg&)>& inside)
    {
        // The QPointer turns null if the window deletes the dialog first, and deleting null does
        // nothing, so each Change starts with a fresh dialog.
        delete dlg.data();   // the window owns the dialogs it parents
        dlg = new TfrmChangePasswordDlg(link->DataSlot(), &Settings(), window);
        dlg->SetRequiredPasswordLevel(level);
        return RunModal(*dlg, [this, inside] { inside(*dlg); }, window);
    }
    static void Fill(TfrmChangePasswordDlg& d, const QString& current, const QString& next, const QString& confirm)
    {
        d.CurrentPasswordEdit()->setText(current);
        d.NewPasswordEdit()->setText(next);
        d.ConfirmPasswordEdit()->setText(confirm);
    }
    // Runs OK and waits until the operation ended (the dialog closed or its buttons came back).
    static bool OkAndWait(TfrmChangePasswordDlg& d)
    {
        d.actOK()->trigger();
        // An operation ends either by closing on success or by clearing Busy and enabling OK again
        // on failure; up to 15 s.
        return PumpUntil([&] { return !d.isVisible() || (!d.Busy() && d.OkButton()->isEnabled()); }, 15000);
    }
    bool Reconnect(const char* password)
    {
        window->Disconnect();
        if (!PumpUntil([&] { return !window->Connected() && !link->Connected(); }, 10000))
            return false;
        // False if the disconnect does not finish within 10 s; otherwise the login's own result.
        return ConnectAndRead(password);
    }
    QStringList RemoterEvents() const
    {
        QStringList out;
        TMemTable* events = modules->Main->mdRemoterEvents();
        // EVENT texts of the remoter events table, in table order.
        for (events->First(); !events->Eof(); events->Next())
            out << events->FieldByName("EVENT").AsString();
        return out;
    }
    QPointer<TfrmChangePasswordDlg> dlg;
    TMessageRecorder messages;
};

TEST_F(ChangePasswordTest, ASuperAdministratorChangesTheAdminPasswordWithoutTheCurrentOne)
{
    Start();
    ASSERT_TRUE(ConnectAndRead("9876"));
    ASSERT_EQ(Settings().AsInteger("ADMIN_PASSWORD_LEVEL"), 2);
    // At level 2 the current password is not asked for; the module's journal records the change as
    // PERM:APC1.
    const int result = Change(plAdmin, [&](TfrmChangePasswordDlg& d) {
        EXPECT_FALSE(d.CheckCurrentPassword());
        EXPECT_FALSE(d.CurrentPasswordEdit()->isEnabled());
        EXPECT_EQ(d.focusWidget(), d.NewPasswordEdit());
        EXPECT_EQ(d.windowTitle(), Msg("AdminPasswordChange"));
        Fill(d, QString(), "4321", "4321");
        EXPECT_TRUE(OkAndWait(d));
    });
    EXPECT_EQ(result, QDialog::Accepted) << messages.Texts().join('|').toStdString();
    EXPECT_EQ(dlg->PasswordOperationStatus(), pcsChangePasswordSuccess);
    EXPECT_TRUE(module->Journal().join('|').contains("PERM:APC1")) << module->Journal().join('|').toStdString();
    EXPECT_TRUE(messages.Shown().empty()) << messages.Texts().join('|').toStdString();

    // The new administrator password logs in; the old one no longer does.
    ASSERT_TRUE(Reconnect("4321"));
    EXPECT_EQ(Settings().AsInteger("ADMIN_PASSWORD_LEVEL"), 1);
    // Checked absent first, so its later presence can only come from the login with the old
    // password.
    ASSERT_FALSE(RemoterEvents().contains(Msg("ReAdminDenied")));
    ASSERT_TRUE(Reconnect("1234"));
    // The module's refusal came back (a level of 0 alone is also what every connect starts with).
    EXPECT_TRUE(RemoterEvents().contains(Msg("ReAdminDenied"))) << RemoterEvents().join('|').toStdString();
    EXPECT_EQ(Settings().AsInteger("ADMIN_PASSWORD_LEVEL"), 0);
    EXPECT_EQ(module->AccessLevel(), 0);
}

TEST_F(ChangePasswordTest, TheSuperAdminPasswordNeedsTheCurrentSuperAdminPassword)
{
    Start();
    ASSERT_TRUE(ConnectAndRead("9876"));
    // Changing the super administrator password always asks for the current one; the first try,
    // with the administrator password, must fail.
    const int result = Change(plSuperAdmin, [&](TfrmChangePasswordDlg& d) {
        EXPECT_TRUE(d.CheckCurrentPassword());
        EXPECT_TRUE(d.CurrentPasswordEdit()->isEnabled());
        EXPECT_EQ(d.focusWidget(), d.CurrentPasswordEdit());
        EXPECT_EQ(d.windowTitle(), Msg("SuperAdminPasswordChange"));
        // The administrator password is no super-administrator password.
        Fill(d, "1234", "5555", "5555");
        ASSERT_TRUE(OkAndWait(d));
        EXPECT_TRUE(d.isVisible());
        // The module's check failed, so the dialog stays open for another try.
        EXPECT_EQ(d.PasswordOperationStatus(), pcsCheckPasswordFailed);
        EXPECT_TRUE(messages.Contains(Msg("InvalidCurrentPassword"))) << messages.Texts().join('|').toStdString();
        EXPECT_EQ(d.NewPasswordEdit()->text(), "5555");   // left filled for another try
        d.CurrentPasswordEdit()->setText("9876");
        ASSERT_TRUE(OkAndWait(d));
    });
    EXPECT_EQ(result, QDialog::Accepted) << messages.Texts().join('|').toStdString();
    EXPECT_TRUE(module->Journal().join('|').contains("PERM:APC2"));

    ASSERT_TRUE(Reconnect("5555"));
    EXPECT_EQ(Settings().AsInteger("ADMIN_PASSWORD_LEVEL"), 2);
}

// What OK refuses before any job is queued, in its order; and who must give the current password.
TEST_F(ChangePasswordTest, RefusalsBeforeAnyJobAndTheCurrentPasswordRule)
{
    Start();
    struct TCase {
        int Login;
        TPasswordLevel Level;
        const char* Current;
        const char* New;
        const char* Confirm;
        const char* Message;
    };
    // One case for each refusal OK makes before queueing a job.
    const TCase cases[] = {
        {1, plAdmin, "", "4444", "4444", "CurrentPasswordRequired"},
        {2, plSuperAdmin, "", "4444", "4444", "CurrentPasswordRequired"},
        {2, plAdmin, "", "", "4444", "NewPasswordRequired"},
        {2, plAdmin, "", "4444", "", "NewPasswordRequired"},
        {1, plAdmin, "1234", "4444", "4445", "NewPasswordsDifferrents"},
        {2, plAdmin, "", "44", "44", "NewPasswordLengthError"},
    };
    for (const TCase& c : cases) {
        Settings().SetValue("ADMIN_PASSWORD_LEVEL", c.Login);
        messages.Clear();
        const size_t journal = module->Journal().size();
        Change(c.Level, [&](TfrmChangePasswordDlg& d) {
            // Only a super administrator changing the administrator password skips the current
            // password.
            EXPECT_EQ(d.CheckCurrentPassword(), !(c.Login == 2 && c.Level == plAdmin)) << c.Message;
            Fill(d, c.Current, c.New, c.Confirm);
            d.actOK()->trigger();
            EXPECT_TRUE(d.isVisible()) << c.Message;
            EXPECT_TRUE(d.OkButton()->isEnabled()) << c.Message;
            EXPECT_FALSE(d.Busy()) << c.Message;
        });
        EXPECT_TRUE(messages.Contains(Msg(QLatin1String(c.Message)))) << c.Message << ": " << messages.Texts().join('|').toStdString();
        // An unchanged journal size shows nothing reached the module.
        EXPECT_EQ(size_t(module->Journal().size()), journal) << c.Message;
    }
}

TEST_F(ChangePasswordTest, EditorsDropForbiddenCharactersAndWarnAboutShortPasswords)
{
    Start();
    Settings().SetValue("ADMIN_PASSWORD_LEVEL", 1);
    Change(plAdmin, [&](TfrmChangePasswordDlg& d) {
        d.CurrentPasswordEdit()->setFocus();
        QTest::keyClicks(d.CurrentPasswordEdit(), "a?b'c~d<e");
        // The current password keeps "?" but loses the apostrophe, tilde and "<".
        EXPECT_EQ(d.CurrentPasswordEdit()->text(), "a?bcde");
        QTest::keyClicks(d.NewPasswordEdit(), "x?y'z|w%v123456");
        // The new password also drops "?", "|" and "%", and stops at eight characters.
        EXPECT_EQ(d.NewPasswordEdit()->text(), "xyzwv123");   // eight at most
        d.ConfirmPasswordEdit()->setFocus();
        QTest::keyClicks(d.ConfirmPasswordEdit(), "abc");
        messages.Clear();
        Leave(d.ConfirmPasswordEdit());   // with three characters
        // The length warning on leaving may come later, so it is awaited.
        EXPECT_TRUE(PumpUntil([&] { return messages.Contains(Msg("NewPasswordLengthError")); }));
    });
}

// A whole window session (a refused password, logins at both levels, both passwords changed,
// a package saved and loaded, the directory account stored), then every file under the user's
// folders and every log line searched for each password and digest: none may be there.
TEST_F(ChangePasswordTest, AWindowSessionLeavesNoPasswordInAnyFile)
{
    const QString admin = "Kq7wZx", super = "Rt5vMn", newAdmin = "Nw3aPz", newSuper = "Jm8cLb", wrong = "Zq9xWv",
                  account = "Dp6kRwq2";
    Start(R"({"passwords": {"admin": "Kq7wZx", "superAdmin": "Rt5vMn"}})");
    QTemporaryDir packages;
    // Export and import both use this file in the temporary folder instead of a file dialog.
    window->Commands()->ChooseFile = [&](const TFileRequest&) { return packages.filePath("site.nspcfg"); };

    // The result is not checked: this login is meant to be refused.
    ConnectAndRead(wrong.toLatin1().constData());
    EXPECT_EQ(Settings().AsInteger("ADMIN_PASSWORD_LEVEL"), 0);
    ASSERT_TRUE(Reconnect(super.toLatin1().constData()));
    EXPECT_EQ(Change(plAdmin, [&](TfrmChangePasswordDlg& d) {
                  Fill(d, QString(), newAdmin, newAdmin);
                  EXPECT_TRUE(OkAndWait(d));
              }),
              QDialog::Accepted);
    EXPECT_EQ(Change(plSuperAdmin, [&](TfrmChangePasswordDlg& d) {
                  Fill(d, super, newSuper, newSuper);
                  EXPECT_TRUE(OkAndWait(d));
              }),
              QDialog::Accepted);
    ASSERT_TRUE(Reconnect(newAdmin.toLatin1().constData()));
    EXPECT_EQ(Settings().AsInteger("ADMIN_PASSWORD_LEVEL"), 1);
    ASSERT_TRUE(Reconnect(newSuper.toLatin1().constData()));
    window->Actions()->Get("actExport")->trigger();
    ASSERT_TRUE(QFile::exists(packages.filePath("site.nspcfg"))) << messages.Texts().join('|').toStdString();
    window->Actions()->Get("actImport")->trigger();
    EXPECT_TRUE(messages.Contains(Msg("LoadCfgFromFileSuccessful"))) << messages.Texts().join('|').toStdString();
    {
        TfrmWuxNextAuthParamsDlg account_dlg(&Settings(), window);
        RunModal(account_dlg, [&] {
            account_dlg.AddressEdit()->setText("directory.example.org");
            account_dlg.PortEdit()->setText("8443");
            account_dlg.CompanyEdit()->setText("Alarm Ltd");
            account_dlg.UserEdit()->setText("installer");
            account_dlg.PasswordEdit()->setText(account);
            account_dlg.ConfirmEdit()->setText(account);
            account_dlg.actOK()->trigger();
        });
    }
    EXPECT_FALSE(Settings().AsString("WUX_NEXT_PASSWORD").isEmpty());
    window->Disconnect();
    PumpUntil([&] { return !window->Connected() && !link->Connected(); }, 10000);
    // Closing stores the layouts, one of the files the scan must count.
    window->close();   // the layouts are stored

    QTemporaryDir logs;
    {
        QFile log(logs.filePath("captured.log"));
        ASSERT_TRUE(log.open(QIODevice::WriteOnly));
        // The captured log lines go into a file so ScanForSecrets searches them as it searches the
        // user folder.
        log.write(capture.Lines().join("\r\n").toUtf8());
    }
    const QMap<QString, QString> secrets{{"administrator password", admin},          {"super administrator password", super},
                                         {"new administrator password", newAdmin}, {"new super administrator password", newSuper},
                                         {"refused password", wrong},              {"directory password", account}};
    int files = 0;
    // Only the user-folder scan gets the counter, so `files` counts that folder alone.
    const QStringList hits = ScanForSecrets(inst.Root() + "/user", secrets, &files) + ScanForSecrets(logs.path(), secrets);
    EXPECT_TRUE(hits.isEmpty()) << hits.join('\n').toStdString();
    // The three files named must all have been searched.
    EXPECT_GE(files, 3);   // settings, registry, layouts
}

// ---------------------------------------------------------------------------------------------
// WUX.Next account

class WuxNextDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        inst.InstallDataFiles();
        manager = std::make_unique<TApplicationManager>(QStringLiteral("VARN"), QStringLiteral("novaSET PRO"), inst.Environment());
        settings = std::make_unique<TSettings>();
        settings->Create();
        manager->m_InitPhase = false;
    }
    void TearDown() override
    {
        settings.reset();
        manager.reset();
    }
    QString UserFile() const { return manager->UserSettingsFile(); }

    TTestInstallation inst;
    std::unique_ptr<TApplicationManager> manager;
    std::unique_ptr<TSettings> settings;
    TMessageRecorder messages;
};

TEST_F(WuxNextDialogTest, OKStoresTheAccountWithThePasswordEncrypted)
{
    const TWuxTestCertificates& certificates = TWuxTestCertificates::Get();
    ASSERT_TRUE(certificates.Ok) << certificates.Error.toStdString();
    // A non-ASCII character and a blank are part of the password, so its encryption and the file
    // encoding are both exercised.
    const QString secret = QStringLiteral("s3cr\u00e9t pass");
    {
        TfrmWuxNextAuthParamsDlg dlg(settings.get());
        const int result = RunModal(dlg, [&] {
            EXPECT_EQ(dlg.focusWidget(), dlg.AddressEdit());
            dlg.AddressEdit()->setText("directory.example.org");
            dlg.PortEdit()->setFocus();
            dlg.PortEdit()->selectAll();
            // Leaving the port with 70000 holds it to 65535, the highest TCP port.
            QTest::keyClicks(dlg.PortEdit(), "70000");   // five digits, held to 65535
            Leave(dlg.PortEdit());
            EXPECT_EQ(dlg.PortEdit()->text(), "65535");
            dlg.PortEdit()->setText("8443");
            dlg.CompanyEdit()->setText("Alarm Ltd");
            dlg.UserEdit()->setText("installer");
            dlg.PasswordEdit()->setText(secret);
            dlg.ConfirmEdit()->setText(secret + "x");
            dlg.actOK()->trigger();
            EXPECT_TRUE(dlg.isVisible());
            EXPECT_TRUE(messages.Contains(Msg("PasswordsDifferrents")));
            // The refused OK stores nothing: the host is still empty.
            EXPECT_TRUE(settings->AsString("WUX_NEXT_HOST").isEmpty());   // nothing stored yet
            dlg.ConfirmEdit()->setText(secret);
            // A CA file must hold a certificate: a key file would only show up later as an
            // untrusted directory.
            dlg.CaFileEdit()->setText(certificates.Trusted.KeyFile);
            dlg.actOK()->trigger();
            EXPECT_TRUE(dlg.isVisible());
            EXPECT_TRUE(messages.Contains(Msg("WuxNextCaFileInvalid")));
            // The refusal puts the focus on the CA file editor.
            EXPECT_EQ(dlg.focusWidget(), dlg.CaFileEdit());
            dlg.CaFileEdit()->setText(certificates.Trusted.CaFile);
            // Matching passwords and a certificate CA file: this OK is accepted.
            dlg.actOK()->trigger();
        });
        EXPECT_EQ(result, QDialog::Accepted);
    }
    // Read back from the user settings file, keyed by section and name.
    const TIniFile ini(UserFile());
    EXPECT_EQ(ini.ReadString("WUX.Next", "Host", ""), "directory.example.org");
    EXPECT_EQ(ini.ReadInteger("WUX.Next", "Port", 0), 8443);
    EXPECT_EQ(ini.ReadString("WUX.Next", "Company", ""), "Alarm Ltd");
    EXPECT_EQ(ini.ReadString("WUX.Next", "User", ""), "installer");
    EXPECT_EQ(ini.ReadString("WUX.Next", "CaFile", ""), certificates.Trusted.CaFile);
    const QString stored = ini.ReadString("WUX.Next", "Password", "");
    EXPECT_FALSE(stored.isEmpty());
    EXPECT_EQ(TEncryptionAES::DecryptPassword(stored), secret);
    const QByteArray file = TTestInstallation::ReadFile(UserFile());
    EXPECT_FALSE(file.contains(secret.toUtf8())) << "the password is never stored in the clear";
    // Not even the first four characters of the password appear in the raw file.
    EXPECT_FALSE(file.contains("s3cr")) << file.toStdString();

    // The next start reads the account back; the dialog shows it with the confirmation filled.
    settings.reset();
    settings = std::make_unique<TSettings>();
    settings->Create();
    TfrmWuxNextAuthParamsDlg again(settings.get());
    const int cancelled = RunModal(again, [&] {
        EXPECT_EQ(again.AddressEdit()->text(), "directory.example.org");
        EXPECT_EQ(again.PortEdit()->text(), "8443");
        EXPECT_EQ(again.CompanyEdit()->text(), "Alarm Ltd");
        EXPECT_EQ(again.UserEdit()->text(), "installer");
        EXPECT_EQ(again.CaFileEdit()->text(), certificates.Trusted.CaFile);
        EXPECT_EQ(again.PasswordEdit()->text(), secret);
        EXPECT_EQ(again.ConfirmEdit()->text(), secret);
        EXPECT_EQ(again.PasswordEdit()->echoMode(), QLineEdit::Password);
        // RunModal then closes without OK: the result is rejected and the file keeps the old host.
        again.AddressEdit()->setText("changed.example.org");
    });
    EXPECT_EQ(cancelled, QDialog::Rejected);
    EXPECT_EQ(TIniFile(UserFile()).ReadString("WUX.Next", "Host", ""), "directory.example.org");
}

} // namespace
