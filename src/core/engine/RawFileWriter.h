#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace battsim {

// Writes a binary raw file as `ngspice -b -r FILE` writes a transient's,
// point by point, so that a reader that follows the file as it grows
// (CRawFileFollower) reads it the same: the header with a point count of 0
// while it grows, then the points, each a double per variable. Finish
// writes the count into the header, as ngspice does at its end.
class CRawFileWriter final
{
public:
    CRawFileWriter() = default;
    ~CRawFileWriter();
    CRawFileWriter(const CRawFileWriter&) = delete;
    CRawFileWriter& operator=(const CRawFileWriter&) = delete;

    // Creates `path` (a new file, 0600, never through a link) and writes
    // the header naming `variables` ("time" first; each "name" is written
    // with its type, "time", "voltage" or "current" from the name's first
    // letter). False with `error`.
    bool Create(const std::string& path, const std::string& title, const std::vector<std::string>& variables,
                std::string* error);
    // Adds a point: one value per variable. Kept in a buffer until Flush.
    void Add(const double* values);
    // Writes the buffered points; false with `error`.
    bool Flush(std::string* error);
    // Flushes and writes the point count into the header; false with `error`.
    bool Finish(std::string* error);

    std::uint64_t Points() const { return m_nPoints; }
    std::size_t BufferedBytes() const { return m_buffer.size(); }

private:
    bool WriteAll(const char* data, std::size_t size, std::string* error);

    int m_fd = -1;
    std::string m_strPath;
    std::size_t m_nVariables = 0;
    std::uint64_t m_nPoints = 0;
    std::uint64_t m_nCountOffset = 0; // where the point count stands in the header
    std::vector<char> m_buffer;
};

} // namespace battsim
