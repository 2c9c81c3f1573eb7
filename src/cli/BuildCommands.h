#pragma once

#include <string>
#include <vector>

namespace battsim {

// battsim-cli build: a catalogue entry on the generic model from three
// points of a datasheet discharge curve. 0 when the entry was added, 1 when
// the catalogue or a model file could not be written, 2 for a usage error
// (impossible points named, a name already in the catalogue).
int BuildCommand(std::vector<std::string> args);

// battsim-cli fit: a catalogue entry on the generic model fitted to measured
// discharge curves. 0 when added, 1 when the fit does not converge or the
// data cannot fix a constant (named) or a file could not be written, 2 for
// a usage error.
int FitCommand(std::vector<std::string> args);

} // namespace battsim
