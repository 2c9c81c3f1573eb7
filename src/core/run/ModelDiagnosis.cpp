/*
 * Maps the simulator's standard error back onto the model's own text and turns recognised messages
 * into advice. CLineFinder splits each ModelSource into numbered lines once, then matches quoted
 * cards, sub-circuit headers or expressions against them, collecting at most kMostLines distinct
 * lines. LocateModelLines and ModelErrorHints feed DescribeModelErrors, which
 * DescribeModelErrorsInCopies calls after reading the plain copies under the user's paths.
 * FindModelTraps scans the text itself for e parameters, IC= settings and .options cards, and adds
 * warnings about content the simulator dropped.
 */
#include "ModelDiagnosis.h"

#include "AtomicFile.h"
#include "LinePieces.h"

#include <algorithm>
#include <regex>
#include <sstream>

namespace battsim {

namespace {

// Cap on the lines one result vector collects through CLineFinder::Add; any later matches are
// dropped, even when they come from other messages.
constexpr std::size_t kMostLines = 6;

// Lowers ASCII letters only, whatever the locale; every other byte passes unchanged.
std::string Lower(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Strips only spaces and tabs, and only at both ends, so "  .tran 1 " gives ".tran 1"; an
// all-blank line gives "".
std::string Trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

std::string FirstToken(const std::string& line)
{
    const std::string trimmed = Trimmed(line);
    // A line with a single word has no blank, so find_first_of gives npos and substr keeps the
    // whole trimmed text.
    return trimmed.substr(0, trimmed.find_first_of(" \t"));
}

// Lower case without blanks: how an expression quoted by the simulator
// compares with the model's text.
std::string Squeezed(const std::string& text)
{
    std::string squeezed;
    for (const char c : Lower(text)) {
        if (c != ' ' && c != '\t')
            squeezed += c;
    }
    return squeezed;
}

bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// Index of every line of every source, numbered from 1 within its source, each holding a pointer
// into `sources`; that vector must outlive the finder and any ModelLineRef taken from it.
class CLineFinder final
{
public:
    explicit CLineFinder(const std::vector<ModelSource>& sources)
    {
        for (const ModelSource& source : sources) {
            const std::vector<std::string> lines = LinePieces(source.text);
            for (std::size_t i = 0; i < lines.size(); ++i)
                m_lines.push_back({&source, i + 1, lines[i]});
        }
    }

    // Lines of the card the simulator quotes: "b.x1.b1" is b1 inside the
    // sub-circuit instance x1.
    // A dot command is found by its whole text, a device by its name.
    void ByCard(const std::string& card, std::vector<ModelLineRef>* found) const
    {
        const std::string token = Lower(FirstToken(card));
        if (token.empty())
            return;
        const bool command = token.front() == '.';
        // For a device this keeps what follows the last dot, so "b.x1.b1" gives "b1"; with no dot,
        // npos + 1 wraps to 0 and the whole token stays. A dot command compares its squeezed text,
        // so ".tran 1 10" matches ".TRAN 1  10".
        const std::string name = command ? Squeezed(card) : token.substr(token.rfind('.') + 1);
        for (const ModelLineRef& line : m_lines) {
            // A device name is compared with a line's first token only, so a continuation line
            // that starts with "+" never matches it.
            if ((command ? Squeezed(line.text) : Lower(FirstToken(line.text))) == name)
                Add(line, found);
        }
    }

    // The lines that begin the definition of sub-circuit `name`.
    void BySubcircuit(const std::string& name, std::vector<ModelLineRef>* found) const
    {
        for (const ModelLineRef& line : m_lines) {
            std::istringstream words(Lower(line.text));
            std::string command;
            std::string defined;
            // A line with fewer than two words fails the extraction and is skipped; the
            // sub-circuit name is compared case-insensitively.
            if (words >> command >> defined && command == ".subckt" && defined == Lower(name))
                Add(line, found);
        }
    }

    void ByExpression(const std::string& expression, std::vector<ModelLineRef>* found) const
    {
        const std::string wanted = Squeezed(expression);
        // A squeezed expression of fewer than two characters is ignored, since a single letter
        // would be found on nearly every line.
        if (wanted.size() < 2)
            return;
        for (const ModelLineRef& line : m_lines) {
            const std::string first = Trimmed(line.text);
            // Comment lines (first non-blank '*') are skipped. The match is a substring of the
            // lowered, blank-free line: "a * { b }" squeezes to "a*{b}", which ".param x={a*{b}}"
            // contains.
            if (!first.empty() && first.front() != '*' && Squeezed(line.text).find(wanted) != std::string::npos)
                Add(line, found);
        }
    }

private:
    static void Add(const ModelLineRef& line, std::vector<ModelLineRef>* found)
    {
        // A line counts as known by its source and number alone, so a line that two messages reach
        // appears once, at its first place.
        const bool known = std::any_of(found->begin(), found->end(), [&line](const ModelLineRef& other) {
            return other.source == line.source && other.line == line.line;
        });
        if (!known && found->size() < kMostLines)
            found->push_back(line);
    }

    std::vector<ModelLineRef> m_lines;
};

// The card a message quotes on the next line that is not blank.
std::string QuotedCard(const std::vector<std::string>& lines, std::size_t after)
{
    // Looks at most two lines past the message: with after = 3 it tries indices 4 and 5 and
    // returns the first that is not blank, or "".
    for (std::size_t i = after + 1; i < lines.size() && i <= after + 2; ++i) {
        if (!Trimmed(lines[i]).empty())
            return Trimmed(lines[i]);
    }
    return {};
}

bool QuotesACard(const std::string& line)
{
    const std::string lower = Lower(line);
    return Contains(lower, "error on line") || Contains(lower, "from line");
}

bool IsIgnoringWarning(const std::string& line)
{
    const std::string lower = Lower(Trimmed(line));
    // rfind from position 0 tests that the lowered, trimmed line begins with "warning"; it must
    // also say "ignored" or "can't find model".
    return lower.rfind("warning", 0) == 0 && (Contains(lower, "ignored") || Contains(lower, "can't find model"));
}

} // namespace

std::string ModelLineRef::Describe() const
{
    // Shows the source's label and catalogue path rather than the copy's path, with the line
    // trimmed; `source` must not be null.
    return source->label + " " + source->path + ", line " + std::to_string(line) + ": " + Trimmed(text);
}

std::vector<ModelLineRef> LocateModelLines(const std::string& errorText, const std::vector<ModelSource>& sources)
{
    const CLineFinder finder(sources);
    const std::vector<std::string> lines = LinePieces(errorText);
    std::vector<ModelLineRef> found;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (QuotesACard(lines[i])) {
            finder.ByCard(QuotedCard(lines, i), &found);
            // A line that quotes a card is not searched for an expression as well.
            continue;
        }
        // The marker is matched case-sensitively, and everything after it on the line is taken as
        // the expression.
        static const std::string kExpression = "Expression err:";
        const std::size_t at = lines[i].find(kExpression);
        if (at != std::string::npos)
            finder.ByExpression(lines[i].substr(at + kExpression.size()), &found);
    }
    return found;
}

std::vector<std::string> ModelErrorHints(const std::string& errorText, const std::string& compat)
{
    std::vector<std::string> hints;
    // The advice that closes each syntax hint depends on whether a compatibility mode is already
    // set.
    const std::string setting = compat.empty()
        ? std::string(" Set the model's Compatibility to lt (LTspice) or ps (PSpice) in the model editor.")
        : " The model's Compatibility is " + compat + "; another mode (lt, ps, lta) may read it.";
    if (Contains(errorText, "letter [{]"))
        hints.push_back("Braces inside a brace expression ({a*{b}}) are LTspice and PSpice syntax that ngspice does "
                        "not read by default." + setting);
    // Each distinct function name yields one hint, in the order it is first seen: two messages for
    // 'if' and one for 'table' give a hint for if, then one for table.
    static const std::regex kFunction("no such function '([A-Za-z_0-9]+)'");
    std::vector<std::string> functions;
    for (auto it = std::sregex_iterator(errorText.begin(), errorText.end(), kFunction); it != std::sregex_iterator();
         ++it) {
        const std::string name = (*it)[1];
        if (std::find(functions.begin(), functions.end(), name) == functions.end())
            functions.push_back(name);
    }
    for (const std::string& name : functions) {
        hints.push_back("ngspice has no function " + name + "() of its own; LTspice and PSpice models use such "
                        "functions." + setting);
    }
    if (Contains(errorText, "unimplemented control card"))
        hints.push_back("The model holds a dot command that ngspice does not know (such as .backanno or .step): "
                        "remove it from the model.");
    // Only this test lowers the error text; the other tests match the case as written.
    if (Contains(Lower(errorText), "unknown parameter (rser)"))
        hints.push_back("Rser= on a capacitor, inductor or source is LTspice's own: put a resistor in series instead.");
    return hints;
}

std::string DescribeModelErrors(const std::string& errorText, const std::vector<ModelSource>& sources,
                                const std::string& compat)
{
    std::string text;
    const std::vector<ModelLineRef> lines = LocateModelLines(errorText, sources);
    if (!lines.empty()) {
        text += "The simulator's messages point to these lines of the model:\n";
        for (const ModelLineRef& line : lines)
            text += "  " + line.Describe() + "\n";
    }
    for (const std::string& hint : ModelErrorHints(errorText, compat))
        text += hint + "\n";
    // Drops the last newline so the text does not end in one; an empty result stays "".
    if (!text.empty())
        text.pop_back();
    return text;
}

std::string DescribeModelErrorsInCopies(const std::string& errorText, const std::string& circuitFile,
                                        const std::string& circuitCopy, const std::string& paramFile,
                                        const std::string& paramCopy, const std::string& compat)
{
    std::vector<ModelSource> sources;
    // Pairs each label with the catalogue path shown to the user and the copy path that is
    // actually read.
    const std::pair<const char*, std::pair<const std::string*, const std::string*>> files[] = {
        {"circuit file", {&circuitFile, &circuitCopy}}, {"parameter file", {&paramFile, &paramCopy}}};
    for (const auto& [label, paths] : files) {
        std::string text;
        int ignored = 0;
        // The error number is discarded: a copy that cannot be read just leaves that file out of
        // the sources.
        if (ReadWholeFile(*paths.second, &text, &ignored))
            sources.push_back({label, *paths.first, std::move(text)});
    }
    return DescribeModelErrors(errorText, sources, compat);
}

std::vector<std::string> FindModelTraps(const std::vector<ModelSource>& sources, const std::string& errorText)
{
    // "e=" or "ic=" counts only at the start of the text or after white space or a comma, so
    // "rate=" or "vic=" does not match; case is ignored.
    static const std::regex kParameterE(R"((^|[\s,])e\s*=)", std::regex::icase);
    static const std::regex kInitialCondition(R"((^|[\s,])ic\s*=)", std::regex::icase);
    std::vector<std::string> eParameters;
    std::vector<std::string> initialConditions;
    std::vector<std::string> options;
    for (const ModelSource& source : sources) {
        const std::vector<std::string> lines = LinePieces(source.text);
        // It persists across lines so that a "+" continuation is judged by the card it continues.
        std::string card; // the lower-case first token of the card a line belongs to
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string trimmed = Trimmed(lines[i]);
            if (trimmed.empty() || trimmed.front() == '*')
                continue;
            std::string rest = trimmed;
            if (trimmed.front() == '+') {
                rest = trimmed.substr(1);
            } else {
                card = Lower(FirstToken(trimmed));
                // For a new card, rest is what follows its first token; for a continuation, it is
                // what follows the "+".
                rest = trimmed.substr(std::min(trimmed.size(), card.size()));
            }
            const ModelLineRef ref{&source, i + 1, lines[i]};
            // A parameter is defined on a .param card or on a .subckt card (or its continuation)
            // that holds "params:".
            const bool defines = card == ".param" || (card == ".subckt" && Contains(Lower(rest), "params:"));
            if (defines && std::regex_search(rest, kParameterE))
                eParameters.push_back(ref.Describe());
            // Any card whose first token starts with c or l is treated as a capacitor or inductor,
            // including on its continuation lines.
            if (!card.empty() && (card.front() == 'c' || card.front() == 'l') && std::regex_search(rest, kInitialCondition))
                initialConditions.push_back(ref.Describe());
            // Only the opening line of an options card is listed, not its continuations.
            if (trimmed.front() != '+' && (card == ".options" || card == ".option" || card == ".opt"))
                options.push_back(ref.Describe());
        }
    }

