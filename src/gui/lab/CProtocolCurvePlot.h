#pragma once

#include "PixelBuckets.h"

#include <qcustomplot.h>

#include <vector>

class CLegendPlacer;
class CPlotNavigator;

// The curve of a protocol's run in the Load sequence window: the terminal
// voltage (left-hand axis) and the current (right-hand axis, positive
// while the cell delivers) against time in hours, the ends of the steps
// marked by dashed lines as they come, as plot.svg marks them: those of
// the steps while there are at most CProtocolPlot::kMostMarks, else those
// of the cycles, else none. It zooms and pans as the study plots do
// (CPlotNavigator) and keeps a view the user chose while the run goes on;
// its legend hides no curve (CLegendPlacer).
// Its accessible description says what it shows.
class CProtocolCurvePlot final : public QCustomPlot
{
    Q_OBJECT

public:
    explicit CProtocolCurvePlot(QWidget* parent = nullptr);

    void Clear();
    // The curve as it stands (points thinned to the plot's width).
    void ShowCurve(const std::vector<battsim::PlotPoint>& volts, const std::vector<battsim::PlotPoint>& amps);
    // Where the steps that ran ended and where their cycles did (hours),
    // the run's last step left out.
    void ShowStepEnds(const std::vector<double>& stepEnds, const std::vector<double>& cycleEnds);
    // The ends marked now, in hours.
    std::vector<double> MarkedEnds() const;
    // Frames the whole curve.
    void FitAll();

    CPlotNavigator* Navigator() const { return m_navigator; }
    QCPGraph* VoltageGraph() const { return m_volts; }
    QCPGraph* CurrentGraph() const { return m_amps; }

private:
    void Describe();

    QCPGraph* m_volts = nullptr;
    QCPGraph* m_amps = nullptr;
    std::vector<QCPItemStraightLine*> m_marks;
    std::vector<double> m_markedHours;
    QString m_marksSaid; // "steps", "cycles" or empty
    CPlotNavigator* m_navigator = nullptr;
    CLegendPlacer* m_legend = nullptr; // in a corner no curve crosses, else beside the plot
};
