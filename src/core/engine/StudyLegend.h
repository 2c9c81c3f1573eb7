#pragma once

#include <string>

namespace battsim {

// The legend entry of a derived plot's lower bound: the runs that ended at
// the duration before reaching the cut-off delivered at least their
// figure of `quantity`. The window and battsim-cli's plots name it alike.
std::string DurationBoundLabel(const std::string& quantity);

} // namespace battsim
