#include "StudyPlot.h"

#include "LineReader.h"
#include "PathWalk.h"
#include "StudyFiles.h"
#include "StudyFileSet.h"
#include "StudyLegend.h"
#include "StudySpecific.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace battsim {

namespace {

constexpr double kWidth = 800.0;
constexpr double kHeight = 500.0;
constexpr double kLeft = 70.0;
constexpr double kRight = 200.0; // room for the legend
constexpr double kRightAxisRoom = 62.0; // between the frame and the legend, for a right-hand axis
constexpr double kTop = 40.0;
constexpr double kBottom = 60.0;
constexpr std::size_t kMaxPoints = 2000;
constexpr double kMarkerInset = 0.03;
constexpr double kLeastSpan = 1e-3; // of a linear axis, relative to its largest value

const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd",
                                "#8c564b", "#e377c2", "#17becf", "#bcbd22", "#7f7f7f"};

std::string Num(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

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

// A tick of a linear axis with as many decimals as its step needs, so
// that no two ticks read alike.
std::string TickText(double value, double step)
{
    if (!(step > 0.0))
        return Num(value);
    const int stepPower = static_cast<int>(std::floor(std::log10(step) + 1e-9));
    char text[40];
    if (stepPower >= -6 && std::fabs(value) < 1e7) {
        std::snprintf(text, sizeof text, "%.*f", std::max(0, -stepPower), value + 0.0); // no "-0"
    } else if (value == 0.0) {
        return "0";
    } else {
        const int digits = static_cast<int>(std::floor(std::log10(std::fabs(value)))) - stepPower + 1;
        std::snprintf(text, sizeof text, "%.*g", std::clamp(digits, 1, 15), value);
    }
    return text;
}

// One axis: its range (in log10 on a log axis) and its ticks.
struct Axis
{
    bool log = false;
    double lo = 0.0;
    double hi = 1.0;
    std::vector<double> ticks; // in data units
    std::vector<std::string> labels; // one per tick
    double inset = 0.0;        // share of the frame left free at either end

    double Map(double value) const { return log ? std::log10(value) : value; }
    double Share(double value) const { return inset + (1.0 - 2.0 * inset) * (Map(value) - lo) / (hi - lo); }
};

Axis MakeAxis(double lo, double hi, bool log, bool fromZero = false)
{
    Axis axis;
    axis.log = log;
    if (!(lo <= hi)) {
        lo = log ? 1.0 : 0.0;
        hi = log ? 10.0 : 1.0;
    }
    if (fromZero && !log) {
        lo = std::min(lo, 0.0);
        hi = std::max(hi, 0.0);
    }
    if (log) {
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
        for (const double tick : axis.ticks)
            axis.labels.push_back(Num(tick));
        return axis;
    }
    const double magnitude = std::max(std::fabs(lo), std::fabs(hi));
    if (magnitude == 0.0 || hi - lo <= 1e-12 * magnitude) {
        // One value: 5 % either side of it.
        const double pad = magnitude > 0.0 ? 0.05 * magnitude : 1.0;
        lo -= pad;
        hi += pad;
    } else if (hi - lo < kLeastSpan * magnitude) {
        // Differences below the least span are the simulator's noise, not a curve.
        const double middle = 0.5 * (lo + hi);
        lo = middle - 0.5 * kLeastSpan * magnitude;
        hi = middle + 0.5 * kLeastSpan * magnitude;
    }
    axis.ticks = LinearTicks(lo, hi, 6);
    axis.lo = std::min(lo, axis.ticks.front());
    axis.hi = std::max(hi, axis.ticks.back());
    const double step = axis.ticks.size() > 1 ? axis.ticks[1] - axis.ticks[0] : magnitude;
    for (const double tick : axis.ticks)
        axis.labels.push_back(TickText(tick, step));
    return axis;
}

bool Shown(double value, bool log)
{
    return std::isfinite(value) && (!log || value > 0.0);
}

// Every how many points a line of `count` points keeps one.
std::size_t PlotStride(std::size_t count)
{
    return count > kMaxPoints ? (count + kMaxPoints - 1) / kMaxPoints : 1;
}

} // namespace

std::vector<double> LinearTicks(double lo, double hi, int count)
{
    const double span = hi - lo;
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
    for (double tick = first; tick <= hi + step * 0.999; tick += step)
        ticks.push_back(std::fabs(tick) < step * 1e-9 ? 0.0 : tick);
    return ticks;
}

