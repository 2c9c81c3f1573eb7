#pragma once

#include <string>

namespace battsim {

// The folder of a path as text: "." for a bare name, "/" for a file in the
// root, else everything before the last slash.
std::string FolderOf(const std::string& path);

// The name after the last slash (the whole path when there is none).
std::string BaseOf(const std::string& path);

// `path` taken from `folder`: a relative path is joined to it; an absolute
// or empty path, or an empty folder, leaves `path` as it is.
std::string ResolvedPath(const std::string& path, const std::string& folder);

} // namespace battsim
