/*
 * Writes a study's summary and curves tables, and merges a study run in N shards back into one
 * pair of tables. A direct run hands its rows to AddStudyTables, which adds both files to a
 * CStudyFileSet; WriteStudyFiles then commits them together. A sharded study is found by its
 * summary shard names. CShardMerge then reads, in this order: the plans, which must all match
 * shard 0's byte for byte; the summaries; the curves; and the optional figures per kilogram. Run r
 * belongs to shard r % N, every check runs against the plan read first, and WriteMergedStudy puts
 * the merged files in place as one set.
 */
#include "StudyFiles.h"

#include "AtomicFile.h"
#include "BufferedWriter.h"
#include "LineReader.h"
#include "PathWalk.h"
#include "RunCurveStore.h"
#include "StudyFileSet.h"
#include "StudySpecific.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <unistd.h>

namespace battsim {

// Where the lines of one run are in a shard's curves: [from, to), the
// run's lines one after the other.
struct CurvePiece
{
    // The run number from the first field of the piece's lines.
    std::size_t run = 0;
    // Indexes both `files` and `paths`.
    std::size_t file = 0; // of CShardCurves::files
    // Byte offsets from CLineReader: `from` is the piece's first LineStart and `to` the Position
    // after its last line. A run whose lines another run interrupts gets a second piece.
    std::uint64_t from = 0;
    std::uint64_t to = 0;
};

// The shards' curves of a merged study: the files held open, and the
// pieces of each run in them, in run order.
class CShardCurves final
{
public:
    // Kept open from FindCurvePieces to CopyTo, so the bytes copied are read through the same
    // descriptors that were checked.
    std::vector<CFileHandle> files;
    std::vector<std::string> paths;
    // After ReadCurves, sorted by run; the pieces of one run keep the order in which its shard's
    // file holds them.
    std::vector<CurvePiece> pieces;

    // Copies the pieces' lines into `out`; false with `error` when a file
    // cannot be read or no longer holds the lines found in it.
    bool CopyTo(CBufferedWriter* out, std::string* error) const;
};

// A field is quoted only when it holds a comma, a quote or a line break. Quotes are doubled and
// line breaks become spaces, so each row stays one line: a,"b" becomes "a,""b""".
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

namespace {

// Nine digits keep a count below 10^9, so ParseSmallCount cannot overflow even a 32-bit size_t.
constexpr std::size_t kMostNumberDigits = 9;
constexpr std::uint64_t kMostPlanBytes = std::uint64_t{1} << 20;

// A number of at most nine digits and nothing else; false otherwise.
bool ParseSmallCount(std::string_view text, std::size_t* value)
{
    if (text.empty() || text.size() > kMostNumberDigits)
        return false;
    std::size_t parsed = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        // At most 999999999 is reached here, given the length check above.
        parsed = parsed * 10 + static_cast<std::size_t>(c - '0');
    }
    *value = parsed;
    return true;
}

// The run number that begins a table's line ("RUN,..."); false when the
// line does not begin with one.
bool RunOf(std::string_view line, std::size_t* run)
{
    // "12,rate-capability,..." gives 12. A line with no comma, or with a sign, space or tenth
    // digit before it, gives false.
    const std::size_t comma = line.find(',');
    return comma != std::string_view::npos && ParseSmallCount(line.substr(0, comma), run);
}

// The field `index` of a line whose fields before it hold no quotes.
std::string_view FieldOf(const std::string& line, std::size_t index)
{
    // Skips `index` commas, so FieldOf(line, 1) of "3,rate-capability,0.5,..." is
    // "rate-capability". A line with fewer fields gives an empty view, and the view points into
    // `line`, which must outlive it.
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) {
        start = line.find(',', start);
        if (start == std::string::npos)
            return {};
        ++start;
    }
    const std::size_t end = std::min(line.find(',', start), line.size());
    return std::string_view(line).substr(start, end - start);
}

std::string ShardName(const std::string& stem, std::size_t shard, std::size_t count, const char* extension)
{
    // ("summary", 2, 4, ".csv") gives "summary.shard-2-of-4.csv".
    return stem + ".shard-" + std::to_string(shard) + "-of-" + std::to_string(count) + extension;
}

