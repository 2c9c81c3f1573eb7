#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace battsim {

// The quantities a measured data file's columns hold, as far as battsim
// reads them.
enum class MeasuredQuantity { Ignored, Time, Voltage, Current, Charge, Run };

// What one header cell of a measured data file names.
struct MeasuredColumn
{
    MeasuredQuantity quantity = MeasuredQuantity::Ignored;
    double scale = 1.0;     // to s, V, A or Ah
    bool ownExport = false; // battsim's own names: a discharge current is positive
};

// Reads a header cell ("Quantity / Unit", "Quantity, Unit", "Quantity
// (Unit)", "Quantity [Unit]", quantity_unit, or a bare charge unit such as
// "Ah"). False with `error` (a sentence naming the column) for a quantity
// battsim reads whose unit it does not know or that has none; `column`
// then still says which quantity the cell names.
bool ReadMeasuredColumn(std::string_view cell, MeasuredColumn* column, std::string* error);

// The cell without the blanks (spaces, tabs, a carriage return) around it.
std::string_view TrimmedCell(std::string_view text);

// The separator a line uses: a semicolon when it has one outside quotes,
// else a comma.
char SeparatorOf(std::string_view line);

// The cells of a line, split at `separator` outside double quotes (a
// doubled quote in a quoted cell is one quote), each trimmed.
std::vector<std::string> SplitCells(std::string_view line, char separator);

// A cell as a decimal number; with semicolons as the separator, a decimal
// comma is read too. Empty when the cell is no plain decimal number.
std::optional<double> ReadMeasuredNumber(const std::string& cell, char separator);

} // namespace battsim
