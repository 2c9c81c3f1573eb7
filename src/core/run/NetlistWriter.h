#pragma once

#include "AnalysisSettings.h"

#include <string>
#include <vector>

namespace battsim {

// The netlist "Analyz.cir": includes the two unscrambled model files, places
// the battery in the test circuit with the analysis values and asks for a
// transient analysis that prints v(aa). 37 lines, each ending in "\n".
std::string BuildNetlist(const AnalysisSettings& settings,
                         const std::string& circuitPath,
                         const std::string& paramPath);

// An include line's path: as it stands, or in double quotes when it holds
// white space (ngspice would end the name at the first blank).
std::string IncludePath(const std::string& path);

} // namespace battsim

namespace battsim {

class CBatteryModel;

// The outcome of preparing a run's input files.
struct NetlistOutcome
{
    bool ok = false;
    std::string message;             // what to tell the user when !ok
    std::vector<std::string> copies; // the plain copies written (the two, then the included files)
};

// Tests that both model files can be opened (the circuit file first), reads
// and unscrambles them in memory, refuses them unless both are regular files
// within kModelFileLimit whose text passes CModelContentCheck, then writes
// the plain copies (see WriteModelCopies) and the netlist. Model files
// that cannot be opened or are refused, and a netlist that cannot be
// written, come back as messages (nothing is written then); a file error
// while reading or writing a copy throws CFileError.
NetlistOutcome PrepareNetlist(const CBatteryModel& model,
                              const AnalysisSettings& settings,
                              const std::string& circuitTempPath,
                              const std::string& paramTempPath,
                              const std::string& netlistPath);

} // namespace battsim
