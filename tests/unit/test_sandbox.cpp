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
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace battsim;
using namespace std::chrono_literals;

namespace {

// A descriptor this test holds open while a child starts.
class CHeldFd final
{
public:
    // Takes ownership of `fd` as returned by open or dup2, so a failed call leaves -1 here and the
    // asserts in SetUp catch it rather than the constructor.
    explicit CHeldFd(int fd)
        : m_fd(fd)
    {
    }
    ~CHeldFd()
    {
        // A negative value means the open or dup2 failed, so there is nothing to close.
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Copying is deleted so that two owners never close the same descriptor number twice.
    CHeldFd(const CHeldFd&) = delete;
    CHeldFd& operator=(const CHeldFd&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// Runs `argv` through CChildProcess to its end; its standard error.
std::string RunToEnd(const std::vector<std::string>& argv, const std::string& folder, int* waitStatus = nullptr)
{
    // The child is started with the given folder as its working directory and empty third and
    // fourth arguments, and its standard error is what the caller gets back.
    CChildProcess child;
    std::string error;
    EXPECT_TRUE(child.Start(argv, folder, {}, {}, &error)) << error;
    const CWakeup never;
    // The 30 s bound keeps a hung child from stalling the suite; `never` is a wakeup that is not
    // signalled here, so only the child's exit should end the wait.
    EXPECT_EQ(child.Wait(30s, never), CChildProcess::WaitResult::Exited);
    // The raw wait status is copied out only when the caller asked for it, so the exit code or
    // signal can be decoded with the usual W* macros.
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
        // None of these descriptors is opened with O_CLOEXEC, so each would survive an exec unless
        // the code under test closes it.
        m_log = std::make_unique<CHeldFd>(::open((dir / "job.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600));
        m_folder = std::make_unique<CHeldFd>(::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY));
        // dup2 gives a copy at 200, far above the low numbers a plain loop over the first few
        // descriptors might check; the copy does not carry close-on-exec either.
        m_high = std::make_unique<CHeldFd>(::dup2(m_log->Get(), 200));
        // Numbers below 3 would collide with the standard descriptors, and the test could not tell
        // a leaked descriptor from stdin, stdout or stderr.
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
    // BATTSIM_LIST_FDS prints the descriptor numbers it holds on one line, so any inherited
    // descriptor such as 200 would appear after "0 1 2".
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
    // Both helper programs must be on the search path; without either one the test is skipped with
    // the lookup's error text rather than failed.
    if (!FindProgram("bwrap", ProgramSearchPath(), &bwrap, &error)
        || !FindProgram("prlimit", ProgramSearchPath(), &prlimit, &error))
        GTEST_SKIP() << error;
    ASSERT_EQ(::mkdir((dir / "run").c_str(), 0700), 0);
    SandboxSpec spec;
    spec.runDirectory = dir / "run";
    spec.readOnlyFiles = {BATTSIM_LIST_FDS};
    // The default limits are passed through EffectiveLimits, so they never exceed this process's
    // own hard limits and prlimit can set them.
    const RunLimits limits = EffectiveLimits(DefaultRunLimits());
    EXPECT_EQ(RunToEnd(LimitedCommand(prlimit, limits, SandboxArguments(bwrap, spec, {BATTSIM_LIST_FDS})), spec.runDirectory),
              "0 1 2\n");
    // If either the log descriptor or 200 had reached the shell, "escaped" would be appended to
    // job.log; a shell given a missing descriptor fails the redirect instead.
    const std::string attempt = "echo escaped >&" + std::to_string(m_log->Get()) + "; echo escaped >&200";
    RunToEnd(LimitedCommand(prlimit, limits, SandboxArguments(bwrap, spec, {"/bin/sh", "-c", attempt})),
             spec.runDirectory);
    // The exit status of the escape attempt is ignored; only an empty job.log shows that neither
    // write went through.
    EXPECT_EQ(ReadFile(dir / "job.log"), "");
}

} // namespace

namespace {

TEST(RunLimitsCommand, HoldsTheChildToTheLimitsButNotThisProcess)
{
    std::string prlimit;
    std::string error;
    if (!FindProgram("prlimit", ProgramSearchPath(), &prlimit, &error))
        GTEST_SKIP() << error;
    // These limits are recorded first so the test can show afterwards that prlimit changed only
    // the child's limits, not this test process's.
    rlimit ownMemory {};
    rlimit ownFile {};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &ownMemory), 0);
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &ownFile), 0);
    CTestDir dir;
    // The fields are the memory limit (300 MiB), the output limit (5 MiB), the quiet time and
    // where the limits are raised from.
    const RunLimits limits{300ull << 20, 5ull << 20, 1s, LimitControls::Window};
    // The shell's ulimit tells the address space in KiB, the file size and
    // core size in blocks of 512 bytes.
    const std::string said = RunToEnd(
        LimitedCommand(prlimit, limits, {"/bin/sh", "-c", "echo $(ulimit -v) $(ulimit -f) $(ulimit -c) >&2"}), dir.Path());
    // 300 MiB of address space is 300 << 10 KiB, 5 MiB of file size is 5 × 2048 = 10240 blocks of
    // 512 bytes, which is 10 << 10, and the core limit is always 0.
    EXPECT_EQ(said, std::to_string(300 << 10) + " " + std::to_string(10 << 10) + " 0\n");
    // A child may not raise them again.
    int status = 0;
    // The test expects a nonzero status here, showing the hard limit is lowered along with the
    // soft one so the child cannot raise it back.
    RunToEnd(LimitedCommand(prlimit, limits, {"/bin/sh", "-c", "ulimit -f unlimited"}), dir.Path(), &status);
    EXPECT_NE(status, 0);
    rlimit after {};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &after), 0);
    EXPECT_EQ(after.rlim_cur, ownMemory.rlim_cur);
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &after), 0);
    EXPECT_EQ(after.rlim_cur, ownFile.rlim_cur);
}

