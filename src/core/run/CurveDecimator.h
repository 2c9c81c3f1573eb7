#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace battsim {

// A bounded copy of a curve that arrives one point at a time: the points are
// grouped in buckets of consecutive points, and each bucket keeps its first
// and last point and the points with its lowest and highest value. Drawn as
// a line, the copy covers exactly the values the whole curve covers in each
// bucket, so where a bucket is no wider than a pixel it looks like the whole
// curve.
//
// Up to twice `buckets` points every point is its own bucket (the copy is
// the curve); when the buckets reach twice `buckets`, neighbours are merged
// in pairs and the bucket size doubles, so the copy holds between `buckets`
// and twice as many buckets of at most four points each.
class CCurveDecimator final
{
public:
    explicit CCurveDecimator(std::size_t buckets);

    void Add(float x, float y);

    // Points added so far.
    std::uint64_t Count() const { return m_nCount; }
    // Consecutive points per bucket (1 while the copy is the whole curve).
    std::uint64_t BucketSize() const { return m_nBucketSize; }

    // The kept points in the order they were added, appended to xs and ys.
    void AppendTo(std::vector<float>* xs, std::vector<float>* ys) const;

private:
    struct Point
    {
        std::uint64_t index = 0;
        float x = 0.0f;
        float y = 0.0f;
    };
    struct Bucket
    {
        Point first;
        Point last;
        Point low;
        Point high;
    };

    static void Merge(Bucket* into, const Bucket& next);
    void CloseOpenBucket();
    void Halve();

    std::size_t m_nBuckets;
    std::uint64_t m_nBucketSize = 1;
    std::uint64_t m_nCount = 0;
    std::vector<Bucket> m_closed;
    Bucket m_open;
    std::uint64_t m_nOpenCount = 0;
};

} // namespace battsim
