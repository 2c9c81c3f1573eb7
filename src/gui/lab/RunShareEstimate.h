#pragma once

#include <vector>

namespace battsim::lab {

// How far one study run has got, as a share of the run it is expected to
// be: the duration, or, once the voltage falls towards the cut-off, the
// time at which it will cross it at the pace it has fallen lately (over
// the last quarter of the run so far), when that is sooner. The share
// never goes back and stays below 1 until the run has ended; then it is 1.
class CRunShareEstimate final
{
public:
    CRunShareEstimate(double durationSeconds, double cutoffVolts);

    // The run has simulated `seconds`; `time` and `volts` are the points of
    // its curve so far (in time order, possibly a thinned copy). Returns
    // the share.
    double Update(double seconds, const std::vector<double>& time, const std::vector<double>& volts);
    // The run has ended: the share is 1.
    void Finish() { m_dShare = 1.0; }
    double Share() const { return m_dShare; }

    // The largest share shown before the run has ended.
    static constexpr double kMostWhileRunning = 0.99;

private:
    // When the voltage will reach the cut-off at its recent pace; a
    // negative value when it is not falling or the points are stale.
    double ProjectedCutoff(double seconds, const std::vector<double>& time, const std::vector<double>& volts) const;

    double m_dDuration;
    double m_dCutoff;
    double m_dShare = 0.0;
};

} // namespace battsim::lab
