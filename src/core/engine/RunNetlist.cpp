/*
 * Writes a study run's netlist and answers the run settings' questions about duration, stepping
 * and end voltage. A basic analysis reuses BuildNetlist's text with two cards replaced; any other
 * run is written card by card from its load, stepped or not, and ends in one transient that saves
 * v(aa) and i(vsense).
 */
#include "RunNetlist.h"

#include "NetlistWriter.h"
#include "SolverStep.h"
#include "LoadTerms.h"

#include <algorithm>
#include <limits>

namespace battsim {

std::string ComposeAnalysisRunNetlist(const AnalysisSettings& analysis, const std::string& circuitPath,
                                      const std::string& paramPath)
{
    std::string text = BuildNetlist(analysis, circuitPath, paramPath);
    const auto replaceLine = [&text](const std::string& line, const std::string& by) {
        // Only a card that stands as a whole line is replaced, and the newline before it is kept;
        // when no such line is found the text stays as it was.
        const std::size_t at = text.find("\n" + line + "\n");
        if (at != std::string::npos)
            text.replace(at + 1, line.size(), by);
    };
    // The cell moves to node `cell`, and the 0 V source passes its current on to `aa`, where the
    // analysis's own loads stay.
    replaceLine("x1 aa 0 battery", "x1 cell 0 battery\nvsense cell aa 0");
    replaceLine(".print tran v(aa)", ".save v(aa) i(vsense)");
    return text;
}

double RunSettings::DurationSeconds() const
{
    return analysis ? analysis->duration * 3600.0 : load.DurationSeconds();
}

bool RunSettings::Stepped() const
{
    return !analysis && load.Stepped();
}

double RunSettings::EndVolts() const
{
    // No finite voltage is below minus infinity, so a stepped run never meets this end.
    return AppliesCutoff() ? cutoffVolts : -std::numeric_limits<double>::infinity();
}

std::string RunRefusal(const RunSettings& settings)
{
    return settings.analysis ? std::string() : SequenceRefusal(settings.load);
}

std::string ComposeRunNetlist(const RunSettings& settings, const std::string& circuitPath, const std::string& paramPath)
{
    if (settings.analysis)
        return ComposeAnalysisRunNetlist(*settings.analysis, circuitPath, paramPath);
    const std::string step = SpiceNumber(settings.stepSeconds);
    // The constant-power source never divides by less than a tenth of the
    // cut-off (the run stops long before the cell gets there).
    const double floorVolts = std::max(settings.cutoffVolts * 0.1, 1e-3);
    std::string text;
    text += "* battsim study run: " + DescribeSequence(settings.load) + "\n";
    text += ".INCLUDE " + IncludePath(circuitPath) + "\n";
    text += ".INCLUDE " + IncludePath(paramPath) + "\n";
    text += "x1 cell 0 battery\n";
    text += "vsense cell aa 0\n";
    const double largestStep = InternalStepLimit(settings.stepSeconds);
    // A stepped run's end grows below: 3600 s with a 2 s largest step ends at 3600 + 0.0036 + 4 =
    // 3604.0036 s.
    double endSeconds = settings.DurationSeconds();
    if (settings.Stepped()) {
        text += SteppedLoadCards(settings.load, floorVolts);
        // Beyond where any step can end, so that the transient never ends
        // on its own before the stepper ends the last step.
        endSeconds += endSeconds * 1e-6 + 2.0 * largestStep;
    } else {
        text += SequenceCards(settings.load, floorVolts);
    }
    text += ".save v(aa) i(vsense)\n";
    text += ".tran " + step + " " + SpiceNumber(endSeconds) + " 0 " + SpiceNumber(largestStep) + "\n";
    text += ".end\n";
    return text;
}

} // namespace battsim
