#include "RunNetlist.h"

#include "NetlistWriter.h"

#include <algorithm>

namespace battsim {

std::string ComposeRunNetlist(const RunSpec& spec, const std::string& circuitPath, const std::string& paramPath)
{
    const std::string step = SpiceNumber(spec.stepSeconds);
    // The constant-power source never divides by less than a tenth of the
    // cut-off (the run stops long before the cell gets there).
    const double floorVolts = std::max(spec.cutoffVolts * 0.1, 1e-3);
    std::string text;
    text += "* battsim study run: " + SpiceNumber(spec.load.value) + " " + LoadUnit(spec.load.kind) + "\n";
    text += ".INCLUDE " + IncludePath(circuitPath) + "\n";
    text += ".INCLUDE " + IncludePath(paramPath) + "\n";
    text += "x1 cell 0 battery\n";
    text += "vsense cell aa 0\n";
    text += LoadCards(spec.load, floorVolts);
    text += ".control\n";
    text += "set wr_singlescale\n";
    text += "set wr_vecnames\n";
    text += "stop when v(aa) < " + SpiceNumber(spec.cutoffVolts) + "\n";
    text += "tran " + step + " " + SpiceNumber(spec.durationSeconds) + " 0 " + step + "\n";
    text += std::string("wrdata ") + kRunResultName + " v(aa) i(vsense)\n";
    text += "quit 0\n";
    text += ".endc\n";
    text += ".end\n";
    return text;
}

} // namespace battsim
