/*
 * Fits the six generic-model constants to measured discharge or charge curves by damped least
 * squares over every point of every curve at once. MakeFitCurve turns each measured curve into
 * per-point charge, current and voltage, and FitStartFromCurves can propose a starting point from
 * those curves. FitGenericModel holds the given constants at their values and refuses one-current
 * data while R and E0 are both free. It then alternates CFitProblem::Evaluate and DampedStep,
 * raising or lowering the damping, and after convergence SetStandardErrors judges every free
 * constant. CFitProblem keeps a reference to the request, so the request must outlive it.
 */
#include "GenericModelFit.h"

#include "MeasuredCurve.h"
#include "NumberText.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace battsim {

// The curve is reset before any check, so on failure it holds only its name.
bool MakeFitCurve(const MeasuredCurve& measured, const std::string& name, FitCurve* curve, std::string* error)
{
    const RunSeries& points = measured.points;
    *curve = FitCurve{};
    curve->name = name;
    if (!measured.hasCurrent) {
        *error = name + " has no current column: the fit needs the current of every point.";
        return false;
    }
    const std::size_t count = points.voltage.size();
    if (count < 3) {
        *error = name + " has fewer than 3 points.";
        return false;
    }
    // The file's discharged charge is used when there is no time column, or when it has one value
    // per point. Otherwise the charge is integrated from the current.
    const bool fromFile = !measured.hasTime || points.deliveredAh.size() == count;
    double charge = 0.0;
    // Charge is relative to the first point, so every curve starts at 0 Ah. In the trapezoid case,
    // 2 A and 2 A half an hour apart add 0.5*(2+2)*1800/3600 = 1 Ah.
    for (std::size_t n = 0; n < count; ++n) {
        if (fromFile)
            charge = points.deliveredAh[n] - points.deliveredAh[0];
        else if (n > 0)
            charge += 0.5 * (points.current[n] + points.current[n - 1]) * (points.time[n] - points.time[n - 1]) / 3600.0;
        curve->chargeAh.push_back(charge);
        curve->currentA.push_back(points.current[n]);
        curve->volts.push_back(points.voltage[n]);
    }
    return true;
}

namespace {

// The voltage of the curve where the charge taken first reaches `charge`.
double VoltsAtCharge(const FitCurve& curve, double charge)
{
    // A linear scan for the first point at or beyond `charge`. When the curve never gets that far,
    // its last voltage stands in, so the curve must not be empty.
    for (std::size_t n = 0; n < curve.chargeAh.size(); ++n) {
        if (curve.chargeAh[n] >= charge)
            return curve.volts[n];
    }
    return curve.volts.back();
}

} // namespace

GenericConstants FitStartFromCurves(const std::vector<FitCurve>& curves)
{
    const FitCurve* lowest = nullptr;
    double mostCharge = 0.0;
    const auto meanCurrent = [](const FitCurve& curve) {
        double sum = 0.0;
        for (const double current : curve.currentA)
            sum += current;
        return curve.currentA.empty() ? 0.0 : sum / static_cast<double>(curve.currentA.size());
    };
    for (const FitCurve& curve : curves) {
        if (curve.volts.empty())
            continue;
        // Curves with no points are skipped, so they can neither be the lowest nor raise the
        // largest charge.
        mostCharge = std::max(mostCharge, *std::max_element(curve.chargeAh.begin(), curve.chargeAh.end()));
        if (!lowest || meanCurrent(curve) < meanCurrent(*lowest))
            lowest = &curve;
    }
    // Without a usable curve, or with no positive charge (NaN included), the start is all zeros.
    if (!lowest || !(mostCharge > 0))
        return {};
    const double end = lowest->chargeAh.back();
    DatasheetPoints points;
    points.q = mostCharge * 1.05;
    points.vfull = lowest->volts.front();
    points.qexp = 0.15 * end;
    points.vexp = VoltsAtCharge(*lowest, points.qexp);
    points.qnom = 0.85 * end;
    points.vnom = VoltsAtCharge(*lowest, points.qnom);
    // The current is kept above 0, since the extraction refuses any value that is not above 0.
    points.i = std::max(meanCurrent(*lowest), 1e-6);
    points.r = 0.01 * points.vfull;
    std::string refusal;
    if (const auto constants = ExtractConstants(points, &refusal))
        return *constants;
    // A curve too flat for the extraction: a plain start of the same size.
    return {points.vfull, 0.01 * points.vfull, 0.05 * points.vfull, 3.0 / std::max(points.qexp, 1e-9), points.r,
            points.q};
}

