/*
 * Reads ngspice raw files in pieces. CRawFileFollower reads what the file has gained with pread
 * from a remembered offset and passes those bytes to CRawReader::Feed. Feed collects header lines
 * in m_pending until "Binary:" or "Values:", then decodes points into one column per variable.
 * m_pending holds whatever part of the header, a binary point or ASCII lines is not yet whole.
 * Once Fail has run, every later Feed is refused. Once an announced point count is reached, later
 * bytes are ignored.
 */
#include "RawFile.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace battsim {

namespace {

// The header is a few lines per variable; a megabyte without its end is no
// header of ours.
constexpr std::size_t kLongestHeader = 1u << 20;

// Carriage returns are stripped as well, so lines ending in CRLF parse the same as plain ones. An
// all-blank text gives an empty view.
std::string_view Trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Only digits are accepted, so an empty text, a sign or a decimal point fails: "12" gives 12, and
// "-1" gives false.
bool ParseCount(std::string_view text, std::size_t* value)
{
    const std::string digits(Trimmed(text));
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *value = static_cast<std::size_t>(std::strtoull(digits.c_str(), nullptr, 10));
    return true;
}

// One number of an ASCII value line; nan and inf as ngspice may write them.
bool ParseValue(std::string_view text, double* value)
{
    const std::string number(Trimmed(text));
    if (number.empty())
        return false;
    char* end = nullptr;
    *value = std::strtod(number.c_str(), &end);
    // The whole trimmed text must be used up, so "1.5e-3" parses, but trailing text such as "1.5V"
    // makes the call fail.
    return end == number.c_str() + number.size();
}

} // namespace

// Clearing m_pending drops any partial header or point. The prefix makes every message name the
// raw file.
bool CRawReader::Fail(std::string* error, std::string why)
{
    m_bFailed = true;
    m_pending.clear();
    if (error)
        *error = "the simulator's raw file " + std::move(why);
    return false;
}

// Names are copied only into an empty RawColumns, and the columns are resized only when their
// count differs. The same RawColumns can therefore be fed piece after piece without losing the
// points already appended.
void CRawReader::Prepare(RawColumns* points) const
{
    if (points->names.empty())
        points->names = m_names;
    if (points->columns.size() != m_nVariables)
        points->columns.resize(m_nVariables);
}

bool CRawReader::ReadHeaderLine(std::string_view line, std::string* error)
{
    // Variable lines count only directly after "Variables:" and only when they begin with a blank.
    // "\t1\tv(out)\tvoltage" is trimmed, its index skipped, and "v(out)" kept as the name.
    if (m_bInVariables && !line.empty() && (line.front() == '\t' || line.front() == ' ')) {
        // "\t<index>\t<name>\t<type>"
        std::string_view rest = Trimmed(line);
        const auto afterIndex = rest.find_first_of(" \t");
        if (afterIndex == std::string_view::npos)
            return Fail(error, "has a variable line without a name");
        rest = Trimmed(rest.substr(afterIndex));
        m_names.emplace_back(rest.substr(0, rest.find_first_of(" \t")));
        return true;
    }
    // Any line that does not begin with a blank ends the variable list.
    m_bInVariables = false;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return Fail(error, "has a header line without a colon");
    const std::string_view key = line.substr(0, colon);
    const std::string_view value = Trimmed(line.substr(colon + 1));
    // Keys other than these four, such as Title, Date or Plotname, are accepted and ignored. The
    // key is whatever comes before the first colon.
    if (key == "Flags") {
        if (value.find("complex") != std::string_view::npos)
            return Fail(error, "holds complex values, which a transient never has");
    } else if (key == "No. Variables") {
        if (!ParseCount(value, &m_nVariables) || m_nVariables == 0)
            return Fail(error, "gives no number of variables");
    } else if (key == "No. Points") {
        // A count of 0 is accepted. Complete then stays false, so the reader keeps reading for as
        // long as bytes come.
        if (!ParseCount(value, &m_nAnnounced))
            return Fail(error, "gives no number of points");
    } else if (key == "Variables") {
        m_bInVariables = true;
    }
    return true;
}

