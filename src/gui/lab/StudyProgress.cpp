/*
 * Estimates how long a study's remaining runs will take and phrases it for the status line beside
 * the counts of running and done runs.
 */
#include "StudyProgress.h"

#include <algorithm>
#include <cmath>

namespace battsim::lab {

std::optional<double> StudyTimeLeft(const std::vector<RunStanding>& runs, unsigned workers)
{
    double doneSeconds = 0.0;
    std::size_t done = 0;
    // Only done runs supply the mean; with none done there is no estimate.
    for (const RunStanding& run : runs) {
        if (run.state == RunStanding::State::Done) {
            doneSeconds += run.wallSeconds;
            ++done;
        }
    }
    if (done == 0)
        return std::nullopt;
    // The done runs' mean wall time stands for each waiting run.
    const double meanRun = doneSeconds / static_cast<double>(done);
    double work = 0.0;
    for (const RunStanding& run : runs) {
        if (run.state == RunStanding::State::Waiting) {
            work += meanRun;
        } else if (run.state == RunStanding::State::Running) {
            // Before it has a share to go by, a run takes the mean.
            work += run.share > 0.0 ? run.wallSeconds * (1.0 - run.share) / run.share
                                    : std::max(0.0, meanRun - run.wallSeconds);
        }
    }
    // The work is shared among the workers, at least one: 120 s of work on 4 workers gives 30 s.
    return work / static_cast<double>(std::max(1u, workers));
}

std::string TimeLeftText(double seconds)
{
    // Whole seconds, with negatives read as zero.
    const long whole = std::lround(std::max(0.0, seconds));
    if (whole < 60)
        return std::to_string(whole) + " s";
    // Minutes round to the nearest: 89 s gives 1 min, 90 s gives 2 min, and 3599 s gives 1 h 0
    // min.
    const long minutes = (whole + 30) / 60;
    if (minutes < 60)
        return std::to_string(minutes) + " min";
    return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
}

std::string RunningStudyText(const std::vector<RunStanding>& runs, std::optional<double> secondsLeft)
{
    const auto count = [&runs](RunStanding::State state) {
        return std::count_if(runs.begin(), runs.end(), [state](const RunStanding& run) { return run.state == state; });
    };
    std::string text = "Running " + std::to_string(count(RunStanding::State::Running)) + " of "
        + std::to_string(runs.size()) + " runs (" + std::to_string(count(RunStanding::State::Done)) + " done)";
    if (secondsLeft)
        text += ", about " + TimeLeftText(*secondsLeft) + " left";
    return text;
}

} // namespace battsim::lab