TEST(RunLimitsCommand, NoLimitLeavesTheResourceAsItWas)
{
    // A default RunLimits adds no flag for memory or file size; only --core=0 is always added,
    // followed by "--" before the program.
    const std::vector<std::string> args = LimitedCommand("/usr/bin/prlimit", RunLimits{}, {"/bin/true"});
    EXPECT_EQ(args, (std::vector<std::string>{"/usr/bin/prlimit", "--core=0", "--", "/bin/true"}));
}

// A limit above what this process may have is lowered to its own hard
// limit (prlimit could not set it), and no limit becomes that hard limit.
TEST(RunLimitsCommand, EffectiveLimitsStayWithinThisProcesssHardLimits)
{
    // The work is done in a forked child because lowering the hard RLIMIT_FSIZE cannot be undone
    // without privilege and would otherwise narrow every later test.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Both soft and hard limits are set to 64 MiB, and a failure to lower them exits with 2,
        // which is kept apart from a wrong result, which exits with 1.
        const rlimit lowered{64ull << 20, 64ull << 20};
        if (::setrlimit(RLIMIT_FSIZE, &lowered) != 0)
            _exit(2);
        const RunLimits wide = EffectiveLimits(RunLimits{1ull << 30, 1ull << 40, 0ms, LimitControls::Window});
        const RunLimits none = EffectiveLimits(RunLimits{});
        const RunLimits narrow = EffectiveLimits(RunLimits{1ull << 30, 1ull << 20, 0ms, LimitControls::Window});
        // Here 1 << 40 is cut down to the 64 MiB hard limit, 0 (no limit) becomes that same 64
        // MiB, 1 MiB stays as asked, and 1 GiB of memory is left unchanged.
        const bool right = wide.outputBytes == (64ull << 20) && wide.memoryBytes == (1ull << 30)
            && none.outputBytes == (64ull << 20) && narrow.outputBytes == (1ull << 20);
        _exit(right ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(RunLimitsDefaults, HalfThePhysicalMemoryFourGiBAndTwoMinutes)
{
    const RunLimits limits = DefaultRunLimits();
    const std::uint64_t half = PhysicalMemoryBytes() / 2;
    ASSERT_GT(half, 0u);
    EXPECT_LE(limits.memoryBytes, half);
    // Together with the line above and the modulo check below, this pins the default to half the
    // physical memory rounded down to a whole MiB.
    EXPECT_GT(limits.memoryBytes, half - (1u << 20));
    EXPECT_EQ(limits.memoryBytes % (1u << 20), 0u);
    EXPECT_EQ(limits.outputBytes, 4ull << 30);
    EXPECT_EQ(limits.quietTime, 120s);
    EXPECT_EQ(limits.controls, LimitControls::Window);
}

struct ExceededCase
{
    const char* name;
    int waitStatus;
    const char* standardError;
    std::optional<RunLimit> expected;
};

// Builds a wait status in the encoding where WEXITSTATUS reads bits 8 to 15, so Exited(127) is 127
// × 256.
int Exited(int code)
{
    return code << 8;
}

// A bare signal number in the low bits is what WIFSIGNALED and WTERMSIG decode, with no core-dump
// flag set.
int Signalled(int signal)
{
    return signal;
}

class ExceededLimitCase : public ::testing::TestWithParam<ExceededCase>
{
};

TEST_P(ExceededLimitCase, NamesTheLimitFromHowTheSimulatorEnded)
{
    const ExceededCase& c = GetParam();
    const RunLimits limits{200ull << 20, 1ull << 20, 1s, LimitControls::Window};
    // The cases show that the exit status matters along with the text: an "out of memory" note
    // with exit 0 is not put down to memory, and SIGXFSZ is read as the output limit.
    EXPECT_EQ(ExceededLimit(c.waitStatus, c.standardError, limits), c.expected);
    // Without the limit set, nothing is put down to it.
    EXPECT_EQ(ExceededLimit(c.waitStatus, c.standardError, RunLimits{}), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ExceededLimitCase,
    ::testing::Values(
        ExceededCase{"ngspice_malloc", Exited(1), "Circuit: x\nmalloc: Internal Error: can't allocate 1024 bytes. \n",
                     RunLimit::Memory},
        ExceededCase{"ngspice_realloc", Exited(1), "realloc: Internal Error: can't allocate 29 bytes.\n",
                     RunLimit::Memory},
        ExceededCase{"loader", Exited(127),
                     "ngspice: error while loading shared libraries: libstdc++.so.6: failed to map segment from "
                     "shared object\n",
                     RunLimit::Memory},
        ExceededCase{"bad_alloc", Signalled(SIGABRT), "terminate called after throwing an instance of 'std::bad_alloc'\n",
                     RunLimit::Memory},
        ExceededCase{"file_size", Signalled(SIGXFSZ), "", RunLimit::Output},
        ExceededCase{"completed_with_words", Exited(0), "Note: out of memory warnings were ignored\n", std::nullopt},
        ExceededCase{"model_error", Exited(1), "Error: unknown subckt: x1 aa 0 batery\n", std::nullopt},
        ExceededCase{"crash", Signalled(SIGSEGV), "", std::nullopt}),
    [](const ::testing::TestParamInfo<ExceededCase>& info) { return std::string(info.param.name); });

struct MessageCase
{
    RunLimit limit;
    LimitControls controls;
    const char* message;
    const char* note;
};

class LimitMessageCase : public ::testing::TestWithParam<MessageCase>
{
};

TEST_P(LimitMessageCase, SaysWhichLimitItsValueAndHowToRaiseIt)
{
    const MessageCase& c = GetParam();
    // 12583 MiB shows as "12.3 GiB" (12583 / 1024 ≈ 12.29), and `controls` picks the raising
    // advice: the Analysis menu for Window, a command-line flag for CommandLine.
    const RunLimits limits{12583ull << 20, 4ull << 30, 120s, c.controls};
    EXPECT_EQ(LimitMessage(c.limit, limits), c.message);
    EXPECT_EQ(LimitNote(c.limit, limits), c.note);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, LimitMessageCase,
    ::testing::Values(
        MessageCase{RunLimit::Memory, LimitControls::Window,
                    "The simulator used more than the memory limit of 12.3 GiB, so the run was ended. To allow more, "
                    "raise it under Analysis > Run limits.",
                    "the simulator used more than the memory limit of 12.3 GiB (raise it under Analysis > Run limits)"},
        MessageCase{RunLimit::Output, LimitControls::CommandLine,
                    "The simulator wrote a file larger than the output limit of 4 GiB, so the run was ended. To allow "
                    "more, raise it with --output-limit.",
                    "the simulator wrote a file larger than the output limit of 4 GiB (raise it with --output-limit)"},
        MessageCase{RunLimit::Quiet, LimitControls::CommandLine,
                    "The simulator showed no progress for longer than the quiet limit of 120 s, so the run was ended. "
                    "To allow more, raise it with --quiet-limit.",
                    "the simulator showed no progress for longer than the quiet limit of 120 s (raise it with "
                    "--quiet-limit)"}));

struct SizeCase
{
    const char* text;
    std::optional<std::uint64_t> bytes;
};

class ByteSizeCase : public ::testing::TestWithParam<SizeCase>
{
};

TEST_P(ByteSizeCase, ReadsTheSettingsUnits)
{
    // By these cases "none", "Unlimited" and "0" all read as 0, meaning no limit, while negative,
    // hexadecimal, exponent and unknown-unit texts give nullopt.
    EXPECT_EQ(ParseByteSize(GetParam().text), GetParam().bytes) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ByteSizeCase,
    ::testing::Values(SizeCase{"8G", 8ull << 30}, SizeCase{"500M", 500ull << 20}, SizeCase{"300k", 300ull << 10},
                      SizeCase{"1.5G", 3ull << 29}, SizeCase{" 2 GiB ", 2ull << 30}, SizeCase{"64MB", 64ull << 20},
                      SizeCase{"1T", 1ull << 40}, SizeCase{"4096", 4096}, SizeCase{"none", 0},
                      SizeCase{"Unlimited", 0}, SizeCase{"0", 0}, SizeCase{"", std::nullopt},
                      SizeCase{"G", std::nullopt}, SizeCase{"-1G", std::nullopt}, SizeCase{"8X", std::nullopt},
                      SizeCase{"8 GBytes", std::nullopt}, SizeCase{"1e30", std::nullopt},
                      SizeCase{"0x10G", std::nullopt}, SizeCase{"1.2.3M", std::nullopt},
                      SizeCase{"9000000T", std::nullopt}));

TEST(ByteSizeText, ShowsTheLargestUnitToATenth)
{
    EXPECT_EQ(ByteSizeText(12583ull << 20), "12.3 GiB");
    EXPECT_EQ(ByteSizeText(4ull << 30), "4 GiB");
    EXPECT_EQ(ByteSizeText(200ull << 20), "200 MiB");
    EXPECT_EQ(ByteSizeText(300ull << 10), "300 KiB");
    // One byte short of 1 GiB stays in MiB, and 1023.999… rounded to a tenth shows as "1024 MiB"
    // rather than moving up to GiB.
    EXPECT_EQ(ByteSizeText((1ull << 30) - 1), "1024 MiB");
    EXPECT_EQ(ByteSizeText(512), "512 bytes");
    // The settings' form reads back as the same number.
    for (const std::uint64_t bytes : {8ull << 30, 12052ull << 20, 300ull << 10, 4097ull, 0ull})
        EXPECT_EQ(ParseByteSize(ByteSizeSetting(bytes)), bytes) << ByteSizeSetting(bytes);
    // 12052 MiB is not a whole number of GiB, so the setting form keeps it in M to read back
    // exactly.
    EXPECT_EQ(ByteSizeSetting(12052ull << 20), "12052M");
    EXPECT_EQ(ByteSizeSetting(0), "none");
}

TEST(Duration, ReadsSecondsMinutesAndHours)
{
    // A bare number is taken as seconds, and the result is always in milliseconds, so "1.5s"
    // becomes 1500.
    EXPECT_EQ(ParseDuration("120"), std::chrono::milliseconds(120s));
    EXPECT_EQ(ParseDuration("1.5s"), std::chrono::milliseconds(1500));
    EXPECT_EQ(ParseDuration("10 min"), std::chrono::milliseconds(600s));
    EXPECT_EQ(ParseDuration("2h"), std::chrono::milliseconds(7200s));
    EXPECT_EQ(ParseDuration("none"), std::chrono::milliseconds(0));
    EXPECT_EQ(ParseDuration("0"), std::chrono::milliseconds(0));
    // Empty text, a unit with no number, a sign, an unknown unit, exponent and hexadecimal forms,
    // and "inf" are all rejected.
    for (const char* wrong : {"", "s", "-5", "5 days", "1e12", "0x20", "inf"})
        EXPECT_EQ(ParseDuration(wrong), std::nullopt) << wrong;
    EXPECT_EQ(DurationText(120s), "120 s");
    EXPECT_EQ(DurationText(1500ms), "1.5 s");
    EXPECT_EQ(DurationSetting(120s), "120");
    EXPECT_EQ(DurationSetting(0ms), "none");
}

TEST(QuietWatch, ExpiresOnlyAfterTheLimitWithoutProgress)
{
    // A default time_point stands in for the start, and every check passes an explicit time, so no
    // real clock is read.
    const CQuietWatch::Clock::time_point start{};
    CQuietWatch watch(2s, start);
    // The limit must be passed, not just reached: exactly 2 s of silence is still fine, while 2001
    // ms is not.
    EXPECT_FALSE(watch.Expired(start + 2s));
    EXPECT_TRUE(watch.Expired(start + 2001ms));
    // Progress at 1500 ms restarts the 2 s window, so the watch now expires only after 3500 ms,
    // which is why 3 s is false and 3600 ms is true.
    watch.Heard(start + 1500ms);
    EXPECT_FALSE(watch.Expired(start + 3s));
    EXPECT_TRUE(watch.Expired(start + 3600ms));
    // A zero limit means no quiet limit, so the watch never expires, even after a day.
    const CQuietWatch never(0ms, start);
    EXPECT_FALSE(never.Expired(start + std::chrono::hours(24)));
}

} // namespace
