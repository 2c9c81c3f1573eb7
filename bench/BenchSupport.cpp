/*
 * Provides the shared benchmark helpers: scratch folders, a synthetic ngspice listing, a memchr
 * line count that serves as a reader's floor, memory and process helpers, and a reporter that
 * keeps one figure per benchmark. WriteNgspiceListing pushes text through CBlockWriter.
 * CResultFile::Write then passes that listing through the filter and counts the lines of the
 * filter's output with MemchrLineScan. RunBenchmarks drives Google Benchmark into a
 * CCollectingReporter. A program's main reads that reporter's figures afterwards and prints them
 * with PrintFigure and Format.
 */
#include "BenchSupport.h"

#include "AnalysisSettings.h"
#include "BatteryModel.h"
#include "IniFile.h"
#include "ListingFilter.h"
#include "ResultReader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

CScratchDir::CScratchDir()
{
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, so the folder falls back to /tmp.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/battsim-bench-XXXXXX";
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated buffer
    // rather than the string's own storage.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr)
        throw std::runtime_error("cannot make a scratch folder: " + std::string(std::strerror(errno)));
    m_path = name.data();
}

CScratchDir::~CScratchDir()
{
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when the folder is already gone
    // or cannot be removed.
    std::filesystem::remove_all(m_path, ignored);
}

namespace {

// Writes through a large buffer.
class CBlockWriter final
{
public:
    explicit CBlockWriter(const std::string& path)
        : m_file(std::fopen(path.c_str(), "wb"))
    {
        if (!m_file)
            throw std::runtime_error("cannot write " + path);
        // The extra 4096 bytes leave room for the append that crosses the 1 MiB threshold, so the
        // buffer normally does not reallocate before it is flushed.
        m_buffer.reserve(kBlock + 4096);
    }
    ~CBlockWriter() { Close(); }

    void Append(const char* data, std::size_t length)
    {
        m_buffer.append(data, length);
        // Counts bytes as they are appended, not as they are written, so Bytes gives the full file
        // size only once Close has flushed the rest.
        m_nBytes += length;
        if (m_buffer.size() >= kBlock)
            Flush();
    }
    void Append(const std::string& text) { Append(text.data(), text.size()); }

    void Close()
    {
        // A second Close, or the destructor after an explicit Close, does nothing because the file
        // pointer is already null.
        if (!m_file)
            return;
        Flush();
        std::fclose(m_file);
        m_file = nullptr;
    }

    std::uint64_t Bytes() const { return m_nBytes; }

private:
    static constexpr std::size_t kBlock = 1 << 20;

    void Flush()
    {
        // Nothing is written for an empty buffer; a short fwrite raises an error rather than
        // quietly dropping part of the listing.
        if (!m_buffer.empty() && std::fwrite(m_buffer.data(), 1, m_buffer.size(), m_file) != m_buffer.size())
            throw std::runtime_error("cannot write the listing");
        m_buffer.clear();
    }

    std::FILE* m_file;
    std::string m_buffer;
    std::uint64_t m_nBytes = 0;
};

const std::string kRule(80, '-');
const char* const kTitle = "                    constant current analysis. battery test.\n";

// A terminal voltage over time like the sample Li-ion cell's at 0.85 A:
// a sloping plateau, a knee near empty, then the 0.5 mV of an empty cell.
double DischargeVolts(double seconds)
{
    // The curve runs from 4.1029 V at t = 0 (3.2 + 0.9 + 0.0029, the exp(-40) term being
    // negligible) down to about 2.85 V just before 3492 s. From then on every row reads 0.5 mV.
    const double emptyAt = 3492.0;
    if (seconds >= emptyAt)
        return 5.0e-4;
    const double soc = 1.0 - seconds / emptyAt;
    return 3.2 + 0.9 * soc - 0.35 * std::exp(-40.0 * soc) + 0.0029 * std::exp(-seconds * 10.0);
}

} // namespace

