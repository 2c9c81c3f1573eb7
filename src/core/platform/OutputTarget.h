#pragma once

#include "PathWalk.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace battsim {

// A file that a result must never replace, with what it is for the user
// ("the model list", "the model's circuit file", ...).
struct ProtectedFile
{
    std::string path;
    std::string what;
};

// Where a result goes: the regular file (existing or not) that the new
// result replaces once it is complete, with symbolic links resolved.
struct OutputTarget
{
    std::string path;     // the file to replace; its folder takes the new file beside it
    bool exists = false;  // a regular file is there now
    uid_t owner = 0;      // of the existing file
    gid_t group = 0;
    mode_t mode = 0;      // permission bits of the existing file
};

// Resolves `path` (relative paths against `workDirectory`, or the current
// folder when it is empty) to the file a result may replace, walking it as
// WalkToTarget does, or says why not: a link that is not to be followed
// (see MayFollowLink) anywhere on the way, a FIFO, device, socket or folder,
// a missing folder, a file or folder the user cannot write, or any of
// `inputs` (the same file, compared by device and inode, or the same name
// once links are resolved). Opens folders only (O_PATH), so it cannot
// block. `reason` completes "... because ...".
bool ResolveOutputTarget(const std::string& path, const std::string& workDirectory,
                         const std::vector<ProtectedFile>& inputs, OutputTarget* target, std::string* reason);

} // namespace battsim
