#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace battsim {

// A run that ended abnormally (a crash, a kill) leaves its work files
// "Analyz.cir", "spice0_0.bat" and "tmp0x1x0.$$$" in the working folder.
// These tell such leftovers from a user's own files of the same names by
// their content; a link, a non-regular file or anything else is not ours.

// The 37-line netlist this program writes (any analysis title).
bool IsOwnNetlist(std::string_view bytes);
// Exactly the one line the run writes into the batch file.
bool IsOwnBatchFile(std::string_view bytes);
// The simulator's listing of one of our netlists: it names the circuit by
// the netlist's title line, which ends in ". Battery test.".
bool IsOwnListing(std::string_view bytes);

// Removes from `folder` each work file that IsOwn... recognises and returns
// the names it removed. Files are opened without blocking and without
// following links; only regular files are read, and only their beginning.
std::vector<std::string> RemoveStaleWorkFiles(const std::string& folder);

} // namespace battsim
