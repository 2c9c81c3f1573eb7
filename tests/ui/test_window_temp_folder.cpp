// The window's use of the private temporary folder across a session: made
// again when it has gone, and one folder per instance, so that instances in
// different working folders run side by side (with the fake simulator).

#include "CSimulatorDlg.h"
#include "TempDir.h"
#include "UiHelpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The process's environment list; the signal test copies it, minus two variables, to build the
// child program's environment.
extern char** environ;

namespace {

const char* const kCatalog =
    "[COMMON]\nNUMBER=1\n"
    "[MODEL_0]\nMODEL_NAME=Cell A\nMODEL_DESCR=first\nMODEL_FILE=a.CIR\nPARAM_FILE=a_par.CIR\nOUTPUT_FILE=a.FIG\n"
    "IRAT=0.85\nEMAX=4.1\nEMIN=3\n";

class WindowTempFolder : public ::testing::Test
{
protected:
    // Puts BATTSIM_FAKES_DIR ahead of the old PATH so the fake simulator is found first, drops
    // XDG_RUNTIME_DIR and points TMPDIR at this test's folder; the tests then expect the private
    // folder at temp/battsim-<uid>.
    void SetUp() override
    {
        char here[4096];
        m_oldDir = getcwd(here, sizeof here);
        m_oldPath = std::getenv("PATH");
        setenv("PATH", (std::string(BATTSIM_FAKES_DIR) + ":" + m_oldPath).c_str(), 1);
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        m_oldRuntime = runtime ? runtime : "";
        unsetenv("XDG_RUNTIME_DIR");
        setenv("TMPDIR", temp.Path().c_str(), 1);
        privateFolder = temp / ("battsim-" + std::to_string(getuid()));
    }
    // The windows are destroyed first, so each one closes and removes its folder while TMPDIR
    // still points at the test's folder; XDG_RUNTIME_DIR is set back only if it had a non-empty
    // value.
    void TearDown() override
    {
        windows.clear();
        setenv("PATH", m_oldPath.c_str(), 1);
        unsetenv("TMPDIR");
        unsetenv("BATTSIM_FAKE_MODE");
        if (!m_oldRuntime.empty())
            setenv("XDG_RUNTIME_DIR", m_oldRuntime.c_str(), 1);
        ASSERT_EQ(chdir(m_oldDir.c_str()), 0);
    }

    // A window started in a working folder of its own, with the catalogue
    // and a model selected.
    CSimulatorDlg& OpenWindowIn(const CTestDir& folder)
    {
        // The catalogue and both model files are written, and the process moves into the folder,
        // before the window is made, because the window is started in that working folder.
        WriteFile(folder / "models.md", kCatalog);
        WriteFile(folder / "a.CIR", "x");
        WriteFile(folder / "a_par.CIR", "y");
        EXPECT_EQ(chdir(folder.Path().c_str()), 0);
        // The vector owns every window until TearDown; the returned reference stays valid when the
        // vector grows, since each window lives on the heap behind its unique_ptr.
        windows.push_back(std::make_unique<CSimulatorDlg>());
        CSimulatorDlg& window = *windows.back();
        window.show();
        SelectModelInWindow(window, 0);
        EXPECT_NE(window.m_pSelectedModel, nullptr);
        return window;
    }

    // Starts a constant-current analysis and waits, with a limit of 10000, until no run is in
    // progress; the returned boxes are the message boxes that came up, and the tests treat any of
    // them as a failure.
    static std::vector<CModalScript::Box> RunToTheEnd(CSimulatorDlg& window)
    {
        return AcceptAnalysisInWindow(window, CSimulatorDlg::ID_CONSTANT_CURRENT, {},
                                      [&window] { return !window.RunInProgress(); }, 10000);
    }

