/*
 * Reads the model's circuit and parameter files, unscrambles each in memory and runs both through
 * one CModelContentCheck, keeping the text each passes. Only when both pass does it write the
 * copies: the circuit first, then the parameters, then every included file the check gathered. A
 * read or content refusal returns a message and writes nothing. A file error during writing
 * removes the copies already recorded and rethrows.
 */
#include "ModelCopies.h"

#include "BatteryModel.h"
#include "FileError.h"
#include "ModelContentCheck.h"
#include "PathText.h"
#include "Scrambler.h"

#include <unistd.h>
#include <utility>

namespace battsim {

ModelCopies WriteModelCopies(const CBatteryModel& model, const std::string& circuitCopy, const std::string& paramCopy)
{
    CModelContentCheck check(FolderOf(circuitCopy));
    const std::pair<const char*, const std::string*> files[2] = {{"Model file", &model.m_strModelFile},
                                                                 {"Parameter file", &model.m_strParamFile}};
    std::string runText[2];
    for (int i = 0; i < 2; ++i) {
        const auto& [label, path] = files[i];
        ModelFileBytes file = ReadModelFile(*path);
        if (!file.refusal.empty())
            return {ModelRefusal{label, *path, 0, file.refusal, {}}.Message(), {}};
        ScrambleBuffer(reinterpret_cast<unsigned char*>(file.bytes.data()), file.bytes.size());
        if (const auto refusal = check.Check(label, *path, file.bytes, &runText[i]))
            return {refusal->Message(), {}};
    }

    // Nothing is written, and so nothing can run, unless every file passed.
    ModelCopies copies;
    try {
        WritePrivateFile(circuitCopy, runText[0]);
        // A path is recorded only after its write returns, so on a throw RemoveModelCopies unlinks
        // just the files whose writes completed.
        copies.files.push_back(circuitCopy);
        WritePrivateFile(paramCopy, runText[1]);
        copies.files.push_back(paramCopy);
        for (const IncludedCopy& included : check.IncludedCopies()) {
            WritePrivateFile(included.copyPath, included.text);
            copies.files.push_back(included.copyPath);
        }
    } catch (const CFileError&) {
        RemoveModelCopies(copies);
        throw;
    }
    return copies;
}

void RemoveModelCopies(const ModelCopies& copies)
{
    for (const std::string& file : copies.files)
        ::unlink(file.c_str());
}

} // namespace battsim