// "<stem>.shard-I-of-N.csv": false when `name` is not such a name at all;
// true with `valid` false when it is, but its numbers are no shard's.
bool ParseShardName(const std::string& name, const std::string& stem, std::size_t* shard, std::size_t* count,
                    bool* valid)
{
    const std::string opening = stem + ".shard-";
    const std::string ending = ".csv";
    // The name must be longer than opening and ending together, so the middle holds at least one
    // character.
    if (name.size() <= opening.size() + ending.size() || name.compare(0, opening.size(), opening) != 0
        || name.compare(name.size() - ending.size(), ending.size(), ending) != 0)
        return false;
    const std::string_view middle =
        std::string_view(name).substr(opening.size(), name.size() - opening.size() - ending.size());
    const std::size_t of = middle.find("-of-");
    if (of == std::string_view::npos)
        return false;
    const std::string_view shardText = middle.substr(0, of);
    const std::string_view countText = middle.substr(of + 4);
    const auto digits = [](std::string_view text) {
        return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    // Non-digits mean the name is another file and is passed over. Digits that are too many, or a
    // shard not below the count, make it a shard name that is refused. So
    // "summary.shard-4-of-4.csv" gives true with `valid` false, and "summary.shard-a-of-4.csv"
    // gives false.
    if (!digits(shardText) || !digits(countText))
        return false;
    *valid = ParseSmallCount(shardText, shard) && ParseSmallCount(countText, count) && *shard < *count;
    return true;
}

// The names in `folder`, walked as WalkToFolder walks it.
bool FolderNames(const std::string& folder, std::vector<std::string>* names, std::string* error)
{
    FolderEntry walked;
    std::string reason;
    if (!WalkToFolder(folder, MissingFolders::Refuse, &walked, &reason)) {
        *error = "the folder " + folder + " could not be read: " + reason;
        return false;
    }
    // "." is opened relative to the walked descriptor, so the listing is of the folder the walk
    // reached and the path is not looked up again.
    const int listed = ::openat(walked.folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = listed < 0 ? nullptr : ::fdopendir(listed);
    if (!listing) {
        *error = "the folder " + folder + " could not be read: " + std::strerror(errno);
        // fdopendir owns the descriptor only when it succeeds; otherwise it is closed here.
        if (listed >= 0)
            ::close(listed);
        return false;
    }
    // "." and ".." are listed too; ParseShardName passes them over.
    while (const dirent* item = ::readdir(listing))
        names->emplace_back(item->d_name);
    ::closedir(listing);
    return true;
}

// The permission bits a merged file may have: those that every file it
// comes from has, and always the owner's reading and writing.
mode_t KeptBits(mode_t bits, const struct stat& source)
{
    // Execute bits are dropped, and each source can only take bits away. Starting from 0666, a
    // source at 0644 leaves 0644, and a second at 0640 leaves 0640. The owner's 0600 is never
    // taken away by a source.
    return bits & ((source.st_mode & 0666) | S_IRUSR | S_IWUSR);
}

// The plan's kind and its values as the tables write them.
struct PlanTerms
{
    std::string kind;
    std::vector<std::string> values;
};

// Each line is split at its first '=', and a later key overwrites an earlier one. A line without
// '=' fails, and so does an empty line before the end. The final newline ends the loop without
// making an empty line.
bool ParsePlan(const std::string& text, PlanTerms* terms)
{
    std::map<std::string, std::string> keys;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            return false;
        keys[line.substr(0, equals)] = line.substr(equals + 1);
    }
    for (const char* key : {"model", "kind", "values", "hours", "step", "cutoff"}) {
        // keys[key] inserts an empty value for a missing key, so missing and empty are refused
        // alike.
        if (keys[key].empty())
            return false;
    }
    terms->kind = keys["kind"];
    const std::string& values = keys["values"];
    // The values stay text, as StudyNumber wrote them for both the plan and the summaries, so
    // ReadSummaries can compare them byte for byte. Because `from <= size`, "0.5,1,2" gives three
    // values and any text after the last comma, even none, gives one more, so there is always at
    // least one run.
    for (std::size_t from = 0; from <= values.size();) {
        const std::size_t comma = std::min(values.find(',', from), values.size());
        terms->values.push_back(values.substr(from, comma - from));
        from = comma + 1;
    }
    return true;
}

// The checks of one study's shards and the lines they give, run by run.
class CShardMerge final
{
public:
    CShardMerge(std::string folder, std::size_t count)
        : m_strFolder(std::move(folder))
        , m_count(count)
    {
    }

    // ReadPlans must succeed before the other three, since they check runs against m_plan.
    bool ReadPlans(std::string* error);
    bool ReadSummaries(MergedStudy* merged, std::string* error);
    bool ReadCurves(MergedStudy* merged, std::string* error);
    bool ReadSpecific(MergedStudy* merged, std::string* error);

private:
    std::string PathOf(const std::string& name) const { return m_strFolder + "/" + name; }

    // The lines of one shard's table, the file's bits kept in `bits`.
    bool ReadShardTable(const std::string& name, const char* header, const char* what, mode_t* bits,
                        std::vector<std::string>* lines, std::string* error) const;

    // Checks the line's run: a number of the plan, of shard `shard`, and
    // (when `once` is given) not seen before.
    bool CheckRun(const std::string& name, std::size_t shard, std::string_view line, std::set<std::size_t>* once,
                  std::size_t* run, std::string* error) const;

    // Opens the shard's curves (a regular file of at most kMostTableBytes)
    // and finds where each run's lines are; the file's bits kept in `bits`.
    bool FindCurvePieces(std::size_t shard, mode_t* bits, CShardCurves* curves, std::string* error) const;

    bool EveryRunOnce(const std::set<std::size_t>& seen, const char* stem, std::string* error) const;

    std::string m_strFolder;
    std::size_t m_count;
    PlanTerms m_plan;
};

// Shard 0's plan is parsed; every other shard's is only compared as text with it. ShardPlanText
// gives the same bytes for the same plan.
bool CShardMerge::ReadPlans(std::string* error)
{
    std::string first;
    for (std::size_t shard = 0; shard < m_count; ++shard) {
        const std::string name = PlanFileName(shard, m_count);
        std::string text;
        std::string reason;
        if (!ReadRegularFile(PathOf(name), kMostPlanBytes, &text, nullptr, &reason)) {
            *error = "the plan of shard " + std::to_string(shard) + " of " + std::to_string(m_count)
                + " could not be read (" + reason + "); a shard writes it when it starts";
            return false;
        }
        if (shard == 0) {
            if (!ParsePlan(text, &m_plan)) {
                *error = PathOf(name) + " is not the plan of a study's shard";
                return false;
            }
            first = text;
        } else if (text != first) {
            *error = "the shards in " + m_strFolder + " are not of one study: " + name + " differs from "
                + PlanFileName(0, m_count) + " (another model, kind, values or settings)";
            return false;
        }
    }
    return true;
}

// The file's bits narrow `*bits` through KeptBits only when the table was read and its header
// matched.
bool CShardMerge::ReadShardTable(const std::string& name, const char* header, const char* what, mode_t* bits,
                                 std::vector<std::string>* lines, std::string* error) const
{
    std::string reason;
    struct stat info {};
    if (!ReadBodyLines(PathOf(name), header, lines, &reason, &info)) {
        *error = PathOf(name) + " could not be read or is not " + what + (reason.empty() ? "" : " (" + reason + ")");
        return false;
    }
    *bits = KeptBits(*bits, info);
    return true;
}

// The checks run in order: a run number, then within the plan's runs, then of this shard. With N =
// 3, run 4 is accepted only in shard 1. `once`, when given, also catches a run seen twice across
// all shards.
bool CShardMerge::CheckRun(const std::string& name, std::size_t shard, std::string_view line,
                           std::set<std::size_t>* once, std::size_t* run, std::string* error) const
{
    const std::size_t runs = m_plan.values.size();
    if (!RunOf(line, run)) {
        *error = name + " holds a line that does not begin with a run number: " + std::string(line.substr(0, 60));
        return false;
    }
    if (*run >= runs) {
        *error = name + " holds run " + std::to_string(*run) + ", but the study's plan has " + std::to_string(runs)
            + " runs (0 to " + std::to_string(runs - 1) + ")";
        return false;
    }
    if (*run % m_count != shard) {
        *error = name + " holds run " + std::to_string(*run) + ", which belongs to shard "
            + std::to_string(*run % m_count) + " of " + std::to_string(m_count);
        return false;
    }
    if (once && !once->insert(*run).second) {
        *error = name + " holds run " + std::to_string(*run) + " twice";
        return false;
    }
    return true;
}

// Names the shard file that should have held the missing run; with N = 3 and 7 runs, a missing run
// 5 points to shard 2.
bool CShardMerge::EveryRunOnce(const std::set<std::size_t>& seen, const char* stem, std::string* error) const
{
    for (std::size_t run = 0; run < m_plan.values.size(); ++run) {
        if (!seen.count(run)) {
            *error = "run " + std::to_string(run) + " is missing: " + ShardName(stem, run % m_count, m_count, ".csv")
                + " has no line for it";
            return false;
        }
    }
    return true;
}

bool CShardMerge::ReadSummaries(MergedStudy* merged, std::string* error)
{
    // Lines are stored by run, so the merged summary is in run order whatever order the shards and
    // their lines were in.
    std::vector<std::string> byRun(m_plan.values.size());
    std::set<std::size_t> seen;
    for (std::size_t shard = 0; shard < m_count; ++shard) {
        const std::string name = SummaryFileName(shard, m_count, true);
        std::vector<std::string> lines;
        if (!ReadShardTable(name, kSummaryHeader, "a study summary", &merged->summaryBits, &lines, error))
            return false;
        for (std::string& line : lines) {
            std::size_t run = 0;
            if (!CheckRun(name, shard, line, &seen, &run, error))
                return false;
            // The kind (field 1) and the value (field 2) must be the plan's, so a shard's summary
            // cannot come from another study than its plan.
            if (FieldOf(line, 1) != m_plan.kind) {
                *error = name + " holds run " + std::to_string(run) + " of the kind '" + std::string(FieldOf(line, 1))
                    + "', but the study's plan is of the kind '" + m_plan.kind + "'";
                return false;
            }
            if (FieldOf(line, 2) != m_plan.values[run]) {
                *error = name + " holds run " + std::to_string(run) + " at the value " + std::string(FieldOf(line, 2))
                    + ", but the study's plan gives it " + m_plan.values[run];
                return false;
            }
            byRun[run] = std::move(line);
        }
    }
    if (!EveryRunOnce(seen, "summary", error))
        return false;
    // The merged table has no model column; a shard table with one fails the exact header match in
    // ReadBodyLines.
    merged->summary = std::string(kSummaryHeader) + "\n";
    merged->anyFailed = false;
    for (const std::string& line : byRun) {
        merged->summary += line + "\n";
        // Every run that did not reach the cut-off or the duration counts:
        // failed, stopped or never started (older studies wrote "failed:
        // stopped" for the last two).
        if (!EndIsComplete(SummaryEnd(line)))
            merged->anyFailed = true;
    }
    return true;
}

bool CShardMerge::FindCurvePieces(std::size_t shard, mode_t* bits, CShardCurves* curves, std::string* error) const
{
    // Taken as a shard's name even when N is 1, like the other shard files.
    const std::string name = CurvesFileName(shard, m_count, true);
    const std::string path = PathOf(name);
    CFileHandle file;
    std::string reason;
    struct stat info {};
    // Type and size are taken from the descriptor that was opened, so they describe the file that
    // is then read.
    if (!OpenForReading(path, &file, &reason) || ::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)
        || static_cast<std::uint64_t>(info.st_size) > kMostTableBytes) {
        if (reason.empty() && file.IsOpen())
            reason = S_ISREG(info.st_mode) ? "it is larger than a study's table may be" : "it is not a regular file";
        *error = path + " could not be read or is not a study's curves" + (reason.empty() ? "" : " (" + reason + ")");
        return false;
    }
    *bits = KeptBits(*bits, info);
    // Only the bytes the file had when it was looked at are read.
    CLineReader reader(file.Get(), 0, static_cast<std::uint64_t>(info.st_size));
    std::string_view line;
    if (!reader.Next(&line) || line != kCurvesHeader) {
        *error = path + " could not be read or is not a study's curves";
        return false;
    }
    // False until the first run line, so that line always starts a piece.
    bool open = false;
    while (reader.Next(&line)) {
        if (line.empty())
            continue;
        std::size_t run = 0;
        if (!CheckRun(name, shard, line, nullptr, &run, error))
            return false;
        // A new piece starts whenever the run changes: lines of runs 0, 3, 0 give three pieces,
        // and the two for run 0 are joined in order by ReadCurves.
        if (!open || curves->pieces.back().run != run) {
            // `from` and `to` start at the line's start, and the next line stretches `to` past it.
            curves->pieces.push_back({run, curves->files.size(), reader.LineStart(), reader.LineStart()});
            open = true;
        }
        curves->pieces.back().to = reader.Position();
    }
    if (reader.Failed()) {
        *error = path + " could not be read: " + std::strerror(reader.ErrorNumber());
        return false;
    }
    // The file is moved into `curves` only once all of it was read; on failure the local handle
    // closes it.
    curves->files.push_back(std::move(file));
    curves->paths.push_back(path);
    return true;
}

