/*
 * Writes and reads the per-run CSV of specific figures. SpecificLine formats one row (run, mass,
 * mean power per kg, energy per kg), and AddSpecificFile puts the header first and hands the whole
 * text to the file set. ReadSpecificTable parses such a file back, keeping only rows that have
 * both figures.
 */
#include "StudySpecific.h"

#include "LineReader.h"
#include "StudyFileSet.h"

#include <cstdlib>
#include <sstream>

namespace battsim {

namespace {

// The run number at the start of a line, or false.
bool RunOf(const std::string& line, std::size_t* run)
{
    char* end = nullptr;
    // Base 10 is used, and the number must be directly followed by a comma: "12,3.5,…" gives run
    // 12.
    const unsigned long long value = std::strtoull(line.c_str(), &end, 10);
    if (end == line.c_str() || *end != ',')
        return false;
    *run = static_cast<std::size_t>(value);
    return true;
}

} // namespace

std::string SpecificFileName(std::size_t shard, std::size_t count, bool sharded)
{
    // For example, shard 2 of 4 gives "specific.shard-2-of-4.csv".
    return sharded ? "specific.shard-" + std::to_string(shard) + "-of-" + std::to_string(count) + ".csv"
                   : std::string("specific.csv");
}

std::string SpecificLine(std::size_t run, double massKg, const RunReport& report)
{
    // A run that gave no point has no figure: empty fields, as in summary.csv.
    const auto known = [&report](double figure) {
        // An unmeasured run gets empty figure fields instead of numbers.
        return report.figures.measured ? StudyNumber(figure) : std::string();
    };
    return std::to_string(run) + "," + StudyNumber(massKg) + "," + known(report.figures.meanPower / massKg) + ","
        + known(report.figures.energyWh / massKg);
}

bool AddSpecificFile(CStudyFileSet& files, const std::string& name, const std::vector<std::string>& lines,
                     std::string* error)
{
    std::string text = std::string(kSpecificHeader) + "\n";
    for (const std::string& line : lines)
        text += line + "\n";
    return files.AddWhole(name, text, error);
}

bool ReadSpecificTable(int fd, std::vector<std::pair<std::size_t, SpecificFigures>>* byRun)
{
    CLineReader reader(fd);
    std::string_view header;
    // A missing or different header refuses the whole table.
    if (!reader.Next(&header) || header != kSpecificHeader)
        return false;
    std::string_view text;
    while (reader.Next(&text)) {
        if (text.empty())
            continue;
        const std::string line(text);
        std::size_t run = 0;
        std::istringstream each(line);
        std::string fields[4];
        // Missing trailing fields stay empty, so a short row falls into the skip below.
        for (std::string& field : fields)
            std::getline(each, field, ',');
        // One row with a bad run number fails the whole read, and earlier rows are left in
        // `byRun`.
        if (!RunOf(line, &run))
            return false;
        // A run without figures (one that never started) has nothing to plot.
        if (fields[2].empty() || fields[3].empty())
            continue;
        // Because strtod is called without an end check, text that is not a number reads as 0.
        byRun->emplace_back(run, SpecificFigures{std::strtod(fields[2].c_str(), nullptr),
                                                 std::strtod(fields[3].c_str(), nullptr)});
    }
    // A read error returns false even when rows were already collected.
    return !reader.Failed();
}

} // namespace battsim
