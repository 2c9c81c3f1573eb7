/*
 * Turns a measured CSV's header cells into column meanings and its data lines into cells and
 * numbers. ReadMeasuredColumn trims and lowercases a cell and first tries it as a bare charge
 * unit. Otherwise SplitNameAndUnit finds where the name ends, trying a slash, a comma, a closing
 * bracket and underscores in that order. QuantityNamed maps the name through a fixed table, and
 * UnitScale gives the factor to s, V, A or Ah for that quantity. SeparatorOf, SplitCells and
 * ReadMeasuredNumber serve data lines; no state is shared beyond the function-local tables.
 */
#include "MeasuredColumns.h"

#include "NumberText.h"

#include <algorithm>
#include <cctype>

namespace battsim {

namespace {

// Works byte by byte; the lambda takes unsigned char so bytes above 127 reach std::tolower as the
// non-negative values it requires, and the length never changes, which lets indices found in the
// lowered text be used on the original.
std::string Lower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
}

// The quantity a column's name (without its unit, lower case) stands for.
// Names of a charge are of the charge the cell delivered: "Charge Capacity"
// (a cycler's charge put into the cell) is none of them.
MeasuredQuantity QuantityNamed(std::string name)
{
    struct Name
    {
        const char* name;
        MeasuredQuantity quantity;
    };
    static const Name kNames[] = {
        {"time", MeasuredQuantity::Time},
        {"test time", MeasuredQuantity::Time},
        {"voltage", MeasuredQuantity::Voltage},
        {"current", MeasuredQuantity::Current},
        {"capacity", MeasuredQuantity::Charge},
        {"charge", MeasuredQuantity::Charge},
        {"discharged", MeasuredQuantity::Charge},
        {"discharge capacity", MeasuredQuantity::Charge},
        {"discharged capacity", MeasuredQuantity::Charge},
        {"discharging capacity", MeasuredQuantity::Charge},
        {"discharge charge", MeasuredQuantity::Charge},
        {"discharged charge", MeasuredQuantity::Charge},
        {"dchg. cap.", MeasuredQuantity::Charge},
        {"q discharge", MeasuredQuantity::Charge},
        {"run", MeasuredQuantity::Run},
    };
    // Underscores become blanks so machine names match the spaced table entries, and the trim
    // drops the blanks a split leaves: "Test Time / s" gives the name "test time ", which matches
    // "test time".
    std::replace(name.begin(), name.end(), '_', ' ');
    const std::string_view trimmed = TrimmedCell(name);
    for (const Name& known : kNames) {
        // Only whole, exact matches count, so "charge capacity" finds nothing and is Ignored.
        if (trimmed == known.name)
            return known.quantity;
    }
    return MeasuredQuantity::Ignored;
}

// `unit` must already be lower case, and the pair must match: "mv" is only a voltage unit, "h"
// only a time one. The scale converts to the base unit, e.g. a charge in "mah" gets 1e-3, so 2500
// reads as 2.5 Ah; an unknown or empty unit gives nullopt.
std::optional<double> UnitScale(MeasuredQuantity quantity, const std::string& unit)
{
    struct Unit
    {
        MeasuredQuantity quantity;
        const char* name;
        double scale;
    };
    using Q = MeasuredQuantity;
    static const Unit kUnits[] = {
        {Q::Time, "s", 1.0},           {Q::Time, "sec", 1.0},          {Q::Time, "second", 1.0},
        {Q::Time, "seconds", 1.0},     {Q::Time, "min", 60.0},         {Q::Time, "minute", 60.0},
        {Q::Time, "h", 3600.0},        {Q::Time, "hour", 3600.0},      {Q::Time, "hours", 3600.0},
        {Q::Voltage, "v", 1.0},        {Q::Voltage, "volt", 1.0},      {Q::Voltage, "mv", 1e-3},
        {Q::Current, "a", 1.0},        {Q::Current, "ampere", 1.0},    {Q::Current, "ma", 1e-3},
        {Q::Charge, "ah", 1.0},        {Q::Charge, "a.h", 1.0},        {Q::Charge, "ampere hour", 1.0},
        {Q::Charge, "ampere_hour", 1.0}, {Q::Charge, "amp-hr", 1.0},   {Q::Charge, "mah", 1e-3},
        {Q::Charge, "ma.h", 1e-3},     {Q::Charge, "milliampere_hour", 1e-3},
    };
    for (const Unit& known : kUnits) {
        if (known.quantity == quantity && unit == known.name)
            return known.scale;
    }
    return std::nullopt;
}

// Where a header cell's name ends and its unit lies (lower case text).
struct NameAndUnit
{
    // Index one past the name's end; the unit is [unitStart, unitEnd) in the same text.
    std::size_t nameLength;
    std::size_t unitStart;
    std::size_t unitEnd;
    // Set for the comma form and for underscore names whose unit is not spelt out.
    bool ownExport;
};

NameAndUnit SplitNameAndUnit(const std::string& text)
{
    // Default: the whole text is the name and the unit range is empty, which ReadMeasuredColumn
    // reports as "no unit" for a quantity it reads.
    NameAndUnit split{text.size(), text.size(), text.size(), false};
    // The last slash splits, so a name holding a slash elsewhere keeps it; a slash is tried before
    // a comma, a bracket or an underscore.
    if (const std::size_t slash = text.rfind('/'); slash != std::string::npos) {
        split.nameLength = slash;
        split.unitStart = slash + 1;
    } else if (const std::size_t comma = text.rfind(','); comma != std::string::npos) {
        // The plot's labels, "Time, h": battsim's own.
        split.nameLength = comma;
        split.unitStart = comma + 1;
        split.ownExport = true;
    } else if (!text.empty() && (text.back() == ')' || text.back() == ']')) {
        // The opening bracket must be the kind that matches the closing one; unitEnd stops before
        // the closing bracket, so "capacity [mah]" gives the unit "mah". Without an opening
        // bracket the default split stays.
        if (const std::size_t open = text.find_last_of(text.back() == ')' ? '(' : '['); open != std::string::npos) {
            split.nameLength = open;
            split.unitStart = open + 1;
            split.unitEnd = text.size() - 1;
        }
    } else {
        // quantity_unit. A unit of two words holds an underscore too
        // (discharging_capacity_ampere_hour): a name that ends before the
        // last underscore is taken only with a unit battsim knows, so that
        // current_limit_A stays a column of its own.
        const std::size_t lastUnderscore = text.rfind('_');
        // Tries underscores from the last backwards. "discharging_capacity_ampere_hour": the name
        // "discharging capacity ampere" is Ignored, then "discharging capacity" with the known
        // "ampere_hour" is taken. "current_limit_a": "current limit" is Ignored, and "current"
        // with "limit_a" is unknown, so the whole text stays the name and is Ignored. The `> 0`
        // stops before an empty name and before `underscore - 1` could wrap.
        for (std::size_t underscore = lastUnderscore; underscore != std::string::npos && underscore > 0;
             underscore = text.rfind('_', underscore - 1)) {
            const MeasuredQuantity quantity = QuantityNamed(text.substr(0, underscore));
            if (quantity == MeasuredQuantity::Ignored
                || (underscore != lastUnderscore && !UnitScale(quantity, text.substr(underscore + 1))))
                continue;
            split.nameLength = underscore;
            split.unitStart = underscore + 1;
            // The Battery Data Format's machine names spell their units out.
            const std::string spelt = text.substr(split.unitStart);
            // Only the spelt-out units mark a file that counts discharge as negative; "voltage_v"
            // or "time_h" count as battsim's own.
            split.ownExport = spelt != "second" && spelt != "volt" && spelt != "ampere" && spelt != "ampere_hour";
            break;
        }
    }
    return split;
}

} // namespace

