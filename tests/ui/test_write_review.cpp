// The review before writing, from the window's Write command to the simulated module: Cancel
// sends nothing, Write sends what the review listed, an undo in the dialog takes its change
// away, the settings flag skips the review, and nothing to write is said and not written.

#include "GridView.h"
#include "FieldEdit.h"
#include "IncfDM.h"
#include "Page.Editors.h"
#include "UiTestSupport.h"
#include "WriteReviewDlg.h"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

// Runs the given steps on the review dialog once it shows (polling like the message recorder).
class TReviewAnswerer : public QObject {
public:
    // Polls every 5 ms for the active modal widget. Because it is driven by a timer, the polling
    // also runs inside a dialog's own event loop. The steps run on the first visible
    // TfrmWriteReviewDlg it finds. The timer is a member, so polling ends when the answerer is
    // destroyed.
    explicit TReviewAnswerer(std::function<void(TfrmWriteReviewDlg&)> steps) : m_Steps(std::move(steps))
    {
        m_Timer.setInterval(5);
        QObject::connect(&m_Timer, &QTimer::timeout, this, [this] {
            auto* dlg = qobject_cast<TfrmWriteReviewDlg*>(QApplication::activeModalWidget());
            // m_Done is set before the steps run. Steps that pump events, such as the
            // processEvents call in the undo test, then cannot re-enter this slot and run the
            // steps a second time.
            if (!dlg || !dlg->isVisible() || m_Done)
                return;
            m_Done = true;
            m_Steps(*dlg);
        });
        m_Timer.start();
    }
    // True once the steps have started, which means a review dialog did appear. The flag-off and
    // nothing-to-write tests use it to prove the dialog never showed.
    bool Shown() const { return m_Done; }

private:
    std::function<void(TfrmWriteReviewDlg&)> m_Steps;
    QTimer m_Timer;
    bool m_Done = false;
};

class WriteReviewTest : public MainWindowTest {
protected:
    // Every test starts connected and read, with the review turned on. The module's journal is
    // cleared so that only commands sent by the write under test are counted.
    void SetUp() override
    {
        Start();
        ASSERT_TRUE(ConnectAndRead());
        Settings().SetValue("REVIEW_BEFORE_WRITE", true);
        module->ClearJournal();
    }
    void Rename(const char* uid, const char* name)
    {
        TMemTable* incf = modules->Incf->mdIncf();
        ASSERT_TRUE(incf->Locate("UID", uid));
        incf->Edit();
        incf->FieldByName("NAME").SetAsString(name);
        modules->Incf->PostIncf(ssModified);
    }
    // Waits up to 20000 ms until the read/write status is back to 0, the data slot has no job, the
    // window is enabled and no modal widget is open. It returns PumpUntil's result, so callers can
    // assert that the write finished.
    bool Settled()
    {
        return PumpUntil([&] {
            return Settings().AsInteger("READ_WRITE_OPERATION_STATUS") == 0 && !link->DataSlot()->HasJob()
                   && !window->Disabled() && !QApplication::activeModalWidget();
        }, 20000);
    }
    // The module's journal holds each command after TSimModule::Redact. The preview's commands go
    // through the same function before being compared with it.
    static QStringList Redacted(const QStringList& commands)
    {
        QStringList out;
        for (const QString& c : commands)
            out << TSimModule::Redact(c);
        return out;
    }
};

TEST_F(WriteReviewTest, CancelWritesNothingAndKeepsTheChanges)
{
    Rename("INCF000002", "Back window");
    QStringList shown;
    TReviewAnswerer answer([&](TfrmWriteReviewDlg& dlg) {
        shown = dlg.Preview().Commands();
        // A single renamed row with no loaded package is expected to give a per-row review without
        // the full-rewrite notice.
        EXPECT_FALSE(dlg.FullRewriteNotice()->isVisible());
        EXPECT_EQ(dlg.mdReview()->RecordCount(), 1);
        EXPECT_TRUE(dlg.actWrite()->isEnabled());
        dlg.CloseButton()->click();
    });
    window->Write();
    ASSERT_TRUE(Settled());
    EXPECT_TRUE(answer.Shown());
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].contains("Back window"));
    EXPECT_TRUE(module->Journal().isEmpty()) << module->Journal().join('\n').toStdString();
    // Closing the dialog must leave the rename pending, so it can still be written later.
    EXPECT_TRUE(modules->Main->HasModifications());
}

