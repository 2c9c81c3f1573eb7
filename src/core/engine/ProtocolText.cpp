/*
 * Reads a protocol's text line by line into a Protocol. Steps are stored flat in protocol.steps in
 * written order, while items holds the nested sequence of Repeat blocks, referring to steps by
 * index. ParseProtocol splits the lines, bounds their number and length, and hands each to
 * ReadLine, which dispatches on the first word. A stack of open blocks tracks Repeat blocks not
 * yet closed, and each new entry goes into the innermost one. Problems are collected rather than
 * stopping at the first; CheckWhole adds whole-text checks, problems are sorted by line, and the
 * protocol is handed out only when there are none.
 */
#include "ProtocolText.h"

#include "NumberText.h"
#include "ProtocolExpansion.h"
#include "ProtocolResolution.h"
#include "ProtocolWords.h"

#include <algorithm>

namespace battsim {

namespace {

// A block whose End has not come yet.
struct OpenBlock
{
    ProtocolItem block;
    std::string_view text;   // its Repeat line, as written
    // Lines that fail are counted too, so a block whose only line is wrong is not reported as
    // empty as well.
    std::size_t entries = 0; // its lines of steps and blocks, read or not
};

struct ProtocolReading
{
    Protocol protocol;
    std::vector<OpenBlock> open; // the outermost first
    std::vector<ProtocolProblem> problems;
};

std::string Quoted(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

void AddProblem(ProtocolReading* reading, int line, const std::string& message)
{
    // The message carries its own "Line N: " prefix; `line` is kept separately for sorting.
    reading->problems.push_back({line, "Line " + std::to_string(line) + ": " + message});
}

// Where a new entry goes: the innermost open block, or the top level.
std::vector<ProtocolItem>& CurrentSequence(ProtocolReading* reading)
{
    return reading->open.empty() ? reading->protocol.items : reading->open.back().block.items;
}

void CountEntry(ProtocolReading* reading)
{
    if (!reading->open.empty())
        ++reading->open.back().entries;
}

// "3" of "Repeat 3 times:": a whole number from 1 to kMostRepeats.
std::optional<int> RepeatCount(std::string_view digits)
{
    // At most nine digits, so std::stoi cannot overflow an int. Leading zeros are accepted: "007"
    // reads as 7.
    if (digits.empty() || digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), [](char c) {
            return c >= '0' && c <= '9';
        }))
        return std::nullopt;
    const int count = std::stoi(std::string(digits));
    if (count < 1 || count > kMostRepeats)
        return std::nullopt;
    return count;
}

// "Repeat N times:" (the colon may be left out, "time" for one pass).
std::optional<int> ReadRepeatLine(std::string_view content)
{
    std::string_view rest = TrimBlanks(content);
    if (!rest.empty() && rest.back() == ':')
        rest = TrimBlanks(rest.substr(0, rest.size() - 1));
    const std::vector<ProtocolWord> words = SplitProtocolWords(rest);
    // Exactly three words, so "Repeat 3times:" (two words) is refused. The first word is not
    // checked here, since ReadLine chose this path by it.
    if (words.size() != 3)
        return std::nullopt;
    if (!SameWordIgnoringCase(words[2].text, "times") && !SameWordIgnoringCase(words[2].text, "time"))
        return std::nullopt;
    return RepeatCount(words[1].text);
}

void ReadRepeat(ProtocolReading* reading, std::string_view content, int line)
{
    // The Repeat line counts as an entry of the enclosing block before its own block is pushed.
    CountEntry(reading);
    OpenBlock opened;
    opened.text = content;
    opened.block.isBlock = true;
    opened.block.line = line;
    const std::optional<int> count = ReadRepeatLine(content);
    // A bad count still opens the block, with its default of 1 pass, so its End pairs with it and
    // later lines are not read at the wrong level.
    if (count) {
        opened.block.repeatCount = *count;
    } else {
        AddProblem(reading, line, Quoted(content) + " — expected Repeat N times:, with N a whole number from 1 to "
                                      + std::to_string(kMostRepeats));
    }
    // Two open blocks mean this one would be a third level; it is reported but still pushed, so
    // its End closes it.
    if (reading->open.size() >= 2)
        AddProblem(reading, line, Quoted(content) + " — a block may hold one more block, but not a third level");
    reading->open.push_back(std::move(opened));
}

void ReadEnd(ProtocolReading* reading, std::string_view content, int line)
{
    // Extra words after End leave every block open, so a "Repeat without End" may follow at the
    // end of the text.
    if (SplitProtocolWords(content).size() != 1) {
        AddProblem(reading, line, Quoted(content) + " — expected End alone on its line");
        return;
    }
    if (reading->open.empty()) {
        AddProblem(reading, line, "End without Repeat");
        return;
    }
    OpenBlock closed = std::move(reading->open.back());
    reading->open.pop_back();
    // An empty block is reported at its Repeat line, not at its End.
    if (closed.entries == 0)
        AddProblem(reading, closed.block.line, Quoted(closed.text) + " — the block has no steps before its End");
    // After the pop, the current sequence is the parent block or the top level.
    CurrentSequence(reading).push_back(std::move(closed.block));
}

// "P % capacity" after "Until".
std::optional<double> CapacityPercent(std::string_view body)
{
    const std::vector<ProtocolWord> words = SplitProtocolWords(body);
    if (words.empty() || !SameWordIgnoringCase(words.back().text, "capacity"))
        return std::nullopt;
    // `at` is the word's offset within body: for "80 % capacity" this leaves "80 %", and then "80"
    // once the sign is cut; "80% capacity" reads the same.
    const std::string_view share = TrimBlanks(body.substr(0, words.back().at));
    if (share.empty() || share.back() != '%')
        return std::nullopt;
    return ParseDecimal(TrimBlanks(share.substr(0, share.size() - 1)));
}

void ReadCapacityEnd(ProtocolReading* reading, std::string_view content, int line)
{
    const std::string quoted = Quoted(content);
    // Inside a block the line still counts as an entry, so the block is not also reported as
    // empty.
    if (!reading->open.empty()) {
        CountEntry(reading);
        AddProblem(reading, line, quoted + " — the capacity end ends the whole protocol: write it outside the "
                                           "Repeat blocks");
        return;
    }
    const std::string_view untilWord = FirstProtocolWord(content);
    // Drops the first word: "Until 80 % capacity" leaves "80 % capacity".
    const std::string_view body = TrimBlanks(content.substr(untilWord.size()));
    const std::optional<double> percent = CapacityPercent(body);
    if (!percent) {
        AddProblem(reading, line, quoted + " — a protocol ends on its capacity alone: expected Until P % capacity, "
                                           "such as Until 80 % capacity");
        return;
    }
    // Written negated, so a NaN percentage is refused as well.
    if (!(*percent > 0.0 && *percent <= 100.0)) {
        AddProblem(reading, line, quoted + " — the percentage must be above 0 and at most 100");
        return;
    }
    const std::optional<ProtocolCapacityEnd>& earlier = reading->protocol.capacityEnd;
    // A second capacity end is refused, pointing at the line of the first.
    if (earlier) {
        AddProblem(reading, line, quoted + " — the protocol ends on its capacity already, at line "
                                      + std::to_string(earlier->line));
        return;
    }
    reading->protocol.capacityEnd = ProtocolCapacityEnd{*percent, line};
}

void ReadStep(ProtocolReading* reading, std::string_view content, int line)
{
    // Counted before parsing, so even a step line that fails counts towards its block.
    CountEntry(reading);
    ProtocolStep step;
    std::string problem;
    if (!ParseProtocolStep(content, &step, &problem)) {
        AddProblem(reading, line, problem);
        return;
    }
    step.line = line;
    ProtocolItem item;
    // The item refers to the step by index, so one stored step runs on each pass of its blocks.
    item.step = reading->protocol.steps.size();
    reading->protocol.steps.push_back(std::move(step));
    CurrentSequence(reading).push_back(std::move(item));
}

void ReadLine(ProtocolReading* reading, std::string_view text, int line)
{
    // Everything from the first "#" on is dropped; blank and comment-only lines return here
    // without counting as entries.
    const std::string_view content = TrimBlanks(text.substr(0, text.find('#')));
    if (content.empty())
        return;
    const std::string_view first = FirstProtocolWord(content);
    if (SameWordIgnoringCase(first, "repeat"))
        ReadRepeat(reading, content, line);
    else if (SameWordIgnoringCase(first, "end"))
        ReadEnd(reading, content, line);
    else if (SameWordIgnoringCase(first, "until"))
        ReadCapacityEnd(reading, content, line);
    else if (StartsProtocolStep(content))
        ReadStep(reading, content, line);
    else {
        CountEntry(reading);
        AddProblem(reading, line, Quoted(content) + " — expected Discharge, Charge, Hold, Rest, Repeat or End");
    }
}

// The top-level entry that runs the most steps: where a protocol that runs
// too many is marked.
const ProtocolItem& LargestItem(const std::vector<ProtocolItem>& items)
{
    // On a tie std::max_element keeps the first item. items is non-empty here, since it is called
    // only when the count is over the limit.
    return *std::max_element(items.begin(), items.end(), [](const ProtocolItem& a, const ProtocolItem& b) {
        return CountExpandedSteps(a) < CountExpandedSteps(b);
    });
}

int ItemLine(const Protocol& protocol, const ProtocolItem& item)
{
    return item.isBlock ? item.line : protocol.steps[item.step].line;
}

void CheckWhole(ProtocolReading* reading)
{
    // Each unclosed block is reported at its Repeat line. The item tree is then incomplete, so the
    // step count is skipped.
    for (const OpenBlock& block : reading->open)
        AddProblem(reading, block.block.line, "Repeat without End");
    if (!reading->open.empty())
        return;
    const Protocol& protocol = reading->protocol;
    const std::uint64_t count = CountExpandedSteps(protocol);
    if (count > kMostExpandedSteps) {
        AddProblem(reading, ItemLine(protocol, LargestItem(protocol.items)),
                   "the protocol would run " + std::to_string(count) + " steps with its blocks repeated, more than the "
                       + std::to_string(kMostExpandedSteps) + " a protocol may run");
    }
    // The no-steps message comes only when nothing else is wrong, such as a text of comments
    // alone; step lines that all failed are already reported.
    if (protocol.steps.empty() && reading->problems.empty()) {
        reading->problems.push_back(
            {0, "The protocol has no steps: write one step a line, such as Discharge at 1C until 3.0 V."});
    }
}

} // namespace

