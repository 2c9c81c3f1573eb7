#pragma once

#include "FileHandle.h"

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace battsim {

// The files of a study (summary, curves, figures per kilogram, plots),
// replaced together or not at all. The folder is reached by a walk (see
// WalkToFolder: no link another user planted is followed) and held open;
// everything happens relative to it. Each new file is written beside its
// place first, in a sibling made afresh (see CreateSiblingFile: never
// through a link), with the permission bits of the file it is to replace
// (or those the umask leaves), at most the bits allowed for it; Commit puts
// them all in place once every one was written and removes the files the
// new set no longer has. Should any step fail, the old set is left as it
// was: what was already put in place is put back (each old file is kept
// under a second name until the set is in place) and the new files go.
// Without Commit (a failed write, an early return) the new files go when
// the object does.
class CStudyFileSet final
{
public:
    CStudyFileSet() = default;
    ~CStudyFileSet();
    CStudyFileSet(const CStudyFileSet&) = delete;
    CStudyFileSet& operator=(const CStudyFileSet&) = delete;

    enum class Folder { MadeWhenMissing, Existing };
    // Opens `folder`; false with `error`.
    bool Open(const std::string& folder, Folder use, std::string* error);
    const std::string& FolderPath() const { return m_strFolder; }

    // A new file to take the place of `name` (a name in the folder, not a
    // path), with at most `allowedBits` of the permission bits: its
    // descriptor, open for reading and writing and the set's to close, or
    // -1 with `error`. A symbolic link of the user's own at `name` is
    // replaced by the file (its target left alone); one that another user
    // planted (see MayFollowLink) is refused.
    int Add(const std::string& name, std::string* error, mode_t allowedBits = 07777);
    // A new file for `name` holding `bytes`.
    bool AddWhole(const std::string& name, std::string_view bytes, std::string* error, mode_t allowedBits = 07777);
    // The new file for `name`, -1 when none was added.
    int NewFile(const std::string& name) const;
    // `name` goes at Commit: an earlier study's file the new set lacks.
    void Remove(const std::string& name);

    // A scratch file in the folder, open for reading and writing, that
    // nobody else sees and that goes once closed (the caller's to close);
    // -1 with `error`.
    int MakeScratchFile(std::string* error) const;

    // Puts the new files in place; false with `error` (the old set then
    // is as it was).
    bool Commit(std::string* error);

private:
    struct Entry
    {
        std::string name;
        std::string temporary; // empty: the name is removed
        int fd = -1;
        std::string backup;    // the old file's second name while committing
        bool existed = false;  // a file was at `name` when committing began
        bool done = false;     // put in place (or removed)
    };

    std::string Path(const std::string& name) const { return m_strFolder + "/" + name; }
    bool FinishWriting(Entry* entry, std::string* error);
    void KeepOldFile(Entry* entry) const;
    bool PutInPlace(Entry* entry, std::string* error);
    void PutBack(Entry* entry) const;
    void Discard();

    std::string m_strFolder;
    CFileHandle m_folder; // the walked folder
    std::vector<Entry> m_entries;
};

} // namespace battsim
