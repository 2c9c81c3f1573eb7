#pragma once

#include "LoadSequence.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace battsim {

// The plan the stepper (battsim-stepper) follows, in the run folder beside
// the netlist, and the log it writes of each step's start and end.
inline constexpr const char* kStepPlanName = "steps.plan";
inline constexpr const char* kStepLogName = "steps.log";

// A limit as the stepper watches it: from `fromSeconds` of simulated time
// on. A limit on the current waits for the load to ramp in over the run's
// first second, below which every current is small.
struct PlannedLimit
{
    StepLimit limit;
    double fromSeconds = 0.0;
};

// A source of the load (LoadTerms.h) and the value the step sets it to.
struct PlannedSetting
{
    std::string source;
    double value = 0.0;
};

struct PlannedStep
{
    double durationSeconds = 0.0;
    std::vector<PlannedSetting> settings;
    std::vector<PlannedLimit> limits;
    std::size_t cycle = 0; // the protocol's cycle the step belongs to (LoadStep::cycle)
};

// How the stepper runs a sequence: each step sets its sources (the first
// step's are in the netlist already), then the simulation goes on to a
// breakpoint `probeSeconds` after the step's start, where its limits are
// looked at a first time: a limit that holds there skips the step. Else the
// step runs until a point where one of its limits holds, or to its end,
// which is a breakpoint of the simulator. With a capacity end, the stepper
// adds up the charge each cycle delivered (see LoadSequence) and ends the
// run once a cycle whose capacity is below the percentage has ended.
struct StepPlan
{
    double probeSeconds = 0.0;
    std::vector<PlannedStep> steps;
    std::optional<double> capacityEndPercent{};
};

// The plan of a sequence the engine can run (SequenceRefusal), whose points
// are at most `largestStepSeconds` apart (the transient's TMAX): the probe
// is a ten-thousandth of that, a time in which no step's load changes the
// cell by anything one could measure.
StepPlan PlanSteps(const LoadSequence& sequence, double largestStepSeconds);

// The plan as the stepper reads it, and back. ReadStepPlan is false with
// `error` ("line 4: ...") for a text that is not a plan.
std::string StepPlanText(const StepPlan& plan);
bool ReadStepPlan(std::string_view text, StepPlan* plan, std::string* error);

// Whether `limit` holds at a point of the run (time, terminal voltage, the
// cell's current, positive while it discharges).
bool LimitHolds(const PlannedLimit& limit, double seconds, double volts, double amps);

// The simulator's command that halts the run at the first point where
// `limit` holds ("stop when v(aa) < 1.1").
std::string StopCommand(const PlannedLimit& limit);

} // namespace battsim
