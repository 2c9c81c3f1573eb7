/*
 * Decides whether a result may replace the file a path names, and records that file's owner, group
 * and permission bits for the result that takes its place. ResolveOutputTarget makes the path
 * absolute, walks it with WalkToTarget (missing folders refused) and then works from the folder
 * descriptor the walk holds. From there it checks the entry's type, whether it is one of the
 * protected inputs, and whether the file and its folder can be written. Inputs are matched two
 * ways: by device and inode, and by their names once realpath has resolved them.
 */
#include "OutputTarget.h"

#include "PathText.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace battsim {

namespace {

std::string Absolute(const std::string& path, const std::string& workDirectory)
{
    // An empty work directory leaves a relative path as it is, so the walk resolves it from the
    // process's current folder: "out.csv" with "/home/u" gives "/home/u/out.csv", with "" stays
    // "out.csv".
    if (workDirectory.empty() || (!path.empty() && path.front() == '/'))
        return path;
    return workDirectory + "/" + path;
}

// The folder's real path and the base name: one name for one place, also
// for a file that does not exist yet. Empty when the folder cannot be
// resolved.
std::string CanonicalName(const std::string& path)
{
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved))
        return resolved;
    // When the whole path does not resolve (typically a file not made yet), only its folder is
    // resolved and the base name appended, so "/a/l/new.txt" and "/a/real/new.txt" compare equal
    // when l leads to real.
    if (!::realpath(FolderOf(path).c_str(), resolved))
        return std::string();
    return std::string(resolved) + "/" + BaseOf(path);
}

const char* KindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "it is a folder";
    if (S_ISFIFO(mode))
        return "it is a FIFO (named pipe)";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "it is a device";
    if (S_ISSOCK(mode))
        return "it is a socket";
    return "it is not a regular file";
}

// The input that `target` would replace, or nullptr.
const ProtectedFile* ReplacedInput(const std::string& target, const struct stat* targetInfo,
                                   const std::string& workDirectory, const std::vector<ProtectedFile>& inputs)
{
    const std::string targetName = CanonicalName(target);
    for (const ProtectedFile& input : inputs) {
        if (input.path.empty())
            continue;
        const std::string inputPath = Absolute(input.path, workDirectory);
        struct stat inputInfo {};
        // The device and inode test runs only when the target exists, and catches the same file
        // under another name, such as a hard link.
        if (targetInfo && ::stat(inputPath.c_str(), &inputInfo) == 0 && inputInfo.st_dev == targetInfo->st_dev
            && inputInfo.st_ino == targetInfo->st_ino)
            return &input;
        // The name test also covers a target that does not exist yet; an empty target name (folder
        // not resolvable) matches no input.
        if (!targetName.empty() && CanonicalName(inputPath) == targetName)
            return &input;
    }
    return nullptr;
}

} // namespace

bool ResolveOutputTarget(const std::string& path, const std::string& workDirectory,
                         const std::vector<ProtectedFile>& inputs, OutputTarget* target, std::string* reason)
{
    if (path.empty()) {
        *reason = "no output file is named";
        return false;
    }
    FolderEntry entry;
    if (!WalkToTarget(Absolute(path, workDirectory), MissingFolders::Refuse, &entry, reason))
        return false;
    const int folder = entry.folder.Get();
    const std::string& resolved = entry.path;
    struct stat info {};
    // Examined without following, so a link found here after the walk counts as not a regular
    // file.
    const bool exists = ::fstatat(folder, entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && !S_ISREG(info.st_mode)) {
        *reason = KindOf(info.st_mode);
        return false;
    }
    if (const ProtectedFile* input = ReplacedInput(resolved, exists ? &info : nullptr, workDirectory, inputs)) {
        *reason = "it is " + input->what;
        return false;
    }
    // AT_EACCESS tests with the effective user and group, the ones the later writes use.
    if (exists && ::faccessat(folder, entry.name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
        *reason = std::string("it cannot be written: ") + std::strerror(errno);
        return false;
    }
    // The folder needs write and search rights of its own, checked on the held descriptor, even
    // when the file already exists and is writable.
    if (::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        *reason = "its folder " + FolderOf(resolved) + " cannot be written to (a new result is written beside the old one): "
            + std::strerror(errno);
        return false;
    }
    target->path = resolved;
    target->exists = exists;
    target->owner = exists ? info.st_uid : 0;
    target->group = exists ? info.st_gid : 0;
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the type bits; with no
    // file, owner, group and mode stay 0.
    target->mode = exists ? (info.st_mode & 07777) : 0;
    return true;
}

} // namespace battsim
