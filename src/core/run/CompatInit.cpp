/*
 * Gives a run its own spinit for a model with a compatibility setting. SystemSpinitPath finds the
 * system's script beside the simulator. CompatInitText appends the ngbehavior line to that
 * script's text. PrepareCompatInit checks the setting, writes the file into the run folder and
 * only then adds SPICE_SCRIPTS to the environment.
 */
#include "CompatInit.h"

#include "AtomicFile.h"
#include "ModelExtras.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace battsim {

namespace {

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    // "/usr/bin/ngspice" gives "/usr/bin"; a name without a slash lies in ".".
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

bool IsRegularFile(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

std::string SystemSpinitPath(const std::string& simulatorPath)
{
    std::vector<std::string> candidates;
    char resolved[PATH_MAX];
    // Tries the path as given, then its resolved form, so a link in a bin folder also finds the
    // share folder beside its target. A path realpath cannot resolve adds no candidate.
    for (const std::string& program :
         {simulatorPath, ::realpath(simulatorPath.c_str(), resolved) ? std::string(resolved) : std::string()}) {
        if (program.empty())
            continue;
        // Two folders up: "/opt/sim/bin/ngspice" gives "/opt/sim/share/ngspice/scripts/spinit".
        candidates.push_back(FolderOf(FolderOf(program)) + "/share/ngspice/scripts/spinit");
    }
    candidates.push_back("/usr/share/ngspice/scripts/spinit");
    for (const std::string& candidate : candidates) {
        if (IsRegularFile(candidate))
            return candidate;
    }
    // With no script found, the run's spinit holds only the ngbehavior line.
    return {};
}

std::string CompatInitText(const std::string& compat, const std::string& systemSpinit)
{
    std::string text = systemSpinit;
    // Ensures the appended set line starts a line of its own.
    if (!text.empty() && text.back() != '\n')
        text += '\n';
    // Last, so that nothing in the system's script sets it back.
    std::string mode = compat;
    // Only ASCII capitals are lowered, for example "PS" becomes "ps"; other characters pass
    // unchanged.
    for (char& c : mode) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text + "set ngbehavior=" + mode + "\n";
}

std::string PrepareCompatInit(const std::string& runFolder, const std::string& compat,
                              const std::string& simulatorPath, std::vector<std::string>* environment)
{
    if (compat.empty())
        return {};
    if (std::string refusal = CompatRefusal(compat); !refusal.empty())
        return refusal + " Change it in the model editor (Compatibility). Nothing was run.";
    const std::string system = SystemSpinitPath(simulatorPath);
    const std::string path = runFolder + "/" + kCompatInitName;
    int errorNumber = 0;
    // The system script is read only when one was found. A failed write leaves its errno in
    // errorNumber for the message.
    if (!WriteNewTextFile(path, CompatInitText(compat, system.empty() ? std::string() : ReadText(system)),
                          &errorNumber))
        return "The simulator's start-up script " + path + " could not be written: " + std::strerror(errorNumber) + ".";
    // Added only after the file is written, so the simulator is never sent to a folder without its
    // spinit.
    environment->push_back("SPICE_SCRIPTS=" + runFolder);
    return {};
}

} // namespace battsim
