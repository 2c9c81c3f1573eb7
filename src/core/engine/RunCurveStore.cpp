/*
 * Keeps each run's curve lines in shared scratch files while runs go on. Begin gives the run a
 * file no running run is writing, making one through m_makeFile when all are busy, and a writer
 * starting at that file's current end. Add appends the run's lines, End flushes and records the
 * piece's length, and CopyTo or ReadBack read the piece back with pread. m_lock guards m_files. A
 * run's Piece is used without the lock, so calls for one run must not overlap.
 */
#include "RunCurveStore.h"

#include "BufferedWriter.h"
#include "StudyFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace battsim {

namespace {

std::string Unkept(std::size_t run, const std::string& why)
{
    return "the points of run " + std::to_string(run) + " could not be kept on disk: " + why;
}

} // namespace

CRunCurveStore::CRunCurveStore(std::size_t runs, FileMaker makeFile)
    : m_makeFile(std::move(makeFile))
    , m_pieces(runs)
{
}

CRunCurveStore::~CRunCurveStore()
{
    for (const File& file : m_files)
        ::close(file.fd);
}

void CRunCurveStore::Begin(std::size_t run)
{
    Piece& piece = m_pieces.at(run);
    const std::lock_guard<std::mutex> hold(m_lock);
    // A file is free again once the run writing it has ended, so pieces of several runs follow one
    // another in one file.
    auto free = std::find_if(m_files.begin(), m_files.end(), [](const File& file) { return !file.busy; });
    if (free == m_files.end()) {
        std::string why;
        const int fd = m_makeFile(&why);
        // When no file can be made, the run gets an error and no writer. Add then does nothing,
        // and ReadBack reports the error.
        if (fd < 0) {
            piece.error = Unkept(run, why);
            return;
        }
        m_files.push_back(File{fd, false, 0});
        free = m_files.end() - 1;
    }
    free->busy = true;
    piece.file = static_cast<int>(free - m_files.begin());
    piece.offset = free->end;
    piece.length = 0;
    piece.writer = std::make_unique<CBufferedWriter>(free->fd, piece.offset);
}

void CRunCurveStore::Add(std::size_t run, const RunSeries& points)
{
    Piece& piece = m_pieces.at(run);
    if (piece.writer)
        piece.writer->Append(CurveLines(run, points));
}

void CRunCurveStore::End(std::size_t run, bool keep)
{
    Piece& piece = m_pieces.at(run);
    // A run without its curve needs no lines, kept or not.
    if (!keep)
        piece.error.clear();
    if (!piece.writer)
        return;
    // A flush failure is recorded only when the run is kept.
    if (!piece.writer->Flush() && keep)
        piece.error = Unkept(run, std::strerror(piece.writer->ErrorNumber()));
    // A kept piece that started at offset 1000 and wrote 500 bytes leaves the file's end at 1500.
    // A dropped or failed piece gets length 0, so the end goes back to where it started.
    piece.length = keep && piece.error.empty() ? piece.writer->End() - piece.offset : 0;
    piece.writer.reset();
    const std::lock_guard<std::mutex> hold(m_lock);
    File& file = m_files.at(static_cast<std::size_t>(piece.file));
    file.end = piece.offset + piece.length;
    // What a dropped run wrote is given back at once; should that fail, the
    // next piece writes over it.
    if (piece.length == 0 && ::ftruncate(file.fd, static_cast<off_t>(file.end)) != 0) {
    }
    file.busy = false;
}

bool CRunCurveStore::CopyTo(std::size_t run, CBufferedWriter* out, std::string* error, std::string_view lineEnd) const
{
    return ReadBack(
        run,
        [out, lineEnd](std::string_view block) {
            if (lineEnd.empty()) {
                out->Append(block);
                return;
            }
            // Each line ends in "\n": the added field goes before it.
            std::size_t from = 0;
            // With lineEnd ",x", the block "a\nb" gives "a,x\nb". A line cut at the block's end is
            // passed on as it is and completed when the next block arrives.
            for (std::size_t end = block.find('\n'); end != std::string_view::npos; end = block.find('\n', from)) {
                out->Append(block.substr(from, end - from));
                out->Append(lineEnd);
                out->Append("\n");
                from = end + 1;
            }
            out->Append(block.substr(from));
        },
        error);
}

bool CRunCurveStore::ReadBack(std::size_t run, const std::function<void(std::string_view block)>& take,
                              std::string* error) const
{
    const Piece& piece = m_pieces.at(run);
    if (!piece.error.empty()) {
        *error = piece.error;
        return false;
    }
    if (piece.length == 0)
        return true;
    int fd = -1;
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        fd = m_files.at(static_cast<std::size_t>(piece.file)).fd;
    }
    // Reads in blocks of at most 1 MiB, smaller for shorter pieces.
    std::string block(std::min<std::uint64_t>(piece.length, std::uint64_t{1} << 20), '\0');
    for (std::uint64_t done = 0; done < piece.length;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), piece.length - done));
        const ssize_t got = ::pread(fd, block.data(), want, static_cast<off_t>(piece.offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        // 0 bytes means the file ends before the recorded length.
        if (got <= 0) {
            *error = Unkept(run, got < 0 ? std::strerror(errno) : "its scratch file is shorter than what was written");
            return false;
        }
        take(std::string_view(block.data(), static_cast<std::size_t>(got)));
        done += static_cast<std::uint64_t>(got);
    }
    return true;
}

} // namespace battsim
