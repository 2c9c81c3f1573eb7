/*
 * Formats doubles with std::to_chars, which ignores the locale, and reads them with strtod_l or
 * sscanf under a C locale created once. Text therefore always uses '.' as the decimal point,
 * whatever locale the process is set to. FormatExact tries 15, 16 and 17 digits until one reads
 * back to the same double. ParseDecimal first checks the whole text for plain decimal form, then
 * converts it.
 */
#include "NumberText.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace battsim {

namespace {

std::string ToChars(double value, std::chars_format format, int precision)
{
    std::array<char, 400> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, format, precision);
    return std::string(buffer.data(), result.ptr);
}

locale_t CLocale()
{
    // Created once on first use (a thread-safe static) and kept for the life of the process.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// Whether `text` is [sign] digits [. digits] [e [sign] digits], with at
// least one digit in the mantissa.
bool IsDecimalText(std::string_view text)
{
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t at = 0;
    const auto digits = [&] {
        const std::size_t start = at;
        while (at < text.size() && digit(text[at]))
            ++at;
        return at - start;
    };
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        ++at;
    std::size_t mantissa = digits();
    if (at < text.size() && text[at] == '.') {
        ++at;
        mantissa += digits();
    }
    if (mantissa == 0)
        return false;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-'))
            ++at;
        // An exponent marker without digits rejects the whole text, so "1e" is refused.
        if (digits() == 0)
            return false;
    }
    // Any character left after the number rejects the text.
    return at == text.size();
}

} // namespace

std::string FormatFixed(double value, int decimals)
{
    return ToChars(value, std::chars_format::fixed, decimals);
}

std::string FormatFixed6(double value)
{
    return FormatFixed(value, 6);
}

std::string FormatG(double value, int precision)
{
    return ToChars(value, std::chars_format::general, precision);
}

std::string FormatG15(double value)
{
    return FormatG(value, 15);
}

std::string FormatExact(double value)
{
    // The fewest of 15, 16 or 17 digits that give the same double back:
    // 0.85 stays "0.85" instead of "0.84999999999999998".
    for (int precision = 15; precision < 17; ++precision) {
        std::string text = ToChars(value, std::chars_format::general, precision);
        if (StrtodC(text.c_str(), nullptr) == value)
            return text;
    }
    return ToChars(value, std::chars_format::general, 17);
}

// The shortest digits that read back as the same float: 0.1f gives "0.1".
std::string FormatShortest(float value)
{
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

// consumed receives the number of characters strtod_l used, 0 when the text holds no number.
double StrtodC(const char* text, std::size_t* consumed)
{
    char* end = nullptr;
    const double value = strtod_l(text, &end, CLocale());
    if (consumed)
        *consumed = static_cast<std::size_t>(end - text);
    return value;
}

std::optional<double> ScanNumberPrefix(std::string_view text)
{
    // scanf's own conversion: it differs from strtod on cut-off forms such
    // as "0x" or "1e+", which it refuses.
    const std::string copy(text);
    long double value = 0;
    // uselocale switches only the calling thread's locale, and it is restored right after, so
    // other threads keep theirs.
    const locale_t previous = uselocale(CLocale());
    const int converted = std::sscanf(copy.c_str(), "%Lf", &value);
    uselocale(previous);
    if (converted != 1)
        return std::nullopt;
    return static_cast<double>(value);
}

std::optional<double> ParseDecimal(std::string_view text)
{
    if (!IsDecimalText(text))
        return std::nullopt;
    const std::string copy(text);
    char* end = nullptr;
    errno = 0;
    const double value = strtod_l(copy.c_str(), &end, CLocale());
    // An out-of-range value such as "1e400" makes strtod_l set ERANGE and is refused.
    if (errno == ERANGE || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace battsim
