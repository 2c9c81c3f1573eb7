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

    // Removes the folders in `privateFolder` that no live instance holds,
    // with whatever a crashed run left in them, and the abandoned folders of
    // processes that could not use the shared name beside it (see
    // SweepAbandonedFallbackFolders).
    static void SweepAbandoned(const std::string& privateFolder);

private:
    bool Holds(const std::string& path) const;

    std::string m_strName;     // "session-XXXXXX", fixed once held
    int m_fd = -1;             // the folder, locked
    bool m_bHeldOnce = false; // the name has been handed out
};

} // namespace battsim
