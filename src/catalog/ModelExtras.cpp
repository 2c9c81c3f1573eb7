/*
 * Reads the optional CAPACITY, MASS and COMPAT keys of a catalogue section; a missing COMPAT
 * becomes an empty text.
 */
#include "ModelExtras.h"

#include "IniFile.h"
#include "NumberText.h"

#include <cmath>

namespace battsim {

namespace {

std::optional<double> PositiveNumber(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    std::size_t consumed = 0;
    const double value = StrtodC(text->c_str(), &consumed);
    // The number is refused when nothing converts, when anything other than blanks follows it, or
    // when it is not finite or not above zero (!(value > 0.0) also refuses NaN); "2.5 " passes,
    // "2.5 Ah" does not.
    if (consumed == 0 || text->find_first_not_of(" \t", consumed) != std::string::npos || !std::isfinite(value)
        || !(value > 0.0))
        return std::nullopt;
    return value;
}

} // namespace

CModelExtras CModelExtras::ReadFromProfile(const CIniFile& file, const std::string& section)
{
    CModelExtras extras;
    extras.capacityAh = PositiveNumber(file.Value(section, "CAPACITY"));
    extras.massKg = PositiveNumber(file.Value(section, "MASS"));
    extras.compat = file.Value(section, "COMPAT").value_or(std::string());
    return extras;
}

} // namespace battsim
