// The code finder's wildcard filter and the QR pictures, read back by an independent decoder.

#include "Common.Messages.h"
#include "Common.QRCode.h"
#include "GridView.h"
#include "UiTestSupport.h"
#include "ZbarDecode.h"

#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(WildcardFilter, ConditionOfTypedText)
{
    struct TCase {
        const char* Typed;
        bool Text;
        bool Like;
        const char* Value;
    };
    // A text column gets a leading % and LIKE, so "alarm" matches endings, and a typed % keeps its
    // place ("%" becomes "%%"). A number column keeps the typed value and uses LIKE only when it
    // holds a wildcard, as "1_" does.
    for (const TCase& c : {TCase{"alarm", true, true, "%alarm"}, TCase{"al%", true, true, "%al%"},
                           TCase{"%", true, true, "%%"}, TCase{"12", false, false, "12"}, TCase{"1_", false, true, "1_"}}) {
        SCOPED_TRACE(c.Typed);
        const TGridModel::TFilterCondition cond = TGridModel::WildcardCondition(c.Typed, c.Text);
        EXPECT_EQ(cond.Like, c.Like);
        EXPECT_EQ(cond.Value, c.Value);
    }
    // Without LIKE the value must be equal: "123" is not "12".
    EXPECT_TRUE(TGridModel::ConditionMatches("12", {false, "12"}));
    EXPECT_FALSE(TGridModel::ConditionMatches("123", {false, "12"}));
}

class WildcardGridTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        table.AddField("CODE", TFieldType::ftInteger);
        table.AddField("CAPTION", TFieldType::ftString, 100);
        table.Open();
        // The six codes run from 100 to 105, so Panic is 103.
        int code = 100;
        for (const char* caption : {"Fire alarm", "Burglary alarm", "Alarm restore", "Panic", "Low battery", "Medical alarm"}) {
            table.Append();
            table.FieldByName("CODE").SetAsInteger(code++);
            table.FieldByName("CAPTION").SetAsString(caption);
            table.Post();
        }
        grid = std::make_unique<TGridView>("tvCodes", &table);
        grid->SetColumns({{"CODE", "ColCidCode", 60}, {"CAPTION", "ColName", 200}});
        grid->SetFilterRow(true);
        grid->SetWildcardFilter(true);
    }
    // Reads the CAPTION column of the rows that the filtered model shows, in the model's order.
    QStringList Shown() const
    {
        QStringList out;
        for (int r = 0; r < grid->Model()->rowCount(); ++r)
            out << grid->Model()->index(r, grid->Column("CAPTION")).data().toString();
        return out;
    }
    TMemTable table{"mdCodes"};
    std::unique_ptr<TGridView> grid;
};

TEST_F(WildcardGridTest, TypedTextMatchesCaptionEndingsIgnoringCase)
{
    struct TCase {
        const char* Typed;
        QStringList Shown;
    };
    const QStringList all = {"Fire alarm", "Burglary alarm", "Alarm restore", "Panic", "Low battery", "Medical alarm"};
    // "ALARM" becomes "%ALARM" and ignores case, so "Alarm restore" fails because it does not end
    // with alarm. "b%y" becomes "%b%y", which only "Low battery" matches. "pan" needs an ending
    // and matches nothing, and empty text removes the filter.
    for (const TCase& c : {TCase{"ALARM", {"Fire alarm", "Burglary alarm", "Medical alarm"}},
                           TCase{"alarm%", {"Fire alarm", "Burglary alarm", "Alarm restore", "Medical alarm"}},
                           TCase{"b%y", {"Low battery"}},
                           TCase{"%", all},
                           TCase{"panic", {"Panic"}},
                           TCase{"pan", {}},
                           TCase{"", all}}) {
        SCOPED_TRACE(c.Typed);
        grid->SetFilterText("CAPTION", c.Typed);
        EXPECT_EQ(Shown(), c.Shown);
    }
    // The number column compares the whole value.
    grid->SetFilterText("CODE", "103");
    EXPECT_EQ(Shown(), QStringList({"Panic"}));
    // "10" equals no whole code, so the grid is empty and shows the no-data text.
    grid->SetFilterText("CODE", "10");
    EXPECT_TRUE(Shown().isEmpty());
    EXPECT_EQ(grid->EmptyText(), Msg("NoDataToDisplayInfoText"));
    grid->SetFilterText("CODE", "");
    EXPECT_EQ(Shown(), all);
}

