#pragma once

#include "GenericModel.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace battsim {

struct MeasuredCurve;

// One measured curve as the fit sees it: per point the charge taken since
// the first point (Ah), the current (A, > 0 discharging) and the voltage.
struct FitCurve
{
    std::string name;
    std::vector<double> chargeAh;
    std::vector<double> currentA;
    std::vector<double> volts;
};

// The fit's points of a measured curve: the charge taken is the file's own
// discharged charge when it gives one, else the current integrated over
// time from the first point (trapezoids). False with `error` when the curve
// has no current, or fewer than 3 points.
bool MakeFitCurve(const MeasuredCurve& measured, const std::string& name, FitCurve* curve, std::string* error);

// A starting point read off the curves themselves: the datasheet
// extraction of three points of the curve at the lowest current (its first
// point, 15 % and 85 % of its charge), Q 5 % beyond the largest charge
// taken, R a hundredth of the first voltage per ampere. For a fit without a
// chemistry's values.
GenericConstants FitStartFromCurves(const std::vector<FitCurve>& curves);

// What a fit starts from and what it may change.
struct FitRequest
{
    std::vector<FitCurve> curves;
    GenericConstants start;
    // A constant given (in the order E0, K, A, B, R, Q) is held at that value.
    std::array<std::optional<double>, 6> fixed;
};

enum class FitStatus {
    Fitted,       // every free constant is fixed by the data
    SingleCurrent, // all curves at one current and R not given: R and E0 cannot be told apart
    Undetermined, // the data cannot fix a constant (see `undetermined`)
    NotConverged, // no step lowers the error any more and none reached a minimum
    NoData,       // no curve, or fewer points than free constants
};

struct FitResult
{
    FitStatus status = FitStatus::NoData;
    GenericConstants constants;
    // The standard error of each constant (same order); NaN for a constant
    // that was given.
    std::array<double, 6> standardError{};
    std::array<bool, 6> given{};
    // The constants whose relative standard error exceeds kMostRelativeError
    // (or that the data leave free altogether), in the order E0 ... Q.
    std::vector<int> undetermined;
    std::vector<double> rmsVolts; // per curve, in the order of the request
    int iterations = 0;
    double singleCurrentA = 0.0;  // SingleCurrent: the one current
    std::string message;          // a sentence for the user when not Fitted
};

// A constant with a larger relative standard error is not taken as fitted.
constexpr double kMostRelativeError = 0.10;

// Least squares over every point of every curve at once (Levenberg-Marquardt
// on the 2007 closed form; see GenericModel.h), from `request.start`.
// Q stays above the largest charge taken, B above 0.
FitResult FitGenericModel(const FitRequest& request);

} // namespace battsim
