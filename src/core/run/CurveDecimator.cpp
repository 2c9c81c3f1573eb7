/*
 * Keeps a bounded summary of a curve as it grows. Add folds each point into the open bucket, which
 * closes after BucketSize points. When the closed buckets reach twice the target, Halve merges
 * neighbours in place and doubles the size used for later buckets. AppendTo writes each bucket's
 * distinct kept points in the order they were added.
 */
#include "CurveDecimator.h"

#include <algorithm>
#include <array>

namespace battsim {

namespace {

// NaN is neither lower nor higher than anything: a bucket keeps the first
// number it sees as its extreme until a number beyond it comes.
bool Lower(float candidate, float kept)
{
    // kept != kept holds only for NaN, so a NaN extreme gives way to the first non-NaN candidate.
    return candidate < kept || (kept != kept && candidate == candidate);
}

bool Higher(float candidate, float kept)
{
    return candidate > kept || (kept != kept && candidate == candidate);
}

} // namespace

CCurveDecimator::CCurveDecimator(std::size_t buckets)
    : m_nBuckets(std::max<std::size_t>(buckets, 1))
{
    // Twice the target is the most m_closed ever holds, since Halve runs as soon as it gets there.
    m_closed.reserve(2 * m_nBuckets);
}

void CCurveDecimator::Merge(Bucket* into, const Bucket& next)
{
    // `into` must be the earlier bucket: its first point stays. Strict comparisons let ties keep
    // the earlier extreme.
    into->last = next.last;
    if (Lower(next.low.y, into->low.y))
        into->low = next.low;
    if (Higher(next.high.y, into->high.y))
        into->high = next.high;
}

void CCurveDecimator::Add(float x, float y)
{
    // The running index lets AppendTo restore the order and spot a point kept in two roles.
    const Point point{m_nCount++, x, y};
    if (m_nOpenCount == 0) {
        m_open = Bucket{point, point, point, point};
    } else {
        const Bucket single{point, point, point, point};
        Merge(&m_open, single);
    }
    if (++m_nOpenCount == m_nBucketSize)
        CloseOpenBucket();
}

void CCurveDecimator::CloseOpenBucket()
{
    m_closed.push_back(m_open);
    m_nOpenCount = 0;
    // With 3 buckets, the sixth closed bucket of size 1 triggers a halving to 3 buckets of size 2.
    if (m_closed.size() == 2 * m_nBuckets)
        Halve();
}

void CCurveDecimator::Halve()
{
    const std::size_t pairs = m_closed.size() / 2;
    for (std::size_t i = 0; i < pairs; ++i) {
        Bucket merged = m_closed[2 * i];
        Merge(&merged, m_closed[2 * i + 1]);
        m_closed[i] = merged;
    }
    m_closed.resize(pairs);
    // The open bucket is empty here, so only buckets begun after this use the new size.
    m_nBucketSize *= 2;
}

void CCurveDecimator::AppendTo(std::vector<float>* xs, std::vector<float>* ys) const
{
    const auto append = [&](const Bucket& bucket) {
        std::array<Point, 4> points{bucket.first, bucket.low, bucket.high, bucket.last};
        std::sort(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.index < b.index; });
        for (std::size_t i = 0; i < points.size(); ++i) {
            // A one-point bucket holds the same point four times and gives it once.
            if (i > 0 && points[i].index == points[i - 1].index)
                continue;
            xs->push_back(points[i].x);
            ys->push_back(points[i].y);
        }
    };
    for (const Bucket& bucket : m_closed)
        append(bucket);
    if (m_nOpenCount > 0)
        append(m_open);
}

} // namespace battsim
