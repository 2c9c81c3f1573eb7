#pragma once

#include "PixelBuckets.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace battsim {

class CRunCurveStore;

// One point of a run as the simulator gave it.
struct CurveSample
{
    double seconds = 0.0;
    double volts = 0.0;
    double amps = 0.0;
};

// Where a plot puts a run's point: called once for each point of the run,
// in time order, so that a mapping may carry what it needs from one point
// to the next (the charge delivered so far, say). A fresh mapping for each
// run and each reading.
using PlotMapping = std::function<PlotPoint(const CurveSample&)>;
// The mapping of run `run`.
using RunPlotMapping = std::function<PlotMapping(std::size_t run)>;

// Time in hours against voltage.
PlotMapping HoursAndVolts();

// The range of x a plot shows and the device pixels it spans.
struct PlotWindow
{
    double fromX = 0.0;
    double toX = 0.0;
    std::size_t pixels = 1;
};

// The points of run `run` that `store` kept, read back from disk, put in
// place by `mapping` and thinned to the window's pixels (see CPixelBuckets):
// every extreme of each pixel's column is kept, within a bound whatever the
// run's length. False with `error` when the lines could not be read back
// or one is not a curve line of the run.
bool ReadRunPlotPoints(const CRunCurveStore& store, std::size_t run, const PlotMapping& mapping,
                       const PlotWindow& window, std::vector<PlotPoint>* points, std::string* error);

} // namespace battsim
