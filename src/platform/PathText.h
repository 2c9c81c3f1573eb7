#pragma once

#include <string>

namespace battsim {

// The folder of a path as text: "." for a bare name, "/" for a file in the
// root, else everything before the last slash.
std::string FolderOf(const std::string& path);

// The name after the last slash (the whole path when there is none).
std::string BaseOf(const std::string& path);

} // namespace battsim