TEST_F(WriteReviewTest, WriteSendsExactlyWhatTheReviewListed)
{
    Rename("INCF000002", "Back window");
    Rename("INCF000003", "Cellar");
    QStringList shown;
    TReviewAnswerer answer([&](TfrmWriteReviewDlg& dlg) {
        shown = dlg.Preview().Commands();
        // The text shown to the user must be exactly the preview's commands, one per line.
        EXPECT_EQ(dlg.CommandsView()->toPlainText(), shown.join('\n'));
        dlg.actWrite()->trigger();
    });
    window->Write();
    ASSERT_TRUE(Settled());
    ASSERT_EQ(shown.size(), 2);
    // Equality also checks order: the module receives the same commands in the same sequence as
    // the review listed them.
    EXPECT_EQ(module->Journal(), Redacted(shown));
    EXPECT_FALSE(modules->Main->HasModifications());
}

TEST_F(WriteReviewTest, AKeyRightAfterTheReviewsWriteChangesNothingAndAddsNothingToTheWrite)
{
    window->ShowPage(pgGeneral);
    QComboBox* zone = nullptr;
    // Finds the combo box bound to the time-zone field among the General page's bound editors. It
    // stays null if no editor is bound to that field.
    for (TBoundEditor* e : static_cast<TSettingsPageBase*>(window->PageWidget(pgGeneral))->BoundEditors())
        if (e->BoundField() == QLatin1String("SYS:DATE.TZI"))
            zone = dynamic_cast<QComboBox*>(e);
    ASSERT_NE(zone, nullptr);
    // More than two entries guarantees that Key_Down would visibly move the selection if the key
    // got through.
    ASSERT_GT(zone->count(), 2);
    const int before = zone->currentIndex();
    // Focus the list by clicking it, then close the list it opens.
    QTest::mouseClick(zone, Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([&] { return QApplication::activePopupWidget() != nullptr; }, 10000));
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
    ASSERT_TRUE(PumpUntil([&] { return zone->hasFocus() && !QApplication::activePopupWidget(); }, 10000));
    ASSERT_EQ(zone->currentIndex(), before);

    Rename("INCF000002", "Back window");
    QStringList shown;
    TReviewAnswerer answer([&](TfrmWriteReviewDlg& dlg) {
        shown = dlg.Preview().Commands();
        dlg.actWrite()->trigger();
    });
    // Write returns as soon as the review is answered. The key below is sent before the write has
    // settled.
    ASSERT_TRUE(window->Write());
    // The person's next key comes before the write's progress has shown: the time zone list
    // it would move is held with the rest of the window.
    QTest::keyClick(zone, Qt::Key_Down);
    ASSERT_TRUE(Settled());
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(module->Journal().join('\n').toStdString(), Redacted(shown).join('\n').toStdString());
    // The unchanged index shows the key reached no editor. The journal check above shows it added
    // no command either.
    EXPECT_EQ(zone->currentIndex(), before);
    EXPECT_FALSE(modules->Main->HasModifications());
}

