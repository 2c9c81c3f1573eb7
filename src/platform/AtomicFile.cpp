/*
 * Replaces files crash-safely and cleans up what dead writers left. WriteFileAtomically follows
 * links, then writes into a sibling named ".NAME.XXXXXX" in the target's folder, syncs it and
 * renames it over the target. CHeldSibling keeps an flock on that sibling while the writer runs.
 * RemoveAbandonedSiblings uses IsSiblingName and RemoveIfAbandoned to delete only siblings whose
 * lock it can take. WriteAll, WriteNewTextFile and ReadWholeFile report errno.
 */
#include "AtomicFile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace battsim {

namespace {

std::string Reason(const std::string& what, int errorNumber)
{
    return what + ": " + std::strerror(errorNumber);
}

// Follows symbolic links so that the replacement lands where the link points.
std::string ResolveTarget(const std::string& path)
{
    std::string current = path;
    // At most 40 links are followed, after which the last path reached is returned. A path whose
    // lstat fails, such as a target not yet created, is returned as it is.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return current;
        char target[PATH_MAX];
        // One byte is kept back for the terminator, which readlink does not write.
        const ssize_t length = readlink(current.c_str(), target, sizeof target - 1);
        if (length < 0)
            return current;
        target[length] = '\0';
        if (target[0] == '/') {
            current = target;
        } else {
            // A relative target is taken from the link's folder: /a/b/link pointing to data/x
            // becomes /a/b/data/x.
            const auto slash = current.rfind('/');
            current = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + target;
        }
    }
    return current;
}

// The folder part (with its slash, or empty) and the name of a path.
std::pair<std::string, std::string> SplitPath(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {std::string(), path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

constexpr std::size_t kTemporarySuffixLength = 6; // mkostemp's "XXXXXX"

// A writer keeps an exclusive lock on its sibling file from just after
// creating it until it is renamed or removed, so that another program's
// clean-up can tell a live sibling from one left by a writer that died.
class CHeldSibling final
{
public:
    // The lock sits on a duplicate descriptor, so closing the writer's own descriptor does not
    // release it; it ends when this object closes the duplicate. If the duplicate cannot be made,
    // no lock is held.
    explicit CHeldSibling(int fd)
        : m_fd(::fcntl(fd, F_DUPFD_CLOEXEC, 0))
    {
        if (m_fd >= 0)
            ::flock(m_fd, LOCK_EX);
    }
    ~CHeldSibling()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CHeldSibling(const CHeldSibling&) = delete;
    CHeldSibling& operator=(const CHeldSibling&) = delete;

private:
    int m_fd;
};

bool IsSiblingName(const std::string& name, const std::string& prefix)
{
    // A sibling is the prefix plus exactly six letters or digits. With prefix .data. the name
    // .data.a1B2c3 matches and .data.tmp does not.
    if (name.size() != prefix.size() + kTemporarySuffixLength || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        const char c = name[i];
        const bool alphanumeric = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alphanumeric)
            return false;
    }
    return true;
}

// Removes `path` when it is a regular file of ours, untouched for
// `minimumAge` seconds, and no live writer holds its lock.
bool RemoveIfAbandoned(const std::string& path, int minimumAge)
{
    // O_NOFOLLOW makes a link at that name fail to open, and O_NONBLOCK keeps a FIFO from blocking
    // the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    bool removed = false;
    // The non-blocking lock fails while a writer's CHeldSibling holds it, and that is what marks a
    // sibling as live.
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid()
        && std::time(nullptr) - info.st_mtime >= minimumAge && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // Unlink only the file that was checked, not one put in its place since.
        struct stat now {};
        removed = lstat(path.c_str(), &now) == 0 && now.st_dev == info.st_dev && now.st_ino == info.st_ino
            && ::unlink(path.c_str()) == 0;
    }
    ::close(fd);
    return removed;
}

} // namespace