namespace {

constexpr double kLegendLine = 15.0;  // between the lines of one legend text
constexpr double kLegendGap = 3.0;    // between two legend entries
constexpr std::size_t kLegendChars = 24; // what fits right of the key at 12 px

// `text` in lines of at most `width` characters, broken at spaces (a longer
// word keeps a line of its own) and at each line break.
std::vector<std::string> Wrapped(const std::string& text, std::size_t width)
{
    std::vector<std::string> lines;
    std::istringstream paragraphs(text);
    std::string paragraph;
    while (std::getline(paragraphs, paragraph)) {
        std::istringstream words(paragraph);
        std::string word;
        bool first = true;
        while (words >> word) {
            if (!first && lines.back().size() + 1 + word.size() <= width)
                lines.back() += " " + word;
            else
                lines.push_back(word);
            first = false;
        }
    }
    if (lines.empty())
        lines.emplace_back();
    return lines;
}

constexpr std::size_t kColourCount = sizeof kColours / sizeof kColours[0];

const char* ColourOf(const PlotLine& line, std::size_t place)
{
    const std::size_t index = line.colour >= 0 ? static_cast<std::size_t>(line.colour) : place;
    return kColours[index % kColourCount];
}

// Once the colours have all been used, the lines that take them again are
// dashed, then dotted, so that no two of the first 30 look alike.
std::string DashOf(const PlotLine& line, std::size_t place)
{
    if (line.colour >= 0)
        return {};
    switch ((place / kColourCount) % 3) {
    case 1: return " stroke-dasharray=\"8,4\"";
    case 2: return " stroke-dasharray=\"2,3\"";
    default: return {};
    }
}

void Marker(std::ostringstream& svg, const char* cls, const std::string& x, const std::string& y, PlotMarker marker,
            const char* colour)
{
    if (marker == PlotMarker::Filled) {
        svg << "<circle class=\"" << cls << "\" cx=\"" << x << "\" cy=\"" << y << "\" r=\"3\" fill=\"" << colour
            << "\"/>\n";
    } else if (marker == PlotMarker::Open) {
        svg << "<circle class=\"" << cls << " open\" cx=\"" << x << "\" cy=\"" << y
            << "\" r=\"3.5\" fill=\"white\" stroke=\"" << colour << "\" stroke-width=\"1.5\"/>\n";
    }
}

// The legend right of the frame: per line a key (its stroke and marker) and
// its label; what does not fit above the bottom edge is counted instead.
void Legend(std::ostringstream& svg, const std::vector<PlotLine>& lines)
{
    const double keyX = kWidth - kRight + 12;
    const double textX = kWidth - kRight + 42;
    const double bottom = kHeight - 10;
    double y = kTop + 10;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const PlotLine& line = lines[k];
        const std::vector<std::string> text = Wrapped(line.label, kLegendChars);
        const double height = kLegendLine * static_cast<double>(text.size() - 1);
        const bool last = k + 1 == lines.size();
        // Room for this entry and, unless it is the last, for the count below it.
        if (y + height > bottom || (!last && y + height + kLegendLine + kLegendGap > bottom)) {
            svg << "<text class=\"legend-more\" x=\"" << keyX << "\" y=\"" << y + 4 << "\">... and "
                << lines.size() - k << " more</text>\n";
            return;
        }
        const char* colour = ColourOf(line, k);
        if (line.joined) {
            svg << "<line x1=\"" << keyX << "\" y1=\"" << y << "\" x2=\"" << keyX + 24 << "\" y2=\"" << y
                << "\" stroke=\"" << colour << "\" stroke-width=\"2\"" << DashOf(line, k) << "/>\n";
        }
        Marker(svg, "key", Num(keyX + 12), Num(y), line.marker, colour);
        // A text element per line: QtSvg (SVG Tiny) places no tspan on a line of its own.
        for (std::size_t i = 0; i < text.size(); ++i) {
            svg << "<text class=\"legend\" x=\"" << textX << "\" y=\""
                << Num(y + 4 + kLegendLine * static_cast<double>(i)) << "\">" << Escaped(text[i]) << "</text>\n";
        }
        y += height + kLegendLine + kLegendGap;
    }
}

} // namespace

