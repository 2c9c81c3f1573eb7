#pragma once

#include <string>

namespace battsim {

// What the test circuit does to the cell during a study run.
enum class LoadKind {
    Current,    // A drawn from the cell
    Power,      // W drawn from the cell
    Resistance, // ohm across the cell terminals
};

struct StudyLoad
{
    LoadKind kind = LoadKind::Current;
    double value = 0.0;
};

// The unit of a load's value ("A", "W", "ohm").
const char* LoadUnit(LoadKind kind);

// The netlist cards that put the load between node `aa` (the cell's
// positive terminal, behind the current sense) and ground. The current and
// the power ramp in over the first second; the power source divides by
// max(v(aa), floorVolts) so that it never divides by zero.
std::string LoadCards(const StudyLoad& load, double floorVolts);

// A number as the netlist writes it: enough digits to read back the same.
std::string SpiceNumber(double value);

} // namespace battsim
