/*
 * Works out the figures of a discharge curve and turns them into the lines of the note beside a
 * result. The figures are the crossing of the minimum voltage and the charge, energy and mean
 * voltage delivered up to it. Summarize integrates the held points directly. SummarizeResult
 * instead hands a decimated series to CBlockSummary over its source file, and falls back to
 * Summarize when that file cannot be read. The integrals take current from SourceCurrent, and
 * DeliveryMeasured decides whether charge and energy are reported.
 */
#include "ResultSummary.h"

#include "BlockSummary.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "NumberText.h"

namespace battsim {

namespace {

// Interpolates within the first segment whose end time lies after `seconds`, which assumes pwlTime
// is ascending: times 10 s and 20 s with currents 0.2 A and 0.4 A give 0.3 A at 15 s. Past the
// last point the last current holds.
double ProfileCurrent(const AnalysisSettings& settings, double seconds)
{
    const auto& times = settings.pwlTime;
    const auto& currents = settings.pwlCurrent;
    const std::size_t count = AnalysisSettings::kPointCount;
    if (seconds <= times[0])
        return currents[0];
    for (std::size_t k = 1; k < count; ++k) {
        if (seconds < times[k]) {
            const double span = times[k] - times[k - 1];
            // Two points at the same time make a step: the later current applies from that time
            // on, and the division by zero is avoided.
            if (span <= 0.0)
                return currents[k];
            const double fraction = (seconds - times[k - 1]) / span;
            return currents[k - 1] + fraction * (currents[k] - currents[k - 1]);
        }
    }
    return currents[count - 1];
}

} // namespace

double SourceCurrent(const AnalysisSettings& settings, double seconds)
{
    // The constant source ramps linearly over the first second: at 0.25 s it draws a quarter of
    // its current, from 1 s on all of it, and at negative times nothing.
    const double ramp = std::clamp(seconds, 0.0, 1.0);
    return settings.constantCurrent * ramp + ProfileCurrent(settings, seconds);
}

bool DeliveryMeasured(const AnalysisSettings& settings)
{
    // Written as a negation so that a switch level of zero, a negative one or NaN all count as
    // measured; only a level strictly above zero closes the switch.
    return !(settings.switchLevel > 0.0);
}

std::optional<double> CrossingHours(const CResultSeries& series, double minimumVoltage)
{
    // A cut-off index at or past the end means no held point is below the minimum.
    if (!series.cutoffIndex || *series.cutoffIndex >= series.Size())
        return std::nullopt;
    const std::size_t below = *series.cutoffIndex;
    // The first point is already below the minimum, so there is no earlier point to interpolate
    // from.
    if (below == 0)
        return series.hours[0];
    return CrossingTime(series.hours[below - 1], series.volts[below - 1], series.hours[below], series.volts[below],
                        minimumVoltage);
}

double CrossingTime(double t0, double v0, double t1, double v1, double level)
{
    // v0 is at or above the level and v1 below it, so v0 - v1 > 0.
    if (!std::isfinite(v1) || !std::isfinite(v0) || !(t1 > t0))
        return t0;
    // v0 = 3.0 V, v1 = 2.0 V and level 2.5 V give 0.5, so a step from 1 h to 3 h crosses at 2 h.
    // The clamp keeps the result inside the step even if v0 is already below the level.
    const double fraction = std::clamp((v0 - level) / (v0 - v1), 0.0, 1.0);
    return t0 + fraction * (t1 - t0);
}

CResultSummary Summarize(const CResultSeries& series, const AnalysisSettings& settings, double minimumVoltage)
{
    CResultSummary summary;
    const std::size_t size = series.Size();
    summary.points = size;
    summary.runtimeHours = CrossingHours(series, minimumVoltage);
    if (size == 0)
        return summary;

    // The curve the figures cover: every point before the first one below
    // the minimum, then the crossing itself.
    std::vector<double> seconds;
    std::vector<double> volts;
    // Only points before the first one below the minimum are integrated; the crossing appended
    // next closes the curve at the minimum.
    const std::size_t kept = series.cutoffIndex ? std::min(*series.cutoffIndex, size) : size;
    seconds.reserve(kept + 1);
    volts.reserve(kept + 1);
    for (std::size_t i = 0; i < kept; ++i) {
        seconds.push_back(series.hours[i] * 3600.0);
        volts.push_back(series.volts[i]);
    }
    if (summary.runtimeHours) {
        const double crossing = *summary.runtimeHours * 3600.0;
        // The crossing is appended only when it lies after the last kept point. A crossing that
        // CrossingTime put back at t0 therefore adds no zero-width step.
        if (seconds.empty() || crossing > seconds.back()) {
            seconds.push_back(crossing);
            // With no kept point, the crossing is the first point itself, so its own voltage is
            // used rather than the minimum.
            volts.push_back(kept == 0 ? static_cast<double>(series.volts[0]) : minimumVoltage);
        }
    }
    summary.endHours = seconds.back() / 3600.0;

    // Where the sources' current has a corner: the end of the ramp and the
    // profile's points. Between corners and samples the voltage is taken as
    // linear, so current and power are at most quadratic: Simpson is exact.
    std::vector<double> corners(settings.pwlTime.begin(), settings.pwlTime.end());
    // Adding the ramp's end splits any step that spans 1 s, so that kink never falls inside one
    // Simpson interval.
    corners.push_back(1.0);
    std::sort(corners.begin(), corners.end());

    double chargeAs = 0.0;
    double energyWs = 0.0;
    double voltSeconds = 0.0;
    // Steps that do not move forward, or whose voltages are not numbers, are skipped; the other
    // steps still add to the sums.
    for (std::size_t i = 1; i < seconds.size(); ++i) {
        const double t0 = seconds[i - 1];
        const double t1 = seconds[i];
        const double v0 = volts[i - 1];
        const double v1 = volts[i];
        if (!(t1 > t0) || !std::isfinite(v0) || !std::isfinite(v1))
            continue;
        const auto voltsAt = [&](double t) { return v0 + (v1 - v0) * (t - t0) / (t1 - t0); };
        double start = t0;
        // upper_bound gives the first corner strictly after t0; corners at or before t0 belong to
        // earlier steps.
        auto corner = std::upper_bound(corners.begin(), corners.end(), t0);
        while (start < t1) {
            // Each sub-interval ends at the next corner inside the step, or at t1. A corner equal
            // to t1 is left unused, since the next step starts there anyway.
            const double end = (corner != corners.end() && *corner < t1) ? *corner++ : t1;
            const double middle = 0.5 * (start + end);
            const double vs = voltsAt(start);
            const double vm = voltsAt(middle);
            const double ve = voltsAt(end);
            const double is = SourceCurrent(settings, start);
            const double im = SourceCurrent(settings, middle);
            const double ie = SourceCurrent(settings, end);
            const double width = end - start;
            // width/6 times (start + 4 middle + end) gives charge in ampere-seconds and energy in
            // watt-seconds; both are divided by 3600 below to give Ah and Wh.
            chargeAs += width / 6.0 * (is + 4.0 * im + ie);
            energyWs += width / 6.0 * (vs * is + 4.0 * vm * im + ve * ie);
            // The voltage is linear within the sub-interval, so its value at the middle times the
            // width integrates it exactly.
            voltSeconds += width * vm;
            start = end;
        }
    }
    // With the switch closed, the integrals are still computed but chargeAh and energyWh stay
    // empty.
    if (DeliveryMeasured(settings)) {
        summary.chargeAh = chargeAs / 3600.0;
        summary.energyWh = energyWs / 3600.0;
    }
    const double span = seconds.back() - seconds.front();
    // A single point, or points all at one time, has no span to average over, so its first voltage
    // stands for the mean.
    summary.meanVolts = span > 0.0 ? voltSeconds / span : volts.front();
    return summary;
}

CResultSummary SummarizeResult(const CResultSeries& series, const AnalysisSettings& settings, double minimumVoltage)
{
    // An undecimated series holds every point, so its own points give the whole run's figures.
    if (!series.Decimated())
        return Summarize(series, settings, minimumVoltage);
    CBlockSummary blocks(settings, minimumVoltage);
    const bool read = ForEachSourceBlock(series.source, [&blocks](const CResultSeries& block) { blocks.Add(block); });
    // When the source file cannot be read block by block, the held points give the figures
    // instead.
    if (!read)
        return Summarize(series, settings, minimumVoltage);
    // The total is given the source's full point count, as the held series has fewer points.
    return blocks.Total(static_cast<std::size_t>(series.source.totalPoints));
}

std::string FormatEngineering(double value, const std::string& unit)
{
    if (!std::isfinite(value))
        return FormatG15(value) + " " + unit;
    static constexpr std::array<const char*, 9> kPrefixes{"p", "n", "µ", "m", "", "k", "M", "G", "T"};
    int exponent = 0;
    // The prefix exponent is the power of a thousand at or below the magnitude. For 0.00123, log10
    // is -2.91; divided by 3 that is -0.97, floored to -1, so the value shows as 1.23 with prefix
    // m.
    if (value != 0.0)
        exponent = static_cast<int>(std::floor(std::log10(std::fabs(value)) / 3.0));
    // Values beyond the prefix table stay at pico or tera, and the digits after the point absorb
    // the rest.
    exponent = std::clamp(exponent, -4, 4);
    double scaled = value / std::pow(1000.0, exponent);
    // Three significant digits: two after the point below 10, one below 100, none from 100 on.
    const auto digitsAfterPoint = [](double magnitude) { return magnitude >= 100.0 ? 0 : magnitude >= 10.0 ? 1 : 2; };
    std::string text = FormatFixed(scaled, digitsAfterPoint(std::fabs(scaled)));
    // Rounding may carry into the next decade (99.96 -> 100.0): three digits still.
    const int carried = digitsAfterPoint(std::fabs(StrtodC(text.c_str(), nullptr)));
    if (carried != digitsAfterPoint(std::fabs(scaled)))
        text = FormatFixed(scaled, carried);
    // Too small to show even with the smallest prefix: nothing, not "0.00 p".
    if (StrtodC(text.c_str(), nullptr) == 0.0)
        return FormatFixed(0.0, 2) + " " + unit;
    // Rounding to three digits may carry into the next prefix (999.7 -> 1000).
    if (std::fabs(StrtodC(text.c_str(), nullptr)) >= 1000.0 && exponent < 4) {
        ++exponent;
        // For example, 999.7 V rounds to 1000 with no decimals; rescaled to 0.9997, it prints as
        // 1.00 with prefix k.
        scaled = value / std::pow(1000.0, exponent);
        text = FormatFixed(scaled, digitsAfterPoint(std::fabs(scaled)));
    }
    return text + " " + kPrefixes[static_cast<std::size_t>(exponent + 4)] + unit;
}

std::string FormatRuntime(double hours)
{
    const double seconds = hours * 3600.0;
    // The limit is 59.95 rather than 60, so one-decimal rounding never shows 60.0 s; 59.95 s
    // already rounds to 1 min.
    if (seconds < 59.95)
        return FormatFixed(seconds, 1) + " s";
    // Rounding to whole minutes before splitting avoids a 60-minute remainder: 7080 s is 118 min,
    // shown as 1 h 58 min, and 7176 s rounds to 120 min, shown as 2 h 0 min.
    const long long minutes = std::llround(seconds / 60.0);
    const long long wholeHours = minutes / 60;
    const long long restMinutes = minutes % 60;
    if (wholeHours == 0)
        return std::to_string(restMinutes) + " min";
    return std::to_string(wholeHours) + " h " + std::to_string(restMinutes) + " min";
}

namespace {

constexpr const char* kVariableCurrentTitle = "Variable current analysis";

std::string RuntimeText(const std::optional<double>& hours)
{
    return hours ? FormatRuntime(*hours) : std::string("not reached");
}

} // namespace

std::string StartsBelowCutoff(const CResultSeries& series, const CRunLabel& label)
{
    // A first point below the minimum counts as the start below it, whatever the cut-off index
    // says.
    std::optional<std::size_t> below = series.cutoffIndex;
    if (series.Size() > 0 && series.volts.front() < label.minimumVoltage)
        below = 0;
    if (!below || *below >= series.Size())
        return {};
    // The first point is the operating point, with the terminal held at the
    // analysis's initial voltage: a cell that is below its minimum as soon
    // as it is let go, within the first time step, starts there.
    const double seconds = static_cast<double>(series.hours[*below]) * 3600.0;
    const double firstStep = label.settings ? label.settings->timeStep : 0.0;
    // A first point below the minimum that comes later than the first time step is an ordinary
    // discharge. Without settings the step is zero, so only a point at time zero or before counts,
    // and a time that is not a number gives no line.
    if (*below > 0 && !(seconds <= firstStep))
        return {};
    return "Runtime: none, the battery starts at " + FormatFixed(series.volts[*below], 2)
        + " V, below its minimum voltage " + FormatFixed(label.minimumVoltage, 2) + " V";
}

std::vector<std::string> ResultNoteLines(const CResultSeries& series, const CRunLabel& label, bool endedEarly)
{
    std::vector<std::string> lines;
    if (series.Size() == 0)
        return lines;
    const std::string cutoff = FormatEngineering(label.minimumVoltage, "V");
    // Computed first because a start below the minimum replaces the runtime line in both branches
    // below.
    const std::string below = StartsBelowCutoff(series, label);
    // A result file read on its own has no settings, so only the runtime or the start-below line
    // can be given.
    if (!label.settings) {
        lines.push_back(!below.empty() ? below
                                       : "Minimum voltage " + cutoff + ": "
                                           + RuntimeText(CrossingHours(series, label.minimumVoltage)));
        return lines;
    }
    const AnalysisSettings& used = *label.settings;
    // A summary stored with the series is used as is. Otherwise it is computed here, which for a
    // decimated series may read its whole source file.
    const CResultSummary summary = series.summary ? *series.summary : SummarizeResult(series, used, label.minimumVoltage);
    if (endedEarly) {
        // Whole minutes are too coarse for a stop within the first minutes.
        const double stopped = series.hours.back() * 3600.0;
        // Below 999.5 s the engineering form still shows plain seconds; at or above it, the text
        // would carry into kiloseconds, so minutes are used instead.
        const std::string at = stopped < 999.5 ? FormatEngineering(stopped, "s") : FormatRuntime(stopped / 3600.0);
        lines.push_back("Incomplete: the simulator stopped at " + at + " of " + FormatG15(used.duration) + " h");
    }
    if (!below.empty()) {
        lines.push_back(below);
    } else if (summary.runtimeHours) {
        lines.push_back("Runtime to " + cutoff + ": " + FormatRuntime(*summary.runtimeHours)
                        + (endedEarly ? " (reached before the stop, valid)" : ""));
    } else {
        lines.push_back("Runtime to " + cutoff + ": " + (endedEarly ? "not reached before the stop" : "not reached"));
    }
    // Summarize sets both figures together, and only when DeliveryMeasured holds.
    if (summary.chargeAh && summary.energyWh) {
        lines.push_back("Charge: " + FormatEngineering(*summary.chargeAh, "Ah") + "   Energy: "
                        + FormatEngineering(*summary.energyWh, "Wh"));
    } else {
        lines.push_back("Charge and energy: not measured for a constant load");
        lines.push_back("(the simulator lists no current through the switch)");
    }
    if (std::isfinite(summary.meanVolts))
        lines.push_back("Mean voltage: " + FormatEngineering(summary.meanVolts, "V"));

    std::string load;
    // The switch level decides first: at 0.5 or above the load resistance is shown; otherwise the
    // title tells a profile run from a constant current.
    if (used.switchLevel >= 0.5)
        load = "R = " + FormatEngineering(used.loadResistance, "Ω");
    else if (used.title == kVariableCurrentTitle)
        load = "10-point current profile";
    else
        load = "I = " + FormatEngineering(used.constantCurrent, "A");
    lines.push_back(load + ", V0 = " + FormatEngineering(used.initialVoltage, "V"));
    lines.push_back(FormatG15(used.duration) + " h, step " + FormatEngineering(used.timeStep, "s"));
    return lines;
}

std::string RuntimeStillValid(const CResultSeries& series, const CRunLabel& label)
{
    const std::optional<double> crossing = CrossingHours(series, label.minimumVoltage);
    if (!crossing)
        return {};
    return "The battery had reached its minimum voltage of " + FormatEngineering(label.minimumVoltage, "V")
        + " after " + FormatRuntime(*crossing) + " before the simulator stopped: that runtime is still valid.";
}

} // namespace battsim
