#pragma once

#include <QString>

#include <string>
#include <vector>

class CMeasuredOverlay;

namespace battsim::lab {

// The measured data files drawn over a study's curves as the study file
// written into `folder` lists them: a file in that folder or below it by
// its path from there (the folder may move with it), any other by its
// absolute path. In the order they were added.
std::vector<std::string> MeasuredStudyPaths(const CMeasuredOverlay& overlay, const QString& folder);

// Draws again the measured data files that a study file in `folder` lists
// (relative paths taken from `folder`). Those that are gone or cannot be
// read are left out and said, a sentence each, in the text returned
// (empty when every file was drawn).
QString AddMeasuredStudyFiles(CMeasuredOverlay& overlay, const std::vector<std::string>& paths,
                              const std::string& folder);

} // namespace battsim::lab
