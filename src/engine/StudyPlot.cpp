/*
 * Draws a study's tables as SVG. plot.svg overlays each run's voltage against time. derived.svg,
 * for the rate-capability, energy and ragone kinds, plots one figure of every finished run against
 * another. WriteStudyPlots reads summary.csv and curves.csv back with CsvFields, gathers PlotLines
 * and hands them to PlotSvg. PlotSvg finds the data range, builds an Axis per direction with
 * MakeAxis and LinearTicks, and maps data to pixels inside fixed margins; both files go through
 * WriteFileAtomically.
 */
#include "StudyPlot.h"

#include "AtomicFile.h"
#include "StudyFiles.h"
#include "StudySpecific.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

namespace battsim {

namespace {

// The drawing area is 530 by 400 pixels: the canvas less the left and right margins, and less the
// top and bottom ones.
constexpr double kWidth = 800.0;
constexpr double kHeight = 500.0;
constexpr double kLeft = 70.0;
constexpr double kRight = 200.0; // room for the legend
constexpr double kTop = 40.0;
constexpr double kBottom = 60.0;
// A line with more samples than this is thinned to about this many points.
constexpr std::size_t kMaxPoints = 2000;

// Lines take these colours in turn, so the eleventh line reuses the first colour.
const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd",
                                "#8c564b", "#e377c2", "#17becf", "#bcbd22", "#7f7f7f"};

std::string Num(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// Covers element text and double-quoted attribute values, the only places its output goes.
std::string Escaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// One axis: its range (in log10 on a log axis) and its ticks.
struct Axis
{
    bool log = false;
    double lo = 0.0;
    double hi = 1.0;
    std::vector<double> ticks; // in data units

    double Map(double value) const { return log ? std::log10(value) : value; }
    // The value's fraction of the way from lo to hi, 0 at the low edge and 1 at the high. On a log
    // axis lo and hi are decades, so 10 on a 1 to 100 axis gives 0.5.
    double Share(double value) const { return (Map(value) - lo) / (hi - lo); }
};

Axis MakeAxis(double lo, double hi, bool log)
{
    Axis axis;
    axis.log = log;
    // Also true for the infinities PlotSvg passes when no point is shown, and for NaN; these cases
    // get a default range.
    if (!(lo <= hi)) {
        lo = log ? 1.0 : 0.0;
        hi = log ? 10.0 : 1.0;
    }
    if (log) {
        // Ends are whole decades. Data from 3 to 40 give 0 to 2, with ticks 1, 2, 5, 10, 20, 50
        // and 100; data from 0.3 to 40 span three decades and get only 0.1, 1, 10 and 100.
        axis.lo = std::floor(std::log10(lo));
        axis.hi = std::ceil(std::log10(hi));
        if (axis.hi <= axis.lo)
            axis.hi = axis.lo + 1.0;
        // Over a few decades, 2 and 5 times each power of ten as well.
        const bool few = axis.hi - axis.lo <= 2.0;
        for (double e = axis.lo; e <= axis.hi + 1e-9; e += 1.0) {
            axis.ticks.push_back(std::pow(10.0, e));
            if (few && e < axis.hi - 1e-9) {
                axis.ticks.push_back(2.0 * std::pow(10.0, e));
                axis.ticks.push_back(5.0 * std::pow(10.0, e));
            }
        }
        return axis;
    }
    // A flat series would give a zero span, whose log LinearTicks would take. It is widened by 5
    // percent of its value, so 3.7 to 3.7 becomes 3.515 to 3.885.
    if (hi - lo < 1e-12 * std::max(1.0, std::fabs(hi))) {
        const double pad = std::max(std::fabs(hi) * 0.05, 1e-9);
        lo -= pad;
        hi += pad;
    }
    axis.ticks = LinearTicks(lo, hi, 6);
    // The range grows to the outer ticks, so the first and last tick sit on the frame.
    axis.lo = std::min(lo, axis.ticks.front());
    axis.hi = std::max(hi, axis.ticks.back());
    return axis;
}

bool Shown(double value, bool log)
{
    // A log axis cannot place zero or a negative value, so such points are left out like NaN.
    return std::isfinite(value) && (!log || value > 0.0);
}

} // namespace

std::vector<double> LinearTicks(double lo, double hi, int count)
{
    const double span = hi - lo;
    // The step is the first of 1, 2, 5 or 10 times a power of ten that reaches span/count. For 0
    // to 4.2 with 6: raw 0.7, step 1, ticks 0 to 5. A count below 1 counts as 1.
    const double raw = span / std::max(count, 1);
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = power;
    for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
        step = factor * power;
        if (step >= raw)
            break;
    }
    std::vector<double> ticks;
    const double first = std::floor(lo / step) * step;
    // Ticks run from the last step multiple at or below lo to the first at or above hi, within
    // rounding. A tick within a billionth of a step of zero is written as exactly 0, not a tiny
    // remainder.
    for (double tick = first; tick <= hi + step * 0.999; tick += step)
        ticks.push_back(std::fabs(tick) < step * 1e-9 ? 0.0 : tick);
    return ticks;
}

