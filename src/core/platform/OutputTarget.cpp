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

constexpr int kMostLinks = 40;

std::string Absolute(const std::string& path, const std::string& workDirectory)
{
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

// Follows the links that end `path` as far as they may be followed;
// `*resolved` is the first name that is not a link (it may not exist).
bool FollowLinks(const std::string& path, std::string* resolved, struct stat* info, bool* exists, std::string* reason)
{
    std::string current = path;
    for (int hops = 0; hops <= kMostLinks; ++hops) {
        if (::lstat(current.c_str(), info) != 0) {
            if (errno != ENOENT) {
                *reason = std::string("it cannot be examined: ") + std::strerror(errno);
                return false;
            }
            *exists = false;
            *resolved = current;
            return true;
        }
        if (!S_ISLNK(info->st_mode)) {
            *exists = true;
            *resolved = current;
            return true;
        }
        struct stat folder {};
        if (::stat(FolderOf(current).c_str(), &folder) != 0
            || !MayFollowLink(info->st_uid, folder.st_uid, folder.st_mode, ::geteuid())) {
            *reason = (current == path ? std::string("it is") : "it leads through") + " a symbolic link ("
                + current + ") that belongs to another user (uid " + std::to_string(info->st_uid) + ")";
            return false;
        }
        char target[PATH_MAX];
        const ssize_t length = ::readlink(current.c_str(), target, sizeof target - 1);
        if (length < 0) {
            *reason = std::string("its link cannot be read: ") + std::strerror(errno);
            return false;
        }
        target[length] = '\0';
        const std::string next = target[0] == '/' ? std::string(target) : FolderOf(current) + "/" + target;
        // A link of /proc that leads to an open file without a name: the
        // text it reads as names nothing.
        struct stat followed {};
        struct stat named {};
        if (::lstat(next.c_str(), &named) != 0 && ::stat(current.c_str(), &followed) == 0) {
            *reason = "it is a link (" + current + ") to a file without a name";
            return false;
        }
        current = next;
    }
    *reason = "it goes through too many symbolic links";
    return false;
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
        if (targetInfo && ::stat(inputPath.c_str(), &inputInfo) == 0 && inputInfo.st_dev == targetInfo->st_dev
            && inputInfo.st_ino == targetInfo->st_ino)
            return &input;
        if (!targetName.empty() && CanonicalName(inputPath) == targetName)
            return &input;
    }
    return nullptr;
}

} // namespace

bool MayFollowLink(uid_t linkOwner, uid_t folderOwner, mode_t folderMode, uid_t user)
{
    if (linkOwner == user || linkOwner == 0)
        return true;
    return linkOwner == folderOwner && (folderMode & (S_IWGRP | S_IWOTH)) == 0;
}

bool ResolveOutputTarget(const std::string& path, const std::string& workDirectory,
                         const std::vector<ProtectedFile>& inputs, OutputTarget* target, std::string* reason)
{
    if (path.empty()) {
        *reason = "no output file is named";
        return false;
    }
    std::string resolved;
    struct stat info {};
    bool exists = false;
    if (!FollowLinks(Absolute(path, workDirectory), &resolved, &info, &exists, reason))
        return false;
    if (exists && !S_ISREG(info.st_mode)) {
        *reason = KindOf(info.st_mode);
        return false;
    }
    struct stat folder {};
    if (::stat(FolderOf(resolved).c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
        *reason = "its folder " + FolderOf(resolved) + " does not exist";
        return false;
    }
    if (const ProtectedFile* input = ReplacedInput(resolved, exists ? &info : nullptr, workDirectory, inputs)) {
        *reason = "it is " + input->what;
        return false;
    }
    if (exists && ::faccessat(AT_FDCWD, resolved.c_str(), W_OK, AT_EACCESS) != 0) {
        *reason = std::string("it cannot be written: ") + std::strerror(errno);
        return false;
    }
    if (::faccessat(AT_FDCWD, FolderOf(resolved).c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        *reason = "its folder " + FolderOf(resolved) + " cannot be written to (a new result is written beside the old one): "
            + std::strerror(errno);
        return false;
    }
    target->path = resolved;
    target->exists = exists;
    target->owner = exists ? info.st_uid : 0;
    target->group = exists ? info.st_gid : 0;
    target->mode = exists ? (info.st_mode & 07777) : 0;
    return true;
}

} // namespace battsim
