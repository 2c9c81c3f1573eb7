#pragma once

#include "ResultReader.h"
#include "StudyRun.h"

#include <string>
#include <vector>

namespace battsim::lab {

// The note beside a constant power run in the main graph, in the words of
// the basic analyses' notes: the runtime to the cut-off (or that it was not
// reached), the charge and energy delivered, the mean voltage and the
// values the run used.
std::vector<std::string> PowerRunNoteLines(const RunSettings& settings, const RunReport& report);

// A run's points as the main graph holds a result: hours and volts, with
// every voltage after the first one below `cutoffVolts` set to 0 (the run
// stops at that point, so at most the last one), and the measured current
// at each point when the run has one for each.
CResultSeries PowerRunSeries(const RunSeries& series, double cutoffVolts);

} // namespace battsim::lab
