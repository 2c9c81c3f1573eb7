// The result reader on the filter's output of the generated listing (one
// line per point, 1.8 M lines), against the plain newline scan of the same
// file, and for scale a Python split() loop and grep over it.

#include "BenchSupport.h"
#include "ResultReader.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Times the result reader on one generated output file against a bare newline scan, a reader that
// keeps every point, a Python split() loop and grep. main writes the file once into g_files, which
// every benchmark reads, then runs them through a collecting reporter and prints a single summary
// line. The Python and grep benchmarks report manual time and skip themselves when the tool fails
// or counts a different number of lines than the file holds.
std::unique_ptr<bench::CResultFile> g_files;

// The newline scan's time is the denominator of the ratio main prints.
void BM_OutputMemchrFloor(benchmark::State& state)
{
    bench::MemchrFloorLoop(state, g_files->output);
}

void BM_ResultReader(benchmark::State& state)
{
    bench::ResultReaderLoop(state, g_files->output, g_files->lines);
}

// The same reading with every point kept, as the reader did before it held
// long runs decimated: what the decimation costs.
void BM_WholeResultReader(benchmark::State& state)
{
    std::size_t points = 0;
    for (auto _ : state) {
        const battsim::CResultSeries series = battsim::ReadWholeResultFile(g_files->output, bench::kSampleMinimumVolts);
        points = series.Size();
        // Keeps the series' data observably used so building it is not optimised away.
        benchmark::DoNotOptimize(series.volts.data());
    }
    // Only the last iteration's count is checked, after timing ends.
    if (points != g_files->lines)
        state.SkipWithError("the reader did not keep every line as a point");
}

// The loop is timed inside Python, so the interpreter's start is left out.
void BM_PythonSplitLoop(benchmark::State& state)
{
    // The script sits inside single quotes, as does the path, so a path holding a single quote
    // would break the command; the script prints its elapsed seconds and point count on one line
    // for the sscanf below.
    const std::string command = "python3 -c '\n"
                                "import sys, time\n"
                                "start = time.perf_counter()\n"
                                "hours = []; volts = []\n"
                                "with open(sys.argv[1]) as f:\n"
                                "    for line in f:\n"
                                "        p = line.split()\n"
                                "        hours.append(float(p[1]) / 3600.0); volts.append(float(p[2]))\n"
                                "print(time.perf_counter() - start, len(volts))\n"
                                "' '" + g_files->output + "' 2>/dev/null";
    for (auto _ : state) {
        int status = 0;
        const std::string output = bench::CommandOutput(command, &status);
        double seconds = 0.0;
        unsigned long long count = 0;
        // A nonzero exit, unparsable output or a wrong count all skip the benchmark instead of
        // recording a time.
        if (status != 0 || std::sscanf(output.c_str(), "%lf %llu", &seconds, &count) != 2 || count != g_files->lines) {
            state.SkipWithError("python3 is not available or did not read the file");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

void BM_GrepDigitLines(benchmark::State& state)
{
    // LC_ALL=C fixes byte-wise matching; every line of the output starts with a digit, so the
    // count must equal the file's line count.
    const std::string command = "LC_ALL=C grep -c '^[0-9]' '" + g_files->output + "'";
    for (auto _ : state) {
        // Unlike the Python loop, this time includes grep's own process start.
        const auto start = std::chrono::steady_clock::now();
        int status = 0;
        const std::string output = bench::CommandOutput(command, &status);
        const auto stop = std::chrono::steady_clock::now();
        // Output that is not a number parses as 0, which fails the comparison for any non-empty
        // file.
        if (status != 0 || std::strtoull(output.c_str(), nullptr, 10) != g_files->lines) {
            state.SkipWithError("grep did not count the lines");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
}

BENCHMARK(BM_OutputMemchrFloor)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ResultReader)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_WholeResultReader)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
// Python runs once per repetition and grep three times, each over three repetitions.
BENCHMARK(BM_PythonSplitLoop)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_GrepDigitLines)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3)->Repetitions(3)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv)
{
    g_files = std::make_unique<bench::CResultFile>();
    std::string error;
    if (!g_files->Write(&error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("output file: %llu bytes, %llu lines\n", static_cast<unsigned long long>(bench::FileSize(g_files->output)),
                static_cast<unsigned long long>(g_files->lines));

    bench::CCollectingReporter reporter;
    if (!bench::RunBenchmarks(argc, argv, reporter))
        return 1;

    // The summary needs both the floor and the reader; the others are appended only if they ran.
    // For example, a reader at 90 ms over 1.8 M lines gives 20.0 M lines/s, and against a 30 ms
    // floor it is 3.00 x.
    if (reporter.Has("BM_OutputMemchrFloor") && reporter.Has("BM_ResultReader")) {
        const double floor = reporter.Get("BM_OutputMemchrFloor").realSeconds;
        const double reader = reporter.Get("BM_ResultReader").realSeconds;
        const double lines = static_cast<double>(g_files->lines);
        std::string text = bench::Format("result reader: %.1f M lines/s (%.1f ms for %.2f M lines) = %.2f x the memchr floor's"
                                         " time (%.1f ms)", lines / reader / 1e6, reader * 1e3, lines / 1e6, reader / floor,
                                         floor * 1e3);
        // This ratio is Python's time over the reader's, so above 1 means the reader is faster.
        if (reporter.Has("BM_PythonSplitLoop"))
            text += bench::Format("; %.1f x faster than a Python split() loop (%.0f ms) [goal >= 3 x]",
                                  reporter.Get("BM_PythonSplitLoop").realSeconds / reader,
                                  reporter.Get("BM_PythonSplitLoop").realSeconds * 1e3);
        if (reporter.Has("BM_WholeResultReader"))
            text += bench::Format("; every point kept %.1f ms", reporter.Get("BM_WholeResultReader").realSeconds * 1e3);
        if (reporter.Has("BM_GrepDigitLines"))
            text += bench::Format("; grep '^[0-9]' %.0f ms", reporter.Get("BM_GrepDigitLines").realSeconds * 1e3);
        bench::PrintFigure(text);
    }
    g_files.reset();
    return 0;
}
