#pragma once

#include "StudyRun.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace battsim {

class CRunCurveStore;
class CStudyFileSet;

inline constexpr const char* kSummaryHeader = "run,kind,value,current_A,power_W,runtime_h,capacity_Ah,energy_Wh,mean_V,end";
inline constexpr const char* kCurvesHeader = "run,time_s,voltage_V,current_A";

// A number as the study files write it: ten significant digits ("%.10g").
std::string StudyNumber(double value);

// A text as a field of a CSV line: as it is, or quoted (its quotes doubled,
// its line breaks made blanks) when it holds a comma, a quote or a line
// break.
std::string CsvField(const std::string& text);

// The most bytes one of a study's tables may have when it is read back: a
// file beyond it (or one that grows beyond it) is refused, not read.
inline constexpr std::uint64_t kMostTableBytes = std::uint64_t{4} << 30; // 4 GiB

// Appends the non-empty lines after the first line of the file at `path`;
// false when the file cannot be read or its first line is not `header`.
// Only a regular file of at most kMostTableBytes is read, never through a
// link that another user planted (see ReadRegularFile); `reason`, when
// given, says why it was not read, and `info` is the file's fstat.
bool ReadBodyLines(const std::string& path, const std::string& header, std::vector<std::string>* lines,
                   std::string* reason = nullptr, struct stat* info = nullptr);

// How a run ended, as summary.csv says it: "cutoff", "duration",
// "stopped", "not started" or "failed: <why>".
std::string EndText(const RunReport& report);

// One line of summary.csv (no line end); the end field is quoted when it
// holds a comma or a quote. The figures of a run that gave no point are
// empty fields; those of a run that failed or was stopped are what it
// delivered up to where it got (partial, as its end says).
std::string SummaryLine(std::size_t run, const std::string& kind, double value, const RunReport& report);

// The end field of a line of summary.csv, unquoted; empty when the line
// has too few fields.
std::string SummaryEnd(const std::string& line);

// Whether an end field says the run reached the cut-off: "cutoff" and any
// end that starts with it ("cutoff (cell 2)").
bool EndReachedCutoff(std::string_view end);
// Whether it says the run reached the cut-off or the duration (its figures
// are whole, not partial).
bool EndIsComplete(std::string_view end);

// The lines of curves.csv for one run, each ending in "\n".
std::string CurveLines(std::size_t run, const RunSeries& series);

// The finished runs of a study (or of one shard of it), in run order.
// A study that compares catalogue entries names each row's entry in a last
// column, `model`, of both tables; a study of one entry leaves `models`
// empty and its tables keep their columns.
struct StudyRows
{
    std::vector<std::size_t> runs;
    std::vector<std::string> summaryLines;
    std::vector<std::string> models; // empty, or one per row
};

// The file names in DIR: summary.csv and curves.csv for a whole study,
// summary.shard-I-of-N.csv and curves.shard-I-of-N.csv for a shard.
std::string SummaryFileName(std::size_t shard, std::size_t count, bool sharded);
std::string CurvesFileName(std::size_t shard, std::size_t count, bool sharded);

// Adds the two tables of `rows` to `files`: the summary lines, and each
// run's curve lines as `curves` kept them, streamed from there; each new
// file has at most `allowedBits` of the permission bits (see
// CStudyFileSet::Add). False with `error` when a run's lines were not kept
// or a file cannot be written.
bool AddStudyTables(CStudyFileSet& files, const std::string& summaryName, const std::string& curvesName,
                    const StudyRows& rows, const CRunCurveStore& curves, std::string* error,
                    mode_t allowedBits = 07777);

// The two tables of `rows` put in place together in `folder` (made when
// missing), with at most `allowedBits` of the permission bits; false with
// `error` (the folder's earlier tables are then as they were).
bool WriteStudyFiles(const std::string& folder, const std::string& summaryName, const std::string& curvesName,
                     const StudyRows& rows, const CRunCurveStore& curves, std::string* error,
                     mode_t allowedBits = 07777);

// What makes the shards of a study one study: the model (its
// PackedStudyModel::digest), the kind, every value in order and the
// settings of the runs. Each shard writes it beside its tables, in
// plan.shard-I-of-N.txt.
struct ShardPlan
{
    std::string model;
    std::string kind;
    std::vector<double> values;
    double hours = 0.0;
    double step = 0.0;
    double cutoff = 0.0;
};

std::string PlanFileName(std::size_t shard, std::size_t count);

// The plan as its file holds it: "key=value" lines, numbers as StudyNumber
// writes them.
std::string ShardPlanText(const ShardPlan& plan);

// Writes plan.shard-I-of-N.txt into `folder`, replaced whole.
bool WriteShardPlan(const std::string& folder, std::size_t shard, std::size_t count, const ShardPlan& plan,
                    std::string* error);

// The split of the shard files "<stem>.shard-I-of-N.csv" in `folder` (a
// stem of letters only): sets `count` to N, or to 0 when there are none.
// False with `error` when the folder cannot be read, holds shards of more
// than one N, a shard file whose numbers are no shard's (I >= N, or more
// than nine digits), or lacks a shard 0..N-1.
bool FindShardSplit(const std::string& folder, const std::string& stem, std::size_t* count, std::string* error);

class CShardCurves;

// A study put together from its shards, before anything is written. The
// curves stay in the shard files, held open: where each run's lines are is
// known, and they are copied from there when the study is written, so that
// shards of any number of points are merged in bounded memory.
struct MergedStudy
{
    MergedStudy();
    ~MergedStudy();
    MergedStudy(MergedStudy&&) noexcept;
    MergedStudy& operator=(MergedStudy&&) noexcept;

    std::string summary;
    std::unique_ptr<CShardCurves> curves;
    std::optional<std::string> specific; // none when the shards have no figures per kilogram
    // At most the permission bits of the shard files each comes from, so
    // that what a private shard quotes stays private.
    mode_t summaryBits = 0666;
    mode_t curvesBits = 0666;
    mode_t specificBits = 0666;
    bool anyFailed = false; // a run's end is "failed: ..."
};

// Reads the shard files in `folder` and checks that they make exactly one
// study: all N shards of one split, the same plan in every one, and in the
// tables every run of the plan once, in the shard it belongs to (run % N),
// of the plan's kind and value. Reads regular files of bounded size only
// (see ReadBodyLines); the curves are gone through to find each run's
// lines, not held. Writes nothing; false with `error` saying what is
// wrong.
bool CollectStudyShards(const std::string& folder, MergedStudy* merged, std::string* error);

// Adds summary.csv, curves.csv (its lines copied from the shards in run
// order) and specific.csv of `merged` to `files`, or has an earlier
// specific.csv go when the study has none.
bool AddMergedStudy(CStudyFileSet& files, const MergedStudy& merged, std::string* error);

// The same, put in place together in `folder` (which must exist).
bool WriteMergedStudy(const std::string& folder, const MergedStudy& merged, std::string* error);

} // namespace battsim
