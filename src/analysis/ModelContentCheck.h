#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace battsim {

// Model files are data: SPICE text that describes the battery circuit. The
// simulator also accepts text that makes it run commands, and some of those
// commands reach the system (shell, source, load, codemodel ...). This check
// refuses such text before a run starts:
//  - a ".control" ... ".endc" block (ngspice takes any card that begins with
//    ".control" as the opening) and, for later simulator versions, ".exec"
//    blocks and ".osdi" (which loads a compiled library);
//  - a line that begins with "*#": ngspice runs the rest of it as a command,
//    although it looks like a comment;
//  - the same cards on a "+" continuation line, where they have no business;
//  - ".include" (any card that begins with ".inc", as ngspice reads it) and
//    ".lib" that name a file other than one beside the model file. Files that
//    are included are checked in the same way, in turn.
// Letter case and leading blanks do not matter. Ordinary comments ("*", "$",
// ";") and every other card pass.

// A card in plain model text that makes the simulator run commands.
struct ContentFinding
{
    std::size_t line = 0; // counted from 1
    std::string reason;
};

// A file that model text asks the simulator to read.
struct FileReference
{
    std::size_t line = 0;
    std::string card; // ".include" or ".lib"
    std::string name; // as written, quotes removed
};

struct ContentScan
{
    std::optional<ContentFinding> finding; // the first one, if any
    std::vector<FileReference> references; // in the order of the text
};

// Scans one file's plain text. Lines end in LF, CR LF or a lone CR.
ContentScan ScanModelText(std::string_view text);

// Why a model cannot be run, for the "ERROR" box.
struct ModelRefusal
{
    std::string label;        // "Model file", "Parameter file" or "File"
    std::string file;         // the path as the user knows it
    std::size_t line = 0;     // 0: the file as a whole
    std::string reason;
    std::string includedFrom; // "<path>, line <n>" for an included file

    std::string Message() const;
};

// Checks a model's plain text and the files it includes.
class CModelContentCheck final
{
public:
    // `workDirectory` is the folder the simulator runs in: ngspice looks for
    // a relative include name there before it looks beside the including
    // file, so a name must lead to the same file in both places.
    explicit CModelContentCheck(std::string workDirectory);

    // `label` names the file for the user ("Model file"), `path` is the model
    // file's path (its folder is where included files must live), `plainText`
    // its unscrambled content.
    std::optional<ModelRefusal> Check(const std::string& label, const std::string& path,
                                      std::string_view plainText);

    // Included files nest at most this deep.
    static constexpr int kMaxDepth = 8;

private:
    std::optional<ModelRefusal> CheckText(const std::string& label, const std::string& path,
                                          std::string_view plainText, const std::string& includedFrom, int depth);
    std::optional<ModelRefusal> CheckReference(const std::string& label, const std::string& path,
                                               const FileReference& reference, int depth);

    std::string m_strWorkDirectory;
    std::set<std::pair<unsigned long long, unsigned long long>> m_checkedFiles; // device, inode
};

} // namespace battsim