namespace {

// Indices into Values, in the order of GenericConstants::Values and kConstantNames.
constexpr int kConstants = 6;
constexpr int kE0 = 0, kK = 1, kA = 2, kB = 3, kR = 4, kQ = 5;
using Values = std::array<double, kConstants>;

// The model's voltage at one point and its derivatives by E0, K, A, B, R, Q.
double ModelAt(const Values& p, double x, double i, Values* gradient)
{
    // `left` is Q minus the charge taken, which Allowed keeps above 0. The derivatives follow from
    // E0 - K*Q/left + A*exp(-B*x) - R*i: by K it is -Q/left, by B it is -A*x*exp(-B*x), by R it is
    // -i, and by Q it is K*x/left^2.
    const double left = p[kQ] - x;
    const double decay = std::exp(-p[kB] * x);
    if (gradient)
        *gradient = {1.0, -p[kQ] / left, decay, -p[kA] * x * decay, -i, p[kK] * x / (left * left)};
    return p[kE0] - p[kK] * p[kQ] / left + p[kA] * decay - p[kR] * i;
}

// The sum of squared residuals, the normal matrix and the gradient over the
// free constants (the others' rows and columns stay 0).
struct Normal
{
    // `sum` is the sum of squared residuals, `matrix` is J^T J and `gradient` is J^T times the
    // residuals, with J the model's derivatives at each point. `points` counts every point.
    double sum = 0.0;
    std::array<Values, kConstants> matrix{};
    Values gradient{};
    std::size_t points = 0;
};

// Holds which constants are free and the largest charge taken over all points. Evaluate and
// RmsPerCurve read the curves through the stored request reference.
class CFitProblem final
{
public:
    explicit CFitProblem(const FitRequest& request)
        : m_request(request)
    {
        for (int k = 0; k < kConstants; ++k)
            m_free[k] = !request.fixed[k].has_value();
        for (const FitCurve& curve : request.curves) {
            for (std::size_t n = 0; n < curve.volts.size(); ++n)
                m_mostCharge = std::max(m_mostCharge, curve.chargeAh[n]);
        }
    }

    bool Free(int k) const { return m_free[k]; }
    int FreeCount() const { return static_cast<int>(std::count(m_free.begin(), m_free.end(), true)); }

    // Q above every charge taken, B above 0, every value finite.
    bool Allowed(const Values& p) const
    {
        for (const double value : p) {
            if (!std::isfinite(value))
                return false;
        }
        // Q must exceed the largest charge by a relative margin, so Q - it stays positive at every
        // point and K*Q/(Q - it) stays finite.
        return p[kQ] > m_mostCharge * (1.0 + 1e-9) && p[kQ] > 0 && p[kB] > 0;
    }

    // Only the lower triangle is summed inside the loop and then mirrored. The rows and columns of
    // given constants stay 0, which InvertScaled and DampedStep rely on.
    Normal Evaluate(const Values& p) const
    {
        Normal normal;
        Values row{};
        for (const FitCurve& curve : m_request.curves) {
            for (std::size_t n = 0; n < curve.volts.size(); ++n) {
                const double residual = ModelAt(p, curve.chargeAh[n], curve.currentA[n], &row) - curve.volts[n];
                normal.sum += residual * residual;
                ++normal.points;
                for (int a = 0; a < kConstants; ++a) {
                    if (!m_free[a])
                        continue;
                    normal.gradient[a] += row[a] * residual;
                    for (int b = 0; b <= a; ++b) {
                        if (m_free[b])
                            normal.matrix[a][b] += row[a] * row[b];
                    }
                }
            }
        }
        for (int a = 0; a < kConstants; ++a) {
            for (int b = a + 1; b < kConstants; ++b)
                normal.matrix[a][b] = normal.matrix[b][a];
        }
        return normal;
    }

    double MostCharge() const { return m_mostCharge; }

    // One RMS residual per curve, in request order; an empty curve gets 0.
    std::vector<double> RmsPerCurve(const Values& p) const
    {
        std::vector<double> rms;
        for (const FitCurve& curve : m_request.curves) {
            double sum = 0.0;
            for (std::size_t n = 0; n < curve.volts.size(); ++n) {
                const double residual = ModelAt(p, curve.chargeAh[n], curve.currentA[n], nullptr) - curve.volts[n];
                sum += residual * residual;
            }
            rms.push_back(curve.volts.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(curve.volts.size())));
        }
        return rms;
    }

private:
    const FitRequest& m_request;
    std::array<bool, kConstants> m_free{};
    double m_mostCharge = 0.0;
};