bool ParseProtocol(std::string_view text, Protocol* protocol, std::vector<ProtocolProblem>* problems)
{
    ProtocolReading reading;
    // A text saved with a UTF-8 byte order mark reads as one without.
    constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    // The mark is cut only at the very start of the text.
    if (text.substr(0, byteOrderMark.size()) == byteOrderMark)
        text.remove_prefix(byteOrderMark.size());
    std::size_t at = 0;
    std::size_t lineNumber = 0;
    // `at` moves past each newline, so a text ending in "\n" gives no extra empty line.
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        ++lineNumber;
        const int number = static_cast<int>(lineNumber);
        // The first line past the limit is reported even if it is blank, and reading stops there.
        if (lineNumber > kMostProtocolLines) {
            AddProblem(&reading, number, "a protocol has at most " + std::to_string(kMostProtocolLines)
                                             + " lines, and the text goes on past them");
            break;
        }
        // A CRLF line end reads like a plain LF one.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // An overlong line is counted as an entry of its block but not read.
        if (line.size() > kMostProtocolLineBytes) {
            CountEntry(&reading);
            AddProblem(&reading, number, "the line has " + std::to_string(line.size()) + " bytes, more than the "
                                             + std::to_string(kMostProtocolLineBytes) + " a line may have");
            continue;
        }
        ReadLine(&reading, line, number);
    }
    CheckWhole(&reading);
    // A stable sort keeps the problems of one line in the order they were found; the line-0
    // problem, when there is one, comes first.
    std::stable_sort(reading.problems.begin(), reading.problems.end(),
                     [](const ProtocolProblem& a, const ProtocolProblem& b) { return a.line < b.line; });
    *problems = std::move(reading.problems);
    // On failure `protocol` is left as it was.
    if (!problems->empty())
        return false;
    *protocol = std::move(reading.protocol);
    return true;
}

