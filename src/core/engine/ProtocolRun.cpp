/*
 * Builds the run settings for a protocol. The resolved steps give each load step its source,
 * duration and end limit, and the expanded steps give their order and cycle, each one pointing at
 * its written step through writtenStep. PlanProtocolRun resolves first, then expands, then checks
 * the settings with RunRefusal, and writes the plan only when all three pass.
 */
#include "ProtocolRun.h"

#include <algorithm>

namespace battsim {

namespace {

LoadKind KindOf(ResolvedSourceKind source)
{
    switch (source) {
    case ResolvedSourceKind::Current:
        return LoadKind::Current;
    case ResolvedSourceKind::Power:
        return LoadKind::Power;
    case ResolvedSourceKind::Resistance:
        return LoadKind::Resistance;
    case ResolvedSourceKind::Voltage:
        return LoadKind::Voltage;
    }
    return LoadKind::Current;
}

StepLimit LimitOf(const ResolvedEnd& end)
{
    switch (end.kind) {
    case ResolvedEndKind::VoltageFallsTo:
        // The end's value is kept as it is; only the comparison is chosen from its kind.
        return {StepLimitKind::VoltageBelow, end.value};
    case ResolvedEndKind::VoltageRisesTo:
        return {StepLimitKind::VoltageAbove, end.value};
    case ResolvedEndKind::CurrentFallsTo:
        return {StepLimitKind::CurrentBelow, end.value};
    }
    return {StepLimitKind::VoltageBelow, end.value};
}

} // namespace

LoadStep LoadStepOf(const ResolvedStep& step, std::size_t cycle)
{
    LoadStep load;
    load.source = StudyLoad{KindOf(step.source), step.value};
    load.durationSeconds = step.durationSeconds;
    if (step.end)
        load.limits.push_back(LimitOf(*step.end));
    load.cycle = cycle;
    return load;
}

double ProtocolOutputStep(const std::vector<ResolvedStep>& steps, double stepSeconds)
{
    // Starts at the requested output step, and any shorter period lowers it: 60 s with periods of
    // 10 s and 30 s gives 10 s.
    double shortest = stepSeconds;
    for (const ResolvedStep& step : steps) {
        if (step.periodSeconds)
            shortest = std::min(shortest, *step.periodSeconds);
    }
    return shortest;
}

bool PlanProtocolRun(const Protocol& protocol, double oneCAmps, double stepSeconds, double floorVolts,
                     ProtocolRunPlan* plan, std::string* refusal)
{
    std::vector<ResolvedStep> resolved;
    std::vector<ExpandedStep> expanded;
    // Expansion is tried only after resolution succeeds, and each one writes its own refusal.
    if (!ResolveProtocol(protocol, oneCAmps, &resolved, refusal) || !ExpandProtocol(protocol, &expanded, refusal))
        return false;
    RunSettings settings;
    settings.load.steps.clear();
    settings.load.steps.reserve(expanded.size());
    for (const ExpandedStep& step : expanded)
        settings.load.steps.push_back(LoadStepOf(resolved.at(step.writtenStep), step.cycle));
    settings.load.endsByItsSteps = true;
    if (protocol.capacityEnd)
        settings.load.capacityEndPercent = protocol.capacityEnd->percent;
    settings.stepSeconds = ProtocolOutputStep(resolved, stepSeconds);
    settings.cutoffVolts = floorVolts;
    if (std::string why = RunRefusal(settings); !why.empty()) {
        *refusal = "The protocol cannot be run: " + why + ".";
        return false;
    }
    plan->steps = std::move(expanded);
    plan->settings = std::move(settings);
    return true;
}

} // namespace battsim
