#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace battsim {

// The limits a simulator run is held to.
enum class RunLimit { Memory, Output, Quiet };

// Where the user raises the limits: the messages that name a limit say how.
enum class LimitControls { Window, CommandLine };

// What one simulator run may use; a zero is no limit.
struct RunLimits
{
    std::uint64_t memoryBytes = 0;          // the simulator's address space
    std::uint64_t outputBytes = 0;          // the largest file it may write (its listing or raw file)
    std::chrono::milliseconds quietTime{0}; // how long it may go without a progress line
    LimitControls controls = LimitControls::Window;
};

// Half the machine's physical memory (whole MiB), 4 GiB of output and two
// minutes without progress.
RunLimits DefaultRunLimits();

// The machine's physical memory in bytes, 0 when it cannot be told.
std::uint64_t PhysicalMemoryBytes();

// `limits` with the memory and output limits lowered to this process's own
// hard limits, above which no child of it can go.
RunLimits EffectiveLimits(const RunLimits& limits);

// The command line that runs `command` under `prlimit` (util-linux, an
// absolute path) with the memory limit (RLIMIT_AS) and the output limit
// (RLIMIT_FSIZE) set, soft and hard, and without core dumps. The limits
// hold for everything `command` starts; pass them through EffectiveLimits
// first, as prlimit cannot raise a hard limit.
std::vector<std::string> LimitedCommand(const std::string& prlimit, const RunLimits& limits,
                                        const std::vector<std::string>& command);

// The limit that ended a simulator, given its own wait status (see
// SandboxedWaitStatus) and standard error: the output limit when SIGXFSZ
// ended it, the memory limit when it failed saying that memory could not
// be had; nullopt for any other end.
std::optional<RunLimit> ExceededLimit(int waitStatus, const std::string& standardError, const RunLimits& limits);

// For a message box: which limit the simulator reached, its value and how
// to raise it, in full sentences.
std::string LimitMessage(RunLimit limit, const RunLimits& limits);

// The same on one line, for a table cell: "the simulator used more than
// the memory limit of 200 MiB (raise it with --memory-limit)".
std::string LimitNote(RunLimit limit, const RunLimits& limits);

// "11.7 GiB", "200 MiB", "300 KiB", "512 bytes": a size for people, to a
// tenth of its unit.
std::string ByteSizeText(std::uint64_t bytes);

// A size as the settings take it: the largest of G, M and K (powers of
// 1024) that gives a whole number, e.g. "8G", "12052M"; "none" for zero.
std::string ByteSizeSetting(std::uint64_t bytes);

// A size as the settings take it: a number with an optional unit K, M, G
// or T (powers of 1024; "KB", "KiB" and the like are the same), "none" or
// 0 for no limit. nullopt when the text is none of these or too large.
std::optional<std::uint64_t> ParseByteSize(const std::string& text);

// "120 s", "1.5 s".
std::string DurationText(std::chrono::milliseconds time);

// A time as the settings take it: seconds, with an optional unit s, min
// or h; "none" or 0 for no limit.
std::optional<std::chrono::milliseconds> ParseDuration(const std::string& text);

// A time as the settings take it: whole seconds when it is ("120"), else
// seconds with a fraction; "none" for zero.
std::string DurationSetting(std::chrono::milliseconds time);

} // namespace battsim
