// The window's use of the private temporary folder across a session: made
// again when it has gone, and one folder per instance, so that instances in
// different working folders run side by side (with the fake simulator).

#include "CSimulatorDlg.h"
#include "TempDir.h"
#include "UiHelpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace {

const char* const kCatalog =
    "[COMMON]\nNUMBER=1\n"
    "[MODEL_0]\nMODEL_NAME=Cell A\nMODEL_DESCR=first\nMODEL_FILE=a.CIR\nPARAM_FILE=a_par.CIR\nOUTPUT_FILE=a.FIG\n"
    "IRAT=0.85\nEMAX=4.1\nEMIN=3\n";

class WindowTempFolder : public ::testing::Test
{
protected:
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
        WriteFile(folder / "models.md", kCatalog);
        WriteFile(folder / "a.CIR", "x");
        WriteFile(folder / "a_par.CIR", "y");
        EXPECT_EQ(chdir(folder.Path().c_str()), 0);
        windows.push_back(std::make_unique<CSimulatorDlg>());
        CSimulatorDlg& window = *windows.back();
        window.show();
        SelectModelInWindow(window, 0);
        EXPECT_NE(window.m_pSelectedModel, nullptr);
        return window;
    }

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
    EXPECT_TRUE(first.RunInProgress()) << "the first run still goes on";
}

} // namespace
