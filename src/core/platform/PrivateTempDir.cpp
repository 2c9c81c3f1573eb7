#include "PrivateTempDir.h"

#include "FileHandle.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace battsim {

namespace {

bool IsPrivateDirectoryOfUser(const std::string& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid()
        && (info.st_mode & 077) == 0;
}

// Makes `path` a 0700 directory of ours, or says why it cannot be one.
bool EnsurePrivateDirectory(const std::string& path, std::string* error)
{
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = "The temporary folder " + path + " cannot be created: " + std::strerror(errno) + ".";
        return false;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *error = "The temporary folder " + path + " is not a usable folder (" + std::strerror(errno) + ").";
        return false;
    }
    struct stat info {};
    bool ok = fstat(fd, &info) == 0;
    if (ok && info.st_uid != getuid()) {
        *error = "The temporary folder " + path + " belongs to another user.";
        ok = false;
    }
    if (ok && (info.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0) {
        *error = "The temporary folder " + path + " cannot be made private: " + std::strerror(errno) + ".";
        ok = false;
    }
    close(fd);
    return ok;
}

// Whether `path` is there but is no folder of ours: a link, a file, or
// another user's folder, which another user may have put there first.
bool TakenByAnother(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid());
}

constexpr const char* kFallbackInfix = "-";

std::string SharedName(const std::string& base)
{
    return base + "/battsim-" + std::to_string(::getuid());
}

// The folder this process uses when the shared name is taken: made afresh
// by mkdtemp under a random name ("battsim-<uid>-XXXXXX", 0700, so no one
// can have made it first), and locked while the process lives, by which a
// sweep tells it from the folder of a process that has died. Made again
// when it has gone. A folder in the home folder would not do: homes are
// often on NFS, shared by the nodes of a cluster (whose locks may not reach
// one another) and by a file server that would then hold the unscrambled
// model copies.
class CFallbackFolder final
{
public:
    bool Use(const std::string& base, std::string* path, std::string* error)
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        if (m_strBase != base || !Holds()) {
            m_folder.Reset();
            if (!Make(base, error))
                return false;
        }
        *path = m_strPath;
        return true;
    }

private:
    bool Holds() const
    {
        struct stat held {};
        struct stat named {};
        return m_folder.IsOpen() && ::fstat(m_folder.Get(), &held) == 0 && held.st_nlink > 0
            && ::lstat(m_strPath.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
    }

    bool Make(const std::string& base, std::string* error)
    {
        // Another process's sweep may take a folder made here before it is
        // locked: then another is made.
        for (int attempt = 0; attempt < 20; ++attempt) {
            std::string pattern = SharedName(base) + kFallbackInfix + "XXXXXX";
            if (!::mkdtemp(pattern.data())) {
                if (error)
                    *error = "The temporary folder " + pattern + " cannot be created: " + std::strerror(errno) + ".";
                return false;
            }
            m_folder.Reset(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            m_strPath = pattern;
            m_strBase = base;
            if (m_folder.IsOpen() && ::flock(m_folder.Get(), LOCK_EX | LOCK_NB) == 0 && Holds())
                return true;
            m_folder.Reset();
        }
        if (error)
            *error = "No private temporary folder could be made in " + base + ".";
        return false;
    }

    std::mutex m_lock;
    CFileHandle m_folder;
    std::string m_strPath;
    std::string m_strBase;
};

CFallbackFolder& FallbackFolder()
{
    static CFallbackFolder folder;
    return folder;
}

} // namespace

bool PrivateTempDirectory(std::string* path, std::string* error)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && IsPrivateDirectoryOfUser(runtime)) {
        const std::string candidate = std::string(runtime) + "/battsim";
        std::string reason;
        if (!EnsurePrivateDirectory(candidate, &reason)) {
            if (error)
                *error = reason;
            return false;
        }
        *path = candidate + "/";
        return true;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    const std::string candidate = SharedName(base);
    std::string reason;
    if (EnsurePrivateDirectory(candidate, &reason)) {
        *path = candidate + "/";
        return true;
    }
    if (!TakenByAnother(candidate)) {
        if (error)
            *error = reason;
        return false;
    }
    // Someone else has the name: this user's runs go on in a folder of
    // their own rather than stop.
    std::string fallback;
    if (!FallbackFolder().Use(base, &fallback, error))
        return false;
    *path = fallback + "/";
    return true;
}

