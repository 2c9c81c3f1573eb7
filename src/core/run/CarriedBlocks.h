#pragma once

#include "ResultReader.h"

#include <cstddef>
#include <functional>
#include <utility>

namespace battsim {

// Consecutive points handed on in blocks of up to `blockPoints`, each block
// a series that begins with the last point of the block before it (so that
// each step between two points is in one block), the cut-off marked in the
// block where it is. The block with the cut-off is the last one.
class CCarriedBlocks final
{
public:
    using Handler = std::function<void(const CResultSeries&)>;

    explicit CCarriedBlocks(Handler block, std::size_t blockPoints = std::size_t{1} << 16)
        : m_block(std::move(block))
        , m_nBlockPoints(blockPoints)
    {
        m_series.hours.reserve(blockPoints);
        m_series.volts.reserve(blockPoints);
    }

    // The next point, `cutoff` when it is the cut-off point; false once the
    // block with the cut-off has been handed on (it takes no more points).
    bool Add(float hours, float volts, bool cutoff)
    {
        if (m_bEnded)
            return false;
        m_series.hours.push_back(hours);
        m_series.volts.push_back(volts);
        if (cutoff) {
            m_series.cutoffIndex = m_series.Size() - 1;
            Flush();
            m_bEnded = true;
            return false;
        }
        if (m_series.Size() == m_nBlockPoints)
            Flush();
        return true;
    }

    // Hands on the points not handed on yet, and carries the last one over
    // to begin the next block.
    void Flush()
    {
        if (m_bEnded)
            return;
        if (m_series.Size() > (m_bCarried ? 1u : 0u))
            m_block(m_series);
        m_bCarried = !m_series.hours.empty();
        if (!m_bCarried)
            return;
        const float hours = m_series.hours.back();
        const float volts = m_series.volts.back();
        m_series.hours.assign(1, hours);
        m_series.volts.assign(1, volts);
        m_series.cutoffIndex.reset();
    }

    // True once the block with the cut-off has been handed on.
    bool Ended() const { return m_bEnded; }
    // Points taken and not handed on yet (with the carried one).
    std::size_t Pending() const { return m_series.Size(); }

private:
    Handler m_block;
    std::size_t m_nBlockPoints;
    CResultSeries m_series;
    bool m_bCarried = false;
    bool m_bEnded = false;
};

} // namespace battsim
