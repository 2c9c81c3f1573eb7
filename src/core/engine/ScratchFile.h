#pragma once

#include <string>

namespace battsim {

// A scratch file in the folder open as `dirFd` (`folder` names it in
// messages): open for reading and writing, seen by nobody else, gone once
// closed. Made without a name where the file system allows it (O_TMPFILE),
// else under a fresh random name that is removed at once. The descriptor,
// or -1 with `error`.
int MakeScratchFile(int dirFd, const std::string& folder, std::string* error);

} // namespace battsim
