#pragma once

#include "StudyFolder.h"

#include <string>
#include <vector>

namespace battsim {

// In the arguments of 'study', "--from DIR" stands for the model that DIR
// carries: "--catalog DIR/model/models.md --model 0". False with `error`
// when --from comes with --catalog or --model, or without a folder.
bool ExpandFromOption(std::vector<std::string>* args, std::string* error);

// The exit status for copying a model into a study folder, its message
// written to standard error: 0 done, 2 another model is there (the command
// named the wrong folder), 1 a file could not be read or written.
int StudyFolderExit(StudyFolderResult result, const std::string& error);

// battsim-cli prepare --catalog FILE --model NAME|INDEX --out DIR: copies
// the model into DIR (see PackStudyModel) and runs nothing. 0 when done,
// 1 when a file could not be read or written, 2 for a usage error or a
// folder that holds another model.
int PrepareCommand(const std::vector<std::string>& args);

} // namespace battsim
