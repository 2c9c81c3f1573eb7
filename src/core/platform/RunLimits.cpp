/*
 * Turns the three run limits into settings text and back, into a prlimit command line, and into a
 * verdict on how a run ended. ParseByteSize and ParseDuration share Lowered, Trimmed, MeansNoLimit
 * and SplitNumber, and ByteSizeSetting and DurationSetting write their results back out. Before a
 * run, EffectiveLimits lowers the limits to this process's hard limits and LimitedCommand wraps
 * the command. After it, ExceededLimit names the limit hit, and LimitMessage and LimitNote word it
 * through Clause and HowToRaise. A zero means no limit everywhere.
 */
#include "RunLimits.h"

#include "NumberText.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace battsim {

namespace {

// Binary units, for printing and parsing alike, so "1G" in the settings is 1073741824 bytes.
constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = kKiB * 1024;
constexpr std::uint64_t kGiB = kMiB * 1024;
constexpr std::uint64_t kTiB = kGiB * 1024;

// What ngspice and the loader say when memory cannot be had (an allocation
// under RLIMIT_AS fails rather than the process being killed).
constexpr const char* kOutOfMemoryWords[] = {
    "can't allocate",                            // ngspice's malloc and realloc
    "failed to map segment from shared object",  // the loader, before ngspice runs
    "out of memory",
    "memory exhausted",
    "failed - no memory",                        // ngspice's sparse solver
    "insufficient memory",
    "cannot allocate memory",
    "bad_alloc",
    "memory allocation error",
};

// Goes through unsigned char because std::tolower on a negative char is undefined.
std::string Lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string Trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Expects lowered, trimmed text, so callers accept "None" or " UNLIMITED ".
bool MeansNoLimit(const std::string& lowered)
{
    return lowered == "none" || lowered == "unlimited";
}

// A plain decimal number (digits with an optional point) and the unit
// after it; false when the text does not start with one.
bool SplitNumber(const std::string& text, double* number, std::string* unit)
{
    // The number runs up to the first character that is neither a digit nor a point, and min turns
    // npos into the full length. For "1.5 gib", length is 3, the number is 1.5 and the unit is
    // "gib".
    const std::size_t length = std::min(text.find_first_not_of("0123456789."), text.size());
    const auto value = ParseDecimal(std::string_view(text).substr(0, length));
    if (!value || *value < 0.0)
        return false;
    *number = *value;
    *unit = Trimmed(text.substr(length));
    return true;
}

// Lowers `limit` to the hard limit of `resource` this process has.
std::uint64_t WithinHardLimit(int resource, std::uint64_t limit)
{
    // When the hard limit cannot be read or is infinite, the requested limit stands unchanged.
    rlimit current {};
    if (::getrlimit(resource, &current) != 0 || current.rlim_max == RLIM_INFINITY)
        return limit;
    const auto hard = static_cast<std::uint64_t>(current.rlim_max);
    // A zero request (no limit) becomes the hard limit itself, since a child cannot run above it;
    // 8 GiB asked under a 4 GiB hard limit gives 4 GiB.
    return limit == 0 || limit > hard ? hard : limit;
}

// Lower case and without a full stop, so LimitNote can use it mid-line and LimitMessage
// capitalises it.
std::string Clause(RunLimit limit, const RunLimits& limits)
{
    switch (limit) {
    case RunLimit::Memory:
        return "the simulator used more than the memory limit of " + ByteSizeText(limits.memoryBytes);
    case RunLimit::Output:
        return "the simulator wrote a file larger than the output limit of " + ByteSizeText(limits.outputBytes);
    case RunLimit::Quiet:
        break;
    }
    return "the simulator showed no progress for longer than the quiet limit of " + DurationText(limits.quietTime);
}

// "raise it under Analysis > Run limits", "raise it with --memory-limit".
std::string HowToRaise(RunLimit limit, const RunLimits& limits)
{
    // The window wording is the same for all three limits; only the command-line wording names an
    // option for each.
    if (limits.controls == LimitControls::Window)
        return "raise it under Analysis > Run limits";
    const char* option = limit == RunLimit::Memory ? "--memory-limit"
        : limit == RunLimit::Output                ? "--output-limit"
                                                   : "--quiet-limit";
    return std::string("raise it with ") + option;
}

} // namespace

