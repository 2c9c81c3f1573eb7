#pragma once

#include <string>

namespace battsim {

// A per-user directory for private temporary files, ending in "/":
// $XDG_RUNTIME_DIR/battsim/ when XDG_RUNTIME_DIR is a 0700 directory owned
// by the user, else ${TMPDIR:-/tmp}/battsim-<uid>/. It is created 0700; an
// existing one must be a real directory (not a link) owned by the user, and
// is narrowed to 0700. When another user has taken that name first (a
// folder of theirs, a link, a file), the process uses a folder of its own
// instead, ${TMPDIR:-/tmp}/battsim-<uid>-XXXXXX/, made by mkdtemp and
// locked while the process lives. Returns false with a reason when no such
// directory can be had.
bool PrivateTempDirectory(std::string* path, std::string* error);

// Removes the folders battsim-<uid>-XXXXXX in `base` that processes of this
// user made when the shared name was taken and that no live process holds,
// with what they left.
void SweepAbandonedFallbackFolders(const std::string& base);

// Less room than this on a disk is as good as none: the simulator's
// output no longer fits.
inline constexpr unsigned long long kFullDiskBytes = 1024 * 1024;

// When the disk that holds `folder` has less than kFullDiskBytes left for
// this user, a note saying that the disk of the private folder (the one
// above, when `folder` is in it; else `folder`) is full and how much was
// free; "" otherwise, or when the room cannot be told.
std::string FullDiskNote(const std::string& folder);

} // namespace battsim

namespace battsim {

// This instance's own folder in the private temporary folder, for the
// unscrambled copies and the run folder, so that instances in different
// working folders run side by side. Ensure() makes it when first asked and
// again whenever it has gone (a tmp cleaner, a logout), the private folder
// included; the instance holds a lock on it while it lives, by which other
// instances tell a live folder from one a crashed instance left.
class CSessionFolder final
{
public:
    CSessionFolder() = default;
    // Lets go of the lock; the folder goes at the next instance's sweep.
    ~CSessionFolder();
    CSessionFolder(const CSessionFolder&) = delete;
    CSessionFolder& operator=(const CSessionFolder&) = delete;

    // The folder, ending in "/", made or made again as needed.
    bool Ensure(std::string* path, std::string* error);

    // Removes the folder with everything in it (as the instance ends) and
    // lets go of it; a later Ensure makes a new one.
    void Remove();

    // Removes the folders in `privateFolder` that no live instance holds,
    // with whatever a crashed run left in them, and the abandoned folders of
    // processes that could not use the shared name beside it (see
    // SweepAbandonedFallbackFolders).
    static void SweepAbandoned(const std::string& privateFolder);

private:
    bool Holds(const std::string& path) const;

    std::string m_strName;     // "session-XXXXXX", fixed once held
    std::string m_strFolder;   // its path when last handed out
    int m_fd = -1;             // the folder, locked
    bool m_bHeldOnce = false; // the name has been handed out
};

} // namespace battsim