std::string PlotSvg(const PlotAxes& axes, const std::vector<PlotLine>& lines)
{
    // Only points drawable on these axes count, from every line, so all lines share one scale.
    double xLo = std::numeric_limits<double>::infinity(), xHi = -xLo, yLo = xLo, yHi = -xLo;
    for (const PlotLine& line : lines) {
        for (std::size_t i = 0; i < line.x.size() && i < line.y.size(); ++i) {
            if (!Shown(line.x[i], axes.logX) || !Shown(line.y[i], axes.logY))
                continue;
            xLo = std::min(xLo, line.x[i]);
            xHi = std::max(xHi, line.x[i]);
            yLo = std::min(yLo, line.y[i]);
            yHi = std::max(yHi, line.y[i]);
        }
    }
    const Axis xAxis = MakeAxis(xLo, xHi, axes.logX);
    const Axis yAxis = MakeAxis(yLo, yHi, axes.logY);
    const double plotW = kWidth - kLeft - kRight;
    const double plotH = kHeight - kTop - kBottom;
    const auto px = [&](double x) { return kLeft + xAxis.Share(x) * plotW; };
    // SVG's y grows downward, so the share is flipped to put higher values higher.
    const auto py = [&](double y) { return kTop + (1.0 - yAxis.Share(y)) * plotH; };

    std::ostringstream svg;
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << kHeight
        << "\" viewBox=\"0 0 " << kWidth << " " << kHeight << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        << "<text x=\"" << kWidth / 2 << "\" y=\"22\" text-anchor=\"middle\" font-size=\"15\">" << Escaped(axes.title)
        << "</text>\n";
    for (const double tick : xAxis.ticks) {
        const double x = px(tick);
        svg << "<line x1=\"" << Num(x) << "\" y1=\"" << kTop << "\" x2=\"" << Num(x) << "\" y2=\"" << kTop + plotH
            << "\" stroke=\"#e0e0e0\"/>\n"
            << "<text x=\"" << Num(x) << "\" y=\"" << kTop + plotH + 16 << "\" text-anchor=\"middle\">" << Num(tick)
            << "</text>\n";
    }
    for (const double tick : yAxis.ticks) {
        const double y = py(tick);
        svg << "<line x1=\"" << kLeft << "\" y1=\"" << Num(y) << "\" x2=\"" << kLeft + plotW << "\" y2=\"" << Num(y)
            << "\" stroke=\"#e0e0e0\"/>\n"
            << "<text x=\"" << kLeft - 6 << "\" y=\"" << Num(y + 4) << "\" text-anchor=\"end\">" << Num(tick)
            << "</text>\n";
    }
    svg << "<rect x=\"" << kLeft << "\" y=\"" << kTop << "\" width=\"" << plotW << "\" height=\"" << plotH
        << "\" fill=\"none\" stroke=\"black\"/>\n"
        << "<text x=\"" << kLeft + plotW / 2 << "\" y=\"" << kHeight - 18 << "\" text-anchor=\"middle\">"
        << Escaped(axes.xLabel) << "</text>\n"
        << "<text transform=\"translate(18," << kTop + plotH / 2 << ") rotate(-90)\" text-anchor=\"middle\">"
        << Escaped(axes.yLabel) << "</text>\n";

    for (std::size_t k = 0; k < lines.size(); ++k) {
        const PlotLine& line = lines[k];
        const char* colour = kColours[k % (sizeof kColours / sizeof kColours[0])];
        const std::size_t count = std::min(line.x.size(), line.y.size());
        // The stride is count over kMaxPoints, rounded up. 5000 samples give stride 3: indices 0,
        // 3, and so on to 4995, then 4999 in place of 4998.
        const std::size_t stride = count > kMaxPoints ? (count + kMaxPoints - 1) / kMaxPoints : 1;
        std::string points;
        for (std::size_t i = 0; i < count; i += stride) {
            // The last point always counts: it is where the run ended.
            const std::size_t at = (i + stride >= count) ? count - 1 : i;
            // A point that cannot be shown is dropped, and the polyline joins its neighbours
            // across the gap.
            if (Shown(line.x[at], axes.logX) && Shown(line.y[at], axes.logY))
                points += Num(px(line.x[at])) + "," + Num(py(line.y[at])) + " ";
            if (at == count - 1)
                break;
        }
        if (!points.empty())
            points.pop_back();
        svg << "<polyline class=\"line\" fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"1.5\" points=\""
            << points << "\"/>\n";
        if (axes.markers) {
            // Markers are parsed from the points string itself, so each circle sits on a point of
            // the thinned line.
            std::istringstream each(points);
            std::string pair;
            while (each >> pair) {
                const auto comma = pair.find(',');
                svg << "<circle cx=\"" << pair.substr(0, comma) << "\" cy=\"" << pair.substr(comma + 1)
                    << "\" r=\"3\" fill=\"" << colour << "\"/>\n";
            }
        }
        // Legend entries stack 18 pixels apart in the right margin, in the order of the lines.
        const double ly = kTop + 10 + 18.0 * static_cast<double>(k);
        svg << "<line x1=\"" << kWidth - kRight + 12 << "\" y1=\"" << ly << "\" x2=\"" << kWidth - kRight + 36
            << "\" y2=\"" << ly << "\" stroke=\"" << colour << "\" stroke-width=\"2\"/>\n"
            << "<text x=\"" << kWidth - kRight + 42 << "\" y=\"" << ly + 4 << "\">" << Escaped(line.label)
            << "</text>\n";
    }
    svg << "</svg>\n";
    return svg.str();
}

