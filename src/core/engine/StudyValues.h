#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace battsim {

// The longest run a study proposes when none is asked for, in hours: the
// study window's dialog and battsim-cli's --hours alike.
inline constexpr double kDefaultStudyHours = 5.0;

// The largest value (C-rate, A, W or ohm) a study takes.
inline constexpr double kMaxStudyValue = 1e6;

// The longest run of a study, in hours, and the shortest step (the longest
// time between two points of a curve), in seconds: battsim-cli's options
// and study files are held to the same bounds.
inline constexpr double kMaxStudyHours = 10000.0;
inline constexpr double kMinStudyStepSeconds = 1e-6;

// Whether a number is a study value: greater than 0 and at most
// kMaxStudyValue (a NaN is not).
bool StudyValueInRange(double value);
// A run's length in hours: greater than 0 and at most kMaxStudyHours.
bool StudyHoursInRange(double hours);
// A step in seconds: from kMinStudyStepSeconds to the run's length.
bool StudyStepInRange(double stepSeconds, double hours);
// A cut-off in volts: greater than 0 and below the largest EMAX a catalogue
// takes (below the model's own EMAX too, checked once the model is known).
bool StudyCutoffInRange(double volts);
// The ranges as the messages say them, after "is not a decimal number":
// "greater than 0 and at most 1000000", "of hours greater than 0 and at
// most 10000", "of seconds from 0.000001 to 18000", "of volts greater than
// 0 and below the model's maximum voltage EMAX".
std::string StudyValueRange();
std::string StudyHoursRange();
std::string StudyStepRange(double hours);
std::string StudyCutoffRange();

// The values of a study as typed, in the window's dialog or after
// battsim-cli's --values: items separated by commas or semicolons, blanks
// around each allowed, each a plain decimal number (see ParseDecimal)
// greater than 0 and at most kMaxStudyValue. False with `error` naming the
// first item at fault by its position from 1 ("item 2 is empty"); `values`
// is then left as it was.
bool ParseStudyValues(std::string_view text, std::vector<double>* values, std::string* error);

} // namespace battsim
