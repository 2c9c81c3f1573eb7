#pragma once

#include <cstddef>
#include <optional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace battsim {

// Model files are data: SPICE text that describes the battery circuit. The
// simulator also accepts text that makes it run commands, and some of those
// commands reach the system (shell, source, load, codemodel ...). This check
// refuses such text before a run starts.
//
// What is checked is what runs: the check works on the text as the simulator
// reads it (NormaliseModelText), and a run hands the simulator that very text
// (RunText), with every file it includes replaced by a checked copy of its
// own. The check refuses:
//  - a ".control" ... ".endc" block (ngspice takes any card that begins with
//    ".control" as the opening) and, for later simulator versions, ".exec"
//    blocks and ".osdi" (which loads a compiled library);
//  - a line that begins with "*#": ngspice runs the rest of it as a command,
//    although it looks like a comment;
//  - the same cards on a "+" continuation line, where they have no business;
//  - analysis cards (".tran", ".op", ".ac", ".dc", ...): the run sets up its
//    own analysis, and one of the model's would change what runs (a ".tran"
//    at a nanosecond step runs for ever);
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
    std::vector<std::string> rest;           // the words after the name (a ".lib" section)
    std::vector<std::size_t> continuations; // the "+" lines the card goes on to, counted from 1
};

struct ContentScan
{
    std::optional<ContentFinding> finding; // the first one, if any
    std::vector<FileReference> references; // in the order of the text
};

// The text the simulator reads from `text`: it drops every carriage return
// wherever it stands, and a line ends for it at a NUL byte (the rest of that
// line is dropped here). A UTF-8 byte order mark at the start goes too.
// Lines end in LF.
std::string NormaliseModelText(std::string_view text);

// Scans one file's plain text, as NormaliseModelText gives it to the
// simulator; line numbers count LF line ends.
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

// A checked file that the model includes, as the run is to hand it over: a
// copy at `copyPath` holding `text`.
struct IncludedCopy
{
    std::string source;   // the file beside the model
    std::string copyPath; // where the run writes its checked text
    std::string text;
};

// Checks a model's plain text and the files it includes, and gives the text
// a run hands the simulator.
class CModelContentCheck final
{
public:
    // `copyFolder` is the folder (absolute) where the run writes the copies
    // of included files ("include-1.cir", ...); the run text names them
    // there, so the simulator reads only checked copies.
    explicit CModelContentCheck(std::string copyFolder);

    // `label` names the file for the user ("Model file"), `path` is the model
    // file's path (its folder is where included files must live), `plainText`
    // its unscrambled content. When it passes and `runText` is given, that
    // is set to the text to hand the simulator: `plainText` normalised, with
    // each include card naming the checked copy (same line count).
    std::optional<ModelRefusal> Check(const std::string& label, const std::string& path,
                                      std::string_view plainText, std::string* runText = nullptr);

    // The included files met by the checks so far, each once.
    const std::vector<IncludedCopy>& IncludedCopies() const { return m_includes; }

    // Included files nest at most this deep.
    static constexpr int kMaxDepth = 8;
    // At most this many files may be included in all.
    static constexpr std::size_t kMaxIncludes = 64;

private:
    std::optional<ModelRefusal> CheckText(const std::string& label, const std::string& path,
                                          std::string_view plainText, const std::string& includedFrom, int depth,
                                          std::string* runText);
    std::optional<ModelRefusal> CheckReference(const std::string& label, const std::string& path,
                                               const FileReference& reference, int depth, std::string* copyPath);

    std::string m_strCopyFolder;
    std::map<std::pair<unsigned long long, unsigned long long>, std::string> m_checkedFiles; // device, inode -> copy
    std::vector<IncludedCopy> m_includes;
};

} // namespace battsim
