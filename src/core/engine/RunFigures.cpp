#include "RunFigures.h"

#include "ResultSummary.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace battsim {

std::optional<double> CutoffCrossing(const RunSeries& series, double cutoff)
{
    for (std::size_t i = 0; i < series.Size(); ++i) {
        if (!(series.voltage[i] < cutoff))
            continue;
        if (i == 0)
            return series.time[0];
        return CrossingTime(series.time[i - 1], series.voltage[i - 1], series.time[i], series.voltage[i], cutoff);
    }
    return std::nullopt;
}

namespace {

// The point at time `t` between points i-1 and i, linearly.
double Between(const std::vector<double>& values, const RunSeries& series, std::size_t i, double t)
{
    const double t0 = series.time[i - 1];
    const double t1 = series.time[i];
    const double share = t1 > t0 ? (t - t0) / (t1 - t0) : 1.0;
    return values[i - 1] + share * (values[i] - values[i - 1]);
}

} // namespace

RunFigures FigureRun(const RunSeries& whole, double cutoff, double durationSeconds, double stepSeconds)
{
    RunFigures figures;
    // Only the points before the first one that is not a number count.
    RunSeries series;
    for (std::size_t i = 0; i < whole.Size(); ++i) {
        if (!std::isfinite(whole.time[i]) || !std::isfinite(whole.voltage[i]) || !std::isfinite(whole.current[i])) {
            figures.nonFiniteFrom = whole.time[i];
            break;
        }
        series.time.push_back(whole.time[i]);
        series.voltage.push_back(whole.voltage[i]);
        series.current.push_back(whole.current[i]);
    }
    if (series.Size() == 0)
        return figures;
    const std::optional<double> crossing = CutoffCrossing(series, cutoff);
    double endTime = series.time.back();
    if (crossing) {
        figures.end = RunEnd::Cutoff;
        endTime = *crossing;
    } else if (!figures.nonFiniteFrom && series.time.back() >= durationSeconds - 0.5 * stepSeconds) {
        figures.end = RunEnd::Duration;
    }

    // Trapezoids up to the end, the last one cut at the crossing.
    double charge = 0.0;   // A s
    double energy = 0.0;   // W s
    double voltTime = 0.0; // V s
    for (std::size_t i = 1; i < series.Size() && series.time[i - 1] < endTime; ++i) {
        const double t0 = series.time[i - 1];
        const double t1 = std::min(series.time[i], endTime);
        const double v0 = series.voltage[i - 1];
        const double i0 = series.current[i - 1];
        const double v1 = Between(series.voltage, series, i, t1);
        const double i1 = Between(series.current, series, i, t1);
        const double dt = t1 - t0;
        charge += 0.5 * (i0 + i1) * dt;
        // v*i is not linear across the step: the product of the two linear
        // pieces, integrated exactly.
        energy += dt * (v0 * i0 / 3.0 + (v0 * i1 + v1 * i0) / 6.0 + v1 * i1 / 3.0);
        voltTime += 0.5 * (v0 + v1) * dt;
    }
    const double span = endTime - series.time.front();
    figures.runtimeSeconds = endTime;
    figures.capacityAh = charge / 3600.0;
    figures.energyWh = energy / 3600.0;
    if (span > 0.0) {
        figures.meanVoltage = voltTime / span;
        figures.meanCurrent = charge / span;
        figures.meanPower = energy / span;
    } else {
        figures.meanVoltage = series.voltage.front();
        figures.meanCurrent = series.current.front();
        figures.meanPower = series.voltage.front() * series.current.front();
    }
    return figures;
}

} // namespace battsim