// Inverts the free part of a symmetric matrix scaled to unit diagonal,
// Gauss-Jordan with pivoting on the diagonal. A pivot that falls below
// `tiny` marks its constant as left free by the data (`singular`), and the
// elimination goes on without it.
std::array<Values, kConstants> InvertScaled(const std::array<Values, kConstants>& matrix,
                                            const std::array<bool, kConstants>& use, std::array<bool, kConstants>* singular)
{
    // `done` marks the constants already eliminated. The rows of unused constants keep zeros in
    // `inverse`.
    std::array<Values, kConstants> a = matrix;
    std::array<Values, kConstants> inverse{};
    std::array<bool, kConstants> done{};
    for (int k = 0; k < kConstants; ++k)
        inverse[k][k] = use[k] ? 1.0 : 0.0;
    *singular = {};
    for (int step = 0; step < kConstants; ++step) {
        int pivot = -1;
        for (int k = 0; k < kConstants; ++k) {
            // The remaining diagonal entry of largest magnitude is the pivot.
            if (use[k] && !done[k] && !(*singular)[k] && (pivot < 0 || std::abs(a[k][k]) > std::abs(a[pivot][pivot])))
                pivot = k;
        }
        if (pivot < 0)
            break;
        // Since the pivot is the largest remaining diagonal, a pivot at or below 1e-12 (or NaN)
        // means every constant not yet eliminated is too small as well. All of them are marked
        // singular and the elimination stops.
        if (!(std::abs(a[pivot][pivot]) > 1e-12)) {
            for (int k = 0; k < kConstants; ++k) {
                if (use[k] && !done[k])
                    (*singular)[k] = true;
            }
            break;
        }
        done[pivot] = true;
        const double scale = 1.0 / a[pivot][pivot];
        for (int c = 0; c < kConstants; ++c) {
            a[pivot][c] *= scale;
            inverse[pivot][c] *= scale;
        }
        // Gauss-Jordan clears the pivot column in every other used row, above and below it, so
        // `inverse` ends up as the inverse on the used constants.
        for (int r = 0; r < kConstants; ++r) {
            if (r == pivot || !use[r])
                continue;
            const double factor = a[r][pivot];
            for (int c = 0; c < kConstants; ++c) {
                a[r][c] -= factor * a[pivot][c];
                inverse[r][c] -= factor * inverse[pivot][c];
            }
        }
    }
    return inverse;
}

// Solves (N + lambda*diag(N)) delta = -g over the free constants.
std::optional<Values> DampedStep(const Normal& normal, const std::array<bool, kConstants>& use, double lambda)
{
    // Scaling N by the square roots of its diagonal gives a unit diagonal, so adding lambda there
    // solves N + lambda*diag(N) in the original units. A zero diagonal keeps a scale of 1. With
    // lambda = 1e-3, each scaled diagonal is 1.001.
    std::array<Values, kConstants> scaled{};
    Values diagonal{};
    for (int k = 0; k < kConstants; ++k)
        diagonal[k] = use[k] && normal.matrix[k][k] > 0 ? std::sqrt(normal.matrix[k][k]) : 1.0;
    for (int a = 0; a < kConstants; ++a) {
        for (int b = 0; b < kConstants; ++b)
            scaled[a][b] = use[a] && use[b] ? normal.matrix[a][b] / (diagonal[a] * diagonal[b]) : 0.0;
        if (use[a])
            scaled[a][a] += lambda;
    }
    std::array<bool, kConstants> singular{};
    const auto inverse = InvertScaled(scaled, use, &singular);
    Values step{};
    for (int a = 0; a < kConstants; ++a) {
        // Any singular constant rejects the whole step, and the caller then raises lambda.
        if (singular[a])
            return std::nullopt;
        for (int b = 0; b < kConstants; ++b)
            step[a] -= inverse[a][b] * normal.gradient[b] / diagonal[b];
        step[a] /= diagonal[a];
    }
    return step;
}

// The largest cosine between the residuals and a free constant's column:
// 0 at a minimum.
double GradientCosine(const Normal& normal, const std::array<bool, kConstants>& use)
{
    double most = 0.0;
    for (int k = 0; k < kConstants; ++k) {
        // The cosine is |J_k . r| / (|J_k| |r|). It is 0 when the fit is exact (sum 0) or when no
        // free constant has a column.
        if (use[k] && normal.matrix[k][k] > 0 && normal.sum > 0)
            most = std::max(most, std::abs(normal.gradient[k]) / std::sqrt(normal.matrix[k][k] * normal.sum));
    }
    return most;
}

