/*
 * Loads a saved study folder: the study document, then summary.csv into one optional report per
 * run, then curves.csv streamed line by line into the run curve store and a bounded copy per run.
 * Summary rows must each name a different run of the study, with the study's kind and value; curve
 * lines must come grouped by run, each run in one stretch, in non-decreasing time and only for
 * runs the summary holds. Points reach the store and the copy in batches, and a run's piece ends
 * when another run's lines begin or the file ends. The caller's study is replaced only once
 * everything has been read.
 */
#include "SavedStudy.h"

#include "FileHandle.h"
#include "LineReader.h"
#include "NumberText.h"
#include "PathText.h"
#include "PathWalk.h"
#include "RunCurveCopy.h"
#include "StudyFiles.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <sys/stat.h>

namespace battsim {

namespace {

// How many points go to the store and the copy at a time.
constexpr std::size_t kBatchPoints = 4096;

// Splits at no more than count - 1 commas, so the last field keeps any commas it holds: "a,b,c,d"
// with count 3 gives "a", "b" and "c,d"; a line with fewer commas gives fewer fields, which
// callers check.
std::vector<std::string_view> Fields(std::string_view line, std::size_t count)
{
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (fields.size() + 1 < count) {
        const std::size_t comma = line.find(',', start);
        if (comma == std::string_view::npos)
            break;
        fields.push_back(line.substr(start, comma - start));
        start = comma + 1;
    }
    fields.push_back(line.substr(start));
    return fields;
}

// The last field of a line of a study's table, unquoted when StudyFiles
// quoted it (a comma or a quote in it, each quote doubled); `rest` is the
// line before its comma. False when the line has no comma or the quotes
// do not close.
bool SplitLastField(std::string_view line, std::string_view* rest, std::string* field)
{
    // An unquoted last field is whatever follows the final comma; an empty line has no comma and
    // is refused.
    if (line.empty() || line.back() != '"') {
        const std::size_t comma = line.rfind(',');
        if (comma == std::string_view::npos)
            return false;
        *rest = line.substr(0, comma);
        *field = std::string(line.substr(comma + 1));
        return true;
    }
    // From the closing quote back, doubled quotes are the field's own; the
    // one left single opens it.
    std::string reversed;
    std::size_t i = line.size() - 1;
    while (i > 0) {
        --i;
        if (line[i] != '"') {
            reversed += line[i];
        } else if (i > 0 && line[i - 1] == '"') {
            reversed += '"';
            --i;
        } else {
            break;
        }
    }
    // The scan must stop on a single quote that follows a comma; a line that runs out first, or
    // whose opening quote has no comma before it, is refused.
    if (line[i] != '"' || i == 0 || line[i - 1] != ',' || i + 1 == line.size())
        return false;
    *rest = line.substr(0, i - 1);
    field->assign(reversed.rbegin(), reversed.rend());
    return true;
}

// What a study folder's tables hold for a study of several entries: a last
// field, `model`, naming each run's entry.
bool Comparing(const StudyDocument& document)
{
    return document.models.size() > 1;
}

std::size_t RunCount(const StudyDocument& document)
{
    return document.models.size() * document.values.size();
}

// The model field of a line of a comparison's table split off from the
// line, and checked to be the entry of run `run` when that is one of the
// study's runs (others are refused by their number); `why` says otherwise.
bool TakeModelField(std::string_view* line, const StudyDocument& document, std::size_t run, std::string* why)
{
    std::string model;
    std::string_view rest;
    if (!SplitLastField(*line, &rest, &model)) {
        *why = "it has no model field, which every line of a study that compares entries has";
        return false;
    }
    // Runs are entry after entry: with 3 values, run 7 is the third entry's (7 / 3 = 2) second
    // value (7 % 3 = 1); a run number past the study's runs has no entry, so its model is not
    // checked.
    const std::string* entry = run < RunCount(document) ? &document.models[run / document.values.size()].name : nullptr;
    if (entry && model != *entry) {
        *why = "run " + std::to_string(run) + "'s model is '" + model + "', but the study runs run "
            + std::to_string(run) + " on the entry '" + *entry + "'";
        return false;
    }
    *line = rest;
    return true;
}

// The tables' headers: a comparison's end in its model field.
std::string SummaryHeader(const StudyDocument& document)
{
    return std::string(kSummaryHeader) + (Comparing(document) ? ",model" : "");
}

std::string CurvesHeader(const StudyDocument& document)
{
    return std::string(kCurvesHeader) + (Comparing(document) ? ",model" : "");
}

std::optional<std::size_t> RunNumber(std::string_view text)
{
    // Nine digits at most stay well within an unsigned long, so std::stoul cannot throw here; a
    // sign, a space or empty text is refused.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return static_cast<std::size_t>(std::stoul(std::string(text)));
}

// A number of curves.csv: as StudyNumber writes it, "nan" and "inf" too
// (a run that failed on values that are not numbers).
std::optional<double> CurveNumber(std::string_view text)
{
    // The special spellings are tried only when ParseDecimal fails; "-nan" gives NaN and "-inf"
    // minus infinity.
    if (const auto value = ParseDecimal(text))
        return value;
    const bool negative = !text.empty() && text.front() == '-';
    const std::string_view bare = negative ? text.substr(1) : text;
    if (bare == "nan")
        return std::numeric_limits<double>::quiet_NaN();
    if (bare == "inf")
        return negative ? -HUGE_VAL : HUGE_VAL;
    return std::nullopt;
}

// How a run ended, from summary.csv's end field.
bool ReadEnd(const std::string& end, RunReport* report)
{
    if (end == "cutoff" || end == "duration") {
        report->figures.end = end == "cutoff" ? RunEnd::Cutoff : RunEnd::Duration;
        return true;
    }
    report->figures.end = RunEnd::Failed;
    // A stopped or not-started run keeps its end word as the failure text.
    if (end == kStoppedFailure || end == kNotStartedFailure) {
        report->failure = end;
        return true;
    }
    // A failure needs a reason after the prefix, so a bare "failed: " is refused.
    if (end.rfind("failed: ", 0) == 0 && end.size() > 8) {
        report->failure = end.substr(8);
        return true;
    }
    return false;
}

bool ReadSummaryLine(const std::string& text, const StudyDocument& document, RunReport* report, std::size_t* run,
                     std::string* why)
{
    const std::size_t runs = RunCount(document);
    std::string_view whole = text;
    // The run number is read before the model field is split off, so that a comparison knows which
    // entry the line must name.
    const auto number = RunNumber(whole.substr(0, whole.find(',')));
    if (!number || *number >= runs) {
        *why = "the run '" + std::string(whole.substr(0, whole.find(','))) + "' is not one of the study's "
            + std::to_string(runs) + " runs (0 to " + std::to_string(runs - 1) + ")";
        return false;
    }
    *run = *number;
    if (Comparing(document) && !TakeModelField(&whole, document, *run, why))
        return false;
    const std::string line(whole);
    // Only nine commas are split at, so whatever follows the ninth stays together in the last
    // field.
    const std::vector<std::string_view> fields = Fields(line, 10);
    if (fields.size() < 10) {
        *why = "it has fewer than the " + std::string(Comparing(document) ? "11" : "10") + " fields of the header";
        return false;
    }
    // The run's value is its place within its entry's values, run % values.size().
    const double value = document.values[*run % document.values.size()];
    if (fields[1] != document.kind || fields[2] != StudyNumber(value)) {
        *why = "run " + std::to_string(*run) + " is of kind " + std::string(fields[1]) + " at " + std::string(fields[2])
            + ", not of the study's kind " + document.kind + " at " + StudyNumber(value);
        return false;
    }
    // These pointers are in the order of the figure fields 3 to 8 of summary.csv.
    double* const figures[] = {&report->figures.meanCurrent, &report->figures.meanPower,
                               &report->figures.runtimeSeconds, &report->figures.capacityAh,
                               &report->figures.energyWh, &report->figures.meanVoltage};
    // The first figure alone decides whether the run was measured; the loop then holds the other
    // five to the same: all numbers, or all empty.
    const bool measured = !fields[3].empty();
    for (std::size_t i = 0; i < std::size(figures); ++i) {
        const std::string_view text = fields[3 + i];
        const auto value = ParseDecimal(text);
        if (measured ? !value : !text.empty()) {
            *why = "run " + std::to_string(*run) + "'s figure '" + std::string(text)
                + "' is not a number (a run's figures are all numbers, or all empty)";
            return false;
        }
        if (value)
            *figures[i] = *value;
    }
    // summary.csv gives the runtime in hours and RunFigures keeps seconds, so 1.5 becomes 5400.
    report->figures.runtimeSeconds *= 3600.0;
    report->figures.measured = measured;
    const std::string end = SummaryEnd(line);
    if (!ReadEnd(end, report)) {
        *why = "run " + std::to_string(*run) + " ended '" + end
            + "', which is not cutoff, duration, stopped, not started or failed: ...";
        return false;
    }
    return true;
}

bool ReadSummary(const std::string& folder, SavedStudy* study, std::string* error)
{
    const std::string path = folder + "/summary.csv";
    const std::string header = SummaryHeader(study->document);
    std::vector<std::string> lines;
    std::string reason;
    // An empty reason from ReadBodyLines is taken as a wrong first line, any other reason as a
    // failed read.
    if (!ReadBodyLines(path, header, &lines, &reason)) {
        *error = reason.empty() ? path + " is not a study's summary.csv: its first line is not the header " + header
                                : "the study's summary.csv could not be read: " + reason;
        return false;
    }
    // Every run starts with no report, so a run missing from summary.csv stays none and a second
    // row for the same run is caught.
    study->reports.assign(RunCount(study->document), std::nullopt);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        RunReport report;
        std::size_t run = 0;
        std::string why;
        if (!ReadSummaryLine(lines[i], study->document, &report, &run, &why)) {
            *error = path + " row " + std::to_string(i + 1) + ": " + why;
            return false;
        }
        if (study->reports[run]) {
            *error = path + " row " + std::to_string(i + 1) + ": run " + std::to_string(run) + " comes twice";
            return false;
        }
        study->reports[run] = std::move(report);
    }
    return true;
}

// Streams curves.csv into the store and the bounded copies.
class CCurvesReader
{
public:
    CCurvesReader(SavedStudy* study, std::size_t shownBuckets)
        : m_study(study)
        , m_buckets(shownBuckets)
        , m_done(study->reports.size(), false)
    {
        // Every run gets an empty shown series up front, so a run with no lines in curves.csv
        // still has one.
        study->shown.assign(study->reports.size(), RunSeries{});
    }

