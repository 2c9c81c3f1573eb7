/*
 * Draws a protocol run's voltage and current against time. Each curve is thinned as points arrive
 * by its own CPixelBuckets, spanning 0 to the run's end in 480 columns. Add converts seconds to
 * hours and feeds both curves. Svg chooses the dashed marks, drains both buckets and hands the two
 * lines to PlotSvg, so a second call to Svg finds the buckets empty.
 */
#include "ProtocolPlot.h"

#include "StudyPlot.h"

#include <algorithm>

namespace battsim {

namespace {

constexpr double kHourSeconds = 3600.0;
// Columns of the thinned curves: each keeps up to four points, within what
// a plot draws of a line unthinned.
constexpr std::size_t kColumns = 480;

PlotLine LineOf(const char* label, std::vector<PlotPoint> points, bool rightAxis)
{
    PlotLine line;
    line.label = label;
    line.rightAxis = rightAxis;
    line.x.reserve(points.size());
    line.y.reserve(points.size());
    for (const PlotPoint& point : points) {
        line.x.push_back(point.x);
        line.y.push_back(point.y);
    }
    return line;
}

} // namespace

CProtocolPlot::CProtocolPlot(double endHours)
    : m_volts(0.0, std::max(endHours, 1e-9), kColumns)
    , m_amps(0.0, std::max(endHours, 1e-9), kColumns)
{
}

void CProtocolPlot::Add(const CurveSample& point)
{
    const double hours = point.seconds / kHourSeconds;
    m_volts.Add({hours, point.volts});
    m_amps.Add({hours, point.amps});
}

std::string CProtocolPlot::Svg(const std::string& title, std::vector<double> stepEndHours,
                               std::vector<double> cycleEndHours)
{
    PlotAxes axes;
    axes.title = title;
    axes.yLabel = "Voltage, V";
    axes.rightLabel = "Current, A";
    axes.emptyNote = "The run gave no point.";
    // For example, 250 step ends but 12 cycle ends give the cycle marks; if both lists are over
    // 200, no marks are drawn.
    if (stepEndHours.size() <= kMostMarks) {
        axes.xMarks = std::move(stepEndHours);
        axes.xLabel = "Time, h (dashed: the ends of the steps)";
    } else if (cycleEndHours.size() <= kMostMarks) {
        axes.xMarks = std::move(cycleEndHours);
        axes.xLabel = "Time, h (dashed: the ends of the cycles)";
    } else {
        axes.xLabel = "Time, h";
    }
    std::vector<PlotLine> lines;
    lines.push_back(LineOf("Voltage", m_volts.Take(), false));
    lines.push_back(LineOf("Current", m_amps.Take(), true));
    return PlotSvg(axes, lines);
}

} // namespace battsim
