// Fuzzes the scan of plain model text for cards that make the simulator run
// commands, against a plain line-by-line reading of the same rules:
//
//     for each line (ended by LF, CR LF or a lone CR; a UTF-8 byte order mark
//     at the start is skipped): drop blanks (space, tab, FF, VT), then any
//     '+' each followed by blanks; the line is a command card when what is
//     left begins with "*#" followed by anything but hashes and blanks or, in
//     any letter case, with ".control", ".endc", ".exec" or ".osdi".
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

std::vector<std::string_view> SplitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::string_view rest = text;
    while (!rest.empty()) {
        std::size_t end = 0;
        while (end < rest.size() && rest[end] != '\n' && rest[end] != '\r')
            ++end;
        lines.push_back(rest.substr(0, end));
        if (end == rest.size())
            break;
        const std::size_t breakLength = (rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n') ? 2 : 1;
        rest.remove_prefix(end + breakLength);
    }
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

std::size_t FirstCommandLine(std::string_view text)
{
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    const std::vector<std::string_view> lines = SplitLines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view card = Card(lines[i]);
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
    }
    return 0;
}

std::size_t LineCount(std::string_view text)
{
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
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
    if (!appended.empty() && appended.back() != '\n' && appended.back() != '\r')
        appended += '\n';
    appended += ".CONTROL\n";
    const battsim::ContentScan again = battsim::ScanModelText(appended);
    FUZZ_CHECK(again.finding.has_value() && again.finding->line == LineCount(appended), "appended block not found");
    return 0;
}
