/*
 * Writes and reads the stepper's step log, one line as each step starts and one as it ends, with
 * steps counted from 1 in the text and from 0 in code. Lines are split on single spaces by Words,
 * and each field must parse whole with from_chars. ReadStepLog walks the log line by line and
 * fills one StepResult per started step. It checks that starts and ends alternate in step order
 * and that an optional capacity-end line comes last. ReadStepEndLine reuses the same end-line
 * reader for a single line.
 */
#include "StepResult.h"

#include "StudyLoad.h"

#include <charconv>
#include <cmath>

namespace battsim {

namespace {

// True only when from_chars succeeds and consumes every character, so "12x" or an empty field
// fails.
template <typename Number>
bool Parse(std::string_view text, Number* value)
{
    const auto result = std::from_chars(text.data(), text.data() + text.size(), *value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// Splits at each single space and keeps empty words, so "a  b" gives "a", "", "b" and a doubled
// space makes a log line unreadable. A trailing space adds no empty word, because the loop stops
// once the rest is empty.
std::vector<std::string_view> Words(std::string_view line)
{
    std::vector<std::string_view> words;
    while (!line.empty()) {
        const std::size_t end = std::min(line.find(' '), line.size());
        words.push_back(line.substr(0, end));
        line.remove_prefix(std::min(end + 1, line.size()));
    }
    return words;
}

// Tries the same four words StepEndWord writes, so reading accepts exactly what writing produces.
bool EndNamed(std::string_view word, StepEnd* end)
{
    for (StepEnd candidate : {StepEnd::Until, StepEnd::Duration, StepEnd::Skipped, StepEnd::Failed}) {
        if (word == StepEndWord(candidate)) {
            *end = candidate;
            return true;
        }
    }
    return false;
}

// The step's number as the log writes it (from 1), as an index.
bool ParseStep(std::string_view word, std::size_t* index)
{
    std::size_t number = 0;
    // 0 is refused because the log counts from 1, and "3" becomes index 2.
    if (!Parse(word, &number) || number == 0)
        return false;
    *index = number - 1;
    return true;
}

bool ParseTimeAndPoint(std::string_view time, std::string_view point, double* seconds, std::uint64_t* index)
{
    // from_chars accepts "inf" and "nan", which isfinite then refuses; the point must be a whole
    // unsigned number.
    return Parse(time, seconds) && std::isfinite(*seconds) && Parse(point, index);
}

// Reads the words of an "end" line into `result`; false for a line that
// is none.
bool ReadEnd(const std::vector<std::string_view>& words, StepResult* result)
{
    // The end word is read before the word count is fixed, because the count depends on it: "end 4
    // until 1 30.5 1200" has six words with the limit in words[3], while "end 4 duration 30.5
    // 1200" has five. Time and point are always the last two words.
    if (words.size() < 5 || !EndNamed(words[2], &result->end))
        return false;
    const bool withLimit = result->end == StepEnd::Until || result->end == StepEnd::Skipped;
    if (words.size() != (withLimit ? 6u : 5u))
        return false;
    if (withLimit && !Parse(words[3], &result->limit))
        return false;
    return ParseTimeAndPoint(words[words.size() - 2], words.back(), &result->endSeconds, &result->endPoint);
}

} // namespace

const char* StepEndWord(StepEnd end)
{
    switch (end) {
    case StepEnd::Until:
        return "until";
    case StepEnd::Duration:
        return "duration";
    case StepEnd::Skipped:
        return "skipped";
    case StepEnd::Failed:
        return "failed";
    }
    return "failed";
}

std::string StepStartLine(std::size_t step, double seconds, std::uint64_t point)
{
    return "start " + std::to_string(step + 1) + " " + ExactNumber(seconds) + " " + std::to_string(point) + "\n";
}

std::string StepEndLine(std::size_t step, const StepResult& result)
{
    std::string line = "end " + std::to_string(step + 1) + " " + StepEndWord(result.end) + " ";
    // Only Until and Skipped carry a limit index, which matches the six-word form ReadEnd expects.
    if (result.end == StepEnd::Until || result.end == StepEnd::Skipped)
        line += std::to_string(result.limit) + " ";
    return line + ExactNumber(result.endSeconds) + " " + std::to_string(result.endPoint) + "\n";
}

bool ReadStepEndLine(std::string_view line, std::size_t* step, StepResult* result)
{
    const std::vector<std::string_view> words = Words(line);
    // The size check comes before words[0] and words[1] are touched; a start line has four words
    // and fails here.
    return words.size() >= 5 && words[0] == "end" && ParseStep(words[1], step) && ReadEnd(words, result);
}

std::string CapacityEndLine(std::size_t cycle)
{
    return "capacity-end " + std::to_string(cycle) + "\n";
}

bool ReadStepLog(std::string_view text, std::size_t stepCount, std::vector<StepResult>* results, std::string* error,
                 bool* capacityEnded)
{
    results->clear();
    bool open = false;  // the last step read has started and not ended
    bool ended = false; // the capacity end has been read: nothing may follow
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos)
            break; // a line the stepper had not finished writing
        const std::vector<std::string_view> words = Words(text.substr(0, end));
        text.remove_prefix(end + 1);
        ++lineNumber;
        std::size_t step = 0;
        std::size_t cycle = 0;
        // A capacity end is taken only between steps, only after at least one step and only once.
        // After it, every further line fails, because startLine and endLine both need !ended.
        if (!ended && !open && !results->empty() && words.size() == 2 && words[0] == "capacity-end"
            && Parse(words[1], &cycle)) {
            ended = true;
            continue;
        }
        const bool startLine = !ended && words.size() == 4 && words[0] == "start";
        const bool endLine = !ended && !startLine && words.size() >= 5 && words[0] == "end";
        // A start must be for the next index with no step open, so the first "start 1" gives step
        // 0, equal to size 0. An end must close the step just started, at index size()-1. Any step
        // index at or past stepCount is refused.
        const bool inOrder = (startLine || endLine) && ParseStep(words[1], &step) && step < stepCount
            && (startLine ? !open && step == results->size() : open && step + 1 == results->size());
        bool read = inOrder;
        if (inOrder && startLine) {
            StepResult started;
            // The start's point goes into endPoint and its time is copied to endSeconds, so a step
            // with no end line keeps its start as its end and stays Failed, StepResult's default.
            read = ParseTimeAndPoint(words[2], words[3], &started.startSeconds, &started.endPoint);
            started.endSeconds = started.startSeconds;
            results->push_back(started);
            open = true;
        } else if (inOrder) {
            // Fills the end, limit, end time and point of the entry just started; startSeconds
            // keeps the value from the start line.
            read = ReadEnd(words, &results->back());
            open = false;
        }
        // read is false both for a line out of order and for an ordered line whose fields fail to
        // parse.
        if (!read) {
            *error = "line " + std::to_string(lineNumber) + " of the stepper's log is not a step's start or end";
            return false;
        }
    }
    // A log whose last step has no end is accepted, and that step stays Failed.
    if (capacityEnded)
        *capacityEnded = ended;
    return true;
}

} // namespace battsim