// Joins the names with ", " and " and " before the last: {1, 4} gives "K and R", and {0, 1, 4}
// gives "E0, K and R".
std::string ConstantList(const std::vector<int>& constants)
{
    std::string list;
    for (std::size_t n = 0; n < constants.size(); ++n) {
        if (n > 0)
            list += n + 1 == constants.size() ? " and " : ", ";
        list += kConstantNames[static_cast<std::size_t>(constants[n])];
    }
    return list;
}

// The single current of all the curves, when the currents are all within
// 1 % of one another; nullopt otherwise. The points before the first
// hundredth of a curve's charge do not count: a test's rest and the rise
// of its current at the start do not make a curve at a second current.
std::optional<double> SingleCurrent(const std::vector<FitCurve>& curves)
{
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (const FitCurve& curve : curves) {
        if (curve.chargeAh.empty())
            continue;
        const double most = *std::max_element(curve.chargeAh.begin(), curve.chargeAh.end());
        for (std::size_t n = 0; n < curve.currentA.size(); ++n) {
            // Points below 1 % of the curve's largest charge are skipped.
            if (curve.chargeAh[n] < 0.01 * most)
                continue;
            low = std::min(low, curve.currentA[n]);
            high = std::max(high, curve.currentA[n]);
        }
    }
    // With no counted point, high stays -inf below low and the result is nullopt, as it is for
    // NaN. For example, 1.000 A and 1.005 A differ by 0.005, which is within 0.01*1.005, so the
    // single current is 1.0025 A.
    if (!(high >= low) || high - low > 0.01 * std::max(std::abs(high), std::abs(low)))
        return std::nullopt;
    return 0.5 * (low + high);
}

void SetStandardErrors(const CFitProblem& problem, const Normal& normal, const Values& p, FitResult* result)
{
    std::array<bool, kConstants> use{};
    Values diagonal{};
    std::array<Values, kConstants> scaled{};
    for (int k = 0; k < kConstants; ++k) {
        use[k] = problem.Free(k);
        // A free constant whose column is all zero cannot be estimated. It is named undetermined
        // at once and left out of the inversion.
        diagonal[k] = use[k] && normal.matrix[k][k] > 0 ? std::sqrt(normal.matrix[k][k]) : 1.0;
        if (use[k] && !(normal.matrix[k][k] > 0))
            use[k] = false, result->undetermined.push_back(k);
    }
    for (int a = 0; a < kConstants; ++a) {
        for (int b = 0; b < kConstants; ++b)
            scaled[a][b] = use[a] && use[b] ? normal.matrix[a][b] / (diagonal[a] * diagonal[b]) : 0.0;
    }
    std::array<bool, kConstants> singular{};
    // The inversion is undamped (lambda 0), applied to the normal matrix at the converged point.
    const auto inverse = InvertScaled(scaled, use, &singular);
    const int freedom = static_cast<int>(normal.points) - problem.FreeCount();
    // Residual variance is SSR/(points - free constants). With no degrees of freedom it is
    // infinite, which makes every free constant undetermined.
    const double variance = freedom > 0 ? normal.sum / freedom : std::numeric_limits<double>::infinity();
    for (int k = 0; k < kConstants; ++k) {
        if (!problem.Free(k)) {
            result->standardError[k] = std::nan("");
            continue;
        }
        const bool free = !use[k] || singular[k];
        // Dividing by diagonal[k] undoes the scaling. A constant the inversion left singular gets
        // an infinite error.
        result->standardError[k] = free ? std::numeric_limits<double>::infinity()
                                        : std::sqrt(variance * inverse[k][k]) / diagonal[k];
        const bool alreadyNamed = std::find(result->undetermined.begin(), result->undetermined.end(), k)
            != result->undetermined.end();
        // The negated test also catches infinity and NaN. For example, Q = 2.5 Ah with a standard
        // error of 0.3 Ah exceeds 0.25 and is named undetermined.
        if (!alreadyNamed && !(result->standardError[k] <= kMostRelativeError * std::abs(p[k])))
            result->undetermined.push_back(k);
    }
    // Constants named at the zero-diagonal check come first, so sorting restores the order E0 ...
    // Q.
    std::sort(result->undetermined.begin(), result->undetermined.end());
}

} // namespace

