#pragma once

#include <string>

namespace battsim {

// What the test circuit does to the cell during a study run.
enum class LoadKind {
    Current,    // A drawn from the cell
    Power,      // W drawn from the cell
    Resistance, // ohm across the cell terminals
    Voltage,    // V the cell's terminals are held at (through kHoldOhms); the
                // current is whatever flows, positive while the cell discharges
};

// The resistance through which a held voltage holds the cell: small beside
// any cell's own (a tenth of a milliohm), so that the terminals sit within
// a few tenths of a millivolt of the held voltage at a few amperes.
inline constexpr double kHoldOhms = 1e-4;

struct StudyLoad
{
    LoadKind kind = LoadKind::Current;
    double value = 0.0;
};

// The unit of a load's value ("A", "W", "ohm", "V").
const char* LoadUnit(LoadKind kind);

// The netlist cards that put the load between node `aa` (the cell's
// positive terminal, behind the current sense) and ground. The current and
// the power ramp in over the first second; the power source divides by
// max(v(aa), floorVolts) so that it never divides by zero. A held voltage
// draws (v(aa) - V)/kHoldOhms from the start.
std::string LoadCards(const StudyLoad& load, double floorVolts);

// A number as the netlist writes it: enough digits to read back the same.
std::string SpiceNumber(double value);

// The shortest text that reads back to exactly the same double, in any
// locale (std::to_chars).
std::string ExactNumber(double value);

} // namespace battsim
