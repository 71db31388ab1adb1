// The live plot of signal level and supply voltage: what it keeps, what it draws and when.

#include "Main.StatusPlot.h"
#include "QtWidgetTestApplication.h"
#include "StatusDM.h"

#include <QLineSeries>
#include <QChart>
#include <gtest/gtest.h>

namespace {

// Registers the application environment with gtest, which owns it and sets it up before any test
// runs, so that widgets can be created here.
const ::testing::Environment* const g_App = ::testing::AddGlobalTestEnvironment(new TQtWidgetTestApplication);

const QDateTime kT0 = QDateTime::fromString(QStringLiteral("2026-12-12T10:00:00"), Qt::ISODate);
// At gives the moment a given number of seconds after kT0, and Ms gives that moment in
// milliseconds since the epoch, which is the x value the plot stores.
QDateTime At(int seconds) { return kT0.addSecs(seconds); }
double Ms(int seconds) { return double(At(seconds).toMSecsSinceEpoch()); }

TEST(StatusPlot, ChangesBecomeStepsInPlottedUnits)
{
    TStatusPlot plot(nullptr);
    // RFP goes 3 at 0s, 3 again at 5s (ignored) and 4 at 10s, then an empty value at 25s adds
    // nothing, so three points remain: (0,3), (10,3), (10,4).
    plot.AddValue("RFP", "3", At(0));
    plot.AddValue("PWR", "12300", At(0));
    plot.AddValue("RFP", "3", At(5));        // no change, no point
    plot.AddValue("RFP", "4", At(10));
    plot.AddValue("PWR", "11850", At(20));
    plot.AddValue("GSMP", "Telekom", At(20)); // not plotted
    plot.AddValue("PWR", "n/a", At(25));     // unreadable
    plot.AddValue("RFP", "", At(25));

    const QList<QPointF> rfp = plot.Points("RFP");
    ASSERT_EQ(rfp.size(), 3);
    EXPECT_EQ(rfp[0], QPointF(Ms(0), 3));
    EXPECT_EQ(rfp[1], QPointF(Ms(10), 3));   // the old level holds until the change
    EXPECT_EQ(rfp[2], QPointF(Ms(10), 4));
    const QList<QPointF> pwr = plot.Points("PWR");
    ASSERT_EQ(pwr.size(), 3);
    // 12300 is plotted as 12.3, so PWR is divided by 1000; the unreadable "n/a" adds no point,
    // leaving three.
    EXPECT_DOUBLE_EQ(pwr[0].y(), 12.3);
    EXPECT_DOUBLE_EQ(pwr[2].y(), 11.85);
    // A trace that never received a value gives an empty list rather than failing.
    EXPECT_TRUE(plot.Points("RFP1").isEmpty());
    EXPECT_TRUE(plot.Points("GSMP").isEmpty());

    plot.Clear();
    EXPECT_TRUE(plot.Points("RFP").isEmpty());
    EXPECT_TRUE(plot.Points("PWR").isEmpty());
}

TEST(StatusPlot, KeepsABoundedNumberOfPointsDroppingTheOldest)
{
    TStatusPlot plot(nullptr);
    // The values alternate, so every call after the first adds two points: 1 + 2*(N-1) in all,
    // more than the limit, so the oldest are dropped and the first kept x is later than 0s.
    const int changes = TStatusPlot::MaxPointsPerTrace;   // two points a change after the first
    for (int i = 0; i < changes; ++i)
        plot.AddValue("PWR", QString::number(12000 + (i % 2) * 100), At(i));
    const QList<QPointF> pwr = plot.Points("PWR");
    ASSERT_EQ(pwr.size(), TStatusPlot::MaxPointsPerTrace);
    EXPECT_EQ(pwr.last().x(), Ms(changes - 1));
    EXPECT_GT(pwr.first().x(), Ms(0));
}

TEST(StatusPlot, DrawsOnlyWhileShownAndCatchesUpWhenShownAgain)
{
    TStatusPlot plot(nullptr);
    plot.resize(400, 250);
    plot.AddValue("RFP", "2", At(0));
    plot.AddValue("RFP", "3", At(1));
    // Never shown: the trace has its legend entry but no point is drawn.
    QLineSeries* rfp = plot.Series("RFP");
    ASSERT_NE(rfp, nullptr);
    EXPECT_EQ(rfp->count(), 0);
    EXPECT_EQ(plot.Chart()->series().size(), 1);

    plot.show();
    // The three stored points plus one at the current time that holds the last level, 3.
    EXPECT_EQ(rfp->count(), 3 + 1);   // the steps and the value holding until now
    EXPECT_EQ(plot.Series("PWR"), nullptr);   // a trace appears with its first value
    EXPECT_EQ(plot.Series("RFP1"), nullptr);

    plot.AddValue("RFP1", "5", At(2));
    ASSERT_NE(plot.Series("RFP1"), nullptr);
    EXPECT_EQ(plot.Series("RFP1")->count(), 1 + 1);

    plot.hide();
    plot.AddValue("RFP", "1", At(3));
    // While hidden the stored points still grow, but the series is not updated until the plot is
    // shown again.
    EXPECT_EQ(rfp->count(), 3 + 1) << "a hidden plot draws nothing";
    plot.show();
    // Stored points are now (0,2), (1,2), (1,3), (3,3), (3,1), with the holding point added after
    // them.
    EXPECT_EQ(rfp->count(), 5 + 1);
    EXPECT_EQ(rfp->at(4), QPointF(Ms(3), 1));
}

TEST(StatusPlot, FollowsTheStatusModule)
{
    TdmStatus status;
    status.Localize();
    status.Init();
    TStatusPlot plot(&status);
    // The plot is built with the status module, so a snapshot applied to that module alone gives
    // each trace its first point.
    status.ApplySnapshot(QStringLiteral(
        "REM:STS1=<3><2026-12-12 10:20:30><V1.00.0.41><0><0><1><1><2><1><89361100000012345678><3600><12300>"
        "<E-UTRAN><Telekom HU><NSP00A7F3C2><NovaSet PRO LTE><1><9,0><4,12><1>"));
    ASSERT_EQ(plot.Points("RFP").size(), 1);
    EXPECT_EQ(plot.Points("RFP")[0].y(), 3);
    ASSERT_EQ(plot.Points("PWR").size(), 1);
    EXPECT_DOUBLE_EQ(plot.Points("PWR")[0].y(), 12.3);

    // A STATE message that changes RFP from 3 to 1 adds the held level and the new one, three
    // points in all.
    status.ReceiveModuleStatusInformation(QStringLiteral("STATE"), QStringLiteral("{RFP=1}"));
    ASSERT_EQ(plot.Points("RFP").size(), 3);
    EXPECT_EQ(plot.Points("RFP").last().y(), 1);
}

} // namespace