std::uint64_t WriteNgspiceListing(const std::string& path, std::uint64_t rows, double largestStep)
{
    CBlockWriter out(path);
    out.Append("\nNote: No compatibility mode selected!\n\n\nCircuit: constant current analysis. battery test.\n\n"
               "Doing analysis at TEMP = 27.000000 and TNOM = 27.000000\n\n\n"
               "Initial Transient Solution\n--------------------------\n\n"
               "Node                                   Voltage\n----                                   -------\n");
    // Every node gets the same 4.1 V, close to the curve's starting voltage; "%-36s%10.6g" pads
    // each entry to a 46-character line.
    const char* const nodes[] = {"x1.pint", "aa", "x1.soc", "x1.sc", "x1.voc", "x1.rs", "x1.rts", "x1.cts",
                                 "x1.rtl", "x1.ctl", "x1.vts", "x1.vtl", "x1.vt", "mid", "dum"};
    char line[160];
    for (const char* node : nodes) {
        const int n = std::snprintf(line, sizeof line, "%-36s%10.6g\n", node, 4.1);
        out.Append(line, static_cast<std::size_t>(n));
    }
    out.Append("\n\n");
    // snprintf returns the length it wrote, so Append receives exactly the formatted bytes and no
    // NUL.
    const int n = std::snprintf(line, sizeof line, "No. of Data Rows : %llu\n", static_cast<unsigned long long>(rows));
    out.Append(line, static_cast<std::size_t>(n));

    // The first page carries the full heading. Later pages get pageHeading, which starts with a
    // form feed and leaves out the dated line.
    const std::string heading = std::string(kTitle) + "                    Transient Analysis  Fri Dec 11 14:23:06  2026\n"
        + kRule + "\nIndex   time            v(aa)           \n" + kRule + "\n";
    const std::string pageHeading = "\f\n" + std::string(kTitle) + "\n\nIndex   time            v(aa)           \n" + kRule + "\n";
    out.Append(heading);
    double seconds = 0.0;
    // The step starts at 0.1 ms, or at largestStep if that is smaller, and grows by half each row.
    // With the 0.01 s default it goes 1e-4, 1.5e-4, 2.25e-4 and so on, and reaches the cap from
    // row 12 (1.5^12 ≈ 130 > 100).
    double step = std::min(1.0e-4, largestStep);
    for (std::uint64_t i = 0; i < rows; ++i) {
        // Row 0 follows the first heading. A page heading then precedes rows 56, 112 and so on.
        if (i > 0 && i % 56 == 0)
            out.Append(pageHeading);
        const int length = std::snprintf(line, sizeof line, "%llu\t%e\t%e\t\n", static_cast<unsigned long long>(i),
                                         seconds, DischargeVolts(seconds));
        out.Append(line, static_cast<std::size_t>(length));
        seconds += step;
        step = std::min(step * 1.5, largestStep);
    }
    out.Append("\n\nTotal analysis time (seconds) = 10.9\n\nTotal elapsed time (seconds) = 11.2 \n\n");
    // Close must come before Bytes because it also flushes the last partial block.
    out.Close();
    return out.Bytes();
}

ScanResult MemchrLineScan(const std::string& path, std::size_t blockSize)
{
    ScanResult result;
    // The scan uses a raw descriptor and one reusable block, so no per-line allocation or stdio
    // buffering adds to the floor it measures.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path);
    std::vector<char> block(blockSize);
    for (;;) {
        const ssize_t got = ::read(fd, block.data(), block.size());
        // A read interrupted by a signal is retried rather than taken for end of file.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        result.bytes += static_cast<std::uint64_t>(got);
        const char* position = block.data();
        const char* const end = position + got;
        // memchr jumps from one newline to the next within the block. A line split across two
        // blocks is still counted once, by its newline in the second block. A final line without a
        // newline is not counted.
        while (position < end) {
            const void* newline = std::memchr(position, '\n', static_cast<std::size_t>(end - position));
            if (!newline)
                break;
            ++result.lines;
            position = static_cast<const char*>(newline) + 1;
        }
    }
    ::close(fd);
    return result;
}

bool CResultFile::Write(std::string* error)
{
    // The listing lives in the CResultFile's own scratch folder and is deleted again as soon as
    // the filter has run, whether or not the filter succeeded.
    const std::string listing = dir / "tmp0x1x0.$$$";
    WriteNgspiceListing(listing, kListingRows);
    const bool filtered = battsim::FilterListing(listing, output, nullptr, error);
    std::remove(listing.c_str());
    // A zero line count covers two cases: a filter failure, where the filter's message stays in
    // error, and an empty output, which gets its own message.
    lines = filtered ? MemchrLineScan(output).lines : 0;
    if (filtered && lines == 0)
        *error = "the filter wrote no lines to " + output;
    return lines > 0;
}

