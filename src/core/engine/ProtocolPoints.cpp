/*
 * Keeps a run's points in a scratch file as raw triples of doubles. Add appends each point through
 * the buffered writer and counts it, and Finish flushes the writer. ForEach reads the file back
 * from the start with pread, in blocks of 32768 points. Finish has to succeed before ForEach is
 * called, because ForEach expects m_nCount points to be in the file and points still buffered are
 * not there yet.
 */
#include "ProtocolPoints.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace battsim {

namespace {

constexpr std::size_t kPointBytes = 3 * sizeof(double);
constexpr std::size_t kPointsPerBlock = 1 << 15;

} // namespace

CProtocolPoints::CProtocolPoints(int fd)
    : m_fd(fd)
    , m_writer(fd)
{
}

void CProtocolPoints::Add(const RunSeries& points)
{
    for (std::size_t i = 0; i < points.Size(); ++i) {
        const double values[3] = {points.time[i], points.voltage[i], points.current[i]};
        // The doubles are written in the machine's own byte layout, as ForEach reads them back on
        // the same machine.
        m_writer.Append(std::string_view(reinterpret_cast<const char*>(values), kPointBytes));
    }
    m_nCount += points.Size();
    if (const std::size_t size = points.Size(); size > 0)
        m_last = CurveSample{points.time[size - 1], points.voltage[size - 1], points.current[size - 1]};
}

bool CProtocolPoints::Finish(std::string* error)
{
    if (m_writer.Flush())
        return true;
    *error = std::string("the run's points could not be kept in a scratch file: ") + std::strerror(m_writer.ErrorNumber());
    return false;
}

bool CProtocolPoints::ForEach(const std::function<void(const CurveSample&)>& point, std::string* error) const
{
    std::vector<double> block(3 * kPointsPerBlock);
    std::uint64_t done = 0;
    while (done < m_nCount) {
        // For example, 70000 points are read as blocks of 32768, 32768 and 4464.
        const std::uint64_t count = std::min<std::uint64_t>(kPointsPerBlock, m_nCount - done);
        const std::size_t bytes = static_cast<std::size_t>(count) * kPointBytes;
        std::size_t got = 0;
        while (got < bytes) {
            // pread at an explicit offset leaves the file position alone, which fits a const
            // reader; short reads loop until the block is whole.
            const ssize_t read = ::pread(m_fd, reinterpret_cast<char*>(block.data()) + got, bytes - got,
                                         static_cast<off_t>(done * kPointBytes + got));
            if (read < 0 && errno == EINTR)
                continue;
            // A read of zero bytes means the file holds fewer points than were counted.
            if (read <= 0) {
                *error = std::string("the run's points could not be read back from their scratch file: ")
                    + (read < 0 ? std::strerror(errno) : "it ended early");
                return false;
            }
            got += static_cast<std::size_t>(read);
        }
        for (std::size_t i = 0; i < count; ++i)
            point(CurveSample{block[3 * i], block[3 * i + 1], block[3 * i + 2]});
        done += count;
    }
    return true;
}

} // namespace battsim
