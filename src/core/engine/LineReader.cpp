/*
 * Reads lines from a byte range of a descriptor with pread, so the descriptor's own offset is
 * never used or moved. Next scans the buffer for "\n" from m_nUsed and, when it finds none, calls
 * ReadMore. ReadMore drops the bytes already given out as lines, advances m_nBufferStart by as
 * many, and appends the next block. The buffer thus holds the unfinished line plus at most one
 * block, and m_nBufferStart + m_nUsed is always the file position of the next line.
 */
#include "LineReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace battsim {

// Taking the larger of the two makes a `to` below `from` an empty range: the first ReadMore finds
// nothing wanted, and m_nEnd - position can never wrap.
CLineReader::CLineReader(int fd, std::uint64_t from, std::uint64_t to, std::size_t blockBytes)
    : m_fd(fd)
    , m_nEnd(std::max(from, to))
    , m_nBlockBytes(blockBytes)
    , m_nBufferStart(from)
{
}

bool CLineReader::ReadMore()
{
    if (m_bAtEnd || Failed())
        return false;
    // Keep only the line under way before the block read after it.
    m_buffer.erase(0, m_nUsed);
    m_nBufferStart += m_nUsed;
    m_nUsed = 0;
    const std::uint64_t position = m_nBufferStart + m_buffer.size();
    // With 1 MiB blocks and 300 bytes left before m_nEnd, want is 300, so no read goes past the
    // range.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(m_nBlockBytes, m_nEnd - position));
    if (want == 0) {
        m_bAtEnd = true;
        return false;
    }
    const std::size_t had = m_buffer.size();
    m_buffer.resize(had + want);
    for (;;) {
        const ssize_t got = ::pread(m_fd, m_buffer.data() + had, want, static_cast<off_t>(position));
        // A read interrupted by a signal is simply repeated at the same position.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            m_nError = errno;
            // On failure the buffer is cut back to the bytes actually held, so a later Next still
            // sees only real data.
            m_buffer.resize(had);
            return false;
        }
        m_buffer.resize(had + static_cast<std::size_t>(got));
        // A file shorter than m_nEnd ends here, at its real end.
        if (got == 0) {
            m_bAtEnd = true;
            return false;
        }
        return true;
    }
}

bool CLineReader::Next(std::string_view* line)
{
    for (;;) {
        const char* start = m_buffer.data() + m_nUsed;
        const std::size_t left = m_buffer.size() - m_nUsed;
        if (const void* newline = std::memchr(start, '\n', left)) {
            const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(newline) - start);
            *line = std::string_view(start, length);
            m_nLineStart = m_nBufferStart + m_nUsed;
            m_nUsed += length + 1;
            return true;
        }
        // Checked before each further read, so an unfinished line is refused once it has grown
        // past kLongestLine.
        if (left > kLongestLine) {
            m_nError = ERANGE;
            return false;
        }
        if (!ReadMore()) {
            if (Failed() || m_nUsed == m_buffer.size())
                return false;
            // The last line, without its "\n".
            *line = std::string_view(m_buffer.data() + m_nUsed, m_buffer.size() - m_nUsed);
            m_nLineStart = m_nBufferStart + m_nUsed;
            m_nUsed = m_buffer.size();
            return true;
        }
    }
}

} // namespace battsim
