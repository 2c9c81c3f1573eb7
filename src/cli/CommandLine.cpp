/*
 * Shared helpers for the battsim-cli commands. They print usage errors that return the usage
 * status, read "--name value" argument lists into a map, strip valueless flags, and check counts,
 * run limits and catalogue lookups. ParseOptions demands a value after every name, so a command
 * has to remove its flags with TakeFlag before calling it. The map that ParseOptions fills is then
 * read by ReadLimitOptions and by the command's own checks.
 */
#include "CommandLine.h"

#include "BatteryModel.h"
#include "FileHandle.h"
#include "ModelCatalog.h"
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
        // Only names are checked against `known`; whatever follows is taken as the value, so
        // "--out --step" stores "--step" as the value of --out.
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
        // A repeated option is an error rather than the later one winning.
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
    // The index is not advanced after an erase, so the next name, which has moved into place i, is
    // checked too. For example, {"--out","--x","--x","--step","1"} with flag "--x" keeps the first
    // "--x" as the value of --out and removes the second.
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
    // The type is taken with fstat on the descriptor that was opened, so it describes the file
    // actually reached; a failed open gives false before fstat runs.
    return OpenForReading(path, &file, nullptr) && ::fstat(file.Get(), &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<std::size_t> ParseCount(const std::string& text)
{
    // Nine digits keep the value below 10^9, which fits an unsigned long, so stoul neither throws
    // nor overflows here.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9)
        return std::nullopt;
    return static_cast<std::size_t>(std::stoul(text));
}

RunLimits CommandLineLimits()
{
    RunLimits limits = DefaultRunLimits();
    limits.controls = LimitControls::CommandLine;
    return limits;
}

bool ReadLimitOptions(std::map<std::string, std::string>& options, RunLimits* limits, std::string* error)
{
    // Each pair ties an option to the field it sets; both byte sizes are parsed and reported the
    // same way, and absent options leave the defaults.
    for (const auto& [name, target] : {std::pair{"--memory-limit", &limits->memoryBytes},
                                       std::pair{"--output-limit", &limits->outputBytes}}) {
        if (!options.count(name))
            continue;
        const auto bytes = ParseByteSize(options[name]);
        if (!bytes) {
            *error = std::string(name) + ": '" + options[name] + "' is not a size such as 8G or 500M, or none";
            return false;
        }
        *target = *bytes;
    }
    if (options.count("--quiet-limit")) {
        const auto time = ParseDuration(options["--quiet-limit"]);
        if (!time) {
            *error = "--quiet-limit: '" + options["--quiet-limit"] + "' is not a number of seconds, or none";
            return false;
        }
        limits->quietTime = *time;
    }
    return true;
}

const CBatteryModel* FindModel(const CModelCatalog& catalog, const std::string& wanted, std::size_t* index)
{
    for (std::size_t i = 0; i < catalog.GetCount(); ++i) {
        if (catalog.GetAt(i)->m_strName == wanted) {
            *index = i;
            return catalog.GetAt(i);
        }
    }
    // A name match wins over an index: an entry named "2" is found by name even when another entry
    // sits at index 2.
    if (const auto number = ParseCount(wanted); number && *number < catalog.GetCount()) {
        *index = *number;
        return catalog.GetAt(*number);
    }
    return nullptr;
}

} // namespace battsim
