/*
 * Writes a study's two CSV tables (a summary with one line per run, and curves with one line per
 * sample) and merges the tables of a sharded study back into one pair. SummaryLine and CurveLines
 * format the lines. AddStudyTables and MergeStudyShards only stage summary.csv and curves.csv in a
 * CStudyFileSet, so nothing in the folder changes until that set's Commit. WriteStudyFiles calls
 * Commit itself; MergeStudyShards leaves it to its caller. Merging first checks through
 * FindShardSplit that every shard of one split is present, then sorts summary lines by run and
 * copies each run's curve lines by byte range, so no shard is held in memory whole.
 */
#include "StudyFiles.h"

#include "BufferedWriter.h"
#include "LineReader.h"
#include "RunCurveStore.h"
#include "StudyFileSet.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace battsim {

namespace {

std::string CsvField(const std::string& text)
{
    // Only a field holding a comma, quote or line break is quoted. Inside, each quote is doubled
    // and a line break becomes a space, so every table line stays one physical line: a,"b" becomes
    // "a,""b""".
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
    // The run number is the digits before the first comma. std::stoull throws
    // std::invalid_argument when there are none and std::out_of_range when they overflow; the
    // callers take either as a line without a run number.
    return static_cast<std::size_t>(std::stoull(line.substr(0, line.find(','))));
}

} // namespace

std::string StudyNumber(double value)
{
    // Ten significant digits in %g form: 7200.5 stays 7200.5 and 1234567.891234 becomes
    // 1234567.891.
    char text[40];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

bool ReadBodyLines(const std::string& path, const std::string& header, std::vector<std::string>* lines)
{
    // Opened in binary, so lines are compared byte for byte and a CR before the LF stays on the
    // line. The body's non-empty lines are appended to `lines`, not put in its place, so several
    // shards' summaries add up in one vector.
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
    // A failure carries its reason after "failed: "; that text may hold commas, which SummaryLine
    // quotes.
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
    // Ten fields, indexed 0 to 9 by the plots: run, kind, value, mean current, mean power, runtime
    // in hours (7200 s gives 2), capacity, energy, mean voltage and the end. The end goes last and
    // is the only field passed through CsvField.
    return std::to_string(run) + "," + kind + "," + StudyNumber(value) + "," + StudyNumber(f.meanCurrent) + ","
        + StudyNumber(f.meanPower) + "," + StudyNumber(f.runtimeSeconds / 3600.0) + "," + StudyNumber(f.capacityAh) + ","
        + StudyNumber(f.energyWh) + "," + StudyNumber(f.meanVoltage) + "," + CsvField(EndText(report));
}

std::string CurveLines(std::size_t run, const RunSeries& series)
{
    std::string text;
    // The run number is turned into text once per run, not per sample; each sample becomes
    // run,time,voltage,current.
    const std::string prefix = std::to_string(run);
    char line[160];
    for (std::size_t i = 0; i < series.Size(); ++i) {
        // The numbers as StudyNumber writes them.
        const int length = std::snprintf(line, sizeof line, "%s,%.10g,%.10g,%.10g\n", prefix.c_str(), series.time[i],
                                         series.voltage[i], series.current[i]);
        text.append(line, static_cast<std::size_t>(length));
    }
    return text;
}

// Shard 2 of 4 gives summary.shard-2-of-4.csv; unsharded, summary.csv.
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

bool AddStudyTables(CStudyFileSet& files, const std::string& summaryName, const std::string& curvesName,
                    const StudyRows& rows, const CRunCurveStore& curves, std::string* error)
{
    // The summary is built whole in memory and staged in one piece. The curves are streamed from
    // the store through a buffered writer, run by run in rows.runs order. On any failure the
    // staged temporaries stay in the set for its owner to discard.
    std::string summary = std::string(kSummaryHeader) + "\n";
    for (const std::string& line : rows.summaryLines)
        summary += line + "\n";
    if (!files.AddWhole(summaryName, summary, error))
        return false;
    const int fd = files.Add(curvesName, error);
    if (fd < 0)
        return false;
    CBufferedWriter out(fd);
    out.Append(std::string(kCurvesHeader) + "\n");
    for (const std::size_t run : rows.runs) {
        if (!curves.CopyTo(run, &out, error))
            return false;
    }
    // Write errors can surface only at Flush, so its result decides whether the curves were
    // written.
    if (!out.Flush()) {
        *error = files.FolderPath() + "/" + curvesName + " could not be written: " + std::strerror(out.ErrorNumber());
        return false;
    }
    return true;
}

bool WriteStudyFiles(const std::string& folder, const std::string& summaryName, const std::string& curvesName,
                     const StudyRows& rows, const CRunCurveStore& curves, std::string* error)
{
    // Commit runs only if the folder opened and both tables were staged. On an earlier failure the
    // set's destructor discards what was staged, so the folder's old tables stay.
    CStudyFileSet files;
    return files.Open(folder, CStudyFileSet::Folder::MadeWhenMissing, error)
        && AddStudyTables(files, summaryName, curvesName, rows, curves, error) && files.Commit(error);
}

bool FindShardSplit(const std::string& folder, const std::string& stem, std::size_t* count, std::string* error)
{
    // Matched against the whole name, so summary.shard-0-of-2.csv.bak is not counted; stem goes
    // into the pattern as it stands.
    const std::regex shardName(stem + R"(\.shard-(\d+)-of-(\d+)\.csv)");
    // Shard numbers grouped by their N. For example, shard-0-of-3 and shard-2-of-3 alone fail
    // below for the missing shard 1, and shard-0-of-2 beside shard-0-of-3 fails as two splits.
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
    // No shards at all is not an error here: count stays 0 and the caller decides.
    if (shardsByCount.empty())
        return true;
    if (shardsByCount.size() > 1) {
        *error = "shards of more than one split (different N) of " + stem + " in " + folder;
        return false;
    }
    *count = shardsByCount.begin()->first;
    std::vector<std::size_t> present = shardsByCount.begin()->second;
    std::sort(present.begin(), present.end());
    // Only 0 to N-1 are checked; a shard number of N or more is neither needed nor rejected.
    for (std::size_t shard = 0; shard < *count; ++shard) {
        if (!std::binary_search(present.begin(), present.end(), shard)) {
            *error = "shard " + std::to_string(shard) + " of " + std::to_string(*count) + " is missing in " + folder
                + " (no " + stem + ".shard-" + std::to_string(shard) + "-of-" + std::to_string(*count) + ".csv)";
            return false;
        }
    }
    return true;
}

namespace {

// Where the lines of one run are in a shard's curves: [from, to), the
// run's lines one after the other.
struct CurvePiece
{
    // from is where the run's first line starts and to is just past its last line's end, both byte
    // offsets into that shard's curves file.
    std::size_t run = 0;
    std::size_t shard = 0;
    std::uint64_t from = 0;
    std::uint64_t to = 0;
};

// An open shard file, closed with the object.
class CShardFile final
{
public:
    // Opened without blocking, so a FIFO in a shard's place does not hang the open. A failed open
    // leaves -1, which FindCurvePieces reports.
    explicit CShardFile(const std::string& path)
        : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK))
    {
    }
    ~CShardFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // With copying deleted the class is not movable either, so MergeStudyShards keeps each one
    // behind a unique_ptr while the vector grows.
    CShardFile(const CShardFile&) = delete;
    CShardFile& operator=(const CShardFile&) = delete;
    int Fd() const { return m_fd; }

private:
    int m_fd;
};

