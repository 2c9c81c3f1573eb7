/*
 * Starts a program with posix_spawnp in a session of its own, with standard input and output on
 * /dev/null and standard error on a pipe whose bytes the parent keeps: the first 8 KiB and the
 * last 8 KiB. Wait loops until the child is reaped, the deadline passes or the CWakeup pipe turns
 * readable. Each round it reaps without blocking, polls the wake-up pipe, the error pipe and the
 * pidfd if there is one, drains standard error and runs the tick. KillGroup and the destructor
 * signal the whole group and reap, so a started child never stays unreaped.
 */
#include "ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#if !defined(__GLIBC__) || !__GLIBC_PREREQ(2, 34)
#error "battsim needs posix_spawn_file_actions_addclosefrom_np (glibc 2.34 or later)"
#endif

// The base of the child's environment: ChildEnvironment copies from it.
extern char** environ;

namespace battsim {

namespace {

// Bytes of standard error kept at the head and, once trimmed, at the tail.
constexpr std::size_t kErrorKeep = 8192;

// Returns a descriptor that becomes readable when the process exits, or -1 where the call is
// missing or fails; Wait then polls in steps of at most 20 ms.
int PidFdOpen(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// An entry without '=' is its own name, because find gives npos and substr then runs to the end.
std::string VariableName(const std::string& assignment)
{
    return assignment.substr(0, assignment.find('='));
}

// Drops each inherited entry whose name is unset or set again, then appends setVariables in their
// order. Example: environ {PATH=/bin, LANG=C}, set {"LANG=de"}, unset {"PATH"} gives {"LANG=de"}.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& setVariables,
                                          const std::vector<std::string>& unsetVariables)
{
    std::vector<std::string> result;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string assignment(*entry);
        const std::string name = VariableName(assignment);
        bool drop = false;
        for (const auto& unset : unsetVariables)
            drop |= name == unset;
        for (const auto& set : setVariables)
            drop |= name == VariableName(set);
        if (!drop)
            result.push_back(assignment);
    }
    result.insert(result.end(), setVariables.begin(), setVariables.end());
    return result;
}

} // namespace

CWakeup::CWakeup()
{
    // On failure both ends are -1, so Signal does nothing and Signalled stays false. The pipe is
    // never read, so once signalled it stays signalled; O_NONBLOCK keeps Signal from blocking on a
    // full pipe.
    if (pipe2(m_fds, O_CLOEXEC | O_NONBLOCK) != 0)
        m_fds[0] = m_fds[1] = -1;
}

CWakeup::~CWakeup()
{
    for (const int fd : m_fds) {
        if (fd >= 0)
            close(fd);
    }
}

void CWakeup::Signal()
{
    const char byte = 1;
    if (m_fds[1] >= 0)
        (void)!write(m_fds[1], &byte, 1);
}

bool CWakeup::Signalled() const
{
    pollfd entry{m_fds[0], POLLIN, 0};
    return m_fds[0] >= 0 && poll(&entry, 1, 0) > 0;
}

CChildProcess::~CChildProcess()
{
    // Kills and reaps a running child, so it neither outlives the object unnoticed nor stays a
    // zombie.
    if (Running())
        KillGroup();
    if (m_pidFd >= 0)
        close(m_pidFd);
    if (m_errFd >= 0)
        close(m_errFd);
}

bool CChildProcess::Start(const std::vector<std::string>& argv, const std::string& workingDirectory,
                          const std::vector<std::string>& setVariables,
                          const std::vector<std::string>& unsetVariables, std::string* error)
{
    int errPipe[2];
    // O_CLOEXEC keeps the parent's ends out of other programs it starts; the child's standard
    // error is a dup2 copy, which does not inherit the flag.
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        if (error)
            *error = std::strerror(errno);
        return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    // Nothing else that is open here reaches the child: not what battsim's
    // own caller left open without close-on-exec (a shell's `7>>job.log`, a
    // folder), nor what another thread opens meanwhile.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // SIGPIPE, SIGTERM and SIGINT go back to their default action in the child even if this
    // process ignores them, and the child starts with no signal blocked.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    // A session of its own: no controlling terminal, and a process group
    // (led by the child) that KillGroup ends as a whole.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // argv must hold at least the program name: args[0] is the file posix_spawnp looks up.
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // environment owns the strings that envp points into, so it must live until posix_spawnp
    // returns.
    const std::vector<std::string> environment = ChildEnvironment(setVariables, unsetVariables);
    std::vector<char*> envp;
    for (const auto& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int result = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent's write end closes at once, so the read end reaches end of file once the child
    // and everything it started have closed standard error.
    close(errPipe[1]);
    if (result != 0) {
        close(errPipe[0]);
        if (error)
            *error = std::strerror(result);
        return false;
    }
    m_pid = pid;
    m_bReaped = false;
    m_errFd = errPipe[0];
    // Non-blocking, so DrainError reads only what is already there.
    fcntl(m_errFd, F_SETFL, O_NONBLOCK);
    m_pidFd = PidFdOpen(pid);
    return true;
}

// The first 8192 bytes go to the head; the rest are appended to the tail, which is cut back to its
// last 8192 only after it passes 16384. Example: 20000 bytes give head 8192 and tail 11808; 5000
// more make the tail 16808, which is cut to 8192 and marks the cut.
void CChildProcess::KeepError(const char* data, std::size_t length)
{
    if (m_strErrHead.size() < kErrorKeep) {
        const std::size_t take = std::min(length, kErrorKeep - m_strErrHead.size());
        m_strErrHead.append(data, take);
        data += take;
        length -= take;
    }
    if (length == 0)
        return;
    m_strErrTail.append(data, length);
    if (m_strErrTail.size() > 2 * kErrorKeep) {
        m_strErrTail.erase(0, m_strErrTail.size() - kErrorKeep);
        m_bErrCut = true;
    }
}

// Reads until the pipe is empty or at end of file. End of file closes the descriptor, so later
// calls and Wait's poll skip it; any other failure leaves it open for the next call.
void CChildProcess::DrainError()
{
    if (m_errFd < 0)
        return;
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(m_errFd, buffer, sizeof buffer);
        if (got > 0) {
            KeepError(buffer, static_cast<std::size_t>(got));
            if (m_errorListener)
                m_errorListener(std::string_view(buffer, static_cast<std::size_t>(got)));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0) {
            close(m_errFd);
            m_errFd = -1;
        }
        return;
    }
}

