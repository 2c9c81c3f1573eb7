// A run's curve thinned to the pixels of a page: the extremes each pixel
// keeps, the points beside the range shown, and the points read back from
// the study's scratch files through a plot's mapping.

#include "PixelBuckets.h"
#include "RunCurveStore.h"
#include "RunFigures.h"
#include "RunPlotPoints.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using battsim::CPixelBuckets;
using battsim::CRunCurveStore;
using battsim::CurveSample;
using battsim::PlotPoint;
using battsim::PlotWindow;
using battsim::RunSeries;

namespace {

// A discharge whose last tenth falls steeply with a fast ripple on it: far
// more points than pixels, and more than one turn within each pixel there.
std::vector<PlotPoint> SteepCurve(std::size_t count)
{
    std::vector<PlotPoint> curve;
    for (std::size_t i = 0; i < count; ++i) {
        const double x = 100.0 * static_cast<double>(i) / static_cast<double>(count - 1);
        const double fall = x > 90.0 ? (x - 90.0) * 0.08 + 0.05 * std::sin(x * 300.0) : 0.0;
        curve.push_back({x, 4.1 - 0.005 * x - fall});
    }
    return curve;
}

struct Extremes
{
    double low = INFINITY;
    double high = -INFINITY;
};

std::vector<Extremes> PerPixel(const std::vector<PlotPoint>& points, double from, double to, std::size_t pixels)
{
    std::vector<Extremes> columns(pixels);
    for (const PlotPoint& point : points) {
        if (point.x < from || point.x > to)
            continue;
        const auto column = std::min<std::size_t>(pixels - 1, static_cast<std::size_t>((point.x - from) / (to - from) * pixels));
        columns[column].low = std::min(columns[column].low, point.y);
        columns[column].high = std::max(columns[column].high, point.y);
    }
    return columns;
}

int ScratchFile(std::string* error)
{
    char name[] = "/tmp/battsim-plot-points-XXXXXX";
    const int fd = ::mkostemp(name, O_CLOEXEC);
    if (fd < 0) {
        *error = std::strerror(errno);
        return -1;
    }
    ::unlink(name);
    return fd;
}

} // namespace

// Over the whole curve and zoomed into its steep end: every pixel column
// of the kept points spans exactly what the whole curve spans there, with
// at most four points a column, and the ends are the curve's own.
TEST(PixelBucketsTest, EachPixelKeepsTheCurvesLowestAndHighestPoint)
{
    const std::vector<PlotPoint> curve = SteepCurve(200000);
    const struct
    {
        double from, to;
        std::size_t pixels;
    } views[] = {{0.0, 100.0, 300}, {95.0, 96.0, 1000}, {-10.0, 250.0, 77}};
    for (const auto& view : views) {
        CPixelBuckets buckets(view.from, view.to, view.pixels);
        for (const PlotPoint& point : curve)
            buckets.Add(point);
        const std::vector<PlotPoint> kept = buckets.Take();
        EXPECT_LE(kept.size(), 4 * view.pixels + 2) << view.from;
        EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end(), [](auto& a, auto& b) { return a.x < b.x; }));
        const auto whole = PerPixel(curve, view.from, view.to, view.pixels);
        const auto thinned = PerPixel(kept, view.from, view.to, view.pixels);
        for (std::size_t column = 0; column < view.pixels; ++column) {
            EXPECT_EQ(thinned[column].low, whole[column].low) << view.from << " column " << column;
            EXPECT_EQ(thinned[column].high, whole[column].high) << view.from << " column " << column;
        }
    }
}

// Left and right of the range only the neighbours of its first and last
// point are kept, so that the line runs on to the frame; a point without a
// finite x has no place.
TEST(PixelBucketsTest, KeepsOnlyTheNeighboursOfTheRangeShown)
{
    CPixelBuckets buckets(40.0, 60.0, 1000);
    for (int x = 0; x < 100; ++x)
        buckets.Add({x == 50 ? NAN : static_cast<double>(x), 1.0 * x});
    std::vector<double> xs;
    for (const PlotPoint& point : buckets.Take())
        xs.push_back(point.x);
    std::vector<double> expected{39.0};
    for (int x = 40; x <= 61; ++x) {
        if (x != 50)
            expected.push_back(x);
    }
    EXPECT_EQ(xs, expected);
}

