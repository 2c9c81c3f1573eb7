// Fuzzes the measured-data reader (CSV files from cyclers, colleagues and
// datasheet digitisers) and the builder's fit that takes its curves.
//
// Input: the file (an input opening with B1 1B is first expanded into a file
// larger than the reader's read chunk, see FuzzSupport.h). It is read with
// small limits, so that thinning and the cap on named lines are reached.
//
// Properties checked on every input:
//  1. A refused file says why; a file read has one time, voltage and current
//     per point, no more points than the limit, every voltage finite, the
//     times increasing (all NaN when the file gives charge instead, which
//     then never decreases), the charge column empty or one a point, and no
//     more lines named as skipped than the cap or than were skipped.
//  2. Read again with the current's sign flipped, the points are the same
//     with every current negated.
//  3. The fit over the curve ends (whatever its status) and, when it says
//     fitted, gives finite constants with Q above the charge taken.

#include "FuzzSupport.h"
#include "GenericModelFit.h"
#include "MeasuredCurve.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace {

bool SameOrBothNaN(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

void CheckCurve(const battsim::MeasuredCurve& curve, const battsim::MeasuredLimits& limits)
{
    const battsim::RunSeries& points = curve.points;
    const std::size_t count = points.voltage.size();
    FUZZ_CHECK(points.time.size() == count && points.current.size() == count, "point columns of unequal length");
    FUZZ_CHECK(points.deliveredAh.empty() || points.deliveredAh.size() == count, "charge column of another length");
    FUZZ_CHECK(count > 0 && count <= limits.mostPoints, "%zu points", count);
    FUZZ_CHECK(curve.rows >= count, "fewer rows than points");
    FUZZ_CHECK(curve.skipped.size() <= limits.mostSkippedNamed && curve.skipped.size() <= curve.skippedLines,
               "skipped lines named beyond the cap or the count");
    for (std::size_t n = 0; n < count; ++n) {
        FUZZ_CHECK(std::isfinite(points.voltage[n]), "a voltage that is no number at point %zu", n);
        if (curve.hasTime) {
            FUZZ_CHECK(std::isfinite(points.time[n]) && (n == 0 || points.time[n] > points.time[n - 1]),
                       "the time does not increase at point %zu", n);
        } else {
            FUZZ_CHECK(std::isnan(points.time[n]), "a time in a file without a time column");
            FUZZ_CHECK(points.deliveredAh.size() == count && std::isfinite(points.deliveredAh[n])
                           && (n == 0 || points.deliveredAh[n] >= points.deliveredAh[n - 1]),
                       "the charge decreases at point %zu", n);
        }
    }
}

void CheckFlipped(const battsim::MeasuredCurve& curve, const battsim::MeasuredCurve& flipped)
{
    FUZZ_CHECK(flipped.points.voltage.size() == curve.points.voltage.size(), "flipping changed the points");
    for (std::size_t n = 0; n < curve.points.current.size(); ++n) {
        FUZZ_CHECK(SameOrBothNaN(flipped.points.voltage[n], curve.points.voltage[n]), "flipping changed a voltage");
        FUZZ_CHECK(SameOrBothNaN(flipped.points.current[n], -curve.points.current[n]), "a current not negated");
    }
}

void CheckFit(const battsim::MeasuredCurve& curve)
{
    battsim::FitRequest request;
    battsim::FitCurve fitCurve;
    std::string error;
    if (!battsim::MakeFitCurve(curve, "fuzz.csv", &fitCurve, &error))
        return;
    request.curves.push_back(fitCurve);
    request.start = battsim::FitStartFromCurves(request.curves);
    const battsim::FitResult result = battsim::FitGenericModel(request);
    if (result.status != battsim::FitStatus::Fitted)
        return;
    const double most = *std::max_element(fitCurve.chargeAh.begin(), fitCurve.chargeAh.end());
    for (const double value : result.constants.Values())
        FUZZ_CHECK(std::isfinite(value), "a fitted constant that is no number");
    FUZZ_CHECK(result.constants.q > most, "Q not above the charge taken");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = fuzzsupport::ScratchPath("measured.csv");
    fuzzsupport::WriteWholeFile(path, fuzzsupport::FileContent(data, size));
    battsim::MeasuredLimits limits;
    limits.mostPoints = 64;
    limits.mostSkippedNamed = 5;
    limits.mostLineBytes = 512;
    battsim::MeasuredCurve curve;
    std::string error;
    if (!battsim::ReadMeasuredCurve(path, &curve, &error, {}, limits)) {
        FUZZ_CHECK(!error.empty(), "a file refused without a reason");
        return 0;
    }
    CheckCurve(curve, limits);
    battsim::MeasuredCurve flipped;
    battsim::MeasuredReadOptions flip;
    flip.flipCurrent = true;
    FUZZ_CHECK(battsim::ReadMeasuredCurve(path, &flipped, &error, flip, limits), "refused once flipped: %s",
               error.c_str());
    CheckFlipped(curve, flipped);
    CheckFit(curve);
    return 0;
}
