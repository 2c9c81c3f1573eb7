/*
 * Finds lines in model text that would make ngspice run commands, and collects the .include and
 * .lib cards that name other files. ScanModelText stops at the first command card; only text
 * without one has its references checked. CModelContentCheck resolves each named file and requires
 * it to lie directly in the model's own folder. It then reads that file and scans it the same way,
 * up to kMaxDepth levels below the model. A set of device and inode pairs, which Check never
 * clears, makes each file be scanned once per object, and this also ends include cycles.
 */
#include "ModelContentCheck.h"

#include "FileError.h"
#include "PathText.h"
#include "Scrambler.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace battsim {

namespace {

// CR and LF are not here because lines are already split at them.
constexpr std::string_view kBlanks = " \t\f\v";

char Lower(char c)
{
    // Lowers ASCII letters only; other bytes, including non-ASCII letters, stay as they are.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only the text side is lowered, so the prefix must already be in lower case. For example,
// ".CONTROL" matches ".control".
bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (Lower(text[i]) != prefix[i])
            return false;
    }
    return true;
}

std::string_view TrimLeft(std::string_view text)
{
    const auto first = text.find_first_not_of(kBlanks);
    return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

// Ends only at a blank, so ".INC=x y" gives ".inc=x".
std::string FirstTokenLower(std::string_view text)
{
    std::string token;
    for (const char c : text) {
        if (kBlanks.find(c) != std::string_view::npos)
            break;
        token += Lower(c);
    }
    return token;
}

// The cards that make ngspice run commands, by the prefix it matches them on.
struct CommandCard
{
    std::string_view prefix;
    std::string_view reason;
};

// These prefixes never start with one another, so at most one of them matches a card. A longer
// word such as ".controlx" is still caught.
constexpr std::array kCommandCards = {
    CommandCard{".control", "\".control\" opens a block of simulator commands, which can run programs on this "
                            "computer; a model file may only describe the battery circuit"},
    CommandCard{".endc", "\".endc\" closes a block of simulator commands, which a model file may not hold"},
    CommandCard{".exec", "\".exec\" opens a block of simulator commands, which can run programs on this computer; "
                         "a model file may only describe the battery circuit"},
    CommandCard{".osdi", "\".osdi\" makes the simulator load a compiled library, which is program code; a model "
                         "file may only describe the battery circuit"},
};

constexpr std::string_view kStarHashReason =
    "a line that begins with \"*#\" is a simulator command, not a comment; a model file may only describe the "
    "battery circuit";

// The card arrives with its leading blanks and every '+' already removed. "continued" only adds
// the note to the reason. For example, "*## #" is a banner and gives no finding, while "*#echo" is
// a finding.
std::optional<ContentFinding> CommandCardAt(std::string_view card, std::size_t line, bool continued)
{
    const std::string suffix = continued ? " (on a continued line)" : "";
    // A banner of hashes ("*#####") gives the simulator only a comment to run.
    if (card.substr(0, 2) == "*#" && card.find_first_not_of("# \t\f\v", 2) != std::string_view::npos)
        return ContentFinding{line, std::string(kStarHashReason) + suffix};
    for (const CommandCard& command : kCommandCards) {
        if (StartsWithNoCase(card, command.prefix))
            return ContentFinding{line, std::string(command.reason) + suffix};
    }
    return std::nullopt;
}

// The arguments of a card: words split at blanks, a word in double or single
// quotes taken whole (without its quotes).
std::vector<std::string> Arguments(std::string_view text)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        if (kBlanks.find(text[i]) != std::string_view::npos) {
            ++i;
            continue;
        }
        // An unclosed quote runs to the end of the text. In that case i passes the end and the
        // loop stops, so `"a b` gives the single word "a b".
        if (text[i] == '"' || text[i] == '\'') {
            const char quote = text[i];
            const auto close = text.find(quote, i + 1);
            const auto end = close == std::string_view::npos ? text.size() : close;
            words.emplace_back(text.substr(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        // When find_first_of returns npos, std::min turns it into the text size.
        const auto end = std::min(text.find_first_of(kBlanks, i), text.size());
        words.emplace_back(text.substr(i, end - i));
        i = end;
    }
    return words;
}

// A card that names a file, with its text gathered over continuation lines.
struct PendingReference
{
    // The line of the card itself, not of its continuation lines.
    std::size_t line = 0;
    std::string card;
    std::string arguments;
};

void AddReference(const PendingReference& pending, std::vector<FileReference>* references)
{
    const std::vector<std::string> words = Arguments(pending.arguments);
    // An .include with no words is still recorded, with an empty name, and Resolve refuses it as
    // naming no file.
    if (pending.card == ".include") {
        references->push_back({pending.line, pending.card, words.empty() ? std::string{} : words.front()});
        return;
    }
    // ".lib FILE SECTION" reads FILE; ".lib SECTION" alone opens a section of
    // a library file, unless its one word reads as a path.
    if (words.size() >= 2
        || (words.size() == 1 && (words.front().find('/') != std::string::npos || words.front().rfind('~', 0) == 0)))
        references->push_back({pending.line, pending.card, words.front()});
}


std::string RealPath(const std::string& path)
{
    char buffer[PATH_MAX];
    // Returns an empty string when the path cannot be resolved, for example a missing file.
    // Callers treat that as outside the folder.
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string{};
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    // Two paths or links to one file give the same device and inode.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Checks each '/'-separated part for exactly "..". For "a/..", the parts are "a" and then "..", so
// it returns true; "..x" is not a match. The loop runs until start equals the size, so the last
// part is checked too.
bool HasParentStep(const std::string& name)
{
    std::size_t start = 0;
    while (start <= name.size()) {
        const auto end = std::min(name.find('/', start), name.size());
        if (name.compare(start, end - start, "..") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// The file the simulator reads for `name` in a file of the model at
// `modelPath`, or why that is refused.
struct Resolution
{
    std::string path;
    std::string refusal;
};

Resolution Resolve(const std::string& modelPath, const std::string& card, const std::string& name,
                   const std::string& workDirectory)
{
    // Every refusal starts with this text, so it is never empty, and an empty refusal means the
    // file was accepted.
    const std::string quoted = "\"" + card + "\" names " + (name.empty() ? std::string("no file") : name);
    const std::string elsewhere = quoted + ", which is not a file beside the model file; a model may only include "
                                          "files from its own folder";
    if (name.empty())
        return {{}, quoted};
    const std::string modelDirectory = FolderOf(modelPath);
    // Refused before any file-system call.
    if (name.front() == '~' || HasParentStep(name))
        return {{}, elsewhere};
    // The file itself, links resolved, must lie in the model's own folder:
    // a link beside the model that points elsewhere does not count.
    const std::string realModelDirectory = RealPath(modelDirectory);
    const auto inModelFolder = [&realModelDirectory](const std::string& path) {
        const std::string real = RealPath(path);
        // The file must lie directly in the folder, not in a subfolder. If the model folder cannot
        // be resolved, every file is refused.
        return !real.empty() && !realModelDirectory.empty() && FolderOf(real) == realModelDirectory;
    };
    if (name.front() == '/') {
        // An absolute path is read as it stands, without "." steps.
        if (name.find("/./") != std::string::npos || !inModelFolder(name))
            return {{}, elsewhere};
        return {name, {}};
    }
    // Any slash in a relative name, as in "sub/x" or "./x", is refused, and "." names the folder
    // itself.
    if (name.find('/') != std::string::npos || name == ".")
        return {{}, elsewhere};

    const std::string beside = modelDirectory + "/" + name;
    struct stat besideInfo {};
    // A missing file gets the same refusal as one outside the folder.
    if (::stat(beside.c_str(), &besideInfo) != 0 || !inModelFolder(beside))
        return {{}, elsewhere};
    // ngspice looks for a relative name in its working folder first.
    const std::string inWorkFolder = workDirectory + "/" + name;
    struct stat workInfo {};
    // A file of that name in the working folder is allowed only when it is the very same file, as
    // when the working folder is the model folder.
    if (::stat(inWorkFolder.c_str(), &workInfo) == 0 && !SameFile(workInfo, besideInfo))
        return {{}, quoted + ", but the simulator would read " + inWorkFolder
                        + " from its working folder instead of the file beside the model file"};
    // Gives the path beside the model, not its resolved form.
    return {beside, {}};
}

} // namespace

// Splits lines at LF, a lone CR or CRLF, and numbers them from 1. A final line break does not add
// an empty line.
ContentScan ScanModelText(std::string_view text)
{
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        text.remove_prefix(kByteOrderMark.size());

    ContentScan scan;
    std::optional<PendingReference> pending;
    std::size_t lineNumber = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = std::min(text.find_first_of("\r\n", start), text.size());
        const std::string_view raw = text.substr(start, end - start);
        // For "a\r\nb", end is 1 and both bytes of the pair are skipped, so the next line starts
        // at 3.
        start = end + ((end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') ? 2 : 1);
        ++lineNumber;

        std::string_view card = TrimLeft(raw);
        // For "  + + .control", the card becomes ".control" and continued is true.
        const bool continued = !card.empty() && card.front() == '+';
        while (!card.empty() && card.front() == '+')
            card = TrimLeft(card.substr(1));
        // This runs before comments are skipped, so "*#" lines, which begin with '*', are still
        // checked.
        if (const auto finding = CommandCardAt(card, lineNumber, continued)) {
            scan.finding = finding;
            return scan;
        }
        // Comments and blank lines may stand between a card and its
        // continuation lines.
        if (card.empty() || card.front() == '*')
            continue;
        // A continuation line with no pending file card is dropped.
        if (continued) {
            if (pending)
                pending->arguments += " " + std::string(card);
            continue;
        }
        // A new card closes the pending one, so a reference is added only after all its
        // continuation lines are gathered.
        if (pending)
            AddReference(*pending, &scan.references);
        pending.reset();
        const std::string head = FirstTokenLower(card);
        // ngspice takes any card that begins so as the directive (".libx" is a .lib).
        const bool library = head.rfind(".lib", 0) == 0;
        // ".INCLUDE" and ".incl" both count, and the card is stored as ".include" or ".lib" in any
        // case.
        if (head.rfind(".inc", 0) == 0 || library)
            pending = PendingReference{lineNumber, library ? ".lib" : ".include",
                                       std::string(card.substr(head.size()))};
    }
    // The last card has no later card to close it, so it is added here.
    if (pending)
        AddReference(*pending, &scan.references);
    return scan;
}

std::string ModelRefusal::Message() const
{
    std::string text = label + " " + file;
    if (line != 0)
        text += ", line " + std::to_string(line) + ":";
    text += " " + reason + ".";
    if (!includedFrom.empty())
        text += " It is included by " + includedFrom + ".";
    return text + " The analysis was not run.";
}

CModelContentCheck::CModelContentCheck(std::string workDirectory)
    : m_strWorkDirectory(std::move(workDirectory))
{
}

// The top-level model has depth 0 and no including file.
std::optional<ModelRefusal> CModelContentCheck::Check(const std::string& label, const std::string& path,
                                                      std::string_view plainText)
{
    return CheckText(label, path, plainText, {}, 0);
}

// References are checked in file order, and the first refusal ends the check.
std::optional<ModelRefusal> CModelContentCheck::CheckText(const std::string& label, const std::string& path,
                                                          std::string_view plainText,
                                                          const std::string& includedFrom, int depth)
{
    const ContentScan scan = ScanModelText(plainText);
    if (scan.finding)
        return ModelRefusal{label, path, scan.finding->line, scan.finding->reason, includedFrom};
    for (const FileReference& reference : scan.references) {
        if (auto refusal = CheckReference(label, path, reference, depth))
            return refusal;
    }
    return std::nullopt;
}

std::optional<ModelRefusal> CModelContentCheck::CheckReference(const std::string& label, const std::string& path,
                                                               const FileReference& reference, int depth)
{
    const Resolution resolved = Resolve(path, reference.card, reference.name, m_strWorkDirectory);
    // Resolution refusals leave includedFrom empty. The label and path still name the file that
    // holds the card.
    if (!resolved.refusal.empty())
        return ModelRefusal{label, path, reference.line, resolved.refusal, {}};
    // The reference that would go past kMaxDepth is refused before its file is read.
    if (depth + 1 > kMaxDepth)
        return ModelRefusal{label, path, reference.line,
                            "included files nest more than " + std::to_string(kMaxDepth) + " deep",
                            {}};

    const std::string from = label + " " + path + ", line " + std::to_string(reference.line);
    ModelFileBytes included;
    try {
        // Included files are read by the simulator as they are: plain text.
        included = ReadModelFile(resolved.path);
    } catch (const CFileError& error) {
        return ModelRefusal{"File", resolved.path, 0, std::string("cannot be read: ") + error.what(), from};
    }
    if (!included.refusal.empty())
        return ModelRefusal{"File", resolved.path, 0, included.refusal, from};

    struct stat info {};
    // Runs only after the file has been read without refusal. If stat fails, the file is not
    // recorded and is scanned anyway.
    if (::stat(resolved.path.c_str(), &info) == 0) {
        const auto key = std::make_pair(static_cast<unsigned long long>(info.st_dev),
                                        static_cast<unsigned long long>(info.st_ino));
        // insert returns false when the pair is already present, so a second path to the same file
        // is also skipped.
        if (!m_checkedFiles.insert(key).second)
            return std::nullopt; // already checked (a file included twice, or a cycle)
    }
    return CheckText("File", resolved.path, included.bytes, from, depth + 1);
}

} // namespace battsim
