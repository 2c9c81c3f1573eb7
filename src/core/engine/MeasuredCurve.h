#pragma once

#include "RunFigures.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace battsim {

// How much of a measured data file is read and held: files from other
// programs and other people are bounded before they are believed.
struct MeasuredLimits
{
    std::uint64_t mostBytes = std::uint64_t{512} << 20; // the file
    std::size_t mostLineBytes = 4096;                    // one line
    std::size_t mostPoints = 20000;                      // the points held
};

// TEMPORARY until the reader's branch lands.
struct MeasuredReadOptions
{
    bool flipCurrent = false;
};

// A voltage curve measured on a real cell, read from a CSV file to be drawn
// over simulated ones.
struct MeasuredCurve
{
    // Time (s), voltage (V) and the cell's current (A, positive while it
    // discharges; NaN when the file has no current column), in time order.
    RunSeries points;
    std::uint64_t rows = 0;        // the data lines of the file that were read
    bool thinned = false;          // more rows than the limit: points keep each bucket's extremes
    bool hasTime = true;           // false: the file gives discharged charge (points.deliveredAh) in place of time
    bool hasCurrent = false;
    bool dischargeNegative = false; // the file wrote a discharge current as negative
    std::uint64_t skippedLines = 0;
    std::string run;               // a study's curves.csv: the run that was read (its first)
};

// Reads the measured curve in the CSV file at `path` (comma or semicolon
// separated; with semicolons a decimal comma is read too). The header names
// the columns, in any order, in one of these forms:
//  - the Battery Data Format's labels "Test Time / s", "Voltage / V",
//    "Current / A" and its machine names test_time_second, voltage_volt,
//    current_ampere: a discharge current is negative;
//  - battsim's own exports, time_h / time_s, voltage_V, current_A, and the
//    plot's labels "Time, h", "Voltage, V", "Current, A": a discharge
//    current is positive;
//  - "Voltage (V)" or "Voltage [V]" as cyclers write them: negative, as the
//    Battery Data Format has it.
// Units: s, min, h; V, mV; A, mA. A time and a voltage column are needed,
// a current column is optional; other columns are ignored, except `run`
// (a study's curves.csv), of which the first run is read. Refused with
// `error` (a sentence naming the line or the column): a file that is not a
// regular one or is larger than the limit, a line longer than the limit, a
// cell that is not a finite number, a time that does not increase, a unit
// that is not known. Beyond `mostPoints` rows, the file is read twice and
// the points held are the extremes of equal spans of time (CRunCurveCopy).
bool ReadMeasuredCurve(const std::string& path, MeasuredCurve* curve, std::string* error,
                       const MeasuredLimits& limits = {});

bool ReadMeasuredCurve(const std::string& path, MeasuredCurve* curve, std::string* error,
                       const MeasuredReadOptions& options);
std::string DescribeSkippedLines(const MeasuredCurve& curve);

} // namespace battsim
