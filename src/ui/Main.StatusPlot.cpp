/*
 * Keeps a step-shaped history of three status values and draws it as a line chart over a time
 * axis. RFP and RFP1 go on the left level axis; PWR, divided by 1000, goes on the right supply
 * axis. Status changes enter AddValue, which parses the value, stores it as stored points of its
 * trace, puts the trace's series on the chart at its first point and marks the chart stale.
 * Synchronise copies the stored points into the series only while the widget is visible. While
 * shown, a one-second timer runs MoveTail, which drags each series' last point along to the
 * present. Every path ends in UpdateRanges. m_StartMs holds the session's earliest timestamp until
 * Clear resets it.
 */
#include "Main.StatusPlot.h"

#include "Common.Messages.h"
#include "StatusDM.h"

#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QPen>
#include <QTimer>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {
// 60,000 ms: UpdateRanges never lets the time axis span less than this from the session start.
constexpr qint64 kMinimumSpanMs = 60 * 1000;   // a fresh session still shows a minute
}

TStatusPlot::TStatusPlot(TdmStatus* status, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("StatusPlot"));
    struct TDef {
        const char* Key;
        bool Volts;
        QColor Colour;
    };
    // Three traces in a fixed order; the one with Volts set is the one UpdateRanges picks for the
    // supply axis, and the others widen the level axis.
    for (const TDef& d : {TDef{"RFP", false, QColor(0x1f, 0x6f, 0xc5)}, TDef{"RFP1", false, QColor(0x2a, 0x9d, 0x8f)},
                          TDef{"PWR", true, QColor(0xe0, 0x7b, 0x18)}}) {
        auto trace = std::make_unique<TTrace>();
        trace->Key = QLatin1String(d.Key);
        trace->Volts = d.Volts;
        // Off the chart (and out of the legend) until the trace has a point; the chart takes
        // it over then.
        trace->Series = new QLineSeries(this);
        QPen pen(d.Colour);
        pen.setWidthF(2.0);
        trace->Series->setPen(pen);
        m_Traces.push_back(std::move(trace));
    }

    // Created without a parent; the QChartView constructor below takes ownership of it.
    m_Chart = new QChart();
    m_Chart->legend()->setAlignment(Qt::AlignBottom);
    m_Chart->setMargins(QMargins(4, 4, 4, 4));
    m_Chart->setBackgroundRoundness(0);
    m_Time = new QDateTimeAxis(m_Chart);
    m_Time->setFormat(QStringLiteral("HH:mm:ss"));
    m_Time->setTickCount(5);
    m_Level = new QValueAxis(m_Chart);
    // Initial ranges: level 0 to 5, supply 0 to 15 volts; UpdateRanges widens the level axis and
    // replaces the supply range once PWR has points.
    m_Level->setRange(0, 5);
    m_Level->setTickCount(6);
    m_Level->setLabelFormat(QStringLiteral("%d"));
    m_Supply = new QValueAxis(m_Chart);
    m_Supply->setRange(0, 15);
    m_Supply->setLabelFormat(QStringLiteral("%.1f"));
    m_Chart->addAxis(m_Time, Qt::AlignBottom);
    m_Chart->addAxis(m_Level, Qt::AlignLeft);
    m_Chart->addAxis(m_Supply, Qt::AlignRight);

    m_View = new QChartView(m_Chart, this);
    m_View->setRenderHint(QPainter::Antialiasing);
    m_View->setMinimumHeight(160);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_View);

    // Created stopped; showEvent starts it and hideEvent stops it.
    m_Tail = new QTimer(this);
    m_Tail->setInterval(TailIntervalMs);
    connect(m_Tail, &QTimer::timeout, this, &TStatusPlot::MoveTail);

    // Names are set before any series can reach the legend.
    Localize();
    // With a null status the plot gets values only through direct AddValue calls.
    if (status)
        connect(status, &TdmStatus::StatusValueChanged, this,
                [this](const QString& key, const QString& value) { AddValue(key, value); });
    // With no points yet, the time axis runs from now to one minute ahead.
    UpdateRanges(QDateTime::currentMSecsSinceEpoch());
}

TStatusPlot::~TStatusPlot() = default;

void TStatusPlot::Localize()
{
    // RFP1 is named as the signal with " (B)" appended; PWR gets " (V)". The key comparison
    // ignores case, like TraceOf.
    const QString signal = Msg(QStringLiteral("StatusItemRFP"));
    const QString supply = Msg(QStringLiteral("StatusItemPWR")) + QStringLiteral(" (V)");
    for (auto& t : m_Traces)
        t->Series->setName(t->Volts ? supply : t->Key.compare(QLatin1String("RFP1"), Qt::CaseInsensitive) == 0
                                                   ? signal + QStringLiteral(" (B)")
                                                   : signal);
    m_Level->setTitleText(signal);
    m_Supply->setTitleText(supply);
}

// Case-insensitive linear search; an unknown key gives null, which AddValue treats as "not
// plotted".
TStatusPlot::TTrace* TStatusPlot::TraceOf(const QString& key)
{
    for (auto& t : m_Traces)
        if (key.compare(t->Key, Qt::CaseInsensitive) == 0)
            return t.get();
    return nullptr;
}

QList<QPointF> TStatusPlot::Points(const QString& key) const
{
    for (const auto& t : m_Traces)
        if (key.compare(t->Key, Qt::CaseInsensitive) == 0)
            return t->Points;
    return {};
}

// Null until Attach has put the key's series on the chart, even though the series object exists
// from construction.
QLineSeries* TStatusPlot::Series(const QString& key) const
{
    for (const auto& t : m_Traces)
        if (key.compare(t->Key, Qt::CaseInsensitive) == 0)
            return t->Series->chart() ? t->Series : nullptr;
    return nullptr;
}

