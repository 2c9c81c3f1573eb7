#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace battsim {

class CIniFile;

// The optional keys of a catalogue entry that the studies use beside the
// eight fields every entry has: the rated capacity (Ah, 1C is this per hour),
// the cell's mass (kg, for figures per kilogram) and the simulator's
// compatibility mode for the model's text. Absent or unusable values are
// empty.
// The longest COMPAT value taken; ngspice's modes are short words.
inline constexpr std::size_t kCompatMaxLength = 16;

// Why `compat` cannot be handed to the simulator as its compatibility mode
// (a word of letters, digits allowed after the first, as "lta" or
// "spice3"), or "" when it can. Empty is fine: the simulator's default.
std::string CompatRefusal(const std::string& compat);

struct CModelExtras
{
    std::optional<double> capacityAh; // CAPACITY, positive
    std::optional<double> massKg;     // MASS, positive
    std::string compat;               // COMPAT
    // The text of a CAPACITY or MASS key that holds no usable number, kept
    // so that a save writes it back as it was; empty otherwise.
    std::string capacityUnread;
    std::string massUnread;

    bool operator==(const CModelExtras&) const = default;

    // Reads the keys of one section; a number that is not a positive
    // decimal number (see ParseDecimal) is left empty, its text kept.
    static CModelExtras ReadFromProfile(const CIniFile& file, const std::string& section);

    // Writes the keys that hold a value (or an unusable text as it was read)
    // into one section and removes those that are empty, so that a section taken over from another entry keeps
    // none of that entry's values. Numbers are written so that they read
    // back to the same double.
    void WriteToProfile(CIniFile& file, const std::string& section) const;

    bool Empty() const { return *this == CModelExtras{}; }

    // Why a study of the model `modelName` cannot use these keys, or "" when
    // it can: a CAPACITY or MASS that holds text but no positive decimal
    // number would otherwise be taken as absent (1C from IRAT, no figures
    // per kilogram) without a word.
    std::string UnreadRefusal(const std::string& modelName) const;
};

} // namespace battsim
