// Fuzzes the scan of plain model text for cards that make the simulator run
// commands, against a plain line-by-line reading of the same rules:
//
//     the text is read as ngspice reads it: a UTF-8 byte order mark at the
//     start is skipped, every CR byte is dropped, a NUL drops the rest of its
//     line, and lines end in LF. For each line: drop blanks (space, tab, FF,
//     VT), then any '+' each followed by blanks; the line is a command card
//     when what is left begins with "*#" followed by anything but hashes and
//     blanks or, in any letter case, with ".control", ".endc", ".exec" or
//     ".osdi"; a line that did not begin with '+' is an analysis card when
//     its first word (up to a blank, '=', '(', ')' or ',') is one of ".ac",
//     ".dc", ".disto", ".noise", ".op", ".pz", ".sens", ".tf", ".tran",
//     ".pss", ".sp" or ".hb" in any letter case.
//
// Properties checked on every input:
//  1. The scan reports a finding exactly when the reading finds a command
//     card, at the same line, and its reason is not empty.
//  2. Without a finding, every file reference lies on a line of the text,
//     in ascending order, and comes from a card that begins with ".inc" or
//     ".lib".
//  3. Appending a ".CONTROL" line to text without a finding yields a finding
//     on that new last line.

#include "ModelContentCheck.h"

#include "FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The lines ngspice reads from `text`.
std::vector<std::string> SplitLines(std::string_view text)
{
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    std::vector<std::string> lines;
    std::string line;
    bool cut = false; // after a NUL, until the line ends
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
            cut = false;
        } else if (c == '\0') {
            cut = true;
        } else if (c != '\r' && !cut) {
            line += c;
        }
    }
    // A last line without its LF still counts, unless nothing stands after the last LF.
    if (!text.empty() && text.back() != '\n')
        lines.push_back(line);
    return lines;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\f' || c == '\v';
}

std::string_view Card(std::string_view line)
{
    for (;;) {
        while (!line.empty() && IsBlank(line.front()))
            line.remove_prefix(1);
        if (line.empty() || line.front() != '+')
            return line;
        line.remove_prefix(1);
    }
}

bool BeginsNoCase(std::string_view text, std::string_view word)
{
    if (text.size() < word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + ('a' - 'A'));
        if (c != word[i])
            return false;
    }
    return true;
}

bool IsAnalysis(std::string_view card)
{
    std::string word;
    for (const char c : card) {
        if (IsBlank(c) || c == '=' || c == '(' || c == ')' || c == ',')
            break;
        word += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
    }
    for (const char* analysis : {".ac", ".dc", ".disto", ".noise", ".op", ".pz", ".sens", ".tf", ".tran", ".pss", ".sp", ".hb"}) {
        if (word == analysis)
            return true;
    }
    return false;
}

std::size_t FirstCommandLine(std::string_view text)
{
    const std::vector<std::string> lines = SplitLines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view card = Card(lines[i]);
        std::string_view start = lines[i];
        while (!start.empty() && IsBlank(start.front()))
            start.remove_prefix(1);
        const bool continued = !start.empty() && start.front() == '+';
        if (card.substr(0, 2) == "*#") {
            for (const char c : card.substr(2)) {
                if (c != '#' && c != ' ' && c != '\t' && c != '\f' && c != '\v')
                    return i + 1;
            }
        }
        for (const std::string_view word : {".control", ".endc", ".exec", ".osdi"}) {
            if (BeginsNoCase(card, word))
                return i + 1;
        }
        if (!continued && IsAnalysis(card))
            return i + 1;
    }
    return 0;
}

std::size_t LineCount(std::string_view text)
{
    return SplitLines(text).size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const battsim::ContentScan scan = battsim::ScanModelText(text);
    const std::size_t expected = FirstCommandLine(text);

    // 1.
    FUZZ_CHECK(scan.finding.has_value() == (expected != 0), "finding %d, expected line %zu",
               scan.finding.has_value() ? 1 : 0, expected);
    if (scan.finding) {
        FUZZ_CHECK(scan.finding->line == expected, "finding at line %zu, expected %zu", scan.finding->line, expected);
        FUZZ_CHECK(!scan.finding->reason.empty());
        return 0;
    }

    // 2.
    const std::size_t lines = LineCount(text);
    std::size_t previous = 0;
    for (const battsim::FileReference& reference : scan.references) {
        FUZZ_CHECK(reference.line >= 1 && reference.line <= lines, "reference at line %zu of %zu", reference.line,
                   lines);
        FUZZ_CHECK(reference.line > previous, "references out of order");
        FUZZ_CHECK(reference.card == ".include" || reference.card == ".lib");
        previous = reference.line;
    }

    // 3.
    std::string appended = text;
    if (!appended.empty() && appended.back() != '\n')
        appended += '\n';
    appended += ".CONTROL\n";
    const battsim::ContentScan again = battsim::ScanModelText(appended);
    FUZZ_CHECK(again.finding.has_value() && again.finding->line == LineCount(appended), "appended block not found");
    return 0;
}
