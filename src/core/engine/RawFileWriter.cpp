/*
 * Writes a binary raw file in the layout CRawReader parses. Create writes the header with a
 * space-padded point count of 0 and remembers where that field stands. Add copies each point's
 * doubles into m_buffer, Flush appends the buffer to the file, and Finish flushes, then overwrites
 * the count field in place with pwrite. Create must succeed before the other calls, because they
 * use its descriptor and variable count.
 */
#include "RawFileWriter.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace battsim {

namespace {

// The point count is written in a field this wide, so that Finish can put
// the count in place without moving the points.
constexpr int kCountWidth = 20;

// Only "time" is typed as time. A name beginning with i or I, such as "i(cell)", is a current, and
// every other name, the empty one included, is a voltage.
const char* TypeOf(const std::string& name)
{
    if (name == "time")
        return "time";
    return !name.empty() && (name.front() == 'i' || name.front() == 'I') ? "current" : "voltage";
}

std::string Today()
{
    char text[64] = "";
    const std::time_t now = std::time(nullptr);
    std::tm parts {};
    // If localtime_r fails, the date stays empty.
    if (::localtime_r(&now, &parts))
        std::strftime(text, sizeof text, "%a %b %e %H:%M:%S  %Y", &parts);
    return text;
}

// The count is padded with spaces to kCountWidth, so the header's length never changes: 1234
// becomes "1234" followed by 16 spaces. The reader's ParseCount trims the spaces off again.
std::string CountField(std::uint64_t count)
{
    std::string field = std::to_string(count);
    field.resize(kCountWidth, ' ');
    return field;
}

} // namespace

CRawFileWriter::~CRawFileWriter()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CRawFileWriter::Create(const std::string& path, const std::string& title,
                            const std::vector<std::string>& variables, std::string* error)
{
    m_strPath = path;
    // O_EXCL makes Create fail when `path` already exists, instead of writing over it.
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        *error = "the raw file " + path + " could not be made: " + std::strerror(errno);
        return false;
    }
    m_nVariables = variables.size();
    std::string header = "Title: " + title + "\nDate: " + Today()
        + "\nPlotname: Transient Analysis\nFlags: real\nNo. Variables: " + std::to_string(variables.size())
        + "\nNo. Points: ";
    // The offset is taken just before the padded field is appended, so Finish overwrites exactly
    // those kCountWidth bytes.
    m_nCountOffset = header.size();
    header += CountField(0) + "\nVariables:\n";
    for (std::size_t i = 0; i < variables.size(); ++i)
        header += "\t" + std::to_string(i) + "\t" + variables[i] + "\t" + TypeOf(variables[i]) + "\n";
    header += "Binary:\n";
    return WriteAll(header.data(), header.size(), error);
}

void CRawFileWriter::Add(const double* values)
{
    const char* bytes = reinterpret_cast<const char*>(values);
    // `values` must hold m_nVariables doubles. Their bytes are copied unchanged in host byte
    // order, which is how CRawReader decodes them.
    m_buffer.insert(m_buffer.end(), bytes, bytes + m_nVariables * sizeof(double));
    ++m_nPoints;
}

bool CRawFileWriter::Flush(std::string* error)
{
    if (m_buffer.empty())
        return true;
    const bool written = WriteAll(m_buffer.data(), m_buffer.size(), error);
    // The buffer is cleared even when writing failed, so those points are not offered again.
    m_buffer.clear();
    return written;
}

bool CRawFileWriter::Finish(std::string* error)
{
    if (!Flush(error))
        return false;
    const std::string count = CountField(m_nPoints);
    // pwrite writes at the count's offset without moving the descriptor's position.
    if (::pwrite(m_fd, count.data(), count.size(), static_cast<off_t>(m_nCountOffset))
        != static_cast<ssize_t>(count.size())) {
        *error = "the raw file " + m_strPath + " could not be finished: " + std::strerror(errno);
        return false;
    }
    return true;
}

bool CRawFileWriter::WriteAll(const char* data, std::size_t size, std::string* error)
{
    while (size > 0) {
        // A write can take only part of the data. The loop goes on after the part written, retries
        // on EINTR, and treats 0 bytes written as a failure.
        const ssize_t written = ::write(m_fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            *error = "the raw file " + m_strPath + " could not be written: " + std::strerror(errno);
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace battsim