bool WriteAll(int fd, std::string_view bytes, int* errorNumber, std::size_t* written)
{
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    bool ok = true;
    while (left > 0) {
        const ssize_t count = ::write(fd, data, left);
        // EINTR retries the same write; any other error stops, with the bytes written so far still
        // counted.
        if (count < 0) {
            if (errno == EINTR)
                continue;
            *errorNumber = errno;
            ok = false;
            break;
        }
        data += count;
        left -= static_cast<std::size_t>(count);
    }
    if (written)
        *written = bytes.size() - left;
    return ok;
}

namespace {

bool WriteOpened(int fd, std::string_view text, int* errorNumber)
{
    // A negative fd means the open failed, so errno still holds the open's error.
    if (fd < 0) {
        *errorNumber = errno;
        return false;
    }
    bool ok = WriteAll(fd, text, errorNumber);
    // A close error is reported only when the write succeeded, so the first error is the one kept.
    if (::close(fd) != 0 && ok) {
        *errorNumber = errno;
        ok = false;
    }
    return ok;
}

} // namespace

bool WriteNewTextFile(const std::string& path, std::string_view text, int* errorNumber)
{
    // Removing first lets O_EXCL succeed. If something appears at the path between the two calls,
    // the create fails instead of writing into it.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        *errorNumber = errno;
        return false;
    }
    return WriteOpened(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644), text,
                       errorNumber);
}

bool ReadWholeFile(const std::string& path, std::string* bytes, int* errorNumber)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *errorNumber = errno;
        return false;
    }
    bytes->clear();
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            *errorNumber = errno;
            ::close(fd);
            return false;
        }
        if (got == 0)
            break;
        bytes->append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    *errorNumber = 0;
    return true;
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::string* error)
{
    const std::string target = ResolveTarget(path);
    const auto slash = target.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // The sibling sits in the target's folder so the rename stays on one file system;
    // /d/state.json gets /d/.state.json.XXXXXX.
    std::string temporary = directory + "." + base + ".XXXXXX";

    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = Reason("cannot create a file in the folder of " + target, errno);
        return false;
    }
    // Lives until the function returns, so the sibling stays locked through the rename or the
    // unlink.
    const CHeldSibling held(fd);

    mode_t mode = 0666;
    struct stat old {};
    if (stat(target.c_str(), &old) == 0) {
        // An existing target's permission bits are kept. Otherwise the mode is 0666 minus the
        // umask, e.g. 0644 under umask 022; umask can only be read by setting it, so it is set and
        // put back.
        mode = old.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode &= ~mask;
    }

    int errorNumber = 0;
    // Each step runs only when the ones before succeeded, and errorNumber keeps the first failure.
    bool ok = WriteAll(fd, bytes, &errorNumber);
    if (ok && fchmod(fd, mode) != 0) {
        errorNumber = errno;
        ok = false;
    }
    if (ok && fsync(fd) != 0) {
        errorNumber = errno;
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        errorNumber = errno;
        ok = false;
    }
    if (ok && std::rename(temporary.c_str(), target.c_str()) != 0) {
        errorNumber = errno;
        ok = false;
    }
    // On any failure the sibling is removed and the target is left untouched by the rename.
    if (!ok) {
        ::unlink(temporary.c_str());
        if (error)
            *error = Reason("cannot write " + target, errorNumber);
        return false;
    }
    return true;
}

int RemoveAbandonedSiblings(const std::string& path, int minimumAge)
{
    const auto [directory, base] = SplitPath(ResolveTarget(path));
    const std::string prefix = "." + base + ".";
    DIR* folder = ::opendir(directory.empty() ? "." : directory.c_str());
    if (!folder)
        return 0;
    // Names are collected before any removal, so the folder is not changed while it is being read.
    std::vector<std::string> candidates;
    while (const dirent* item = ::readdir(folder)) {
        if (IsSiblingName(item->d_name, prefix))
            candidates.emplace_back(item->d_name);
    }
    ::closedir(folder);
    int removed = 0;
    for (const std::string& name : candidates) {
        if (RemoveIfAbandoned(directory + name, minimumAge))
            ++removed;
    }
    return removed;
}

} // namespace battsim
