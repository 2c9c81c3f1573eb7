#include "MeasuredCurve.h"

#include "FileHandle.h"
#include "LineReader.h"
#include "NumberText.h"
#include "PathWalk.h"
#include "RunCurveCopy.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <sys/stat.h>

namespace battsim {

namespace {

// The quantities a measured data file's columns hold, as far as battsim
// reads them.
enum class Quantity { Ignored, Time, Voltage, Current, Run };

// The column names of the Battery Data Format's required quantities (the
// Battery Data Alliance, https://battery-data-alliance.github.io/battery-data-format,
// "Required quantities"): "Test Time / s" (test_time_second), "Voltage / V"
// (voltage_volt) and "Current / A" (current_ampere). Labels are
// "Quantity / Unit"; a discharge current is negative there.
struct ColumnName
{
    Quantity quantity = Quantity::Ignored;
    double scale = 1.0;       // to s, V or A
    bool ownExport = false;   // battsim's own names: a discharge current is positive
};

std::string Lower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
}

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

Quantity QuantityNamed(std::string name)
{
    std::replace(name.begin(), name.end(), '_', ' ');
    name = std::string(Trimmed(name));
    if (name == "time" || name == "test time")
        return Quantity::Time;
    if (name == "voltage")
        return Quantity::Voltage;
    if (name == "current")
        return Quantity::Current;
    if (name == "run")
        return Quantity::Run;
    return Quantity::Ignored;
}

std::optional<double> UnitScale(Quantity quantity, const std::string& unit)
{
    struct Unit
    {
        Quantity quantity;
        const char* name;
        double scale;
    };
    static const Unit kUnits[] = {
        {Quantity::Time, "s", 1.0},        {Quantity::Time, "sec", 1.0},    {Quantity::Time, "second", 1.0},
        {Quantity::Time, "seconds", 1.0},  {Quantity::Time, "min", 60.0},   {Quantity::Time, "minute", 60.0},
        {Quantity::Time, "h", 3600.0},     {Quantity::Time, "hour", 3600.0}, {Quantity::Time, "hours", 3600.0},
        {Quantity::Voltage, "v", 1.0},     {Quantity::Voltage, "volt", 1.0}, {Quantity::Voltage, "mv", 1e-3},
        {Quantity::Current, "a", 1.0},     {Quantity::Current, "ampere", 1.0}, {Quantity::Current, "ma", 1e-3},
    };
    for (const Unit& known : kUnits) {
        if (known.quantity == quantity && unit == known.name)
            return known.scale;
    }
    return std::nullopt;
}

// Reads a header cell; false with `error` for a quantity battsim reads
// whose unit it does not know (or that has none).
bool ReadColumnName(std::string_view cell, ColumnName* column, std::string* error)
{
    const std::string original(Trimmed(cell));
    const std::string text = Lower(original);
    std::size_t nameLength = text.size();
    std::size_t unitStart = text.size();
    std::size_t unitEnd = text.size();
    bool own = false;
    // "Quantity / Unit", "Quantity, Unit", "Quantity (Unit)", "Quantity [Unit]", "quantity_unit".
    if (const std::size_t slash = text.rfind('/'); slash != std::string::npos) {
        nameLength = slash;
        unitStart = slash + 1;
    } else if (const std::size_t comma = text.rfind(','); comma != std::string::npos) {
        nameLength = comma;
        unitStart = comma + 1;
        own = true;
    } else if (!text.empty() && (text.back() == ')' || text.back() == ']')) {
        if (const std::size_t open = text.find_last_of(text.back() == ')' ? '(' : '['); open != std::string::npos) {
            nameLength = open;
            unitStart = open + 1;
            unitEnd = text.size() - 1;
        }
    } else if (const std::size_t underscore = text.rfind('_'); underscore != std::string::npos
               && QuantityNamed(text.substr(0, underscore)) != Quantity::Ignored) {
        nameLength = underscore;
        unitStart = underscore + 1;
        // The Battery Data Format's machine names spell their units out.
        const std::string spelt = text.substr(unitStart);
        own = spelt != "second" && spelt != "volt" && spelt != "ampere";
    }
    column->quantity = QuantityNamed(text.substr(0, nameLength));
    column->ownExport = own;
    if (column->quantity == Quantity::Ignored || column->quantity == Quantity::Run)
        return true;
    const std::string unit(Trimmed(std::string_view(original).substr(unitStart, unitEnd - unitStart)));
    const std::optional<double> scale = UnitScale(column->quantity, Lower(unit));
    if (!scale) {
        *error = unit.empty() ? "The column \"" + original + "\" has no unit: name it as \"Voltage / V\" or voltage_V do."
                              : "The column \"" + original + "\" has a unit battsim does not know (" + unit
                + "): times are read in s, min or h, voltages in V or mV, currents in A or mA.";
        return false;
    }
    column->scale = *scale;
    return true;
}

// The cells of a line, split at `separator` outside double quotes (a
// doubled quote in a quoted cell is one quote), each trimmed.
std::vector<std::string> SplitCells(std::string_view line, char separator)
{
    std::vector<std::string> cells(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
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
    for (std::string& cell : cells)
        cell = std::string(Trimmed(cell));
    return cells;
}

// The separator a header line uses: a semicolon when it has one outside
// quotes, else a comma.
char SeparatorOf(std::string_view header)
{
    bool quoted = false;
    for (const char c : header) {
        if (c == '"')
            quoted = !quoted;
        else if (c == ';' && !quoted)
            return ';';
    }
    return ',';
}

// One data line's values.
struct Row
{
    double seconds = 0.0;
    double volts = 0.0;
    double amps = std::nan("");
};

// Reads the lines of a measured data file one after the other.
class CMeasuredLines final
{
public:
    // The header; false with `error`.
    bool ReadHeader(std::string_view line, std::string* error)
    {
        m_separator = SeparatorOf(line);
        const std::vector<std::string> cells = SplitCells(line, m_separator);
        for (std::size_t i = 0; i < cells.size(); ++i) {
            ColumnName column;
            if (!ReadColumnName(cells[i], &column, error))
                return false;
            const auto take = [&](std::optional<std::size_t>* index, double* scale) {
                if (!*index) {
                    *index = i;
                    *scale = column.scale;
                }
            };
            switch (column.quantity) {
            case Quantity::Time:
                take(&m_time, &m_timeScale);
                break;
            case Quantity::Voltage:
                take(&m_volts, &m_voltScale);
                break;
            case Quantity::Current:
                if (!m_amps)
                    m_ownCurrent = column.ownExport;
                take(&m_amps, &m_ampScale);
                break;
            case Quantity::Run:
                if (!m_run)
                    m_run = i;
                break;
            case Quantity::Ignored:
                break;
            }
        }
        if (!m_time || !m_volts) {
            *error = std::string("The file has no ") + (!m_time ? "time" : "voltage")
                + " column: its first line must name one, as \"Test Time / s\" and \"Voltage / V\" or time_s and "
                  "voltage_V do.";
            return false;
        }
        m_fields = std::max({*m_time, *m_volts, m_amps.value_or(0), m_run.value_or(0)}) + 1;
        return true;
    }

    enum class Read { Taken, Skipped, OtherRun, Refused };

    // A data line; `number` counts from 1 in the file.
    Read ReadRow(std::string_view line, std::uint64_t number, Row* row, std::string* error)
    {
        const std::vector<std::string> cells = SplitCells(line, m_separator);
        if (cells.size() < m_fields) {
            *error = "Line " + std::to_string(number) + " has " + std::to_string(cells.size()) + " fields, fewer than "
                + "its header's columns need (" + std::to_string(m_fields) + ").";
            return Read::Refused;
        }
        if (m_run) {
            if (!m_runRead)
                m_runRead = cells[*m_run];
            else if (cells[*m_run] != *m_runRead)
                return Read::OtherRun;
        }
        const auto number_in = [&](std::size_t index, const char* what, double scale, double* value) {
            std::string cell = cells[index];
            if (m_separator == ';')
                std::replace(cell.begin(), cell.end(), ',', '.');
            const std::optional<double> read = ParseDecimal(cell);
            if (!read || !std::isfinite(*read * scale)) {
                *error = "Line " + std::to_string(number) + ": the " + what + " \"" + cells[index]
                    + "\" is not a finite number.";
                return false;
            }
            *value = *read * scale;
            return true;
        };
        if (!number_in(*m_time, "time", m_timeScale, &row->seconds) || !number_in(*m_volts, "voltage", m_voltScale, &row->volts))
            return Read::Refused;
        if (m_amps) {
            if (!number_in(*m_amps, "current", m_ampScale, &row->amps))
                return Read::Refused;
            if (!m_ownCurrent)
                row->amps = -row->amps;
        }
        if (m_lastSeconds && !(row->seconds > *m_lastSeconds)) {
            *error = "Line " + std::to_string(number) + ": the time " + FormatG(row->seconds, 10)
                + " s does not come after the time of the line before (" + FormatG(*m_lastSeconds, 10)
                + " s): the times must increase.";
            return Read::Refused;
        }
        m_lastSeconds = row->seconds;
        return Read::Taken;
    }

    bool HasCurrent() const { return m_amps.has_value(); }
    bool DischargeNegative() const { return m_amps && !m_ownCurrent; }
    std::string RunRead() const { return m_runRead.value_or(std::string()); }

private:
    char m_separator = ',';
    std::optional<std::size_t> m_time, m_volts, m_amps, m_run;
    double m_timeScale = 1.0, m_voltScale = 1.0, m_ampScale = 1.0;
    bool m_ownCurrent = false;
    std::size_t m_fields = 0;
    std::optional<std::string> m_runRead;
    std::optional<double> m_lastSeconds;
};

// Goes through the file's lines from `fd`'s start up to `size` bytes,
// handing each data row to `take`; fills the curve's description.
bool ScanRows(int fd, std::uint64_t size, const std::string& path, const MeasuredLimits& limits,
              const std::function<void(const Row&)>& take, MeasuredCurve* curve, std::string* error)
{
    CLineReader reader(fd, 0, size);
    CMeasuredLines lines;
    std::string_view line;
    std::uint64_t number = 0;
    bool haveHeader = false;
    curve->rows = 0;
    while (reader.Next(&line)) {
        ++number;
        if (line.size() > limits.mostLineBytes) {
            *error = "Line " + std::to_string(number) + " is longer than " + std::to_string(limits.mostLineBytes)
                + " bytes: it is no line of a measured data table.";
            return false;
        }
        if (number == 1 && line.substr(0, 3) == "\xEF\xBB\xBF")
            line.remove_prefix(3);
        if (Trimmed(line).empty())
            continue;
        if (!haveHeader) {
            if (!lines.ReadHeader(line, error))
                return false;
            haveHeader = true;
            continue;
        }
        Row row;
        const auto read = lines.ReadRow(line, number, &row, error);
        if (read == CMeasuredLines::Read::Refused)
            return false;
        if (read == CMeasuredLines::Read::OtherRun)
            break;
        ++curve->rows;
        take(row);
    }
    if (reader.Failed()) {
        *error = path + " could not be read: "
            + (reader.ErrorNumber() == ERANGE ? std::string("a line is too long") : std::string(std::strerror(reader.ErrorNumber())));
        return false;
    }
    if (curve->rows == 0) {
        *error = haveHeader ? "The file has no data below its header." : "The file is empty.";
        return false;
    }
    curve->hasCurrent = lines.HasCurrent();
    curve->dischargeNegative = lines.DischargeNegative();
    curve->run = lines.RunRead();
    return true;
}

} // namespace

bool ReadMeasuredCurve(const std::string& path, MeasuredCurve* curve, std::string* error, const MeasuredLimits& limits)
{
    *curve = MeasuredCurve{};
    CFileHandle file;
    std::string reason;
    if (!OpenForReading(path, &file, &reason)) {
        *error = path + " could not be opened: " + reason;
        return false;
    }
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        *error = path + " is not a regular file.";
        return false;
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > limits.mostBytes) {
        *error = path + " is larger than " + std::to_string(limits.mostBytes >> 20) + " MiB, more than battsim reads as measured data.";
        return false;
    }
    // Every row while they are few; past the limit, none, and a second pass.
    RunSeries& points = curve->points;
    double last = 0.0;
    const auto keep = [&](const Row& row) {
        last = row.seconds;
        if (curve->rows > limits.mostPoints)
            return;
        points.time.push_back(row.seconds);
        points.voltage.push_back(row.volts);
        points.current.push_back(row.amps);
    };
    if (!ScanRows(file.Get(), size, path, limits, keep, curve, error))
        return false;
    if (curve->rows <= limits.mostPoints)
        return true;

