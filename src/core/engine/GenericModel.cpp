#include "GenericModel.h"

#include "NumberText.h"

#include <algorithm>
#include <cmath>

namespace battsim {

GenericConstants GenericConstants::FromValues(const std::array<double, 6>& values)
{
    return {values[0], values[1], values[2], values[3], values[4], values[5]};
}

double NoLoadVoltage(const GenericConstants& c, double chargeAh)
{
    return c.e0 - c.k * c.q / (c.q - chargeAh) + c.a * std::exp(-c.b * chargeAh);
}

double TerminalVoltage(const GenericConstants& c, double chargeAh, double currentA)
{
    return NoLoadVoltage(c, chargeAh) - c.r * currentA;
}

namespace {

std::string Volts(double value)
{
    return FormatG(value, 6) + " V";
}

std::string AmpHours(double value)
{
    return FormatG(value, 6) + " Ah";
}

// The first input that is not a number above 0, named, or "".
std::string NonPositiveInput(const DatasheetPoints& p)
{
    const struct
    {
        const char* name;
        double value;
        const char* unit;
    } inputs[] = {
        {"The maximum capacity Q", p.q, " Ah"},     {"The fully charged voltage Vfull", p.vfull, " V"},
        {"The voltage Vexp", p.vexp, " V"},         {"The charge Qexp", p.qexp, " Ah"},
        {"The voltage Vnom", p.vnom, " V"},         {"The charge Qnom", p.qnom, " Ah"},
        {"The internal resistance R", p.r, " ohm"}, {"The current of the curve", p.i, " A"},
    };
    for (const auto& input : inputs) {
        if (!(std::isfinite(input.value) && input.value > 0))
            return std::string(input.name) + " is " + FormatG(input.value, 6) + input.unit
                + ": it must be a number above 0.";
    }
    return {};
}

// Why the points cannot make a cell, before any constant is worked out.
std::string PointsRefusal(const DatasheetPoints& p)
{
    if (std::string refusal = NonPositiveInput(p); !refusal.empty())
        return refusal;
    if (p.vfull <= p.vexp)
        return "Vfull (" + Volts(p.vfull) + ") must be above Vexp (" + Volts(p.vexp)
            + "): the voltage falls along the exponential zone.";
    if (p.vexp <= p.vnom)
        return "Vexp (" + Volts(p.vexp) + ") must be above Vnom (" + Volts(p.vnom)
            + "): the voltage falls along the nominal zone.";
    if (p.qexp >= p.qnom)
        return "Qexp (" + AmpHours(p.qexp) + ") must be below Qnom (" + AmpHours(p.qnom)
            + "): the exponential zone ends before the nominal zone.";
    if (p.qnom >= p.q)
        return "Qnom (" + AmpHours(p.qnom) + ") must be below the maximum capacity Q (" + AmpHours(p.q) + ").";
    return {};
}

} // namespace

std::optional<GenericConstants> ExtractConstants(const DatasheetPoints& p, std::string* refusal)
{
    if (*refusal = PointsRefusal(p); !refusal->empty())
        return std::nullopt;
    GenericConstants c;
    c.q = p.q;
    c.r = p.r;
    c.a = p.vfull - p.vexp;
    c.b = 3.0 / p.qexp;
    c.k = (p.vfull - p.vnom + c.a * (std::exp(-c.b * p.qnom) - 1.0)) * (p.q - p.qnom) / p.qnom;
    c.e0 = p.vfull + c.k + p.r * p.i - c.a;
    // With the points in order, K and E0 come out above 0; values at the
    // edge of the double's range may still round them away.
    if (!(c.k > 0)) {
        *refusal = "These points give a negative polarisation constant K (" + FormatG(c.k, 4)
            + " V): the voltage falls less from Vfull to Vnom than the exponential zone alone explains. "
              "Check Vnom and Qnom against the curve.";
        return std::nullopt;
    }
    if (!(c.e0 > 0)) {
        *refusal = "These points give a constant voltage E0 of " + Volts(c.e0) + ", not above 0.";
        return std::nullopt;
    }
    return c;
}

DatasheetMisses MissesOf(const GenericConstants& c, const DatasheetPoints& p)
{
    return {TerminalVoltage(c, 0.0, p.i) - p.vfull, TerminalVoltage(c, p.qexp, p.i) - p.vexp,
            TerminalVoltage(c, p.qnom, p.i) - p.vnom};
}

namespace {

// The charge beyond which the curves stop: the cell is then all but empty
// (the circuit's own floor starts there too).
double LastCharge(const GenericConstants& c)
{
    return c.q * (1.0 - 1e-3);
}

} // namespace

std::optional<double> ChargeAtVoltage(const GenericConstants& c, double currentA, double volts)
{
    double low = 0.0;
    double high = LastCharge(c);
    if (!(TerminalVoltage(c, low, currentA) > volts) || TerminalVoltage(c, high, currentA) > volts)
        return std::nullopt;
    // The voltage may rise through the exponential zone's end only when A*B
    // is small next to K; bisection finds a crossing in any case.
    for (int step = 0; step < 200 && high - low > 1e-12 * c.q; ++step) {
        const double middle = 0.5 * (low + high);
        (TerminalVoltage(c, middle, currentA) > volts ? low : high) = middle;
    }
    return 0.5 * (low + high);
}

ChargeCurve DischargeCurve(const GenericConstants& c, double currentA, double stopVolts, std::size_t count)
{
    count = std::max<std::size_t>(count, 2);
    const double end = ChargeAtVoltage(c, currentA, stopVolts).value_or(LastCharge(c));
    ChargeCurve curve;
    curve.chargeAh.reserve(count);
    curve.volts.reserve(count);
    for (std::size_t n = 0; n < count; ++n) {
        const double charge = end * static_cast<double>(n) / static_cast<double>(count - 1);
        curve.chargeAh.push_back(charge);
        curve.volts.push_back(TerminalVoltage(c, charge, currentA));
    }
    return curve;
}

const std::vector<ChemistryPreset>& ChemistryPresets()
{
    // Datasheet points of four published cells, as tabulated for them with
    // this model by the ns-3 simulator's GenericBatteryModel presets
    // (Tokushima University, 2023); the sources name each cell's datasheet.
    // IRAT is the 1C current, except for lead-acid, rated at its 20 h current.
    // The self-discharge rates are figures typical of each chemistry at
    // 20 degC (D. Linden and T. B. Reddy, Handbook of Batteries, 3rd ed.,
    // 2002, the chapters of the four chemistries): a few per cent a month
    // for valve-regulated lead-acid and lithium-ion, 15 to 20 % in the first
    // month for standard sealed nickel-metal hydride, somewhat less for
    // sealed nickel-cadmium.
    static const std::vector<ChemistryPreset> presets = {
        {"lead-acid", "Lead-acid",
         "CSB GP1272 F2, 12 V 7.2 Ah valve-regulated lead-acid battery (CSB Battery datasheet), curve at 0.36 A (20 h rate)",
         {7.2, 12.8, 12.5, 2.0, 11.5, 4.5, 0.056, 0.36}, 10.5, 13.0, 0.36, 7.2, 0.03},
        {"li-ion", "Li-ion",
         "Panasonic CGR18650DA, 3.6 V 2.45 Ah cylindrical lithium-ion cell (Panasonic datasheet), curve at 0.466 A (0.2C)",
         {2.33, 4.17, 3.714, 1.74, 3.57, 2.14, 0.083, 0.466}, 3.0, 4.25, 2.25, 2.25, 0.02},
        {"nimh", "NiMH",
         "Panasonic HHR650D, 1.2 V 6.5 Ah D-size nickel-metal hydride cell (Panasonic datasheet), curve at 1.3 A (0.2C)",
         {7.0, 1.39, 1.28, 1.3, 1.18, 6.25, 0.0046, 1.3}, 1.0, 1.4, 6.5, 6.5, 0.2},
        {"nicd", "NiCd",
         "Panasonic N-700AAC, 1.2 V 700 mAh AA-size nickel-cadmium cell (Panasonic datasheet), curve at 0.7 A (1C)",
         {0.79, 1.38, 1.25, 0.24, 1.17, 0.60, 0.016, 0.7}, 1.0, 1.4, 0.7, 0.7, 0.15},
    };
    return presets;
}

const ChemistryPreset* FindChemistry(std::string_view key)
{
    for (const ChemistryPreset& preset : ChemistryPresets()) {
        if (preset.key == key)
            return &preset;
    }
    return nullptr;
}

} // namespace battsim
