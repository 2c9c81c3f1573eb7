/*
 * CMeasuredLines reads a file's lines in order: ReadFirst must come first, fixing the separator
 * for the whole file and either mapping header columns (ReadHeader) or taking fixed positions for
 * an all-number line (TakePositional). Each later line goes to ReadRow, which checks the cell
 * count and run, converts cells through CellNumber with the column scales, applies the current's
 * sign conventions and asks InOrder about the last taken row. Column indices, scales and m_fields
 * are set once; the last time and charge move only when a row is taken.
 */
#include "MeasuredLines.h"

#include "MeasuredColumns.h"
#include "NumberText.h"

#include <algorithm>
#include <vector>

namespace battsim {

namespace {

// A cell as a message quotes it: a long one cut (at a character's start)
// so that a reason stays a line.
std::string Quoted(const std::string& cell)
{
    // Messages cut a cell to 40 bytes. The loop backs up while the byte at the cut is a UTF-8
    // continuation byte (10xxxxxx), so the cut lands at a character's start: if byte 40 is the
    // second byte of a two-byte character, cut becomes 39.
    constexpr std::size_t kMostQuoted = 40;
    if (cell.size() <= kMostQuoted)
        return "\"" + cell + "\"";
    std::size_t cut = kMostQuoted;
    while (cut > 0 && (static_cast<unsigned char>(cell[cut]) & 0xC0) == 0x80)
        --cut;
    return "\"" + cell.substr(0, cut) + "...\"";
}

std::string Fields(std::size_t count)
{
    return std::to_string(count) + (count == 1 ? " field" : " fields");
}

} // namespace

CMeasuredLines::CMeasuredLines(bool flipCurrent)
    : m_bFlipCurrent(flipCurrent)
{
}

bool CMeasuredLines::ReadFirst(std::string_view line, std::string* error)
{
    m_separator = SeparatorOf(line);
    const std::vector<std::string> cells = SplitCells(line, m_separator);
    const auto number = [this](const std::string& cell) { return ReadMeasuredNumber(cell, m_separator).has_value(); };
    // Data when the first two cells are numbers and any further cell is empty or a number:
    // "0;3,9;" splits into "0", "3,9" and "" and is data.
    const bool data = cells.size() >= 2 && number(cells[0]) && number(cells[1])
        && std::all_of(cells.begin() + 2, cells.end(), [&](const std::string& cell) { return cell.empty() || number(cell); });
    if (!data)
        return ReadHeader(line, error);
    // A third cell that is empty, as in a trailing separator, means no current column.
    TakePositional(cells.size() >= 3 && !cells[2].empty() ? 3 : 2);
    return true;
}

// Positional columns are s, V and A with the default scales of 1; m_bOwnCurrent keeps the current
// as written, positive while discharging, and every row then needs `columns` cells.
void CMeasuredLines::TakePositional(std::size_t columns)
{
    m_bPositional = true;
    m_time = 0;
    m_volts = 1;
    if (columns >= 3)
        m_amps = 2;
    m_bOwnCurrent = true;
    m_fields = columns;
}

bool CMeasuredLines::ReadHeader(std::string_view line, std::string* error)
{
    const std::vector<std::string> cells = SplitCells(line, m_separator);
    std::string chargeUnitError;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        MeasuredColumn column;
        std::string unitError;
        // A bad unit ends the header, except on a charge column: its first error is kept and is
        // fatal only when no time or charge column is found.
        if (!ReadMeasuredColumn(cells[i], &column, &unitError)) {
            // A charge column is wanted only without a time column: its
            // unit is a fault once it turns out to be needed.
            if (column.quantity != MeasuredQuantity::Charge) {
                *error = unitError;
                return false;
            }
            if (chargeUnitError.empty())
                chargeUnitError = unitError;
            continue;
        }
        // The first column of a quantity wins; later ones are ignored, and the current's sign
        // convention is likewise taken from the first current column only.
        const auto take = [&](std::optional<std::size_t>* index, double* scale) {
            if (!*index) {
                *index = i;
                *scale = column.scale;
            }
        };
        switch (column.quantity) {
        case MeasuredQuantity::Time:
            take(&m_time, &m_timeScale);
            break;
        case MeasuredQuantity::Voltage:
            take(&m_volts, &m_voltScale);
            break;
        case MeasuredQuantity::Current:
            if (!m_amps)
                m_bOwnCurrent = column.ownExport;
            take(&m_amps, &m_ampScale);
            break;
        case MeasuredQuantity::Charge:
            take(&m_charge, &m_chargeScale);
            break;
        case MeasuredQuantity::Run:
            if (!m_run)
                m_run = i;
            break;
        case MeasuredQuantity::Ignored:
            break;
        }
    }
    if (!m_time && !m_charge && !chargeUnitError.empty()) {
        *error = chargeUnitError;
        return false;
    }
    if (!m_time && !m_charge) {
        *error = "The file has no time column and no column of the discharged charge: its header must name one, as "
                 "\"Test Time / s\", time_s or \"Capacity / Ah\" do (a file without a header holds the time, the "
                 "voltage and the current, in that order).";
        return false;
    }
    if (!m_volts) {
        *error = "The file has no voltage column: its header must name one, as \"Voltage / V\" or voltage_V do (a "
                 "file without a header holds the time, the voltage and the current, in that order).";
        return false;
    }
    // Rows need cells up to the highest used index: time at 0, voltage at 1 and run at 4 give 5;
    // columns beyond it are not required.
    m_fields = std::max({m_time.value_or(0), *m_volts, m_amps.value_or(0), m_charge.value_or(0), m_run.value_or(0)}) + 1;
    return true;
}

