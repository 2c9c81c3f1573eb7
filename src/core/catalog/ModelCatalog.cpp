/*
 * Keeps the catalogue's entries in memory and writes them back into the same INI file, keeping the
 * lines it does not handle. Load records a size-and-hash fingerprint of the bytes it read. Save
 * first takes a flock, then reads the file again, compares fingerprints, edits the current bytes
 * and replaces the file atomically, storing the fingerprint of what it wrote. ChangedOnDisk
 * compares against that same fingerprint. The lock is taken before the re-read, so a save that
 * waited sees what the one before it wrote.
 */
#include "ModelCatalog.h"

#include "AtomicFile.h"
#include "IniFile.h"
#include "PathText.h"
#include "PathWalk.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace battsim {

namespace {

std::string SectionName(std::size_t index)
{
    // Sections are bound to position, so after a removal every later entry moves into the previous
    // entry's section on the next save.
    return "MODEL_" + std::to_string(index);
}


bool SameTexts(const CBatteryModel& a, const CBatteryModel& b)
{
    return a.m_strName == b.m_strName && a.m_strDescr == b.m_strDescr && a.m_strModelFile == b.m_strModelFile
        && a.m_strParamFile == b.m_strParamFile && a.m_strOutputFile == b.m_strOutputFile;
}

// Serialises the saves of programs that share a catalogue file: an
// exclusive flock on the file that the path names. A save replaces the file
// by renaming a new one over it, so a lock taken on the file that has just
// been replaced is dropped and taken again on the new one. Waits a few
// seconds at most; without the lock (a missing file, a lock never given up)
// the save still compares the file with what was read.
class CSaveLock final
{
public:
    explicit CSaveLock(const std::string& path)
    {
        // The lock is polled without blocking, every 10 ms, for five seconds at most.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < giveUp) {
            CFileHandle file;
            // A file that cannot be opened, such as one not yet created, means no lock: m_fd stays
            // -1.
            if (!OpenForReading(path, &file, nullptr))
                return;
            // From here the loop itself closes fd on every path that does not keep it.
            const int fd = file.Release();
            // EWOULDBLOCK means another holder and EINTR an interruption; both retry. Any other
            // flock error ends the attempt without a lock.
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                struct stat held {};
                struct stat named {};
                // The path may now name a newer file renamed over the one locked. The lock counts
                // only when the device and inode of the held and the named file match.
                if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev
                    && held.st_ino == named.st_ino) {
                    m_fd = fd;
                    return;
                }
            } else if (errno != EWOULDBLOCK && errno != EINTR) {
                ::close(fd);
                return;
            }
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~CSaveLock()
    {
        // Closing the descriptor lets go of the flock.
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CSaveLock(const CSaveLock&) = delete;
    CSaveLock& operator=(const CSaveLock&) = delete;

private:
    int m_fd = -1;
};

} // namespace

CModelCatalog::CModelCatalog(std::string path)
    : m_strPath(std::move(path))
{
    Load();
}

CModelCatalog::DiskState CModelCatalog::StateOf(const std::string* bytes)
{
    if (!bytes)
        return DiskState{};
    // Two readings compare equal only when existence, size and std::hash all match.
    return DiskState{true, bytes->size(), std::hash<std::string_view>{}(*bytes)};
}

std::optional<CModelCatalog::DiskState> CModelCatalog::ReadDisk(std::string* bytes, std::string* error) const
{
    int errorNumber = 0;
    if (ReadWholeFile(m_strPath, bytes, &errorNumber))
        return StateOf(bytes);
    bytes->clear();
    // A missing file is a readable state, so a catalogue without a file loads empty and can still
    // be saved.
    if (errorNumber == ENOENT)
        return StateOf(nullptr);
    if (error)
        *error = "cannot read " + m_strPath + ": "
            + (errorNumber == EINVAL ? std::string("it is not a regular file") : std::string(std::strerror(errorNumber)));
    return std::nullopt;
}

void CModelCatalog::Load()
{
    m_strLoadNotice.clear();
    std::string bytes;
    std::string error;
    // On failure m_diskState stays nullopt, so ChangedOnDisk reports true and a guarded save
    // refuses, since any state it reads differs from nullopt.
    m_diskState = ReadDisk(&bytes, &error);
    if (!m_diskState) {
        m_strLoadNotice = "The model list could not be read (" + error + "); it starts empty.";
        return;
    }
    const CIniFile file(bytes);
    const int listed = file.GetProfileInt("COMMON", "NUMBER", 0);
    // NUMBER=12000 loads MODEL_0 to MODEL_9999. A NUMBER of 0 or below loads nothing.
    const int count = std::min(listed, kMaxEntries);
    int missingSections = 0;
    for (int i = 0; i < count; ++i) {
        const std::string section = SectionName(static_cast<std::size_t>(i));
        if (!file.HasSection(section))
            ++missingSections;
        auto entry = std::make_unique<CBatteryModel>();
        // A missing section still gives an entry, with "Default" texts and zero numbers, so
        // indices stay in line with NUMBER.
        entry->ReadFromProfile(file, section);
        entry->m_extras = CModelExtras::ReadFromProfile(file, section);
        m_entries.push_back(std::move(entry));
    }
    if (listed > kMaxEntries || missingSections > 0)
        NoteLoad(file.Value("COMMON", "NUMBER").value_or(std::string()), listed > kMaxEntries, missingSections);
}

