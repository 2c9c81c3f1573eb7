#pragma once

#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace battsim {

// One data line's values: time (s), voltage (V), current (A, positive while
// the cell delivers) and discharged charge (Ah); NaN for a quantity the file
// has no column of.
struct MeasuredRow
{
    double seconds = std::nan("");
    double volts = 0.0;
    double amps = std::nan("");
    double ah = std::nan("");
};

// Reads the lines of a measured data file one after the other: first the
// line that says what the columns are, then the data lines, each one taken
// or skipped with the reason.
class CMeasuredLines final
{
public:
    // `flipCurrent`: every current read is negated after its column's
    // convention.
    explicit CMeasuredLines(bool flipCurrent);

    // The file's first line that is neither blank nor a comment: a header
    // naming the columns, or, when its cells are numbers, the first data
    // line of a file without one (time, voltage and, when it has a third
    // cell, current, in that order; the current positive while the cell
    // delivers). False with `error` when a header names no voltage column,
    // neither a time nor a charge column, or a unit battsim does not know.
    bool ReadFirst(std::string_view line, std::string* error);
    // The first line is data, to be read with ReadRow as well.
    bool FirstIsData() const { return m_bPositional; }

    enum class Read { Taken, Skipped, OtherRun };

    // A data line. Skipped with `why`, the reason as it follows "Line 7: "
    // ("the voltage \"abc\" is not a finite number."): too few cells, a cell
    // that is not a finite number, a time that does not increase or, in a
    // file without time, a charge that decreases. OtherRun: a study's
    // curves.csv has come to its second run.
    Read ReadRow(std::string_view line, MeasuredRow* row, std::string* why);

    bool HasTime() const { return m_time.has_value(); }
    bool HasCurrent() const { return m_amps.has_value(); }
    bool HasCharge() const { return m_charge.has_value(); }
    // The file writes a discharge current as negative.
    bool DischargeNegative() const { return m_amps && m_bOwnCurrent == m_bFlipCurrent; }
    std::string RunRead() const { return m_runRead.value_or(std::string()); }

private:
    bool ReadHeader(std::string_view line, std::string* error);
    void TakePositional(std::size_t cells);
    // The cell at `index` as a finite number times `scale`; false with `why`.
    bool CellNumber(const std::string& cell, const char* what, double scale, double* value, std::string* why) const;
    bool InOrder(const MeasuredRow& row, std::string* why) const;

    bool m_bFlipCurrent;
    bool m_bPositional = false;
    char m_separator = ',';
    std::optional<std::size_t> m_time, m_volts, m_amps, m_charge, m_run;
    double m_timeScale = 1.0, m_voltScale = 1.0, m_ampScale = 1.0, m_chargeScale = 1.0;
    bool m_bOwnCurrent = false;
    std::size_t m_fields = 0;
    std::optional<std::string> m_runRead;
    std::optional<double> m_lastSeconds;
    std::optional<double> m_lastAh;
};

} // namespace battsim
