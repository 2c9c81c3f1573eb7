#pragma once

#include "FileHandle.h"
#include "PathWalk.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace battsim {

// Replaces the file at `path` with `bytes` so that a crash, a full disk or a
// failed write leaves either the old file or the new one, never a mix: the
// bytes go to a sibling file, are flushed and synced, and are renamed over
// the old file. The path is walked as WalkToTarget does: a symbolic link of
// the user's own at `path` is kept and its target replaced, and a link that
// another user planted anywhere on the way is refused. The old file's
// permission bits are kept (a new file gets 0666 less the umask), at most
// `allowedBits` of them. Returns false with a reason.
// The sibling is named ".NAME.new-XXXXXX" beside the target and stays locked
// (flock) by the writer for as long as it exists.
bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::string* error,
                         mode_t allowedBits = 07777);

// Writes the new file's content into the open descriptor `fd` as it is
// made, a piece at a time; false to give up (with errno in *errorNumber, or
// 0 when the content itself could not be had).
using ContentWriter = std::function<bool(int fd, int* errorNumber)>;

// WriteFileAtomically for content too large to hold in memory: `write`
// streams it into the new file, which replaces the old one only once
// `write` and every write of it succeeded. When `write` gives up with no
// errno, *error is left alone and the old file stays as it was.
bool WriteFileAtomicallyWith(const std::string& path, const ContentWriter& write, std::string* error,
                             mode_t allowedBits = 07777);

// The same in a folder a walk opened (see PathWalk.h): the new file is made
// in `folder` and renamed over `name`, whatever that name is (a link there
// is replaced, not followed). `shownPath` names the file in a reason.
bool WriteFileAtomicallyIn(int folder, const std::string& name, const std::string& shownPath, std::string_view bytes,
                           std::string* error, mode_t allowedBits = 07777);

// Creates a new empty file ".NAME.new-XXXXXX" (six random letters or
// digits) beside `name` in `folder`, 0666 less the umask, never through a
// link. Its descriptor (open for reading and writing, holding the file's
// lock) and its name in `sibling`; -1 with errno when none can be made.
int CreateSiblingFile(int folder, const std::string& name, std::string* sibling);

// How long a new file beside its target must have been left untouched
// before a later writer of the target may take it for abandoned.
constexpr int kAbandonedReplacementSeconds = 10;

// Removes from `folder` the new files ".NAME.new-XXXXXX" that writers of
// `name` (CFileReplacement, CreateSiblingFile) left when their process
// died: regular files of this user, not reached through a link, untouched
// for `minimumAge` seconds and not locked. A writer holds the lock from
// the moment it creates the file, and the lock goes with the process
// however it ends, so a file that a running instance is writing stays (a
// lock rather than the writer's pid in the name: pids repeat, and the
// sandbox and other machines sharing a folder have their own). Nothing
// else is touched. Returns how many went.
int RemoveAbandonedReplacements(int folder, const std::string& name, int minimumAge);

// Removes the siblings that WriteFileAtomically(path, ...) left behind when
// its process died, as RemoveAbandonedReplacements does, beside the target
// (the path walked as WriteFileAtomically walks it). Only the ".new-" names
// are ours: a user's ".NAME.backup" is not touched. Returns how many were
// removed.
int RemoveAbandonedSiblings(const std::string& path, int minimumAge);

// Writes all of `bytes` to `fd`, going on after short writes and EINTR.
// Returns false with errno in *errorNumber. *written, when given, is how
// many bytes were written, also when it fails.
bool WriteAll(int fd, std::string_view bytes, int* errorNumber, std::size_t* written = nullptr);

// Removes whatever is at `path` and creates it anew (mode 0644 before the
// umask, never through a symbolic link, its folder walked as WalkToEntry
// does) with `text`; false with errno in *errorNumber, the walk, the
// create, the write or the close having failed.
bool WriteNewTextFile(const std::string& path, std::string_view text, int* errorNumber);

// A new file written beside the file it is to replace, put in its place by
// Commit only once it is complete; discarded (deleted) otherwise, also when
// the object goes. The old file stays as it was until the rename, so a
// failed or stopped write never leaves half a file behind.
class CFileReplacement final
{
public:
    CFileReplacement() = default;
    ~CFileReplacement();
    CFileReplacement(const CFileReplacement&) = delete;
    CFileReplacement& operator=(const CFileReplacement&) = delete;

    // Creates the new file in the folder of `target` (a resolved path, not a
    // link; the folder walked as WalkToEntry does and held open until the
    // commit), never through a link, with the permission bits `mode` (kept
    // from the old file) or, when `mode` is 0, 0666 less the umask.
    bool Create(const std::string& target, mode_t mode, std::string* error);
    // When running as root, gives the new file the old file's owner.
    void KeepOwner(uid_t owner, gid_t group) const;
    int Descriptor() const { return m_fd; }
    const std::string& TemporaryPath() const { return m_strTemporary; }
    const std::string& Target() const { return m_strTarget; }
    // Renames the new file over the target, having put its data on disk
    // first where that is needed (see ReplaceNeedsSync). The replaced file
    // stays open until ReleaseReplaced or the end of the object: freeing a
    // large file's pages takes a while, which is then spent after the new
    // file is in use rather than before.
    bool Commit(std::string* error);
    void ReleaseReplaced();
    void Discard();

private:
    int m_fd = -1;
    int m_replacedFd = -1;
    bool m_bReplacing = false; // a file is there to be replaced
    CFileHandle m_folder;      // the target's folder
    std::string m_strName;     // the target's name in it
    std::string m_strSibling;  // the new file's name in it
    std::string m_strTemporary;
    std::string m_strTarget;
};

// Whether a file must be synced before it is renamed over an existing file
// so that a crash leaves the old file or the whole new one, given the file
// system's type and its options as /proc/self/mountinfo gives them. Not on
// tmpfs (nothing outlives a crash), btrfs, or ext3/ext4 in ordered or
// journalled data mode with auto_da_alloc: these put a renamed file's data
// on disk before the rename itself.
bool ReplaceNeedsSync(std::string_view fileSystem, std::string_view options);

// ReplaceNeedsSync for the file system that holds the open file `fd`
// (true when that cannot be told).
bool ReplaceNeedsSyncFor(int fd);

// Reads a whole regular file, never waiting on a FIFO or a device, never
// through a link that another user planted (see ReadRegularFile). Returns
// false with errno in *errorNumber (ENOENT when the file does not exist,
// EISDIR for a folder, EINVAL for anything else that is not a file, EPERM
// for a link that is not followed).
bool ReadWholeFile(const std::string& path, std::string* bytes, int* errorNumber);

} // namespace battsim
