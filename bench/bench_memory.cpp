// The program's peak memory with a very long result, from the listing the
// simulator left to the drawn graph, as the window handles a run: the
// filter, the reader, PlotXY, the note's figures, one frame, then a zoom
// into 1 % of the run that is read again from the output file.
//
// Two results: a 5 h run at a 0.001 s step (18 M rows laid out as ngspice
// prints them) and a listing of 300 M short data lines ("1 7 4", 1.8 GB).
// Each is handled in a process of its own (forked before Qt starts), whose
// peak resident size (VmHWM, reset after start-up) is set against its size
// with Qt up and the graph shown. For the 18 M-row run the same process
// then also reads the whole file as the reader did before it held long
// runs decimated (every point kept, PlotXY of all of them, the figures over
// the held points), for comparison on the same machine and file.
//
//   bench_memory [rows] [short-lines]   (defaults 18000011 and 300000000; 0 leaves one out)

#include "BenchSupport.h"
#include "CCWGraph.h"
#include "CGraphPlots.h"
#include "GraphArray.h"
#include "ListingFilter.h"
#include "ResultReader.h"
#include "ResultSummary.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QTest>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using bench::Megabytes;

// Writes `lines` lines of six bytes, "1 t v\n", in blocks.
std::uint64_t WriteShortLines(const std::string& path, std::uint64_t lines)
{
    std::string block;
    for (int i = 0; i < (1 << 20) / 6; ++i) {
        block += "1 ";
        block += static_cast<char>('0' + i % 10);
        block += ' ';
        block += static_cast<char>('3' + (i / 10) % 2);
        block += '\n';
    }
    const std::uint64_t perBlock = block.size() / 6;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    std::uint64_t written = 0;
    while (written < lines) {
        const std::uint64_t count = std::min(perBlock, lines - written);
        if (std::fwrite(block.data(), 6, count, file) != count)
            break;
        written += count;
    }
    std::fclose(file);
    return written;
}

struct Measured
{
    std::uint64_t idleKiB = 0;
    std::uint64_t peakKiB = 0;
    std::uint64_t points = 0;
    std::size_t held = 0;
    std::size_t shownAfterZoom = 0;
    double seconds = 0.0;
    double filterSeconds = 0.0;
    double readSeconds = 0.0;
    double figuresSeconds = 0.0; // the note's figures, on the GUI thread
    double zoomSeconds = 0.0;    // from the zoom to the re-read range shown
    bool ok = false;
};

// What the window does with a run's listing, in this process; the peak
// from just before the filter to the zoomed-in frame.
Measured HandleRun(const std::string& listing, const std::string& output, bool wholeAsBefore)
{
    Measured measured;
    auto graph = std::make_unique<CCWGraph>();
    graph->resize(900, 560);
    graph->show();
    QApplication::processEvents();
    measured.idleKiB = bench::StatusKiB("VmRSS");
    if (!bench::ResetPeakResident())
        std::printf("the peak cannot be reset here: it counts from the start\n");
    const auto start = std::chrono::steady_clock::now();
    auto lap = start;
    const auto since = [&lap] {
        const auto now = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(now - lap).count();
        lap = now;
        return seconds;
    };

    std::string error;
    if (!battsim::FilterListing(listing, output, nullptr, &error)) {
        std::fprintf(stderr, "filter: %s\n", error.c_str());
        return measured;
    }
    measured.filterSeconds = since();
    battsim::AnalysisSettings settings;
    settings.constantCurrent = 0.85;
    {
        battsim::CResultSeries series = wholeAsBefore ? battsim::ReadWholeResultFile(output, bench::kSampleMinimumVolts)
                                                      : battsim::ReadResultFile(output, bench::kSampleMinimumVolts);
        measured.readSeconds = since();
        const int count = static_cast<int>(series.Size());
        {
            const battsim::CGraphArray x(series.hours.data(), count, -1, -1);
            const battsim::CGraphArray y(series.volts.data(), count, -1, -1);
            graph->PlotCollection().Item(1.0).PlotXY(x, y);
        }
        if (!wholeAsBefore)
            graph->SetDetailSource(series.source);
        since();
        const battsim::CResultSummary summary =
            wholeAsBefore ? battsim::Summarize(series, settings, bench::kSampleMinimumVolts)
                          : battsim::SummarizeResult(series, settings, bench::kSampleMinimumVolts);
        measured.figuresSeconds = since();
        graph->SetNote(QStringLiteral("Charge: %1 Ah   Energy: %2 Wh\nMean voltage: %3 V")
                           .arg(summary.chargeAh.value_or(0.0))
                           .arg(summary.energyWh.value_or(0.0))
                           .arg(summary.meanVolts));
        graph->Plot()->replot(QCustomPlot::rpImmediateRefresh);
        measured.points = series.source.totalPoints;
        measured.held = series.Size();

        // Zoomed into 1 % of the shown time, around the middle.
        const QCPRange view = graph->Plot()->xAxis->range();
        const double middle = view.center();
        since();
        graph->Plot()->xAxis->setRange(middle - 0.005 * view.size(), middle + 0.005 * view.size());
        // The graph looks at the new view once the events of the zoom are
        // done, and reads the range again when the held points are too few.
        QTest::qWait(200);
        if (!QTest::qWaitFor([&] { return !graph->DetailPending(); }, 300000))
            std::printf("the zoomed-in range was not read in time\n");
        graph->Plot()->replot(QCustomPlot::rpImmediateRefresh);
        measured.shownAfterZoom = graph->PointCount();
        measured.zoomSeconds = since();
        // The window keeps the series as its last result.
        measured.peakKiB = bench::StatusKiB("VmHWM");
    }
    measured.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    measured.ok = true;
    return measured;
}

