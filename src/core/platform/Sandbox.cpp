/*
 * Finds programs to run and builds bubblewrap command lines that run a command with all namespaces
 * unshared, a cleared environment, read-only system folders and chosen files, and one writable run
 * folder that is also the working folder. FindProgram searches PATH through NotRunnable, SplitPath
 * and ListOf; SandboxArguments uses SeenThroughUsr and AddSystemTop for the mounts. After the run,
 * SandboxSetupFailure tells bwrap's own failure apart from the command's, and SandboxedWaitStatus
 * turns an exit code past 128 into a signal status.
 */
#include "Sandbox.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace battsim {

namespace {

// Why `path` cannot be run: "" when it is an executable regular file.
std::string NotRunnable(const std::string& path)
{
    // stat follows links, so a link to an executable file counts; access checks execute permission
    // for the real user.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::strerror(errno);
    if (!S_ISREG(info.st_mode))
        return "not a regular file";
    if (::access(path.c_str(), X_OK) != 0)
        return std::strerror(errno);
    return {};
}

// Every colon splits, so empty entries survive: "a::b" gives "a", "" and "b", and "" gives one
// empty entry. At the last entry colon is npos and substr takes the rest.
std::vector<std::string> SplitPath(const std::string& searchPath)
{
    std::vector<std::string> entries;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = searchPath.find(':', start);
        entries.push_back(searchPath.substr(start, colon - start));
        if (colon == std::string::npos)
            return entries;
        start = colon + 1;
    }
}

// Joins with commas and a final "and", giving "a, b and c"; one item stands alone.
std::string ListOf(const std::vector<std::string>& items)
{
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            text += i + 1 == items.size() ? " and " : ", ";
        text += items[i];
    }
    return text;
}

// A file whose folder, its links followed, lies in /usr is in sight
// already: /usr is bound and the top-level links into it are made again.
bool SeenThroughUsr(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    // "/x" leaves the folder "/". A folder that realpath cannot resolve counts as outside /usr, so
    // the file is bound.
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    char resolved[PATH_MAX];
    if (!::realpath(folder.c_str(), resolved))
        return false;
    const std::string real(resolved);
    return real == "/usr" || real.rfind("/usr/", 0) == 0;
}

// The top-level names that a merged-/usr system keeps as links into /usr,
// and an older layout as folders of their own.
constexpr const char* kSystemTops[] = {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};

void AddSystemTop(const char* top, std::vector<std::string>* args)
{
    struct stat info {};
    if (::lstat(top, &info) != 0)
        return;
    if (S_ISLNK(info.st_mode)) {
        char target[PATH_MAX];
        // readlink does not end the text with a NUL, so the length marks its end; the link is made
        // again with the same target, pointing into the bound /usr.
        const ssize_t length = ::readlink(top, target, sizeof target - 1);
        if (length <= 0)
            return;
        args->insert(args->end(), {"--symlink", std::string(target, static_cast<std::size_t>(length)), top});
    } else if (S_ISDIR(info.st_mode)) {
        args->insert(args->end(), {"--ro-bind", top, top});
    }
}

} // namespace

bool FindProgram(const std::string& name, const std::string& searchPath, std::string* found, std::string* error)
{
    // A name with a slash is not looked up: a relative one is refused, and an absolute one is
    // checked as it stands.
    if (name.find('/') != std::string::npos) {
        if (name.front() != '/') {
            if (error)
                *error = name + " could not be found: not found, as it is not an absolute path";
            return false;
        }
        const std::string why = NotRunnable(name);
        if (why.empty()) {
            *found = name;
            return true;
        }
        // NotRunnable returns error text, so absence is recognised by comparing with the strerror
        // texts of ENOENT and ENOTDIR.
        if (error) {
            *error = why == std::strerror(ENOENT) || why == std::strerror(ENOTDIR)
                ? name + " could not be found: not found at that path (" + why + ")"
                : name + " could not be run (" + why + ")";
        }
        return false;
    }

    std::vector<std::string> searched;
    std::vector<std::string> passedOver;
    std::string unrunnable;
    for (std::string folder : SplitPath(searchPath)) {
        // Empty or relative entries, which depend on the working folder, are skipped and named in
        // the error.
        if (folder.empty() || folder.front() != '/') {
            passedOver.push_back(folder.empty() ? "\"\"" : "\"" + folder + "\"");
            continue;
        }
        // Trailing slashes are trimmed but "/" is kept, and it then gives "/name" rather than
        // "//name".
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        searched.push_back(folder);
        const std::string candidate = (folder == "/" ? "" : folder) + "/" + name;
        const std::string why = NotRunnable(candidate);
        if (why.empty()) {
            *found = candidate;
            return true;
        }
        // Only the first failure other than absence, such as a permission error, is kept for the
        // message.
        if (unrunnable.empty() && why != std::strerror(ENOENT) && why != std::strerror(ENOTDIR))
            unrunnable = candidate + ": " + why;
    }
    if (error) {
        std::string text = name + " could not be found: not found in "
            + (searched.empty() ? std::string("any folder (PATH names no absolute folder)") : ListOf(searched));
        if (!passedOver.empty())
            text += "; relative PATH entries passed over: " + ListOf(passedOver);
        if (!unrunnable.empty())
            text += "; " + unrunnable;
        *error = text;
    }
    return false;
}