// Finds the pieces of each run in a shard's curves (after checking its
// header); false with `error` when it cannot be read or is no study's
// curves. A line without a run number sets `unnumbered`.
bool FindCurvePieces(int fd, std::size_t shard, const std::string& path, std::vector<CurvePiece>* pieces,
                     bool* unnumbered, std::string* error)
{
    CLineReader reader(fd);
    std::string_view line;
    // A bad descriptor fails here with the same message as a wrong header.
    if (fd < 0 || !reader.Next(&line) || line != kCurvesHeader) {
        *error = path + " cannot be read or is not a study's curves";
        return false;
    }
    // open starts false in every call, so a shard's first run always opens a new piece, even when
    // the previous shard ended with the same run.
    bool open = false;
    while (reader.Next(&line)) {
        if (line.empty())
            continue;
        std::size_t run = 0;
        try {
            // A line whose run cannot be parsed is marked and skipped, so the scan still reaches
            // the end and a read error is still reported.
            run = RunOf(std::string(line.substr(0, line.find(','))));
        } catch (const std::exception&) {
            *unnumbered = true;
            continue;
        }
        // Consecutive lines of one run extend the current piece. A run that comes back after
        // another run gets a second piece, so the merge still gathers all of it.
        if (!open || pieces->back().run != run) {
            pieces->push_back(CurvePiece{run, shard, reader.LineStart(), reader.LineStart()});
            open = true;
        }
        // to moves past each line read, so the piece covers the run's lines and the line ends
        // between them.
        pieces->back().to = reader.Position();
    }
    if (reader.Failed()) {
        *error = path + " could not be read: " + std::strerror(reader.ErrorNumber());
        return false;
    }
    return true;
}

} // namespace

