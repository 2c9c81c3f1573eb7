#pragma once

#include <optional>
#include <string>

namespace battsim {

class CIniFile;

// The optional keys of a catalogue entry that the studies use beside the
// eight fields every entry has: the rated capacity (Ah, 1C is this per hour),
// the cell's mass (kg, for figures per kilogram) and the simulator's
// compatibility mode for the model's text. Absent or unusable values are
// empty.
struct CModelExtras
{
    std::optional<double> capacityAh; // CAPACITY, positive
    std::optional<double> massKg;     // MASS, positive
    std::string compat;               // COMPAT

    bool operator==(const CModelExtras&) const = default;

    // Reads the keys of one section; a number that is not a positive finite
    // number is left empty.
    static CModelExtras ReadFromProfile(const CIniFile& file, const std::string& section);
};

} // namespace battsim
