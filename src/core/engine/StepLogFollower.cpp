/*
 * Reads the step log as it grows. Poll opens it lazily, then reads chunks up to the current end.
 * It splits them at newlines and keeps an unfinished line in m_partial for the next poll; the
 * descriptor's offset carries the position between polls.
 */
#include "StepLogFollower.h"

#include "StepPlan.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace battsim {

CStepLogFollower::CStepLogFollower(std::string folder, StepEnded ended)
    : m_strFolder(std::move(folder))
    , m_fnEnded(std::move(ended))
{
}

bool CStepLogFollower::Open()
{
    // The folder is opened without following a link, and the log is opened relative to it.
    const CFileHandle folder(::open(m_strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.IsOpen())
        return false;
    // O_NONBLOCK keeps the open from waiting should the name be a FIFO; the fstat check then
    // refuses it.
    CFileHandle log(::openat(folder.Get(), kStepLogName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!log.IsOpen()) {
        // Not written yet; anything else (a link, no access) is for good.
        m_bGivenUp = errno != ENOENT;
        return false;
    }
    struct stat info {};
    if (::fstat(log.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        m_bGivenUp = true;
        return false;
    }
    m_log = std::move(log);
    return true;
}

void CStepLogFollower::Poll()
{
    if (m_bGivenUp || !m_fnEnded || (!m_log.IsOpen() && !Open()))
        return;
    char buffer[8192];
    while (true) {
        const ssize_t got = ::read(m_log.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // 0 means nothing more is written yet. A read error also just ends this poll.
        if (got <= 0)
            return;
        for (ssize_t i = 0; i < got; ++i) {
            if (buffer[i] != '\n') {
                m_partial += buffer[i];
                if (m_partial.size() > kLongestLine) {
                    m_bGivenUp = true;
                    return;
                }
                continue;
            }
            std::size_t step = 0;
            StepResult result;
            // Lines that are not step ends are dropped; the line is cleared either way.
            if (ReadStepEndLine(m_partial, &step, &result))
                m_fnEnded(step, result);
            m_partial.clear();
        }
    }
}

} // namespace battsim
