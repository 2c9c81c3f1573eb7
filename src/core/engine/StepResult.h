#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace battsim {

// How a step of a run's load ended.
enum class StepEnd {
    Until,    // one of its limits held
    Duration, // it lasted its whole duration
    Skipped,  // a limit held when it started: it was not run
    Failed,   // the run ended during it (stopped, the simulator gave up, a run limit)
};

// One step of a run as it went. A skipped step starts and ends at the
// point where its limit was seen to hold, the probe just after its start
// (StepPlan), and leaves that point in the run.
// The word for how a step ended, as the step log and the tables write it:
// until, duration, skipped, failed.
const char* StepEndWord(StepEnd end);

struct StepResult
{
    StepEnd end = StepEnd::Failed;
    std::size_t limit = 0; // which of the step's limits held (Until, Skipped)
    double startSeconds = 0.0;
    double endSeconds = 0.0;
    // The index, among the run's points, of the point where it ended (or,
    // for a failed step, the last point the run gave).
    std::uint64_t endPoint = 0;
    std::string failure; // why it failed (Failed)
};

// The lines of the log the stepper writes as the steps go (kStepLogName),
// numbering the steps from 1: "start STEP TIME POINT" as a step starts,
// "end STEP until|skipped LIMIT TIME POINT", "end STEP duration TIME POINT"
// or "end STEP failed TIME POINT" as it ends (STEP and LIMIT from 0 in the
// arguments).
std::string StepStartLine(std::size_t step, double seconds, std::uint64_t point);
std::string StepEndLine(std::size_t step, const StepResult& result);

// Reads one "end" line of the log (without its line end): the step (from
// 0) and how it ended (its end, limit, end time and point; the line gives
// no start). False for any other line.
bool ReadStepEndLine(std::string_view line, std::size_t* step, StepResult* result);

// The log's last line when a capacity end (StepPlan) ends the run after
// `cycle` (from 0), before the steps past it: "capacity-end CYCLE".
std::string CapacityEndLine(std::size_t cycle);

// Reads the log of a run of `stepCount` steps into the results of the steps
// that started, in order; a step that started and has no end is Failed
// (its failure left empty for the caller, who knows why the run ended).
// `capacityEnded`, when given, tells whether a capacity end ended the run
// (the steps past the results were then not run). False with `error` for a
// log that is not one of such a run.
bool ReadStepLog(std::string_view text, std::size_t stepCount, std::vector<StepResult>* results, std::string* error,
                 bool* capacityEnded = nullptr);

} // namespace battsim
