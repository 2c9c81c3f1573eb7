#pragma once

#include "StudyFiles.h"
#include "StudyRun.h"

#include <string>
#include <vector>

namespace battsim {

class CStudyFileSet;

// The figures per kilogram of a study whose catalogue entry has a MASS,
// beside summary.csv (whose columns stay as they are): one line per run,
// the mean power and the energy delivered divided by the cell's mass.
inline constexpr const char* kSpecificHeader = "run,mass_kg,power_W_per_kg,energy_Wh_per_kg";

// specific.csv for a whole study, specific.shard-I-of-N.csv for a shard.
std::string SpecificFileName(std::size_t shard, std::size_t count, bool sharded);

// One line of specific.csv (no line end); the figures of a run that gave
// no point are empty fields.
std::string SpecificLine(std::size_t run, double massKg, const RunReport& report);

// Adds `lines` (in run order) under `name` to the study's files.
bool AddSpecificFile(CStudyFileSet& files, const std::string& name, const std::vector<std::string>& lines,
                     std::string* error);

// A run's figures per kilogram, as read back from specific.csv.
struct SpecificFigures
{
    double powerWPerKg = 0.0;
    double energyWhPerKg = 0.0;
};

// Reads the open table `fd` (specific.csv, from its start) into `byRun`
// (indexed by run; a run whose figures are empty fields is left out).
// False when it is not a table of figures per kilogram.
bool ReadSpecificTable(int fd, std::vector<std::pair<std::size_t, SpecificFigures>>* byRun);

} // namespace battsim
