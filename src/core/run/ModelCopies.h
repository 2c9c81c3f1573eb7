#pragma once

#include <string>
#include <vector>

namespace battsim {

class CBatteryModel;

// The plain copies a run hands the simulator: the model's two files,
// unscrambled, and a copy of each file they include, every one of them the
// text the content check passed (see CModelContentCheck), so the simulator
// reads exactly what was checked and nothing else of the model's folder.
struct ModelCopies
{
    std::string refusal;            // why the model may not run, for the user; nothing was written then
    std::vector<std::string> files; // the copies written: the circuit, the parameters, then included files
};

// Reads both files of `model` (the circuit file first), unscrambles and
// checks them, then writes the copies: the two at `circuitCopy` and
// `paramCopy`, the included files beside `circuitCopy` ("include-N.cir").
// A model that is refused comes back with `refusal` set. Throws CFileError
// when a model file cannot be read or a copy cannot be written; no copy is
// left behind then.
ModelCopies WriteModelCopies(const CBatteryModel& model, const std::string& circuitCopy, const std::string& paramCopy);

// Removes the copies that WriteModelCopies wrote.
void RemoveModelCopies(const ModelCopies& copies);

} // namespace battsim
