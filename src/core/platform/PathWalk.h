#pragma once

#include "FileHandle.h"

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace battsim {

// Whether a symbolic link owned by `linkOwner`, found in a folder owned by
// `folderOwner` with mode `folderMode`, may be followed by `user`: the
// user's own links and root's are, and so are links of the folder's owner
// in a folder no one else can write to; a link that anyone else planted
// is not.
bool MayFollowLink(uid_t linkOwner, uid_t folderOwner, mode_t folderMode, uid_t user);

// Whether a walk makes the folders that are missing on its way (0777 less
// the umask, as mkdir -p does) or stops there.
enum class MissingFolders
{
    Refuse,
    Make,
};

// A place reached by a walk: a folder held open and one name in it, where a
// file is then read, created, replaced or removed with the *at calls
// (openat, renameat, linkat, unlinkat, fstatat), so that no link put on the
// way after the walk can send the call elsewhere.
struct FolderEntry
{
    CFileHandle folder; // an O_PATH descriptor of the folder
    std::string name;   // one name in it (empty when the walk was to the folder itself)
    std::string path;   // the place as text with every link on the way replaced by where it
                        // leads: for messages, and to name it again
};

// The walks open a path one name at a time from "/" (an absolute path) or
// the current folder, each folder with openat(O_PATH | O_DIRECTORY |
// O_NOFOLLOW), never resolving a name in one go. A symbolic link on the way
// is followed only when MayFollowLink allows it for the effective user; one
// that another user planted stops the walk. A link to a file without a name
// (as /proc/PID/fd/N of a deleted file reads) stops it too. On failure
// `reason` names the place and says what is wrong ("the folder /a/b does not
// exist", "/a/l is a symbolic link that belongs to another user (uid 65534)")
// and `errorNumber`, when given, is the matching errno (EPERM for a link
// that is not followed).

// Opens the folder `path`; `folder->name` is empty.
bool WalkToFolder(const std::string& path, MissingFolders missing, FolderEntry* folder, std::string* reason,
                  int* errorNumber = nullptr);

// Opens the folder of `path` and names its last part in it, which is not
// followed even when it is a link: for a file that is created afresh or
// removed, or renamed over whatever is there.
bool WalkToEntry(const std::string& path, MissingFolders missing, FolderEntry* entry, std::string* reason,
                 int* errorNumber = nullptr);

// As WalkToEntry, but a link in the last place is followed (when it may be)
// to the name it leads to, in that name's own folder: for a file that is
// read, or replaced where a link of the user's own points.
bool WalkToTarget(const std::string& path, MissingFolders missing, FolderEntry* entry, std::string* reason,
                  int* errorNumber = nullptr);

// Removes what `path` names (not a folder), its folder walked as
// WalkToEntry walks it; a link there is removed, not followed. True when
// it is gone (also when it was not there).
bool RemoveEntry(const std::string& path);

// Opens what `path` names for reading, by WalkToTarget's rule, without
// waiting on a FIFO (O_NONBLOCK) and without becoming its controlling
// terminal. Whatever it is: the caller looks at its type.
bool OpenForReading(const std::string& path, CFileHandle* file, std::string* reason, int* errorNumber = nullptr);

// Reads the regular file at `path` (opened as OpenForReading does) whole:
// anything else (a FIFO, a device, a folder) is refused, and so is a file
// of more than `limit` bytes, also one that grows beyond it while it is
// read. `info`, when given, is the file's fstat.
bool ReadRegularFile(const std::string& path, std::uint64_t limit, std::string* bytes, struct stat* info,
                     std::string* reason, int* errorNumber = nullptr);

// The same for the file `name` of the folder `folder`, which is not
// followed when it is a link; `shownPath` names it in a reason.
bool ReadRegularFileIn(int folder, const std::string& name, const std::string& shownPath, std::uint64_t limit,
                       std::string* bytes, struct stat* info, std::string* reason, int* errorNumber = nullptr);

} // namespace battsim
