#pragma once

#include "BufferedWriter.h"
#include "RunFigures.h"
#include "RunPlotPoints.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace battsim {

// Where a protocol run's points wait while it runs, whatever their number:
// in a scratch file, each point's time, voltage and current as the
// numbers they are in memory (24 bytes), written through a buffer as they
// come, and read back a block at a time once the run has ended and its
// steps are known.
class CProtocolPoints final
{
public:
    // `fd` a scratch file open for reading and writing (the caller's to
    // close, after this object has gone).
    explicit CProtocolPoints(int fd);

    // The run's next points, in order.
    void Add(const RunSeries& points);
    // Writes out what is buffered; false with `error` when any write failed.
    bool Finish(std::string* error);

    std::uint64_t Count() const { return m_nCount; }
    // The last point taken, if any.
    const std::optional<CurveSample>& Last() const { return m_last; }

    // Hands every point on, in order; false with `error` when the file
    // could not be read back whole.
    bool ForEach(const std::function<void(const CurveSample&)>& point, std::string* error) const;

private:
    int m_fd;
    CBufferedWriter m_writer;
    std::uint64_t m_nCount = 0;
    std::optional<CurveSample> m_last;
};

} // namespace battsim
