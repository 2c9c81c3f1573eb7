#pragma once

#include "CSimulatorDlg.h"
#include "TempDir.h"

#include <memory>
#include <string>

// The main window started in `dir`, a folder of the test's own, on
// `catalog` (written as models.md, beside two placeholder model files
// a.CIR and a_par.CIR), and shown. The working folder it left goes into
// *oldDir; null when it cannot change to `dir`.
std::unique_ptr<CSimulatorDlg> StartWindowIn(const CTestDir& dir, const std::string& catalog, std::string* oldDir);

// Back to the working folder StartWindowIn left (a test failure when it
// cannot).
void ReturnToFolder(const std::string& oldDir);