// Runs HandleRun in a child process with Qt of its own and prints its figures.
bool MeasureInChild(const char* label, const std::string& listing, const std::string& output, bool wholeAsBefore,
                    int argc, char** argv)
{
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        QApplication app(argc, argv);
        const Measured m = HandleRun(listing, output, wholeAsBefore);
        if (!m.ok)
            std::_Exit(1);
        bench::PrintFigure(bench::Format(
            "memory, %s: %.1f MB above idle (idle VmRSS %.1f MB, peak VmHWM %.1f MB); %.1f M points read, %zu held,"
            " %zu shown after the zoom; %.1f s (filter %.1f s, reader %.1f s, figures %.2f s, zoom %.2f s)",
            label, Megabytes(m.peakKiB - std::min(m.peakKiB, m.idleKiB)), Megabytes(m.idleKiB), Megabytes(m.peakKiB),
            static_cast<double>(m.points) / 1e6, m.held, m.shownAfterZoom, m.seconds, m.filterSeconds, m.readSeconds,
            m.figuresSeconds, m.zoomSeconds));
        std::fflush(stdout);
        std::_Exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::uint64_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 18'000'011;
    const std::uint64_t shortLines = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 300'000'000;
    bool ok = true;
    if (rows > 0) {
        bench::CScratchDir dir;
        const std::string listing = dir / "tmp0x1x0.$$$";
        const std::uint64_t bytes = bench::WriteNgspiceListing(listing, rows, 0.001);
        std::printf("listing: %llu rows, %.0f MB\n", static_cast<unsigned long long>(rows), static_cast<double>(bytes) / 1e6);
        const std::string label = bench::Format("%.1f M-row run", static_cast<double>(rows) / 1e6);
        ok &= MeasureInChild(label.c_str(), listing, dir / "LIPO850.FIG", false, argc, argv);
        ok &= MeasureInChild((label + ", every point held as before").c_str(), listing, dir / "LIPO850.FIG", true, argc,
                             argv);
    }
    if (shortLines > 0) {
        bench::CScratchDir dir;
        const std::string listing = dir / "tmp0x1x0.$$$";
        const std::uint64_t written = WriteShortLines(listing, shortLines);
        std::printf("short-line listing: %llu lines, %.2f GB\n", static_cast<unsigned long long>(written),
                    static_cast<double>(written) * 6 / 1e9);
        const std::string label = bench::Format("%.0f M-line listing", static_cast<double>(written) / 1e6);
        ok &= MeasureInChild(label.c_str(), listing, dir / "LISTING.FIG", false, argc, argv);
    }
    return ok ? 0 : 1;
}
