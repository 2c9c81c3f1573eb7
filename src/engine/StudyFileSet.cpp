#include "StudyFileSet.h"

#include "AtomicFile.h"
#include "ScratchFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace battsim {

namespace {

std::string Because(int errorNumber)
{
    return std::strerror(errorNumber);
}

// `stem` followed by six random letters and digits.
std::string RandomName(const std::string& stem)
{
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static thread_local std::minstd_rand pick(std::random_device{}());
    std::string name = stem;
    for (int i = 0; i < 6; ++i)
        name += kLetters[pick() % (sizeof kLetters - 1)];
    return name;
}

// Creates a file of a fresh random name beginning with `stem` in the
// folder; its descriptor, or -1 with errno set.
int CreateFresh(int dirFd, const std::string& stem, mode_t mode, std::string* name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        *name = RandomName(stem);
        const int fd = ::openat(dirFd, name->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool IsPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

} // namespace

CStudyFileSet::~CStudyFileSet()
{
    Discard();
    if (m_dirFd >= 0)
        ::close(m_dirFd);
}

bool CStudyFileSet::Open(const std::string& folder, Folder use, std::string* error)
{
    std::error_code made;
    if (use == Folder::MadeWhenMissing)
        std::filesystem::create_directories(folder, made);
    if (made) {
        *error = "the folder " + folder + " could not be made: " + made.message();
        return false;
    }
    m_dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_dirFd < 0) {
        *error = "the folder " + folder + " could not be read: " + Because(errno);
        return false;
    }
    m_strFolder = folder;
    return true;
}

int CStudyFileSet::Add(const std::string& name, std::string* error)
{
    if (!IsPlainName(name) || NewFile(name) >= 0) {
        *error = "no new file can be made for \"" + name + "\" in " + m_strFolder;
        return -1;
    }
    // The new file gets the permission bits (and, for root, the owner) of
    // the file it replaces; a file made afresh otherwise.
    struct stat old {};
    const bool replacing = ::fstatat(m_dirFd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
    Entry entry;
    entry.name = name;
    entry.fd = CreateFresh(m_dirFd, "." + name + ".new-", 0666, &entry.temporary);
    if (entry.fd < 0) {
        *error = "a new file could not be made beside " + Path(name) + ": " + Because(errno);
        return -1;
    }
    if (replacing) {
        if (::geteuid() == 0 && ::fchown(entry.fd, old.st_uid, old.st_gid) != 0) {
            // Root keeps the file's owner where the file system lets it.
        }
        if (::fchmod(entry.fd, old.st_mode & 07777) != 0) {
            const int errorNumber = errno;
            ::close(entry.fd);
            ::unlinkat(m_dirFd, entry.temporary.c_str(), 0);
            *error = "the permissions of " + Path(name) + " could not be kept: " + Because(errorNumber);
            return -1;
        }
    }
    m_entries.push_back(std::move(entry));
    return m_entries.back().fd;
}

bool CStudyFileSet::AddWhole(const std::string& name, std::string_view bytes, std::string* error)
{
    const int fd = Add(name, error);
    if (fd < 0)
        return false;
    int errorNumber = 0;
    if (!WriteAll(fd, bytes, &errorNumber)) {
        *error = Path(name) + " could not be written: " + Because(errorNumber);
        return false;
    }
    return true;
}

int CStudyFileSet::NewFile(const std::string& name) const
{
    for (const Entry& entry : m_entries) {
        if (entry.name == name && !entry.temporary.empty())
            return entry.fd;
    }
    return -1;
}

void CStudyFileSet::Remove(const std::string& name)
{
    if (!IsPlainName(name))
        return;
    const auto same = [&name](const Entry& entry) { return entry.name == name; };
    if (std::any_of(m_entries.begin(), m_entries.end(), same))
        return;
    Entry entry;
    entry.name = name;
    m_entries.push_back(std::move(entry));
}

int CStudyFileSet::MakeScratchFile(std::string* error) const
{
    return battsim::MakeScratchFile(m_dirFd, m_strFolder, error);
}

bool CStudyFileSet::FinishWriting(Entry* entry, std::string* error)
{
    if (entry->temporary.empty())
        return true;
    // Where the file system needs it, the data are on disk before the
    // rename, so that a crash leaves the old file or the whole new one.
    int errorNumber = 0;
    if (entry->existed && ReplaceNeedsSyncFor(entry->fd) && ::fsync(entry->fd) != 0)
        errorNumber = errno;
    // A file system that writes late (NFS) tells of a failed write here.
    if (::close(entry->fd) != 0 && errorNumber == 0)
        errorNumber = errno;
    entry->fd = -1;
    if (errorNumber != 0) {
        *error = Path(entry->name) + " could not be written: " + Because(errorNumber);
        return false;
    }
    return true;
}

void CStudyFileSet::KeepOldFile(Entry* entry) const
{
    if (!entry->existed)
        return;
    // A second name for the old file until the new set is in place. Where
    // the file system has no links, the old file cannot be put back.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string backup = RandomName("." + entry->name + ".old-");
        if (::linkat(m_dirFd, entry->name.c_str(), m_dirFd, backup.c_str(), 0) == 0) {
            entry->backup = backup;
            return;
        }
        if (errno != EEXIST)
            return;
    }
}

bool CStudyFileSet::PutInPlace(Entry* entry, std::string* error)
{
    if (entry->temporary.empty()) {
        // Only a file or link goes; a folder of that name is left alone.
        struct stat info {};
        if (entry->existed && ::fstatat(m_dirFd, entry->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0
            && !S_ISDIR(info.st_mode) && ::unlinkat(m_dirFd, entry->name.c_str(), 0) != 0) {
            *error = Path(entry->name) + " could not be removed: " + Because(errno);
            return false;
        }
    } else if (::renameat(m_dirFd, entry->temporary.c_str(), m_dirFd, entry->name.c_str()) != 0) {
        *error = Path(entry->name) + " could not be put in place: " + Because(errno);
        return false;
    } else {
        entry->temporary.clear();
    }
    entry->done = true;
    return true;
}

void CStudyFileSet::PutBack(Entry* entry) const
{
    if (!entry->done)
        return;
    if (!entry->backup.empty()) {
        // Should this fail, the old file stays under its second name.
        if (::renameat(m_dirFd, entry->backup.c_str(), m_dirFd, entry->name.c_str()) != 0)
            return;
        entry->backup.clear();
    } else if (!entry->existed) {
        ::unlinkat(m_dirFd, entry->name.c_str(), 0);
    }
    entry->done = false;
}

bool CStudyFileSet::Commit(std::string* error)
{
    for (Entry& entry : m_entries) {
        struct stat info {};
        entry.existed = ::fstatat(m_dirFd, entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
        if (!FinishWriting(&entry, error)) {
            Discard();
            return false;
        }
    }
    for (Entry& entry : m_entries)
        KeepOldFile(&entry);
    // What can be put back goes first: a step that cannot be undone (an old
    // file without a second name) only once all the others went well.
    std::stable_partition(m_entries.begin(), m_entries.end(),
                          [](const Entry& entry) { return !entry.existed || !entry.backup.empty(); });
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (PutInPlace(&m_entries[i], error))
            continue;
        for (std::size_t k = i; k-- > 0;)
            PutBack(&m_entries[k]);
        Discard();
        return false;
    }
    for (Entry& entry : m_entries) {
        if (!entry.backup.empty())
            ::unlinkat(m_dirFd, entry.backup.c_str(), 0);
    }
    m_entries.clear();
    return true;
}

void CStudyFileSet::Discard()
{
    for (Entry& entry : m_entries) {
        if (entry.fd >= 0)
            ::close(entry.fd);
        if (!entry.temporary.empty())
            ::unlinkat(m_dirFd, entry.temporary.c_str(), 0);
        // The second name of an old file that is in its place again.
        if (!entry.backup.empty() && !entry.done)
            ::unlinkat(m_dirFd, entry.backup.c_str(), 0);
    }
    m_entries.clear();
}

} // namespace battsim
