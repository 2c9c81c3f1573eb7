#include "MeasuredCurve.h"

#include "BucketExtremes.h"
#include "FileHandle.h"
#include "LineReader.h"
#include "MeasuredColumns.h"
#include "MeasuredLines.h"
#include "PathWalk.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <sys/stat.h>

namespace battsim {

namespace {

// A row of a long file kept for drawing, with its place in the file.
struct KeptRow : MeasuredRow
{
    std::uint64_t index = 0;
};

// Where a row lies along the curve: its time, or, in a file without one,
// its charge.
double Course(const MeasuredRow& row)
{
    return std::isnan(row.seconds) ? row.ah : row.seconds;
}

void Append(RunSeries* points, const MeasuredRow& row)
{
    points->time.push_back(row.seconds);
    points->voltage.push_back(row.volts);
    points->current.push_back(row.amps);
    points->deliveredAh.push_back(row.ah);
}

// Goes through the file's lines from `fd`'s start up to `size` bytes,
// handing each data row to `take` and naming each line skipped; fills the
// curve's description. False with `error` when the file is refused.
bool ScanRows(int fd, std::uint64_t size, const std::string& path, const MeasuredReadOptions& options,
              const MeasuredLimits& limits, const std::function<void(const MeasuredRow&)>& take, MeasuredCurve* curve,
              std::string* error)
{
    CLineReader reader(fd, 0, size);
    CMeasuredLines lines(options.flipCurrent);
    std::string_view line;
    std::uint64_t number = 0;
    bool started = false;
    curve->rows = 0;
    curve->skipped.clear();
    curve->skippedLines = 0;
    const auto skip = [&](std::string why) {
        ++curve->skippedLines;
        if (curve->skipped.size() < limits.mostSkippedNamed)
            curve->skipped.push_back({number, std::move(why)});
    };
    while (reader.Next(&line)) {
        ++number;
        if (number == 1 && line.substr(0, 3) == "\xEF\xBB\xBF")
            line.remove_prefix(3);
        const std::string_view text = TrimmedCell(line);
        if (text.empty() || text.front() == '#')
            continue;
        if (line.size() > limits.mostLineBytes) {
            const std::string tooLong = "longer than " + std::to_string(limits.mostLineBytes) + " bytes";
            if (!started) {
                *error = "Line " + std::to_string(number) + " is " + tooLong + ": it is no line of a measured data table.";
                return false;
            }
            skip("it is " + tooLong + ", more than a line of a measured data table holds.");
            continue;
        }
        if (!started) {
            if (!lines.ReadFirst(line, error))
                return false;
            started = true;
            if (!lines.FirstIsData())
                continue;
        }
        MeasuredRow row;
        std::string why;
        const CMeasuredLines::Read read = lines.ReadRow(line, &row, &why);
        if (read == CMeasuredLines::Read::OtherRun)
            break;
        if (read == CMeasuredLines::Read::Skipped) {
            skip(std::move(why));
            continue;
        }
        ++curve->rows;
        take(row);
    }
    if (reader.Failed()) {
        *error = path + " could not be read: "
            + (reader.ErrorNumber() == ERANGE ? std::string("a line is too long") : std::string(std::strerror(reader.ErrorNumber())));
        return false;
    }
    if (curve->rows == 0) {
        if (curve->skippedLines > 0)
            *error = "None of the file's data lines is usable:\n" + DescribeSkippedLines(*curve, 3);
        else
            *error = started ? "The file has no data below its header." : "The file is empty.";
        return false;
    }
    curve->hasTime = lines.HasTime();
    curve->hasCurrent = lines.HasCurrent();
    curve->hasCharge = lines.HasCharge();
    curve->dischargeNegative = lines.DischargeNegative();
    curve->run = lines.RunRead();
    return true;
}

// The bucket of `width` from `first` that `course` falls in, at most
// `buckets`; a course that is not a number stays in the bucket `open`.
std::int64_t BucketOf(double course, double first, double width, std::size_t buckets, std::int64_t open)
{
    if (std::isnan(course))
        return std::max<std::int64_t>(open, 0);
    const double number = std::floor(std::max(course - first, 0.0) / width);
    return static_cast<std::int64_t>(std::min(number, static_cast<double>(buckets)));
}

// Reads the file a second time for its thinned points: the span of its
// course from `first` to `last` cut into equal buckets (and one more that
// the last row opens), each keeping its first, lowest, highest and last
// row. The pass must find what the first one found.
bool ReadThinned(int fd, std::uint64_t size, const std::string& path, const MeasuredReadOptions& options,
                 const MeasuredLimits& limits, double first, double last, MeasuredCurve* curve, std::string* error)
{
    const std::size_t buckets = std::max<std::size_t>(limits.mostPoints / 4, 2) - 1;
    const double width = last > first ? (last - first) / static_cast<double>(buckets) : 1.0;
    CBucketExtremes<KeptRow> open;
    std::vector<KeptRow> kept;
    std::uint64_t index = 0;
    MeasuredCurve again;
    const bool read = ScanRows(fd, size, path, options, limits, [&](const MeasuredRow& row) {
        KeptRow point;
        static_cast<MeasuredRow&>(point) = row;
        point.index = index++;
        const std::int64_t bucket = BucketOf(Course(row), first, width, buckets, open.Number());
        if (bucket != open.Number())
            open.Start(bucket, point, &kept);
        else
            open.Take(point);
    }, &again, error);
    if (!read)
        return false;
    if (again.rows != curve->rows || again.skippedLines != curve->skippedLines) {
        *error = path + " changed while it was read.";
        return false;
    }
    open.Close(&kept);
    curve->points = RunSeries{};
    for (const KeptRow& point : kept)
        Append(&curve->points, point);
    curve->thinned = true;
    return true;
}

} // namespace

bool ReadMeasuredCurve(const std::string& path, MeasuredCurve* curve, std::string* error,
                       const MeasuredReadOptions& options, const MeasuredLimits& limits)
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
    std::optional<double> first;
    double last = 0.0;
    const auto keep = [&](const MeasuredRow& row) {
        if (!first)
            first = Course(row);
        last = Course(row);
        if (curve->rows <= limits.mostPoints)
            Append(&curve->points, row);
    };
    if (!ScanRows(file.Get(), size, path, options, limits, keep, curve, error))
        return false;
    if (curve->rows > limits.mostPoints
        && !ReadThinned(file.Get(), size, path, options, limits, *first, last, curve, error))
        return false;
    if (!curve->hasCharge)
        curve->points.deliveredAh.clear();
    return true;
}

std::string DescribeSkippedLines(const MeasuredCurve& curve, std::size_t most)
{
    std::string text;
    const std::size_t shown = std::min(most, curve.skipped.size());
    for (std::size_t i = 0; i < shown; ++i) {
        if (!text.empty())
            text += '\n';
        text += "Line " + std::to_string(curve.skipped[i].line) + ": " + curve.skipped[i].why;
    }
    const std::uint64_t rest = curve.skippedLines > shown ? curve.skippedLines - shown : 0;
    if (rest > 0) {
        if (!text.empty())
            text += '\n';
        text += "\u2026 and " + std::to_string(rest) + (rest == 1 ? " more line" : " more lines") + " could not be read.";
    }
    return text;
}

} // namespace battsim
