/*
 * Turns a study's values and run reports into the lines of its derived plot, and picks an axis
 * span for the values drawn on it. DeriveStudyPlot chooses titles and labels by the kind's name
 * and calls AddLines once per quantity; AddLines builds, through Line, a line of the runs that
 * reached the cut-off and, when needed, a lower-bound line. A PointSource pairs the readers of x
 * and y, so one Line serves every plot.
 */
#include "StudyDerived.h"

#include "StudyLegend.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace battsim::lab {

namespace {

// Plain function pointers: each source is a braced pair of the stateless readers below, such as
// {MeanPower, Energy}.
struct PointSource
{
    double (*x)(double value, const RunFigures& figures);
    double (*y)(double value, const RunFigures& figures);
};

// The points of the runs that ended `end`, in the order of x.
DerivedLine Line(const std::string& label, const std::vector<double>& values,
                 const std::vector<const RunReport*>& reports, const PointSource& source, double scale, RunEnd end)
{
    std::vector<std::pair<double, double>> points;
    // Stops at the shorter list, so values whose reports are not there yet give no point.
    for (std::size_t i = 0; i < values.size() && i < reports.size(); ++i) {
        const RunReport* report = reports[i];
        // A null report is a run that has not ended; runs that ended some other way than `end`
        // match this line not and are dropped.
        if (!report || report->figures.end != end)
            continue;
        // Both coordinates are divided by `scale`: with 2 kg, a run of 10 W mean power and 5 Wh
        // gives the point (5, 2.5).
        points.emplace_back(source.x(values[i], report->figures) / scale,
                            source.y(values[i], report->figures) / scale);
    }
    // Pairs sort by x, then by y, so the line runs left to right whatever the order of the values.
    std::sort(points.begin(), points.end());
    DerivedLine line;
    line.label = label;
    line.lowerBound = end == RunEnd::Duration;
    for (const auto& [x, y] : points) {
        line.x.push_back(x);
        line.y.push_back(y);
    }
    return line;
}

// The line of the runs that reached the cut-off and, when any run ended at
// the duration, its lower bound after it.
void AddLines(DerivedPlot* plot, const std::string& label, const std::vector<double>& values,
              const std::vector<const RunReport*>& reports, const PointSource& source, double scale,
              bool rightAxis = false)
{
    DerivedLine reached = Line(label, values, reports, source, scale, RunEnd::Cutoff);
    reached.rightAxis = rightAxis;
    plot->lines.push_back(std::move(reached));
    DerivedLine bound = Line(DurationBoundLabel(label), values, reports, source, scale,
                             RunEnd::Duration);
    if (bound.x.empty())
        return;
    bound.rightAxis = rightAxis;
    plot->lines.push_back(std::move(bound));
}

double SetValue(double value, const RunFigures&)
{
    return value;
}
double MeanPower(double, const RunFigures& figures)
{
    return figures.meanPower;
}
double Capacity(double, const RunFigures& figures)
{
    return figures.capacityAh;
}
double Energy(double, const RunFigures& figures)
{
    return figures.energyWh;
}

} // namespace

// Only finite positive values count, so zeros, negatives and infinities never widen the span;
// highest stays 0 when none count.
AxisSpan DerivedAxisSpan(const std::vector<double>& values, bool logarithmic)
{
    double lowest = std::numeric_limits<double>::infinity();
    double highest = 0.0;
    for (const double value : values) {
        if (!std::isfinite(value) || !(value > 0.0))
            continue;
        lowest = std::min(lowest, value);
        highest = std::max(highest, value);
    }
    if (!(highest > 0.0))
        return logarithmic ? AxisSpan{0.1, 10.0} : AxisSpan{0.0, 1.0};
    if (!logarithmic)
        return {0.0, 1.15 * highest};
    // A decade at least, so that one point sits amid labelled ticks.
    const double spread = std::max(1.5, std::sqrt(10.0 * lowest / highest));
    // One value of 5: spread is sqrt(10), about 3.16, so 1.58 to 15.8. Values 1 and 100: the root
    // is below 1.5, so 0.67 to 150.
    return {lowest / spread, highest * spread};
}

std::string ValueUnit(const StudyKind& kind)
{
    if (kind.cRate)
        return "C";
    return LoadUnit(kind.load);
}

std::optional<DerivedPlot> DeriveStudyPlot(const StudyKind& kind, const std::vector<double>& values,
                                           const std::vector<const RunReport*>& reports,
                                           std::optional<double> massKg)
{
    const std::string name = kind.name;
    DerivedPlot plot;
    const bool anyReached = std::any_of(reports.begin(), reports.end(), [](const RunReport* report) {
        return report && report->figures.end == RunEnd::Cutoff;
    });
    // A report for every value, none of them null; otherwise runs are still going and the note
    // says "yet".
    const bool allEnded = std::none_of(reports.begin(), reports.end(), [](const RunReport* report) { return !report; })
        && reports.size() >= values.size();
    if (!anyReached)
        plot.emptyNote = allEnded ? "No run reached the cut-off" : "No run has reached the cut-off yet";
    // The kind is told by its name; any other name derives nothing.
    if (name == "rate-capability") {
        plot.title = "Capacity and energy against C-rate";
        plot.xLabel = "C-rate";
        plot.yLabel = "Capacity delivered, Ah";
        plot.rightLabel = "Energy delivered, Wh";
        AddLines(&plot, "capacity, Ah", values, reports, {SetValue, Capacity}, 1.0);
        AddLines(&plot, "energy, Wh", values, reports, {SetValue, Energy}, 1.0, true);
        return plot;
    }
    if (name == "energy") {
        plot.title = "Energy against power";
        plot.xLabel = "Power, W";
        plot.yLabel = "Energy delivered, Wh";
        AddLines(&plot, "energy, Wh", values, reports, {MeanPower, Energy}, 1.0);
        return plot;
    }
    if (name == "ragone") {
        plot.title = "Ragone plot";
        plot.logX = true;
        plot.logY = true;
        // Per kilogram only with a positive mass; otherwise the same points unscaled, labelled in
        // W and Wh.
        if (massKg && *massKg > 0.0) {
            plot.xLabel = "Specific power, W/kg";
            plot.yLabel = "Specific energy, Wh/kg";
            AddLines(&plot, "energy per kg", values, reports, {MeanPower, Energy}, *massKg);
        } else {
            plot.xLabel = "Power, W";
            plot.yLabel = "Energy delivered, Wh";
            AddLines(&plot, "energy, Wh", values, reports, {MeanPower, Energy}, 1.0);
        }
        return plot;
    }
    return std::nullopt;
}

} // namespace battsim::lab
