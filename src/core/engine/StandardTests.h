#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace battsim {

class CBatteryModel;
struct ProtocolStepFigures;

// The standard tests of a cell, each written as a protocol that the Load
// sequence window runs (so it is shown, can be saved and run again), and
// each reading its own figures from that run's steps. Every test starts
// the same way: the cell emptied at a low current down to EMIN, an hour's
// rest, then the chemistry's charge. "Full" is the end of that charge.

// How a chemistry is charged: a constant current up to a voltage that is
// then held until the current falls to a taper (lithium-ion, lead-acid),
// or a constant current for a time (nickel cells, whose full no-load
// voltage may lie below EMAX, so that a held EMAX would never taper).
enum class ChargeMethod
{
    CurrentThenVoltage,
    CurrentForTime,
};

struct ChargeSettings
{
    ChargeMethod method = ChargeMethod::CurrentThenVoltage;
    double amps = 0.0;      // the constant current
    double holdVolts = 0.0; // CurrentThenVoltage: the voltage reached and held
    double taperAmps = 0.0; // CurrentThenVoltage: the hold ends below this current
    double hours = 0.0;     // CurrentForTime: how long the current flows
};

// The chemistry as the entry's name and description say it, by the words
// engineers write for it ("NiMH", "Ni-Cd", "lead-acid", "Li-ion", ...).
enum class CellChemistry
{
    Lithium,
    LeadAcid,
    Nickel,
    Unknown,
};
CellChemistry GuessChemistry(const CBatteryModel& model);

// The chemistry's usual charge at the entry's 1C (OneCAmps): nickel C/10
// for 16 hours; lead-acid C/5 to EMAX, held until C/50; lithium and an
// unknown chemistry C/2 to EMAX, held until C/20.
ChargeSettings ProposedCharge(const CBatteryModel& model);

// The test being set up, with every value the protocol is written from.
struct StandardTestSettings
{
    enum class Kind
    {
        Charge,
        Retention,
        Power,
    };
    Kind kind = Kind::Charge;
    ChargeSettings charge;
    double emptyVolts = 0.0;     // EMIN: where the discharges end
    double fullVolts = 0.0;      // EMAX: the charge pulses' ceiling for the pulse power
    double dischargeAmps = 0.0;  // Charge, Retention: the current that empties the cell
    double restDays = 0.0;       // Retention: the rest at open circuit, fully charged
    double ratedAh = 0.0;        // Power: the capacity the state of charge is counted in
    double socStepPercent = 0.0; // Power: the step between two pulse sets
    double dischargePulseAmps = 0.0;
    double chargePulseAmps = 0.0;
    double betweenAmps = 0.0; // Power: the current that takes the cell to the next step
};

// The test's values proposed from the entry: its EMIN and EMAX, the
// charge ProposedCharge gives, the emptying current C/5, 28 days of rest,
// and for the pulses the rated capacity (CAPACITY, else IRAT for an hour)
// in steps of 10 %, a 1C discharge pulse, a 0.75C charge pulse and C/3
// between the steps.
StandardTestSettings ProposedStandardTest(StandardTestSettings::Kind kind, const CBatteryModel& model);

// Why the test cannot be written from `settings` (a current, voltage or
// time that is not a number above 0, a hold at or below EMIN, a state of
// charge step that does not divide 100 % into whole steps of 1 % to 50 %),
// in a sentence; empty when it can.
std::string StandardTestRefusal(const StandardTestSettings& settings);

// The test's protocol text; empty when StandardTestRefusal refuses it.
std::string StandardTestText(const StandardTestSettings& settings);

// The output step a test runs at, in seconds: 10 s for charge retention,
// whose rest lasts days (its steps still end where their condition comes,
// not at a point), 1 s for the others; the pulses of the pulse test write
// a point at least every second whatever the step.
double StandardTestOutputStep(StandardTestSettings::Kind kind);

// The test's name as the Standard menu gives it ("Charge retention").
std::string StandardTestName(StandardTestSettings::Kind kind);

// The Charge test's figures: the charge the emptying took out of the cell
// and what the charge put back, in Ah, and how long the charge took.
struct ChargeTestFigures
{
    double takenAh = 0.0;
    double putBackAh = 0.0;
    double chargeHours = 0.0;
};

// Charge retention: the capacity of a discharge right after the charge,
// and of the same discharge after the days at rest.
struct RetentionFigures
{
    double referenceAh = 0.0;
    double retainedAh = 0.0;
};

// One pulse set of the pulse power test. The state of charge is that of
// the start of the discharge pulse: 100 % less the net charge taken out
// since full, in % of the rated capacity. A resistance is the voltage's
// step from the end of the rest before the pulse, over the pulse's current,
// at the pulse's first point and at its end; a pulse that stopped at its
// voltage limit or did not run has no figure at its end. The pulse powers
// are the usual ones of hybrid pulse power characterisation: what the cell
// gives on discharge with its voltage pulled down to EMIN, EMIN * (OCV -
// EMIN) / R, and takes on charge up to EMAX, EMAX * (EMAX - OCV) / R, at
// the 10 s resistances and the voltages before each pulse (none below 0).
struct PulseFigures
{
    double socPercent = 0.0;
    double restVolts = 0.0;       // before the discharge pulse
    double chargeRestVolts = 0.0; // before the charge pulse
    std::optional<double> dischargeFirstOhms;
    std::optional<double> dischargeEndOhms;
    std::optional<double> chargeFirstOhms;
    std::optional<double> chargeEndOhms;
    std::optional<double> dischargeWatts;
    std::optional<double> chargeWatts;
};

// A standard test's result: the figures its kind gives, and a sentence that
// says them.
struct StandardTestResult
{
    std::optional<ChargeTestFigures> charge;
    std::optional<RetentionFigures> retention;
    std::vector<PulseFigures> pulses;
    std::string summary;
};

// Reads the test's figures from the steps of its run (every expanded step,
// in order, as CProtocolTally gives them), none when the steps are not
// those the test's text runs (a text changed since). A run that ended
// early gives the figures of what finished: no charge figures unless the
// emptying and the whole charge ran, no retention unless both discharges
// did, the pulse sets that ran.
std::optional<StandardTestResult> ReadStandardTest(const StandardTestSettings& settings,
                                                   const std::vector<ProtocolStepFigures>& steps);

} // namespace battsim
