/*
 * Exports a result series as CSV through an atomic file write. The content callback streams rows
 * into CCsvBlockWriter, which buffers them and writes about a megabyte at a time to the
 * descriptor. A current column is written only when the series is undecimated and holds one
 * current per point; otherwise the points come from ForEachResultPoint. If the source cannot be
 * read, the outcome is NoFullData or SourceChanged; any other failure gives WriteFailed.
 */
#include "ResultCsv.h"

#include "AtomicFile.h"
#include "NumberText.h"

#include <cstddef>
#include <string_view>

namespace battsim {

namespace {

// The rows go to the file in blocks of about this many bytes.
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

// Collects rows and writes them out a block at a time; the first failed
// write stops the writing and is kept.
class CCsvBlockWriter final
{
public:
    explicit CCsvBlockWriter(int fd)
        : m_fd(fd)
    {
        // The extra 128 bytes leave room for the row that takes the block past kBlockBytes.
        m_block.reserve(kBlockBytes + 128);
    }

    void AddRow(float hours, float volts, const float* amps = nullptr)
    {
        // After a failed write, further rows are dropped instead of buffered.
        if (m_nError != 0)
            return;
        m_block += FormatShortest(hours);
        m_block += ',';
        // Seconds are derived from the hours in double, then rounded to float: 1.5 h gives 5400 s.
        m_block += FormatShortest(static_cast<float>(hours * 3600.0));
        m_block += ',';
        m_block += FormatShortest(volts);
        if (amps) {
            m_block += ',';
            m_block += FormatShortest(*amps);
        }
        m_block += '\n';
        if (m_block.size() >= kBlockBytes)
            Flush();
    }

    void AddText(std::string_view text) { m_block += text; }

    bool Flush()
    {
        if (m_nError == 0 && !m_block.empty())
            WriteAll(m_fd, m_block, &m_nError);
        m_block.clear();
        return m_nError == 0;
    }

    int ErrorNumber() const { return m_nError; }

private:
    int m_fd;
    std::string m_block;
    int m_nError = 0;
};

} // namespace

CsvExport WriteResultCsv(const CResultSeries& series, const std::string& path, std::string* error)
{
    bool sourceRead = true;
    // A run that measured its current, held whole, has a current column.
    const bool withCurrent = !series.Decimated() && series.Size() > 0 && series.amps.size() == series.Size();
    const ContentWriter writeRows = [&series, &sourceRead, withCurrent](int fd, int* errorNumber) {
        CCsvBlockWriter rows(fd);
        if (withCurrent) {
            rows.AddText("time_h,time_s,voltage_V,current_A\n");
            // With a cutoff, the rows stop at the cutoff point and include it: cutoffIndex 99
            // writes 100 rows.
            const std::size_t count = series.cutoffIndex ? *series.cutoffIndex + 1 : series.Size();
            for (std::size_t i = 0; i < count; ++i)
                rows.AddRow(series.hours[i], series.volts[i], &series.amps[i]);
        } else {
            rows.AddText("time_h,time_s,voltage_V\n");
            sourceRead = ForEachResultPoint(series, [&rows](float hours, float volts) { rows.AddRow(hours, volts); });
        }
        const bool written = rows.Flush();
        *errorNumber = rows.ErrorNumber();
        return sourceRead && written;
    };
    if (WriteFileAtomicallyWith(path, writeRows, error))
        return CsvExport::Written;
    // A failed source read outranks a write error: an empty source path means the full data was
    // never held.
    if (!sourceRead)
        return series.source.path.empty() ? CsvExport::NoFullData : CsvExport::SourceChanged;
    return CsvExport::WriteFailed;
}

} // namespace battsim
