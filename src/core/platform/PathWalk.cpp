/*
 * Resolves paths one name at a time from held folder descriptors, so that the *at calls made
 * afterwards act on exactly the place the walk checked. CWalk keeps the folder reached (descriptor
 * and text), a queue of names still to go and a count of links followed. Run takes names off the
 * queue; Enter descends into folders, and FollowLink puts a permitted link's text in front of the
 * queue. The three walk functions differ only in how the last name is treated. RemoveEntry,
 * OpenForReading and the two readers build on the walks, and ReadOpenedFile enforces the size
 * limit before and while reading.
 */
#include "PathWalk.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <unistd.h>

namespace battsim {

namespace {

// The largest number of links one walk follows, counted over the whole walk, links inside links
// included.
constexpr int kMostLinks = 40;
// With O_NOFOLLOW a link in a folder's place makes openat fail rather than resolve, so only
// FollowLink decides whether it is followed.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// What the walk is to end at.
enum class WalkEnd
{
    Folder, // every name is a folder
    Entry,  // the last name is taken as it is
    Target, // the last name is followed when it is a link
};

// Splits at every slash, dropping empty names and "." but keeping "..": "/a//./b/" gives [a, b].
// The loop runs while start <= size so the name after the last slash is taken; std::min turns npos
// into the end. For "a/b": slash 1 gives "a", slash 3 (the size) gives "b", then start 4 ends it.
std::deque<std::string> NamesOf(const std::string& path)
{
    std::deque<std::string> names;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        std::string name = path.substr(start, slash - start);
        if (!name.empty() && name != ".")
            names.push_back(std::move(name));
        start = slash + 1;
    }
    return names;
}

// One walk: the folder reached so far, as a descriptor and as text ("/",
// "" for the current folder, or a path), and the names still to go.
class CWalk final
{
public:
    // Either pointer may be null; Fail writes only to those given.
    CWalk(MissingFolders missing, std::string* reason, int* errorNumber)
        : m_missing(missing)
        , m_reason(reason)
        , m_errorNumber(errorNumber)
    {
    }

    bool Run(const std::string& path, WalkEnd end, FolderEntry* result)
    {
        if (path.empty())
            return Fail(ENOENT, "no file or folder is named");
        if (!StartAt(path.front() == '/'))
            return false;
        m_names = NamesOf(path);
        while (!m_names.empty()) {
            const std::string name = m_names.front();
            m_names.pop_front();
            // A final ".." is never the last entry: it is entered, so "a/.." ends at a folder.
            const bool last = m_names.empty() && name != "..";
            if (last && end != WalkEnd::Folder) {
                // A followed link's names now lead the queue, and the last of them becomes the
                // last name in turn.
                if (end == WalkEnd::Target && IsLink(name)) {
                    if (!FollowLink(name))
                        return false;
                    continue;
                }
                result->name = name;
                // The text is built before m_folder is moved into the result, which leaves the
                // walk without a folder.
                result->path = Joined(name);
                result->folder = std::move(m_folder);
                return true;
            }
            if (!Enter(name))
                return false;
        }
        // Reached when the names run out without a last entry, as for "/" or "a/..", which fails
        // unless the walk was to a folder.
        if (end != WalkEnd::Folder)
            return Fail(EISDIR, Shown() + " is a folder");
        result->name.clear();
        result->path = Shown();
        result->folder = std::move(m_folder);
        return true;
    }

private:
    bool Fail(int number, std::string reason)
    {
        if (m_reason)
            *m_reason = std::move(reason);
        if (m_errorNumber)
            *m_errorNumber = number;
        return false;
    }

