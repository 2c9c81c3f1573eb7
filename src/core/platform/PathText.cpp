/*
 * Splits and joins paths purely as text, never touching the file system, with "." and ".." kept as
 * they stand.
 */
#include "PathText.h"

namespace battsim {

std::string FolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // "/a" has its slash at 0 and gives "/"; "a/b/c" gives "a/b".
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ResolvedPath(const std::string& path, const std::string& folder)
{
    return path.empty() || path.front() == '/' || folder.empty() ? path : folder + "/" + path;
}

} // namespace battsim
