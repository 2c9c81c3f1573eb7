#include "CPointStream.h"

#include <cstdio>
#include <unistd.h>

namespace battsim {

namespace {

constexpr auto kFlushEvery = std::chrono::milliseconds(100);
constexpr auto kProgressEvery = std::chrono::seconds(1);
// Past this the buffer is written out whatever the time.
constexpr std::size_t kLargestBuffer = std::size_t{1} << 20;

} // namespace

CPointStream::CPointStream(CRawFileWriter& writer)
    : m_writer(writer)
{
}

void CPointStream::Add(const SimPoint& point)
{
    const double values[3] = {point.seconds, point.volts, point.amps};
    m_writer.Add(values);
    if (m_last)
        m_dCoulombs += 0.5 * (m_last->amps + point.amps) * (point.seconds - m_last->seconds);
    m_last = point;
    // The clock is read at every point (a few tens of nanoseconds), so
    // that a model that takes long over each point still shows progress.
    const bool full = m_writer.BufferedBytes() >= kLargestBuffer;
    const Clock::time_point now = Clock::now();
    if (full || now - m_lastFlush >= kFlushEvery) {
        std::string error;
        if (!m_writer.Flush(&error) && m_strError.empty())
            m_strError = error;
        m_lastFlush = now;
    }
    if (now - m_lastProgress >= kProgressEvery) {
        WriteProgress(point.seconds);
        m_lastProgress = now;
    }
}

bool CPointStream::Flush(std::string* error)
{
    std::string failure;
    if (m_strError.empty() && !m_writer.Flush(&failure))
        m_strError = failure;
    m_lastFlush = Clock::now();
    if (!m_strError.empty()) {
        *error = m_strError;
        return false;
    }
    return true;
}

std::uint64_t CPointStream::Count() const
{
    return m_writer.Points();
}

std::optional<SimPoint> CPointStream::Last() const
{
    return m_last;
}

void CPointStream::WriteProgress(double seconds)
{
    char line[64];
    const int length = std::snprintf(line, sizeof line, " Reference value : %12.5e\r", seconds);
    if (length > 0 && ::write(STDERR_FILENO, line, static_cast<std::size_t>(length)) < 0) {
        // Progress is a courtesy: a run goes on without it.
    }
}

} // namespace battsim