    // m_text "" stands for the current folder, so the names joined to it stay relative; the
    // starting folder itself is opened without O_NOFOLLOW.
    bool StartAt(bool root)
    {
        m_folder.Reset(::open(root ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        m_text = root ? "/" : "";
        if (!m_folder.IsOpen())
            return Fail(errno, std::string("the folder ") + (root ? "/" : ".") + " cannot be opened: "
                                   + std::strerror(errno));
        return true;
    }

    // "" and "x" give "x", "/" and "x" give "/x", "/a" and "x" give "/a/x".
    std::string Joined(const std::string& name) const
    {
        if (m_text.empty())
            return name;
        return m_text == "/" ? "/" + name : m_text + "/" + name;
    }

    std::string Shown() const { return m_text.empty() ? std::string(".") : m_text; }

    // Keeps the text in step after "..": "a/b" becomes "a", "a" becomes "", "/a" becomes "/", and
    // "/" stays, root being its own parent. When the text is "" or ends in "..", no name can be
    // dropped, so ".." is appended: "" becomes "..", "../.." becomes "../../..".
    void TextUp()
    {
        const std::size_t slash = m_text.rfind('/');
        const std::string lastName = slash == std::string::npos ? m_text : m_text.substr(slash + 1);
        if (m_text == "/")
            return;
        if (m_text.empty() || lastName == "..")
            m_text = Joined("..");
        else
            m_text = slash == std::string::npos ? std::string() : slash == 0 ? std::string("/") : m_text.substr(0, slash);
    }

    // False also when the name cannot be examined, for example when it does not exist.
    bool IsLink(const std::string& name) const
    {
        struct stat info {};
        return ::fstatat(m_folder.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
    }

    // Goes into the folder `name` of the folder reached, following a link
    // that may be followed and making a missing folder when asked to.
    bool Enter(const std::string& name)
    {
        if (name == "..") {
            // ".." is opened without O_NOFOLLOW: the parent of a held folder is a folder, never a
            // link.
            const int parent = ::openat(m_folder.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (parent < 0)
                return Fail(errno, "the folder above " + Shown() + " cannot be opened: " + std::strerror(errno));
            m_folder.Reset(parent);
            TextUp();
            return true;
        }
        // A missing folder is made and then opened on the next attempt; three attempts allow for
        // it vanishing or being replaced in between.
        for (int attempt = 0; attempt < 3; ++attempt) {
            const int next = ::openat(m_folder.Get(), name.c_str(), kFolderFlags);
            if (next >= 0) {
                m_folder.Reset(next);
                m_text = Joined(name);
                return true;
            }
            const int failure = errno;
            // O_NOFOLLOW with O_DIRECTORY fails with ELOOP or ENOTDIR on a link, so IsLink tells a
            // link from a plain file.
            if (failure == ENOTDIR || failure == ELOOP) {
                if (IsLink(name))
                    return FollowLink(name);
                return Fail(ENOTDIR, Joined(name) + " is not a folder");
            }
            if (failure != ENOENT)
                return Fail(failure, "the folder " + Joined(name) + " cannot be opened: " + std::strerror(failure));
            if (m_missing == MissingFolders::Refuse)
                return Fail(ENOENT, "the folder " + Joined(name) + " does not exist");
            // EEXIST is accepted: another process may have made the folder first, and the next
            // attempt opens it.
            if (::mkdirat(m_folder.Get(), name.c_str(), 0777) != 0 && errno != EEXIST)
                return Fail(errno, "the folder " + Joined(name) + " could not be made: " + std::strerror(errno));
        }
        return Fail(ENOENT, "the folder " + Joined(name) + " keeps changing");
    }

    // Puts what the link `name` of the folder reached holds in front of the
    // names still to go, when the link may be followed.
    bool FollowLink(const std::string& name)
    {
        struct stat link {};
        struct stat folder {};
        if (::fstatat(m_folder.Get(), name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0
            || ::fstat(m_folder.Get(), &folder) != 0)
            return Fail(errno, Joined(name) + " cannot be examined: " + std::strerror(errno));
        // The owner and mode come from the held folder itself, and the user is the effective one.
        if (!MayFollowLink(link.st_uid, folder.st_uid, folder.st_mode, ::geteuid()))
            return Fail(EPERM, Joined(name) + " is a symbolic link that belongs to another user (uid "
                                    + std::to_string(link.st_uid) + "), which is not followed");
        if (++m_links > kMostLinks)
            return Fail(ELOOP, Joined(name) + " goes through too many symbolic links");
        char target[PATH_MAX];
        // One byte is kept back for the terminating NUL that readlinkat does not write.
        const ssize_t length = ::readlinkat(m_folder.Get(), name.c_str(), target, sizeof target - 1);
        if (length <= 0)
            return Fail(errno, "the link " + Joined(name) + " cannot be read: " + std::strerror(errno));
        target[length] = '\0';
        // A link of /proc to an open file without a name: the text it reads
        // as names nothing, or something else.
        struct stat named {};
        struct stat followed {};
        if (::fstatat(m_folder.Get(), target, &named, AT_SYMLINK_NOFOLLOW) != 0
            && ::fstatat(m_folder.Get(), name.c_str(), &followed, 0) == 0)
            return Fail(ENOENT, Joined(name) + " is a link to a file without a name");
        // An absolute link restarts the walk at "/" (text reset to "/"); a relative one goes on
        // from the folder that holds it.
        if (target[0] == '/' && !StartAt(true))
            return false;
        const std::deque<std::string> names = NamesOf(target);
        // Walking "/a/l/c" where l holds "x/y" goes on with x, y, then c.
        m_names.insert(m_names.begin(), names.begin(), names.end());
        return true;
    }

    MissingFolders m_missing;
    std::string* m_reason;
    int* m_errorNumber;
    CFileHandle m_folder;
    std::string m_text;
    std::deque<std::string> m_names;
    // Never reset by StartAt, so links that restart at "/" still count.
    int m_links = 0;
};

} // namespace

// A link of the user's or root's is followed. Otherwise the link's owner must also own the folder,
// and the folder must be writable by neither group nor others. Example: a link of uid 1000 in /tmp
// (owned by root, mode 1777) is not followed for uid 1001, since its owner differs from the
// folder's.
bool MayFollowLink(uid_t linkOwner, uid_t folderOwner, mode_t folderMode, uid_t user)
{
    if (linkOwner == user || linkOwner == 0)
        return true;
    return linkOwner == folderOwner && (folderMode & (S_IWGRP | S_IWOTH)) == 0;
}

bool WalkToFolder(const std::string& path, MissingFolders missing, FolderEntry* folder, std::string* reason,
                  int* errorNumber)
{
    return CWalk(missing, reason, errorNumber).Run(path, WalkEnd::Folder, folder);
}

bool WalkToEntry(const std::string& path, MissingFolders missing, FolderEntry* entry, std::string* reason,
                 int* errorNumber)
{
    return CWalk(missing, reason, errorNumber).Run(path, WalkEnd::Entry, entry);
}

bool WalkToTarget(const std::string& path, MissingFolders missing, FolderEntry* entry, std::string* reason,
                  int* errorNumber)
{
    return CWalk(missing, reason, errorNumber).Run(path, WalkEnd::Target, entry);
}

bool RemoveEntry(const std::string& path)
{
    FolderEntry entry;
    int errorNumber = 0;
    // A walk that fails counts as removal only when it failed for ENOENT, as for a missing folder;
    // any other failure, EPERM from a refused link included, returns false.
    if (!WalkToEntry(path, MissingFolders::Refuse, &entry, nullptr, &errorNumber))
        return errorNumber == ENOENT;
    // unlinkat without AT_REMOVEDIR fails on a folder; ENOENT (gone meanwhile) still counts as
    // removed.
    return ::unlinkat(entry.folder.Get(), entry.name.c_str(), 0) == 0 || errno == ENOENT;
}

bool OpenForReading(const std::string& path, CFileHandle* file, std::string* reason, int* errorNumber)
{
    // A link put in the last place between the walk and the open is not
    // followed (O_NOFOLLOW): the walk is made again, a few times at most.
    int failure = ELOOP;
    // Only ELOOP leads to another attempt; any other open failure ends the loop, and its reason,
    // the last one written, stands.
    for (int attempt = 0; attempt < 3 && failure == ELOOP; ++attempt) {
        FolderEntry entry;
        if (!WalkToTarget(path, MissingFolders::Refuse, &entry, reason, errorNumber))
            return false;
        file->Reset(::openat(entry.folder.Get(), entry.name.c_str(),
                             O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
        if (file->IsOpen())
            return true;
        failure = errno;
        if (reason)
            *reason = entry.path + " cannot be opened: " + std::strerror(failure);
    }
    if (errorNumber)
        *errorNumber = failure;
    return false;
}

namespace {

bool ReadOpenedFile(int fd, const std::string& path, std::uint64_t limit, std::string* bytes, struct stat* info,
                    std::string* reason, int* errorNumber)
{
    const auto fail = [reason, errorNumber](int number, std::string why) {
        if (reason)
            *reason = std::move(why);
        if (errorNumber)
            *errorNumber = number;
        return false;
    };
    struct stat own {};
    // The caller's stat is filled when one is given, a local one otherwise.
    struct stat* status = info ? info : &own;
    if (::fstat(fd, status) != 0)
        return fail(errno, path + " cannot be examined: " + std::strerror(errno));
    if (S_ISDIR(status->st_mode))
        return fail(EISDIR, path + " is a folder");
    if (!S_ISREG(status->st_mode))
        return fail(EINVAL, path + " is not a regular file");
    const std::string tooLarge = path + " is larger than " + std::to_string(limit) + " bytes";
    // A file whose size is already above the limit is refused before reading; one that reports a
    // smaller size is still bounded by the check in the loop.
    if (static_cast<std::uint64_t>(status->st_size) > limit)
        return fail(EFBIG, tooLarge);
    bytes->clear();
    bytes->reserve(static_cast<std::size_t>(status->st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            // An interrupted read is simply repeated.
            if (errno == EINTR)
                continue;
            return fail(errno, path + " cannot be read: " + std::strerror(errno));
        }
        if (got == 0)
            break;
        bytes->append(buffer, static_cast<std::size_t>(got));
        // Growth past the limit during the read discards what was read, so a refused file never
        // leaves partial bytes behind.
        if (bytes->size() > limit) {
            bytes->clear();
            return fail(EFBIG, tooLarge);
        }
    }
    // On success errorNumber is cleared, so it is 0 rather than a value left from before.
    if (errorNumber)
        *errorNumber = 0;
    return true;
}

} // namespace

bool ReadRegularFile(const std::string& path, std::uint64_t limit, std::string* bytes, struct stat* info,
                     std::string* reason, int* errorNumber)
{
    CFileHandle file;
    if (!OpenForReading(path, &file, reason, errorNumber))
        return false;
    // Reasons from the read name `path` as given, not the resolved place.
    return ReadOpenedFile(file.Get(), path, limit, bytes, info, reason, errorNumber);
}

bool ReadRegularFileIn(int folder, const std::string& name, const std::string& shownPath, std::uint64_t limit,
                       std::string* bytes, struct stat* info, std::string* reason, int* errorNumber)
{
    // No walk here: only the last name is guarded, by O_NOFOLLOW, and ELOOP is reported as a
    // symbolic link.
    const CFileHandle file(::openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!file.IsOpen()) {
        const int failure = errno;
        if (reason)
            *reason = shownPath + (failure == ELOOP ? std::string(" is a symbolic link") : " cannot be opened: "
                                   + std::string(std::strerror(failure)));
        if (errorNumber)
            *errorNumber = failure;
        return false;
    }
    return ReadOpenedFile(file.Get(), shownPath, limit, bytes, info, reason, errorNumber);
}

} // namespace battsim