bool CShardMerge::ReadCurves(MergedStudy* merged, std::string* error)
{
    auto curves = std::make_unique<CShardCurves>();
    for (std::size_t shard = 0; shard < m_count; ++shard) {
        if (!FindCurvePieces(shard, &merged->curvesBits, curves.get(), error))
            return false;
    }
    // A run's points stay in the order its shard wrote them.
    std::stable_sort(curves->pieces.begin(), curves->pieces.end(),
                     [](const CurvePiece& a, const CurvePiece& b) { return a.run < b.run; });
    // `merged->curves` is replaced only when every shard's curves were located.
    merged->curves = std::move(curves);
    return true;
}

// The figures per kilogram are optional. With no shards of them, `specific` is left empty and
// AddMergedStudy removes the unsplit file at commit. Shards of them must be split in N like the
// study, each run once; their fields are not checked against the plan.
bool CShardMerge::ReadSpecific(MergedStudy* merged, std::string* error)
{
    std::size_t count = 0;
    if (!FindShardSplit(m_strFolder, "specific", &count, error))
        return false;
    merged->specific.reset();
    if (count == 0)
        return true;
    if (count != m_count) {
        *error = "the figures per kilogram in " + m_strFolder + " are split in " + std::to_string(count)
            + " shards, the study in " + std::to_string(m_count);
        return false;
    }
    std::vector<std::string> byRun(m_plan.values.size());
    std::set<std::size_t> seen;
    for (std::size_t shard = 0; shard < m_count; ++shard) {
        const std::string name = SpecificFileName(shard, m_count, true);
        std::vector<std::string> lines;
        if (!ReadShardTable(name, kSpecificHeader, "a table of figures per kilogram", &merged->specificBits, &lines,
                            error))
            return false;
        for (std::string& line : lines) {
            std::size_t run = 0;
            if (!CheckRun(name, shard, line, &seen, &run, error))
                return false;
            byRun[run] = std::move(line);
        }
    }
    if (!EveryRunOnce(seen, "specific", error))
        return false;
    std::string text = std::string(kSpecificHeader) + "\n";
    for (const std::string& line : byRun)
        text += line + "\n";
    merged->specific = std::move(text);
    return true;
}

} // namespace

