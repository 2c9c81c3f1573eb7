#pragma once

#include "StudyPlan.h"
#include "StudyRun.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace battsim::lab {

// One line of a study's derived plot: its legend text, its points in the
// order of x, and whether it is read on the right-hand axis. A lower bound
// holds the runs that ended at the duration before reaching the cut-off:
// they delivered at least their figure, so their points are drawn apart,
// not joined to the line of the runs that reached the cut-off.
struct DerivedLine
{
    std::string label;
    std::vector<double> x;
    std::vector<double> y;
    bool rightAxis = false;
    bool lowerBound = false;
};

// What a study derives from its runs' figures: capacity and energy against
// C-rate (rate capability), energy against power (energy) and energy
// against power on log-log axes (Ragone, per kilogram when the cell's mass
// is known).
struct DerivedPlot
{
    std::string title;
    std::string xLabel;
    std::string yLabel;
    std::string rightLabel; // empty: no right-hand axis
    bool logX = false;
    bool logY = false;
    std::vector<DerivedLine> lines;
    // Said in the empty frame when no run reached the cut-off; empty once
    // one has.
    std::string emptyNote;
};

// The span an axis of a derived plot shows for the values drawn on it: a
// linear axis from zero to a little above the largest value (0 to 1
// without a positive value); a log axis from a little below the smallest
// to a little above the largest positive value, at least a decade around a
// single one (0.1 to 10 without any).
struct AxisSpan
{
    double lower = 0.0;
    double upper = 1.0;
};
AxisSpan DerivedAxisSpan(const std::vector<double>& values, bool logarithmic);

// The derived plot of a study of `kind` whose run i had value values[i]
// and, once it has ended, the report reports[i] (nullptr while it has
// not). Each quantity has the line of the runs that reached the cut-off
// and, right after it when any run ended at the duration, its lower bound.
// Runs that failed, were stopped or have not ended give no point. nullopt
// for a kind that derives nothing.
std::optional<DerivedPlot> DeriveStudyPlot(const StudyKind& kind, const std::vector<double>& values,
                                           const std::vector<const RunReport*>& reports,
                                           std::optional<double> massKg);

// The unit of a study's values as its legend shows them ("C" for C-rates).
std::string ValueUnit(const StudyKind& kind);

} // namespace battsim::lab
