#pragma once

#include "ProtocolExpansion.h"
#include "ProtocolResolution.h"
#include "StudyRun.h"

#include <string>
#include <vector>

namespace battsim {

// A test protocol made ready to run on one cell: its expanded steps (cycle
// and number within the cycle of each) and the run that does them, one
// LoadStep per expanded step in the same order, in one simulation through
// the stepper (ExecuteRun; with RunPoints::Streamed, as a protocol may run
// for a long time).
struct ProtocolRunPlan
{
    std::vector<ExpandedStep> steps;
    RunSettings settings;
};

// The load step that does a resolved step within `cycle`: its source (a
// rest is a current of 0 A), its duration, and its end as a limit (a
// voltage that falls to the value ends when the voltage is below it, one
// that rises to it when above it, a current that falls to it when its
// magnitude is below it).
LoadStep LoadStepOf(const ResolvedStep& step, std::size_t cycle);

// The output step of a protocol's run: `stepSeconds`, or the shortest
// period a step writes when that is shorter (the simulator keeps one
// output step for the whole run).
double ProtocolOutputStep(const std::vector<ResolvedStep>& steps, double stepSeconds);

// Resolves the protocol for a cell whose 1C current is `oneCAmps` (see
// ResolveProtocol), expands its blocks and plans the run: output step as
// ProtocolOutputStep, `floorVolts` (the model's EMIN) only where a power
// divides by the voltage, never as the run's end. Only the steps end the
// run (LoadSequence::endsByItsSteps), and its capacity end, when it has
// one. False with `refusal` when the protocol cannot be resolved, expanded
// or run (SequenceRefusal); `plan` is then left as it was.
bool PlanProtocolRun(const Protocol& protocol, double oneCAmps, double stepSeconds, double floorVolts,
                     ProtocolRunPlan* plan, std::string* refusal);

} // namespace battsim
