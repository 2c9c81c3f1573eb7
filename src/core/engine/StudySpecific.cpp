#include "StudySpecific.h"

#include "AtomicFile.h"
#include "StudyFiles.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace battsim {

namespace {

// The run number at the start of a line, or false.
bool RunOf(const std::string& line, std::size_t* run)
{
    char* end = nullptr;
    const unsigned long long value = std::strtoull(line.c_str(), &end, 10);
    if (end == line.c_str() || *end != ',')
        return false;
    *run = static_cast<std::size_t>(value);
    return true;
}

} // namespace

std::string SpecificFileName(std::size_t shard, std::size_t count, bool sharded)
{
    return sharded ? "specific.shard-" + std::to_string(shard) + "-of-" + std::to_string(count) + ".csv"
                   : std::string("specific.csv");
}

std::string SpecificLine(std::size_t run, double massKg, const RunReport& report)
{
    return std::to_string(run) + "," + StudyNumber(massKg) + "," + StudyNumber(report.figures.meanPower / massKg) + ","
        + StudyNumber(report.figures.energyWh / massKg);
}

bool WriteSpecificFile(const std::string& folder, const std::string& name, const std::vector<std::string>& lines,
                       std::string* error)
{
    std::string text = std::string(kSpecificHeader) + "\n";
    for (const std::string& line : lines)
        text += line + "\n";
    return WriteFileAtomically(folder + "/" + name, text, error);
}

void RemoveSpecificFile(const std::string& folder, const std::string& name)
{
    std::error_code ignored;
    std::filesystem::remove(folder + "/" + name, ignored);
}

bool MergeSpecificShards(const std::string& folder, std::string* error)
{
    std::size_t count = 0;
    if (!FindShardSplit(folder, "specific", &count, error))
        return false;
    if (count == 0) {
        RemoveSpecificFile(folder, SpecificFileName(0, 1, false));
        return true;
    }
    std::vector<std::pair<std::size_t, std::string>> lines;
    for (std::size_t shard = 0; shard < count; ++shard) {
        const std::string path = folder + "/" + SpecificFileName(shard, count, true);
        std::vector<std::string> body;
        if (!ReadBodyLines(path, kSpecificHeader, &body)) {
            *error = path + " cannot be read or is not a table of figures per kilogram";
            return false;
        }
        for (const std::string& line : body) {
            std::size_t run = 0;
            if (!RunOf(line, &run)) {
                *error = path + " holds a line without a run number";
                return false;
            }
            lines.emplace_back(run, line);
        }
    }
    std::stable_sort(lines.begin(), lines.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> ordered;
    for (auto& [run, line] : lines)
        ordered.push_back(std::move(line));
    return WriteSpecificFile(folder, SpecificFileName(0, 1, false), ordered, error);
}

bool ReadSpecificFile(const std::string& folder, std::vector<std::pair<std::size_t, SpecificFigures>>* byRun)
{
    std::vector<std::string> body;
    if (!ReadBodyLines(folder + "/" + SpecificFileName(0, 1, false), kSpecificHeader, &body))
        return false;
    for (const std::string& line : body) {
        std::size_t run = 0;
        std::istringstream each(line);
        std::string fields[4];
        for (std::string& field : fields)
            std::getline(each, field, ',');
        if (!RunOf(line, &run) || fields[3].empty())
            return false;
        byRun->emplace_back(run, SpecificFigures{std::strtod(fields[2].c_str(), nullptr),
                                                 std::strtod(fields[3].c_str(), nullptr)});
    }
    return true;
}

} // namespace battsim
