#pragma once

#include "StudyFolder.h"

#include <string>
#include <vector>

namespace battsim {

// In the arguments of 'study', "--from DIR" stands for the model that DIR
// carries: "--catalog DIR/model/models.md --model 0". False with `error`
// when --from comes with --catalog or --model, or without a folder.
bool ExpandFromOption(std::vector<std::string>* args, std::string* error);

// In the arguments of 'study', "--file STUDY" stands for the study that
// the study file describes: its --kind, --values, --hours, --step and
// --cutoff, and its model, where the arguments do not give them. The model
// is the one the file's folder carries (DIR/model, see --from) when it has
// the file's model name, else the entry of that name in the file's
// catalogue (a relative path taken from the file's folder); --catalog,
// --model or --from on the command line take its place. False with `error`
// when the file is refused (`refused` set: the message is the file's) or
// the arguments are wrong; a file that compares several entries is
// refused so, the command line running one entry.
bool ExpandFileOption(std::vector<std::string>* args, std::string* error, bool* refused);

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
