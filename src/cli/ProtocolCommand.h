#pragma once

#include <string>
#include <vector>

namespace battsim {

// battsim-cli protocol: a test protocol (its text in a file) run on one
// catalogue model in one simulation, its tables, curves and plot written
// into a folder together. 0 when every step ended on its condition or its
// duration, was skipped, or was not run because the protocol's capacity
// end came; 1 when a step failed or a file could not be written; 2 for a
// usage error (every line of the protocol that cannot be read is named);
// 128 + the signal when a signal ended the run.
int ProtocolCommand(const std::vector<std::string>& args);

// The command's --help text, the protocol grammar included.
std::string ProtocolHelp();

} // namespace battsim
