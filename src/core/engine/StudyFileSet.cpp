#include "StudyFileSet.h"

#include "AtomicFile.h"
#include "PathWalk.h"
#include "ScratchFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

bool IsPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

} // namespace

CStudyFileSet::~CStudyFileSet()
{
    Discard();
}

bool CStudyFileSet::Open(const std::string& folder, Folder use, std::string* error)
{
    FolderEntry walked;
    std::string reason;
    const MissingFolders missing = use == Folder::MadeWhenMissing ? MissingFolders::Make : MissingFolders::Refuse;
    if (!WalkToFolder(folder, missing, &walked, &reason)) {
        *error = "the folder " + folder + (use == Folder::MadeWhenMissing ? " could not be made: " : " could not be read: ")
            + reason;
        return false;
    }
    m_folder = std::move(walked.folder);
    m_strFolder = folder;
    return true;
}

int CStudyFileSet::Add(const std::string& name, std::string* error, mode_t allowedBits)
{
    if (!IsPlainName(name) || NewFile(name) >= 0) {
        *error = "no new file can be made for \"" + name + "\" in " + m_strFolder;
        return -1;
    }
    // A link in the file's place is replaced, never followed; one that
    // another user planted there is not even replaced, but refused, as a
    // walk refuses it.
    struct stat there {};
    struct stat folder {};
    if (::fstatat(m_folder.Get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(there.st_mode)
        && (::fstat(m_folder.Get(), &folder) != 0
            || !MayFollowLink(there.st_uid, folder.st_uid, folder.st_mode, ::geteuid()))) {
        *error = Path(name) + " is a symbolic link that belongs to another user (uid " + std::to_string(there.st_uid)
            + "), which is not written over";
        return -1;
    }
    Entry entry;
    entry.name = name;
    // The new files of a study killed while it wrote this one go first.
    RemoveAbandonedReplacements(m_folder.Get(), name, kAbandonedReplacementSeconds);
    entry.fd = CreateSiblingFile(m_folder.Get(), name, &entry.temporary);
    if (entry.fd < 0) {
        *error = "a new file could not be made beside " + Path(name) + ": " + Because(errno);
        return -1;
    }
    // The new file gets the permission bits (and, for root, the owner) of
    // the file it replaces, or those the umask left it; at most the allowed
    // ones.
    struct stat old {};
    struct stat created {};
    const bool replacing =
        ::fstatat(m_folder.Get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
    if (replacing && ::geteuid() == 0 && ::fchown(entry.fd, old.st_uid, old.st_gid) != 0) {
        // Root keeps the file's owner where the file system lets it.
    }
    const bool known = replacing || ::fstat(entry.fd, &created) == 0;
    const mode_t bits = (replacing ? old.st_mode : created.st_mode) & 07777 & allowedBits;
    if (!known || ::fchmod(entry.fd, bits) != 0) {
        const int errorNumber = errno;
        ::close(entry.fd);
        ::unlinkat(m_folder.Get(), entry.temporary.c_str(), 0);
        *error = "the permissions of " + Path(name) + " could not be set: " + Because(errorNumber);
        return -1;
    }
    m_entries.push_back(std::move(entry));
    return m_entries.back().fd;
}

bool CStudyFileSet::AddWhole(const std::string& name, std::string_view bytes, std::string* error,
                             mode_t allowedBits)
{
    const int fd = Add(name, error, allowedBits);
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
    return battsim::MakeScratchFile(m_folder.Get(), m_strFolder, error);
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
        if (::linkat(m_folder.Get(), entry->name.c_str(), m_folder.Get(), backup.c_str(), 0) == 0) {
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
        if (entry->existed && ::fstatat(m_folder.Get(), entry->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0
            && !S_ISDIR(info.st_mode) && ::unlinkat(m_folder.Get(), entry->name.c_str(), 0) != 0) {
            *error = Path(entry->name) + " could not be removed: " + Because(errno);
            return false;
        }
    } else if (::renameat(m_folder.Get(), entry->temporary.c_str(), m_folder.Get(), entry->name.c_str()) != 0) {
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
        if (::renameat(m_folder.Get(), entry->backup.c_str(), m_folder.Get(), entry->name.c_str()) != 0)
            return;
        entry->backup.clear();
    } else if (!entry->existed) {
        ::unlinkat(m_folder.Get(), entry->name.c_str(), 0);
    }
    entry->done = false;
}

bool CStudyFileSet::Commit(std::string* error)
{
    for (Entry& entry : m_entries) {
        struct stat info {};
        entry.existed = ::fstatat(m_folder.Get(), entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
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
            ::unlinkat(m_folder.Get(), entry.backup.c_str(), 0);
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
            ::unlinkat(m_folder.Get(), entry.temporary.c_str(), 0);
        // The second name of an old file that is in its place again.
        if (!entry.backup.empty() && !entry.done)
            ::unlinkat(m_folder.Get(), entry.backup.c_str(), 0);
    }
    m_entries.clear();
}

} // namespace battsim
