#include "AtomicFile.h"

#include "PathText.h"
#include "PathWalk.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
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

constexpr std::size_t kTemporarySuffixLength = 6; // mkostemp's "XXXXXX"
// The new file that replaces NAME is ".NAME.new-XXXXXX".
constexpr char kReplacementInfix[] = ".new-";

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

// Removes `name` of `folder` when it is a regular file of ours, untouched
// for `minimumAge` seconds, and no live writer holds its lock.
bool RemoveIfAbandoned(int folder, const std::string& name, int minimumAge)
{
    const CFileHandle file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.IsOpen())
        return false;
    struct stat info {};
    if (fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()
        || std::time(nullptr) - info.st_mtime < minimumAge || ::flock(file.Get(), LOCK_EX | LOCK_NB) != 0)
        return false;
    // Unlink only the file that was checked, not one put in its place since.
    struct stat now {};
    return ::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == info.st_dev
        && now.st_ino == info.st_ino && ::unlinkat(folder, name.c_str(), 0) == 0;
}

// Removes from `folder` the abandoned files (see RemoveIfAbandoned) whose
// names are one of `prefixes` and six letters or digits; how many went.
int RemoveAbandonedWithPrefixes(int folder, const std::vector<std::string>& prefixes, int minimumAge)
{
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = listed < 0 ? nullptr : ::fdopendir(listed);
    if (!listing) {
        if (listed >= 0)
            ::close(listed);
        return 0;
    }
    std::vector<std::string> candidates;
    while (const dirent* item = ::readdir(listing)) {
        const std::string name = item->d_name;
        if (std::any_of(prefixes.begin(), prefixes.end(),
                        [&name](const std::string& prefix) { return IsSiblingName(name, prefix); }))
            candidates.push_back(name);
    }
    ::closedir(listing);
    int removed = 0;
    for (const std::string& name : candidates) {
        if (RemoveIfAbandoned(folder, name, minimumAge))
            ++removed;
    }
    return removed;
}

