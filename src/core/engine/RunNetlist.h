#pragma once

#include "AnalysisSettings.h"
#include "LoadSequence.h"

#include <optional>
#include <string>

namespace battsim {

// The raw file the simulator writes a run's points into while it runs, in
// its run folder.
inline constexpr const char* kRunResultName = "result.raw";
// The netlist of a study run, in its run folder.
inline constexpr const char* kRunNetlistName = "run.cir";

// One run of the engine: the load as a sequence of steps (whose durations
// add up to the run's longest time), the output period and the voltage at
// which the run stops.
struct RunSettings
{
    LoadSequence load = LoadSequence::Constant({}, 3600.0);
    double stepSeconds = 1.0;
    double cutoffVolts = 0.0;
    // When given, the run is this basic analysis instead of `load`: its
    // own circuit (loads, initial voltage, transient) with the sense source.
    std::optional<AnalysisSettings> analysis;

    // How long the run lasts unless it stops at the cut-off first: the
    // analysis's duration, or the load's steps' added up.
    double DurationSeconds() const;
    // Whether the run goes through the stepper: a load (not an analysis)
    // with a step that ends on a condition, or one that only its steps end
    // (LoadSequence::Stepped).
    bool Stepped() const;
    // Whether the run ends at the cut-off. A stepped run does not: its
    // steps say where it ends (a discharge step may well go below the
    // model's minimum voltage, to its own limit); every other run does.
    bool AppliesCutoff() const { return !Stepped(); }
    // The voltage below which the run ends: the cut-off, or minus infinity
    // for a run that does not apply it.
    double EndVolts() const;
};

// Why the engine cannot run `settings` (see SequenceRefusal), or "".
std::string RunRefusal(const RunSettings& settings);

// The netlist of one study run: the model's two plain copies included as
// the basic analyses include them, the cell `battery` between `cell` and
// ground, a 0 V source `vsense` from `cell` to `aa` whose current is the
// cell's own (positive while it discharges), the load's steps from `aa` to
// ground (SequenceCards) over their whole duration,
// and a transient with InternalStepLimit(step) as its largest internal step
// that saves v(aa) and i(vsense) only. Run in batch mode with
// `-r kRunResultName` the simulator writes the points as it goes; the run
// stops it at the first point below the cut-off. A stepped run's load is
// SteppedLoadCards, and its transient goes on past the steps' added
// durations: the stepper ends it when the last step ends.
std::string ComposeRunNetlist(const RunSettings& settings, const std::string& circuitPath, const std::string& paramPath);

// The netlist of a basic analysis run as a study run: the analysis's own
// netlist, word for word, but with the cell's current measured by `vsense`
// between `cell` and `aa` and v(aa) and i(vsense) saved instead of printed.
std::string ComposeAnalysisRunNetlist(const AnalysisSettings& analysis, const std::string& circuitPath,
                                      const std::string& paramPath);

} // namespace battsim