bool ReadMeasuredColumn(std::string_view cell, MeasuredColumn* column, std::string* error)
{
    // The original case is kept for messages and for the unit quoted in them.
    const std::string original(TrimmedCell(cell));
    const std::string text = Lower(original);
    *column = MeasuredColumn{};
    // A column named by its unit alone ("Ah", "mAh", "Amp-hr") is a charge.
    if (const std::optional<double> scale = UnitScale(MeasuredQuantity::Charge, text)) {
        column->quantity = MeasuredQuantity::Charge;
        column->scale = *scale;
        return true;
    }
    const NameAndUnit split = SplitNameAndUnit(text);
    column->quantity = QuantityNamed(text.substr(0, split.nameLength));
    column->ownExport = split.ownExport;
    // These quantities need no unit, so scale stays 1 and no error is possible.
    if (column->quantity == MeasuredQuantity::Ignored || column->quantity == MeasuredQuantity::Run)
        return true;
    // Sliced from the original by indices found in the lowered text, which match because Lower
    // keeps the length; the unit is trimmed before it is looked up.
    const std::string unit(
        TrimmedCell(std::string_view(original).substr(split.unitStart, split.unitEnd - split.unitStart)));
    const std::optional<double> scale = UnitScale(column->quantity, Lower(unit));
    // On failure `column->quantity` stays set, so a caller can tell a charge column with a bad
    // unit from others.
    if (!scale) {
        *error = unit.empty() ? "The column \"" + original + "\" has no unit: name it as \"Voltage / V\" or voltage_V do."
                              : "The column \"" + original + "\" has a unit battsim does not know (" + unit
                + "): times are read in s, min or h, voltages in V or mV, currents in A or mA, and the discharged "
                  "charge in Ah or mAh.";
        return false;
    }
    column->scale = *scale;
    return true;
}

// Only a trailing '\r' is dropped, which removes the rest of a CRLF line end; a leading one stays.
std::string_view TrimmedCell(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Quotes toggle a flag, so a semicolon inside quotes does not count; a line with no semicolon
// outside them is taken as comma-separated, even if it holds no comma.
char SeparatorOf(std::string_view line)
{
    bool quoted = false;
    for (const char c : line) {
        if (c == '"')
            quoted = !quoted;
        else if (c == ';' && !quoted)
            return ';';
    }
    return ',';
}

std::vector<std::string> SplitCells(std::string_view line, char separator)
{
    // Starts with one empty cell: an empty line gives one empty cell, and n separators give n + 1
    // cells.
    std::vector<std::string> cells(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            // Inside quotes, a doubled quote adds one quote and skips the second ("a""b" gives
            // a"b); any other quote only toggles the flag and is not kept.
            if (quoted && i + 1 < line.size() && line[i + 1] == '"')
                cells.back() += line[++i];
            else
                quoted = !quoted;
        } else if (c == separator && !quoted) {
            cells.emplace_back();
        } else {
            cells.back() += c;
        }
    }
    // Trimming after joining also removes blanks that stood inside quotes at a cell's edges.
    for (std::string& cell : cells)
        cell = std::string(TrimmedCell(cell));
    return cells;
}

std::optional<double> ReadMeasuredNumber(const std::string& cell, char separator)
{
    // With a comma separator an unquoted comma cannot reach a cell, so the text is parsed as is.
    if (separator != ';')
        return ParseDecimal(cell);
    std::string pointed = cell;
    // Every comma becomes a point, so "3,75" parses as 3.75.
    std::replace(pointed.begin(), pointed.end(), ',', '.');
    return ParseDecimal(pointed);
}

} // namespace battsim