bool CMeasuredLines::CellNumber(const std::string& cell, const char* what, double scale, double* value,
                                std::string* why) const
{
    const std::optional<double> read = ReadMeasuredNumber(cell, m_separator);
    // The scaled value is checked, so a number that overflows when scaled is refused as well;
    // `value` is written only on success.
    if (!read || !std::isfinite(*read * scale)) {
        *why = std::string("the ") + what + " " + Quoted(cell) + " is not a finite number.";
        return false;
    }
    *value = *read * scale;
    return true;
}

bool CMeasuredLines::InOrder(const MeasuredRow& row, std::string* why) const
{
    if (m_time) {
        // Times must rise strictly, so a repeated time is skipped; the charge's order is not
        // checked when there is a time column.
        if (m_lastSeconds && !(row.seconds > *m_lastSeconds)) {
            *why = "the time " + FormatG(row.seconds, 10) + " s does not come after that of the last line read ("
                + FormatG(*m_lastSeconds, 10) + " s): the times must increase.";
            return false;
        }
        return true;
    }
    // Without time the charge may repeat but not fall.
    if (m_lastAh && row.ah < *m_lastAh) {
        *why = "the charge " + FormatG(row.ah, 10) + " Ah is less than that of the last line read ("
            + FormatG(*m_lastAh, 10) + " Ah): the discharged charge must not decrease.";
        return false;
    }
    return true;
}

CMeasuredLines::Read CMeasuredLines::ReadRow(std::string_view line, MeasuredRow* row, std::string* why)
{
    const std::vector<std::string> cells = SplitCells(line, m_separator);
    // Extra cells are accepted; only too few skip a row.
    if (cells.size() < m_fields) {
        *why = "it has " + Fields(cells.size()) + ", fewer than the " + std::to_string(m_fields) + " its columns need.";
        return Read::Skipped;
    }
    // The run is fixed by the first row that gets this far, before its numbers are checked, and
    // the first row of another run ends the reading.
    if (m_run) {
        if (!m_runRead)
            m_runRead = cells[*m_run];
        else if (cells[*m_run] != *m_runRead)
            return Read::OtherRun;
    }
    *row = MeasuredRow{};
    if (m_time && !CellNumber(cells[*m_time], "time", m_timeScale, &row->seconds, why))
        return Read::Skipped;
    if (m_charge && !CellNumber(cells[*m_charge], "charge", m_chargeScale, &row->ah, why)) {
        // With a time column the charge only goes along: a point without
        // one is still a point.
        if (!m_time)
            return Read::Skipped;
        row->ah = std::nan("");
    }
    if (!CellNumber(cells[*m_volts], "voltage", m_voltScale, &row->volts, why))
        return Read::Skipped;
    if (m_amps) {
        if (!CellNumber(cells[*m_amps], "current", m_ampScale, &row->amps, why))
            return Read::Skipped;
        // Columns not in battsim's own convention count discharge as negative and are negated;
        // flipCurrent negates again, so a Battery Data Format "-2" reads 2 A, or -2 A when
        // flipped.
        if (!m_bOwnCurrent)
            row->amps = -row->amps;
        if (m_bFlipCurrent)
            row->amps = -row->amps;
    }
    // Order is checked only after every cell read well, and the last values below move only for
    // taken rows, so a skipped line never becomes the reference.
    if (!InOrder(*row, why))
        return Read::Skipped;
    m_lastSeconds = row->seconds;
    m_lastAh = row->ah;
    return Read::Taken;
}

} // namespace battsim
