/*
 * Produces the texts that record how a model was built, and the catalogue values proposed for a
 * new model. DatasheetOrigin and FitOrigin each fill a BuildOrigin: a one-line description and the
 * comment lines for the parameter file. The datasheet text ends with DescribeMisses, applied to
 * the misses MissesOf computes from the extracted constants. The proposal functions share
 * ProposedEmax and otherwise draw on the datasheet points, a chemistry preset or the measured
 * voltages.
 */
#include "BuildOrigin.h"

#include "NumberText.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace battsim {

namespace {

std::string Number(double value)
{
    // Every number in the origin texts passes through here, so all of them show six significant
    // digits.
    return FormatG(value, 6);
}

std::string MilliVolts(double volts)
{
    // Converts volts to millivolts with two decimals, so a miss of 0.00274 V reads "2.74 mV".
    return FormatFixed(volts * 1e3, 2) + " mV";
}

double MeanCurrent(const FitCurve& curve)
{
    double sum = 0.0;
    for (const double current : curve.currentA)
        sum += current;
    // Plain mean of the samples, not weighted by time; an empty curve gives 0 instead of dividing
    // by zero.
    return curve.currentA.empty() ? 0.0 : sum / static_cast<double>(curve.currentA.size());
}

// "meets Vfull" within a hundredth of a millivolt, else how far above or below.
std::string PassesPoint(double miss, const char* point)
{
    // 5e-6 V is half the 0.01 mV step that the two-decimal text shows, so a miss that would print
    // as "0.00 mV" reads "meets" instead.
    if (std::abs(miss) < 5e-6)
        return std::string("meets ") + point;
    // The miss is the model's voltage minus the datasheet's (see MissesOf), so a positive miss is
    // "above": -0.00274 gives "passes 2.74 mV below Vexp".
    return "passes " + FormatFixed(std::abs(miss) * 1e3, 2) + " mV " + (miss > 0 ? "above " : "below ") + point;
}

} // namespace

std::string DescribeMisses(const DatasheetMisses& misses)
{
    const std::string full = PassesPoint(misses.full, "Vfull");
    const std::string nom = PassesPoint(misses.nom, "Vnom");
    const std::string exp = PassesPoint(misses.exp, "Vexp");
    // Tests the phrases by their prefix, so the same 5e-6 threshold decides; only when Vfull and
    // Vnom are both met is the Vexp phrase given alone.
    if (full.rfind("meets", 0) == 0 && nom.rfind("meets", 0) == 0)
        return "The curve meets Vfull and Vnom and " + exp + ".";
    return "The curve " + full + ", " + exp + " and " + nom + ".";
}

BuildOrigin DatasheetOrigin(const DatasheetPoints& p, const GenericConstants& constants)
{
    BuildOrigin origin;
    origin.description = "Built by battsim from datasheet points (Q " + Number(p.q) + " Ah, Vfull " + Number(p.vfull)
        + " V, Vexp " + Number(p.vexp) + " V at " + Number(p.qexp) + " Ah, Vnom " + Number(p.vnom) + " V at "
        + Number(p.qnom) + " Ah, R " + Number(p.r) + " ohm, at " + Number(p.i)
        + " A) - generic battery model, 2007 closed form";
    // The last line is computed from `constants` against the points, so it reports how the curve
    // of these constants passes them.
    origin.lines = {
        "Built from the points of a datasheet discharge curve at " + Number(p.i) + " A:",
        "  maximum capacity         Q     = " + Number(p.q) + " Ah",
        "  fully charged voltage    Vfull = " + Number(p.vfull) + " V",
        "  end of exponential zone  Vexp  = " + Number(p.vexp) + " V at Qexp = " + Number(p.qexp) + " Ah",
        "  end of nominal zone      Vnom  = " + Number(p.vnom) + " V at Qnom = " + Number(p.qnom) + " Ah",
        "  internal resistance      R     = " + Number(p.r) + " ohm",
        "Constants from the closed-form extraction: A = Vfull - Vexp, B = 3/Qexp,",
        "K = (Vfull - Vnom + A*(exp(-B*Qnom) - 1))*(Q - Qnom)/Qnom, E0 = Vfull + K + R*i - A.",
        DescribeMisses(MissesOf(constants, p)),
    };
    return origin;
}

