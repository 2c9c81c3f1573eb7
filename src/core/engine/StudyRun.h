#pragma once

#include "LiveRun.h"
#include "RunFigures.h"
#include "RunLimits.h"
#include "RunNetlist.h"
#include "StepResult.h"

#include <cstdint>
#include <string>
#include <vector>

namespace battsim {

class CBatteryModel;
class CWakeup;

// The failure of a run that the user stopped, and of one that the stop
// kept from starting.
inline constexpr const char* kStoppedFailure = "stopped";
inline constexpr const char* kNotStartedFailure = "not started";

// What one study run gave: its figures, how many points its curve has,
// the points themselves when the run kept them, and, for a failed run, why
// (with the simulator's own words).
struct RunReport
{
    RunSeries series; // every point, when kept (RunPoints::Kept)
    RunFigures figures;
    std::string failure; // empty unless figures.end == RunEnd::Failed
    // The points of the run's curve: what its listener heard, or none when
    // the run ended without a curve (stopped, the simulator not started,
    // killed, its result unreadable).
    std::uint64_t pointCount = 0;
    // For a load that runs through the stepper (LoadSequence::Stepped):
    // how each step that started went, in order. A run that failed or was
    // stopped ends with the step it was in, as Failed with the run's
    // failure. Empty for any other run.
    std::vector<StepResult> steps;
    // The load's capacity end came (LoadSequence::capacityEndPercent): the
    // run ended after the last step in `steps`, and the steps past it were
    // not run.
    bool capacityEnded = false;

    // Stopped before it reached its end, or before it started.
    bool Stopped() const { return failure == kStoppedFailure || failure == kNotStartedFailure; }
};

// Where a run's points go: into its report as well as to its listener, or
// only to its listener (which then has the run's whole curve).
enum class RunPoints { Kept, Streamed };

// The programs a run starts, found once for a whole study, and the limits
// every run of it is held to.
struct RunPrograms
{
    std::string simulator; // absolute
    std::string sandbox;   // bubblewrap, absolute
    std::string limiter;   // prlimit (util-linux), absolute
    std::string stepper;   // battsim-stepper, absolute: runs a load whose steps end on a condition
    RunLimits limits = DefaultRunLimits();
};

// The stepper's name, found beside the running program.
inline constexpr const char* kStepperName = "battsim-stepper";

// Finds ngspice, bubblewrap and prlimit on the PATH and the stepper beside
// the running program (or, for a program of a build's tests, in the build's
// folder of programs); false with `error` when one is missing.
bool FindRunPrograms(RunPrograms* programs, std::string* error);

// Runs one study run in `folder` (an existing private folder of its own,
// absolute): reads the model's two files, refuses them unless their
// unscrambled text passes the content check, writes the plain copies and
// the netlist, runs the simulator in the sandbox with write access to
// `folder`/sim only, held to `programs.limits`, reads its raw file as it
// grows (telling `listener` the progress and the new points), ends the
// simulator at the first point below the cut-off, or when it shows no
// progress for the quiet limit, and works out the figures as the points
// come. A load whose steps end on a condition runs through the stepper
// instead of ngspice's batch mode, in the same sandbox and with the same
// limits, and is not ended at the cut-off (RunSettings::AppliesCutoff):
// its steps end it; the report then says how each step ended, and a run
// whose every step ended ends as RunEnd::Duration. The folder's content is
// removed afterwards. `stop`, when signalled,
// ends the simulator (the run then fails as stopped, and keeps its points
// and the figures up to where it got). With
// RunPoints::Streamed the report holds no points, however many the run has.
RunReport ExecuteRun(const CBatteryModel& model, const RunSettings& settings, const RunPrograms& programs,
                     const std::string& folder, const CWakeup& stop, const RunListener& listener = {},
                     RunPoints points = RunPoints::Kept);

} // namespace battsim