FitResult FitGenericModel(const FitRequest& request)
{
    FitResult result;
    const CFitProblem problem(request);
    for (int k = 0; k < kConstants; ++k)
        result.given[k] = !problem.Free(k);
    Values p = request.start.Values();
    for (int k = 0; k < kConstants; ++k) {
        if (request.fixed[k])
            p[k] = *request.fixed[k];
    }
    // Set before any early return, so a refused fit still reports its starting constants.
    result.constants = GenericConstants::FromValues(p);
    std::size_t points = 0;
    for (const FitCurve& curve : request.curves)
        points += curve.volts.size();
    // The status stays NoData here.
    if (request.curves.empty() || points <= static_cast<std::size_t>(problem.FreeCount())) {
        result.message = "There are too few measured points to fit the model.";
        return result;
    }
    if (problem.Free(kR) && problem.Free(kE0)) {
        if (const auto single = SingleCurrent(request.curves)) {
            result.status = FitStatus::SingleCurrent;
            result.singleCurrentA = *single;
            result.message = "Every curve is at one current (" + FormatG(*single, 4)
                + " A): R and E0 cannot be told apart, only E0 - R*I is fixed. Give R, or add a curve at another current.";
            return result;
        }
    }
    // A free Q that is not clearly above the largest charge is moved 5 % above it.
    if (problem.Free(kQ) && !(p[kQ] > problem.MostCharge() * 1.001))
        p[kQ] = problem.MostCharge() * 1.05;
    // This catches a given Q too low, B at or below 0, or a non-finite start.
    if (!problem.Allowed(p)) {
        result.status = FitStatus::NotConverged;
        result.message = "The starting point of the fit is no cell: Q must exceed the largest charge taken ("
            + FormatG(problem.MostCharge(), 6) + " Ah) and B must be above 0.";
        return result;
    }
    std::array<bool, kConstants> use{};
    for (int k = 0; k < kConstants; ++k)
        use[k] = problem.Free(k);
    Normal normal = problem.Evaluate(p);
    double lambda = 1e-3;
    bool converged = false;
    constexpr int kMostIterations = 2000;
    int iteration = 0;
    for (; iteration < kMostIterations && !converged; ++iteration) {
        const auto step = DampedStep(normal, use, lambda);
        Values next = p;
        if (step) {
            for (int k = 0; k < kConstants; ++k)
                next[k] += (*step)[k];
        }
        // A rejected or disallowed step is never evaluated.
        const Normal trial = step && problem.Allowed(next) ? problem.Evaluate(next) : Normal{};
        // A step that leaves the error equal is still accepted.
        if (step && problem.Allowed(next) && std::isfinite(trial.sum) && trial.sum <= normal.sum) {
            const double drop = normal.sum - trial.sum;
            double largest = 0.0;
            for (int k = 0; k < kConstants; ++k)
                largest = std::max(largest, std::abs((*step)[k]) / std::max(std::abs(p[k]), 1e-300));
            p = next;
            normal = trial;
            // After an accepted step lambda falls tenfold, but not below 1e-12. The fit has
            // converged when the drop is negligible, the step is negligible, or the fit is exact.
            lambda = std::max(lambda / 10.0, 1e-12);
            converged = drop <= 1e-15 * normal.sum || largest < 1e-12 || normal.sum == 0.0;
        } else {
            // Each rejected step raises lambda tenfold. From 1e-3, about fifteen rejections in a
            // row pass 1e12.
            lambda *= 10.0;
            // No step lowers the error: a minimum when the residuals are
            // square to every free column.
            if (lambda > 1e12) {
                converged = GradientCosine(normal, use) < 1e-4;
                break;
            }
        }
    }
    result.iterations = iteration;
    result.constants = GenericConstants::FromValues(p);
    result.rmsVolts = problem.RmsPerCurve(p);
    if (!converged) {
        result.status = FitStatus::NotConverged;
        result.message = "The fit did not converge after " + std::to_string(iteration)
            + " steps. Start it from another chemistry's values, or give a constant you know.";
        return result;
    }
    // Standard errors are computed only for a converged fit, from the normal matrix at the final
    // point.
    SetStandardErrors(problem, normal, p, &result);
    if (!result.undetermined.empty()) {
        result.status = FitStatus::Undetermined;
        result.message = "The curves cannot fix " + ConstantList(result.undetermined)
            + " (a standard error above 10 % of the value): give "
            + (result.undetermined.size() == 1 ? "it" : "them") + ", or add curves that show "
            + (result.undetermined.size() == 1 ? "its" : "their") + " effect.";
        return result;
    }
    result.status = FitStatus::Fitted;
    return result;
}

} // namespace battsim
