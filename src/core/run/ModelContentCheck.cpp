#include "ModelContentCheck.h"

#include "FileError.h"
#include "PathText.h"
#include "Scrambler.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sys/stat.h>

namespace battsim {

namespace {

constexpr std::string_view kBlanks = " \t\f\v";

char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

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

std::string FirstTokenLower(std::string_view text, std::string_view delimiters = kBlanks)
{
    std::string token;
    for (const char c : text) {
        if (delimiters.find(c) != std::string_view::npos)
            break;
        token += Lower(c);
    }
    return token;
}

// Analysis cards, matched on the whole first word as ngspice matches them.
constexpr std::array<std::string_view, 12> kAnalysisCards = {".ac",  ".dc",  ".disto", ".noise", ".op",  ".pz",
                                                             ".sens", ".tf", ".tran",  ".pss",   ".sp", ".hb"};

std::optional<ContentFinding> AnalysisCardAt(std::string_view card, std::size_t line)
{
    // ngspice's tokens end at blanks, '=', parentheses and commas.
    const std::string word = FirstTokenLower(card, " \t\f\v=(),");
    for (const std::string_view analysis : kAnalysisCards) {
        if (word == analysis)
            return ContentFinding{line, "\"" + word + "\" sets up an analysis, which the run does itself; one in a model "
                                        "file would change what runs. A model file may only describe the battery "
                                        "circuit"};
    }
    return std::nullopt;
}

// The cards that make ngspice run commands, by the prefix it matches them on.
struct CommandCard
{
    std::string_view prefix;
    std::string_view reason;
};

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
        if (text[i] == '"' || text[i] == '\'') {
            const char quote = text[i];
            const auto close = text.find(quote, i + 1);
            const auto end = close == std::string_view::npos ? text.size() : close;
            words.emplace_back(text.substr(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        const auto end = std::min(text.find_first_of(kBlanks, i), text.size());
        words.emplace_back(text.substr(i, end - i));
        i = end;
    }
    return words;
}

// A card that names a file, with its text gathered over continuation lines.
struct PendingReference
{
    std::size_t line = 0;
    std::string card;
    std::string arguments;
    std::vector<std::size_t> continuations;
};

void AddReference(const PendingReference& pending, std::vector<FileReference>* references)
{
    std::vector<std::string> words = Arguments(pending.arguments);
    FileReference reference{pending.line, pending.card, {}, {}, pending.continuations};
    if (!words.empty()) {
        reference.name = words.front();
        reference.rest.assign(words.begin() + 1, words.end());
    }
    if (pending.card == ".include") {
        references->push_back(std::move(reference));
        return;
    }
    // ".lib FILE SECTION" reads FILE; ".lib SECTION" alone opens a section of
    // a library file, unless its one word reads as a path.
    if (words.size() >= 2
        || (words.size() == 1 && (words.front().find('/') != std::string::npos || words.front().rfind('~', 0) == 0)))
        references->push_back(std::move(reference));
}


std::string RealPath(const std::string& path)
{
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string{};
}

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

Resolution Resolve(const std::string& modelPath, const std::string& card, const std::string& name)
{
    const std::string quoted = "\"" + card + "\" names " + (name.empty() ? std::string("no file") : name);
    const std::string elsewhere = quoted + ", which is not a file beside the model file; a model may only include "
                                          "files from its own folder";
    if (name.empty())
        return {{}, quoted};
    const std::string modelDirectory = FolderOf(modelPath);
    if (name.front() == '~' || HasParentStep(name))
        return {{}, elsewhere};
    // The file itself, links resolved, must lie in the model's own folder:
    // a link beside the model that points elsewhere does not count.
    const std::string realModelDirectory = RealPath(modelDirectory);
    const auto inModelFolder = [&realModelDirectory](const std::string& path) {
        const std::string real = RealPath(path);
        return !real.empty() && !realModelDirectory.empty() && FolderOf(real) == realModelDirectory;
    };
    if (name.front() == '/') {
        // An absolute path is read as it stands, without "." steps.
        if (name.find("/./") != std::string::npos || !inModelFolder(name))
            return {{}, elsewhere};
        return {name, {}};
    }
    if (name.find('/') != std::string::npos || name == ".")
        return {{}, elsewhere};
    const std::string beside = modelDirectory + "/" + name;
    if (!inModelFolder(beside))
        return {{}, elsewhere};
    return {beside, {}};
}

// A name for an include card: as it stands, or in double quotes when it
// holds a blank.
std::string CardWord(const std::string& word)
{
    return word.find_first_of(" \t\f\v") == std::string::npos ? word : "\"" + word + "\"";
}

// `text` (normalised) with each reference's card naming `copies[i]` instead,
// its continuation lines made comments so that line numbers stay.
std::string RewriteReferences(std::string_view text, const std::vector<FileReference>& references,
                              const std::vector<std::string>& copies)
{
    std::map<std::size_t, std::string> replaced; // line -> new content
    for (std::size_t i = 0; i < references.size(); ++i) {
        std::string card = references[i].card + " " + CardWord(copies[i]);
        for (const std::string& word : references[i].rest)
            card += " " + CardWord(word);
        replaced[references[i].line] = card;
        for (const std::size_t line : references[i].continuations)
            replaced[line] = "*";
    }
    std::string result;
    result.reserve(text.size() + 256 * references.size());
    std::size_t lineNumber = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = std::min(text.find('\n', start), text.size());
        ++lineNumber;
        const auto found = replaced.find(lineNumber);
        if (found == replaced.end())
            result.append(text.substr(start, end - start));
        else
            result += found->second;
        if (end < text.size())
            result += '\n';
        start = end + 1;
    }
    return result;
}

} // namespace

std::string NormaliseModelText(std::string_view text)
{
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        text.remove_prefix(kByteOrderMark.size());
    std::string normal;
    normal.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r')
            continue;
        if (c == '\0') {
            const auto end = text.find('\n', i);
            if (end == std::string_view::npos)
                break;
            i = end - 1; // the line end comes next
            continue;
        }
        normal += c;
    }
    return normal;
}

