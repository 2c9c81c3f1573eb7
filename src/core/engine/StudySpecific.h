#pragma once

#include "StudyRun.h"

#include <string>
#include <vector>

namespace battsim {

// The figures per kilogram of a study whose catalogue entry has a MASS,
// beside summary.csv (whose columns stay as they are): one line per run,
// the mean power and the energy delivered divided by the cell's mass.
inline constexpr const char* kSpecificHeader = "run,mass_kg,power_W_per_kg,energy_Wh_per_kg";

// specific.csv for a whole study, specific.shard-I-of-N.csv for a shard.
std::string SpecificFileName(std::size_t shard, std::size_t count, bool sharded);

// One line of specific.csv (no line end).
std::string SpecificLine(std::size_t run, double massKg, const RunReport& report);

// Writes `lines` (in run order) under `name` in `folder`, replaced whole.
bool WriteSpecificFile(const std::string& folder, const std::string& name, const std::vector<std::string>& lines,
                       std::string* error);

// Removes a specific.csv (or the shard's file) an earlier study left in
// `folder`, so that a study without MASS shows no figures of another cell.
void RemoveSpecificFile(const std::string& folder, const std::string& name);

// Combines the specific.shard-I-of-N.csv files in `folder` into
// specific.csv, as one unsharded study would have written it. With no such
// files there is none (an earlier one is removed); with some, all N must
// be there.
bool MergeSpecificShards(const std::string& folder, std::string* error);

// A run's figures per kilogram, as read back from specific.csv.
struct SpecificFigures
{
    double powerWPerKg = 0.0;
    double energyWhPerKg = 0.0;
};

// Reads DIR/specific.csv into `byRun` (indexed by run). False when the file
// is not there or is not a table of figures per kilogram.
bool ReadSpecificFile(const std::string& folder, std::vector<std::pair<std::size_t, SpecificFigures>>* byRun);

} // namespace battsim
