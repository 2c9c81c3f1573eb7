#include "WorkFileCleanup.h"

#include "AnalysisSettings.h"
#include "NetlistWriter.h"
#include "SimulationRun.h"

#include <cerrno>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace battsim {

namespace {

// A netlist is about 1.5 KiB and the batch file one line; a listing can be
// large, but its circuit line comes within the first lines.
constexpr std::size_t kNetlistBound = 16 * 1024;
constexpr std::size_t kBatchBound = 4 * 1024;
constexpr std::size_t kListingHead = 64 * 1024;

constexpr std::string_view kTitleEnd = ". Battery test.";

std::vector<std::string> Lines(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = std::min(text.find('\n', start), text.size());
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix)
{
    if (text.size() < suffix.size())
        return false;
    text.remove_prefix(text.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(text[i]) != lower(suffix[i]))
            return false;
    }
    return true;
}

// Up to `limit` bytes from the start of the regular file `path`; false when
// it is missing, not a regular file, a link, or cannot be read. `whole`
// tells whether the file ended within the limit.
bool ReadHead(const std::string& path, std::size_t limit, std::string* bytes, bool* whole)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    bytes->clear();
    char buffer[8192];
    while (ok && bytes->size() <= limit) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            ok = false;
        if (got <= 0)
            break;
        bytes->append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    *whole = bytes->size() <= limit;
    if (!*whole)
        bytes->resize(limit);
    return ok;
}

// A netlist line with each number (a word of digits, '.' and '-' only)
// replaced by '#': the lines that carry the analysis values keep their shape
// whatever the values are.
std::string Shape(std::string_view line)
{
    std::string shape;
    std::size_t i = 0;
    while (i < line.size()) {
        const auto end = std::min(line.find_first_of(" ()+", i), line.size());
        if (end == i) {
            shape += line[i++];
            continue;
        }
        const std::string_view word = line.substr(i, end - i);
        shape += word.find_first_not_of("0123456789.-") == std::string_view::npos ? std::string("#") : std::string(word);
        i = end;
    }
    return shape;
}

} // namespace

bool IsOwnNetlist(std::string_view bytes)
{
    const std::vector<std::string> lines = Lines(bytes);
    if (lines.empty() || bytes.back() != '\n' || !EndsWithNoCase(lines.front(), kTitleEnd))
        return false;
    // Rebuild the netlist with this title and compare it line by line; the
    // analysis values may be anything, and so may the two include paths.
    AnalysisSettings settings{};
    settings.title = lines.front().substr(0, lines.front().size() - kTitleEnd.size());
    std::vector<std::string> expected = Lines(BuildNetlist(settings, "c", "p"));
    if (lines.size() != expected.size())
        return false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const bool includeLine = i == 10 || i == 11;
        if (includeLine ? lines[i].rfind(".INCLUDE ", 0) != 0 : Shape(lines[i]) != Shape(expected[i]))
            return false;
    }
    return true;
}

// Our batch line names the simulator found when it was written: any path,
// plain or single-quoted, between the line's fixed head and tail.
bool IsOwnBatchFile(std::string_view bytes)
{
    const std::string sample = BatchLine("ngspice") + "\n";
    const std::size_t at = sample.find("ngspice");
    const std::string_view head = std::string_view(sample).substr(0, at);
    const std::string_view tail = std::string_view(sample).substr(at + 7);
    if (bytes.size() <= head.size() + tail.size() || bytes.substr(0, head.size()) != head
        || bytes.substr(bytes.size() - tail.size()) != tail)
        return false;
    std::string simulator(bytes.substr(head.size(), bytes.size() - head.size() - tail.size()));
    if (simulator.size() >= 2 && simulator.front() == '\'' && simulator.back() == '\'') {
        simulator = simulator.substr(1, simulator.size() - 2);
        for (std::size_t quote = simulator.find("'\\''"); quote != std::string::npos;
             quote = simulator.find("'\\''", quote + 1))
            simulator.replace(quote, 4, "'");
    }
    return BatchLine(simulator) + "\n" == bytes;
}

bool IsOwnListing(std::string_view bytes)
{
    for (const std::string& line : Lines(bytes)) {
        std::string_view text(line);
        if (!text.empty() && text.back() == '\r')
            text.remove_suffix(1);
        if (text.rfind("Circuit: ", 0) == 0 && EndsWithNoCase(text, kTitleEnd))
            return true;
    }
    return false;
}

std::vector<std::string> RemoveStaleWorkFiles(const std::string& folder)
{
    struct WorkFile
    {
        const char* name;
        std::size_t bound;
        bool (*isOwn)(std::string_view);
        bool mustBeWhole;
    };
    const WorkFile files[] = {{kNetlistName, kNetlistBound, IsOwnNetlist, true},
                              {kBatchName, kBatchBound, IsOwnBatchFile, true},
                              {kListingName, kListingHead, IsOwnListing, false}};
    std::vector<std::string> removed;
    for (const WorkFile& file : files) {
        const std::string path = folder + "/" + file.name;
        std::string bytes;
        bool whole = false;
        if (!ReadHead(path, file.bound, &bytes, &whole) || (file.mustBeWhole && !whole) || !file.isOwn(bytes))
            continue;
        if (::unlink(path.c_str()) == 0)
            removed.emplace_back(file.name);
    }
    return removed;
}

} // namespace battsim