    bool Read(const std::string& path, std::string* error)
    {
        CFileHandle file;
        std::string reason;
        struct stat info {};
        // fstat runs only once the file is open, and the file must be regular and no larger than
        // kMostTableBytes.
        if (!OpenForReading(path, &file, &reason) || ::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)
            || static_cast<std::uint64_t>(info.st_size) > kMostTableBytes) {
            *error = "the study's curves.csv could not be read: "
                + (reason.empty() ? path + " is not a regular file of at most 4 GiB" : reason);
            return false;
        }
        CLineReader lines(file.Get());
        std::string_view line;
        const std::string header = CurvesHeader(m_study->document);
        if (!lines.Next(&line) || line != header) {
            *error = lines.Failed() ? path + " could not be read: " + std::strerror(lines.ErrorNumber())
                                    : path + " is not a study's curves.csv: its first line is not the header " + header;
            return false;
        }
        std::size_t number = 1;
        while (lines.Next(&line)) {
            ++number;
            std::string why;
            if (!line.empty() && !TakeLine(line, &why)) {
                *error = path + " line " + std::to_string(number) + ": " + why;
                return false;
            }
        }
        if (lines.Failed()) {
            *error = path + " could not be read: " + std::strerror(lines.ErrorNumber());
            return false;
        }
        // The last run has no later run's line to end it, so it is ended here.
        EndRun();
        return true;
    }

private:
    bool TakeLine(std::string_view line, std::string* why)
    {
        const bool comparing = Comparing(m_study->document);
        const auto run = RunNumber(line.substr(0, line.find(',')));
        // A line whose run number does not parse skips the model check and is refused just below.
        if (run && comparing && !TakeModelField(&line, m_study->document, *run, why))
            return false;
        const std::vector<std::string_view> fields = Fields(line, 4);
        // With count 4, any further commas stay in the current field, which then fails below as
        // not a number.
        if (fields.size() != 4 || !run) {
            *why = comparing ? "it is not a line of run, time_s, voltage_V, current_A and model"
                             : "it is not a line of run, time_s, voltage_V and current_A";
            return false;
        }
        double values[3];
        for (std::size_t i = 0; i < 3; ++i) {
            const auto value = CurveNumber(fields[i + 1]);
            if (!value) {
                *why = "'" + std::string(fields[i + 1]) + "' is not a number";
                return false;
            }
            values[i] = *value;
        }
        // A new run number ends the current run's piece and begins the next; within a run the time
        // must not go back, and the negated test refuses a NaN time too.
        if (!m_run || *m_run != *run) {
            EndRun();
            if (!BeginRun(*run, why))
                return false;
        } else if (!(values[0] >= m_lastTime)) {
            *why = "run " + std::to_string(*run) + "'s time goes back (" + StudyNumber(values[0]) + " s after "
                + StudyNumber(m_lastTime) + " s)";
            return false;
        }
        m_lastTime = values[0];
        m_batch.time.push_back(values[0]);
        m_batch.voltage.push_back(values[1]);
        m_batch.current.push_back(values[2]);
        ++m_points;
        // Points reach the store and the bounded copy kBatchPoints at a time, so the batch never
        // grows with the run's length.
        if (m_batch.Size() >= kBatchPoints)
            Flush();
        return true;
    }