void CModelCatalog::NoteLoad(std::string_view listed, bool capped, int missingSections)
{
    const std::string loaded = std::to_string(GetCount());
    std::string& note = m_strLoadNotice;
    note = "The model list " + BaseOf(m_strPath) + " gives NUMBER=" + std::string(listed) + ".";
    if (capped) {
        // Drops the full stop so that the cap continues the sentence: "gives NUMBER=12000, more
        // than the 10000 models…".
        note.pop_back();
        note += ", more than the " + std::to_string(kMaxEntries) + " models that can be loaded: only MODEL_0 to MODEL_"
            + std::to_string(kMaxEntries - 1) + " are read.";
    }
    if (missingSections > 0) {
        note += "\n\n" + std::to_string(missingSections) + " of the " + loaded
            + " models loaded have no section in the file and are listed as \"Default\". "
              "Saving the model list does not write them into the file. If NUMBER is wrong, "
              "set it in the file to the number of models the file holds.";
    }
}

CModelCatalog::SaveResult CModelCatalog::Save(SaveMode mode, std::string* error)
{
    const CSaveLock lock(m_strPath);
    std::string bytes;
    const std::optional<DiskState> now = ReadDisk(&bytes, error);
    if (!now)
        return SaveResult::Failed;
    // Overwrite skips only this comparison. A file that cannot be read still stops the save.
    if (mode == SaveMode::UnlessChangedOnDisk && now != m_diskState) {
        if (error)
            *error = m_strPath + " was changed by another program after it was read";
        return SaveResult::ChangedOnDisk;
    }

    CIniFile file(bytes);
    // NUMBER comes from the count in memory. Only sections MODEL_0 onward up to that count are
    // written. Other sections are left as the file holds them.
    file.SetValue("COMMON", "NUMBER", std::to_string(m_entries.size()));
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const std::string section = SectionName(i);
        const CBatteryModel& entry = *m_entries[i];
        // An entry is skipped only when its section is missing too. One that reads as absent but
        // whose section exists is written, so that section's old values are replaced.
        if (entry.IsAbsentSectionEntry() && entry.m_extras.Empty() && !file.HasSection(section))
            continue;
        entry.WriteToProfile(file, section);
        entry.m_extras.WriteToProfile(file, section);
    }
    RemoveAbandonedSiblings(m_strPath, kAbandonedSiblingSeconds);
    const std::string written = file.Bytes();
    if (!WriteFileAtomically(m_strPath, written, error))
        return SaveResult::Failed;
    // What was just written becomes the new baseline, so a second save with no outside change
    // passes the check.
    m_diskState = StateOf(&written);
    return SaveResult::Saved;
}

bool CModelCatalog::Save(std::string* error)
{
    return Save(SaveMode::UnlessChangedOnDisk, error) == SaveResult::Saved;
}

bool CModelCatalog::ChangedOnDisk() const
{
    // An unknown state counts as changed.
    if (!m_diskState)
        return true;
    std::string bytes;
    return ReadDisk(&bytes, nullptr) != m_diskState;
}

void CModelCatalog::Reload()
{
    // Load appends, so the old entries must go first.
    m_entries.clear();
    Load();
}

CBatteryModel* CModelCatalog::AddTail(std::unique_ptr<CBatteryModel> entry)
{
    m_entries.push_back(std::move(entry));
    return m_entries.back().get();
}

std::unique_ptr<CBatteryModel> CModelCatalog::RemoveAt(std::size_t index)
{
    // at() throws std::out_of_range on a bad index before anything is erased.
    auto entry = std::move(m_entries.at(index));
    m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(index));
    return entry;
}

CBatteryModel* CModelCatalog::FindSameTexts(const CBatteryModel& entry) const
{
    for (const auto& candidate : m_entries) {
        // Only the five texts are compared, not the numbers or extras. The first match in list
        // order wins.
        if (SameTexts(*candidate, entry))
            return candidate.get();
    }
    return nullptr;
}

} // namespace battsim
