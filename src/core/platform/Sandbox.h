#pragma once

#include <string>
#include <vector>

namespace battsim {

// Finds the program `name` once, as an absolute path. A name with a slash
// must be an absolute path to an executable file. A bare name is looked up
// in the entries of `searchPath` (a PATH value) that are absolute folders;
// empty and relative entries, which would name whatever folder the program
// happens to run in, are passed over. On failure `error` says what was
// missing and where it was looked for.
bool FindProgram(const std::string& name, const std::string& searchPath, std::string* found, std::string* error);

// The PATH to search: the process's own, or the system's default without one.
std::string ProgramSearchPath();

// What a sandboxed program may see and do.
struct SandboxSpec
{
    std::string runDirectory;               // absolute; the only place it may write, and its working folder
    std::vector<std::string> readOnlyFiles; // absolute; seen at the same paths, read-only
    std::vector<std::string> environment;   // "NAME=value" beyond PATH, LC_ALL and HOME
};

// The command line that runs `command` under bubblewrap (`bwrap`, an
// absolute path): no network and no other namespace shared with the
// desktop, the system (/usr and its links) read-only, no home folder, /tmp
// an empty private tmpfs, write access only to the run folder, a session of
// its own, killed when the thread that started it ends, and an environment
// of PATH, LC_ALL=C, HOME (the run folder) and `spec.environment` only.
// A program outside /usr (command[0] among them) must be in readOnlyFiles.
std::vector<std::string> SandboxArguments(const std::string& bwrap, const SandboxSpec& spec,
                                          const std::vector<std::string>& command);

// bubblewrap reports a sandbox it cannot set up on standard error, in lines
// that begin with "bwrap: ", and exits with status 1 before the program
// runs. Given such an exit, returns bubblewrap's own words; else "".
std::string SandboxSetupFailure(int waitStatus, const std::string& standardError);

// bubblewrap passes on the program's exit status, and a program ended by a
// signal as the exit status 128 + the signal. Returns the wait status the
// program itself would have had.
int SandboxedWaitStatus(int waitStatus);

} // namespace battsim
