/*
 * Draws a protocol run's voltage on the left axis and its current on the right against hours, with
 * dashed vertical marks at the ends of steps or cycles. ShowCurve and ShowStepEnds are called
 * again and again as the run grows: the marks already drawn are kept and only new ones are added,
 * and the view is fitted anew unless the navigator holds a view the user chose. FitAll is the
 * navigator's fit action, and Describe rewrites the accessible description after each change.
 */
#include "CProtocolCurvePlot.h"

#include "CLegendPlacer.h"
#include "CPlotNavigator.h"
#include "ProtocolPlot.h"

#include <algorithm>

namespace {

const QColor kVoltColour(20, 70, 170);
const QColor kAmpColour(200, 90, 20);

void SetData(QCPGraph* graph, const std::vector<battsim::PlotPoint>& points)
{
    QVector<double> keys;
    QVector<double> values;
    keys.reserve(static_cast<int>(points.size()));
    values.reserve(static_cast<int>(points.size()));
    for (const battsim::PlotPoint& point : points) {
        keys << point.x;
        values << point.y;
    }
    // The points are passed as already sorted by time.
    graph->setData(keys, values, true);
}

QString Number(double value)
{
    // Four significant digits: 3.14159 is said as 3.142.
    return QString::number(value, 'g', 4);
}

} // namespace

CProtocolCurvePlot::CProtocolCurvePlot(QWidget* parent)
    : QCustomPlot(parent)
{
    setObjectName(QStringLiteral("protocolPlot"));
    setAccessibleName(QStringLiteral("Protocol curve plot"));
    setMinimumSize(360, 220);
    xAxis->setLabel(QStringLiteral("Time (h)"));
    yAxis->setLabel(QStringLiteral("Voltage (V)"));
    yAxis2->setLabel(QStringLiteral("Current (A)"));
    yAxis2->setVisible(true);
    yAxis->setLabelColor(kVoltColour);
    yAxis2->setLabelColor(kAmpColour);
    m_volts = addGraph(xAxis, yAxis);
    m_volts->setName(QStringLiteral("Voltage"));
    m_volts->setPen(QPen(kVoltColour, 1.5));
    m_amps = addGraph(xAxis, yAxis2);
    m_amps->setName(QStringLiteral("Current"));
    m_amps->setPen(QPen(kAmpColour, 1.2));
    legend->setVisible(true);
    legend->setFont(QFont(font().family(), 8));
    m_legend = new CLegendPlacer(this);
    // The navigator's fit runs FitAll, so a fit there frames the whole curve with this file's
    // margins.
    m_navigator = new CPlotNavigator(this, [this] { FitAll(); });
    Describe();
}

void CProtocolCurvePlot::Clear()
{
    m_volts->data()->clear();
    m_amps->data()->clear();
    // Empty lists differ from any marks drawn, so every mark is removed.
    ShowStepEnds({}, {});
    m_navigator->Fit();
}

void CProtocolCurvePlot::ShowCurve(const std::vector<battsim::PlotPoint>& volts,
                                   const std::vector<battsim::PlotPoint>& amps)
{
    SetData(m_volts, volts);
    SetData(m_amps, amps);
    m_legend->Invalidate();
    // A view the user chose is kept and only redrawn; otherwise the new points are framed.
    if (m_navigator->UserView())
        replot(QCustomPlot::rpQueuedReplot);
    else
        m_navigator->Fit();
    Describe();
}

