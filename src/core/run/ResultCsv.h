#pragma once

#include "ResultReader.h"

#include <string>

namespace battsim {

// How writing a result's table went.
enum class CsvExport {
    Written,
    // A decimated copy whose full data no file holds (a long run that did
    // not complete): there is no full table to write.
    NoFullData,
    // The run's output file is no longer the one that was read.
    SourceChanged,
    // The file could not be written; the reason is in *error.
    WriteFailed,
};

// Writes the points of `series` up to and including the cut-off point as
// "time_h,time_s,voltage_V" rows, each number the shortest text that reads
// back to the same float; a series that holds every point with its current
// (amps) has a fourth column, current_A. The rows are streamed into the file a block at a
// time (a long run's table is never held whole in memory), and the file
// replaces `path` only once it is complete: on any failure the old file
// stays as it was.
CsvExport WriteResultCsv(const CResultSeries& series, const std::string& path, std::string* error);

} // namespace battsim
