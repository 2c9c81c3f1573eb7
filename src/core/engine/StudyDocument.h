#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace battsim {

// A study as a file (study.toml): what battsim-cli study --file runs
// again, written beside summary.csv in every study folder. It says which
// model (by its catalogue entry's name, and the catalogue it came from when
// known), the kind, the values and the settings of the runs, when the
// study was made and by which program.
//
// The file is TOML:
//
//   # battsim study: ...
//   format = 1
//   program = "battsim 1.0"
//   date = 2025-03-04T10:11:12Z
//
//   [[model]]
//   name = "TCL PL-383562"
//   catalog = "/home/me/batteries/models.md"
//
//   [study]
//   kind = "rate-capability"
//   load = "current"
//   c_rate = true
//   values = [0.5, 1, 2]
//   hours = 5
//   step_s = 1
//   cutoff_V = 3
//
// `model` is an array of tables: a study that compares catalogue entries
// has one [[model]] table each, in the order its runs go (the first entry's
// runs, then the next one's), each name once. Measured data drawn over the
// curves is listed after the models, a [[measured]] table per file:
//
//   [[measured]]
//   path = "cell-a 25C.csv"
//
// the path absolute, or relative to the study file's folder. The settings
// later studies add (protocol, pattern, temperature, pack) get tables of
// their own: a table or key this version does not know is refused by name,
// never passed over, since the study it describes would not be the one run.
struct StudyModelRef
{
    std::string name;    // the catalogue entry's MODEL_NAME
    std::string catalog; // the catalogue's path; empty when not known
};

struct StudyDocument
{
    std::vector<StudyModelRef> models; // one or more (see kMostStudyModels), distinct names
    std::string kind;                  // a StudyKinds() name
    std::vector<double> values;
    double hours = 0.0;
    double stepSeconds = 0.0;
    double cutoffVolts = 0.0;
    std::string date;    // ISO 8601, UTC: "2025-03-04T10:11:12Z"
    std::string program; // "battsim 1.0"
    // The measured data files drawn over the curves, as the file gives them
    // (absolute, or relative to the study file's folder); at most
    // kMostStudyMeasured.
    std::vector<std::string> measured;
};

// The format this version writes and reads.
inline constexpr int kStudyDocumentFormat = 1;
// The most catalogue entries one study compares, and the most measured
// data files it lists; a file with more is refused.
inline constexpr std::size_t kMostStudyModels = 16;
inline constexpr std::size_t kMostStudyMeasured = 16;
// The largest study file that is read.
inline constexpr std::uint64_t kMostStudyDocumentBytes = std::uint64_t{1} << 20;
// The file's name in a study folder; a shard's is study.shard-I-of-N.toml.
inline constexpr const char* kStudyDocumentName = "study.toml";
std::string StudyDocumentFileName(std::size_t shard, std::size_t count, bool sharded);

// "battsim VERSION", the program that writes the files.
std::string StudyProgramName();
// The time now as the file's date says it.
std::string StudyDateNow();

// The file's text: a comment line saying what it is, then the keys in a
// fixed order, numbers in their shortest exact form. The same document
// always gives the same bytes.
std::string StudyDocumentText(const StudyDocument& document);

// Reads a study file's text, from a stranger as well: it must be TOML of
// this format with every key known, of its type and in its range (the
// values, duration, step and cut-off as battsim-cli takes them, the load
// and the C-rate those of the kind). False with `error` naming the key
// and its line, or what keeps the text from being TOML; `document` is then
// left as it was.
bool ParseStudyDocument(std::string_view text, StudyDocument* document, std::string* error);

// Reads the study file at `path` (a regular file of at most
// kMostStudyDocumentBytes, not through another user's link); the messages
// start with the path.
bool ReadStudyDocument(const std::string& path, StudyDocument* document, std::string* error);

// Whether two documents describe the same study: the same models (by name,
// in order), kind, values and settings, whenever and by whatever they were
// written, whatever measured data they list.
bool SameStudy(const StudyDocument& a, const StudyDocument& b);

// The study files of the N shards in `folder`, which must describe one
// study (see SameStudy): `merged` is then shard 0's, and `found` says
// whether the shards have study files at all (shards of an earlier battsim
// have none). False with `error` when some shards have one and others not,
// one cannot be read, or two disagree.
bool CollectShardDocuments(const std::string& folder, std::size_t count, StudyDocument* merged, bool* found,
                           std::string* error);

} // namespace battsim
