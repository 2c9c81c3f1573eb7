/*
 * Reads one run's kept curve lines back from the store, parses each "run,time,voltage,current"
 * line, puts it in place with the caller's mapping and thins the points into pixel buckets. The
 * first line that does not parse as the run's stops all further parsing, and the whole read then
 * fails.
 */
#include "RunPlotPoints.h"

#include "RunCurveStore.h"

#include <charconv>
#include <string_view>

namespace battsim {

namespace {

// The next comma-separated field of `line` as a number; false when it is none.
bool NextNumber(std::string_view* line, double* value)
{
    const std::size_t comma = line->find(',');
    const std::string_view field = line->substr(0, comma);
    const auto [end, fault] = std::from_chars(field.data(), field.data() + field.size(), *value);
    // The whole field must be a number, so "3.5x" or an empty field fails.
    if (fault != std::errc() || end != field.data() + field.size())
        return false;
    // The last field has no comma after it, so the line is emptied, which ParseCurveLine requires
    // after the current.
    line->remove_prefix(comma == std::string_view::npos ? line->size() : comma + 1);
    return true;
}

// A line "run,time_s,voltage_V,current_A" as CurveLines writes it.
bool ParseCurveLine(std::string_view line, std::size_t run, CurveSample* sample)
{
    const std::string prefix = std::to_string(run) + ",";
    // Matching "12," rather than "12" keeps a line of run 123 from passing as one of run 12's.
    if (line.substr(0, prefix.size()) != prefix)
        return false;
    line.remove_prefix(prefix.size());
    return NextNumber(&line, &sample->seconds) && NextNumber(&line, &sample->volts)
        && NextNumber(&line, &sample->amps) && line.empty();
}

} // namespace

PlotMapping HoursAndVolts()
{
    return [](const CurveSample& sample) { return PlotPoint{sample.seconds / 3600.0, sample.volts}; };
}

bool ReadRunPlotPoints(const CRunCurveStore& store, std::size_t run, const PlotMapping& mapping,
                       const PlotWindow& window, std::vector<PlotPoint>* points, std::string* error)
{
    CPixelBuckets buckets(window.fromX, window.toX, window.pixels);
    std::string partial; // a line split between two blocks
    bool wellFormed = true;
    const auto takeLine = [&](std::string_view line) {
        CurveSample sample;
        // After the first bad line every later line is skipped, so `error` keeps the first
        // failure.
        if (!wellFormed || line.empty())
            return;
        if (!ParseCurveLine(line, run, &sample)) {
            wellFormed = false;
            *error = "the points of run " + std::to_string(run) + " read back from disk are not its curve lines";
            return;
        }
        buckets.Add(mapping(sample));
    };
    const bool read = store.ReadBack(run, [&](std::string_view block) {
        while (!block.empty()) {
            const std::size_t end = block.find('\n');
            // A block that ends mid-line leaves its tail in `partial`, which the start of the next
            // block completes.
            if (end == std::string_view::npos) {
                partial.append(block);
                return;
            }
            if (partial.empty()) {
                takeLine(block.substr(0, end));
            } else {
                partial.append(block.substr(0, end));
                takeLine(partial);
                partial.clear();
            }
            block.remove_prefix(end + 1);
        }
    }, error);
    if (!read)
        return false;
    // A last line with no newline after it is still in `partial`; when it is empty, takeLine
    // ignores it.
    takeLine(partial);
    if (!wellFormed)
        return false;
    *points = buckets.Take();
    return true;
}

} // namespace battsim