std::string DescribeProtocolGrammar()
{
    // The limits are written from the same constants the reader checks, so the help matches what
    // is enforced.
    return "A protocol is a list of steps, one a line, run in order:\n"
           "  Discharge at VALUE END   VALUE a current (2 A, 500 mA, 1C, 0.5 C, C/5), a\n"
           "                           power (3 W, 800 mW) or a resistance (4 Ohm, 500 mOhm)\n"
           "  Charge at VALUE END      VALUE a current or a power\n"
           "  Hold at VOLTAGE END      VOLTAGE the voltage held (4.2 V, 4200 mV)\n"
           "  Rest for DURATION\n"
           "END is one of\n"
           "  for DURATION             DURATION a number and s, sec, second(s), min,\n"
           "                           minute(s), h, hour(s) or day(s)\n"
           "  until CONDITION          a voltage for Discharge (the step ends when the\n"
           "                           voltage falls to it) and Charge (when it rises to\n"
           "                           it); a current for Hold (40 mA, C/20: the step ends\n"
           "                           when the current's magnitude falls to it)\n"
           "  for DURATION or until CONDITION\n"
           "A step may end with (DURATION period), the longest time between two points\n"
           "of that step: Rest for 1 hour (1 minute period).\n"
           + ProtocolDefaultBoundText()
           + "\n"
             "Repeat N times: ... End   runs the lines between N times (N from 1 to "
           + std::to_string(kMostRepeats)
           + ");\n"
             "                           a block may hold one more block, no deeper.\n"
             "Cycles: each pass of a top-level block is a cycle; the steps before,\n"
             "between and after the top-level blocks make a cycle of their own. Cycles\n"
             "are numbered from 0.\n"
             "Until P % capacity, on a line of its own outside the blocks, ends the\n"
             "protocol after the first cycle whose discharge capacity is below P % of that\n"
             "of the first cycle that discharges the cell (P above 0 and at most 100).\n"
             "# starts a comment. Letter case, blank lines and blanks between words do not\n"
             "matter. A protocol has at most "
           + std::to_string(kMostProtocolLines) + " lines of " + std::to_string(kMostProtocolLineBytes)
           + " bytes, and runs at\nmost " + std::to_string(kMostExpandedSteps)
           + " steps with its blocks repeated.\n";
}

} // namespace battsim