// Ten significant digits: 0.5 gives "0.5", 1.0 gives "1", and 1/3 gives "0.3333333333". The same
// format is used for plan values, summaries and curves.
std::string StudyNumber(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

// The first line must equal `header` exactly, and blank lines are skipped. An empty file gives
// false, since its header was never seen. On a header mismatch `reason` is left as it was.
bool ReadBodyLines(const std::string& path, const std::string& header, std::vector<std::string>* lines,
                   std::string* reason, struct stat* info)
{
    std::string text;
    if (!ReadRegularFile(path, kMostTableBytes, &text, info, reason))
        return false;
    std::size_t start = 0;
    bool first = true;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (first) {
            if (line != header)
                return false;
            first = false;
        } else if (!line.empty()) {
            lines->push_back(std::move(line));
        }
    }
    return !first;
}

// A run that ended at the cut-off or the duration gives that word. A stopped run gives its failure
// text as is, and any other failure gives it after "failed: ".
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
    if (report.Stopped())
        return report.failure;
    return "failed: " + report.failure;
}

// Nine fields come before the end, which SummaryEnd relies on: run, kind, value, mean current,
// mean power, hours (5400 s gives "1.5"), Ah, Wh and mean voltage. The end is the tenth field and
// the only one CsvField may quote.
std::string SummaryLine(std::size_t run, const std::string& kind, double value, const RunReport& report)
{
    const RunFigures& f = report.figures;
    // A run that gave no point has no figure: its fields stay empty.
    const auto known = [&f](double figure) { return f.measured ? StudyNumber(figure) : std::string(); };
    return std::to_string(run) + "," + kind + "," + StudyNumber(value) + "," + known(f.meanCurrent) + ","
        + known(f.meanPower) + "," + known(f.runtimeSeconds / 3600.0) + "," + known(f.capacityAh) + ","
        + known(f.energyWh) + "," + known(f.meanVoltage) + "," + CsvField(EndText(report));
}

