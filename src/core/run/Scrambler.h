#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace battsim {

// The model-file scrambling: byte i is combined with (i mod 256) XOR 0xA6.
// Applying it twice gives the original bytes back.
constexpr unsigned char kScrambleKey = 0xA6;

// Model files are SPICE text of a few kilobytes. Anything beyond this bound
// is refused before it is read, so that a wrong catalogue entry (a disk
// image, a log) cannot fill the memory.
constexpr std::uint64_t kModelFileLimit = std::uint64_t{4} << 20; // 4 MiB

void ScrambleBuffer(unsigned char* data, std::size_t length);

// The bytes of a model file as they are stored, or why the file is refused:
// it is reached through a symbolic link that another user planted (see
// WalkToTarget), it is not a regular file (a FIFO, a device, a directory)
// or it is larger than `limit`. The file is opened without blocking and
// checked with fstat before anything is read, so a FIFO or a device never
// stalls the caller.
struct ModelFileBytes
{
    std::string bytes;
    std::string refusal;  // empty when `bytes` holds the whole file
    int refusalCode = 0;  // EINVAL (not a regular file), EFBIG (too large) or EPERM (another user's link)
};

// Throws CFileError when the file cannot be opened or read.
ModelFileBytes ReadModelFile(const std::string& path, std::uint64_t limit = kModelFileLimit);

// Writes `bytes` to `destination` as a new private file (mode 0600). An
// existing file or symbolic link at `destination` is removed first and the
// new file is never opened through a link. Throws CFileError on any
// failure, leaving no partial destination behind.
void WritePrivateFile(const std::string& destination, const std::string& bytes);

// Reads `source` (as ReadModelFile does; a refused source throws CFileError
// too), unscrambles it and writes `destination` with WritePrivateFile.
void UnscrambleFile(const std::string& source, const std::string& destination);

} // namespace battsim
