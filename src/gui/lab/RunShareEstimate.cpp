#include "RunShareEstimate.h"

#include <algorithm>
#include <cmath>

namespace battsim::lab {

namespace {

// The newest point must be this close (a share of the duration) to the
// simulated time for its voltage to count: the window's copy of a curve
// lags by a span at most.
constexpr double kFreshShare = 0.05;
// The pace is measured over this share of the run so far.
constexpr double kRecentShare = 0.25;

} // namespace

CRunShareEstimate::CRunShareEstimate(double durationSeconds, double cutoffVolts)
    : m_dDuration(durationSeconds)
    , m_dCutoff(cutoffVolts)
{
}

double CRunShareEstimate::ProjectedCutoff(double seconds, const std::vector<double>& time,
                                          const std::vector<double>& volts) const
{
    const std::size_t count = std::min(time.size(), volts.size());
    if (count < 2)
        return -1.0;
    const double lastTime = time[count - 1];
    const double lastVolts = volts[count - 1];
    if (!std::isfinite(lastTime) || !std::isfinite(lastVolts) || seconds - lastTime > kFreshShare * m_dDuration)
        return -1.0;
    // The earliest point within the recent span (at least the one before
    // the last).
    const double from = lastTime - kRecentShare * lastTime;
    std::size_t first = count - 2;
    while (first > 0 && time[first - 1] >= from)
        --first;
    const double span = lastTime - time[first];
    const double fall = volts[first] - lastVolts;
    if (!(span > 0.0) || !(fall > 0.0) || !std::isfinite(fall))
        return -1.0;
    if (lastVolts <= m_dCutoff)
        return lastTime;
    return lastTime + (lastVolts - m_dCutoff) * span / fall;
}

double CRunShareEstimate::Update(double seconds, const std::vector<double>& time, const std::vector<double>& volts)
{
    if (m_dShare >= 1.0 || !(m_dDuration > 0.0) || !std::isfinite(seconds))
        return m_dShare;
    double expected = m_dDuration;
    const double projected = ProjectedCutoff(seconds, time, volts);
    if (projected >= 0.0)
        expected = std::min(expected, std::max(projected, seconds));
    const double share = expected > 0.0 ? seconds / expected : 0.0;
    m_dShare = std::max(m_dShare, std::clamp(share, 0.0, kMostWhileRunning));
    return m_dShare;
}

} // namespace battsim::lab