void MemchrFloorLoop(benchmark::State& state, const std::string& path)
{
    ScanResult scan;
    // Each iteration rescans the whole file. DoNotOptimize keeps the count from being treated as
    // unused.
    for (auto _ : state) {
        scan = MemchrLineScan(path);
        benchmark::DoNotOptimize(scan.lines);
    }
    // The scan is the same every time, so the last result multiplied by the iteration count gives
    // the totals for Google Benchmark's rates.
    state.SetItemsProcessed(static_cast<std::int64_t>(scan.lines) * state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(scan.bytes) * state.iterations());
}

void ResultReaderLoop(benchmark::State& state, const std::string& path, std::uint64_t lines)
{
    std::size_t points = 0;
    for (auto _ : state) {
        const battsim::CResultSeries series = battsim::ReadResultFile(path, kSampleMinimumVolts);
        // Only the last iteration's totalPoints is checked after the loop; the reader must report
        // one point per line of the file.
        points = static_cast<std::size_t>(series.source.totalPoints);
        benchmark::DoNotOptimize(series.volts.data());
    }
    if (points != lines) {
        state.SkipWithError("the reader did not read every line as a point");
        return;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(points) * state.iterations());
}

std::uint64_t FileSize(const std::string& path)
{
    struct stat info {};
    // A failed stat returns 0, which callers cannot tell apart from an empty file.
    if (::stat(path.c_str(), &info) != 0)
        return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

std::uint64_t StatusKiB(const char* field)
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return 0;
    char line[256];
    const std::size_t length = std::strlen(field);
    std::uint64_t value = 0;
    while (std::fgets(line, sizeof line, status)) {
        // The colon check after the prefix makes "VmHWM" match only the line "VmHWM:", not a
        // longer field name that starts the same way.
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            // strtoull skips the spaces or tab after the colon and stops at " kB", leaving the
            // number in KiB.
            value = std::strtoull(line + length + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return value;
}

bool ResetPeakResident()
{
    const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Writing "5" to clear_refs is the Linux request that resets the peak resident size (VmHWM) to
    // the current resident size.
    const bool ok = ::write(fd, "5", 1) == 1;
    ::close(fd);
    return ok;
}

std::string CommandOutput(const std::string& command, int* status)
{
    std::string output;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    // status is optional. It receives -1 when the shell could not be started, and otherwise
    // pclose's wait status, to be decoded with the WIFEXITED family.
    if (!pipe) {
        if (status)
            *status = -1;
        return output;
    }
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    const int result = ::pclose(pipe);
    if (status)
        *status = result;
    return output;
}

CCollectingReporter::CCollectingReporter()
    : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular)
{
}

void CCollectingReporter::ReportRuns(const std::vector<Run>& reports)
{
    for (const Run& run : reports) {
        // Runs skipped with an error leave no figure, so Has stays false for them.
        if (run.error_occurred)
            continue;
        const std::string& name = run.run_name.function_name;
        // Keeps only the median among the aggregates. Plain runs count only until a median has
        // arrived for that name, so with repetitions the median wins even if interleaving reports
        // another plain run afterwards.
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        if (run.run_type == Run::RT_Aggregate && !median)
            continue;
        if (!median && m_medianSeen[name] > 0)
            continue;
        if (median)
            ++m_medianSeen[name];
        Figure figure;
        // The adjusted time is in the benchmark's own unit. Dividing by the unit's multiplier
        // gives seconds: for example 12.5 ms / 1000 = 0.0125 s.
        figure.realSeconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        for (const auto& [counter, value] : run.counters)
            figure.counters[counter] = value.value;
        figure.valid = true;
        // The map is keyed by function name alone, so a later qualifying run of the same benchmark
        // replaces the earlier figure.
        m_figures[name] = figure;
    }
    // The console report is still printed in full after the figures are collected.
    ConsoleReporter::ReportRuns(reports);
}

bool CCollectingReporter::Has(const std::string& name) const
{
    const auto found = m_figures.find(name);
    return found != m_figures.end() && found->second.valid;
}

const CCollectingReporter::Figure& CCollectingReporter::Get(const std::string& name) const
{
    // An absent name gets a shared default Figure with valid false and zero seconds, so callers
    // should check Has first.
    static const Figure missing;
    const auto found = m_figures.find(name);
    return found == m_figures.end() ? missing : found->second;
}

bool RunBenchmarks(int argc, char** argv, CCollectingReporter& reporter)
{
    std::vector<char*> args(argv, argv + argc);
    bool interleavingGiven = false;
    // The prefix is the flag's full 38-character name, so both the bare flag and a flag with
    // "=value" count as given.
    for (int i = 1; i < argc; ++i)
        interleavingGiven |= std::strncmp(argv[i], "--benchmark_enable_random_interleaving", 38) == 0;
    // The array is static and writable because Initialize takes char** and may reorder the
    // pointers; the string has to outlive this call.
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    // The flag goes right after argv[0], which must stay first.
    if (!interleavingGiven)
        args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    // The terminating null keeps args in the usual argv form, with args[count] null, after
    // Initialize rearranges it.
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    // Any argument left over after Initialize has taken its own flags is reported, and the
    // benchmarks are not run.
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return false;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return true;
}

void PrintFigure(const std::string& text)
{
    // Flushing first makes the console report appear before the figure line. The leading newline
    // starts the marker on a line of its own.
    std::fflush(stdout);
    std::printf("\nFIGURE %s\n", text.c_str()); // the console report may end without a newline
    std::fflush(stdout);
}

std::string Format(const char* pattern, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, pattern);
    // Output longer than 1023 characters is cut to fit the 1024-byte buffer.
    std::vsnprintf(buffer, sizeof buffer, pattern, args);
    va_end(args);
    return buffer;
}

