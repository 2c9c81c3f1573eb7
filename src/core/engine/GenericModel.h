#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace battsim {

// The generic battery model in its 2007 closed form (O. Tremblay,
// L.-A. Dessaint, A.-I. Dekkiche, IEEE VPPC 2007), as the NiMH sample uses it:
//   E = E0 - K*Q/(Q - it) + A*exp(-B*it)   no-load voltage, a function of the
//                                          charge taken it [Ah] only
//   V = E - R*i                            terminal voltage, i > 0 on discharge
// The same equations hold while the cell charges (i < 0, it falls): E stays
// continuous when the current changes sign, V steps by R times the change.
struct GenericConstants
{
    double e0 = 0.0; // V
    double k = 0.0;  // V (the 2007 form's polarisation voltage)
    double a = 0.0;  // V
    double b = 0.0;  // 1/Ah
    double r = 0.0;  // ohm
    double q = 0.0;  // Ah, maximum capacity

    // In the order E0, K, A, B, R, Q (the order of kConstantNames).
    std::array<double, 6> Values() const { return {e0, k, a, b, r, q}; }
    static GenericConstants FromValues(const std::array<double, 6>& values);
};

// The constants' names as they are printed and written: E0, K, A, B, R, Q.
constexpr std::array<std::string_view, 6> kConstantNames{"E0", "K", "A", "B", "R", "Q"};
// Their units, in the same order.
constexpr std::array<std::string_view, 6> kConstantUnits{"V", "V", "V", "1/Ah", "ohm", "Ah"};

// No-load voltage after `chargeAh` was taken (needs chargeAh < Q).
double NoLoadVoltage(const GenericConstants& constants, double chargeAh);

// Terminal voltage after `chargeAh` was taken, at `currentA` (> 0 discharging).
double TerminalVoltage(const GenericConstants& constants, double chargeAh, double currentA);

// Three points of a datasheet discharge curve at one current, and the
// cell's resistance and maximum capacity.
struct DatasheetPoints
{
    double q = 0.0;     // maximum capacity, Ah
    double vfull = 0.0; // fully charged voltage, V
    double vexp = 0.0;  // end of the exponential zone: voltage, V
    double qexp = 0.0;  //   and charge taken, Ah
    double vnom = 0.0;  // end of the nominal zone: voltage, V
    double qnom = 0.0;  //   and charge taken, Ah
    double r = 0.0;     // internal resistance, ohm
    double i = 0.0;     // the current of the datasheet curve, A
};

// The closed-form extraction of the 2007 paper:
//   A = Vfull - Vexp, B = 3/Qexp,
//   K = (Vfull - Vnom + A*(exp(-B*Qnom) - 1))*(Q - Qnom)/Qnom,
//   E0 = Vfull + K + R*i - A.
// nullopt with `refusal` (a sentence naming the values) for points that
// cannot make a cell: a value that is no number above 0, Vfull <= Vexp,
// Vexp <= Vnom, Qexp >= Qnom, Qnom >= Q, or a constant that comes out
// negative.
std::optional<GenericConstants> ExtractConstants(const DatasheetPoints& points, std::string* refusal);

// How far the model's curve at the datasheet current passes from each of
// the three points, model minus datasheet, V. The closed form meets Vfull
// and Vnom exactly and misses Vexp by A*exp(-3) - K*Qexp/(Q - Qexp).
struct DatasheetMisses
{
    double full = 0.0;
    double exp = 0.0;
    double nom = 0.0;
};
DatasheetMisses MissesOf(const GenericConstants& constants, const DatasheetPoints& points);

// The model's discharge curve at a constant current from full until the
// voltage falls to `stopVolts` or the charge taken nears Q, in `count`
// points evenly spaced in charge (at least 2); charge in Ah, voltage in V.
struct ChargeCurve
{
    std::vector<double> chargeAh;
    std::vector<double> volts;
};
ChargeCurve DischargeCurve(const GenericConstants& constants, double currentA, double stopVolts,
                           std::size_t count = 400);

// The charge taken when the terminal voltage at a constant current first
// falls to `volts`, found by bisection; nullopt when it never does before
// the cell is empty (or is below it from the start).
std::optional<double> ChargeAtVoltage(const GenericConstants& constants, double currentA, double volts);

// A ready starting point: the datasheet points of a published cell of one
// chemistry, with the catalogue values battsim proposes for it.
struct ChemistryPreset
{
    std::string_view key;    // lead-acid, li-ion, nimh, nicd
    std::string_view name;   // "Lead-acid", ...
    std::string_view source; // the cell and its datasheet
    DatasheetPoints points;
    double emin = 0.0;       // proposed cut-off, V
    double emax = 0.0;       // proposed highest voltage, V
    double irat = 0.0;       // proposed rated current, A
    double capacity = 0.0;   // proposed rated capacity, Ah
    double selfDischarge = 0.0; // typical self-discharge at 20 degC, per 30 days (see kSelfDischargeMonth)
};

// Self-discharge is a rate: the share of its present charge a cell at rest
// loses per kSelfDischargeMonth, its charge decaying as
// exp(-rate*t/kSelfDischargeMonth). A rate of 0.2 thus loses 18.1 % over
// the first 30 days. The circuit's parameter SDRATE holds it.
constexpr double kSelfDischargeMonth = 30.0 * 86400.0; // s

// The self-discharge proposed for a cell whose chemistry is not known: the
// NiMH sample cell's, whose circuit every built cell has.
constexpr double kSampleSelfDischarge = 0.2;

const std::vector<ChemistryPreset>& ChemistryPresets();

// The preset with this key, or nullptr.
const ChemistryPreset* FindChemistry(std::string_view key);

} // namespace battsim
