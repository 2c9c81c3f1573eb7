/*
 * Turns a study kind and its values into one constant-load run each, and splits those runs
 * round-robin among shards.
 */
#include "StudyPlan.h"

#include "BatteryModel.h"

namespace battsim {

double OneCAmps(const CBatteryModel& model)
{
    // A missing CAPACITY falls back to the rated current, so CAPACITY wins whenever present.
    return model.m_extras.capacityAh.value_or(model.m_dIrat);
}

const std::vector<StudyKind>& StudyKinds()
{
    // Built once; FindStudyKind's pointers into it stay valid.
    static const std::vector<StudyKind> kinds = {
        {"constant-current", LoadKind::Current, false}, {"constant-power", LoadKind::Power, false},
        {"constant-load", LoadKind::Resistance, false}, {"rate-capability", LoadKind::Current, true},
        {"energy", LoadKind::Power, false},             {"ragone", LoadKind::Power, false},
    };
    return kinds;
}

const StudyKind* FindStudyKind(const std::string& name)
{
    for (const StudyKind& kind : StudyKinds()) {
        if (name == kind.name)
            return &kind;
    }
    return nullptr;
}

std::vector<RunSettings> PlanStudy(const StudyKind& kind, const std::vector<double>& values, double oneCAmps,
                               double hours, double stepSeconds, double cutoffVolts)
{
    std::vector<RunSettings> plans;
    for (const double value : values) {
        RunSettings settings;
        // Only a C-rate is scaled: 0.5 with 1C of 2.6 A draws 1.3 A for hours*3600 s.
        settings.load = LoadSequence::Constant({kind.load, kind.cRate ? value * oneCAmps : value}, hours * 3600.0);
        settings.stepSeconds = stepSeconds;
        settings.cutoffVolts = cutoffVolts;
        plans.push_back(settings);
    }
    return plans;
}

std::vector<std::size_t> ShardRuns(std::size_t runCount, std::size_t shard, std::size_t count)
{
    std::vector<std::size_t> runs;
    // Round-robin: of 7 runs, shard 1 of 3 gets runs 1 and 4.
    for (std::size_t run = shard; run < runCount; run += count)
        runs.push_back(run);
    return runs;
}

} // namespace battsim