// Takes the vector by value so sorting leaves the caller's order alone. For example {3, 1, 2, 4}
// sorts to 1, 2, 3, 4, and the result is (2 + 3) / 2 = 2.5.
double Median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

bool EnterSampleFolder(const std::string& sampleDir, const std::string& work, const std::string& privateDir,
                       battsim::CBatteryModel* model)
{
    std::error_code error;
    // Copying into a work folder that does not exist yet creates it, so benchmarks run on a
    // private copy of the catalogue.
    std::filesystem::copy(sampleDir, work, std::filesystem::copy_options::recursive, error);
    if (error) {
        std::fprintf(stderr, "cannot copy the sample catalogue %s: %s\n", sampleDir.c_str(), error.message().c_str());
        return false;
    }
    // mkdir fails if privateDir already exists. The chdir makes the relative "models.md" below,
    // and any later relative paths, resolve inside the copy.
    if (::mkdir(privateDir.c_str(), 0700) != 0 || ::chdir(work.c_str()) != 0) {
        std::perror("cannot set up the work folders");
        return false;
    }
    battsim::CIniFile catalogue;
    std::string message;
    if (!battsim::CIniFile::Load("models.md", &catalogue, &message)) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return false;
    }
    // Entries MODEL_0 to NUMBER-1 are read one after another into the same model. If none is
    // LIPO850.CIR, model keeps the last entry read.
    for (int i = 0; i < catalogue.GetProfileInt("COMMON", "NUMBER", 0); ++i) {
        model->ReadFromProfile(catalogue, "MODEL_" + std::to_string(i));
        if (model->m_strModelFile == "LIPO850.CIR")
            return true;
    }
    std::fprintf(stderr, "the sample catalogue has no LIPO850 model\n");
    return false;
}

battsim::AnalysisSettings ProposedConstantCurrent(const battsim::CBatteryModel& model, double hours, double step)
{
    battsim::AnalysisSettings settings;
    // The current is the model's rated value; the piecewise-linear arrays are zeroed so they play
    // no part in this analysis.
    settings.constantCurrent = model.m_dIrat;
    settings.pwlTime.fill(0.0);
    settings.pwlCurrent.fill(0.0);
    settings.loadResistance = 0.000001;
    settings.switchLevel = 0.0;
    settings.initialVoltage = model.m_dEmax;
    settings.duration = hours;
    settings.timeStep = step;
    settings.SetTitle("Constant current analysis");
    return settings;
}

double Megabytes(std::uint64_t kib)
{
    // 1024 KiB make 1 MiB: for example 2048 → 2.0.
    return static_cast<double>(kib) / 1024.0;
}

double SecondsSince(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace bench
