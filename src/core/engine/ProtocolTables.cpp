/*
 * Turns a protocol run's tallied figures into the text lines of steps.csv, cycles.csv, curves.csv
 * and curves.bdf.csv, each without its line end. Every line is joined with commas by hand. Numbers
 * go through Figure, so a value that is not known (not finite, or an empty optional) becomes an
 * empty field. The three point numbers both curve tables share come from PointLine, and text
 * fields pass through CsvField.
 */
#include "ProtocolTables.h"

#include "StudyFiles.h"

#include <cmath>
#include <cstdio>

namespace battsim {

namespace {

constexpr double kHourSeconds = 3600.0;

// A figure as the tables write it; empty when it is not known.
std::string Figure(double value)
{
    // A step with no point keeps minVolts at infinity and endVolts at NaN; both write an empty
    // field rather than a number.
    return std::isfinite(value) ? StudyNumber(value) : std::string();
}

std::string Figure(const std::optional<double>& value)
{
    // An efficiency of a cycle that took no charge in is empty, and so is its field.
    return value ? Figure(*value) : std::string();
}

// The point's numbers as curves.csv writes them, with the line's end
// given by `rest`.
std::string PointLine(double seconds, double volts, double amps, const std::string& rest)
{
    char line[128];
    // The returned length cuts the buffer, so the string ends at the third comma and `rest`
    // follows it directly.
    const int length = std::snprintf(line, sizeof line, "%.10g,%.10g,%.10g,", seconds, volts, amps);
    return std::string(line, static_cast<std::size_t>(length)) + rest;
}

} // namespace

std::string ProtocolStepEndText(const ProtocolStepFigures& step)
{
    if (!step.ran)
        return "not run";
    if (step.result.end != StepEnd::Failed)
        return StepEndWord(step.result.end);
    // A failed step whose result carries no reason is said to have been cut off by the run's end.
    return "failed: " + (step.result.failure.empty() ? std::string("the run ended during the step")
                                                      : step.result.failure);
}

std::string ProtocolStepLine(const ExpandedStep& step, const std::string& text, const ProtocolStepFigures& figures)
{
    std::string line = std::to_string(step.cycle) + "," + std::to_string(step.stepInCycle) + "," + CsvField(text) + ",";
    // A step not run gets empty start_h and end_h, its end text, then four empty figures, so the
    // line still has the header's ten columns.
    if (!figures.ran)
        return line + ",," + ProtocolStepEndText(figures) + ",,,,";
    // Charge and energy are known once the step has a point.
    const bool measured = std::isfinite(figures.endVolts);
    // Charge and energy start at 0.0 and stay there without a point, so without this check a step
    // with no point would write 0 instead of an empty field.
    const auto known = [measured](double value) { return measured ? Figure(value) : std::string(); };
    // Times are written in hours: a start at 7200 s writes 2.
    return line + Figure(figures.result.startSeconds / kHourSeconds) + ","
        + Figure(figures.result.endSeconds / kHourSeconds) + "," + CsvField(ProtocolStepEndText(figures)) + ","
        + known(figures.chargeAh) + "," + known(figures.energyWh) + "," + Figure(figures.endVolts) + ","
        + Figure(figures.endAmps);
}

std::string ProtocolCycleLine(const ProtocolCycleFigures& cycle)
{
    return std::to_string(cycle.cycle) + "," + Figure(cycle.dischargeAh) + "," + Figure(cycle.chargeAh) + ","
        + Figure(cycle.dischargeWh) + "," + Figure(cycle.chargeWh) + "," + Figure(cycle.CoulombicEfficiency()) + ","
        + Figure(cycle.EnergyEfficiency()) + "," + Figure(cycle.maxVolts) + "," + Figure(cycle.minVolts);
}

std::string ProtocolCurveLine(const CurveSample& point, const ExpandedStep& step)
{
    return PointLine(point.seconds, point.volts, point.amps,
                     std::to_string(step.cycle) + "," + std::to_string(step.stepInCycle));
}

// Both counts move to start from 1: cycle 0 at stepIndex 4 ends the line with "1,5".
std::string ProtocolBdfLine(const CurveSample& point, const ExpandedStep& step, std::size_t stepIndex)
{
    // 0.0 - amps: a current of 0 stays 0, not -0.
    return PointLine(point.seconds, point.volts, 0.0 - point.amps,
                     std::to_string(step.cycle + 1) + "," + std::to_string(stepIndex + 1));
}

} // namespace battsim
