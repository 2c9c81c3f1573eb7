/*
 * Turns the optional A and B cursor marks into their differences and a readout string.
 * DeltasBetween supplies the figures; CursorReadout writes each mark, then either the differences
 * or a hint for placing the missing cursor.
 */
#include "CursorPair.h"

#include <cmath>
#include <cstdio>

namespace battsim::lab {

namespace {

// Prints `digits` significant figures with %g, so 3.14159 at 4 digits gives 3.142.
std::string Figure(double value, int digits = 4)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    return text;
}

// Only a positive value gets a "+"; a negative one carries printf's own minus, and zero has no
// sign.
std::string Signed(double value, int digits = 4)
{
    return (value > 0.0 ? "+" : "") + Figure(value, digits);
}

std::string MarkText(const char* name, const CursorMark& mark, const std::vector<std::string>& runLabels)
{
    // A run index beyond the labels falls back to "run N".
    const std::string run = mark.run < runLabels.size() ? runLabels[mark.run] : "run " + std::to_string(mark.run);
    return std::string(name) + " on " + run + ": t = " + Figure(mark.sample.hours, 5) + " h, V = "
        + Figure(mark.sample.volts, 5) + " V";
}

} // namespace

std::optional<CursorDeltas> DeltasBetween(const std::optional<CursorMark>& a, const std::optional<CursorMark>& b)
{
    if (!a || !b)
        return std::nullopt;
    CursorDeltas deltas;
    deltas.hours = b->sample.hours - a->sample.hours;
    deltas.volts = b->sample.volts - a->sample.volts;
    deltas.sameRun = a->run == b->run;
    // Each run counts delivered charge from its own start, so the difference means something only
    // within one run.
    if (deltas.sameRun)
        deltas.deliveredAh = b->sample.deliveredAh - a->sample.deliveredAh;
    return deltas;
}

std::string CursorReadout(const std::optional<CursorMark>& a, const std::optional<CursorMark>& b,
                          const std::vector<std::string>& runLabels)
{
    if (!a && !b)
        return "Cursors: click a curve to place cursor A, Shift+click to place cursor B.";
    std::string text;
    if (a)
        text += MarkText("A", *a, runLabels) + ".";
    if (b)
        text += std::string(text.empty() ? "" : " ") + MarkText("B", *b, runLabels) + ".";
    const std::optional<CursorDeltas> deltas = DeltasBetween(a, b);
    if (!deltas) {
        text += a ? " Shift+click a curve to place cursor B." : " Click a curve to place cursor A.";
        return text;
    }
    // Minutes are the hour difference times 60, so 0.25 h reads +0.25 h (+15 min).
    text += "\nB - A: \xCE\x94t = " + Signed(deltas->hours) + " h (" + Signed(deltas->hours * 60.0) + " min), \xCE\x94V = "
        + Signed(deltas->volts) + " V";
    // The literal below is split after its hex escape so that the A of "Ah" is not read as one
    // more hex digit of it.
    if (deltas->deliveredAh)
        text += ", \xCE\x94" "Ah = " + Signed(*deltas->deliveredAh) + " Ah delivered between them.";
    else
        text += "; A and B are on different runs, so no charge is delivered between them (\xCE\x94" "Ah needs both "
                "cursors on one run).";
    return text;
}

} // namespace battsim::lab
