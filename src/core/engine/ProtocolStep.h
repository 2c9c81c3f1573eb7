#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace battsim {

// What a step of a test protocol does to the cell.
enum class ProtocolAction {
    Discharge, // at a current, a power or a resistance
    Charge,    // at a current or a power
    Hold,      // at a voltage
    Rest,      // no current
};

// The kind of a value as it was written. Milli-units are brought to their
// unit (500 mA is 0.5 Amps); a C-rate is a multiple of the cell's 1C
// current, known only when the protocol is resolved for a cell.
enum class ProtocolUnit {
    Amps,
    CRate,
    Watts,
    Ohms,
    Volts,
};

struct ProtocolQuantity
{
    double value = 0.0; // above 0: the direction is the action's
    ProtocolUnit unit = ProtocolUnit::Amps;
};

// One step of a protocol as written: "Discharge at 1C for 2 hours or until
// 3.0 V (10 seconds period)".
struct ProtocolStep
{
    ProtocolAction action = ProtocolAction::Rest;
    // What the step holds: a current, power or resistance for Discharge, a
    // current or power for Charge, a voltage for Hold; none for Rest.
    std::optional<ProtocolQuantity> source;
    // "for DURATION", in seconds.
    std::optional<double> durationSeconds;
    // "until CONDITION": a voltage for Discharge (the step ends when the
    // voltage falls to it) and Charge (when it rises to it), a current in
    // Amps or as a C-rate for Hold (when the magnitude of the current falls
    // to it). Rest has none.
    std::optional<ProtocolQuantity> condition;
    // "(N UNIT period)": the longest time between two points of the step.
    std::optional<double> periodSeconds;
    int line = 0;     // from 1
    std::string text; // as written, trimmed, without its comment
};

// The largest value a step takes in its unit (A, multiples of 1C, W, ohm,
// V), as a study's values; the longest step and period (10000 hours) and
// the shortest period (1 microsecond), as a study's run and step.
double ProtocolMaxValue();
double ProtocolMaxSeconds();
double ProtocolMinPeriodSeconds();

// Reads one step's text (trimmed, without a comment):
//
//   Discharge at VALUE END     VALUE: 2 A, 500 mA, 1C, 0.5 C, C/5, 3 W,
//                              800 mW, 4 Ohm, 500 mOhm
//   Charge at VALUE END        VALUE: a current or a power
//   Hold at VOLTAGE END        VOLTAGE: 4.2 V, 4200 mV
//   Rest for DURATION
//
// END is "for DURATION", "until CONDITION" or "for DURATION or until
// CONDITION"; DURATION a number and s, sec, second(s), min, minute(s), h,
// hour(s) or day(s). A step may end with "(DURATION period)". Words and
// units are read in any letter case, with any blanks between them (3.0V,
// 3.0 V). False with `problem` quoting the part at fault and saying what
// was expected there ("\"until 3.0\" — a voltage needs a unit (V or mV)");
// `step` is then left as it was. The step's line is the caller's to set.
bool ParseProtocolStep(std::string_view text, ProtocolStep* step, std::string* problem);

// Whether a line's first word starts a step (Discharge, Charge, Hold or
// Rest), in any letter case.
bool StartsProtocolStep(std::string_view text);

} // namespace battsim