PlotRange RangeOf(const PlotAxes& axes, const std::vector<PlotLine>& lines)
{
    PlotRange range;
    for (const PlotLine& line : lines) {
        if (line.rightAxis && !axes.rightLabel.empty())
            continue;
        for (std::size_t i = 0; i < line.x.size() && i < line.y.size(); ++i)
            range.Take(line.x[i], line.y[i], axes);
    }
    return range;
}

void PlotRange::Take(double x, double y, const PlotAxes& axes)
{
    if (!Shown(x, axes.logX) || !Shown(y, axes.logY))
        return;
    xLo = std::min(xLo, x);
    xHi = std::max(xHi, x);
    yLo = std::min(yLo, y);
    yHi = std::max(yHi, y);
}

void PlotRange::Take(const PlotRange& other)
{
    xLo = std::min(xLo, other.xLo);
    xHi = std::max(xHi, other.xHi);
    yLo = std::min(yLo, other.yLo);
    yHi = std::max(yHi, other.yHi);
}

std::string PlotSvg(const PlotAxes& axes, const std::vector<PlotLine>& lines)
{
    return PlotSvg(axes, lines, RangeOf(axes, lines));
}

std::string PlotSvg(const PlotAxes& axes, const std::vector<PlotLine>& lines, const PlotRange& range)
{
    const bool hasRight = !axes.rightLabel.empty();
    // The right-hand axis spans the points of its own lines, x as the rest.
    PlotRange rightRange;
    PlotRange whole = range;
    if (hasRight) {
        for (const PlotLine& line : lines) {
            for (std::size_t i = 0; line.rightAxis && i < line.x.size() && i < line.y.size(); ++i)
                rightRange.Take(line.x[i], line.y[i], axes);
        }
        whole.xLo = std::min(whole.xLo, rightRange.xLo);
        whole.xHi = std::max(whole.xHi, rightRange.xHi);
    }
    const double xLo = whole.xLo, xHi = whole.xHi, yLo = whole.yLo, yHi = whole.yHi;
    Axis xAxis = MakeAxis(xLo, xHi, axes.logX, axes.fromZero);
    Axis yAxis = MakeAxis(yLo, yHi, axes.logY, axes.fromZero);
    Axis rightAxis = MakeAxis(rightRange.yLo, rightRange.yHi, axes.logY, axes.fromZero);
    // Markers at the axes' limits would sit half outside the frame.
    if (std::any_of(lines.begin(), lines.end(), [](const PlotLine& line) { return line.marker != PlotMarker::None; })) {
        xAxis.inset = kMarkerInset;
        yAxis.inset = kMarkerInset;
        rightAxis.inset = kMarkerInset;
    }
    const double plotW = kWidth - kLeft - kRight - (hasRight ? kRightAxisRoom : 0.0);
    const double plotH = kHeight - kTop - kBottom;
    const auto px = [&](double x) { return kLeft + xAxis.Share(x) * plotW; };
    const auto py = [&](double y) { return kTop + (1.0 - yAxis.Share(y)) * plotH; };
    const auto pyRight = [&](double y) { return kTop + (1.0 - rightAxis.Share(y)) * plotH; };

    std::ostringstream svg;
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << kHeight
        << "\" viewBox=\"0 0 " << kWidth << " " << kHeight << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        << "<text x=\"" << kWidth / 2 << "\" y=\"22\" text-anchor=\"middle\" font-size=\"15\">" << Escaped(axes.title)
        << "</text>\n";
    for (std::size_t t = 0; t < xAxis.ticks.size(); ++t) {
        const double x = px(xAxis.ticks[t]);
        svg << "<line x1=\"" << Num(x) << "\" y1=\"" << kTop << "\" x2=\"" << Num(x) << "\" y2=\"" << kTop + plotH
            << "\" stroke=\"#e0e0e0\"/>\n"
            << "<text x=\"" << Num(x) << "\" y=\"" << kTop + plotH + 16 << "\" text-anchor=\"middle\">"
            << xAxis.labels[t] << "</text>\n";
    }
    for (std::size_t t = 0; t < yAxis.ticks.size(); ++t) {
        const double y = py(yAxis.ticks[t]);
        svg << "<line x1=\"" << kLeft << "\" y1=\"" << Num(y) << "\" x2=\"" << kLeft + plotW << "\" y2=\"" << Num(y)
            << "\" stroke=\"#e0e0e0\"/>\n"
            << "<text x=\"" << kLeft - 6 << "\" y=\"" << Num(y + 4) << "\" text-anchor=\"end\">" << yAxis.labels[t]
            << "</text>\n";
    }
    if (hasRight) {
        for (std::size_t t = 0; t < rightAxis.ticks.size(); ++t) {
            const double y = pyRight(rightAxis.ticks[t]);
            svg << "<line x1=\"" << kLeft + plotW << "\" y1=\"" << Num(y) << "\" x2=\"" << kLeft + plotW + 4
                << "\" y2=\"" << Num(y) << "\" stroke=\"black\"/>\n"
                << "<text class=\"right\" x=\"" << kLeft + plotW + 6 << "\" y=\"" << Num(y + 4)
                << "\" text-anchor=\"start\">" << rightAxis.labels[t] << "</text>\n";
        }
        svg << "<text transform=\"translate(" << kLeft + plotW + kRightAxisRoom - 8 << "," << kTop + plotH / 2
            << ") rotate(90)\" text-anchor=\"middle\">" << Escaped(axes.rightLabel) << "</text>\n";
    }
    svg << "<rect x=\"" << kLeft << "\" y=\"" << kTop << "\" width=\"" << plotW << "\" height=\"" << plotH
        << "\" fill=\"none\" stroke=\"black\"/>\n"
        << "<text x=\"" << kLeft + plotW / 2 << "\" y=\"" << kHeight - 18 << "\" text-anchor=\"middle\">"
        << Escaped(axes.xLabel) << "</text>\n"
        << "<text transform=\"translate(18," << kTop + plotH / 2 << ") rotate(-90)\" text-anchor=\"middle\">"
        << Escaped(axes.yLabel) << "</text>\n";

    for (const double mark : axes.xMarks) {
        const double share = Shown(mark, axes.logX) ? xAxis.Share(mark) : -1.0;
        if (!(share >= 0.0 && share <= 1.0))
            continue;
        const std::string x = Num(px(mark));
        svg << "<line class=\"mark\" x1=\"" << x << "\" y1=\"" << kTop << "\" x2=\"" << x << "\" y2=\""
            << kTop + plotH << "\" stroke=\"#909090\" stroke-dasharray=\"4,3\"/>\n";
    }
    if (!(range.xLo <= range.xHi) && !(rightRange.xLo <= rightRange.xHi) && !axes.emptyNote.empty()) {
        svg << "<text class=\"empty\" x=\"" << kLeft + plotW / 2 << "\" y=\"" << kTop + plotH / 2
            << "\" text-anchor=\"middle\" font-size=\"14\" fill=\"#606060\">" << Escaped(axes.emptyNote) << "</text>\n";
    }
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const PlotLine& line = lines[k];
        const char* colour = ColourOf(line, k);
        const std::size_t count = std::min(line.x.size(), line.y.size());
        const std::size_t stride = PlotStride(count);
        std::vector<std::pair<std::string, std::string>> points;
        for (std::size_t i = 0; i < count; i += stride) {
            // The last point always counts: it is where the run ended.
            const std::size_t at = (i + stride >= count) ? count - 1 : i;
            if (Shown(line.x[at], axes.logX) && Shown(line.y[at], axes.logY))
                points.emplace_back(Num(px(line.x[at])),
                                    Num(line.rightAxis && hasRight ? pyRight(line.y[at]) : py(line.y[at])));
            if (at == count - 1)
                break;
        }
        if (line.joined) {
            std::string text;
            for (const auto& [x, y] : points)
                text += (text.empty() ? "" : " ") + x + "," + y;
            svg << "<polyline class=\"line\" fill=\"none\" stroke=\"" << colour
                << "\" stroke-width=\"1.5\"" << DashOf(line, k) << " points=\"" << text << "\"/>\n";
        }
        for (const auto& [x, y] : points)
            Marker(svg, "marker", x, y, line.marker, colour);
    }
    Legend(svg, lines);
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

