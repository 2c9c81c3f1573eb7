#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace battsim {

// Reads the lines of an open file, or of the part [from, to) of it, a
// block at a time (at positions of its own, whatever the descriptor's), so
// that a file of any size is read holding a block and the line under way.
// Lines end at "\n", which they are given without; a last line without one
// is a line too. A line longer than kLongestLine is an error (ERANGE). The
// descriptor stays the caller's.
class CLineReader final
{
public:
    static constexpr std::size_t kLongestLine = std::size_t{16} << 20;

    explicit CLineReader(int fd, std::uint64_t from = 0,
                         std::uint64_t to = std::numeric_limits<std::uint64_t>::max(),
                         std::size_t blockBytes = std::size_t{1} << 20);

    // The next line; false at the end or when reading failed (Failed()).
    // The view holds until the next call.
    bool Next(std::string_view* line);

    // Where the line given last starts in the file.
    std::uint64_t LineStart() const { return m_nLineStart; }
    // Where the next line starts.
    std::uint64_t Position() const { return m_nBufferStart + m_nUsed; }
    bool Failed() const { return m_nError != 0; }
    int ErrorNumber() const { return m_nError; }

private:
    // Reads the next block after what the buffer holds; false at the end.
    bool ReadMore();

    int m_fd;
    std::uint64_t m_nEnd;
    std::size_t m_nBlockBytes;
    std::string m_buffer;
    std::uint64_t m_nBufferStart; // the file position of m_buffer[0]
    std::size_t m_nUsed = 0;      // bytes of the buffer given out as lines
    std::uint64_t m_nLineStart = 0;
    bool m_bAtEnd = false;
    int m_nError = 0;
};

} // namespace battsim
