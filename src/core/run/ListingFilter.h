#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace battsim {

// What the filter saw in the simulator's listing.
struct ListingStats
{
    std::uint64_t bytesRead = 0;
    std::uint64_t dataLines = 0;              // lines whose first character is a digit
    std::optional<std::uint64_t> declaredRows; // N of "No. of Data Rows : N", when present
};

// Copies the data lines of a listing: the listing is cut into the pieces that
// fgets with a count of 255 yields (a piece ends after a newline, which it
// keeps, or after 254 characters), and each piece whose first character is an
// ASCII digit is written unchanged (up to a NUL byte, as fputs would).
// The listing must be a regular file; it is opened without following a link
// and without waiting on a FIFO. The data lines go to `outputFd` from its
// current position; `outputName` names it in a reason. Returns false with a
// reason when the listing cannot be opened or read or the output written.
bool FilterListingInto(const std::string& listingPath, int outputFd, const std::string& outputName,
                       ListingStats* stats, std::string* error);

// The same into the file `outputPath`: the lines go to a new file beside it
// that replaces it only once they are all written, so a failed filter leaves
// the earlier output as it was. The output must be allowed as
// ResolveOutputTarget says (never the listing itself). Returns false with a
// reason.
bool FilterListing(const std::string& listingPath, const std::string& outputPath,
                   ListingStats* stats, std::string* error);

// Whether `text` is what FilterListingInto writes: pieces as it cuts them,
// each beginning with an ASCII digit, and no NUL byte. With `atLineStart`
// false, `text` begins inside a line, whose rest up to its end is not
// looked at. Empty text is.
bool LooksLikeFilteredListing(std::string_view text, bool atLineStart = true);

// Whether the file at `path` holds a result as FilterListingInto writes it:
// a regular file (reached as ReadRegularFile reaches one) that is empty, or
// whose first and last 64 KiB look like one. A file that cannot be read
// does not; the check never waits on a FIFO and reads 128 KiB at most, so a
// result of any length costs the same.
bool FileHoldsFilteredListing(const std::string& path);

} // namespace battsim
