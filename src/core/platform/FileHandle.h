#pragma once

namespace battsim {

// An open file descriptor, closed when the object goes. Moves, never copies.
class CFileHandle final
{
public:
    CFileHandle() = default;
    explicit CFileHandle(int fd)
        : m_fd(fd)
    {
    }
    ~CFileHandle();
    CFileHandle(CFileHandle&& other) noexcept;
    CFileHandle& operator=(CFileHandle&& other) noexcept;
    CFileHandle(const CFileHandle&) = delete;
    CFileHandle& operator=(const CFileHandle&) = delete;

    int Get() const { return m_fd; }
    bool IsOpen() const { return m_fd >= 0; }
    // Hands the descriptor over; the object then holds none.
    int Release();
    // Closes the descriptor held (if any) and holds `fd` instead.
    void Reset(int fd = -1);

private:
    int m_fd = -1;
};

} // namespace battsim
