/*
 * Records when progress was last heard and reports expiry once more than a nonzero limit has
 * passed since then.
 */
#include "QuietWatch.h"

namespace battsim {

CQuietWatch::CQuietWatch(std::chrono::milliseconds limit, Clock::time_point start)
    : m_limit(limit)
    , m_lastHeard(start)
{
}

void CQuietWatch::Heard(Clock::time_point now)
{
    m_lastHeard = now;
}

bool CQuietWatch::Expired(Clock::time_point now) const
{
    return m_limit.count() > 0 && now - m_lastHeard > m_limit;
}

} // namespace battsim