ContentScan ScanModelText(std::string_view rawText)
{
    const std::string text = NormaliseModelText(rawText);
    ContentScan scan;
    std::optional<PendingReference> pending;
    std::size_t lineNumber = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = std::min(text.find('\n', start), text.size());
        const std::string_view raw = std::string_view(text).substr(start, end - start);
        start = end + 1;
        ++lineNumber;

        std::string_view card = TrimLeft(raw);
        const bool continued = !card.empty() && card.front() == '+';
        while (!card.empty() && card.front() == '+')
            card = TrimLeft(card.substr(1));
        if (const auto finding = CommandCardAt(card, lineNumber, continued)) {
            scan.finding = finding;
            return scan;
        }
        // Comments and blank lines may stand between a card and its
        // continuation lines.
        if (card.empty() || card.front() == '*')
            continue;
        if (continued) {
            if (pending) {
                pending->arguments += " " + std::string(card);
                pending->continuations.push_back(lineNumber);
            }
            continue;
        }
        if (const auto finding = AnalysisCardAt(card, lineNumber)) {
            scan.finding = finding;
            return scan;
        }
        if (pending)
            AddReference(*pending, &scan.references);
        pending.reset();
        const std::string head = FirstTokenLower(card);
        // ngspice takes any card that begins so as the directive (".libx" is a .lib).
        const bool library = head.rfind(".lib", 0) == 0;
        if (head.rfind(".inc", 0) == 0 || library)
            pending = PendingReference{lineNumber, library ? ".lib" : ".include",
                                       std::string(card.substr(head.size())), {}};
    }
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

CModelContentCheck::CModelContentCheck(std::string copyFolder)
    : m_strCopyFolder(std::move(copyFolder))
{
    while (m_strCopyFolder.size() > 1 && m_strCopyFolder.back() == '/')
        m_strCopyFolder.pop_back();
}

std::optional<ModelRefusal> CModelContentCheck::Check(const std::string& label, const std::string& path,
                                                      std::string_view plainText, std::string* runText)
{
    std::string text;
    auto refusal = CheckText(label, path, plainText, {}, 0, &text);
    if (!refusal && runText)
        *runText = std::move(text);
    return refusal;
}

std::optional<ModelRefusal> CModelContentCheck::CheckText(const std::string& label, const std::string& path,
                                                          std::string_view plainText,
                                                          const std::string& includedFrom, int depth,
                                                          std::string* runText)
{
    const ContentScan scan = ScanModelText(plainText);
    if (scan.finding)
        return ModelRefusal{label, path, scan.finding->line, scan.finding->reason, includedFrom};
    std::vector<std::string> copies;
    for (const FileReference& reference : scan.references) {
        std::string copy;
        if (auto refusal = CheckReference(label, path, reference, depth, &copy))
            return refusal;
        copies.push_back(std::move(copy));
    }
    *runText = RewriteReferences(NormaliseModelText(plainText), scan.references, copies);
    // The rewritten cards name only the copies; the text that runs is checked as well.
    if (const ContentScan again = ScanModelText(*runText); again.finding)
        return ModelRefusal{label, path, again.finding->line, again.finding->reason, includedFrom};
    return std::nullopt;
}

std::optional<ModelRefusal> CModelContentCheck::CheckReference(const std::string& label, const std::string& path,
                                                               const FileReference& reference, int depth,
                                                               std::string* copyPath)
{
    const Resolution resolved = Resolve(path, reference.card, reference.name);
    if (!resolved.refusal.empty())
        return ModelRefusal{label, path, reference.line, resolved.refusal, {}};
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
    if (::stat(resolved.path.c_str(), &info) != 0)
        return ModelRefusal{"File", resolved.path, 0, std::string("cannot be read: ") + std::strerror(errno), from};
    const auto key = std::make_pair(static_cast<unsigned long long>(info.st_dev),
                                    static_cast<unsigned long long>(info.st_ino));
    if (const auto known = m_checkedFiles.find(key); known != m_checkedFiles.end()) {
        // Checked already (a file included twice); an empty copy path means
        // it is being checked now, further up: the file includes itself.
        if (known->second.empty())
            return ModelRefusal{label, path, reference.line,
                                "\"" + reference.card + "\" names " + reference.name
                                    + ", which includes this file again, without end",
                                {}};
        *copyPath = known->second;
        return std::nullopt;
    }
    if (m_includes.size() >= kMaxIncludes)
        return ModelRefusal{label, path, reference.line,
                            "the model includes more than " + std::to_string(kMaxIncludes) + " files", {}};
    m_checkedFiles[key] = {};
    std::string text;
    if (auto refusal = CheckText("File", resolved.path, included.bytes, from, depth + 1, &text))
        return refusal;
    // The copy's name is battsim's own: nothing of the file's name reaches the card.
    *copyPath = m_strCopyFolder + "/include-" + std::to_string(m_includes.size() + 1) + ".cir";
    m_checkedFiles[key] = *copyPath;
    m_includes.push_back({resolved.path, *copyPath, std::move(text)});
    return std::nullopt;
}

} // namespace battsim
