#pragma once

#include <string>
#include <vector>

namespace battsim {

// One line of a plot: its legend text and its points.
struct PlotLine
{
    std::string label;
    std::vector<double> x;
    std::vector<double> y;
};

struct PlotAxes
{
    std::string title;
    std::string xLabel;
    std::string yLabel;
    bool logX = false;
    bool logY = false;
    bool markers = false; // a dot at each point (derived figures)
};

// The lines as an SVG picture: a frame with ticks at 1, 2, 5 times a power
// of ten (decades on a log axis), the lines in distinct colours, a legend.
// Points that a log axis cannot show (<= 0) and points that are not
// numbers are left out; a line of more than 2000 points is thinned.
std::string PlotSvg(const PlotAxes& axes, const std::vector<PlotLine>& lines);

// Ticks between lo and hi: about `count` round values (1, 2 or 5 times a
// power of ten apart).
std::vector<double> LinearTicks(double lo, double hi, int count);

// Writes DIR/plot.svg (the voltage curves of curves.csv overlaid, against
// hours) and, for the kinds that derive one, DIR/derived.svg from
// summary.csv: capacity against C-rate (rate-capability), energy against
// power (energy) and energy against power on log-log axes (ragone; per
// kilogram, from specific.csv, when the study has that file). The other
// kinds leave no derived.svg (an earlier study's is removed).
// False with `error` when the tables cannot be read or a file written.
bool WriteStudyPlots(const std::string& folder, std::string* error);

} // namespace battsim