// A run's lines come back from the scratch file, many times the size of
// one block read (lines cut between blocks), apart from another run's,
// each point through the run's mapping in time order: a mapping that adds
// up the charge delivered sees every point once.
TEST(RunPlotPointsTest, ReadsEveryPointOfTheRunBackThroughItsMapping)
{
    CRunCurveStore store(2, ScratchFile);
    const auto series = [](std::size_t count, double volts) {
        RunSeries run;
        for (std::size_t i = 0; i < count; ++i) {
            run.time.push_back(0.25 * static_cast<double>(i));
            run.voltage.push_back(volts - 1e-5 * static_cast<double>(i));
            run.current.push_back(0.5 + 0.125 * static_cast<double>(i % 4));
        }
        return run;
    };
    const RunSeries other = series(5000, 3.9);
    const RunSeries run = series(90000, 4.1);
    store.Begin(0);
    store.Begin(1);
    for (std::size_t from = 0; from < run.Size(); from += 1000) {
        RunSeries chunk;
        chunk.time.assign(run.time.begin() + from, run.time.begin() + from + 1000);
        chunk.voltage.assign(run.voltage.begin() + from, run.voltage.begin() + from + 1000);
        chunk.current.assign(run.current.begin() + from, run.current.begin() + from + 1000);
        store.Add(1, chunk);
        if (from == 0)
            store.Add(0, other);
    }
    store.End(0, true);
    store.End(1, true);

    double seenSeconds = -1.0;
    double ah = 0.0;
    const battsim::PlotMapping delivered = [&](const CurveSample& sample) {
        if (seenSeconds >= 0.0)
            ah += sample.amps * (sample.seconds - seenSeconds) / 3600.0;
        seenSeconds = sample.seconds;
        return PlotPoint{ah, sample.volts};
    };
    std::vector<PlotPoint> points;
    std::string error;
    // More pixels than points: every point is its own.
    ASSERT_TRUE(battsim::ReadRunPlotPoints(store, 1, delivered, PlotWindow{0.0, 10.0, 1u << 24}, &points, &error))
        << error;
    ASSERT_EQ(points.size(), run.Size());
    double expectedAh = 0.0;
    for (std::size_t i = 0; i < run.Size(); ++i) {
        if (i > 0)
            expectedAh += run.current[i] * (run.time[i] - run.time[i - 1]) / 3600.0;
        ASSERT_NEAR(points[i].x, expectedAh, 1e-9) << i;
        ASSERT_NEAR(points[i].y, run.voltage[i], 1e-9) << i;
    }

    // The other run's own points, in hours.
    ASSERT_TRUE(battsim::ReadRunPlotPoints(store, 0, battsim::HoursAndVolts(), PlotWindow{0.0, 10.0, 1u << 24}, &points,
                                           &error));
    ASSERT_EQ(points.size(), other.Size());
    EXPECT_DOUBLE_EQ(points.back().x, other.time.back() / 3600.0);
    EXPECT_NEAR(points.back().y, other.voltage.back(), 1e-9);
}

TEST(RunPlotPointsTest, PointsThatCouldNotBeKeptAreNotDrawnAndSaySo)
{
    CRunCurveStore store(1, [](std::string* error) {
        *error = "No space left on device";
        return -1;
    });
    store.Begin(0);
    store.End(0, true);
    std::vector<PlotPoint> points{{1.0, 2.0}};
    std::string error;
    EXPECT_FALSE(battsim::ReadRunPlotPoints(store, 0, battsim::HoursAndVolts(), PlotWindow{0.0, 1.0, 10}, &points, &error));
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
}
