#pragma once

#include <QString>

#include <string>

class CStudyWindow;

namespace battsim::lab {

// Opens the results window of a saved study: the study folder `path` (or
// its study.toml) read back with its tables and curves (LoadSavedStudy),
// nothing run. The model's entry comes from the folder's own copy
// (DIR/model) or the study file's catalogue, for its MASS and 1C; without
// either the window names the model alone. A study that compared entries
// opens comparing them again, each entry found so. The measured data the
// study file lists is drawn over the curves again; a file that is gone or
// cannot be read is said in the window's status line. Relative model paths are taken
// from `workDirectory`. nullptr with `error` (one message, said before any
// window opens) when a file is missing or malformed; the window is not
// shown yet.
CStudyWindow* OpenSavedStudyWindow(const QString& path, const std::string& workDirectory, QString* error);

} // namespace battsim::lab
