/*
 * Holds a fixed table of named protocol texts in which the cell's voltages are left as {full} and
 * {empty}. ReadyProtocolNames lists the names in table order. ReadyProtocolText finds the name,
 * matched exactly with case, copies its text and writes the voltages into it with FormatG15.
 */
#include "ReadyProtocols.h"

#include "NumberText.h"

#include <array>

namespace battsim {

namespace {

struct ReadyProtocol
{
    const char* name;
    const char* text; // {full} and {empty} stand for the cell's voltages
};

// The size in the type must stay equal to the number of entries listed, because both functions
// visit every element. The order here is the order in which ReadyProtocolNames gives the names.
constexpr std::array<ReadyProtocol, 5> kReadyProtocols{{
    {"Discharge and CC-CV charge, three cycles",
     "# Three cycles of a 1C discharge and a charge at constant current, then\n"
     "# constant voltage.\n"
     "Repeat 3 times:\n"
     "    Discharge at 1C until {empty} V\n"
     "    Rest for 30 minutes\n"
     "    Charge at C/2 until {full} V\n"
     "    Hold at {full} V until C/20\n"
     "    Rest for 30 minutes\n"
     "End\n"},
    {"CC-CV charge",
     "# The cell emptied, then charged at constant current up to its full\n"
     "# voltage and held there until the current falls to C/20.\n"
     "Discharge at C/2 until {empty} V\n"
     "Rest for 1 hour\n"
     "Charge at C/2 until {full} V\n"
     "Hold at {full} V until C/20\n"
     "Rest for 1 hour\n"},
    {"Charge retention (7 days)",
     "# The capacity before and after seven days at rest, fully charged.\n"
     "Discharge at C/5 until {empty} V\n"
     "Rest for 1 hour\n"
     "Charge at C/2 until {full} V\n"
     "Hold at {full} V until C/20\n"
     "Rest for 7 days (10 minutes period)\n"
     "Discharge at C/5 until {empty} V\n"},
    {"Pulse power (HPPC)",
     "# Hybrid pulse power characterisation: at each tenth of the charge, a\n"
     "# 10 s discharge pulse at 1C and a 10 s charge pulse at 0.75C, then a\n"
     "# tenth of the charge taken out and an hour's rest.\n"
     "Charge at C/2 until {full} V\n"
     "Hold at {full} V until C/20\n"
     "Rest for 1 hour\n"
     "Repeat 9 times:\n"
     "    Discharge at 1C for 10 seconds (1 second period)\n"
     "    Rest for 40 seconds (1 second period)\n"
     "    Charge at 0.75C for 10 seconds (1 second period)\n"
     "    Rest for 40 seconds\n"
     "    Discharge at 1C for 6 minutes or until {empty} V\n"
     "    Rest for 1 hour\n"
     "End\n"},
    {"Cycle life to 80 % capacity",
     "# 1C cycles until the discharge capacity falls below 80 % of the first\n"
     "# cycle's.\n"
     "Until 80 % capacity\n"
     "Repeat 1000 times:\n"
     "    Discharge at 1C until {empty} V\n"
     "    Rest for 10 minutes\n"
     "    Charge at 1C until {full} V\n"
     "    Hold at {full} V until C/20\n"
     "    Rest for 10 minutes\n"
     "End\n"},
}};

// Search resumes after the inserted value, so every occurrence is replaced from left to right. A
// value that itself contains the placeholder is not replaced again, which keeps the loop finite.
void ReplaceAll(std::string* text, std::string_view placeholder, const std::string& value)
{
    for (std::size_t at = text->find(placeholder); at != std::string::npos;
         at = text->find(placeholder, at + value.size()))
        text->replace(at, placeholder.size(), value);
}

} // namespace

std::vector<std::string> ReadyProtocolNames()
{
    std::vector<std::string> names;
    for (const ReadyProtocol& ready : kReadyProtocols)
        names.emplace_back(ready.name);
    return names;
}

// The first entry whose name matches gives the text. An unknown name gives an empty string, which
// can be told apart from a real text because no entry's text is empty.
std::string ReadyProtocolText(std::string_view name, double fullVolts, double emptyVolts)
{
    for (const ReadyProtocol& ready : kReadyProtocols) {
        if (name != ready.name)
            continue;
        std::string text = ready.text;
        // Every {full} and {empty} is replaced, including those inside Repeat blocks and the Hold
        // lines.
        ReplaceAll(&text, "{full}", FormatG15(fullVolts));
        ReplaceAll(&text, "{empty}", FormatG15(emptyVolts));
        return text;
    }
    return {};
}

} // namespace battsim