// Worked example: key "pwr", value " 12450 " is trimmed and parsed to 12450, then divided by 1000
// to 12.45 on the supply trace. Text that does not parse, infinity and NaN are dropped.
void TStatusPlot::AddValue(const QString& key, const QString& value, const QDateTime& at)
{
    TTrace* trace = TraceOf(key);
    if (!trace)
        return;
    bool ok = false;
    const double raw = value.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(raw))
        return;
    const double y = trace->Volts ? raw / 1000.0 : raw;
    const qint64 x = at.toMSecsSinceEpoch();
    // The session start is the earliest timestamp seen, so a value stamped before it moves the
    // start back.
    if (m_StartMs == 0 || x < m_StartMs)
        m_StartMs = x;
    // A step: the old value holds until the moment of the change.
    if (!trace->Points.isEmpty()) {
        // A repeated value adds nothing. Otherwise a change adds two points at the same x. For
        // example, RFP 3 at t=1000 then 4 at t=5000 stores (1000,3), (5000,3), (5000,4).
        if (trace->Points.last().y() == y)
            return;
        trace->Points.append(QPointF(double(x), trace->Points.last().y()));
    }
    trace->Points.append(QPointF(double(x), y));
    // With 5001 points the first one is removed; since a change adds two points, the cap holds
    // about 2500 changes.
    if (trace->Points.size() > MaxPointsPerTrace)
        trace->Points.remove(0, trace->Points.size() - MaxPointsPerTrace);
    // The legend entry comes with the first point, shown or not; the points wait for a showing.
    if (!trace->Series->chart())
        Attach(*trace);
    // A hidden plot only marks itself stale; showEvent brings the chart up to date.
    m_Stale = true;
    if (isVisible())
        Synchronise();
}

// The series are emptied but stay on the chart, so their legend entries remain. With no supply
// points, UpdateRanges leaves the supply axis at its previous range and resets the level axis to 0
// to 5.
void TStatusPlot::Clear()
{
    for (auto& t : m_Traces) {
        t->Points.clear();
        t->Series->clear();
    }
    m_StartMs = 0;
    m_Stale = false;
    UpdateRanges(QDateTime::currentMSecsSinceEpoch());
}

// The series has to be on the chart before its axes, which the chart owns, can be attached.
void TStatusPlot::Attach(TTrace& trace)
{
    m_Chart->addSeries(trace.Series);
    trace.Series->attachAxis(m_Time);
    trace.Series->attachAxis(trace.Volts ? m_Supply : m_Level);
}

// Runs only when AddValue stored points the series lack. The end time is never earlier than the
// session start.
void TStatusPlot::Synchronise()
{
    if (!m_Stale)
        return;
    m_Stale = false;
    const qint64 now = std::max(QDateTime::currentMSecsSinceEpoch(), m_StartMs);
    for (auto& t : m_Traces) {
        if (t->Points.isEmpty())
            continue;
        // A copy gets the extra point at "now" carrying the last value, so the stored steps never
        // contain this moving tail.
        QList<QPointF> points = t->Points;
        points.append(QPointF(double(now), points.last().y()));   // the value holds until now
        t->Series->replace(points);
    }
    UpdateRanges(now);
}

// Chart-only: the stored points are untouched. The last point never moves back in time, because
// its x is kept when it already lies ahead of the clock.
void TStatusPlot::MoveTail()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (auto& t : m_Traces) {
        QLineSeries* s = t->Series;
        if (!s->chart() || s->count() == 0)
            continue;
        const QPointF last = s->at(s->count() - 1);
        s->replace(s->count() - 1, QPointF(double(std::max<qint64>(now, qint64(last.x()))), last.y()));
    }
    UpdateRanges(now);
}

// Time example: start 10:00:00 and now 10:00:20 give an axis up to 10:01:00; at now 10:05:00 the
// end is 10:05:00.
void TStatusPlot::UpdateRanges(qint64 nowMs)
{
    const qint64 start = m_StartMs ? m_StartMs : nowMs;
    const qint64 end = std::max(nowMs, start + kMinimumSpanMs);
    m_Time->setRange(QDateTime::fromMSecsSinceEpoch(start), QDateTime::fromMSecsSinceEpoch(end));
    // The supply axis follows the values closely enough to show a dip of a few tenths of a volt.
    const TTrace* supply = nullptr;
    for (const auto& t : m_Traces)
        if (t->Volts)
            supply = t.get();
    // Supply example: values 11.6 to 12.45 give floor 11 minus 1 and ceil 13 plus 1, so 10 to 14
    // V; a low of 0.4 gives max(0, -1), so 0.
    if (supply && !supply->Points.isEmpty()) {
        double lo = supply->Points.first().y(), hi = lo;
        for (const QPointF& p : supply->Points) {
            lo = std::min(lo, p.y());
            hi = std::max(hi, p.y());
        }
        m_Supply->setRange(std::max(0.0, std::floor(lo) - 1.0), std::ceil(hi) + 1.0);
    }
    // The level axis starts at 0 and ends at 5 or at the highest level stored, whichever is
    // larger; a value of 7 gives 0 to 7.
    double level = 5;
    for (const auto& t : m_Traces)
        if (!t->Volts)
            for (const QPointF& p : t->Points)
                level = std::max(level, p.y());
    m_Level->setRange(0, level);
}

void TStatusPlot::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Synchronise writes the tail point first, so MoveTail then moves that fresh last point to the
    // present before the timer takes over.
    Synchronise();
    MoveTail();
    m_Tail->start();
}

void TStatusPlot::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Values keep being stored while hidden; only the tail timer stops.
    m_Tail->stop();
}