void SweepAbandonedFallbackFolders(const std::string& base)
{
    const std::string prefix = "battsim-" + std::to_string(::getuid()) + kFallbackInfix;
    DIR* listing = ::opendir(base.c_str());
    if (!listing)
        return;
    std::vector<std::string> candidates;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0)
            candidates.push_back(base + "/" + name);
    }
    ::closedir(listing);
    for (const std::string& folder : candidates) {
        // Ours, private, and no live process holds it.
        const CFileHandle held(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (!held.IsOpen() || ::fstat(held.Get(), &info) != 0 || info.st_uid != ::getuid()
            || (info.st_mode & 077) != 0 || ::flock(held.Get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

std::string FullDiskNote(const std::string& folder)
{
    struct statvfs disk {};
    if (statvfs(folder.c_str(), &disk) != 0)
        return {};
    // Root may also write into the blocks kept back from other users.
    const unsigned long long blocks = geteuid() == 0 ? disk.f_bfree : disk.f_bavail;
    const unsigned long long free = blocks * disk.f_frsize;
    if (free >= kFullDiskBytes)
        return {};
    std::string named = folder;
    std::string privateFolder;
    if (PrivateTempDirectory(&privateFolder, nullptr) && folder.rfind(privateFolder, 0) == 0)
        named = privateFolder;
    const std::string room = free < 1024 ? std::to_string(free) + " bytes" : std::to_string(free / 1024) + " KiB";
    return "the disk of the private folder " + named + " is full (" + room + " free)";
}

} // namespace battsim

namespace battsim {

namespace {

constexpr const char* kSessionPrefix = "session-";

// Opens `path` as a folder of ours (no link) and locks it without waiting.
int OpenLocked(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (fstat(fd, &info) != 0 || info.st_uid != getuid() || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

CSessionFolder::~CSessionFolder()
{
    if (m_fd >= 0)
        close(m_fd);
}

// True while `path` is still the folder this instance holds.
bool CSessionFolder::Holds(const std::string& path) const
{
    struct stat held {};
    struct stat named {};
    return m_fd >= 0 && fstat(m_fd, &held) == 0 && held.st_nlink > 0 && lstat(path.c_str(), &named) == 0
        && S_ISDIR(named.st_mode) && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

bool CSessionFolder::Ensure(std::string* path, std::string* error)
{
    std::string base;
    if (!PrivateTempDirectory(&base, error))
        return false;
    // Another instance that starts at the same moment sweeps a folder made
    // here that it finds not locked yet (or locks it while it removes it):
    // then the folder is made again, under a new name until it was once held.
    constexpr int kAttempts = 20;
    const auto handOut = [this, path](const std::string& folder) {
        m_bHeldOnce = true;
        m_strFolder = folder;
        *path = folder + "/";
        return true;
    };
    for (int attempt = 1;; ++attempt) {
        if (m_strName.empty()) {
            std::string pattern = base + kSessionPrefix + "XXXXXX";
            if (!mkdtemp(pattern.data())) {
                if (error)
                    *error = "The temporary folder " + pattern + " cannot be created: " + std::strerror(errno) + ".";
                return false;
            }
            m_strName = pattern.substr(base.size());
        }
        const std::string folder = base + m_strName;
        if (Holds(folder))
            return handOut(folder);
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            if (error)
                *error = "The temporary folder " + folder + " cannot be created: " + std::strerror(errno) + ".";
            return false;
        }
        m_fd = OpenLocked(folder);
        struct stat info {};
        if (m_fd >= 0 && (fstat(m_fd, &info) != 0 || (info.st_mode & 07777) != 0700)) {
            if (error)
                *error = "The temporary folder " + folder + " is not a private folder of this program.";
            close(m_fd);
            m_fd = -1;
            return false;
        }
        if (m_fd >= 0 && Holds(folder))
            return handOut(folder);
        if (attempt >= kAttempts) {
            if (error)
                *error = "The temporary folder " + folder + " is not a private folder of this program.";
            return false;
        }
        if (!m_bHeldOnce)
            m_strName.clear();
    }
}

void CSessionFolder::Remove()
{
    // Only while it is still the folder held: one made again by someone
    // else under the name is not ours.
    if (!m_strFolder.empty() && Holds(m_strFolder)) {
        std::error_code ignored;
        std::filesystem::remove_all(m_strFolder, ignored);
    }
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
    m_strName.clear();
    m_strFolder.clear();
    m_bHeldOnce = false;
}

void CSessionFolder::SweepAbandoned(const std::string& privateFolder)
{
    std::string folder = privateFolder;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    SweepAbandonedFallbackFolders(folder.substr(0, std::max<std::size_t>(folder.rfind('/'), 1)));
    DIR* listing = opendir(privateFolder.c_str());
    if (!listing)
        return;
    while (const dirent* entry = readdir(listing)) {
        if (std::strncmp(entry->d_name, kSessionPrefix, std::strlen(kSessionPrefix)) != 0)
            continue;
        const std::string folder = privateFolder + (privateFolder.back() == '/' ? "" : "/") + entry->d_name;
        const int fd = OpenLocked(folder);
        if (fd < 0)
            continue; // held by a live instance, or not ours
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        close(fd);
    }
    closedir(listing);
}

} // namespace battsim
