#pragma once

#include <string>
#include <vector>

namespace battsim {

// What a plot draws at each point of a line.
enum class PlotMarker
{
    None,
    Filled, // a dot in the line's colour
    Open,   // a ring in the line's colour, white inside
};

// One line of a plot: its legend text and its points, and how they are drawn.
struct PlotLine
{
    std::string label;
    std::vector<double> x;
    std::vector<double> y;
    bool joined = true; // a line through the points in their order
    PlotMarker marker = PlotMarker::None;
    int colour = -1;    // index into the palette; -1: the line's place in the list
};

struct PlotAxes
{
    std::string title;
    std::string xLabel;
    std::string yLabel;
    bool logX = false;
    bool logY = false;
    std::string emptyNote{}; // said in the frame when no point can be shown
};

// The lines as an SVG picture: a frame with ticks at 1, 2, 5 times a power
// of ten (decades on a log axis), the lines in distinct colours (dashed,
// then dotted, once all colours are taken), a legend (its texts wrapped to
// the legend's width and at line breaks; entries that do not fit are
// counted in a last line). A linear axis spans at least 0.1 % of its
// largest value, and its labels carry the decimals its step needs. Points
// that a log axis cannot show (<= 0) and points that are not numbers are
// left out; a line of more than 2000 points is thinned; a frame with no
// point shows `emptyNote`. When a line has markers, the axes' limits sit
// 3 % of the frame inside its edges, so that no marker is cut by the
// frame. Data markers are circles of class "marker" (filled) or "marker
// open" (rings).
std::string PlotSvg(const PlotAxes& axes, const std::vector<PlotLine>& lines);

// Ticks between lo and hi: about `count` round values (1, 2 or 5 times a
// power of ten apart).
std::vector<double> LinearTicks(double lo, double hi, int count);

// Writes DIR/plot.svg (the voltage curves of curves.csv overlaid, against
// hours; a failed run's legend entry says so) and, for the kinds that derive one, DIR/derived.svg from
// summary.csv: capacity against C-rate (rate-capability), energy against
// power (energy) and energy against power on log-log axes (ragone; per
// kilogram, from specific.csv, when the study has that file). A run that
// ended at the duration delivered at least its figure: it is drawn as a
// ring, apart from the line through the runs that reached the cut-off;
// failed runs are left out. A C-rate or power axis whose values span two
// decades or more is logarithmic. The other kinds leave no derived.svg (an
// earlier study's is removed).
// False with `error` when the tables cannot be read or a file written.
bool WriteStudyPlots(const std::string& folder, std::string* error);

} // namespace battsim
