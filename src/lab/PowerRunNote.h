#pragma once

#include "StudyRun.h"

#include <string>
#include <vector>

namespace battsim::lab {

// The note beside a constant power run in the main graph, in the words of
// the basic analyses' notes: the runtime to the cut-off (or that it was not
// reached), the charge and energy delivered, the mean voltage and the
// values the run used.
std::vector<std::string> PowerRunNoteLines(const RunSettings& settings, const RunReport& report);

} // namespace battsim::lab
