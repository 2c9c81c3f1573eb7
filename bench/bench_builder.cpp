// The battery builder's work on measured data: ReadMeasuredCurve on a long
// cycler file (1 000 000 rows of time, voltage and current, thinned to the
// reader's 20 000 points) against the memchr floor of the same file, and
// the least-squares fit of the generic model over two such curves (40 000
// points, from the datasheet extraction of another chemistry), with the
// iterations it took.

#include "BenchSupport.h"
#include "GenericModel.h"
#include "GenericModelFit.h"
#include "MeasuredCurve.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

namespace {

// One million rows for each of the two cycler files.
constexpr std::uint64_t kRows = 1000000;

// Both files share one scratch folder, which is removed when the object is destroyed.
struct CCurveFiles
{
    bench::CScratchDir dir;
    std::string low = dir / "low.csv";
    std::string high = dir / "high.csv";
};

// These are globals because benchmark functions receive only their State. main creates the files
// before the run and reads g_iterations afterwards.
std::unique_ptr<CCurveFiles> g_files;
int g_iterations = 0;

// A discharge of the NiMH sample's equation at `amps` to 1.0 V, as a
// cycler logs it: kRows rows of time (s), voltage (V) and current (A).
bool WriteCurve(const std::string& path, double amps)
{
    // e0, k, a, b, r and q enter the volts lambda as written. x is the charge drawn in Ah, and the
    // terms depend on both x and the current.
    const double e0 = 1.297980007, k = 0.01200000719, a = 0.11, b = 3.0 / 1.3, r = 0.0046, q = 7.0;
    const auto volts = [&](double x) { return e0 - k * q / (q - x) + a * std::exp(-b * x) - r * amps; };
    // The upper bound stays just below q because k·q/(q − x) grows without bound as x approaches
    // q.
    double low = 0.0, high = 0.999 * q;
    for (int n = 0; n < 100; ++n)
        (volts(0.5 * (low + high)) > 1.0 ? low : high) = 0.5 * (low + high);
    // Charge in Ah divided by current gives hours, and × 3600 gives seconds.
    const double seconds = low / amps * 3600.0;
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file)
        return false;
    std::fprintf(file, "Test Time / s,Voltage / V,Current / A\n");
    for (std::uint64_t row = 0; row < kRows; ++row) {
        // Rows are evenly spaced from 0 to that end time, so the last row falls exactly at 1.0 V.
        // The current is logged with a negative sign, as for a discharge.
        const double t = seconds * static_cast<double>(row) / static_cast<double>(kRows - 1);
        std::fprintf(file, "%.3f,%.6f,%.4f\n", t, volts(amps * t / 3600.0), -amps);
    }
    // fclose's result is checked so that a write failing at the final flush still makes the
    // function return false.
    return std::fclose(file) == 0;
}

battsim::FitCurve ReadCurve(const std::string& path)
{
    battsim::MeasuredCurve measured;
    battsim::FitCurve curve;
    std::string error;
    // On failure the error is printed and a default FitCurve is returned; the fit benchmark then
    // reports what the fit made of it.
    if (!battsim::ReadMeasuredCurve(path, &measured, &error) || !battsim::MakeFitCurve(measured, path, &curve, &error))
        std::fprintf(stderr, "%s\n", error.c_str());
    return curve;
}

void BM_MemchrFloor(benchmark::State& state)
{
    bench::MemchrFloorLoop(state, g_files->low);
}

void BM_ReadMeasuredCurve(benchmark::State& state)
{
    std::size_t points = 0;
    for (auto _ : state) {
        battsim::MeasuredCurve curve;
        std::string error;
        // The file is parsed again on every iteration, so the time covers the whole read and
        // thinning.
        if (!battsim::ReadMeasuredCurve(g_files->low, &curve, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        // The points counter shows how many points the reader kept from the million rows.
        points = curve.points.Size();
        benchmark::DoNotOptimize(curve.points.voltage.data());
    }
    state.counters["points"] = static_cast<double>(points);
}

void BM_Fit(benchmark::State& state)
{
    battsim::FitRequest request;
    // Reading both curves and the starting constants happens before the loop, so only
    // FitGenericModel is timed.
    request.curves = {ReadCurve(g_files->low), ReadCurve(g_files->high)};
    std::string refusal;
    request.start = *battsim::ExtractConstants(battsim::FindChemistry("nicd")->points, &refusal);
    for (auto _ : state) {
        const battsim::FitResult result = battsim::FitGenericModel(request);
        if (result.status != battsim::FitStatus::Fitted) {
            state.SkipWithError(result.message.c_str());
            return;
        }
        // The last fitted iteration count is saved for main's summary line.
        g_iterations = result.iterations;
    }
}

// With aggregates only, the reporter sees just the mean, median and other statistics, and so
// records the median of the 5 repetitions.
BENCHMARK(BM_MemchrFloor)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadMeasuredCurve)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Fit)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv)
{
    g_files = std::make_unique<CCurveFiles>();
    // The 1.3 A curve is the low-current file that the reader and floor benchmarks scan; the 6.5 A
    // curve is the second fit input.
    if (!WriteCurve(g_files->low, 1.3) || !WriteCurve(g_files->high, 6.5)) {
        std::fprintf(stderr, "the curves could not be written\n");
        return 1;
    }
    bench::CCollectingReporter reporter;
    if (!bench::RunBenchmarks(argc, argv, reporter))
        return 1;
    if (reporter.Has("BM_MemchrFloor") && reporter.Has("BM_ReadMeasuredCurve")) {
        const double floor = reporter.Get("BM_MemchrFloor").realSeconds;
        const double reader = reporter.Get("BM_ReadMeasuredCurve").realSeconds;
        // Rows per second come from the median seconds: for example 1e6 rows in 0.25 s gives 4.0 M
        // rows/s. The last ratio compares the reader's time with the memchr scan of the same file.
        bench::PrintFigure(bench::Format("measured-data reader: %.1f M rows/s (%.0f ms for %.1f M rows, %.1f MB) = %.1f x the"
                                         " memchr floor's time (%.1f ms)",
                                         static_cast<double>(kRows) / reader / 1e6, reader * 1e3,
                                         static_cast<double>(kRows) / 1e6,
                                         static_cast<double>(bench::FileSize(g_files->low)) / 1e6, reader / floor,
                                         floor * 1e3));
    }
    if (reporter.Has("BM_Fit"))
        bench::PrintFigure(bench::Format("builder fit: %.0f ms for two curves of 20 000 points, %d iterations [goal < 1 s]",
                                         reporter.Get("BM_Fit").realSeconds * 1e3, g_iterations));
    // The reset removes the scratch folder and its files before main returns, rather than leaving
    // that to static destruction.
    g_files.reset();
    return 0;
}
