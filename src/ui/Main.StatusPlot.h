#pragma once
// The signal level and the supply voltage over the time connected, as the module streams them:
// an installer moving the antenna or checking a power supply sees the effect at once.
//
//   auto* plot = new TStatusPlot(TdmStatus::Instance(), parent);   // follows the status module
//
// Call Clear() when a new connection starts and Localize() after a language change. Every change of "RFP", "RFP1" (shown once a value
// comes) and "PWR" is kept, at most MaxPointsPerTrace points a trace, the oldest dropped first.
// While the widget is hidden the values are only stored; the chart is brought up to date when
// it is shown again, and only a shown plot runs its timer.

#include <QDateTime>
#include <QList>
#include <QPointF>
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

class QChart;
class QChartView;
class QDateTimeAxis;
class QLineSeries;
class QTimer;
class QValueAxis;
class TdmStatus;

class TStatusPlot : public QWidget {
    Q_OBJECT
public:
    static constexpr int MaxPointsPerTrace = 5000;
    static constexpr int TailIntervalMs = 1000;   // how often a shown plot moves "now" along

    explicit TStatusPlot(TdmStatus* status, QWidget* parent = nullptr);
    ~TStatusPlot() override;

    // A raw status value at a time; keys other than the plotted ones and unreadable values are
    // ignored. The status module's changes arrive here.
    void AddValue(const QString& key, const QString& value, const QDateTime& at = QDateTime::currentDateTime());
    // A new session: every point is dropped.
    void Clear();
    // Legend and axis titles in the current language.
    void Localize();

    // What is kept for a key ("RFP", "RFP1", "PWR"), in plotted units (level; volts): each
    // change as a step, x in milliseconds since the epoch.
    QList<QPointF> Points(const QString& key) const;
    // The chart's series of a key; null while the key has no trace on the chart.
    QLineSeries* Series(const QString& key) const;
    QChart* Chart() const { return m_Chart; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct TTrace {
        QString Key;
        bool Volts = false;
        QList<QPointF> Points;
        QLineSeries* Series = nullptr;   // put on the chart at the trace's first point
    };

    TTrace* TraceOf(const QString& key);
    void Attach(TTrace& trace);
    void Synchronise();          // the chart from the stored points, when shown
    void MoveTail();             // the last point of every series to "now"
    void UpdateRanges(qint64 nowMs);

    std::vector<std::unique_ptr<TTrace>> m_Traces;
    QChart* m_Chart = nullptr;
    QChartView* m_View = nullptr;
    QDateTimeAxis* m_Time = nullptr;
    QValueAxis* m_Level = nullptr;
    QValueAxis* m_Supply = nullptr;
    QTimer* m_Tail = nullptr;
    qint64 m_StartMs = 0;        // the first point of the session; 0 before it
    bool m_Stale = false;        // stored points not yet on the chart
};
