/*
 * Buffers appended bytes and writes them with pwrite at an offset it keeps itself, advancing it by
 * each count written, so the descriptor's own position is neither used nor moved. Append flushes
 * once the buffer reaches the block size. Flush loops over partial writes until the buffer is out
 * or an error is kept.
 */
#include "BufferedWriter.h"

#include <cerrno>
#include <unistd.h>

namespace battsim {

CBufferedWriter::CBufferedWriter(int fd, std::uint64_t offset, std::size_t blockBytes)
    : m_fd(fd)
    , m_nWritten(offset)
    , m_nBlockBytes(blockBytes)
{
}

void CBufferedWriter::Append(std::string_view bytes)
{
    // After a failure, appended bytes are dropped.
    if (Failed())
        return;
    m_pending.append(bytes);
    if (m_pending.size() >= m_nBlockBytes)
        Flush();
}

bool CBufferedWriter::Flush()
{
    std::size_t done = 0;
    while (!Failed() && done < m_pending.size()) {
        const ssize_t count = ::pwrite(m_fd, m_pending.data() + done, m_pending.size() - done,
                                       static_cast<off_t>(m_nWritten));
        // An interrupted write is retried at the same offset.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            m_nError = errno;
            break;
        }
        // A write of zero bytes would loop forever, so it is kept as EIO.
        if (count == 0) {
            m_nError = EIO;
            break;
        }
        done += static_cast<std::size_t>(count);
        m_nWritten += static_cast<std::uint64_t>(count);
    }
    if (Failed()) {
        // Nothing more goes out: let go of the buffer.
        std::string().swap(m_pending);
        return false;
    }
    m_pending.clear();
    return true;
}

} // namespace battsim