// Only whole lines are read. A final line with no newline yet stays in m_pending for the next
// piece, and the header must end within kLongestHeader bytes.
bool CRawReader::ReadHeader(std::string* error)
{
    std::size_t start = 0;
    for (;;) {
        const auto end = m_pending.find('\n', start);
        if (end == std::string::npos) {
            m_pending.erase(0, start);
            if (m_pending.size() > kLongestHeader)
                return Fail(error, "has no end of its header");
            return true;
        }
        const std::string_view line(m_pending.data() + start, end - start);
        start = end + 1;
        // At the marker, the announced count and the names read must agree before any point is
        // decoded, because both decoders index the columns by m_nVariables.
        if (line == "Binary:" || line == "Values:") {
            m_bBinary = line == "Binary:";
            if (m_nVariables == 0)
                return Fail(error, "gives no number of variables");
            if (m_names.size() != m_nVariables)
                return Fail(error, "names " + std::to_string(m_names.size()) + " variables but announces "
                                       + std::to_string(m_nVariables));
            m_bHeaderRead = true;
            // Whatever follows the marker stays in m_pending as the first bytes of point data.
            m_pending.erase(0, start);
            return true;
        }
        if (!ReadHeaderLine(line, error))
            return false;
    }
}

// Decodes whole points only and returns the bytes it used, so the caller keeps any cut point. With
// an announced count, the number of points is capped at what is still missing: 10 announced, 8
// read and 5 whole points available gives 2. memcpy copies the doubles in host byte order, so the
// input need not be aligned.
std::size_t CRawReader::ReadBinary(std::string_view bytes, RawColumns* points)
{
    const std::size_t pointBytes = m_nVariables * sizeof(double);
    std::size_t count = bytes.size() / pointBytes;
    if (m_nAnnounced > 0)
        count = std::min(count, m_nAnnounced - std::min(m_nAnnounced, m_nPoints));
    for (auto& column : points->columns)
        column.reserve(column.size() + count);
    const char* data = bytes.data();
    for (std::size_t p = 0; p < count; ++p) {
        for (std::size_t v = 0; v < m_nVariables; ++v) {
            double value;
            std::memcpy(&value, data, sizeof value);
            data += sizeof value;
            points->columns[v].push_back(value);
        }
    }
    m_nPoints += count;
    return count * pointBytes;
}

// The first line of a point holds its index and the scale value, and each following line holds one
// value until m_nVariables values form the point. `used` moves only when a point is completed, so
// the caller drops exactly the bytes of finished points.
bool CRawReader::ReadAscii(std::size_t* used, RawColumns* points, std::string* error)
{
    std::size_t start = 0;
    while (!Complete()) {
        const auto end = m_pending.find('\n', start);
        if (end == std::string::npos)
            break;
        std::string_view line(m_pending.data() + start, end - start);
        start = end + 1;
        if (Trimmed(line).empty())
            continue;
        // The index is checked for digits and then dropped. "3\t0.002" gives the scale value
        // 0.002, and ParseValue trims the blank left in front of it.
        if (m_point.empty()) {
            // "<index>\t<scale>": the index opens the point.
            line = Trimmed(line);
            const auto afterIndex = line.find_first_of(" \t");
            std::size_t index = 0;
            if (afterIndex == std::string_view::npos || !ParseCount(line.substr(0, afterIndex), &index))
                return Fail(error, "has a point without its number");
            line = line.substr(afterIndex);
        }
        double value = 0.0;
        if (!ParseValue(line, &value))
            return Fail(error, "has a value that is not a number: \"" + std::string(Trimmed(line)) + "\"");
        m_point.push_back(value);
        if (m_point.size() == m_nVariables) {
            for (std::size_t v = 0; v < m_nVariables; ++v)
                points->columns[v].push_back(m_point[v]);
            m_point.clear();
            ++m_nPoints;
            *used = start;
        }
    }
    return true;
}

