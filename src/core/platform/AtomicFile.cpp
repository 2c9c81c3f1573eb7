#include "AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return current;
        char target[PATH_MAX];
        const ssize_t length = readlink(current.c_str(), target, sizeof target - 1);
        if (length < 0)
            return current;
        target[length] = '\0';
        if (target[0] == '/') {
            current = target;
        } else {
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
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    bool removed = false;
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
    if (fd < 0) {
        *errorNumber = errno;
        return false;
    }
    bool ok = WriteAll(fd, text, errorNumber);
    if (::close(fd) != 0 && ok) {
        *errorNumber = errno;
        ok = false;
    }
    return ok;
}

} // namespace

bool WriteNewTextFile(const std::string& path, std::string_view text, int* errorNumber)
{
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        *errorNumber = errno;
        return false;
    }
    return WriteOpened(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644), text,
                       errorNumber);
}

bool ReplaceNeedsSync(std::string_view fileSystem, std::string_view options)
{
    if (fileSystem == "tmpfs" || fileSystem == "ramfs" || fileSystem == "btrfs")
        return false;
    if (fileSystem != "ext3" && fileSystem != "ext4")
        return true;
    std::size_t start = 0;
    while (start <= options.size()) {
        const std::size_t comma = std::min(options.find(',', start), options.size());
        const std::string_view option = options.substr(start, comma - start);
        if (option == "noauto_da_alloc" || option == "data=writeback")
            return true;
        start = comma + 1;
    }
    return false;
}

namespace {

// The file system of `fd` and its options, from the mount table line of its
// device; false when it cannot be told.
bool MountOf(int fd, std::string* fileSystem, std::string* options)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return false;
    // "major:minor " as the table's third field gives it.
    const std::string device = std::to_string(major(info.st_dev)) + ":" + std::to_string(minor(info.st_dev)) + " ";
    std::string table;
    int errorNumber = 0;
    if (!ReadWholeFile("/proc/self/mountinfo", &table, &errorNumber))
        return false;
    std::size_t lineStart = 0;
    while (lineStart < table.size()) {
        const std::size_t lineEnd = std::min(table.find('\n', lineStart), table.size());
        const std::string_view line(table.data() + lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        // "id parent major:minor root mount-point options [tags] - type source super-options"
        std::size_t field = line.find(' ');
        field = field == std::string_view::npos ? field : line.find(' ', field + 1);
        if (field == std::string_view::npos || line.substr(field + 1, device.size()) != device)
            continue;
        const std::size_t separator = line.find(" - ");
        if (separator == std::string_view::npos)
            continue;
        const std::string_view rest = line.substr(separator + 3);
        const std::size_t typeEnd = rest.find(' ');
        const std::size_t sourceEnd = typeEnd == std::string_view::npos ? typeEnd : rest.find(' ', typeEnd + 1);
        if (sourceEnd == std::string_view::npos)
            continue;
        *fileSystem = std::string(rest.substr(0, typeEnd));
        *options = std::string(rest.substr(sourceEnd + 1));
        return true;
    }
    return false;
}

// Whether the new file must be synced before it replaces the old one. A new
// file that replaces none is not: a crash then loses nothing that was there.
bool MustSync(int fd, bool replacing)
{
    if (!replacing)
        return false;
    std::string fileSystem;
    std::string options;
    return !MountOf(fd, &fileSystem, &options) || ReplaceNeedsSync(fileSystem, options);
}

} // namespace

CFileReplacement::~CFileReplacement()
{
    Discard();
    ReleaseReplaced();
}

void CFileReplacement::ReleaseReplaced()
{
    if (m_replacedFd >= 0) {
        ::close(m_replacedFd);
        m_replacedFd = -1;
    }
}

bool CFileReplacement::Create(const std::string& target, mode_t mode, std::string* error)
{
    Discard();
    const auto slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::minstd_rand pick(seed());
    int errorNumber = EEXIST;
    for (int attempt = 0; attempt < 100 && errorNumber == EEXIST; ++attempt) {
        std::string name = folder + "." + base + ".new-";
        for (int i = 0; i < 6; ++i)
            name += kLetters[pick() % (sizeof kLetters - 1)];
        // 0666 before the umask: the new file gets the permissions a file
        // created afresh would get.
        m_fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (m_fd >= 0) {
            m_strTemporary = std::move(name);
            m_strTarget = target;
            m_bReplacing = ::access(target.c_str(), F_OK) == 0;
            break;
        }
        errorNumber = errno;
    }
    if (m_fd < 0) {
        if (error)
            *error = Reason("cannot create a new file beside " + target, errorNumber);
        return false;
    }
    if (mode != 0 && ::fchmod(m_fd, mode) != 0) {
        errorNumber = errno;
        Discard();
        if (error)
            *error = Reason("cannot set the permissions of a new file beside " + target, errorNumber);
        return false;
    }
    return true;
}

void CFileReplacement::KeepOwner(uid_t owner, gid_t group) const
{
    if (m_fd >= 0 && ::geteuid() == 0)
        (void)::fchown(m_fd, owner, group);
}

bool CFileReplacement::Commit(std::string* error)
{
    if (m_fd < 0) {
        if (error)
            *error = "no new file to put in place of " + m_strTarget;
        return false;
    }
    int errorNumber = 0;
    bool ok = !MustSync(m_fd, m_bReplacing) || ::fsync(m_fd) == 0;
    if (!ok)
        errorNumber = errno;
    if (::close(m_fd) != 0 && ok) {
        errorNumber = errno;
        ok = false;
    }
    m_fd = -1;
    ReleaseReplaced();
    if (ok)
        m_replacedFd = ::open(m_strTarget.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (ok && std::rename(m_strTemporary.c_str(), m_strTarget.c_str()) != 0) {
        errorNumber = errno;
        ok = false;
    }
    if (!ok) {
        Discard();
        if (error)
            *error = Reason("cannot write the output file " + m_strTarget, errorNumber);
        return false;
    }
    m_strTemporary.clear();
    return true;
}

void CFileReplacement::Discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_strTemporary.empty()) {
        ::unlink(m_strTemporary.c_str());
        m_strTemporary.clear();
    }
}

bool ReadWholeFile(const std::string& path, std::string* bytes, int* errorNumber)
{
    // Opening a FIFO for reading would wait for a writer: open without
    // waiting and read only what is a file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *errorNumber = errno;
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        *errorNumber = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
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
    std::string temporary = directory + "." + base + ".XXXXXX";

    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = Reason("cannot create a file in the folder of " + target, errno);
        return false;
    }
    const CHeldSibling held(fd);

    mode_t mode = 0666;
    struct stat old {};
    if (stat(target.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode &= ~mask;
    }

    int errorNumber = 0;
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