// The fields of a line: split at commas when nothing is quoted, which is
// every line of curves.csv.
std::vector<std::string> LineFields(std::string_view line)
{
    if (line.find('"') != std::string_view::npos)
        return CsvFields(std::string(line));
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = line.find(',', start);
        const std::size_t length = comma == std::string_view::npos ? std::string_view::npos : comma - start;
        fields.emplace_back(line.substr(start, length));
        if (comma == std::string_view::npos)
            return fields;
        start = comma + 1;
    }
}

// Goes through the non-empty lines of a table after its header; false
// with `error` when the table cannot be read or its header is not `header`.
bool ForEachRow(const StudyTable& table, const char* header, const std::function<void(std::string_view line)>& visit,
                std::string* error)
{
    CLineReader reader(table.fd);
    std::string_view line;
    if (table.fd < 0 || !reader.Next(&line) || line != header) {
        *error = table.path + " cannot be read or is not a study table";
        return false;
    }
    while (reader.Next(&line)) {
        if (!line.empty())
            visit(line);
    }
    if (reader.Failed()) {
        *error = table.path + " could not be read: " + std::strerror(reader.ErrorNumber());
        return false;
    }
    return true;
}

bool ReadRows(const StudyTable& table, const char* header, std::vector<std::vector<std::string>>* rows,
              std::string* error)
{
    return ForEachRow(table, header, [rows](std::string_view line) { rows->push_back(CsvFields(std::string(line))); },
                      error);
}

