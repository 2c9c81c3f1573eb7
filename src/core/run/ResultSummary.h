#pragma once

#include "AnalysisSettings.h"
#include "ResultReader.h"

#include <optional>
#include <string>
#include <vector>

namespace battsim {

// The figures of a discharge up to the cut-off (or over the whole run when
// the cut-off is not reached).
struct CResultSummary
{
    // Where the voltage crosses the minimum, interpolated between the last
    // point at or above it and the first one below.
    std::optional<double> runtimeHours;
    // Delivered charge (A h) and energy (W h) up to the crossing; empty when
    // the listing does not tell what the circuit delivered (see
    // DeliveryMeasured).
    std::optional<double> chargeAh;
    std::optional<double> energyWh;
    double meanVolts = 0.0; // time-weighted mean voltage up to the crossing
    double endHours = 0.0;  // where the figures end: the crossing, or the last point
    std::size_t points = 0;
};

// The current the two current sources of the test circuit draw from the
// battery at `seconds`: the ramped constant source and the ten-point profile
// (held flat before the first and after the last point).
double SourceCurrent(const AnalysisSettings& settings, double seconds);

// Whether the listing tells what the circuit delivered. It lists only the
// battery voltage: with the sources alone the current is theirs, but a
// closed switch adds the load branch, whose current depends on the model's
// own switch (its resistance and its ramp), which no listed value shows.
bool DeliveryMeasured(const AnalysisSettings& settings);

// Where the step from (t0, v0), at or above `level`, to (t1, v1), below it,
// crosses the level: linearly between the two; t0 when either voltage is
// not a number or the step does not go forward in time.
double CrossingTime(double t0, double v0, double t1, double v1, double level);

// The time (in hours) at which the curve crosses `minimumVoltage`: between
// the last point at or above it and the first below, linearly. A first
// point below the minimum gives its own time; a point that is not a number
// gives the time of the last good point before it. Empty when the series
// has no cut-off.
std::optional<double> CrossingHours(const CResultSeries& series, double minimumVoltage);

CResultSummary Summarize(const CResultSeries& series, const AnalysisSettings& settings, double minimumVoltage);

// The figures of Summarize over every point of the run: a series held
// decimated has them worked out block by block from its file. When the file
// is no longer the one that was read, they come from the held points.
CResultSummary SummarizeResult(const CResultSeries& series, const AnalysisSettings& settings, double minimumVoltage);

// What a run copies of the model and the analysis when it starts. A
// result is shown, noted and exported with the label of the run that made
// it, whatever was selected since.
struct CRunLabel
{
    std::string modelName;
    double minimumVoltage = 0.0;
    std::optional<AnalysisSettings> settings; // empty for a result file read on its own
};

// The lines of the note beside a result: the runtime to the minimum
// voltage, the charge and energy delivered up to it (or why they are not
// shown), the mean voltage and the values the run used. `endedEarly`: the
// simulator stopped before the end of the analysis, so the curve ends
// where it stopped.
std::vector<std::string> ResultNoteLines(const CResultSeries& series, const CRunLabel& label, bool endedEarly);

// For a curve that is below the minimum voltage from its start (its first
// point, or the first point below within the analysis's first time step,
// as the start is held at the analysis's initial voltage): the line that
// says so with both voltages ("Runtime: none, the battery starts at 1.38 V,
// below its minimum voltage 2.50 V"); "" otherwise.
std::string StartsBelowCutoff(const CResultSeries& series, const CRunLabel& label);

// For a run that ended early: the sentence telling that the runtime to the
// minimum voltage had been reached before, and still holds; empty when the
// curve did not reach it.
std::string RuntimeStillValid(const CResultSeries& series, const CRunLabel& label);

// "1.23 mA", "850 mAh", "3.42 V", "12.5 kΩ" style: three significant digits
// with an SI prefix; the decimal point never depends on the locale.
std::string FormatEngineering(double value, const std::string& unit);

// "1 h 58 min" (rounded to the minute), "45 min", "12.3 s" below a minute.
std::string FormatRuntime(double hours);

} // namespace battsim
