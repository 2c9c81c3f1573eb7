/*
 * Owns one descriptor. A move takes it through Release, which leaves -1 behind, so only one object
 * ever closes it.
 */
#include "FileHandle.h"

#include <unistd.h>

namespace battsim {

CFileHandle::~CFileHandle()
{
    Reset();
}

CFileHandle::CFileHandle(CFileHandle&& other) noexcept
    : m_fd(other.Release())
{
}

CFileHandle& CFileHandle::operator=(CFileHandle&& other) noexcept
{
    // Without this check a self-move would close the descriptor it takes back.
    if (this != &other)
        Reset(other.Release());
    return *this;
}

int CFileHandle::Release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void CFileHandle::Reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

} // namespace battsim
