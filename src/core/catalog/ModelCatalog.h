#pragma once

#include "BatteryModel.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace battsim {

// The ordered list of battery models, bound to the catalogue file. Index i is
// section "MODEL_i" when loading and when saving. Owns its entries.
//
// The catalogue remembers what the file held when it was last read or
// written, so that a save can tell when another program changed the file in
// the meantime instead of silently writing over that program's changes.
class CModelCatalog final
{
public:
    // More entries than this are not loaded, whatever NUMBER says.
    static constexpr int kMaxEntries = 10000;

    // A sibling file of a save that is older than this and that no live
    // writer holds was left by a save that died; the next save removes it.
    static constexpr int kAbandonedSiblingSeconds = 10;

    enum class SaveMode {
        UnlessChangedOnDisk, // refuse when the file no longer holds what was last read or written
        Overwrite,           // write whatever the file holds now
    };

    enum class SaveResult {
        Saved,
        ChangedOnDisk, // nothing written: another program changed the file
        Failed,        // nothing written: the file could not be read or replaced
    };

    explicit CModelCatalog(std::string path);

    CModelCatalog(const CModelCatalog&) = delete;
    CModelCatalog& operator=(const CModelCatalog&) = delete;

    // Writes NUMBER and every entry into the file, keeping every other line;
    // an entry's optional keys are written when set and removed when not,
    // so that they stay with their entry when the sections move.
    // An entry that still holds what a missing section reads as (see
    // CBatteryModel::IsAbsentSectionEntry) and whose section is missing is not
    // written: the file reads back the same without it. The file is replaced
    // atomically; on failure the old file is left as it was and *error says
    // why. Siblings that an earlier, killed save left are removed first.
    // Saves of several programs on one file take turns (a lock on the file),
    // so a save that waited sees what the one before it wrote.
    SaveResult Save(SaveMode mode, std::string* error = nullptr);

    // Save(UnlessChangedOnDisk): true once saved; false with a reason
    // otherwise, a change on disk included.
    bool Save(std::string* error = nullptr);

    // Whether the file now differs from what was last read or written (also
    // when it appeared, vanished or cannot be read).
    bool ChangedOnDisk() const;

    // Drops every entry and reads the file again. Pointers to entries die.
    void Reload();

    // What the user should know about the last load, or empty: NUMBER above
    // what the catalogue holds, or models listed without a section.
    const std::string& LoadNotice() const { return m_strLoadNotice; }

    std::size_t GetCount() const { return m_entries.size(); }
    CBatteryModel* GetAt(std::size_t index) const { return m_entries.at(index).get(); }
    CBatteryModel* AddTail(std::unique_ptr<CBatteryModel> entry);
    std::unique_ptr<CBatteryModel> RemoveAt(std::size_t index);

    // The first entry with the same five texts as `entry`, or nullptr.
    CBatteryModel* FindSameTexts(const CBatteryModel& entry) const;

    const std::string& Path() const { return m_strPath; }

private:
    // What the file held: nothing (missing), or bytes of this size and hash.
    struct DiskState
    {
        bool exists = false;
        std::size_t size = 0;
        std::size_t hash = 0;
        bool operator==(const DiskState&) const = default;
    };

    static DiskState StateOf(const std::string* bytes);
    // Reads the file; nullopt with a reason when it exists but cannot be read.
    std::optional<DiskState> ReadDisk(std::string* bytes, std::string* error) const;

    void Load();
    void NoteLoad(std::string_view listed, bool capped, int missingSections);

    std::string m_strPath;
    std::vector<std::unique_ptr<CBatteryModel>> m_entries;
    std::optional<DiskState> m_diskState; // nullopt: unknown, the file could not be read
    std::string m_strLoadNotice;
};

} // namespace battsim
