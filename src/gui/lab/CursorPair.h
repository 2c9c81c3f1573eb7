#pragma once

#include "CurveAxes.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace battsim::lab {

// A cursor put on a run's point.
struct CursorMark
{
    std::size_t run = 0;
    PlotSample sample;
};

// B less A. The charge delivered between the two times is known only when
// both are on one run: each run delivers its own.
struct CursorDeltas
{
    double hours = 0.0;
    double volts = 0.0;
    bool sameRun = true;
    std::optional<double> deliveredAh;
};
std::optional<CursorDeltas> DeltasBetween(const std::optional<CursorMark>& a, const std::optional<CursorMark>& b);

// The readout of the two cursors: each one's run, time and voltage, then
// what lies between them, or how to place them. `runLabels` names the runs.
std::string CursorReadout(const std::optional<CursorMark>& a, const std::optional<CursorMark>& b,
                          const std::vector<std::string>& runLabels);

} // namespace battsim::lab
