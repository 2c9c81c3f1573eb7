/*
 * Splits and compares the words of protocol text, taking only spaces and tabs as separators and
 * folding case for ASCII letters only. The views these functions return point into the caller's
 * text, so that text must outlive them.
 */
#include "ProtocolWords.h"

namespace battsim {

namespace {

char LowerAscii(char c)
{
    // Only A to Z are folded, so `lowerWord` has to be written in lower case, or an upper-case
    // letter in it can never match.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool IsProtocolBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view TrimBlanks(std::string_view text)
{
    std::size_t first = 0;
    while (first < text.size() && IsProtocolBlank(text[first]))
        ++first;
    std::size_t end = text.size();
    // `end` never goes below `first`, so an all-blank text gives an empty view.
    while (end > first && IsProtocolBlank(text[end - 1]))
        --end;
    return text.substr(first, end - first);
}

bool SameWordIgnoringCase(std::string_view text, std::string_view lowerWord)
{
    if (text.size() != lowerWord.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (LowerAscii(text[i]) != lowerWord[i])
            return false;
    }
    return true;
}

std::vector<ProtocolWord> SplitProtocolWords(std::string_view text)
{
    std::vector<ProtocolWord> words;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && IsProtocolBlank(text[at]))
            ++at;
        const std::size_t begin = at;
        while (at < text.size() && !IsProtocolBlank(text[at]))
            ++at;
        if (at > begin)
            words.push_back({text.substr(begin, at - begin), begin});
    }
    return words;
}

std::string_view FirstProtocolWord(std::string_view text)
{
    const std::vector<ProtocolWord> words = SplitProtocolWords(text);
    return words.empty() ? std::string_view{} : words.front().text;
}

} // namespace battsim