TEST_F(WildcardGridTest, TypingInTheFilterRowAppliesAtOnceAndKeepsTheFocus)
{
    grid->show();
    QLineEdit* editor = grid->FilterEditor("CAPTION");
    ASSERT_NE(editor, nullptr);
    editor->setFocus();
    QTest::keyClicks(editor, "battery");
    // The typed keys reach the filter through events, so the test waits up to 2 s for the rows to
    // change.
    ASSERT_TRUE(PumpUntil([&] { return Shown() == QStringList({"Low battery"}); }, 2000)) << Shown().join('|').toStdString();
    // Focus can only be checked when the grid's window is active, since the offscreen platform may
    // leave none active.
    EXPECT_TRUE(editor->hasFocus() || !grid->isActiveWindow());
    editor->clear();
    ASSERT_TRUE(PumpUntil([&] { return Shown().size() == 6; }, 2000));
}

TEST(QRCode, PicturesDecodeToExactlyTheirTexts)
{
    if (!ZbarAvailable())
        GTEST_SKIP() << "zbarimg is not installed";
    QTemporaryDir dir;
    const QStringList texts = {"A,P,I", "relay.example.net,7000,0A1B2C3D4E5F", "E0:1A:22:33:44:5F", "Árvíztűrő,5,ü"};
    int n = 0;
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        const QImage qr = TQRCodeGenerator::GenerateQRCode(text);
        ASSERT_FALSE(qr.isNull());
        // One pixel per module with a quiet zone of four: version 1 is 21 modules.
        EXPECT_EQ(qr.width(), qr.height());
        // A symbol has 17 + 4*version modules, and the default picture adds four modules on each
        // side. For version 1 that is 21 + 8 = 29, and 29 - 8 - 17 = 4.
        EXPECT_EQ((qr.width() - 8 - 17) % 4, 0);
        // (3,3) lies in the white margin and (4,4) is the first dark module of the corner finder
        // pattern.
        EXPECT_EQ(qr.pixel(3, 3), qRgb(255, 255, 255));
        EXPECT_EQ(qr.pixel(4, 4), qRgb(0, 0, 0));
        for (const char* suffix : {"bmp", "png"}) {
            const QString file = dir.filePath(QString("qr%1.%2").arg(n).arg(suffix));
            ASSERT_TRUE(TQRCodeGenerator::SavePicture(qr, file));
            // Each file is saved at 500x500 and read back by zbar, which must return exactly the
            // text that was encoded.
            EXPECT_EQ(QImage(file).size(), QSize(500, 500)) << suffix;
            EXPECT_EQ(ZbarDecode(file), text) << suffix;
        }
        ++n;
    }
    // The smallest version: a short text fits version 1 (21 modules).
    EXPECT_EQ(TQRCodeGenerator::GenerateQRCode("A,P,I").width(), 21 + 8);
    // With 0 as the second argument the picture is 21 wide, so the four-module margin is left out.
    EXPECT_EQ(TQRCodeGenerator::GenerateQRCode("A,P,I", 0).width(), 21);
    // An empty text draws nothing.
    QImage image(10, 10, QImage::Format_RGB32);
    // The overload that fills an image returns false for empty text and leaves the image null.
    EXPECT_FALSE(TQRCodeGenerator::GenerateQRCode(QString(), image));
    EXPECT_TRUE(image.isNull());
    // A drawing of the modules for the SVG filter.
    const QString svg = dir.filePath("qr.svg");
    ASSERT_TRUE(TQRCodeGenerator::SavePicture(TQRCodeGenerator::GenerateQRCode("A,P,I"), svg));
    QFile f(svg);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // An .svg file name gives SVG markup rather than pixels.
    EXPECT_TRUE(f.readAll().contains("<svg"));
    // A null image cannot be saved.
    EXPECT_FALSE(TQRCodeGenerator::SavePicture(QImage(), dir.filePath("none.bmp")));
}

} // namespace
