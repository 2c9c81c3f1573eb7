#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace battsim {

struct CResultSummary;

// Where a series was read from, to read its points again: the file (an
// absolute path) as it was then, and how many points it held.
struct CResultSource
{
    std::string path;
    double minimumVoltage = 0.0;
    std::int64_t fileSize = -1;
    std::int64_t fileTimeNs = -1;
    std::uint64_t totalPoints = 0;
    std::optional<float> nonFiniteSeconds; // the time of the first voltage read that is NaN or infinite

    // True when the file is still the one that was read (same size and time).
    bool Unchanged() const;
};

// The plotted curve of one run: times in hours and voltages in volts, with
// every voltage after the first one below the minimum set to 0.
//
// ReadResultFile keeps every point of a short run; of a long one it keeps a
// decimated copy (see CCurveDecimator) that still holds the first and last
// points, the last point above the minimum and the cut-off point, and every
// extreme at a resolution finer than any screen's. The file keeps the rest:
// source says where, and ForEachResultPoint and SummarizeResult go through
// all of it.
struct CResultSeries
{
    std::vector<float> hours;
    std::vector<float> volts;
    // The cell's current at each point, A, when the run measured it (the
    // study engine's runs); empty for a run read from its output file.
    std::vector<float> amps;
    std::optional<std::size_t> cutoffIndex; // the first point below the minimum, which keeps its value
    CResultSource source{};
    // The figures over every point, when the run worked them out (off the
    // window's thread) with its own analysis values and cut-off.
    std::shared_ptr<const CResultSummary> summary;

    std::size_t Size() const { return hours.size(); }
    // True when the series holds fewer points than its file.
    bool Decimated() const { return source.totalPoints > hours.size(); }
};

// One data piece converted as " %d %e %e" converts it: the number of
// conversions made (0 to 3) and the two reals.
struct CDataPoint
{
    int conversions = 0;
    float seconds = 0.0f;
    float volts = 0.0f;
};

// Converts a piece exactly as sscanf(piece, " %d %e %e", ...) does in the C
// locale, with a fast path for the ordinary number forms.
CDataPoint ParseDataPiece(std::string_view piece);

// The same conversion always done by sscanf: the reference for the fast path.
CDataPoint ParseDataPieceWithScanf(std::string_view piece);

// Seconds to hours as the single-precision product with 2.7777778e-4f.
float SecondsToHours(float seconds);

// Reads an output file: pieces as fgets with a count of 79 yields them; each
// piece starting with a digit that converts to three numbers is a point (one
// that does not is skipped); the voltages are cut off after the first one
// that is not at least `minimumVoltage`, the times converted to hours. A file
// that cannot be opened gives no point.
//
// The points before the cut-off and those from it on are each kept whole up
// to twice kHeldBuckets points (a 5 h run at a 1 s step is held whole), and
// held decimated to between one and two times kHeldBuckets buckets beyond
// that, more than any screen or printed page has pixels across.
CResultSeries ReadResultFile(const std::string& path, double minimumVoltage);

inline constexpr std::size_t kHeldBuckets = 16384;

// The same reading, every point kept.
CResultSeries ReadWholeResultFile(const std::string& path, double minimumVoltage);

// The points of a source with a time in [fromHours, toHours], read from its
// file again and decimated to `buckets` buckets (as ReadResultFile holds a
// long run), with the cut-off applied over the whole file. `keepGoing` is
// asked between blocks of the file; when it says no, or when the file is no
// longer the one that was read, the result is empty.
CResultSeries ReadResultRange(const CResultSource& source, double fromHours, double toHours, std::size_t buckets,
                              const std::function<bool()>& keepGoing = {});

// Every point of the series up to and including the cut-off point (all of
// them when there is none), in order: from the series itself when it holds
// them all, otherwise from its file. False when the file had to be read and
// is no longer the one that was read (or cannot be read).
bool ForEachResultPoint(const CResultSeries& series, const std::function<void(float hours, float volts)>& visit);

// Reads the source's file again, in blocks of consecutive points, each
// block a series that begins with the last point of the block before it
// (so that each step between two points is in one block), the cut-off
// marked in the block where it is; it stops after that block. False when
// the file is not the one that was read or cannot be read through.
bool ForEachSourceBlock(const CResultSource& source, const std::function<void(const CResultSeries&)>& block);

} // namespace battsim