bool EndReachedCutoff(std::string_view end)
{
    // Any end that begins with "cutoff" counts.
    return end.substr(0, 6) == "cutoff";
}

bool EndIsComplete(std::string_view end)
{
    // "duration" must match whole; failures, stops and an empty end are incomplete.
    return EndReachedCutoff(end) || end == "duration";
}

std::string SummaryEnd(const std::string& line)
{
    // The fields before the end hold numbers and the kind, never a quote.
    std::size_t start = 0;
    // Nine commas are skipped to reach the end field; a line with fewer gives an empty end.
    for (int field = 0; field < 9; ++field) {
        start = line.find(',', start);
        if (start == std::string::npos)
            return {};
        ++start;
    }
    // An unquoted end is the rest of the line.
    if (start >= line.size() || line[start] != '"')
        return line.substr(start);
    std::string end;
    for (std::size_t i = start + 1; i < line.size(); ++i) {
        // Inside quotes, "" gives one quote and a lone quote closes the field: "failed: x ""y"""
        // gives failed: x "y".
        if (line[i] == '"' && i + 1 < line.size() && line[i + 1] == '"')
            end += line[++i];
        else if (line[i] == '"')
            break;
        else
            end += line[i];
    }
    return end;
}

std::string CurveLines(std::size_t run, const RunSeries& series)
{
    std::string text;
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

std::string SummaryFileName(std::size_t shard, std::size_t count, bool sharded)
{
    // When not sharded, `shard` and `count` are not used; sharded, (1, 3) gives
    // "summary.shard-1-of-3.csv".
    return sharded ? "summary.shard-" + std::to_string(shard) + "-of-" + std::to_string(count) + ".csv"
                   : std::string("summary.csv");
}

std::string CurvesFileName(std::size_t shard, std::size_t count, bool sharded)
{
    return sharded ? "curves.shard-" + std::to_string(shard) + "-of-" + std::to_string(count) + ".csv"
                   : std::string("curves.csv");
}

bool AddStudyTables(CStudyFileSet& files, const std::string& summaryName, const std::string& curvesName,
                    const StudyRows& rows, const CRunCurveStore& curves, std::string* error, mode_t allowedBits)
{
    // Comparing studies add a model column to both tables. rows.models then needs an entry for
    // every summary line and every run row, and `at` throws otherwise.
    const bool comparing = !rows.models.empty();
    const auto modelField = [&rows, comparing](std::size_t row) {
        return comparing ? "," + CsvField(rows.models.at(row)) : std::string();
    };
    const std::string modelHeader = comparing ? ",model" : "";
    std::string summary = std::string(kSummaryHeader) + modelHeader + "\n";
    for (std::size_t row = 0; row < rows.summaryLines.size(); ++row)
        summary += rows.summaryLines[row] + modelField(row) + "\n";
    // The summary is built whole in memory; the curves are streamed below onto the set's
    // descriptor for the new file.
    if (!files.AddWhole(summaryName, summary, error, allowedBits))
        return false;
    const int fd = files.Add(curvesName, error, allowedBits);
    if (fd < 0)
        return false;
    CBufferedWriter out(fd);
    out.Append(std::string(kCurvesHeader) + modelHeader + "\n");
    for (std::size_t row = 0; row < rows.runs.size(); ++row) {
        if (!curves.CopyTo(rows.runs[row], &out, error, modelField(row)))
            return false;
    }
    // Buffered bytes reach the file only here, and a write error is known only here. Nothing is in
    // place until the caller's Commit, and a failed set removes its new files when it goes.
    if (!out.Flush()) {
        *error = files.FolderPath() + "/" + curvesName + " could not be written: " + std::strerror(out.ErrorNumber());
        return false;
    }
    return true;
}

bool WriteStudyFiles(const std::string& folder, const std::string& summaryName, const std::string& curvesName,
                     const StudyRows& rows, const CRunCurveStore& curves, std::string* error, mode_t allowedBits)
{
    CStudyFileSet files;
    // The folder is made when missing; each step runs only if the one before it succeeded.
    return files.Open(folder, CStudyFileSet::Folder::MadeWhenMissing, error)
        && AddStudyTables(files, summaryName, curvesName, rows, curves, error, allowedBits) && files.Commit(error);
}

std::string PlanFileName(std::size_t shard, std::size_t count)
{
    // "plan.shard-0-of-4.txt". Its ".txt" keeps plans out of FindShardSplit, which matches only
    // ".csv".
    return ShardName("plan", shard, count, ".txt");
}

std::string ShardPlanText(const ShardPlan& plan)
{
    std::string values;
    for (const double value : plan.values)
        values += (values.empty() ? "" : ",") + StudyNumber(value);
    // Keys come in a fixed order, each on its own line, for example
    // "model=X\nkind=rate-capability\nvalues=0.5,1,2\nhours=5\nstep=1\ncutoff=3\n". Equal plans
    // therefore give equal bytes, which ReadPlans compares.
    return "model=" + plan.model + "\nkind=" + plan.kind + "\nvalues=" + values + "\nhours=" + StudyNumber(plan.hours)
        + "\nstep=" + StudyNumber(plan.step) + "\ncutoff=" + StudyNumber(plan.cutoff) + "\n";
}

bool WriteShardPlan(const std::string& folder, std::size_t shard, std::size_t count, const ShardPlan& plan,
                    std::string* error)
{
    return WriteFileAtomically(folder + "/" + PlanFileName(shard, count), ShardPlanText(plan), error);
}

bool FindShardSplit(const std::string& folder, const std::string& stem, std::size_t* count, std::string* error)
{
    std::vector<std::string> names;
    if (!FolderNames(folder, &names, error))
        return false;
    // Shard numbers grouped by their N, so one folder holding shards of two different splits is
    // found.
    std::map<std::size_t, std::vector<std::size_t>> shardsByCount;
    for (const std::string& name : names) {
        std::size_t shard = 0;
        std::size_t split = 0;
        bool valid = false;
        if (!ParseShardName(name, stem, &shard, &split, &valid))
            continue;
        if (!valid) {
            *error = name + " in " + folder + " is no shard of a study: its numbers are not I and N with "
                "0 <= I < N and at most nine digits";
            return false;
        }
        shardsByCount[split].push_back(shard);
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
    // Every shard from 0 to N-1 must be present: with N = 3 and only shards 0 and 2, the error
    // names shard 1 and summary.shard-1-of-3.csv.
    for (std::size_t shard = 0; shard < *count; ++shard) {
        if (!std::binary_search(present.begin(), present.end(), shard)) {
            *error = "shard " + std::to_string(shard) + " of " + std::to_string(*count) + " is missing in " + folder
                + " (no " + ShardName(stem, shard, *count, ".csv") + ")";
            return false;
        }
    }
    return true;
}

bool CollectStudyShards(const std::string& folder, MergedStudy* merged, std::string* error)
{
    std::size_t count = 0;
    // The split is read from the summary names; the plan, curves and figures files are then looked
    // for by that N.
    if (!FindShardSplit(folder, "summary", &count, error))
        return false;
    if (count == 0) {
        *error = "no shard files (summary.shard-I-of-N.csv) in " + folder;
        return false;
    }
    CShardMerge merge(folder, count);
    // The reads run in this order and stop at the first failure. What an earlier read put in
    // `merged` is left there.
    return merge.ReadPlans(error) && merge.ReadSummaries(merged, error) && merge.ReadCurves(merged, error)
        && merge.ReadSpecific(merged, error);
}

bool CShardCurves::CopyTo(CBufferedWriter* out, std::string* error) const
{
    for (const CurvePiece& piece : pieces) {
        // Only the piece's byte range is read, and each line's run must still be the piece's. A
        // file whose bytes changed since FindCurvePieces is refused rather than copied.
        CLineReader reader(files[piece.file].Get(), piece.from, piece.to);
        std::string_view line;
        while (reader.Next(&line)) {
            if (line.empty())
                continue;
            std::size_t run = 0;
            if (!RunOf(line, &run) || run != piece.run) {
                *error = paths[piece.file] + " changed while the shards were merged";
                return false;
            }
            out->Append(line);
            // Blank lines were skipped, so each copied line is given its newline again.
            out->Append("\n");
        }
        if (reader.Failed()) {
            *error = paths[piece.file] + " could not be read: " + std::strerror(reader.ErrorNumber());
            return false;
        }
    }
    return true;
}

// The special members are defined here, where CShardCurves is a complete type.
MergedStudy::MergedStudy() = default;
MergedStudy::~MergedStudy() = default;
MergedStudy::MergedStudy(MergedStudy&&) noexcept = default;
MergedStudy& MergedStudy::operator=(MergedStudy&&) noexcept = default;

bool AddMergedStudy(CStudyFileSet& files, const MergedStudy& merged, std::string* error)
{
    // `merged` must have come through CollectStudyShards, which sets `curves` only after all
    // shards were located.
    if (!merged.curves) {
        *error = "the shards' curves were not read";
        return false;
    }
    // The kept bits of the shard files are the most the merged files may have.
    if (!files.AddWhole("summary.csv", merged.summary, error, merged.summaryBits))
        return false;
    const int fd = files.Add("curves.csv", error, merged.curvesBits);
    if (fd < 0)
        return false;
    CBufferedWriter out(fd);
    out.Append(std::string(kCurvesHeader) + "\n");
    if (!merged.curves->CopyTo(&out, error))
        return false;
    if (!out.Flush()) {
        *error = files.FolderPath() + "/curves.csv could not be written: " + std::strerror(out.ErrorNumber());
        return false;
    }
    // The unsplit name of the figures per kilogram, as a direct run would write it.
    const std::string specificName = SpecificFileName(0, 1, false);
    if (!merged.specific) {
        // A figures file from an earlier study goes at commit, so it does not stay beside tables
        // that have none.
        files.Remove(specificName);
        return true;
    }
    return files.AddWhole(specificName, *merged.specific, error, merged.specificBits);
}

bool WriteMergedStudy(const std::string& folder, const MergedStudy& merged, std::string* error)
{
    CStudyFileSet files;
    // The folder must already exist. The shard files are neither added nor removed, so they stay
    // beside the merged tables.
    return files.Open(folder, CStudyFileSet::Folder::Existing, error) && AddMergedStudy(files, merged, error)
        && files.Commit(error);
}

} // namespace battsim