    std::vector<std::string> traps;
    // Shows up to three references, then a count of the rest: five references give three lines and
    // "(2 more)".
    const auto listed = [](const std::vector<std::string>& refs) {
        std::string text;
        for (std::size_t i = 0; i < refs.size() && i < 3; ++i)
            text += "\n  " + refs[i];
        if (refs.size() > 3)
            text += "\n  (" + std::to_string(refs.size() - 3) + " more)";
        return text;
    };
    if (!eParameters.empty())
        traps.push_back("The model defines a parameter named e, which ngspice reads in an expression as Euler's number "
                        "2.718..., not as the parameter, so the model computes other values than its authors meant. "
                        "Rename it (for example to e0) everywhere in the model:" + listed(eParameters));
    if (!initialConditions.empty())
        traps.push_back("The model's initial conditions were ignored: IC= on a capacitor or inductor applies only to a "
                        "transient run with UIC, which battsim does not ask for, so ngspice started the model from its "
                        "operating point instead (a cell may then start empty). Set the start state in the model "
                        "itself; the help's \"Using models from elsewhere\" shows how:" + listed(initialConditions));

    if (!options.empty())
        traps.push_back("The model sets simulator options (.options), which hold for the whole run, not only for the "
                        "model, and may change its result (tolerances, the integration method). Check that the run "
                        "needs them:" + listed(options));

