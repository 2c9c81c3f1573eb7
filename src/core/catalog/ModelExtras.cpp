/*
 * Parses, checks and writes the optional CAPACITY, MASS and COMPAT keys of one catalogue section.
 * ReadFromProfile keeps a usable positive number in the optional. When a key holds text that is
 * not one, it keeps that text instead, so WriteToProfile can put it back unchanged and
 * UnreadRefusal can name it. WriteToProfile removes the keys that are empty, which keeps one
 * entry's values out of a section it moves into. CompatRefusal checks the COMPAT text on its own.
 */
#include "ModelExtras.h"

#include "IniFile.h"
#include "NumberText.h"

#include <tuple>
#include <utility>

namespace battsim {

namespace {

// A positive decimal number, blanks around it allowed; hexadecimal, "inf"
// and "nan" are no numbers here.
std::optional<double> PositiveNumber(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    const auto first = text->find_first_not_of(" \t");
    // A value of blanks alone gives no number; ReadFromProfile then keeps its raw text as unread.
    if (first == std::string::npos)
        return std::nullopt;
    const auto last = text->find_last_not_of(" \t");
    // Blanks are trimmed at both ends before parsing: "  2.5 " gives first 2, last 4 and passes
    // "2.5".
    const auto value = ParseDecimal(std::string_view(*text).substr(first, last + 1 - first));
    // The negated comparison turns away zero, negatives and NaN alike.
    if (!value || !(*value > 0.0))
        return std::nullopt;
    return value;
}

} // namespace

std::string CompatRefusal(const std::string& compat)
{
    if (compat.empty())
        return {};
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    // The first character must be a letter and the length at most kCompatMaxLength; letters or
    // digits may follow. "spice3" passes, while "3x" and "lt-a" do not.
    bool word = letter(compat.front()) && compat.size() <= kCompatMaxLength;
    for (const char c : compat)
        word = word && (letter(c) || (c >= '0' && c <= '9'));
    if (word)
        return {};
    return "The compatibility setting \"" + compat + "\" is not one of the simulator's modes: it must be a short word "
        "of letters (at most " + std::to_string(kCompatMaxLength) + " characters), such as lt, ps or lta, or empty "
        "for the simulator's own behaviour.";
}

CModelExtras CModelExtras::ReadFromProfile(const CIniFile& file, const std::string& section)
{
    CModelExtras extras;
    const std::optional<std::string> capacity = file.Value(section, "CAPACITY");
    const std::optional<std::string> mass = file.Value(section, "MASS");
    extras.capacityAh = PositiveNumber(capacity);
    extras.massKg = PositiveNumber(mass);
    // An empty value leaves the unread text empty, so "CAPACITY=" counts as absent rather than
    // unreadable.
    if (!extras.capacityAh && capacity)
        extras.capacityUnread = *capacity;
    if (!extras.massKg && mass)
        extras.massUnread = *mass;
    extras.compat = file.Value(section, "COMPAT").value_or(std::string());
    return extras;
}

std::string CModelExtras::UnreadRefusal(const std::string& modelName) const
{
    // CAPACITY is reported before MASS, one problem at a time.
    if (!capacityUnread.empty())
        return "The model \"" + modelName + "\" has CAPACITY=" + capacityUnread + ", which is not a positive "
            "number of ampere-hours, so its 1C current cannot be worked out. Correct the catalogue entry, or remove "
            "the key to take 1C from the rated current.";
    if (!massUnread.empty())
        return "The model \"" + modelName + "\" has MASS=" + massUnread + ", which is not a positive number of "
            "kilograms, so its figures per kilogram cannot be worked out. Correct the catalogue entry, or remove "
            "the key.";
    return {};
}

} // namespace battsim

namespace battsim {

void CModelExtras::WriteToProfile(CIniFile& file, const std::string& section) const
{
    const std::tuple<const char*, const std::optional<double>*, const std::string*> numbers[] = {
        {"CAPACITY", &capacityAh, &capacityUnread}, {"MASS", &massKg, &massUnread}};
    for (const auto& [key, value, unread] : numbers) {
        // A parsed number is written before any unread text is considered.
        if (*value)
            file.SetValue(section, key, FormatExact(**value));
        else if (!unread->empty())
            file.SetValue(section, key, *unread);
        else
            file.RemoveKey(section, key);
    }
    // An empty COMPAT is removed rather than written empty.
    if (compat.empty())
        file.RemoveKey(section, "COMPAT");
    else
        file.SetValue(section, "COMPAT", compat);
}

} // namespace battsim
