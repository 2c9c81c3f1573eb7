#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace battsim {

// Reads the progress that ngspice writes to standard error in batch mode:
// lines " Reference value :  1.23456e+02" (the simulated time in seconds),
// each overwritten by the next with a carriage return. The bytes may come in
// pieces cut anywhere; everything else on standard error is passed over.
class CSimulatorProgress final
{
public:
    // Takes the next bytes; true when they completed a progress line that
    // moved the simulated time on.
    bool Feed(std::string_view bytes);
    // Takes what is left once the stream has ended (a last line without its
    // carriage return); true as Feed.
    bool Finish();
    // The latest simulated time read, if any.
    std::optional<double> SimulatedSeconds() const { return m_latest; }

private:
    bool TakeLine();

    std::string m_strLine;
    bool m_bOverlong = false; // the line under way is too long to be a progress line
    std::optional<double> m_latest;
};

// The simulated time of one progress line, or nullopt when the line is not
// one.
std::optional<double> ParseProgressLine(std::string_view line);

// A run's progress for the user: how far the simulated time has come
// against the analysis's end time and, once it has moved, how long the rest
// should take at the pace so far.
struct ProgressEstimate
{
    double percent = 0.0;                 // 0 … 100
    std::optional<double> secondsLeft;    // wall-clock seconds
};

ProgressEstimate EstimateProgress(double simulatedSeconds, double endSeconds, double elapsedWallSeconds);

// "42 %, about 3 min left", "42 %" until the time left is known.
std::string ProgressText(const ProgressEstimate& estimate);

} // namespace battsim
