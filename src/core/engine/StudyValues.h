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

// The values of a study as typed, in the window's dialog or after
// battsim-cli's --values: items separated by commas or semicolons, blanks
// around each allowed, each a plain decimal number (see ParseDecimal)
// greater than 0 and at most kMaxStudyValue. False with `error` naming the
// first item at fault by its position from 1 ("item 2 is empty"); `values`
// is then left as it was.
bool ParseStudyValues(std::string_view text, std::vector<double>* values, std::string* error);

} // namespace battsim