bool CRawReader::Feed(std::string_view bytes, RawColumns* points, std::string* error)
{
    // A failed reader stays failed, and each later call reports that again.
    if (m_bFailed)
        return Fail(error, "could not be read before");
    if (Complete())
        return true;
    // Until the header has ended, every byte goes through m_pending. After the marker, ReadHeader
    // leaves the first point bytes there for the code below.
    if (!m_bHeaderRead) {
        m_pending.append(bytes);
        bytes = {};
        if (!ReadHeader(error))
            return false;
        if (!m_bHeaderRead)
            return true;
    }
    Prepare(points);
    if (m_bBinary) {
        // Whole points straight from the new bytes; only a cut point waits.
        const std::size_t pointBytes = m_nVariables * sizeof(double);
        // A cut point held in m_pending is topped up first so that it becomes whole. With 3
        // variables (24 bytes per point) and 10 bytes held, 14 new bytes are taken.
        if (!m_pending.empty() && !bytes.empty()) {
            const std::size_t take = std::min(bytes.size(), pointBytes - m_pending.size() % pointBytes);
            m_pending.append(bytes.substr(0, take));
            bytes.remove_prefix(take);
        }
        // m_pending can also hold several whole points, as it does right after the header ended in
        // the same piece.
        if (!m_pending.empty()) {
            const std::size_t used = ReadBinary(m_pending, points);
            m_pending.erase(0, used);
            if (Complete())
                m_pending.clear();
        }
        // New bytes are decoded in place only when nothing is held over. A trailing partial point
        // is then copied into m_pending for the next piece.
        if (m_pending.empty() && !Complete()) {
            const std::size_t used = ReadBinary(bytes, points);
            bytes.remove_prefix(used);
            if (!Complete())
                m_pending.assign(bytes);
        }
        return true;
    }
    m_pending.append(bytes);
    // `used` ends after the line that completed the last point, and stays 0 when no point was
    // completed.
    std::size_t used = 0;
    if (!ReadAscii(&used, points, error))
        return false;
    // The lines of the point under way are read again with the rest of it.
    m_pending.erase(0, used);
    m_point.clear();
    if (Complete())
        m_pending.clear();
    return true;
}

CRawFileFollower::CRawFileFollower(std::string path)
    : m_strPath(std::move(path))
{
}

CRawFileFollower::~CRawFileFollower()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// The file is opened lazily: a missing file is not an error and is tried again on each call.
// O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps open from
// waiting on special files.
bool CRawFileFollower::Poll(RawColumns* points, std::string* error, std::uint64_t maxBytes)
{
    if (m_fd < 0) {
        m_fd = ::open(m_strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (m_fd < 0) {
            if (errno == ENOENT)
                return true;
            if (error)
                *error = "the simulator's raw file " + m_strPath + " could not be opened: " + std::strerror(errno);
            return false;
        }
        struct stat info {};
        // fstat confirms that the path is a regular file before anything is read.
        if (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            if (error)
                *error = "the simulator's raw file " + m_strPath + " is not a plain file";
            return false;
        }
    }
    // The 64 KiB buffer is on the stack. maxBytes is checked only between reads, so one call can
    // take up to one buffer's worth beyond it.
    char buffer[1 << 16];
    for (std::uint64_t taken = 0; taken < maxBytes;) {
        // pread reads at m_nOffset rather than at the descriptor's position, so each call
        // continues exactly where the last one stopped. A cut point is never read from the file
        // again, because the reader keeps it.
        const ssize_t got = ::pread(m_fd, buffer, sizeof buffer, static_cast<off_t>(m_nOffset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            if (error)
                *error = "the simulator's raw file " + m_strPath + " could not be read: " + std::strerror(errno);
            return false;
        }
        // End of file for now. The writer may append more later, so this is a normal return.
        if (got == 0)
            return true;
        m_nOffset += static_cast<std::uint64_t>(got);
        taken += static_cast<std::uint64_t>(got);
        if (!m_reader.Feed(std::string_view(buffer, static_cast<std::size_t>(got)), points, error))
            return false;
    }
    return true;
}

} // namespace battsim
