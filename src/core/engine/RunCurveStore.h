#pragma once

#include "RunFigures.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace battsim {

class CBufferedWriter;

// Where a study keeps its runs' curves.csv lines while its runs go on,
// whatever their number of points: on disk, in a few scratch files (as
// many as runs go on at once), each run's lines in one piece of one file,
// written through a buffer as the points come. A run that ends without its
// curve has its lines dropped again.
//
// Begin and End may be called from any thread; Add for a run only from the
// thread that began it, between its Begin and its End. CopyTo once the run
// has ended.
class CRunCurveStore final
{
public:
    // Makes a new, empty scratch file open for reading and writing, that no
    // one else sees and that goes when closed (unlinked); -1 with a reason.
    using FileMaker = std::function<int(std::string* error)>;

    CRunCurveStore(std::size_t runs, FileMaker makeFile);
    ~CRunCurveStore();
    CRunCurveStore(const CRunCurveStore&) = delete;
    CRunCurveStore& operator=(const CRunCurveStore&) = delete;

    void Begin(std::size_t run);
    void Add(std::size_t run, const RunSeries& points);
    // The run ended: with `keep` its lines stay, else they are dropped.
    void End(std::size_t run, bool keep);

    // Appends the run's lines (none for a run that was never begun or whose
    // lines were dropped) to `out`; false with `error` when they could not
    // be kept or read back. `lineEnd`, when given, is added to the end of
    // each line (a column more).
    bool CopyTo(std::size_t run, CBufferedWriter* out, std::string* error, std::string_view lineEnd = {}) const;
    // Hands the run's lines on in blocks of up to 1 MiB, in their order (a
    // line may be split between two blocks); false with `error` as CopyTo.
    bool ReadBack(std::size_t run, const std::function<void(std::string_view block)>& block, std::string* error) const;

private:
    struct Piece
    {
        int file = -1;
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
        std::unique_ptr<CBufferedWriter> writer; // while the run goes on
        std::string error;
    };
    struct File
    {
        int fd = -1;
        bool busy = false;
        std::uint64_t end = 0; // where the next run's piece starts
    };

    FileMaker m_makeFile;
    std::vector<Piece> m_pieces; // per run
    mutable std::mutex m_lock;   // m_files
    std::vector<File> m_files;
};

} // namespace battsim
