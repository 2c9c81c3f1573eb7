/*
 * Builds the exception message 'action "path" failed: reason.' from the strerror text, or without
 * ": reason" when errorNumber is 0. It also keeps the path and the error number.
 */
#include "FileError.h"

#include <cstring>

namespace battsim {

namespace {

std::string Describe(const std::string& path, int errorNumber, const std::string& action)
{
    std::string text = action + " \"" + path + "\" failed";
    if (errorNumber != 0) {
        text += ": ";
        text += std::strerror(errorNumber);
    }
    text += '.';
    return text;
}

} // namespace

// Describe runs before m_strPath is moved from, because the base class is initialised first.
CFileError::CFileError(std::string path, int errorNumber, const std::string& action)
    : std::runtime_error(Describe(path, errorNumber, action))
    , m_strPath(std::move(path))
    , m_nErrno(errorNumber)
{
}

} // namespace battsim