    CTestDir temp;
    std::string privateFolder;
    std::vector<std::unique_ptr<CSimulatorDlg>> windows;

private:
    std::string m_oldDir;
    std::string m_oldPath;
    std::string m_oldRuntime;
};

TEST_F(WindowTempFolder, ARunAfterTheFolderWasRemovedMakesItAgain)
{
    CTestDir work;
    CSimulatorDlg& window = OpenWindowIn(work);
    setenv("BATTSIM_FAKE_MODE", "ok", 1);
    EXPECT_TRUE(RunToTheEnd(window).empty());
    ASSERT_EQ(window.LastSeries().Size(), 3u);

    // The output is removed too, so a.FIG existing afterwards shows that the second run really
    // ran.
    std::filesystem::remove_all(privateFolder); // a tmp cleaner
    std::filesystem::remove(work / "a.FIG");
    const auto boxes = RunToTheEnd(window);
    for (const auto& box : boxes)
        ADD_FAILURE() << box.text.toStdString();
    EXPECT_FALSE(window.RunInProgress());
    EXPECT_TRUE(FileExists(work / "a.FIG"));
    EXPECT_TRUE(std::filesystem::is_directory(privateFolder));
}

TEST_F(WindowTempFolder, InstancesInDifferentFoldersRunSideBySide)
{
    CTestDir firstFolder;
    CTestDir secondFolder;
    CSimulatorDlg& first = OpenWindowIn(firstFolder);
    CSimulatorDlg& second = OpenWindowIn(secondFolder);
    EXPECT_NE(first.m_strCircuitTempPath, second.m_strCircuitTempPath);

    // In hang mode the fake simulator does not finish, so the first window's run is still going
    // when the second window starts; m_startWindow is cut to 300 ms first.
    setenv("BATTSIM_FAKE_MODE", "hang", 1);
    first.m_startWindow = std::chrono::milliseconds(300);
    EXPECT_TRUE(AcceptAnalysisInWindow(first, CSimulatorDlg::ID_CONSTANT_CURRENT, {}).empty());
    ASSERT_TRUE(first.RunInProgress());

    setenv("BATTSIM_FAKE_MODE", "ok", 1);
    const auto boxes = RunToTheEnd(second);
    for (const auto& box : boxes)
        ADD_FAILURE() << box.text.toStdString();
    EXPECT_EQ(second.LastSeries().Size(), 3u);
    EXPECT_TRUE(FileExists(secondFolder / "a.FIG"));
    // The first run outlasting the second shows the two instances did not wait on each other.
    EXPECT_TRUE(first.RunInProgress()) << "the first run still goes on";
}

// A window that closes takes its folder with it, the unscrambled copies of
// a run under way included.
TEST_F(WindowTempFolder, ClosingDuringARunRemovesTheFolderWithTheCopies)
{
    CTestDir work;
    CSimulatorDlg& window = OpenWindowIn(work);
    setenv("BATTSIM_FAKE_MODE", "hang", 1);
    EXPECT_TRUE(AcceptAnalysisInWindow(window, CSimulatorDlg::ID_CONSTANT_CURRENT, {}).empty());
    ASSERT_TRUE(window.RunInProgress());
    const std::string copy = window.m_strCircuitTempPath;
    ASSERT_TRUE(FileExists(copy));
    windows.clear();
    // The copy's parent folder, the window's own temporary folder, is gone once the window is
    // destroyed, and no entry of any kind is left in the private folder.
    EXPECT_FALSE(FileExists(std::filesystem::path(copy).parent_path()));
    EXPECT_TRUE(FolderEntries(privateFolder).empty());
}

// status is 128 plus the signal, as a shell reports it: SIGTERM 15 gives 143, SIGINT 2 gives 130.
struct SignalCase
{
    int signal;
    int status;
    bool boxOpen; // a message box over the window when the signal comes
};

// Lets gtest name a failing case by its signal rather than by its raw bytes.
void PrintTo(const SignalCase& c, std::ostream* out)
{
    *out << "signal " << c.signal << (c.boxOpen ? " over a box" : "");
}

// Reuses WindowTempFolder's SetUp, so the child inherits the fake PATH and TMPDIR and its private
// folder is the fixture's privateFolder.
class WindowSignal : public WindowTempFolder, public ::testing::WithParamInterface<SignalCase>
{
};

// The program itself, ended by Ctrl+C or a kill: it closes as the user
// would close it (a message box over the window first), removes its
// folder and exits with the shell's 128 + the signal.
TEST_P(WindowSignal, ClosesRemovesItsFolderAndExitsWith128PlusTheSignal)
{
    const SignalCase& c = GetParam();
    CTestDir work;
    std::string catalogue = kCatalog;
    // NUMBER far above the entries: a warning box opens at start.
    if (c.boxOpen)
        catalogue.replace(catalogue.find("NUMBER=1"), 8, "NUMBER=50");
    WriteFile(work / "models.md", catalogue);
    std::vector<std::string> env;
    // XDG_RUNTIME_DIR stays out so the child falls back on TMPDIR; any QT_QPA_PLATFORM is replaced
    // by offscreen, so the program starts without a display.
    for (char** variable = environ; *variable; ++variable) {
        const std::string text = *variable;
        if (text.rfind("XDG_RUNTIME_DIR=", 0) != 0 && text.rfind("QT_QPA_PLATFORM=", 0) != 0)
            env.push_back(text);
    }
    env.push_back("QT_QPA_PLATFORM=offscreen");
    // envList points into env's strings, so env must not change or be destroyed before execve.
    std::vector<char*> envList;
    for (std::string& text : env)
        envList.push_back(text.data());
    envList.push_back(nullptr);
    const std::string program = std::string(BATTSIM_BIN_DIR) + "/battsim";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child moves into the working folder and replaces itself with the program; if either step
    // fails it exits with 127 without running the parent's test code.
    if (pid == 0) {
        if (chdir(work.Path().c_str()) == 0) {
            char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
            execve(program.c_str(), argv, envList.data());
        }
        _exit(127);
    }
    // A session- entry in the private folder shows the program has started; the error_code keeps a
    // missing folder from throwing, so that case counts as false.
    const auto sessionThere = [this] {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(privateFolder, ignored)) {
            if (entry.path().filename().string().rfind("session-", 0) == 0)
                return true;
        }
        return false;
    };
    // Polls done every 20 ms until it returns true (true) or the given seconds pass (false).
    const auto waitFor = [](const std::function<bool()>& done, int seconds) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            if (done())
                return true;
            if (std::chrono::steady_clock::now() >= giveUp)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    EXPECT_TRUE(waitFor(sessionThere, 20));
    // The window's event loop is up (and the box open) a moment later.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    ASSERT_EQ(kill(pid, c.signal), 0);
    int status = 0;
    // WNOHANG keeps each poll from blocking; on a timeout the child is killed and reaped, so no
    // process outlives the test.
    const bool ended = waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 10);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the program did not end";
    }
    // The program must exit on its own with a status; dying from the signal itself fails here.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    EXPECT_FALSE(sessionThere());
}

INSTANTIATE_TEST_SUITE_P(Signals, WindowSignal,
                         ::testing::Values(SignalCase{SIGTERM, 143, false}, SignalCase{SIGINT, 130, true}),
                         [](const auto& info) { return info.param.boxOpen ? "sigint_over_a_box" : "sigterm"; });

} // namespace
