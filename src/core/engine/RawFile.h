#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace battsim {

// The points of a raw file, one column per variable in the header's order
// (the first is the scale: time for a transient).
struct RawColumns
{
    std::vector<std::string> names;
    std::vector<std::vector<double>> columns;
    std::size_t Size() const { return columns.empty() ? 0 : columns.front().size(); }
};

// Reads the raw file that `ngspice -b -r FILE` writes, binary or ASCII, one
// real-valued plot, from bytes that come in pieces cut anywhere: each piece
// gives the points it completed, and what is left of a point (or of the
// header) waits for the next piece. A file ngspice has completed says how
// many points it holds, and nothing after them is read.
class CRawReader final
{
public:
    // Takes the next bytes; appends the points they completed to `points`
    // (whose names are set once the header is read). False with `error`
    // when the bytes cannot be a raw file of ours; the reader then takes no
    // more.
    bool Feed(std::string_view bytes, RawColumns* points, std::string* error);

    bool HeaderRead() const { return m_bHeaderRead; }
    bool Binary() const { return m_bBinary; }
    const std::vector<std::string>& Names() const { return m_names; }
    // Points read so far, over all pieces.
    std::size_t PointsRead() const { return m_nPoints; }
    // Whether the header announced its count (a completed file) and all of
    // those points have been read.
    bool Complete() const { return m_nAnnounced > 0 && m_nPoints >= m_nAnnounced; }

private:
    bool ReadHeader(std::string* error);
    bool ReadHeaderLine(std::string_view line, std::string* error);
    std::size_t ReadBinary(std::string_view bytes, RawColumns* points);
    bool ReadAscii(std::size_t* used, RawColumns* points, std::string* error);
    void Prepare(RawColumns* points) const;
    bool Fail(std::string* error, std::string why);

    std::string m_pending;
    bool m_bHeaderRead = false;
    bool m_bFailed = false;
    bool m_bBinary = true;
    bool m_bInVariables = false;
    std::size_t m_nVariables = 0;
    std::size_t m_nAnnounced = 0;
    std::vector<std::string> m_names;
    std::size_t m_nPoints = 0;
    // ASCII: the values of the point under way.
    std::vector<double> m_point;
};

// Follows a raw file that is still being written: each Poll reads what the
// file has gained since the last one (from where that stopped) and gives
// the new complete points. A file that does not exist yet holds no points.
class CRawFileFollower final
{
public:
    explicit CRawFileFollower(std::string path);
    ~CRawFileFollower();
    CRawFileFollower(const CRawFileFollower&) = delete;
    CRawFileFollower& operator=(const CRawFileFollower&) = delete;

    // Appends the new points to `points`, from at most about `maxBytes` of
    // what the file gained (the rest waits for the next call); false with
    // `error` when the file cannot be read or is no raw file.
    bool Poll(RawColumns* points, std::string* error, std::uint64_t maxBytes = UINT64_MAX);
    const CRawReader& Reader() const { return m_reader; }
    std::uint64_t Offset() const { return m_nOffset; }

private:
    std::string m_strPath;
    int m_fd = -1;
    std::uint64_t m_nOffset = 0;
    CRawReader m_reader;
};

} // namespace battsim
