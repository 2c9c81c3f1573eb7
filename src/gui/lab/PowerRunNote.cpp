/*
 * Builds the note lines and the graph series of a constant power run. PowerRunNoteLines picks its
 * first line by how the run ended, then adds the charge and energy, the mean voltage, the power
 * and the duration with its step. PowerRunSeries turns the run's points into the float hours,
 * volts and, when present, amps that the main graph holds, with the first point below the cut-off
 * recorded.
 */
#include "PowerRunNote.h"

#include "ResultSummary.h"

#include <cstdio>

namespace battsim::lab {

namespace {

std::string Plain(double value)
{
    char text[32];
    // %g keeps up to six significant digits and drops trailing zeros, so 2.5 h prints as "2.5".
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

} // namespace

std::vector<std::string> PowerRunNoteLines(const RunSettings& settings, const RunReport& report)
{
    const RunFigures& f = report.figures;
    const std::string cutoff = FormatEngineering(settings.cutoffVolts, "V");
    std::vector<std::string> lines;
    switch (f.end) {
    case RunEnd::Cutoff:
        lines.push_back("Runtime to " + cutoff + ": " + FormatRuntime(f.runtimeSeconds / 3600.0));
        break;
    case RunEnd::Duration:
        lines.push_back("Runtime to " + cutoff + ": not reached in " + Plain(settings.DurationSeconds() / 3600.0) + " h");
        break;
    case RunEnd::Failed:
        // A stopped run shows only its runtime; a failed one adds the report's failure text.
        lines.push_back(report.Stopped()
                            ? "Stopped after " + FormatRuntime(f.runtimeSeconds / 3600.0)
                            : "Failed after " + FormatRuntime(f.runtimeSeconds / 3600.0) + ": " + report.failure);
        break;
    }
    lines.push_back("Charge: " + FormatEngineering(f.capacityAh, "Ah") + "   Energy: " + FormatEngineering(f.energyWh, "Wh"));
    lines.push_back("Mean voltage: " + FormatEngineering(f.meanVoltage, "V"));
    lines.push_back("Constant power " + FormatEngineering(settings.load.FirstLoad().value, "W"));
    lines.push_back(Plain(settings.DurationSeconds() / 3600.0) + " h, step " + FormatEngineering(settings.stepSeconds, "s"));
    return lines;
}

CResultSeries PowerRunSeries(const RunSeries& series, double cutoffVolts)
{
    CResultSeries result;
    result.hours.reserve(series.Size());
    result.volts.reserve(series.Size());
    // Currents are kept only when there is one for every point.
    const bool measured = series.current.size() == series.Size();
    for (std::size_t i = 0; i < series.Size(); ++i) {
        // Written as a negated comparison, so a NaN voltage counts as below the cut-off.
        const bool below = !(series.voltage[i] >= cutoffVolts);
        result.hours.push_back(static_cast<float>(series.time[i] / 3600.0));
        // The crossing point keeps its voltage, because cutoffIndex is set after it is pushed;
        // with a 3.0 V cut-off, 3.2, 2.9, 2.8 become 3.2, 2.9, 0.
        result.volts.push_back(result.cutoffIndex ? 0.0f : static_cast<float>(series.voltage[i]));
        if (measured)
            result.amps.push_back(static_cast<float>(series.current[i]));
        if (below && !result.cutoffIndex)
            result.cutoffIndex = i;
    }
    result.source.minimumVoltage = cutoffVolts;
    result.source.totalPoints = result.hours.size();
    return result;
}

} // namespace battsim::lab
