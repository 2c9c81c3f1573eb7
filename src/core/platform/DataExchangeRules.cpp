/*
 * Turns doubles into dialog field text and back. A number is shown with 15 significant digits. It
 * is taken only when the field, cut to 31 characters and with blanks and tabs around it, holds one
 * plain decimal number. TakeDouble measures the number with PlainNumberLength and converts it with
 * StrtodC, which reads it in the C locale.
 */
#include "DataExchangeRules.h"

#include "NumberText.h"

namespace battsim {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Length of the plain decimal number at the start of `text`:
// [+-] (digits [. digits] | . digits) [e|E [+-] digits], or 0.
std::size_t PlainNumberLength(std::string_view text)
{
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    std::size_t digits = 0;
    while (i < text.size() && IsDigit(text[i])) {
        ++i;
        ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && IsDigit(text[i])) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0)
        return 0;
    // The exponent counts only when a digit follows, so "1e" measures 1 and its 'e' then counts as
    // trailing text.
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-'))
            ++j;
        const std::size_t exponentStart = j;
        while (j < text.size() && IsDigit(text[j]))
            ++j;
        if (j > exponentStart)
            i = j;
    }
    return i;
}

} // namespace

std::string ShowDouble(double value)
{
    return FormatG15(value);
}

std::optional<double> TakeDouble(std::string_view text)
{
    // Only the first 31 characters are looked at; anything past them is ignored.
    text = text.substr(0, kMaxFieldCharacters);
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    const char first = text.empty() ? '\0' : text.front();
    const std::size_t length = PlainNumberLength(text);
    if (length == 0)
        return std::nullopt;
    const std::string number(text.substr(0, length));
    const double value = StrtodC(number.c_str(), nullptr);
    // A zero result is taken only from text that starts with the digit 0: "0.0" gives 0, while
    // "-0" and ".0" give nothing.
    if (value == 0.0 && first != '0')
        return std::nullopt;
    std::string_view rest = text.substr(length);
    while (!rest.empty() && IsBlank(rest.front()))
        rest.remove_prefix(1);
    if (!rest.empty())
        return std::nullopt;
    return value;
}

std::string RangeMessage(double minimum, double maximum)
{
    return "Please enter a number between " + ShowDouble(minimum) + " and " + ShowDouble(maximum) + ".";
}

} // namespace battsim
