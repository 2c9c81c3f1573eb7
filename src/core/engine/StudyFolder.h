#pragma once

#include "BatteryModel.h"

#include <string>
#include <string_view>
#include <sys/types.h>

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

// What a model put into a study folder is, for the study's later files.
struct PackedStudyModel
{
    // Names the model: the same for the same one-entry catalogue and the
    // same bytes of its two files, on any machine.
    std::string digest;
    // The permission bits a file that may quote the model files (a failed
    // run's message quotes their lines) may have: no more for the group and
    // others than both model files give them.
    mode_t quotingBits = 0666;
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
// The copies keep the permission bits of what they copy (the catalogue at
// `catalogPath` for the one-entry catalogue), less what the umask takes.
// The study never writes over what it reads: a copy whose place is the
// catalogue or a model file itself (as with --from DIR --out DIR) is left
// as it is when it holds the same bytes, and refused (OtherContent) when
// not, before anything is written. The model files and the folders are
// reached as WalkToTarget and WalkToFolder reach them: never through a link
// that another user planted. `packed`, when given, says what was packed.
StudyFolderResult PackStudyModel(const std::string& studyFolder, const CBatteryModel& model,
                                 const std::string& catalogPath, StudyFolderUse use, PackedStudyModel* packed,
                                 std::string* error);

// Puts `bytes` at `path` unless the file is there already with these very
// bytes: written to a sibling first, then linked (or renamed without
// replacing) into place, so a reader never sees half a file and a file with
// other bytes is never replaced (OtherContent, with `error`). The folder is
// walked as WalkToEntry walks it. `placedHere`, when given, tells whether
// this call put the file there.
StudyFolderResult PlaceFileOnce(const std::string& path, std::string_view bytes, std::string* error,
                                bool* placedHere = nullptr);

// The entry NAME (or, when no entry has that name, INDEX) of the catalogue
// at `catalogPath`, its relative file names taken from the catalogue's
// folder. False with `error` when there is no such file or entry, or the
// catalogue is reached through a link that another user planted.
bool LoadCatalogEntry(const std::string& catalogPath, const std::string& wanted, CBatteryModel* model,
                      std::string* error);

} // namespace battsim
