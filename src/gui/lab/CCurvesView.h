#pragma once

#include "ChargeCounter.h"
#include "CurveAxes.h"
#include "CursorPair.h"
#include "RunFigures.h"

#include <QPoint>
#include <QPointF>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class CLegendPlacer;
class CStatusLabel;
class CPlotNavigator;
class QCPItemStraightLine;
class QCPItemText;
class QCPGraph;
class QCPItemTracer;
class QComboBox;
class QCustomPlot;
class QLabel;
class QPushButton;
class QTimer;

// A study's curves plot with what it is looked at with: the quantities
// across and up chosen in two lists above it (time, delivered charge or
// depth of discharge against voltage, current, power or state of charge),
// zoom and pan (CPlotNavigator), the legend where no curve runs
// (CLegendPlacer), a tracer that follows the pointer to the nearest point
// and two cursors, A (click) and B (Shift+click, or the buttons, which put
// a cursor on the point nearest the middle of the view), with a readout of
// each and of what lies between them. The plot's graph i is run i's curve;
// the window that holds the view makes the graphs. The tracer, the cursors
// and their labels are marked screen-only. The plot's accessible
// description says what the view spans ("Shows Time, h from 0 to 2 and
// Voltage, V from 3 to 4.1.").
class CCurvesView final : public QWidget
{
    Q_OBJECT

public:
    enum class Cursor { A, B };

    CCurvesView(const battsim::lab::ChargeReference& reference, QWidget* parent = nullptr);

    QCustomPlot* Plot() const { return m_plot; }
    QLabel* HoverLabel() const { return m_hover; }
    CStatusLabel* ReadoutLabel() const { return m_readout; }
    QComboBox* XChoice() const { return m_xChoice; }
    QComboBox* YChoice() const { return m_yChoice; }
    CPlotNavigator* Navigator() const { return m_navigator; }
    CLegendPlacer* Legend() const { return m_legend; }

    // Names the runs in the readouts (run i: "run 0: 1 C").
    void SetRunLabels(std::vector<QString> labels);
    // The charge each run's shares are of (its entry's); all of them the
    // one given at construction unless set.
    void SetRunReferences(std::vector<battsim::lab::ChargeReference> references);
    // Curves drawn over the runs (measured data): each one's points and its
    // graph, mapped, snapped to and named as the runs are, after them. The
    // points stay where the caller keeps them, until the next call.
    struct ExtraCurve
    {
        QString name;
        const std::vector<double>* hours = nullptr;
        const std::vector<double>* volts = nullptr;
        const std::vector<double>* amps = nullptr;
        QCPGraph* graph = nullptr;
    };
    void SetExtraCurves(const std::vector<ExtraCurve>& curves);
    // How the exports put run `run`'s every point: the chosen quantities.
    battsim::RunPlotMapping RunMapping() const;
    // Run `run`'s next points (with the charge delivered up to each; a
    // series without that column has it integrated from its own points).
    void AddPoints(std::size_t run, const battsim::RunSeries& points);
    // Run `run` has no curve (it ended without one).
    void ClearRun(std::size_t run);
    // Run `run`'s points so far (none for a run not known).
    const std::vector<battsim::lab::PlotSample>& Samples(std::size_t run) const;
    // After a burst of points: frames the curves again unless the user has
    // zoomed or panned since the last fit, and draws.
    void DataChanged();
    // Frames every curve.
    void FitAll();

    void SetAxes(battsim::lab::CurveX x, battsim::lab::CurveY y);
    const battsim::lab::CurveAxes& Axes() const { return m_axes; }

    // The tracer on the point nearest `pixel`, the hover readout saying
    // which; false when no curve has a point.
    bool HoverAt(const QPoint& pixel);
    // A cursor on the point nearest `pixel`, or nearest the middle of the
    // plot area; false when no curve has a point.
    bool PlaceCursor(Cursor which, const QPoint& pixel);
    bool PlaceCursorAtMiddle(Cursor which);
    void ClearCursors();
    const std::optional<battsim::lab::CursorMark>& Mark(Cursor which) const
    {
        return which == Cursor::A ? m_markA : m_markB;
    }
    QString ReadoutText() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct RunPoints
    {
        QCPGraph* graph = nullptr; // none: the plot's graph of the run's number
        QString name;              // an extra curve's
        std::vector<battsim::lab::PlotSample> samples;
        std::vector<double> x; // in the chosen axes
        std::vector<double> y;
        battsim::CChargeCounter charge; // for points that come without it
    };
    struct CursorItems
    {
        QCPItemStraightLine* line = nullptr;
        QCPItemTracer* point = nullptr;
        QCPItemText* name = nullptr;
    };

    QWidget* BuildChoices();
    QWidget* BuildCursorButtons();
    CursorItems MakeCursorItems(const QString& name, const QColor& colour);
    void Remap();
    // The axes with the reference of curve `index` (a run, then an extra).
    battsim::lab::CurveAxes AxesOf(std::size_t index) const;
    QCPGraph* GraphOf(std::size_t index) const;
    // Runs then extra curves, as the snapping numbers them.
    std::size_t CurveCount() const { return m_runs.size() + m_extras.size(); }
    const RunPoints& CurveAt(std::size_t index) const;
    RunPoints& CurveAt(std::size_t index);
    // The plot's accessible description: what the view spans.
    void DescribeView();
    std::optional<std::pair<std::size_t, std::size_t>> Nearest(const QPoint& pixel) const;
    void ShowCursor(const CursorItems& items, const std::optional<battsim::lab::CursorMark>& mark);
    void ShowCursors();
    void PlaceClickedCursor();
    QString RunLabel(std::size_t run) const;

    battsim::lab::CurveAxes m_axes;
    std::vector<RunPoints> m_runs;
    std::vector<RunPoints> m_extras;
    std::vector<battsim::lab::ChargeReference> m_references; // per run
    std::vector<QString> m_labels;
    QCustomPlot* m_plot = nullptr;
    QComboBox* m_xChoice = nullptr;
    QComboBox* m_yChoice = nullptr;
    QLabel* m_hover = nullptr;
    CStatusLabel* m_readout = nullptr; // its text is its accessible description
    CPlotNavigator* m_navigator = nullptr;
    CLegendPlacer* m_legend = nullptr;
    QCPItemTracer* m_tracer = nullptr;
    CursorItems m_itemsA;
    CursorItems m_itemsB;
    std::optional<battsim::lab::CursorMark> m_markA;
    std::optional<battsim::lab::CursorMark> m_markB;
    // Where a press began: a release near it is a click, not a drag. The
    // click places its cursor once no second click has made it a double
    // click (which fits).
    std::optional<QPoint> m_pressedAt;
    QTimer* m_clickTimer = nullptr;
    QPointF m_clickAt; // in the plot's units
    Cursor m_clickCursor = Cursor::A;
};