// The tail is shortened to its last 8192 bytes and the marker shows that bytes between head and
// tail were dropped. Example: 20000 bytes in all give head 8192, marker, last 8192; 10000 bytes
// give head 8192 plus tail 1808, the whole output without a marker.
std::string CChildProcess::StandardError() const
{
    if (m_strErrTail.empty())
        return m_strErrHead;
    std::string tail = m_strErrTail;
    if (tail.size() > kErrorKeep) {
        tail.erase(0, tail.size() - kErrorKeep);
    }
    return m_strErrHead + (m_bErrCut || tail.size() < m_strErrTail.size() ? "\n[...]\n" : "") + tail;
}

// True when nothing is left to wait for: never started, already reaped, collected now, or waitpid
// failed. False only when a non-blocking call finds the child still running. Draining on reap
// keeps what the child wrote just before it exited.
bool CChildProcess::Reap(bool block)
{
    if (m_pid <= 0 || m_bReaped)
        return true;
    int status = 0;
    pid_t got;
    do {
        got = waitpid(m_pid, &status, block ? 0 : WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == m_pid) {
        m_nStatus = status;
        m_bReaped = true;
        DrainError();
        return true;
    }
    return got < 0; // no such child: nothing left to wait for
}

CChildProcess::WaitResult CChildProcess::Wait(std::chrono::milliseconds timeout, const CWakeup& wakeup,
                                              const std::function<void()>& tick, std::chrono::milliseconds tickEvery)
{
    // The tick period and the longest single poll: tickEvery clamped to 1 to 100 ms.
    const int period = static_cast<int>(std::clamp<long long>(tickEvery.count(), 1, 100));
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (Reap(false))
            return WaitResult::Exited;
        if (wakeup.Signalled())
            return WaitResult::Woken;
        int waitMs = period;
        // A negative timeout sets no deadline; every poll then waits the full period.
        if (timeout.count() >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return WaitResult::TimedOut;
            waitMs = static_cast<int>(std::min<long long>(left, period));
        }
        pollfd entries[3];
        nfds_t count = 0;
        // The wake-up entry stays even when its descriptor is -1: poll ignores entries with a
        // negative descriptor.
        entries[count++] = pollfd{wakeup.Fd(), POLLIN, 0};
        if (m_errFd >= 0)
            entries[count++] = pollfd{m_errFd, POLLIN, 0};
        if (m_pidFd >= 0)
            entries[count++] = pollfd{m_pidFd, POLLIN, 0};
        // Without a pidfd the poll still ends every 100 ms at the latest.
        if (poll(entries, count, m_pidFd >= 0 ? waitMs : std::min(waitMs, 20)) < 0 && errno != EINTR)
            usleep(20000);
        // Drained every round, even after a plain timeout, so a full pipe never stalls a child
        // that writes to standard error.
        DrainError();
        if (tick)
            tick();
    }
}

void CChildProcess::KillGroup(std::chrono::milliseconds grace)
{
    if (m_pid <= 0 || m_bReaped)
        return;
    // The negative pid names the process group that the child leads because it was started with
    // POSIX_SPAWN_SETSID.
    kill(-m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < deadline) {
        if (Reap(false))
            break;
        // Checks every 10 ms whether the child ended during the grace period.
        usleep(10000);
    }
    // Whatever is left of the group, grandchildren included, goes now.
    kill(-m_pid, SIGKILL);
    // Blocks: after SIGKILL the child ends, and reaping it sets the wait status and drains the
    // last of standard error.
    Reap(true);
}

} // namespace battsim
