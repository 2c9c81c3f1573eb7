// What a simulator gets from battsim beyond its sandbox's files: the
// standard descriptors and nothing else, and the limits of its run (memory,
// output file size, time without progress), which it cannot raise.

#include "ChildProcess.h"
#include "QuietWatch.h"
#include "RunLimits.h"
#include "Sandbox.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace battsim;
using namespace std::chrono_literals;

namespace {

// A descriptor this test holds open while a child starts.
class CHeldFd final
{
public:
    explicit CHeldFd(int fd)
        : m_fd(fd)
    {
    }
    ~CHeldFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CHeldFd(const CHeldFd&) = delete;
    CHeldFd& operator=(const CHeldFd&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// Runs `argv` through CChildProcess to its end; its standard error.
std::string RunToEnd(const std::vector<std::string>& argv, const std::string& folder, int* waitStatus = nullptr)
{
    CChildProcess child;
    std::string error;
    EXPECT_TRUE(child.Start(argv, folder, {}, {}, &error)) << error;
    const CWakeup never;
    EXPECT_EQ(child.Wait(30s, never), CChildProcess::WaitResult::Exited);
    if (waitStatus)
        *waitStatus = child.WaitStatus();
    return child.StandardError();
}

// Descriptors of every kind that a caller of battsim (or battsim itself)
// may hold without close-on-exec: a file opened for appending, as a shell's
// `7>>job.log` leaves one, a folder, and a copy at a high number.
class DescriptorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_log = std::make_unique<CHeldFd>(::open((dir / "job.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600));
        m_folder = std::make_unique<CHeldFd>(::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY));
        m_high = std::make_unique<CHeldFd>(::dup2(m_log->Get(), 200));
        ASSERT_GE(m_log->Get(), 3);
        ASSERT_GE(m_folder->Get(), 3);
        ASSERT_EQ(m_high->Get(), 200);
    }

    CTestDir dir;
    std::unique_ptr<CHeldFd> m_log;
    std::unique_ptr<CHeldFd> m_folder;
    std::unique_ptr<CHeldFd> m_high;
};

TEST_F(DescriptorTest, AChildGetsOnlyTheStandardThree)
{
    EXPECT_EQ(RunToEnd({BATTSIM_LIST_FDS}, dir.Path()), "0 1 2\n");
}

// The chain a run starts (prlimit, bubblewrap, the program) adds none of
// its own either; and a shell in the sandbox cannot write through the
// caller's descriptor.
TEST_F(DescriptorTest, TheSandboxedProgramGetsOnlyTheStandardThree)
{
    std::string bwrap;
    std::string prlimit;
    std::string error;
    if (!FindProgram("bwrap", ProgramSearchPath(), &bwrap, &error)
        || !FindProgram("prlimit", ProgramSearchPath(), &prlimit, &error))
        GTEST_SKIP() << error;
    ASSERT_EQ(::mkdir((dir / "run").c_str(), 0700), 0);
    SandboxSpec spec;
    spec.runDirectory = dir / "run";
    spec.readOnlyFiles = {BATTSIM_LIST_FDS};
    const RunLimits limits = EffectiveLimits(DefaultRunLimits());
    EXPECT_EQ(RunToEnd(LimitedCommand(prlimit, limits, SandboxArguments(bwrap, spec, {BATTSIM_LIST_FDS})), spec.runDirectory),
              "0 1 2\n");
    const std::string attempt = "echo escaped >&" + std::to_string(m_log->Get()) + "; echo escaped >&200";
    RunToEnd(LimitedCommand(prlimit, limits, SandboxArguments(bwrap, spec, {"/bin/sh", "-c", attempt})),
             spec.runDirectory);
    EXPECT_EQ(ReadFile(dir / "job.log"), "");
}

} // namespace
