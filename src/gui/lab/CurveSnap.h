#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace battsim::lab {

// A curve as the cursor sees it: its points in plot units.
struct SnapCurve
{
    const std::vector<double>* x = nullptr;
    const std::vector<double>* y = nullptr;
};

struct SnapHit
{
    std::size_t curve = 0;
    std::size_t index = 0;
};

// The point of any curve nearest to (x, y), the distance measured on screen:
// `xPixelsPerUnit` and `yPixelsPerUnit` turn plot units into pixels, so a
// curve that is near in volts but far in hours does not win. Points that
// are not numbers are passed over; nullopt when no curve has a point.
std::optional<SnapHit> NearestCurvePoint(const std::vector<SnapCurve>& curves, double x, double y,
                                         double xPixelsPerUnit, double yPixelsPerUnit);

} // namespace battsim::lab
