#pragma once

#include <limits>
#include <string>
#include <vector>

namespace battsim {

class CStudyFileSet;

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
    bool rightAxis = false; // read on the right-hand axis (PlotAxes::rightLabel)
};

struct PlotAxes
{
    std::string title;
    std::string xLabel;
    std::string yLabel;
    bool logX = false;
    bool logY = false;
    std::string emptyNote{}; // said in the frame when no point can be shown
    std::string rightLabel{}; // non-empty: a right-hand axis for the lines that ask for it
    bool fromZero = false;    // linear axes start at zero (or below, for negative values)
    std::vector<double> xMarks{}; // x values marked by a dashed line across the frame (class "mark")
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
// open" (rings). With a right label, the lines marked rightAxis are read
// on a right-hand axis of their own (its tick labels of class "right").
std::string PlotSvg(const PlotAxes& axes, const std::vector<PlotLine>& lines);

// The span of the points a plot shows (those its axes can show; for y,
// those of the lines on the left-hand axis).
struct PlotRange
{
    double xLo = std::numeric_limits<double>::infinity();
    double xHi = -std::numeric_limits<double>::infinity();
    double yLo = std::numeric_limits<double>::infinity();
    double yHi = -std::numeric_limits<double>::infinity();

    void Take(double x, double y, const PlotAxes& axes);
    // Widened by a range taken after this one (a later line's points).
    void Take(const PlotRange& later);
};

PlotRange RangeOf(const PlotAxes& axes, const std::vector<PlotLine>& lines);

// PlotSvg with the axes fitted to `range` rather than to the lines' points:
// lines thinned beforehand are drawn with the axes all their points give.
std::string PlotSvg(const PlotAxes& axes, const std::vector<PlotLine>& lines, const PlotRange& range);

// Ticks between lo and hi: about `count` round values (1, 2 or 5 times a
// power of ten apart).
std::vector<double> LinearTicks(double lo, double hi, int count);

// A table of a study to draw from: an open file (read from its start; the
// descriptor stays the caller's, -1 when there is none) and the name to
// give in messages.
struct StudyTable
{
    std::string path;
    int fd = -1;
};

// A study's plots as SVG pictures: the voltage curves overlaid, and the
// derived plot (empty for the kinds that have none).
struct StudyPlots
{
    std::string plot;
    std::string derived;
};

// Draws a study's plots from its tables: `plot` (the voltage curves of
// curves.csv overlaid, against hours; a failed run's legend entry says so)
// and, for the kinds that derive one, `derived` from summary.csv: capacity
// and energy (right-hand axis) against C-rate (rate-capability, its
// linear axes from zero), energy against power (energy) and
// energy against power on log-log axes (ragone; per kilogram, from
// `specific`, when the study has that table). A run that ended at the
// duration delivered at least its figure: it is drawn as a ring, apart
// from the line through the runs that reached the cut-off; failed runs are
// left out. A C-rate or power axis whose values span two decades or more
// is logarithmic. curves.csv is read twice rather than held, so that a
// study of any length is drawn in bounded memory; the picture is the one
// every point held at once would give. False with `error` when the tables
// cannot be read.
bool DrawStudyPlots(const StudyTable& summary, const StudyTable& curves, const StudyTable& specific,
                    StudyPlots* plots, std::string* error, const std::string& modelName = {});

// Draws the plots from the new summary.csv, curves.csv and specific.csv of
// `files` and adds plot.svg and derived.svg to the set (an earlier study's
// derived.svg goes when the kind has none); `plots` gets the pictures. The
// titles name `modelName` when it is given.
bool AddStudyPlots(CStudyFileSet& files, StudyPlots* plots, std::string* error, const std::string& modelName = {});

// Draws DIR/plot.svg and DIR/derived.svg from the tables in `folder` and
// puts them in place together (see DrawStudyPlots and AddStudyPlots).
bool WriteStudyPlots(const std::string& folder, std::string* error);

} // namespace battsim