// Creates a new file ".NAME.XXXXXX" (or ".NAME<infix>XXXXXX") beside `name`
// in `folder`, 0666 less the umask, never through a link, open for reading
// and writing; its name in `*sibling`. -1 with errno when none can be made.
int CreateSibling(int folder, const std::string& name, const char* infix, std::string* sibling)
{
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::minstd_rand pick(seed());
    errno = EEXIST;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = "." + name + infix;
        for (std::size_t i = 0; i < kTemporarySuffixLength; ++i)
            candidate += kLetters[pick() % (sizeof kLetters - 1)];
        const int fd = ::openat(folder, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // Locked from its first moment for as long as the writer holds
            // it open, so that a clean-up never takes a live one (see
            // RemoveIfAbandoned); the lock goes with the writer, however it ends.
            ::flock(fd, LOCK_EX);
            *sibling = std::move(candidate);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// The permission bits of a new file that takes the place of `name` in
// `folder`: the old file's, or those the umask left on the new file `fd`;
// at most `allowedBits` of them.
mode_t ModeInPlaceOf(int folder, const std::string& name, int fd, mode_t allowedBits)
{
    struct stat old {};
    struct stat created {};
    mode_t mode = 0600;
    if (::fstatat(folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode))
        mode = old.st_mode & 07777;
    else if (::fstat(fd, &created) == 0)
        mode = created.st_mode & 07777;
    return mode & allowedBits;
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
    FolderEntry entry;
    std::string reason;
    if (!WalkToEntry(path, MissingFolders::Refuse, &entry, &reason, errorNumber))
        return false;
    if (::unlinkat(entry.folder.Get(), entry.name.c_str(), 0) != 0 && errno != ENOENT) {
        *errorNumber = errno;
        return false;
    }
    return WriteOpened(::openat(entry.folder.Get(), entry.name.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644),
                       text, errorNumber);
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

} // namespace

bool ReplaceNeedsSyncFor(int fd)
{
    std::string fileSystem;
    std::string options;
    return !MountOf(fd, &fileSystem, &options) || ReplaceNeedsSync(fileSystem, options);
}

namespace {

// Whether the new file must be synced before it replaces the old one. A new
// file that replaces none is not: a crash then loses nothing that was there.
bool MustSync(int fd, bool replacing)
{
    return replacing && ReplaceNeedsSyncFor(fd);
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
    FolderEntry entry;
    std::string reason;
    if (!WalkToEntry(target, MissingFolders::Refuse, &entry, &reason)) {
        if (error)
            *error = "cannot create a new file beside " + target + ": " + reason;
        return false;
    }
    std::string sibling;
    // What a writer of this target killed before now left behind.
    RemoveAbandonedReplacements(entry.folder.Get(), entry.name, kAbandonedReplacementSeconds);
    m_fd = CreateSibling(entry.folder.Get(), entry.name, kReplacementInfix, &sibling);
    if (m_fd < 0) {
        if (error)
            *error = Reason("cannot create a new file beside " + target, errno);
        return false;
    }
    m_folder = std::move(entry.folder);
    m_strName = entry.name;
    m_strSibling = sibling;
    m_strTarget = entry.path;
    m_strTemporary = entry.path.substr(0, entry.path.size() - entry.name.size()) + sibling;
    struct stat there {};
    m_bReplacing = ::fstatat(m_folder.Get(), m_strName.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;
    // 0666 before the umask gave the new file the permissions a file created
    // afresh gets; an old file's are kept.
    if (mode != 0 && ::fchmod(m_fd, mode) != 0) {
        const int errorNumber = errno;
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
        m_replacedFd = ::openat(m_folder.Get(), m_strName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (ok && ::renameat(m_folder.Get(), m_strSibling.c_str(), m_folder.Get(), m_strName.c_str()) != 0) {
        errorNumber = errno;
        ok = false;
    }
    if (!ok) {
        Discard();
        if (error)
            *error = Reason("cannot write the output file " + m_strTarget, errorNumber);
        return false;
    }
    m_strSibling.clear();
    m_strTemporary.clear();
    return true;
}

void CFileReplacement::Discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_strSibling.empty()) {
        ::unlinkat(m_folder.Get(), m_strSibling.c_str(), 0);
        m_strSibling.clear();
        m_strTemporary.clear();
    }
}

bool ReadWholeFile(const std::string& path, std::string* bytes, int* errorNumber)
{
    return ReadRegularFile(path, UINT64_MAX, bytes, nullptr, nullptr, errorNumber);
}

namespace {

// Walks to `path` as WriteFileAtomically does; false with the reason.
bool WalkToWrittenFile(const std::string& path, FolderEntry* entry, std::string* error)
{
    std::string reason;
    if (WalkToTarget(path, MissingFolders::Refuse, entry, &reason))
        return true;
    if (error)
        *error = "cannot write " + path + ": " + reason;
    return false;
}

// The new file beside `name`, written by `write`, put in its place.
bool ReplaceWith(int folder, const std::string& name, const std::string& shownPath, const ContentWriter& write,
                 std::string* error, mode_t allowedBits);

} // namespace

bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::string* error, mode_t allowedBits)
{
    FolderEntry entry;
    if (!WalkToWrittenFile(path, &entry, error))
        return false;
    return WriteFileAtomicallyIn(entry.folder.Get(), entry.name, entry.path, bytes, error, allowedBits);
}

bool WriteFileAtomicallyWith(const std::string& path, const ContentWriter& write, std::string* error,
                             mode_t allowedBits)
{
    FolderEntry entry;
    if (!WalkToWrittenFile(path, &entry, error))
        return false;
    return ReplaceWith(entry.folder.Get(), entry.name, entry.path, write, error, allowedBits);
}

int CreateSiblingFile(int folder, const std::string& name, std::string* sibling)
{
    return CreateSibling(folder, name, kReplacementInfix, sibling);
}

bool WriteFileAtomicallyIn(int folder, const std::string& name, const std::string& shownPath, std::string_view bytes,
                           std::string* error, mode_t allowedBits)
{
    const ContentWriter writeBytes = [bytes](int fd, int* errorNumber) { return WriteAll(fd, bytes, errorNumber); };
    return ReplaceWith(folder, name, shownPath, writeBytes, error, allowedBits);
}

namespace {

bool ReplaceWith(int folder, const std::string& name, const std::string& shownPath, const ContentWriter& write,
                 std::string* error, mode_t allowedBits)
{
    std::string sibling;
    const int fd = CreateSibling(folder, name, kReplacementInfix, &sibling);
    if (fd < 0) {
        if (error)
            *error = Reason("cannot create a file in the folder of " + shownPath, errno);
        return false;
    }
    const CHeldSibling held(fd);

    int errorNumber = 0;
    bool ok = write(fd, &errorNumber);
    if (ok && fchmod(fd, ModeInPlaceOf(folder, name, fd, allowedBits)) != 0) {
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
    if (ok && ::renameat(folder, sibling.c_str(), folder, name.c_str()) != 0) {
        errorNumber = errno;
        ok = false;
    }
    if (!ok) {
        ::unlinkat(folder, sibling.c_str(), 0);
        if (error && errorNumber != 0)
            *error = Reason("cannot write " + shownPath, errorNumber);
        return false;
    }
    return true;
}

} // namespace

int RemoveAbandonedSiblings(const std::string& path, int minimumAge)
{
    FolderEntry entry;
    if (!WalkToTarget(path, MissingFolders::Refuse, &entry, nullptr))
        return 0;
    return RemoveAbandonedReplacements(entry.folder.Get(), entry.name, minimumAge);
}

int RemoveAbandonedReplacements(int folder, const std::string& name, int minimumAge)
{
    return RemoveAbandonedWithPrefixes(folder, {"." + name + kReplacementInfix}, minimumAge);
}

} // namespace battsim
