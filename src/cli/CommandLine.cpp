#include "CommandLine.h"

#include "FileHandle.h"
#include "PathWalk.h"

#include <algorithm>
#include <iostream>
#include <sys/stat.h>

namespace battsim {

int Usage(const std::string& message)
{
    std::cerr << "battsim-cli: " << message << "\n";
    return kExitUsage;
}

int CommandUsage(const char* command, const std::string& message)
{
    return Usage(message + "\nRun 'battsim-cli " + command + " --help' for its options.");
}

bool WantsHelp(const std::vector<std::string>& args)
{
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h")
            return true;
    }
    return false;
}

bool ParseOptions(const std::vector<std::string>& args, const std::vector<std::string>& known,
                  std::map<std::string, std::string>* options, std::string* error)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& name = args[i];
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            *error = "unknown option '" + name + "'";
            return false;
        }
        if (i + 1 >= args.size()) {
            *error = "option " + name + " needs a value";
            return false;
        }
        if (args[i + 1].empty()) {
            *error = "option " + name + " needs a value, not an empty text";
            return false;
        }
        if (options->count(name)) {
            *error = "option " + name + " given twice";
            return false;
        }
        (*options)[name] = args[++i];
    }
    return true;
}

bool TakeFlag(std::vector<std::string>* args, const std::string& flag)
{
    // Options come in pairs: a flag is looked for where an option's name
    // stands, never in its value.
    bool found = false;
    for (std::size_t i = 0; i < args->size();) {
        if ((*args)[i] == flag) {
            args->erase(args->begin() + static_cast<std::ptrdiff_t>(i));
            found = true;
        } else {
            i += 2;
        }
    }
    return found;
}

bool IsRegularFile(const std::string& path)
{
    CFileHandle file;
    struct stat info {};
    return OpenForReading(path, &file, nullptr) && ::fstat(file.Get(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace battsim
