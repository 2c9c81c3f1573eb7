#pragma once

#include <optional>
#include <string>
#include <vector>

namespace battsim {

// The points of one run: simulated time (s), the cell's terminal voltage
// (V) and the cell's own current (A, positive while it discharges).
// `deliveredAh`, when a source fills it, is the charge the cell delivered
// from the run's start up to each point, integrated over every point of the
// run (a thinned copy keeps the figure of the full run); empty otherwise.
struct RunSeries
{
    std::vector<double> time;
    std::vector<double> voltage;
    std::vector<double> current;
    std::vector<double> deliveredAh;
    std::size_t Size() const { return time.size(); }
};

// How a run ended.
enum class RunEnd { Cutoff, Duration, Failed };

// What a run delivered up to its end: the cut-off crossing (interpolated
// between the last point above and the first point below) or the last
// point. Means are over time.
struct RunFigures
{
    RunEnd end = RunEnd::Failed;
    // The run gave at least one point that is a number: the figures below
    // are what it delivered up to its end (or, for a run that failed or was
    // stopped, up to where it got). False: nothing is known.
    bool measured = false;
    double runtimeSeconds = 0.0;
    double capacityAh = 0.0;
    double energyWh = 0.0;
    double meanVoltage = 0.0;
    double meanCurrent = 0.0;
    double meanPower = 0.0;
    // The first simulated time whose voltage or current is not a number
    // (NaN or infinite); the figures stop before it and the run failed.
    std::optional<double> nonFiniteFrom;
};

// The time at which the voltage first falls below `cutoff`, linearly
// interpolated between the two points around it; nullopt when it never does.
std::optional<double> CutoffCrossing(const RunSeries& series, double cutoff);

// Works out the figures of a series held whole (CFigureAccumulator works
// them out as the points come). The run ended at the cut-off when the voltage
// crossed it, at the duration when the last point is at the duration (to
// within half a step), otherwise it failed (the simulator gave up early or
// wrote values that are not numbers).
RunFigures FigureRun(const RunSeries& series, double cutoff, double durationSeconds, double stepSeconds);

} // namespace battsim