namespace {

// The fields of one CSV line (RFC 4180 quoting, no line breaks inside).
std::vector<std::string> CsvFields(const std::string& line)
{
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

bool ReadLines(const std::string& path, const char* header, std::vector<std::vector<std::string>>* rows,
               std::string* error)
{
    // Text mode, unlike ReadBodyLines. The header must match exactly, and empty lines are skipped.
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line) || line != header) {
        *error = path + " cannot be read or is not a study table";
        return false;
    }
    while (std::getline(in, line)) {
        if (!line.empty())
            rows->push_back(CsvFields(line));
    }
    return true;
}

// A plot the study does not have (any more) leaves no earlier study's copy.
void RemoveStale(const std::string& path)
{
    std::error_code ignored;
    // The error is ignored, since a plot that is not there is the aim.
    std::filesystem::remove(path, ignored);
}

double Field(const std::vector<std::string>& row, std::size_t index)
{
    // A missing field gives NaN, which PlotSvg leaves out; text that is no number gives 0.
    return index < row.size() ? std::strtod(row[index].c_str(), nullptr) : std::nan("");
}

} // namespace

bool WriteStudyPlots(const std::string& folder, std::string* error)
{
    std::vector<std::vector<std::string>> summary;
    std::vector<std::vector<std::string>> curves;
    if (!ReadLines(folder + "/summary.csv", kSummaryHeader, &summary, error)
        || !ReadLines(folder + "/curves.csv", kCurvesHeader, &curves, error))
        return false;
    if (summary.empty()) {
        *error = folder + "/summary.csv holds no run";
        return false;
    }
    // The kind and its unit come from the first summary row alone.
    const std::string kind = summary.front().at(1);
    const char* unit = kind == "rate-capability" ? "C"
        : kind == "constant-current"             ? "A"
        : kind == "constant-load"                ? "ohm"
                                                 : "W";
    // Keyed by run number, so lines come out in run order. A curve row for a run not in the
    // summary still makes a line, with an empty label.
    std::map<long, PlotLine> byRun;
    for (const auto& row : summary)
        byRun[std::strtol(row[0].c_str(), nullptr, 10)].label = "run " + row[0] + ": " + row[2] + " " + unit;
    for (const auto& row : curves) {
        PlotLine& line = byRun[std::strtol(row[0].c_str(), nullptr, 10)];
        // curves.csv holds time in seconds; it is drawn in hours.
        line.x.push_back(Field(row, 1) / 3600.0);
        line.y.push_back(Field(row, 2));
    }
    std::vector<PlotLine> overlay;
    for (auto& [run, line] : byRun)
        overlay.push_back(std::move(line));
    PlotAxes axes{"Battery voltage (" + kind + ")", "Time, h", "Voltage, V"};
    if (!WriteFileAtomically(folder + "/plot.svg", PlotSvg(axes, overlay), error))
        return false;

    PlotLine derived;
    derived.label = kind;
    PlotAxes derivedAxes;
    derivedAxes.markers = true;
    std::size_t xField = 0;
    std::size_t yField = 0;
    // Fields as SummaryLine writes them: 2 is the study value, 6 the capacity in Ah, 4 the mean
    // power and 7 the energy in Wh.
    if (kind == "rate-capability") {
        derivedAxes = {"Capacity against C-rate", "C-rate", "Capacity delivered, Ah", false, false, true};
        xField = 2;
        yField = 6;
    } else if (kind == "energy" || kind == "ragone") {
        const bool ragone = kind == "ragone";
        derivedAxes = {ragone ? "Ragone plot" : "Energy against power", "Power, W", "Energy delivered, Wh", ragone,
                       ragone, true};
        xField = 4;
        yField = 7;
    } else {
        RemoveStale(folder + "/derived.svg");
        return true;
    }
    // A failed run delivered no figure worth plotting.
    const auto finished = [](const std::vector<std::string>& row) {
        // Field 9 is the end, already unquoted by CsvFields. A row too short to have it counts as
        // not finished.
        return row.size() > 9 && row[9].rfind("failed", 0) != 0;
    };
    std::vector<std::pair<double, double>> points;
    std::vector<std::pair<std::size_t, SpecificFigures>> perKg;
    // Specific figures replace the summary's only for ragone, and only when ReadSpecificFile
    // succeeds; otherwise the summary's power and energy are used.
    if (kind == "ragone" && ReadSpecificFile(folder, &perKg)) {
        // The entry has a MASS: the figures per kilogram.
        derivedAxes.title = "Ragone plot (per kilogram)";
        derivedAxes.xLabel = "Specific power, W/kg";
        derivedAxes.yLabel = "Specific energy, Wh/kg";
        std::map<std::size_t, bool> finishedRuns;
        for (const auto& row : summary)
            finishedRuns[std::strtoul(row[0].c_str(), nullptr, 10)] = finished(row);
        for (const auto& [run, figures] : perKg) {
            // operator[] gives false for a run the summary lacks, so that run's specific figures
            // are skipped too.
            if (finishedRuns[run])
                points.emplace_back(figures.powerWPerKg, figures.energyWhPerKg);
        }
    } else {
        for (const auto& row : summary) {
            if (finished(row))
                points.emplace_back(Field(row, xField), Field(row, yField));
        }
    }
    // Sorted by x, so the derived line runs left to right whatever the order of the runs.
    std::sort(points.begin(), points.end());
    for (const auto& [x, y] : points) {
        derived.x.push_back(x);
        derived.y.push_back(y);
    }
    return WriteFileAtomically(folder + "/derived.svg", PlotSvg(derivedAxes, {derived}), error);
}

} // namespace battsim
