#pragma once

#include "RunNetlist.h"

#include <string>
#include <vector>

namespace battsim {

class CBatteryModel;

// A kind of study: its name on the command line and in summary.csv, the
// load its values set and whether a value is a C-rate.
struct StudyKind
{
    const char* name;
    LoadKind load;
    bool cRate;
};

// The kinds, in the order the help lists them.
const std::vector<StudyKind>& StudyKinds();
// The kind called `name`, or nullptr.
const StudyKind* FindStudyKind(const std::string& name);

// 1C in A: the entry's CAPACITY (Ah) per hour when it has one, else its
// rated current IRAT.
double OneCAmps(const CBatteryModel& model);

// The runs of a study, one per value in the order given. A C-rate becomes
// a current of value * oneCAmps.
std::vector<RunSettings> PlanStudy(const StudyKind& kind, const std::vector<double>& values, double oneCAmps,
                               double hours, double stepSeconds, double cutoffVolts);

// The runs of shard `shard` of `count`: run % count == shard.
std::vector<std::size_t> ShardRuns(std::size_t runCount, std::size_t shard, std::size_t count);

} // namespace battsim
