/*
 * Checks study inputs against their bounds, gives the wording of each range for error messages,
 * and parses a typed list of values. ParseStudyValues uses Trimmed and StudyValueInRange on each
 * item and builds its message from StudyValueRange, so the check and its wording share the same
 * bound.
 */
#include "StudyValues.h"

#include "BatteryModel.h"
#include "NumberText.h"

namespace battsim {

namespace {

std::string_view Trimmed(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    // The last non-blank is always found once a first one is, so for "  2 " first is 2, last is 2
    // and one character is kept.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

} // namespace

bool StudyValueInRange(double value)
{
    return value > 0.0 && value <= kMaxStudyValue;
}

bool StudyHoursInRange(double hours)
{
    return hours > 0.0 && hours <= kMaxStudyHours;
}

bool StudyStepInRange(double stepSeconds, double hours)
{
    // The upper bound is the run's length in seconds: 5 hours allow a step of up to 18000.
    return stepSeconds >= kMinStudyStepSeconds && stepSeconds <= hours * 3600.0;
}

bool StudyCutoffInRange(double volts)
{
    return volts > 0.0 && volts < CBatteryModel::kMaxVolts;
}

std::string StudyValueRange()
{
    return "greater than 0 and at most " + FormatG15(kMaxStudyValue);
}

std::string StudyHoursRange()
{
    return "of hours greater than 0 and at most " + FormatG15(kMaxStudyHours);
}

std::string StudyStepRange(double hours)
{
    return "of seconds from " + FormatFixed(kMinStudyStepSeconds, 6) + " to " + FormatG15(hours * 3600.0);
}

std::string StudyCutoffRange()
{
    return "of volts greater than 0 and below the model's maximum voltage EMAX";
}

bool ParseStudyValues(std::string_view text, std::vector<double>* values, std::string* error)
{
    if (Trimmed(text).empty()) {
        *error = "no value is given";
        return false;
    }
    std::vector<double> parsed;
    std::size_t start = 0;
    for (std::size_t position = 1;; ++position) {
        // A missing separator gives npos, which the min turns into the text's end and so marks the
        // last item.
        const std::size_t end = std::min(text.find_first_of(",;", start), text.size());
        const std::string_view item = Trimmed(text.substr(start, end - start));
        const std::string itemNumber = "item " + std::to_string(position);
        // A doubled or trailing separator, as in "1,,2" or "1,", leaves an empty item here.
        if (item.empty()) {
            *error = itemNumber + " is empty";
            return false;
        }
        const auto value = ParseDecimal(item);
        if (!value || !StudyValueInRange(*value)) {
            *error = itemNumber + " ('" + std::string(item) + "') is not a decimal number " + StudyValueRange();
            return false;
        }
        parsed.push_back(*value);
        if (end == text.size())
            break;
        start = end + 1;
    }
    *values = std::move(parsed);
    return true;
}

} // namespace battsim
