#pragma once

#include "NumberText.h"
#include "RunLimits.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

// What the commands of battsim-cli share: exit statuses, usage messages and
// the reading of "--name value" options.
namespace battsim {

class CBatteryModel;
class CModelCatalog;

constexpr int kExitDone = 0;
constexpr int kExitRunFailed = 1;
constexpr int kExitUsage = 2;

// Writes "battsim-cli: MESSAGE" to standard error; returns kExitUsage.
int Usage(const std::string& message);

// A usage error of one command: the message, and where its options are told
// (not the whole help, which would bury the message).
int CommandUsage(const char* command, const std::string& message);

// Whether the arguments ask for help (--help or -h).
bool WantsHelp(const std::vector<std::string>& args);

// --name value pairs; false with `error` for anything else.
bool ParseOptions(const std::vector<std::string>& args, const std::vector<std::string>& known,
                  std::map<std::string, std::string>* options, std::string* error);

// Removes every `flag` (an option without a value) from `args` where an
// option's name stands (not where a value does); whether there was one.
bool TakeFlag(std::vector<std::string>* args, const std::string& flag);

// The option's text as a decimal number (no hexadecimal, inf or nan) for
// which `inRange` holds; nullopt with `error` naming the option, what it
// measures and the range (`rangeText`) otherwise.
template <typename InRange>
std::optional<double> NumberInRange(const std::string& option, const std::string& text, InRange inRange,
                                    const std::string& rangeText, std::string* error)
{
    const auto value = ParseDecimal(text);
    if (value && inRange(*value))
        return value;
    *error = option + ": '" + text + "' is not a decimal number " + rangeText;
    return std::nullopt;
}

// A regular file, reached without a link that another user planted.
bool IsRegularFile(const std::string& path);

// A whole number of at most nine digits and nothing else.
std::optional<std::size_t> ParseCount(const std::string& text);

// The limits of a command's runs unless its options say otherwise; their
// messages name the options that raise them.
RunLimits CommandLineLimits();

// --memory-limit, --output-limit and --quiet-limit, where given; false with
// `error` naming the option whose value is no size or time.
bool ReadLimitOptions(std::map<std::string, std::string>& options, RunLimits* limits, std::string* error);

// The catalogue's entry named `wanted`, else the entry of that index; its
// index in `index`. Null when there is none.
const CBatteryModel* FindModel(const CModelCatalog& catalog, const std::string& wanted, std::size_t* index);

} // namespace battsim
