/*
 * Reads model files, subject to the refusals described with ModelFileBytes, applies the
 * position-dependent byte transform, and writes the result as a new private file. UnscrambleFile
 * chains the three steps: ReadModelFile, ScrambleBuffer in place, then WritePrivateFile. Any
 * refusal or error comes out as a CFileError. CFd owns a raw descriptor, so an early throw still
 * closes it.
 */
#include "Scrambler.h"

#include "AtomicFile.h"
#include "FileError.h"
#include "PathWalk.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace battsim {

namespace {

class CFd final
{
public:
    explicit CFd(int fd) : m_fd(fd) {}
    ~CFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;

    int Get() const { return m_fd; }
    // Hands the descriptor over without closing it, so the explicit close below can report its own
    // error and the destructor does not close it again.
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

} // namespace

void WritePrivateFile(const std::string& path, const std::string& bytes)
{
    // The old file or link is removed so that O_EXCL can create a fresh file; finding nothing
    // there is not an error.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throw CFileError(path, errno, "Replacing");
    CFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.Get() < 0)
        throw CFileError(path, errno, "Creating");
    int failure = 0;
    // The mode given to open is narrowed by the umask; fchmod sets exactly 0600 on the new file.
    if (::fchmod(fd.Get(), 0600) != 0)
        failure = errno;
    if (failure == 0)
        WriteAll(fd.Get(), bytes, &failure);
    // A failed close can mean the data did not reach the file, so it counts as a failure unless an
    // earlier one is already recorded.
    if (::close(fd.Release()) != 0 && failure == 0)
        failure = errno;
    if (failure != 0) {
        ::unlink(path.c_str());
        throw CFileError(path, failure, "Writing");
    }
}

void ScrambleBuffer(unsigned char* data, std::size_t length)
{
    // The mask depends only on the byte's position, repeating every 256 bytes, so the same call
    // both applies and undoes it.
    for (std::size_t i = 0; i < length; ++i)
        data[i] ^= static_cast<unsigned char>((i & 0xFFu) ^ kScrambleKey);
}

ModelFileBytes ReadModelFile(const std::string& path, std::uint64_t limit)
{
    // Never through a link another user planted: what a run quotes of the
    // file comes only from files the user chose. O_NONBLOCK: opening a FIFO
    // for reading would otherwise wait for a writer.
    ModelFileBytes result;
    CFileHandle fd;
    std::string reason;
    int errorNumber = 0;
    if (!OpenForReading(path, &fd, &reason, &errorNumber)) {
        // Only EPERM, the refusal of another user's link, becomes a refusal; any other open error
        // throws.
        if (errorNumber != EPERM)
            throw CFileError(path, errorNumber, "Opening");
        result.refusal = "cannot be read: " + reason;
        result.refusalCode = EPERM;
        return result;
    }
    struct stat info {};
    // fstat examines the descriptor actually opened, not the path, which may have changed since.
    if (::fstat(fd.Get(), &info) != 0)
        throw CFileError(path, errno, "Reading");
    if (!S_ISREG(info.st_mode)) {
        result.refusal = "is not a regular file";
        result.refusalCode = EINVAL;
        return result;
    }
    // The limit is shown in KiB: the default 4 MiB reads as 4096 KiB.
    const std::string tooLarge = "is larger than " + std::to_string(limit >> 10) + " KiB; model files are text "
                                 "of a few kilobytes";
    if (static_cast<std::uint64_t>(info.st_size) > limit) {
        result.refusal = tooLarge;
        result.refusalCode = EFBIG;
        return result;
    }
    // Reserving from fstat's size avoids regrowth for a file that does not change; the bound below
    // does not depend on it.
    result.bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
        if (got < 0) {
            // A read interrupted by a signal is retried.
            if (errno == EINTR)
                continue;
            throw CFileError(path, errno, "Reading");
        }
        if (got == 0)
            break;
        result.bytes.append(buffer, static_cast<std::size_t>(got));
        // The file may grow after fstat: the bound holds for what is read.
        if (result.bytes.size() > limit) {
            // The bytes already read are dropped, so a refused result never carries part of the
            // file.
            result.bytes.clear();
            result.refusal = tooLarge;
            result.refusalCode = EFBIG;
            return result;
        }
    }
    return result;
}

void UnscrambleFile(const std::string& source, const std::string& destination)
{
    ModelFileBytes file = ReadModelFile(source);
    if (!file.refusal.empty())
        throw CFileError(source, file.refusalCode, "Reading");
    ScrambleBuffer(reinterpret_cast<unsigned char*>(file.bytes.data()), file.bytes.size());
    WritePrivateFile(destination, file.bytes);
}

} // namespace battsim
