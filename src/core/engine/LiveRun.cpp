/*
 * Follows a run while it goes on. Poll has CRawFileFollower read the raw file into m_raw, at most
 * kPieceBytes at a time. TakePoints then copies each piece's time, v(aa) and i(vsense) columns
 * into a RunSeries, ends it after the first point below the cut-off, and empties m_raw's columns
 * for the next piece. The points go to the listener and, with keepSeries, onto m_series. Column
 * positions are looked up once, on the first piece that holds points. HearError, apart from this,
 * feeds standard error to the progress parser.
 */
#include "LiveRun.h"

#include <algorithm>

namespace battsim {

namespace {

// How much of the raw file is read before its points are handed on: a few
// megabytes, whatever the simulator wrote since the last look.
constexpr std::uint64_t kPieceBytes = std::uint64_t{4} << 20;

} // namespace

// Only a reference to the listener is kept, so the caller's RunListener must outlive the follower.
CRunFollower::CRunFollower(const std::string& rawPath, double cutoffVolts, const RunListener& listener,
                           bool keepSeries)
    : m_follower(rawPath)
    , m_dCutoff(cutoffVolts)
    , m_listener(listener)
    , m_bKeepSeries(keepSeries)
{
}

bool CRunFollower::HearError(std::string_view bytes)
{
    if (!m_progress.Feed(bytes))
        return false;
    // The listener hears only pieces that moved the simulated time on.
    if (m_listener.progress)
        m_listener.progress(*m_progress.SimulatedSeconds());
    return true;
}

bool CRunFollower::FindColumns(std::string* error)
{
    const char* const wanted[3] = {"time", "v(aa)", "i(vsense)"};
    for (int c = 0; c < 3; ++c) {
        // Names must match exactly, lower case as written here.
        const auto found = std::find(m_raw.names.begin(), m_raw.names.end(), wanted[c]);
        if (found == m_raw.names.end()) {
            *error = std::string("the simulator's raw file holds no ") + wanted[c];
            return false;
        }
        m_columns[c] = static_cast<std::size_t>(found - m_raw.names.begin());
    }
    m_bColumnsFound = true;
    return true;
}

bool CRunFollower::Poll(std::string* error)
{
    // Reads repeat while each gains bytes, so a backlog larger than one piece is worked through in
    // one Poll. The loop stops when a read gains nothing, the file is complete, or the cut-off is
    // reached.
    while (!m_bCutoff) {
        const std::uint64_t before = m_follower.Offset();
        if (!m_follower.Poll(&m_raw, error, kPieceBytes))
            return false;
        if (!TakePoints(error))
            return false;
        if (m_follower.Offset() == before || m_follower.Reader().Complete())
            break;
    }
    return true;
}

bool CRunFollower::TakePoints(std::string* error)
{
    // A piece without points, as before the header is read, leaves the columns unlooked-up.
    if (m_raw.Size() == 0)
        return true;
    if (!m_bColumnsFound && !FindColumns(error))
        return false;
    const auto& time = m_raw.columns[m_columns[0]];
    const auto& voltage = m_raw.columns[m_columns[1]];
    const auto& current = m_raw.columns[m_columns[2]];
    std::size_t count = time.size();
    // The run ends at the first point below the cut-off, as a stop at the
    // cut-off would have ended it.
    for (std::size_t i = 0; i < count; ++i) {
        if (voltage[i] < m_dCutoff) {
            // The point below the cut-off is kept. With voltages 1.2, 1.1 and 0.95 against a
            // cut-off of 1.0, count becomes 3.
            count = i + 1;
            m_bCutoff = true;
            break;
        }
    }
    RunSeries fresh;
    fresh.time.assign(time.begin(), time.begin() + static_cast<std::ptrdiff_t>(count));
    fresh.voltage.assign(voltage.begin(), voltage.begin() + static_cast<std::ptrdiff_t>(count));
    fresh.current.assign(current.begin(), current.begin() + static_cast<std::ptrdiff_t>(count));
    // Emptying the columns means the next piece holds only points not yet handed on.
    for (auto& column : m_raw.columns)
        column.clear();
    if (m_bKeepSeries) {
        m_series.time.insert(m_series.time.end(), fresh.time.begin(), fresh.time.end());
        m_series.voltage.insert(m_series.voltage.end(), fresh.voltage.begin(), fresh.voltage.end());
        m_series.current.insert(m_series.current.end(), fresh.current.begin(), fresh.current.end());
    }
    if (m_listener.points && fresh.Size() > 0)
        m_listener.points(fresh);
    return true;
}

} // namespace battsim
