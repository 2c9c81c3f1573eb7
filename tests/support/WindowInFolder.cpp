/*
 * Starts the main window in a test's own folder and afterwards takes the process back to its old
 * working folder; the working folder is shared by the whole process, so each StartWindowIn needs a
 * ReturnToFolder.
 */
#include "WindowInFolder.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <unistd.h>

std::unique_ptr<CSimulatorDlg> StartWindowIn(const CTestDir& dir, const std::string& catalog, std::string* oldDir)
{
    WriteFile(dir / "models.md", catalog);
    WriteFile(dir / "a.CIR", "* model\n");
    WriteFile(dir / "a_par.CIR", "* parameters\n");
    char directory[4096];
    *oldDir = getcwd(directory, sizeof directory) ? directory : ".";
    if (chdir(dir.Path().c_str()) != 0)
        return nullptr;
    auto window = std::make_unique<CSimulatorDlg>();
    window->show();
    QApplication::processEvents();
    return window;
}

void ReturnToFolder(const std::string& oldDir)
{
    if (chdir(oldDir.c_str()) != 0)
        ADD_FAILURE() << "cannot return to " << oldDir;
}
