#pragma once

#include "BatteryModel.h"
#include "StudyObserver.h"
#include "StudyRun.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace battsim {

// One run of a study: the catalogue entry (its file names as the run is to
// open them) and what is done to it.
struct PlannedRun
{
    CBatteryModel model;
    RunSettings settings;
};

// Runs the study runs `which` (indices into `runs`) on `jobs` worker
// threads, each run in a private folder of its own (run-<index>) inside a
// session folder of its own in the private temporary directory (locked
// while the study runs, as the window's session folder is), which is
// removed afterwards. `observer` hears of each run as it starts and ends.
// Returns the reports in the order of `which`; false with `error` when no
// study folder could be made.
bool RunStudyPool(const std::vector<PlannedRun>& runs, const std::vector<std::size_t>& which,
                  unsigned jobs, const RunPrograms& programs, const StudyObserver& observer,
                  std::vector<RunReport>* reports, std::string* error);

// The number of workers a study uses unless told: the cores.
unsigned DefaultJobs();

} // namespace battsim
