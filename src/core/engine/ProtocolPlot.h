#pragma once

#include "PixelBuckets.h"
#include "RunPlotPoints.h"

#include <cstddef>
#include <string>
#include <vector>

namespace battsim {

// The plot of a protocol's run: the terminal voltage (left-hand axis) and
// the cell's current (right-hand axis, positive while the cell delivers)
// against time in hours, the ends of the steps marked by dashed lines. The
// points are taken one at a time and thinned to the picture's width as
// they come (CPixelBuckets), so that a run of any length is drawn in
// bounded memory with every extreme of each column kept.
class CProtocolPlot final
{
public:
    // The run's points span 0 to `endHours`.
    explicit CProtocolPlot(double endHours);

    void Add(const CurveSample& point);

    // The picture, titled `title`. The ends of the steps (`stepEndHours`,
    // the last step's left out) are marked while there are at most
    // kMostMarks of them, else those of the cycles (`cycleEndHours`),
    // else none; the time axis's label says which.
    std::string Svg(const std::string& title, std::vector<double> stepEndHours, std::vector<double> cycleEndHours);

    static constexpr std::size_t kMostMarks = 200;

private:
    CPixelBuckets m_volts;
    CPixelBuckets m_amps;
};

} // namespace battsim
