#pragma once

#include <optional>
#include <string>
#include <vector>

namespace battsim::lab {

// Where one run of a study stands, for the study's time left.
struct RunStanding
{
    enum class State { Waiting, Running, Done } state = State::Waiting;
    double share = 0.0;       // of the expected run, while it runs
    double wallSeconds = 0.0; // since it started (running) or what it took (done)
};

// The time the study still needs, in seconds of the clock on the wall,
// once at least one run has ended (nullopt before): each running run needs
// what it took so far for the share it has done again for the rest, each
// waiting run as long as the ended runs took on average, and the runs go
// `workers` at a time.
std::optional<double> StudyTimeLeft(const std::vector<RunStanding>& runs, unsigned workers);

// "Running 2 of 5 runs (1 done), about 3 min left": what the study window
// says while its runs go on.
std::string RunningStudyText(const std::vector<RunStanding>& runs, std::optional<double> secondsLeft);

// A time as the status line says it: "45 s", "3 min", "1 h 20 min".
std::string TimeLeftText(double seconds);

} // namespace battsim::lab
