/*
 * Cuts the simulator's standard error into lines at each carriage return or line feed and parses
 * each finished line as a "Reference value : number" progress line. CSimulatorProgress keeps the
 * latest simulated time and tells whether it changed. EstimateProgress sets that time against the
 * end time and the wall time so far, and ProgressText words the result. The pieces must go to Feed
 * in stream order, then Finish once.
 */
#include "SimulatorProgress.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace battsim {

namespace {

// A progress line is some 40 bytes; anything much longer is something else.
constexpr std::size_t kLongestLine = 200;

std::string_view TrimmedLeft(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

} // namespace

std::optional<double> ParseProgressLine(std::string_view line)
{
    constexpr std::string_view kLabel = "Reference value";
    line = TrimmedLeft(line);
    if (line.substr(0, kLabel.size()) != kLabel)
        return std::nullopt;
    line = TrimmedLeft(line.substr(kLabel.size()));
    if (line.empty() || line.front() != ':')
        return std::nullopt;
    const std::string number(TrimmedLeft(line.substr(1)));
    if (number.empty())
        return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(number.c_str(), &end);
    // Rejects a line with no number, with anything but blanks after it, or with an infinite or NaN
    // value: "1.5e2 s" is not a progress line.
    if (end == number.c_str() || TrimmedLeft(std::string_view(end)).size() != 0 || !std::isfinite(value))
        return std::nullopt;
    return value;
}

bool CSimulatorProgress::TakeLine()
{
    bool moved = false;
    if (!m_bOverlong) {
        if (const auto value = ParseProgressLine(m_strLine)) {
            // A repeat of the same value is stored but does not count as moving on.
            moved = !m_latest || *value != *m_latest;
            m_latest = value;
        }
    }
    m_strLine.clear();
    m_bOverlong = false;
    return moved;
}

bool CSimulatorProgress::Feed(std::string_view bytes)
{
    bool moved = false;
    while (!bytes.empty()) {
        // A "\r\n" pair gives an empty line between the two, which TakeLine passes over.
        const auto end = bytes.find_first_of("\r\n");
        const std::string_view piece = bytes.substr(0, end);
        if (!m_bOverlong) {
            // Once too long, the rest of that line is dropped until its end, so it is never
            // parsed.
            if (m_strLine.size() + piece.size() > kLongestLine) {
                m_bOverlong = true;
                m_strLine.clear();
            } else {
                m_strLine.append(piece);
            }
        }
        // The unfinished line waits in m_strLine for the next Feed or for Finish.
        if (end == std::string_view::npos)
            break;
        moved |= TakeLine();
        bytes.remove_prefix(end + 1);
    }
    return moved;
}

bool CSimulatorProgress::Finish()
{
    return TakeLine();
}

ProgressEstimate EstimateProgress(double simulatedSeconds, double endSeconds, double elapsedWallSeconds)
{
    ProgressEstimate estimate;
    // The negated tests also turn away NaN; zero simulated time leaves 0 % with no time left.
    if (!(endSeconds > 0.0) || !(simulatedSeconds > 0.0))
        return estimate;
    const double done = std::min(simulatedSeconds / endSeconds, 1.0);
    estimate.percent = 100.0 * done;
    if (elapsedWallSeconds > 0.0)
        estimate.secondsLeft = elapsedWallSeconds * (1.0 - done) / done;
    return estimate;
}

std::string ProgressText(const ProgressEstimate& estimate)
{
    std::string text = std::to_string(static_cast<int>(std::floor(estimate.percent))) + " %";
    if (!estimate.secondsLeft)
        return text;
    const double left = *estimate.secondsLeft;
    if (left < 1.0)
        return text + ", almost done";
    if (left < 60.0)
        return text + ", about " + std::to_string(static_cast<int>(std::ceil(left))) + " s left";
    if (left < 3600.0)
        return text + ", about " + std::to_string(static_cast<int>(std::lround(left / 60.0))) + " min left";
    // 5430 s rounds to 91 minutes, shown as "1 h 31 min".
    const long minutes = std::lround(left / 60.0);
    return text + ", about " + std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min left";
}

} // namespace battsim
