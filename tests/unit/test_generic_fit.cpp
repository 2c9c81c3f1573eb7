// The least-squares fit of the generic model to measured curves: curves made
// here from the model's equation (written out below, apart from the code
// under test) are fitted back to their constants, with and without noise;
// curves at one current cannot tell R from E0; curves that stop before the
// knee cannot fix Q; the charge taken is the current integrated over time.
#include "GenericModel.h"
#include "GenericModelFit.h"
#include "MeasuredCurve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace battsim;

namespace {

// The NiMH sample's constants, from its parameter file.
constexpr double kE0 = 1.297980007, kK = 0.01200000719, kA = 0.11, kB = 3.0 / 1.3, kR = 0.0046, kQ = 7.0;

double Volts(double x, double i)
{
    return kE0 - kK * kQ / (kQ - x) + kA * std::exp(-kB * x) - kR * i;
}

// A discharge at `amps` from full down to `stopVolts` (or to `lastAh`), in
// `count` points even in charge; `noise` volts of a fixed zig-zag added.
FitCurve Curve(double amps, double stopVolts, std::size_t count, double noise = 0.0, double lastAh = kQ)
{
    double low = 0.0, high = std::min(lastAh, kQ * 0.9999);
    if (Volts(high, amps) < stopVolts) {
        for (int n = 0; n < 200; ++n) {
            const double middle = 0.5 * (low + high);
            (Volts(middle, amps) > stopVolts ? low : high) = middle;
        }
    }
    FitCurve curve;
    curve.name = std::to_string(amps) + " A";
    for (std::size_t n = 0; n < count; ++n) {
        const double x = high * static_cast<double>(n) / static_cast<double>(count - 1);
        const double zigzag = ((n * 7919) % 13) / 6.0 - 1.0; // within [-1, 1]
        curve.chargeAh.push_back(x);
        curve.currentA.push_back(amps);
        curve.volts.push_back(Volts(x, amps) + noise * zigzag);
    }
    return curve;
}

void ExpectConstants(const GenericConstants& fitted, double tolerance)
{
    const double truth[] = {kE0, kK, kA, kB, kR, kQ};
    const auto values = fitted.Values();
    for (std::size_t k = 0; k < 6; ++k)
        EXPECT_NEAR(values[k], truth[k], tolerance * truth[k]) << kConstantNames[k];
}

TEST(GenericModelFit, TwoCurrentsGiveBackTheSixConstantsFromEitherStart)
{
    FitRequest request;
    request.curves = {Curve(1.3, 1.0, 400), Curve(6.5, 1.0, 400)};
    std::string refusal;
    const GenericConstants starts[] = {FitStartFromCurves(request.curves),
                                       *ExtractConstants(FindChemistry("nicd")->points, &refusal)};
    for (const GenericConstants& start : starts) {
        request.start = start;
        const FitResult result = FitGenericModel(request);
        ASSERT_EQ(result.status, FitStatus::Fitted) << result.message;
        ExpectConstants(result.constants, 1e-6);
        ASSERT_EQ(result.rmsVolts.size(), 2u);
        EXPECT_LT(result.rmsVolts[0], 1e-7);
        EXPECT_LT(result.rmsVolts[1], 1e-7);
        EXPECT_TRUE(result.undetermined.empty());
    }
}

TEST(GenericModelFit, WithNoiseTheConstantsAreWithinTheirStandardErrors)
{
    FitRequest request;
    request.curves = {Curve(1.3, 1.0, 600, 1e-3), Curve(3.0, 1.0, 600, 1e-3), Curve(6.5, 1.0, 600, 1e-3)};
    request.start = FitStartFromCurves(request.curves);
    const FitResult result = FitGenericModel(request);
    ASSERT_EQ(result.status, FitStatus::Fitted) << result.message;
    const double truth[] = {kE0, kK, kA, kB, kR, kQ};
    const auto values = result.constants.Values();
    for (std::size_t k = 0; k < 6; ++k) {
        EXPECT_GT(result.standardError[k], 0.0) << kConstantNames[k];
        EXPECT_LT(std::abs(values[k] - truth[k]), 5.0 * result.standardError[k] + 1e-9) << kConstantNames[k];
    }
    // The zig-zag's rms is about 0.6 mV; the fit leaves it, not more.
    for (const double rms : result.rmsVolts) {
        EXPECT_GT(rms, 3e-4);
        EXPECT_LT(rms, 8e-4);
    }
}

TEST(GenericModelFit, OneCurrentCannotTellRFromE0UnlessRIsGiven)
{
    FitRequest request;
    request.curves = {Curve(1.3, 1.0, 400), Curve(1.3, 1.05, 300)};
    request.start = FitStartFromCurves(request.curves);
    const FitResult refused = FitGenericModel(request);
    EXPECT_EQ(refused.status, FitStatus::SingleCurrent);
    EXPECT_NEAR(refused.singleCurrentA, 1.3, 1e-12);
    EXPECT_NE(refused.message.find("R and E0 cannot be told apart"), std::string::npos) << refused.message;

    request.fixed[4] = kR;
    const FitResult fitted = FitGenericModel(request);
    ASSERT_EQ(fitted.status, FitStatus::Fitted) << fitted.message;
    EXPECT_EQ(fitted.constants.r, kR);
    EXPECT_TRUE(fitted.given[4]);
    EXPECT_TRUE(std::isnan(fitted.standardError[4]));
    ExpectConstants(fitted.constants, 1e-6);
}

TEST(GenericModelFit, CurvesThatStopBeforeTheKneeCannotFixQ)
{
    FitRequest request;
    // A third of the capacity: the K*Q/(Q - it) term is all but flat there,
    // and Q trades against K and E0.
    request.curves = {Curve(1.3, 0.0, 300, 5e-4, 2.0), Curve(6.5, 0.0, 300, 5e-4, 2.0)};
    request.start = FitStartFromCurves(request.curves);
    const FitResult result = FitGenericModel(request);
    ASSERT_EQ(result.status, FitStatus::Undetermined) << result.message;
    EXPECT_NE(std::find(result.undetermined.begin(), result.undetermined.end(), 5), result.undetermined.end());
    EXPECT_NE(result.message.find("cannot fix"), std::string::npos) << result.message;
    EXPECT_NE(result.message.find("Q"), std::string::npos) << result.message;
}

TEST(GenericModelFit, TooFewPointsAreNoData)
{
    FitRequest request;
    request.curves = {Curve(1.3, 1.0, 4)};
    EXPECT_EQ(FitGenericModel(request).status, FitStatus::NoData);
    request.curves.clear();
    EXPECT_EQ(FitGenericModel(request).status, FitStatus::NoData);
}

TEST(MakeFitCurve, TheChargeIsTheCurrentIntegratedOverTimeOrTheFilesOwn)
{
    MeasuredCurve measured;
    measured.hasCurrent = true;
    measured.points.time = {0.0, 1800.0, 3600.0, 5400.0};
    measured.points.voltage = {1.3, 1.25, 1.2, 1.1};
    measured.points.current = {0.0, 2.0, 2.0, 1.0};
    FitCurve curve;
    std::string error;
    ASSERT_TRUE(MakeFitCurve(measured, "a.csv", &curve, &error)) << error;
    // Trapezoids by hand: (0 + 2)/2 * 0.5 h, 2 * 0.5 h, (2 + 1)/2 * 0.5 h.
    ASSERT_EQ(curve.chargeAh.size(), 4u);
    EXPECT_DOUBLE_EQ(curve.chargeAh[1], 0.5);
    EXPECT_DOUBLE_EQ(curve.chargeAh[2], 1.5);
    EXPECT_DOUBLE_EQ(curve.chargeAh[3], 2.25);
    EXPECT_EQ(curve.volts, measured.points.voltage);

    measured.hasTime = false;
    measured.points.time.assign(4, std::nan(""));
    measured.points.deliveredAh = {0.1, 0.6, 1.1, 1.6};
    ASSERT_TRUE(MakeFitCurve(measured, "b.csv", &curve, &error)) << error;
    EXPECT_DOUBLE_EQ(curve.chargeAh[3], 1.5) << "from the file's first line";

    measured.hasCurrent = false;
    EXPECT_FALSE(MakeFitCurve(measured, "c.csv", &curve, &error));
    EXPECT_NE(error.find("c.csv has no current column"), std::string::npos) << error;
}

} // namespace
