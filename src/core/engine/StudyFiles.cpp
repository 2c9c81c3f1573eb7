#include "StudyFiles.h"

#include "AtomicFile.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace battsim {

namespace {

std::string CsvField(const std::string& text)
{
    if (text.find_first_of(",\"\n\r") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"')
            quoted += "\"\"";
        else if (c == '\n' || c == '\r')
            quoted += ' ';
        else
            quoted += c;
    }
    return quoted + "\"";
}

std::size_t RunOf(const std::string& line)
{
    return static_cast<std::size_t>(std::stoull(line.substr(0, line.find(','))));
}

} // namespace

std::string StudyNumber(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

bool ReadBodyLines(const std::string& path, const std::string& header, std::vector<std::string>* lines)
{
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line) || line != header)
        return false;
    while (std::getline(in, line)) {
        if (!line.empty())
            lines->push_back(line);
    }
    return true;
}

std::string EndText(const RunReport& report)
{
    switch (report.figures.end) {
    case RunEnd::Cutoff:
        return "cutoff";
    case RunEnd::Duration:
        return "duration";
    case RunEnd::Failed:
        break;
    }
    return "failed: " + report.failure;
}

std::string SummaryLine(std::size_t run, const std::string& kind, double value, const RunReport& report)
{
    const RunFigures& f = report.figures;
    return std::to_string(run) + "," + kind + "," + StudyNumber(value) + "," + StudyNumber(f.meanCurrent) + ","
        + StudyNumber(f.meanPower) + "," + StudyNumber(f.runtimeSeconds / 3600.0) + "," + StudyNumber(f.capacityAh) + ","
        + StudyNumber(f.energyWh) + "," + StudyNumber(f.meanVoltage) + "," + CsvField(EndText(report));
}

std::string CurveLines(std::size_t run, const RunSeries& series)
{
    std::string text;
    const std::string prefix = std::to_string(run) + ",";
    for (std::size_t i = 0; i < series.Size(); ++i)
        text += prefix + StudyNumber(series.time[i]) + "," + StudyNumber(series.voltage[i]) + "," + StudyNumber(series.current[i]) + "\n";
    return text;
}

std::string SummaryFileName(std::size_t shard, std::size_t count, bool sharded)
{
    return sharded ? "summary.shard-" + std::to_string(shard) + "-of-" + std::to_string(count) + ".csv"
                   : std::string("summary.csv");
}

std::string CurvesFileName(std::size_t shard, std::size_t count, bool sharded)
{
    return sharded ? "curves.shard-" + std::to_string(shard) + "-of-" + std::to_string(count) + ".csv"
                   : std::string("curves.csv");
}

bool WriteStudyFiles(const std::string& folder, const std::string& summaryName, const std::string& curvesName,
                     const StudyRows& rows, std::string* error)
{
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) {
        *error = "the folder " + folder + " could not be made: " + made.message();
        return false;
    }
    std::string summary = std::string(kSummaryHeader) + "\n";
    std::string curves = std::string(kCurvesHeader) + "\n";
    for (std::size_t i = 0; i < rows.runs.size(); ++i) {
        summary += rows.summaryLines[i] + "\n";
        curves += rows.curveText[i];
    }
    return WriteFileAtomically(folder + "/" + summaryName, summary, error)
        && WriteFileAtomically(folder + "/" + curvesName, curves, error);
}

bool FindShardSplit(const std::string& folder, const std::string& stem, std::size_t* count, std::string* error)
{
    const std::regex shardName(stem + R"(\.shard-(\d+)-of-(\d+)\.csv)");
    std::map<std::size_t, std::vector<std::size_t>> shardsByCount;
    std::error_code listError;
    for (const auto& entry : std::filesystem::directory_iterator(folder, listError)) {
        std::smatch match;
        const std::string name = entry.path().filename().string();
        if (std::regex_match(name, match, shardName))
            shardsByCount[std::stoul(match[2])].push_back(std::stoul(match[1]));
    }
    if (listError) {
        *error = "the folder " + folder + " could not be read: " + listError.message();
        return false;
    }
    *count = 0;
    if (shardsByCount.empty())
        return true;
    if (shardsByCount.size() > 1) {
        *error = "shards of more than one split (different N) of " + stem + " in " + folder;
        return false;
    }
    *count = shardsByCount.begin()->first;
    std::vector<std::size_t> present = shardsByCount.begin()->second;
    std::sort(present.begin(), present.end());
    for (std::size_t shard = 0; shard < *count; ++shard) {
        if (!std::binary_search(present.begin(), present.end(), shard)) {
            *error = "shard " + std::to_string(shard) + " of " + std::to_string(*count) + " is missing in " + folder
                + " (no " + stem + ".shard-" + std::to_string(shard) + "-of-" + std::to_string(*count) + ".csv)";
            return false;
        }
    }
    return true;
}

bool MergeStudyShards(const std::string& folder, bool* anyFailed, std::string* error)
{
    std::size_t count = 0;
    if (!FindShardSplit(folder, "summary", &count, error))
        return false;
    if (count == 0) {
        *error = "no shard files (summary.shard-I-of-N.csv) in " + folder;
        return false;
    }

    std::vector<std::string> summaryLines;
    std::vector<std::string> curveLines;
    for (std::size_t shard = 0; shard < count; ++shard) {
        const std::string summaryPath = folder + "/" + SummaryFileName(shard, count, true);
        const std::string curvesPath = folder + "/" + CurvesFileName(shard, count, true);
        if (!ReadBodyLines(summaryPath, kSummaryHeader, &summaryLines)) {
            *error = summaryPath + " cannot be read or is not a study summary";
            return false;
        }
        if (!ReadBodyLines(curvesPath, kCurvesHeader, &curveLines)) {
            *error = curvesPath + " cannot be read or is not a study's curves";
            return false;
        }
    }
    try {
        const auto byRun = [](const std::string& a, const std::string& b) { return RunOf(a) < RunOf(b); };
        std::stable_sort(summaryLines.begin(), summaryLines.end(), byRun);
        std::stable_sort(curveLines.begin(), curveLines.end(), byRun);
    } catch (const std::exception&) {
        *error = "a shard file in " + folder + " holds a line without a run number";
        return false;
    }
    std::string summary = std::string(kSummaryHeader) + "\n";
    *anyFailed = false;
    for (const std::string& line : summaryLines) {
        summary += line + "\n";
        // The end is the last field; a failure's text may hold commas, so
        // it is quoted: look for the start of either form.
        if (line.find(",failed: ") != std::string::npos || line.find(",\"failed: ") != std::string::npos)
            *anyFailed = true;
    }
    std::string curves = std::string(kCurvesHeader) + "\n";
    for (const std::string& line : curveLines)
        curves += line + "\n";
    return WriteFileAtomically(folder + "/summary.csv", summary, error)
        && WriteFileAtomically(folder + "/curves.csv", curves, error);
}

} // namespace battsim