std::uint64_t PhysicalMemoryBytes()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

RunLimits DefaultRunLimits()
{
    RunLimits limits;
    // Dividing by kMiB before multiplying rounds down to a whole MiB: 16 GiB of memory gives an 8
    // GiB limit, and unknown memory gives 0, no memory limit.
    limits.memoryBytes = PhysicalMemoryBytes() / 2 / kMiB * kMiB;
    limits.outputBytes = 4 * kGiB;
    limits.quietTime = std::chrono::seconds(120);
    return limits;
}

RunLimits EffectiveLimits(const RunLimits& limits)
{
    RunLimits effective = limits;
    effective.memoryBytes = WithinHardLimit(RLIMIT_AS, limits.memoryBytes);
    effective.outputBytes = WithinHardLimit(RLIMIT_FSIZE, limits.outputBytes);
    return effective;
}

std::vector<std::string> LimitedCommand(const std::string& prlimit, const RunLimits& limits,
                                        const std::vector<std::string>& command)
{
    // A core file of a simulator that ran out of memory would be as large
    // as the memory it had.
    std::vector<std::string> args{prlimit, "--core=0"};
    // Zero limits are left out, so the child keeps what it inherits; core dumps are off in every
    // case.
    if (limits.memoryBytes > 0)
        args.push_back("--as=" + std::to_string(limits.memoryBytes));
    if (limits.outputBytes > 0)
        args.push_back("--fsize=" + std::to_string(limits.outputBytes));
    // "--" ends prlimit's options, so a command word beginning with "-" is not taken as one.
    args.push_back("--");
    args.insert(args.end(), command.begin(), command.end());
    return args;
}

std::optional<RunLimit> ExceededLimit(int waitStatus, const std::string& standardError, const RunLimits& limits)
{
    // SIGXFSZ is checked first and needs no failure check; it is blamed on the limit only when an
    // output limit was set.
    if (limits.outputBytes > 0 && WIFSIGNALED(waitStatus) && WTERMSIG(waitStatus) == SIGXFSZ)
        return RunLimit::Output;
    // A memory verdict needs a set memory limit, an end by signal or nonzero exit, and one of the
    // phrases anywhere in standard error, matched regardless of case. Quiet is never returned
    // here.
    const bool failed = WIFSIGNALED(waitStatus) || (WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) != 0);
    if (limits.memoryBytes == 0 || !failed)
        return std::nullopt;
    const std::string said = Lowered(standardError);
    for (const char* words : kOutOfMemoryWords) {
        if (said.find(words) != std::string::npos)
            return RunLimit::Memory;
    }
    return std::nullopt;
}

std::string LimitMessage(RunLimit limit, const RunLimits& limits)
{
    std::string text = Clause(limit, limits);
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    const std::string raise = HowToRaise(limit, limits);
    return text + ", so the run was ended. To allow more, " + raise + ".";
}

std::string LimitNote(RunLimit limit, const RunLimits& limits)
{
    return Clause(limit, limits) + " (" + HowToRaise(limit, limits) + ")";
}