    bool BeginRun(std::size_t run, std::string* why)
    {
        // Only runs that summary.csv holds may have points, and m_done refuses a run whose lines
        // come back after another run's.
        if (run >= m_study->reports.size() || !m_study->reports[run]) {
            *why = "run " + std::to_string(run) + " is not in the study's summary.csv";
            return false;
        }
        if (m_done[run]) {
            *why = "run " + std::to_string(run) + "'s lines come again after another run's";
            return false;
        }
        m_run = run;
        m_points = 0;
        m_lastTime = -HUGE_VAL;
        // Each run gets a fresh bounded copy, made from the study's hours in seconds and the shown
        // bucket count.
        m_copy = std::make_unique<CRunCurveCopy>(m_study->document.hours * 3600.0, m_buckets);
        m_study->curves->Begin(run);
        return true;
    }

    void Flush()
    {
        if (m_batch.Size() == 0)
            return;
        m_study->curves->Add(*m_run, m_batch);
        m_copy->Add(m_batch);
        m_copy->TakeNew(&m_study->shown[*m_run]);
        m_batch = RunSeries{};
    }

    void EndRun()
    {
        if (!m_run)
            return;
        Flush();
        // The last take from the copy passes true as the run ends; then the store keeps the run's
        // lines and the report gets how many points curves.csv held for it.
        m_copy->TakeNew(&m_study->shown[*m_run], true);
        m_study->curves->End(*m_run, true);
        m_study->reports[*m_run]->pointCount = m_points;
        m_done[*m_run] = true;
        m_run.reset();
    }

