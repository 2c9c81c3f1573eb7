/*
 * Names the six study kinds, turns a kind and its list of load values into one run specification
 * per value, and deals those runs out to shards.
 */
#include "StudyPlan.h"

namespace battsim {

const std::vector<StudyKind>& StudyKinds()
{
    // Only rate-capability reads its values as C-rates; the others take them in the unit of their
    // load kind.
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
        // Returns a pointer into the static table, valid for the whole program, or nullptr for an
        // unknown name.
        if (name == kind.name)
            return &kind;
    }
    return nullptr;
}

std::vector<RunSpec> PlanStudy(const StudyKind& kind, const std::vector<double>& values, double oneCAmps,
                               double hours, double stepSeconds, double cutoffVolts)
{
    std::vector<RunSpec> specs;
    for (const double value : values) {
        RunSpec spec;
        spec.load.kind = kind.load;
        // For example, 0.5 C with oneCAmps 2.0 gives a load of 1.0; hours become seconds, 2 h
        // giving 7200.
        spec.load.value = kind.cRate ? value * oneCAmps : value;
        spec.durationSeconds = hours * 3600.0;
        spec.stepSeconds = stepSeconds;
        spec.cutoffVolts = cutoffVolts;
        specs.push_back(spec);
    }
    return specs;
}

std::vector<std::size_t> ShardRuns(std::size_t runCount, std::size_t shard, std::size_t count)
{
    std::vector<std::size_t> runs;
    // Round robin: 7 runs over 3 shards give shard 1 runs 1 and 4, and a shard number at or past
    // the run count gets none.
    for (std::size_t run = shard; run < runCount; run += count)
        runs.push_back(run);
    return runs;
}

} // namespace battsim
