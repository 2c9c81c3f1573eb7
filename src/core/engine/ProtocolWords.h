#pragma once

#include <string_view>
#include <vector>

// The words of a protocol's text: blanks (spaces and tabs) between them,
// keywords and units read in any letter case (ASCII).
namespace battsim {

bool IsProtocolBlank(char c);

// The text without the blanks around it.
std::string_view TrimBlanks(std::string_view text);

// Whether `text` is `lowerWord` in any letter case.
bool SameWordIgnoringCase(std::string_view text, std::string_view lowerWord);

// A blank-separated word of a text, and where it begins in it.
struct ProtocolWord
{
    std::string_view text;
    std::size_t at = 0;
};

std::vector<ProtocolWord> SplitProtocolWords(std::string_view text);

// The first blank-separated word; empty for a blank text.
std::string_view FirstProtocolWord(std::string_view text);

} // namespace battsim