    SavedStudy* m_study;
    std::size_t m_buckets;
    std::vector<bool> m_done;
    std::optional<std::size_t> m_run;
    std::uint64_t m_points = 0;
    double m_lastTime = 0.0;
    RunSeries m_batch;
    std::unique_ptr<CRunCurveCopy> m_copy;
};

} // namespace

SavedStudy::SavedStudy() = default;
SavedStudy::~SavedStudy() = default;
SavedStudy::SavedStudy(SavedStudy&&) noexcept = default;
SavedStudy& SavedStudy::operator=(SavedStudy&&) noexcept = default;

bool LoadSavedStudy(const std::string& path, std::size_t shownBuckets, CRunCurveStore::FileMaker makeFile,
                    SavedStudy* study, std::string* error)
{
    // A path ending in ".toml" is the study file, whose folder holds the tables; any other path,
    // ".toml" alone included, is taken as the folder.
    const bool isFile = path.size() > 5 && path.compare(path.size() - 5, 5, ".toml") == 0;
    SavedStudy loaded;
    loaded.folder = isFile ? FolderOf(path) : path;
    // The summary is read before the store is made, since its number of reports sets how many runs
    // the store holds.
    if (!ReadStudyDocument(isFile ? path : loaded.folder + "/" + kStudyDocumentName, &loaded.document, error)
        || !ReadSummary(loaded.folder, &loaded, error))
        return false;
    loaded.curves = std::make_unique<CRunCurveStore>(loaded.reports.size(), std::move(makeFile));
    CCurvesReader curves(&loaded, shownBuckets);
    if (!curves.Read(loaded.folder + "/curves.csv", error))
        return false;
    *study = std::move(loaded);
    return true;
}

} // namespace battsim
