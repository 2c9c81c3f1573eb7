#pragma once

#include "StudyRun.h"

#include <string>
#include <vector>

namespace battsim {

inline constexpr const char* kSummaryHeader = "run,kind,value,current_A,power_W,runtime_h,capacity_Ah,energy_Wh,mean_V,end";
inline constexpr const char* kCurvesHeader = "run,time_s,voltage_V,current_A";

// A number as the study files write it: ten significant digits ("%.10g").
std::string StudyNumber(double value);

// Appends the non-empty lines after the first line of the file at `path`;
// false when the file cannot be read or its first line is not `header`.
bool ReadBodyLines(const std::string& path, const std::string& header, std::vector<std::string>* lines);

// How a run ended, as summary.csv says it: "cutoff", "duration" or
// "failed: <why>".
std::string EndText(const RunReport& report);

// One line of summary.csv (no line end); the end field is quoted when it
// holds a comma or a quote.
std::string SummaryLine(std::size_t run, const std::string& kind, double value, const RunReport& report);

// The lines of curves.csv for one run, each ending in "\n".
std::string CurveLines(std::size_t run, const RunSeries& series);

// The finished runs of a study (or of one shard of it), in run order.
struct StudyRows
{
    std::vector<std::size_t> runs;
    std::vector<std::string> summaryLines;
    std::vector<std::string> curveText; // per run
};

// The file names in DIR: summary.csv and curves.csv for a whole study,
// summary.shard-I-of-N.csv and curves.shard-I-of-N.csv for a shard.
std::string SummaryFileName(std::size_t shard, std::size_t count, bool sharded);
std::string CurvesFileName(std::size_t shard, std::size_t count, bool sharded);

// Writes the two files of `rows` into `folder` (made when missing), each
// replaced whole; false with `error` otherwise.
bool WriteStudyFiles(const std::string& folder, const std::string& summaryName, const std::string& curvesName,
                     const StudyRows& rows, std::string* error);

// The split of the shard files "<stem>.shard-I-of-N.csv" in `folder` (a
// stem of letters only): sets
// `count` to N, or to 0 when there are none. False with `error` when the
// folder cannot be read, holds shards of more than one N, or lacks a shard
// 0..N-1.
bool FindShardSplit(const std::string& folder, const std::string& stem, std::size_t* count, std::string* error);

// Combines the shard files in `folder` into summary.csv and curves.csv, as
// one unsharded study would have written them. Every shard 0..N-1 of one N
// must be there. Sets `anyFailed` when a run's end is "failed: ...".
bool MergeStudyShards(const std::string& folder, bool* anyFailed, std::string* error);

} // namespace battsim