MergeOutcome MergeStudyShards(CStudyFileSet& files, bool* anyFailed, std::string* error)
{
    const std::string& folder = files.FolderPath();
    std::size_t count = 0;
    // The split is found from the summary shards alone. Curve shards are expected under the same
    // N, and a missing one fails when its header cannot be read.
    if (!FindShardSplit(folder, "summary", &count, error))
        return MergeOutcome::ShardsUnfit;
    if (count == 0) {
        *error = "no shard files (summary.shard-I-of-N.csv) in " + folder;
        return MergeOutcome::ShardsUnfit;
    }

    // Every shard's summary lines collect in one vector and all curve pieces in another. Each
    // curve file stays open in curveFiles until the merge returns, because the pieces are copied
    // from it later by offset.
    std::vector<std::string> summaryLines;
    std::vector<std::unique_ptr<CShardFile>> curveFiles;
    std::vector<std::string> curvePaths;
    std::vector<CurvePiece> pieces;
    bool unnumbered = false;
    try {
        for (std::size_t shard = 0; shard < count; ++shard) {
            const std::string summaryPath = folder + "/" + SummaryFileName(shard, count, true);
            const std::string curvesPath = folder + "/" + CurvesFileName(shard, count, true);
            if (!ReadBodyLines(summaryPath, kSummaryHeader, &summaryLines)) {
                *error = summaryPath + " cannot be read or is not a study summary";
                return MergeOutcome::ShardsUnfit;
            }
            curveFiles.push_back(std::make_unique<CShardFile>(curvesPath));
            curvePaths.push_back(curvesPath);
            if (!FindCurvePieces(curveFiles.back()->Fd(), shard, curvesPath, &pieces, &unnumbered, error))
                return MergeOutcome::ShardsUnfit;
        }
        // The comparator parses both run numbers and throws on a line without one. Shards hold
        // runs round robin, so only this sort restores run order; being stable, it keeps a run's
        // repeated lines in shard order.
        const auto byRun = [](const std::string& a, const std::string& b) { return RunOf(a) < RunOf(b); };
        std::stable_sort(summaryLines.begin(), summaryLines.end(), byRun);
    } catch (const std::exception&) {
        // Any exception in the reading or sorting, std::stoull's included, ends as the same
        // unnumbered-line error.
        unnumbered = true;
    }
    if (unnumbered) {
        *error = "a shard file in " + folder + " holds a line without a run number";
        return MergeOutcome::ShardsUnfit;
    }
    // The runs in order; one run's lines in the order of the shards.
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const CurvePiece& a, const CurvePiece& b) { return a.run < b.run; });

    std::string summary = std::string(kSummaryHeader) + "\n";
    *anyFailed = false;
    for (const std::string& line : summaryLines) {
        summary += line + "\n";
        // The end is the last field; a failure's text may hold commas, so
        // it is quoted: look for the start of either form.
        if (line.find(",failed: ") != std::string::npos || line.find(",\"failed: ") != std::string::npos)
            *anyFailed = true;
    }
    // Both tables are only staged in `files`; the caller commits them. A failure to stage counts
    // as NotWritten, as against ShardsUnfit for bad input.
    if (!files.AddWhole("summary.csv", summary, error))
        return MergeOutcome::NotWritten;
    const int fd = files.Add("curves.csv", error);
    if (fd < 0)
        return MergeOutcome::NotWritten;
    CBufferedWriter out(fd);
    out.Append(std::string(kCurvesHeader) + "\n");
    for (const CurvePiece& piece : pieces) {
        // Each piece is read back from its own byte range, so a run's lines come in shard order.
        // Empty lines are dropped and every line gets a single LF.
        CLineReader reader(curveFiles[piece.shard]->Fd(), piece.from, piece.to);
        std::string_view line;
        while (reader.Next(&line)) {
            if (line.empty())
                continue;
            out.Append(line);
            out.Append("\n");
        }
        if (reader.Failed()) {
            *error = curvePaths[piece.shard] + " could not be read: " + std::strerror(reader.ErrorNumber());
            return MergeOutcome::ShardsUnfit;
        }
    }
    if (!out.Flush()) {
        *error = folder + "/curves.csv could not be written: " + std::strerror(out.ErrorNumber());
        return MergeOutcome::NotWritten;
    }
    return MergeOutcome::Merged;
}

} // namespace battsim