void CProtocolCurvePlot::ShowStepEnds(const std::vector<double>& stepEnds, const std::vector<double>& cycleEnds)
{
    // Step ends are marked while their count is within kMostMarks; past that, cycle ends are
    // marked if they fit; otherwise none are, and m_marksSaid stays empty.
    const std::size_t most = battsim::CProtocolPlot::kMostMarks;
    const bool steps = stepEnds.size() <= most;
    const bool cycles = !steps && cycleEnds.size() <= most;
    const std::vector<double> none;
    const std::vector<double>& shown = steps ? stepEnds : cycles ? cycleEnds : none;
    m_marksSaid = shown.empty() ? QString() : steps ? QStringLiteral("steps") : QStringLiteral("cycles");
    // The marks already drawn stay; only new ones are added as the run goes on.
    const bool same = std::equal(m_markedHours.begin(), m_markedHours.end(), shown.begin(),
                                 shown.begin() + static_cast<std::ptrdiff_t>(std::min(shown.size(), m_markedHours.size())))
        && m_markedHours.size() <= shown.size();
    if (!same) {
        for (QCPItemStraightLine* mark : m_marks)
            removeItem(mark);
        m_marks.clear();
        m_markedHours.clear();
    }
    // Starts after the ends already marked, so that only new ones get an item.
    for (std::size_t i = m_markedHours.size(); i < shown.size(); ++i) {
        auto* mark = new QCPItemStraightLine(this);
        mark->setPen(QPen(Qt::gray, 1, Qt::DashLine));
        mark->setClipToAxisRect(true);
        // x is in hours on the axis, and y is a ratio of the axis rect: the two points at the same
        // hour make the line vertical whatever the voltage range.
        mark->point1->setTypeX(QCPItemPosition::ptPlotCoords);
        mark->point1->setTypeY(QCPItemPosition::ptAxisRectRatio);
        mark->point2->setTypeX(QCPItemPosition::ptPlotCoords);
        mark->point2->setTypeY(QCPItemPosition::ptAxisRectRatio);
        mark->point1->setCoords(shown[i], 0.0);
        mark->point2->setCoords(shown[i], 1.0);
        m_marks.push_back(mark);
        m_markedHours.push_back(shown[i]);
    }
    replot(QCustomPlot::rpQueuedReplot);
    Describe();
}

std::vector<double> CProtocolCurvePlot::MarkedEnds() const
{
    return m_markedHours;
}

void CProtocolCurvePlot::FitAll()
{
    bool found = false;
    QCPRange time = m_volts->getKeyRange(found);
    // With no points, or all of them at one time, the time axis shows 0 to 1 h.
    xAxis->setRange(found && time.size() > 0 ? time : QCPRange(0.0, 1.0));
    const auto fit = [](QCPGraph* graph, QCPAxis* axis, double lowest) {
        bool known = false;
        QCPRange range = graph->getValueRange(known);
        if (!known)
            range = QCPRange(lowest, lowest + 1.0);
        // Five per cent of the span on each side, at least 0.05: volts from 3.0 to 4.2 give 2.94
        // to 4.26, and a flat 2 A gives 1.95 to 2.05.
        const double margin = std::max(range.size() * 0.05, 0.05);
        axis->setRange(range.lower - margin, range.upper + margin);
    };
    fit(m_volts, yAxis, 0.0);
    fit(m_amps, yAxis2, 0.0);
    replot(QCustomPlot::rpQueuedReplot);
}

void CProtocolCurvePlot::Describe()
{
    if (m_volts->dataCount() == 0) {
        setAccessibleDescription(QStringLiteral("Voltage (left axis) and current (right axis) against time: no point "
                                                "yet."));
        return;
    }
    // The data is sorted by key, so the last point holds the time the curve has reached.
    const double end = (m_volts->data()->constEnd() - 1)->key;
    bool found = false;
    const QCPRange volts = m_volts->getValueRange(found);
    const QCPRange amps = m_amps->getValueRange(found);
    QString said = QStringLiteral("Voltage from %1 to %2 V (left axis) and current from %3 to %4 A (right axis, "
                                  "positive while the cell delivers) against time from 0 to %5 h.")
                       .arg(Number(volts.lower), Number(volts.upper), Number(amps.lower), Number(amps.upper),
                            Number(end));
    if (!m_marksSaid.isEmpty())
        said += QStringLiteral(" The ends of %1 %2 are marked by dashed lines.").arg(m_markedHours.size()).arg(m_marksSaid);
    setAccessibleDescription(said);
}
