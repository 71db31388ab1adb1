// The message dialog (one at a time, word wrapping) and the progress dialog (covered display
// restored, Cancel).

#include "Base.h"
#include "MessageDlg.h"
#include "ProgressbarDlg.h"
#include "Ui.HelpText.h"
#include "UiTestSupport.h"

#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace {

// A word longer than the width stays whole; a sentence splits into lines of at most 100 characters
// joined by CRLF; a quoted span is not split; an existing CRLF is kept; a hyphen may end a line.
TEST(MessageDlg, WrapsAtBlanksAndHyphensButNeverInsideQuotesOrWords)
{
    // With no blank or hyphen to break at, WrapText gives back the 250 characters unchanged,
    // though they pass the width.
    const QString word(250, QLatin1Char('x'));
    EXPECT_EQ(TfrmMessageDlg::WrapText(word), word);

    QString sentence;
    // Fifty pieces of five characters give exactly 250, ending in a blank.
    while (sentence.size() < 250)
        sentence += QStringLiteral("word ");
    const QStringList lines = TfrmMessageDlg::WrapText(sentence).split(QStringLiteral("\r\n"));
    EXPECT_GE(lines.size(), 3);
    for (const QString& l : lines)
        EXPECT_LE(l.size(), 100) << l.toStdString();
    // Joining the lines without separators gives back the input, so a break only inserts CRLF
    // after a blank and drops nothing.
    EXPECT_EQ(lines.join(QString()), sentence);

    // The quote opens after 91 characters and the quoted part runs 26 more, so it crosses the 100
    // mark; its inner blanks must not become breaks.
    const QString quoted = QString(90, QLatin1Char('a')) + QStringLiteral(" \"") + QString(20, QLatin1Char('b'))
                           + QStringLiteral(" c d\" e");
    const QString wrapped = TfrmMessageDlg::WrapText(quoted);
    EXPECT_TRUE(wrapped.contains(QStringLiteral("\"") + QString(20, QLatin1Char('b')) + QStringLiteral(" c d\""))) << wrapped.toStdString();

    EXPECT_EQ(TfrmMessageDlg::WrapText(QStringLiteral("one\r\ntwo")), QStringLiteral("one\r\ntwo"));
    const QString hyphens = QString(95, QLatin1Char('a')) + QStringLiteral("-bbbbbbbbbbbb");
    // 95 letters plus the hyphen fill 96 characters and the whole string is 108, so the break goes
    // right after the hyphen, which stays on the first line.
    EXPECT_EQ(TfrmMessageDlg::WrapText(hyphens), QString(95, QLatin1Char('a')) + QStringLiteral("-\r\nbbbbbbbbbbbb"));
}

// The timer fires inside the first question's modal loop, so the nested calls run while it is
// showing; they return at once and leave its text, buttons and title unchanged.
TEST(MessageDlg, ASecondMessageWhileOneIsOpenIsRefusedAtOnce)
{
    QWidget parent;
    std::vector<int> nested;
    QTimer::singleShot(20, [&] {
        ASSERT_TRUE(TfrmMessageDlg::IsShowing());
        nested.push_back(TfrmMessageDlg::ShowQuestion(&parent, QStringLiteral("second question")));
        nested.push_back(TfrmMessageDlg::ShowError(&parent, QStringLiteral("an error")));
        TfrmMessageDlg* dlg = TfrmMessageDlg::Instance();
        EXPECT_EQ(dlg->Text(), QStringLiteral("first"));
        EXPECT_TRUE(dlg->YesButton()->isVisible());
        EXPECT_FALSE(dlg->OkButton()->isVisible());
        EXPECT_EQ(dlg->windowTitle(), Msg(QStringLiteral("Question")));
        dlg->YesButton()->click();
    });
    EXPECT_EQ(TfrmMessageDlg::ShowQuestion(&parent, QStringLiteral("first")), TfrmMessageDlg::mrYes);
    // Both refused calls, the question and the error alike, gave mrNo while a question was open.
    EXPECT_EQ(nested, std::vector<int>({TfrmMessageDlg::mrNo, TfrmMessageDlg::mrNo}));

    nested.clear();
    QTimer::singleShot(20, [&] {
        nested.push_back(TfrmMessageDlg::ShowQuestion(&parent, QStringLiteral("question")));
        TfrmMessageDlg* dlg = TfrmMessageDlg::Instance();
        EXPECT_FALSE(dlg->YesButton()->isVisible());
        EXPECT_TRUE(dlg->OkButton()->isVisible());
        dlg->OkButton()->click();
    });
    // OK on a warning yields mrCancel, and the question refused while the warning was open got
    // mrCancel too.
    EXPECT_EQ(TfrmMessageDlg::ShowWarning(&parent, QStringLiteral("warning")), TfrmMessageDlg::mrCancel);
    EXPECT_EQ(nested, std::vector<int>({TfrmMessageDlg::mrCancel}));
    // Instance() keeps one dialog between calls; it is dropped so the next test starts without
    // one.
    TfrmMessageDlg::DestroyInstance();
}