    // The span from the first time, cut into buckets that keep at most four
    // points each; the last time opens one bucket more.
    const std::uint64_t rows = curve->rows;
    const double first = points.time.front();
    points = RunSeries{};
    const std::size_t buckets = std::max<std::size_t>(limits.mostPoints / 4, 2) - 1;
    CRunCurveCopy copy(last - first, buckets);
    RunSeries one;
    one.time.resize(1);
    one.voltage.resize(1);
    one.current.resize(1);
    MeasuredCurve again;
    const bool read = ScanRows(file.Get(), size, path, limits, [&](const Row& row) {
        one.time[0] = row.seconds - first;
        one.voltage[0] = row.volts;
        one.current[0] = row.amps;
        copy.Add(one);
    }, &again, error);
    if (!read || again.rows != rows) {
        if (read)
            *error = path + " changed while it was read.";
        return false;
    }
    copy.TakeNew(&points, true);
    for (double& seconds : points.time)
        seconds += first;
    curve->thinned = true;
    return true;
}

bool ReadMeasuredCurve(const std::string& path, MeasuredCurve* curve, std::string* error,
                       const MeasuredReadOptions& options)
{
    if (!ReadMeasuredCurve(path, curve, error))
        return false;
    if (options.flipCurrent) {
        for (double& amps : curve->points.current)
            amps = -amps;
    }
    return true;
}

std::string DescribeSkippedLines(const MeasuredCurve&)
{
    return {};
}

} // namespace battsim
