/*
 * Searches every point of every curve for the one nearest a plot position, scaling both offsets to
 * pixels first.
 */
#include "CurveSnap.h"

#include <cmath>
#include <limits>

namespace battsim::lab {

std::optional<SnapHit> NearestCurvePoint(const std::vector<SnapCurve>& curves, double x, double y,
                                         double xPixelsPerUnit, double yPixelsPerUnit)
{
    std::optional<SnapHit> best;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (std::size_t c = 0; c < curves.size(); ++c) {
        const SnapCurve& curve = curves[c];
        // A curve missing either vector is skipped, and unequal vectors are read only up to the
        // shorter one.
        if (!curve.x || !curve.y)
            continue;
        const std::size_t count = std::min(curve.x->size(), curve.y->size());
        for (std::size_t i = 0; i < count; ++i) {
            const double dx = ((*curve.x)[i] - x) * xPixelsPerUnit;
            const double dy = ((*curve.y)[i] - y) * yPixelsPerUnit;
            // The squared distance ranks points the same as the distance, so no square root is
            // taken; the strict < keeps the earlier point on a tie.
            const double distance = dx * dx + dy * dy;
            if (std::isfinite(distance) && distance < bestDistance) {
                bestDistance = distance;
                best = SnapHit{c, i};
            }
        }
    }
    return best;
}

} // namespace battsim::lab