std::string ByteSizeText(std::uint64_t bytes)
{
    // Units run largest first, so the first one not above `bytes` is used; the value is rounded to
    // tenths and a zero tenth is dropped. 1572864 bytes gives "1.5 MiB", while 1048575 bytes
    // rounds to "1024 KiB" rather than moving up to MiB.
    const std::pair<std::uint64_t, const char*> units[] = {{kTiB, "TiB"}, {kGiB, "GiB"}, {kMiB, "MiB"}, {kKiB, "KiB"}};
    for (const auto& [size, name] : units) {
        if (bytes < size)
            continue;
        const double tenths = std::round(static_cast<double>(bytes) / static_cast<double>(size) * 10.0);
        char text[48];
        if (std::fmod(tenths, 10.0) == 0.0)
            std::snprintf(text, sizeof text, "%.0f %s", tenths / 10.0, name);
        else
            std::snprintf(text, sizeof text, "%.1f %s", tenths / 10.0, name);
        return text;
    }
    // Below 1 KiB the exact count is given, singular for one.
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::string ByteSizeSetting(std::uint64_t bytes)
{
    if (bytes == 0)
        return "none";
    // Exact division, largest unit first: 12052 MiB does not divide by 1 GiB and gives "12052M",
    // and 1500 divides by none and stays "1500".
    const std::pair<std::uint64_t, const char*> units[] = {{kTiB, "T"}, {kGiB, "G"}, {kMiB, "M"}, {kKiB, "K"}};
    for (const auto& [size, name] : units) {
        if (bytes % size == 0)
            return std::to_string(bytes / size) + name;
    }
    return std::to_string(bytes);
}

std::optional<std::uint64_t> ParseByteSize(const std::string& text)
{
    const std::string lowered = Lowered(Trimmed(text));
    if (MeansNoLimit(lowered))
        return 0;
    double number = 0.0;
    std::string unit;
    if (!SplitNumber(lowered, &number, &unit))
        return std::nullopt;
    std::uint64_t scale = 1;
    // A unit of "" or "b" means bytes. Otherwise the first letter picks the scale, and the rest
    // may only be "", "b" or "ib", so "g", "gb" and "gib" are the same. "2.5 g" gives 2684354560;
    // "x" and "kbyte" are refused.
    if (!unit.empty() && unit != "b") {
        const char prefix = unit[0];
        const std::string rest = unit.substr(1);
        if (rest != "" && rest != "b" && rest != "ib")
            return std::nullopt;
        scale = prefix == 'k' ? kKiB : prefix == 'm' ? kMiB : prefix == 'g' ? kGiB : prefix == 't' ? kTiB : 0;
        if (scale == 0)
            return std::nullopt;
    }
    const double bytes = std::round(number * static_cast<double>(scale));
    // The cap sits just under 2^63, keeping the conversion well inside the range of uint64_t.
    if (bytes >= 9.2e18)
        return std::nullopt;
    return static_cast<std::uint64_t>(bytes);
}

std::string DurationText(std::chrono::milliseconds time)
{
    char text[48];
    // %g keeps up to six significant digits and drops trailing zeros: 120000 ms gives "120 s",
    // 1500 ms gives "1.5 s".
    std::snprintf(text, sizeof text, "%g s", static_cast<double>(time.count()) / 1000.0);
    return text;
}

std::string DurationSetting(std::chrono::milliseconds time)
{
    if (time.count() == 0)
        return "none";
    char text[48];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(time.count()) / 1000.0);
    return text;
}

std::optional<std::chrono::milliseconds> ParseDuration(const std::string& text)
{
    const std::string lowered = Lowered(Trimmed(text));
    if (MeansNoLimit(lowered))
        return std::chrono::milliseconds(0);
    double number = 0.0;
    std::string unit;
    if (!SplitNumber(lowered, &number, &unit))
        return std::nullopt;
    // An unknown unit yields -1, which is refused below; "1.5min" gives 90 seconds.
    const double seconds = unit.empty() || unit == "s" ? number
        : unit == "min"                                 ? number * 60.0
        : unit == "h"                                   ? number * 3600.0
                                                        : -1.0;
    // Up to a year: anything longer is as good as none, and far from overflowing.
    if (seconds < 0.0 || seconds > 366.0 * 86400.0)
        return std::nullopt;
    // Rounded to the nearest millisecond, so "0.0004" becomes 0, which reads as no limit.
    return std::chrono::milliseconds(static_cast<long long>(std::llround(seconds * 1000.0)));
}

} // namespace battsim
