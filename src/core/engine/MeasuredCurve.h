#pragma once

#include "RunFigures.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace battsim {

// How much of a measured data file is read and held: files from other
// programs and other people are bounded before they are believed.
struct MeasuredLimits
{
    std::uint64_t mostBytes = std::uint64_t{512} << 20; // the file
    std::size_t mostLineBytes = 4096;                    // one line
    std::size_t mostPoints = 20000;                      // the points held
    std::size_t mostSkippedNamed = 1000;                 // the skipped lines named (all are counted)
};

// How a measured data file is to be taken.
struct MeasuredReadOptions
{
    // The file counts the current the other way from what its columns
    // say: every current read is negated after its column's convention.
    bool flipCurrent = false;
};

// A data line of a measured data file that could not be read, and why:
// the reason as it follows "Line 7: " ("the voltage "abc" is not a finite
// number.").
struct SkippedLine
{
    std::uint64_t line = 0; // counted from 1 in the file
    std::string why;
    friend bool operator==(const SkippedLine&, const SkippedLine&) = default;
};

// A voltage curve measured on a real cell, read from a CSV file to be drawn
// over simulated ones or to fit a model to.
struct MeasuredCurve
{
    // Time (s; NaN when the file has no time column), voltage (V), the
    // cell's current (A, positive while it discharges; NaN when the file has
    // no current column) and the discharged charge (Ah, from the file's own
    // column; empty when it has none), in the file's order: time increasing,
    // or, without a time column, the charge not decreasing.
    RunSeries points;
    std::uint64_t rows = 0;        // the data lines of the file that were read
    bool thinned = false;          // more rows than the limit: points keep each bucket's extremes
    bool hasTime = true;           // false: the curve runs along points.deliveredAh
    bool hasCurrent = false;
    bool hasCharge = false;        // points.deliveredAh holds the file's charge column
    bool dischargeNegative = false; // the file wrote a discharge current as negative
    std::string run;               // a study's curves.csv: the run that was read (its first)
    // The data lines that could not be read: the first mostSkippedNamed of
    // them, and the count of all.
    std::vector<SkippedLine> skipped;
    std::uint64_t skippedLines = 0;
};

// Reads the measured curve in the CSV file at `path`, comma or semicolon
// separated (with semicolons a decimal comma is read too), a UTF-8 byte
// order mark before it, blank lines and comment lines (their first
// character that is not a blank is '#') anywhere.
//
// The columns: when the first line that is not a comment has only numbers,
// the file has no header, and its columns are the time in s, the voltage
// in V and, optionally, the current in A, positive while the cell
// delivers. Otherwise that line names the columns, in any order, in one of
// these forms:
//  - the Battery Data Format's labels "Test Time / s", "Voltage / V",
//    "Current / A" and its machine names test_time_second, voltage_volt,
//    current_ampere: a discharge current is negative;
//  - battsim's own exports, time_h / time_s, voltage_V, current_A, and the
//    plot's labels "Time, h", "Voltage, V", "Current, A": a discharge
//    current is positive;
//  - "Voltage (V)" or "Voltage [V]" as cyclers write them: negative, as the
//    Battery Data Format has it;
//  - the charge the cell delivered, in place of the time or beside it:
//    "Capacity", "Charge", "Discharged", "Discharge Capacity", "Discharged
//    Capacity", "Discharging Capacity", "Discharge Charge", "Discharged
//    Charge", "DChg. Cap." or "Q discharge" with a unit in any of the forms
//    above ("Capacity / Ah", capacity_Ah, "Capacity [mAh]",
//    discharging_capacity_ampere_hour), or a column named by its unit alone,
//    "Ah", "mAh" or "Amp-hr". "Charge Capacity" is a charge put into the
//    cell, not one of them.
// Names are read whatever their case. Units: s, min, h; V, mV; A, mA; Ah,
// mAh. A voltage column is needed, and a time column or a charge column; a
// current column is optional; other columns are ignored, except `run` (a
// study's curves.csv), of which the first run is read. With a time column,
// the time is the curve's course and a charge column goes along (a charge
// cell that is no number leaves that point's charge NaN); without one,
// hasTime is false and the charge is the course.
//
// `options.flipCurrent` negates every current after its column's
// convention, for a file that counts it the other way.
//
// A data line that cannot be read is skipped and named in `skipped`: too
// few cells, a cell that is not a finite number, a time that does not
// increase, a charge that decreases (without a time column), a line longer
// than `mostLineBytes`. Refused with `error` (a sentence naming the line or
// the column): a file that cannot be opened, is not a regular one or is
// larger than the limit, a header naming no voltage column or neither a
// time nor a charge column, a unit that is not known, a first line longer
// than the limit, and a file of which no data line could be read (the first
// few bad lines said). Beyond `mostPoints` rows, the file is read twice and
// the points held are the first, lowest, highest and last of equal spans of
// the course (time, or charge).
bool ReadMeasuredCurve(const std::string& path, MeasuredCurve* curve, std::string* error,
                       const MeasuredReadOptions& options = {}, const MeasuredLimits& limits = {});

// The skipped lines of `curve` for a user, a line each ("Line 7: the
// voltage "abc" is not a finite number."), at most `most` of them, then
// "… and N more lines could not be read." for the rest; empty when none
// was skipped.
std::string DescribeSkippedLines(const MeasuredCurve& curve, std::size_t most = 10);

} // namespace battsim
