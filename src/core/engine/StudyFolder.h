#pragma once

#include "BatteryModel.h"

#include <string>
#include <string_view>

namespace battsim {

// A study folder carries the model its runs use, so that a shard on a
// machine that sees only the study folder (not the catalogue's folder) can
// run: DIR/model/models.md is a catalogue of the one entry, and beside it
// are the entry's two scrambled files under their own names.
inline constexpr const char* kStudyModelFolder = "model";
inline constexpr const char* kStudyCatalogName = "models.md";

// DIR/model/models.md.
std::string StudyCatalogPath(const std::string& studyFolder);

// The one-entry catalogue's text for `model`, whose two files are named
// `modelFileName` and `paramFileName` (names in the same folder). The same
// entry always gives the same bytes.
std::string OneEntryCatalog(const CBatteryModel& model, const std::string& modelFileName,
                            const std::string& paramFileName);

// What putting a file or a model into a study folder came to: done (also
// when the same bytes were there already), refused because a file with
// other content is there, or failed (a file could not be read or written).
enum class StudyFolderResult
{
    Done,
    OtherContent,
    Failed,
};

// Who else may be putting a model into the same study folder: the shards of
// the study, which are to agree on it, or nobody (the study runs whole in
// one process and the folder's model is its own).
enum class StudyFolderUse
{
    Shared,
    Whole,
};

// Copies what the runs of `model` need into `studyFolder`/model (made when
// missing): its two files (paths as given, already resolved) and the
// one-entry catalogue naming them. Many shards may do this at once on one
// shared folder: each file is written beside its place and linked in only
// when nothing is there yet; a file already there with the same bytes is
// kept; one with other bytes is refused (OtherContent) with `error` naming
// it, and then nothing of this model is left there (the files this call
// put in before the refusal go again; packers of one folder take turns, so
// none of them is a file another packer found). A model file that cannot
// be read, or a folder that cannot be written, is Failed. For a Whole study
// the model of an earlier study there is replaced instead (file by file).
StudyFolderResult PackStudyModel(const std::string& studyFolder, const CBatteryModel& model, StudyFolderUse use,
                                 std::string* error);

// Puts `bytes` at `path` unless the file is there already with these very
// bytes: written to a sibling first, then linked (or renamed without
// replacing) into place, so a reader never sees half a file and a file with
// other bytes is never replaced (OtherContent, with `error`).
// `placedHere`, when given, tells whether this call put the file there.
StudyFolderResult PlaceFileOnce(const std::string& path, std::string_view bytes, std::string* error,
                                bool* placedHere = nullptr);

// The entry NAME (or, when no entry has that name, INDEX) of the catalogue
// at `catalogPath`, its relative file names taken from the catalogue's
// folder. False with `error` when there is no such file or entry.
bool LoadCatalogEntry(const std::string& catalogPath, const std::string& wanted, CBatteryModel* model,
                      std::string* error);

} // namespace battsim