    const std::vector<std::string> messages = LinePieces(errorText);
    std::vector<std::string> warnings;
    // A separate finder over the same sources serves the warning lookup.
    const CLineFinder finder(sources);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (!IsIgnoringWarning(messages[i]))
            continue;
        std::string warning = Trimmed(messages[i]);
        std::vector<ModelLineRef> where;
        static const std::regex kRedefined("redefinition of \\.subckt ([^ ,]+)", std::regex::icase);
        std::smatch redefined;
        if (QuotesACard(messages[i])) {
            finder.ByCard(QuotedCard(messages, i), &where);
        } else if (std::regex_search(messages[i], redefined, kRedefined)) {
            // The first definition is used; a later one is what was ignored.
            finder.BySubcircuit(redefined[1], &where);
            if (where.size() > 1)
                where.erase(where.begin());
        }
        // Only the first located line is appended to the warning.
        if (!where.empty())
            warning += " (" + where.front().Describe() + ")";
        // An identical warning with the same location is listed once.
        if (std::find(warnings.begin(), warnings.end(), warning) == warnings.end())
            warnings.push_back(warning);
    }
    if (!warnings.empty())
        traps.push_back("ngspice ignored part of the model with a warning, so the model ran without it:" + listed(warnings));
    return traps;
}

} // namespace battsim