TEST_F(WriteReviewTest, UndoInTheDialogTakesTheChangeAwayByKeyboard)
{
    Rename("INCF000002", "Back window");
    Rename("INCF000003", "Cellar");
    // The module's stored name for the third INCF row before any write. It is used later to show
    // the undone rename never reached the module and was restored locally.
    const QString cellar = module->Rows("INCF")[2].value(2);
    TReviewAnswerer answer([&](TfrmWriteReviewDlg& dlg) {
        // The cursor on the second change, then Ctrl+Z.
        TMemTable* rows = dlg.mdReview();
        ASSERT_EQ(rows->RecordCount(), 2);
        // Review rows are labelled as the UID followed by the new name in brackets. Locate moves
        // the table's cursor, which the undo acts on.
        ASSERT_TRUE(rows->Locate("ROW", "INCF000003 (Cellar)"));
        dlg.activateWindow();
        dlg.Grid()->Tree()->setFocus();
        // Lets the focus change take effect before the key is sent, so Ctrl+Z is handled by the
        // tree.
        QApplication::processEvents();
        QTest::keyClick(dlg.Grid()->Tree(), Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(dlg.Preview().Lines().size(), 1);
        EXPECT_EQ(rows->RecordCount(), 1);
        dlg.actWrite()->trigger();
    });
    window->Write();
    ASSERT_TRUE(Settled());
    ASSERT_EQ(module->Journal().size(), 1) << module->Journal().join('\n').toStdString();
    EXPECT_TRUE(module->Journal()[0].contains("Back window"));
    // The module still holds the old name, so the undone rename was not sent.
    EXPECT_EQ(module->Rows("INCF")[2].value(2), cellar);
    TMemTable* incf = modules->Incf->mdIncf();
    ASSERT_TRUE(incf->Locate("UID", "INCF000003"));
    // The undo also reverted the local table to the module's value.
    EXPECT_EQ(incf->FieldByName("NAME").AsString(), cellar);
}

TEST_F(WriteReviewTest, UndoAllLeavesNothingToWriteAndWriteDisabled)
{
    Rename("INCF000002", "Back window");
    TReviewAnswerer answer([&](TfrmWriteReviewDlg& dlg) {
        dlg.actUndoAll()->trigger();
        EXPECT_TRUE(dlg.Preview().IsEmpty());
        EXPECT_FALSE(dlg.actWrite()->isEnabled());
        EXPECT_FALSE(dlg.actUndoAll()->isEnabled());
        dlg.CloseButton()->click();
    });
    window->Write();
    ASSERT_TRUE(Settled());
    EXPECT_TRUE(module->Journal().isEmpty());
    // Undoing everything in the dialog also clears the main modification state, not just the
    // preview.
    EXPECT_FALSE(modules->Main->HasModifications());
}

TEST_F(WriteReviewTest, TheFlagOffWritesWithoutTheDialogAndTheBoxTurnsItOff)
{
    Rename("INCF000002", "Back window");
    TReviewAnswerer answer([&](TfrmWriteReviewDlg& dlg) {
        // Unchecking the box turns the setting off even though the dialog is closed without
        // writing.
        dlg.AlwaysReviewBox()->setChecked(false);
        dlg.CloseButton()->click();
    });
    window->Write();
    ASSERT_TRUE(Settled());
    EXPECT_FALSE(Settings().AsBoolean("REVIEW_BEFORE_WRITE"));
    EXPECT_TRUE(module->Journal().isEmpty());

    TReviewAnswerer never([](TfrmWriteReviewDlg& dlg) { dlg.CloseButton()->click(); });
    // The rename kept by the earlier close is still pending. With the flag off, this Write sends
    // it directly.
    window->Write();
    ASSERT_TRUE(Settled());
    EXPECT_FALSE(never.Shown());
    EXPECT_FALSE(module->Journal().filter("Back window").isEmpty()) << module->Journal().join('\n').toStdString();
}

TEST_F(WriteReviewTest, NothingToWriteIsSaidAndNothingIsSent)
{
    TMessageRecorder messages;
    TReviewAnswerer answer([](TfrmWriteReviewDlg& dlg) { dlg.CloseButton()->click(); });
    window->Write();
    // With nothing changed since SetUp, a message is expected instead of the dialog. The test
    // waits for it before waiting for the window to settle.
    ASSERT_TRUE(PumpUntil([&] { return !messages.Shown().empty(); }));
    ASSERT_TRUE(Settled());
    EXPECT_FALSE(answer.Shown());
    EXPECT_TRUE(messages.Contains(Msg("WriteReviewNothing"))) << messages.Texts().join('|').toStdString();
    EXPECT_TRUE(module->Journal().isEmpty());
}

TEST_F(WriteReviewTest, ALoadedPackageShowsTheFullRewriteNotice)
{
    QTemporaryDir dir;
    // Saving and reloading the configuration as a package puts the model into the state that is
    // written as a whole.
    ASSERT_TRUE(modules->Main->SaveCfgToFile(dir.filePath("c.nspcfg")));
    ASSERT_EQ(modules->Main->LoadCfgFromFile(dir.filePath("c.nspcfg")), 0);
    TReviewAnswerer answer([&](TfrmWriteReviewDlg& dlg) {
        EXPECT_TRUE(dlg.FullRewriteNotice()->isVisible());
        // In that state no individual change can be undone, so both undo actions are disabled.
        EXPECT_FALSE(dlg.actUndo()->isEnabled());
        EXPECT_FALSE(dlg.actUndoAll()->isEnabled());
        dlg.CloseButton()->click();
    });
    window->Write();
    ASSERT_TRUE(Settled());
    EXPECT_TRUE(answer.Shown());
    EXPECT_TRUE(module->Journal().isEmpty());
}

} // namespace
