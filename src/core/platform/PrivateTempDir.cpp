#include "PrivateTempDir.h"

#include <cerrno>
#include <dirent.h>
#include <filesystem>
#include <sys/file.h>
#include <vector>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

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

} // namespace

bool PrivateTempDirectory(std::string* path, std::string* error)
{
    std::string candidate;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && IsPrivateDirectoryOfUser(runtime)) {
        candidate = std::string(runtime) + "/battsim";
    } else {
        const char* tmp = std::getenv("TMPDIR");
        std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
        while (base.size() > 1 && base.back() == '/')
            base.pop_back();
        candidate = base + "/battsim-" + std::to_string(getuid());
    }
    std::string reason;
    if (!EnsurePrivateDirectory(candidate, &reason)) {
        if (error)
            *error = reason;
        return false;
    }
    *path = candidate + "/";
    return true;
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
