#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace battsim {

// Writes a stream of bytes into an open file through a buffer, at positions
// of its own (from `offset` on, whatever the descriptor's position), so
// that a file of any size is written in blocks. The first failure is kept;
// nothing is written after it. The descriptor stays the caller's.
class CBufferedWriter final
{
public:
    explicit CBufferedWriter(int fd, std::uint64_t offset = 0, std::size_t blockBytes = std::size_t{1} << 20);

    void Append(std::string_view bytes);
    // Writes out what the buffer holds; false when anything failed.
    bool Flush();

    bool Failed() const { return m_nError != 0; }
    // errno of the first failure (0 when none).
    int ErrorNumber() const { return m_nError; }
    // Where the next byte goes: the start plus every byte taken so far.
    std::uint64_t End() const { return m_nWritten + m_pending.size(); }

private:
    int m_fd;
    std::uint64_t m_nWritten; // the position up to which the file holds the bytes
    std::size_t m_nBlockBytes;
    std::string m_pending;
    int m_nError = 0;
};

} // namespace battsim
