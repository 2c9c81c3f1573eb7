#pragma once

#include <string>
#include <vector>

namespace battsim {

// The simulator reads its start-up script "spinit" from the folder that
// SPICE_SCRIPTS names, even when it is told (-n) to skip the user's
// .spiceinit. A model with a compatibility setting is run with a spinit of
// its own in the run's folder: the system's spinit, then
// "set ngbehavior=VALUE", so that the model's text is read as LTspice or
// PSpice would read it. Nothing in the user's home is read or written.

// The name of the start-up script in the run's folder.
inline constexpr const char* kCompatInitName = "spinit";

// The system's spinit for the simulator at `simulatorPath` (PREFIX/bin/ngspice
// reads PREFIX/share/ngspice/scripts/spinit), or "" when there is none.
std::string SystemSpinitPath(const std::string& simulatorPath);

// The text of the run's spinit: `systemSpinit` (which loads the code
// models), then the line that sets the compatibility mode.
std::string CompatInitText(const std::string& compat, const std::string& systemSpinit);

// For a model with a compatibility setting: refuses a value that is not a
// mode's short word, writes the spinit into `runFolder` and adds
// SPICE_SCRIPTS=runFolder to `environment`. Does nothing for an empty
// setting. Returns "" on success, else what to tell the user.
std::string PrepareCompatInit(const std::string& runFolder, const std::string& compat,
                              const std::string& simulatorPath, std::vector<std::string>* environment);

} // namespace battsim