BuildOrigin FitOrigin(const FitRequest& request, const FitResult& result)
{
    BuildOrigin origin;
    std::string curves;
    origin.lines.push_back("Fitted by least squares to " + std::to_string(request.curves.size())
                           + (request.curves.size() == 1 ? " measured curve:" : " measured curves:"));
    for (std::size_t n = 0; n < request.curves.size(); ++n) {
        const FitCurve& curve = request.curves[n];
        // A curve with no rms in the result gets NaN here, rather than an index past rmsVolts.
        const double rms = n < result.rmsVolts.size() ? result.rmsVolts[n] : std::nan("");
        const std::string line = curve.name + " at " + Number(MeanCurrent(curve)) + " A, " + std::to_string(curve.volts.size())
            + " points, rms error " + MilliVolts(rms);
        origin.lines.push_back("  " + line);
        // Collects the same per-curve lines, joined by "; ", for the one-line description built
        // after the loop.
        curves += (n > 0 ? "; " : "") + line;
    }
    const auto values = result.constants.Values();
    // Values(), kConstantNames, kConstantUnits, given and standardError are all indexed by the
    // same k, so all of them must list the constants in one order.
    for (std::size_t k = 0; k < values.size(); ++k) {
        const std::string name(kConstantNames[k]);
        const std::string unit(kConstantUnits[k]);
        origin.lines.push_back("  " + name + " = " + Number(values[k]) + " " + unit
                               + (result.given[k] ? " (given)" : " +- " + FormatG(result.standardError[k], 2) + " " + unit));
    }
    origin.description = "Fitted by battsim to measured curves (" + curves + ") - generic battery model, 2007 closed form";
    return origin;
}

double ProposedEmax(const GenericConstants& constants)
{
    // Rounds up to a multiple of 0.05 V: 4.2137 V gives 84.274 steps, ceil 85, so 4.25 V; the 1e-9
    // stops a product a hair above a whole step from going up one more.
    return std::ceil(NoLoadVoltage(constants, 0.0) * 20.0 - 1e-9) / 20.0;
}

double ProposedEmin(const DatasheetPoints& points)
{
    // 85 % of Vnom, rounded to 0.01 V: a Vnom of 1.18 gives 100.3, rounded to 100, so 1.00 V.
    return std::round(points.vnom * 85.0) / 100.0;
}

ProposedEntry ProposedDatasheetEntry(const DatasheetPoints& points, const GenericConstants& constants)
{
    // The values follow ProposedEntry's field order: emin, emax, irat, capacityAh, selfDischarge.
    return {ProposedEmin(points), ProposedEmax(constants), points.i, std::nullopt, kSampleSelfDischarge};
}

ProposedEntry ProposedChemistryEntry(const ChemistryPreset& chemistry)
{
    return {chemistry.emin, chemistry.emax, chemistry.irat, chemistry.capacity, chemistry.selfDischarge};
}

ProposedEntry ProposedFitEntry(const FitRequest& request, const FitResult& result, const ChemistryPreset* chemistry)
{
    // A chemistry supplies every value, including EMAX, in place of the fitted ones.
    if (chemistry)
        return ProposedChemistryEntry(*chemistry);
    double lowest = HUGE_VAL;
    for (const FitCurve& curve : request.curves) {
        for (const double volts : curve.volts)
            lowest = std::min(lowest, volts);
    }
    // Rounds Q to 3 significant digits by formatting it and parsing it back (2.3347 becomes 2.33);
    // if parsing fails, the unrounded Q is used.
    const double irat = ParseDecimal(FormatG(result.constants.q, 3)).value_or(result.constants.q);
    return {std::round(lowest * 100.0) / 100.0, ProposedEmax(result.constants), irat, std::nullopt,
            kSampleSelfDischarge};
}

} // namespace battsim