double Field(const std::vector<std::string>& row, std::size_t index)
{
    return index < row.size() ? std::strtod(row[index].c_str(), nullptr) : std::nan("");
}

// How a run of summary.csv ended: only an end that says so reached the
// cut-off or the duration; a failed, stopped or never started run gave no
// whole figure.
enum class RowEnd { Cutoff, Duration, Failed };

RowEnd EndOf(const std::vector<std::string>& row)
{
    if (row.size() <= 9)
        return RowEnd::Failed;
    if (EndReachedCutoff(row[9]))
        return RowEnd::Cutoff;
    return row[9] == "duration" ? RowEnd::Duration : RowEnd::Failed;
}

// What a run's legend entry adds for a run whose curve is partial.
std::string PartialNote(const std::vector<std::string>& row)
{
    if (EndOf(row) != RowEnd::Failed)
        return {};
    if (row.size() > 9 && (row[9] == kStoppedFailure || row[9] == kNotStartedFailure))
        return " (" + row[9] + ")";
    return " (failed)";
}

// One finished run on the derived plot.
struct DerivedPoint
{
    double x = 0.0;
    double y = 0.0;
    bool atDuration = false;
};

// The derived plot's two series in one colour: the runs that reached the
// cut-off as dots joined by a line (`quantity` to the cut-off), the runs
// that ended at the duration as rings on their own, since they only
// delivered at least their figure. A series without points is left out,
// unless both have none.
std::vector<PlotLine> DerivedLines(std::vector<DerivedPoint> points, const std::string& quantity, int colour = 0,
                                   bool rightAxis = false)
{
    std::sort(points.begin(), points.end(),
              [](const DerivedPoint& a, const DerivedPoint& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    PlotLine cutoff{quantity + " to the cut-off", {}, {}, true, PlotMarker::Filled, colour, rightAxis};
    // Named as the window names it: whose lower bound it is.
    PlotLine duration{DurationBoundLabel(quantity), {}, {}, false, PlotMarker::Open, colour, rightAxis};
    for (const DerivedPoint& point : points) {
        PlotLine& line = point.atDuration ? duration : cutoff;
        line.x.push_back(point.x);
        line.y.push_back(point.y);
    }
    std::vector<PlotLine> lines;
    if (!cutoff.x.empty() || duration.x.empty())
        lines.push_back(std::move(cutoff));
    if (!duration.x.empty())
        lines.push_back(std::move(duration));
    return lines;
}

// True when the positive values `x` of the points span at least two
// decades: a linear axis would crowd the small ones against its start.
bool SpansDecades(const std::vector<DerivedPoint>& points)
{
    double lo = std::numeric_limits<double>::infinity();
    double hi = 0.0;
    for (const DerivedPoint& point : points) {
        if (!(point.x > 0.0) || !std::isfinite(point.x))
            return false;
        lo = std::min(lo, point.x);
        hi = std::max(hi, point.x);
    }
    return !points.empty() && hi >= 100.0 * lo;
}

} // namespace

namespace {

// One run's points in curves.csv: how many, the range the shown ones span,
// and, on the second pass, the points a plot line keeps.
struct CurveTally
{
    std::size_t count = 0;
    PlotRange range;
    std::size_t seen = 0;
};

// The overlay's lines from curves.csv, read twice so that no run is held
// whole: first each run's number of points and the range of all of them,
// then the points PlotSvg keeps of a long line (every stride-th and the
// last), so that the picture is the one all the points would give.
bool ReadCurveLines(const StudyTable& curves, const PlotAxes& axes, std::map<long, PlotLine>* byRun,
                    PlotRange* range, std::string* error)
{
    std::map<long, CurveTally> tallies;
    const auto runOf = [](const std::vector<std::string>& row) { return std::strtol(row[0].c_str(), nullptr, 10); };
    const bool counted = ForEachRow(curves, kCurvesHeader, [&](std::string_view line) {
        const std::vector<std::string> row = LineFields(line);
        CurveTally& tally = tallies[runOf(row)];
        ++tally.count;
        tally.range.Take(Field(row, 1) / 3600.0, Field(row, 2), axes);
    }, error);
    if (!counted)
        return false;
    for (auto& [run, tally] : tallies) {
        (*byRun)[run];
        range->Take(tally.range);
    }
    return ForEachRow(curves, kCurvesHeader, [&](std::string_view line) {
        const std::vector<std::string> row = LineFields(line);
        const long run = runOf(row);
        CurveTally& tally = tallies[run];
        const std::size_t index = tally.seen++;
        const std::size_t stride = PlotStride(tally.count);
        if (index == tally.count - 1 || (index % stride == 0 && index + stride < tally.count)) {
            PlotLine& plotLine = (*byRun)[run];
            plotLine.x.push_back(Field(row, 1) / 3600.0);
            plotLine.y.push_back(Field(row, 2));
        }
    }, error);
}

} // namespace

bool DrawStudyPlots(const StudyTable& summaryTable, const StudyTable& curves, const StudyTable& specific,
                    StudyPlots* plots, std::string* error, const std::string& modelName)
{
    const std::string ofModel = modelName.empty() ? std::string() : ": " + modelName;
    std::vector<std::vector<std::string>> summary;
    if (!ReadRows(summaryTable, kSummaryHeader, &summary, error))
        return false;
    const PlotAxes lineAxes{"", "Time, h", "Voltage, V", false, false, "No run wrote a point"};
    std::map<long, PlotLine> byRun;
    PlotRange range;
    if (!ReadCurveLines(curves, lineAxes, &byRun, &range, error))
        return false;
    if (summary.empty()) {
        *error = summaryTable.path + " holds no run";
        return false;
    }
    const std::string kind = summary.front().at(1);
    const char* unit = kind == "rate-capability" ? "C"
        : kind == "constant-current"             ? "A"
        : kind == "constant-load"                ? "ohm"
                                                 : "W";
    for (const auto& row : summary) {
        byRun[std::strtol(row[0].c_str(), nullptr, 10)].label
            = "run " + row[0] + ": " + row[2] + " " + unit + PartialNote(row);
    }
    std::vector<PlotLine> overlay;
    for (auto& [run, line] : byRun)
        overlay.push_back(std::move(line));
    PlotAxes axes = lineAxes;
    axes.title = "Battery voltage" + ofModel + " (" + kind + ")";
    plots->plot = PlotSvg(axes, overlay, range);
    plots->derived.clear();

    PlotAxes derivedAxes;
    std::string quantity;
    std::size_t xField = 0;
    std::size_t yField = 0;
    if (kind == "rate-capability") {
        derivedAxes = {"Capacity and energy against C-rate", "C-rate", "Capacity delivered, Ah"};
        derivedAxes.rightLabel = "Energy delivered, Wh";
        derivedAxes.fromZero = true;
        quantity = "Capacity";
        xField = 2;
        yField = 6;
    } else if (kind == "energy" || kind == "ragone") {
        const bool ragone = kind == "ragone";
        derivedAxes = {ragone ? "Ragone plot" : "Energy against power", "Power, W", "Energy delivered, Wh", ragone,
                       ragone};
        quantity = "Energy";
        xField = 4;
        yField = 7;
    } else {
        return true;
    }
    // A failed run delivered no figure worth plotting.
    std::vector<DerivedPoint> points;
    std::vector<std::pair<std::size_t, SpecificFigures>> perKg;
    if (kind == "ragone" && specific.fd >= 0 && ReadSpecificTable(specific.fd, &perKg)) {
        // The entry has a MASS: the figures per kilogram.
        derivedAxes.title = "Ragone plot (per kilogram)";
        derivedAxes.xLabel = "Specific power, W/kg";
        derivedAxes.yLabel = "Specific energy, Wh/kg";
        quantity = "Specific energy";
        std::map<std::size_t, RowEnd> ends;
        for (const auto& row : summary)
            ends[std::strtoul(row[0].c_str(), nullptr, 10)] = EndOf(row);
        for (const auto& [run, figures] : perKg) {
            const auto end = ends.find(run);
            if (end != ends.end() && end->second != RowEnd::Failed)
                points.push_back({figures.powerWPerKg, figures.energyWhPerKg, end->second == RowEnd::Duration});
        }
    } else {
        for (const auto& row : summary) {
            if (EndOf(row) != RowEnd::Failed)
                points.push_back({Field(row, xField), Field(row, yField), EndOf(row) == RowEnd::Duration});
        }
    }
    derivedAxes.logX = derivedAxes.logX || SpansDecades(points);
    derivedAxes.fromZero = derivedAxes.fromZero && !derivedAxes.logX;
    derivedAxes.title += ofModel;
    derivedAxes.emptyNote = points.empty() ? "No run reached the cut-off or the duration: no figure to plot" : "No figure these axes can show";
    std::vector<PlotLine> lines = DerivedLines(points, quantity);
    if (!derivedAxes.rightLabel.empty()) {
        // The energy of the same runs, on the right-hand axis.
        std::vector<DerivedPoint> energy;
        for (const auto& row : summary) {
            if (EndOf(row) != RowEnd::Failed)
                energy.push_back({Field(row, xField), Field(row, 7), EndOf(row) == RowEnd::Duration});
        }
        for (PlotLine& line : DerivedLines(energy, "Energy", 1, true))
            lines.push_back(std::move(line));
    }
    plots->derived = PlotSvg(derivedAxes, lines);
    return true;
}

bool AddStudyPlots(CStudyFileSet& files, StudyPlots* plots, std::string* error, const std::string& modelName)
{
    const std::string& folder = files.FolderPath();
    const StudyTable summary{folder + "/summary.csv", files.NewFile("summary.csv")};
    const StudyTable curves{folder + "/curves.csv", files.NewFile("curves.csv")};
    const std::string specificName = SpecificFileName(0, 1, false);
    const StudyTable specific{folder + "/" + specificName, files.NewFile(specificName)};
    if (!DrawStudyPlots(summary, curves, specific, plots, error, modelName)
        || !files.AddWhole("plot.svg", plots->plot, error))
        return false;
    // A plot the study does not have (any more) leaves no earlier study's copy.
    if (plots->derived.empty()) {
        files.Remove("derived.svg");
        return true;
    }
    return files.AddWhole("derived.svg", plots->derived, error);
}

bool WriteStudyPlots(const std::string& folder, std::string* error)
{
    // Only a regular file of at most kMostTableBytes is drawn from, never
    // through a link another user planted; a table that is missing (or is
    // no such file) has no descriptor.
    const auto open = [&folder](const std::string& name) {
        const std::string path = folder + "/" + name;
        CFileHandle file;
        struct stat info {};
        if (!OpenForReading(path, &file, nullptr) || ::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)
            || static_cast<std::uint64_t>(info.st_size) > kMostTableBytes)
            return StudyTable{path, -1};
        return StudyTable{path, file.Release()};
    };
    const StudyTable summary = open("summary.csv");
    const StudyTable curves = open("curves.csv");
    const StudyTable specific = open(SpecificFileName(0, 1, false));
    StudyPlots plots;
    CStudyFileSet files;
    bool ok = DrawStudyPlots(summary, curves, specific, &plots, error)
        && files.Open(folder, CStudyFileSet::Folder::Existing, error) && files.AddWhole("plot.svg", plots.plot, error);
    if (ok && plots.derived.empty())
        files.Remove("derived.svg");
    else if (ok)
        ok = files.AddWhole("derived.svg", plots.derived, error);
    ok = ok && files.Commit(error);
    for (const StudyTable* table : {&summary, &curves, &specific}) {
        if (table->fd >= 0)
            ::close(table->fd);
    }
    return ok;
}

} // namespace battsim