std::string ProgramSearchPath()
{
    const char* path = std::getenv("PATH");
    return path ? path : "/usr/local/bin:/usr/bin:/bin";
}

std::vector<std::string> SandboxArguments(const std::string& bwrap, const SandboxSpec& spec,
                                          const std::vector<std::string>& command)
{
    // The environment starts empty; only PATH, LC_ALL and HOME are set here, with HOME being the
    // run folder.
    std::vector<std::string> args{bwrap,
                                  "--unshare-all",
                                  "--die-with-parent",
                                  "--new-session",
                                  "--clearenv",
                                  "--setenv", "PATH", "/usr/local/bin:/usr/bin:/bin",
                                  "--setenv", "LC_ALL", "C",
                                  "--setenv", "HOME", spec.runDirectory};
    for (const std::string& assignment : spec.environment) {
        const std::size_t equals = assignment.find('=');
        // Entries with no "=" or an empty name are dropped; an empty value is kept.
        if (equals == std::string::npos || equals == 0)
            continue;
        args.insert(args.end(), {"--setenv", assignment.substr(0, equals), assignment.substr(equals + 1)});
    }
    args.insert(args.end(), {"--ro-bind", "/usr", "/usr"});
    for (const char* top : kSystemTops)
        AddSystemTop(top, &args);
    // The loader's cache only: the rest of /etc stays out of sight.
    args.insert(args.end(), {"--ro-bind-try", "/etc/ld.so.cache", "/etc/ld.so.cache",
                             "--proc", "/proc", "--dev", "/dev", "--tmpfs", "/tmp"});
    for (const std::string& file : spec.readOnlyFiles) {
        if (SeenThroughUsr(file))
            continue;
        // A link is bound as the file it leads to, at the path the command names.
        char resolved[PATH_MAX];
        const std::string source = ::realpath(file.c_str(), resolved) ? std::string(resolved) : file;
        // --ro-bind-try leaves out a source that does not exist instead of failing.
        args.insert(args.end(), {"--ro-bind-try", source, file});
    }
    // The run folder is the only writable folder bound from outside; "--" ends bwrap's options
    // before the command.
    args.insert(args.end(), {"--bind", spec.runDirectory, spec.runDirectory, "--chdir", spec.runDirectory, "--"});
    args.insert(args.end(), command.begin(), command.end());
    return args;
}

std::string SandboxSetupFailure(int waitStatus, const std::string& standardError)
{
    // Only exit code 1 with standard error starting "bwrap: " counts as bwrap's own failure;
    // anything else gives "".
    if (!WIFEXITED(waitStatus) || WEXITSTATUS(waitStatus) != 1)
        return {};
    const std::string prefix = "bwrap: ";
    if (standardError.rfind(prefix, 0) != 0)
        return {};
    const std::size_t end = standardError.find('\n');
    // Takes the first line without the prefix: "bwrap: Can't find source path /x: No such file or
    // directory\n" gives "Can't find source path /x: No such file or directory".
    std::string words = standardError.substr(prefix.size(), end == std::string::npos ? std::string::npos : end - prefix.size());
    // The caller ends the sentence.
    while (!words.empty() && (words.back() == '.' || words.back() == ' ' || words.back() == '\r'))
        words.pop_back();
    return words;
}

int SandboxedWaitStatus(int waitStatus)
{
    if (WIFEXITED(waitStatus)) {
        const int code = WEXITSTATUS(waitStatus);
        // Codes 129 to 192 are taken as 128 plus a signal number from 1 to 64. In the Linux wait
        // status layout the bare number reads as WIFSIGNALED with that WTERMSIG, so 137 becomes an
        // end by SIGKILL.
        if (code > 128 && code < 128 + 65)
            return code - 128; // the wait status of a process ended by that signal
    }
    return waitStatus;
}

} // namespace battsim
