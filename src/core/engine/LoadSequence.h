#pragma once

#include "StudyLoad.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace battsim {

// What, besides its duration, can end a step early.
enum class StepLimitKind {
    VoltageBelow, // the terminal voltage falls below the value (V)
    VoltageAbove, // the terminal voltage rises above the value (V)
    CurrentBelow, // the cell's current falls below the value (A), as a constant-voltage charge tapers
};

struct StepLimit
{
    StepLimitKind kind = StepLimitKind::VoltageBelow;
    double value = 0.0;
};

// One step of a run's load: what the test circuit does to the cell, for at
// most `durationSeconds`, or until one of its limits is met (the first of
// them that holds at a point of the run ends it). A rest is a current of 0 A.
struct LoadStep
{
    StudyLoad source;
    double durationSeconds = 0.0;
    std::vector<StepLimit> limits;
    // The cycle of a test protocol the step belongs to (from 0); every step
    // of a load that is no protocol is in cycle 0.
    std::size_t cycle = 0;
};

// The load of a run: its steps, one after the other. A constant current,
// power or resistance is a sequence of one step.
struct LoadSequence
{
    std::vector<LoadStep> steps;
    // Only the steps end the run, even when none has a limit: it goes
    // through the stepper and is never ended at the model's minimum
    // voltage (a test protocol).
    bool endsByItsSteps = false;
    // The run ends after the first cycle whose discharge capacity (the
    // charge its steps delivered, each step's counted when the cell
    // delivered charge over it) is below this percentage of the first
    // discharging cycle's (see CCapacityEndWatch): above 0, at most 100.
    std::optional<double> capacityEndPercent{};

    static LoadSequence Constant(StudyLoad source, double durationSeconds);

    // The steps' durations added up: the longest the run can last.
    double DurationSeconds() const;
    // The first step's source (a default one for an empty sequence).
    StudyLoad FirstLoad() const;
    // Whether a step can end on something other than its time: such a
    // sequence runs through the stepper (SteppedLoadCards), one that ends on
    // time only in one transient of its own (SequenceCards).
    bool HasLimits() const;
    // Whether the run goes through the stepper: a step has a limit, only
    // the steps end the run, or it has a capacity end.
    bool Stepped() const;
};

// What the limit watches, in the words of a sentence: "the voltage falls
// below 1.1 V", "the current falls below 0.05 A".
std::string DescribeLimit(const StepLimit& limit);

// Why the engine cannot run `sequence`, in the words of a run's failure
// ("step 2 of 3 lasts 0 s, and ..."), or "" when it can: it needs at least
// one step, each lasting a finite time above 0 s with a finite value (a
// resistance above 0 ohm, a held voltage of 0 V or more), and limits of
// finite values (a current limit above 0 A), and a capacity end above 0 %
// and at most 100 %.
std::string SequenceRefusal(const LoadSequence& sequence);

// The netlist cards that put a sequence that ends on time only between
// node `aa` and ground (see LoadCards). One step gives the step's own
// cards; several give TimedLoadCards (LoadTerms.h), one source whose terms
// follow the step of the moment. The sequence must be one the engine can
// run (SequenceRefusal) without limits.
std::string SequenceCards(const LoadSequence& sequence, double floorVolts);

// The sequence in a few words, for the netlist's title: "0.85 A" for one
// step, "1 A for 120 s, then 0.2 A for 120 s" for several, with each limit
// ("6.5 A for 10800 s or until the voltage falls below 1.1 V"), the steps
// past the first 160 characters or so counted ("..., and 97 steps more").
std::string DescribeSequence(const LoadSequence& sequence);

} // namespace battsim