// Init's last two arguments are the bar's maximum and position: the read shows 12 of 40 before the
// connection display covers it.
TEST(ProgressbarDlg, AConnectionProgressOverAReadGivesTheReadBackWithItsPosition)
{
    TfrmProgressbarDlg dlg;
    dlg.Init(tmRead, QStringLiteral("Reading INCF"), true, 40, 12);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.windowTitle(), Msg(QStringLiteral("CaptionOfRead")));
    EXPECT_EQ(dlg.Bar()->maximum(), 40);
    dlg.Init(tmConnecting, QStringLiteral("Connecting"), true, 0, 0);
    // With a maximum of 0 QProgressBar shows a busy indicator instead of a fraction.
    EXPECT_EQ(dlg.Bar()->maximum(), 0) << "marquee";
    EXPECT_EQ(dlg.CoveredMode(), tmRead);
    dlg.Init(tmConnecting, QStringLiteral("Still connecting"), true, 0, 0);
    EXPECT_EQ(dlg.CoveredMode(), tmRead) << "a connection display is never the covered one";
    // The first call brings back the covered read; nothing is covered after that, so the next call
    // hides the dialog.
    dlg.HideAndRestoreOld();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.TransferMode(), tmRead);
    EXPECT_EQ(dlg.Message(), QStringLiteral("Reading INCF"));
    EXPECT_EQ(dlg.Bar()->value(), 12);
    dlg.HideAndRestoreOld();
    EXPECT_FALSE(dlg.isVisible());
}

// Clicking the close button hides the dialog and sends Canceled exactly once, with the write mode
// it was showing.
TEST(ProgressbarDlg, CancelIsOfferedButNeverWhileDisconnectingAndReportsTheMode)
{
    TfrmProgressbarDlg dlg;
    std::vector<TTransferMode> canceled;
    QObject::connect(&dlg, &TfrmProgressbarDlg::Canceled, [&](TTransferMode m) { canceled.push_back(m); });
    dlg.Init(tmDisconnecting, QStringLiteral("Bye"), true, 0, 0);
    EXPECT_FALSE(dlg.CancelEnabled());
    dlg.Init(tmWrite, QStringLiteral("Writing"), true, 10, 1);
    EXPECT_TRUE(dlg.CancelEnabled());
    dlg.CloseButton()->click();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(canceled, std::vector<TTransferMode>({tmWrite}));
}

TEST(HelpText, RtfParagraphsBoldAndEscapesBecomeHtml)
{
    // The font table, a bold title with a size, escaped braces, a hex-escaped character and a bold
    // run switched off with \b0 cover the RTF the converter handles here.
    const QString html = HelpTextToHtml(QByteArray(
        "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\b\\fs28 Title}\\par Plain \\{x\\} caf\\'e9 \\b bold\\b0  end\\par}"));
    QTextDocument doc;
    doc.setHtml(html);
    EXPECT_EQ(doc.toPlainText().trimmed(), QString::fromUtf8("Title\nPlain {x} caf\u00e9 bold end"))
        << html.toStdString();
    // The title's bold may come out as a plain <b> or as <b> around a span carrying its size, so
    // either form passes.
    EXPECT_TRUE(html.contains("<b>Title</b>") || html.contains("<b><span")) << html.toStdString();
    EXPECT_TRUE(html.contains("<b>bold</b>")) << html.toStdString();
    EXPECT_FALSE(html.contains("Arial"));
    // Text that is not RTF is only HTML-escaped.
    EXPECT_EQ(HelpTextToHtml("a < b"), "a &lt; b");
}

// The lock is tied to its key: another key neither takes nor releases it, and the parent widget's
// updates stay off until the owner unlocks.
TEST(BaseForm, PaintingLockBelongsToItsOwner)
{
    QWidget w;
    TfrmBase form(&w);
    EXPECT_TRUE(form.LockPainting(7));
    EXPECT_FALSE(form.LockPainting(8));
    EXPECT_FALSE(form.UnlockPainting(8));
    EXPECT_FALSE(w.updatesEnabled());
    EXPECT_TRUE(form.UnlockPainting(7));
    EXPECT_TRUE(w.updatesEnabled());
}

TEST(BaseForm, NumberValidationClampsWithoutComplaint)
{
    // Out-of-range input is held to the nearer bound: 30 becomes 60 and 700 becomes 600.
    EXPECT_EQ(TfrmBase::ValidateNumber(QStringLiteral("30"), 60, 600), 60);
    EXPECT_EQ(TfrmBase::ValidateNumber(QStringLiteral("700"), 60, 600), 600);
    // An empty text gives 0 with these bounds.
    EXPECT_EQ(TfrmBase::ValidateNumber(QString(), 0, 65535), 0);
    EXPECT_EQ(TfrmBase::ValidateNumber(QStringLiteral("120"), 60, 600), 120);
    QLineEdit edit;
    TfrmBase::FilterNumberKeys(&edit);
    edit.setFocus();
    // Only digits get through: signs, points, commas and exponent letters are dropped.
    QTest::keyClicks(&edit, QStringLiteral("1-2.3e4,5E"));
    EXPECT_EQ(edit.text(), QStringLiteral("12345"));
}

TEST(BaseForm, LayoutGroupCaptionsArePaddedAndFold)
{
    QWidget root;
    auto* group = new TLayoutGroup(QStringLiteral("GroupGeneral"), true, &root);
    auto* child = new QLineEdit(group);
    // Widgets report isVisible only once their window is shown, so the root is shown before
    // folding is checked.
    root.show();
    EXPECT_EQ(group->title(), QStringLiteral(" ") + Msg(QStringLiteral("GroupGeneral")) + QStringLiteral(" "));
    group->SetFolded(true);
    EXPECT_FALSE(child->isVisible());
    group->SetFolded(false);
    EXPECT_TRUE(child->isVisible());
    // A caption that already carries its blanks is not padded a second time.
    EXPECT_EQ(TLayoutGroup::PaddedCaption(QStringLiteral(" x ")), QStringLiteral(" x "));
}

} // namespace
