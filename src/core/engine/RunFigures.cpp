/*
 * Finds where a run's voltage first falls below the cut-off, and works out a whole series' figures
 * by feeding it at once through one CFigureAccumulator.
 */
#include "RunFigures.h"

#include "FigureAccumulator.h"
#include "ResultSummary.h"

namespace battsim {

std::optional<double> CutoffCrossing(const RunSeries& series, double cutoff)
{
    for (std::size_t i = 0; i < series.Size(); ++i) {
        if (!(series.voltage[i] < cutoff))
            continue;
        // A first point already below the cut-off has no earlier point to interpolate from, so its
        // own time is the crossing.
        if (i == 0)
            return series.time[0];
        return CrossingTime(series.time[i - 1], series.voltage[i - 1], series.time[i], series.voltage[i], cutoff);
    }
    return std::nullopt;
}

RunFigures FigureRun(const RunSeries& series, double cutoff, double durationSeconds, double stepSeconds)
{
    CFigureAccumulator figures(cutoff);
    figures.Add(series);
    return figures.Figures(durationSeconds, stepSeconds);
}

} // namespace battsim
