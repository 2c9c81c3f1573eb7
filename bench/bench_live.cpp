// The real time demo's cost to the window: a live run of the sample Li-ion
// cell, 5 h at 0.01 s (1.8 M points), started from the main window as the
// "Real time demo" button starts it, with the curve growing in the main
// graph. Measured on the GUI thread from the start to the run's end (the
// final result drawn included):
//   - how busy the GUI thread is: its CPU time (CLOCK_THREAD_CPUTIME_ID)
//     over the wall time, in % of one core;
//   - the longest pause of its event loop, seen by a timer that asks for a
//     turn every 5 ms.
// With --screenshots DIR it also runs the same cell at 0.2 C (so that the
// discharge fills the five hours) at 0.1 s and saves the window at three
// moments: DIR/live-1.png (about 20 %), live-2.png (about 60 %) and
// live-3.png (the end, with the note).
#include "BenchSupport.h"
#include "CCWGraph.h"
#include "CLiveDemo.h"
#include "CSimulatorDlg.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double ThreadCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

battsim::CBatteryModel* SampleEntry(CSimulatorDlg& window)
{
    for (std::size_t i = 0; i < window.m_pCatalog->GetCount(); ++i) {
        if (window.m_pCatalog->GetAt(i)->m_strModelFile == "LIPO850.CIR")
            return window.m_pCatalog->GetAt(i);
    }
    return nullptr;
}

// The progress figure's percentage, or -1 while it shows none.
int ShownPercent(const CSimulatorDlg& window)
{
    const auto* figure = window.findChild<QLabel*>(QStringLiteral("runProgress"));
    if (!figure || !figure->isVisible())
        return -1;
    bool ok = false;
    const int percent = figure->text().section(QLatin1Char(' '), 0, 0).toInt(&ok);
    return ok ? percent : -1;
}

struct LiveFigures
{
    double wallSeconds = 0.0;
    double guiCpuSeconds = 0.0;
    double longestPauseMs = 0.0;
    double longestPauseAt = 0.0; // s after the start
    bool longestPauseLive = false; // while the curve was growing (not in the final drawing)
    double liveSeconds = 0.0;
    std::uint64_t drawnPoints = 0;
    int turns = 0;
    std::size_t finalPoints = 0;
    QString note;
};

// Runs `settings` as the real time demo and measures it; `atPercent` is
// called on every turn of the 5 ms timer with the shown percentage.
LiveFigures RunLive(CSimulatorDlg& window, const battsim::AnalysisSettings& settings,
                    const std::function<void(int)>& atPercent = {})
{
    LiveFigures figures;
    QTimer ticker;
    Clock::time_point start = Clock::now();
    Clock::time_point lastTick = Clock::now();
    Clock::duration longestPause {};
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        if (now - lastTick > longestPause) {
            longestPause = now - lastTick;
            figures.longestPauseAt = std::chrono::duration<double>(now - start).count();
            figures.longestPauseLive = window.LiveDemo() != nullptr;
        }
        lastTick = now;
        if (atPercent)
            atPercent(ShownPercent(window));
        if (const CLiveDemo* demo = window.LiveDemo()) {
            figures.drawnPoints = demo->DrawnPoints();
            figures.turns = demo->Turns();
        }
    });
    const double cpuStart = ThreadCpuSeconds();
    start = Clock::now();
    const auto startedSeconds = [&start] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    double liveEnd = 0.0;
    ticker.start(5);
    lastTick = Clock::now();
    window.StartLiveDemo(settings);
    while (window.RunInProgress()) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (window.LiveDemo())
            liveEnd = startedSeconds();
    }
    figures.liveSeconds = liveEnd;
    QApplication::processEvents();
    ticker.stop();
    figures.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    figures.guiCpuSeconds = ThreadCpuSeconds() - cpuStart;
    figures.longestPauseMs = std::chrono::duration<double, std::milli>(longestPause).count();
    figures.finalPoints = window.LastSeries().source.totalPoints;
    figures.note = window.m_graph->Note();
    return figures;
}

void TakeScreenshots(CSimulatorDlg& window, const battsim::CBatteryModel& model, const std::string& folder)
{
    battsim::AnalysisSettings settings = bench::ProposedConstantCurrent(model, 5.0, 0.1);
    settings.constantCurrent = 0.2 * model.m_dIrat;
    int next = 0;
    const int moments[2] = {20, 60};
    const auto save = [&](int number) {
        const std::string path = folder + "/live-" + std::to_string(number) + ".png";
        if (!window.grab().save(QString::fromStdString(path)))
            std::fprintf(stderr, "cannot save %s\n", path.c_str());
        else
            std::printf("saved %s\n", path.c_str());
    };
    RunLive(window, settings, [&](int percent) {
        if (next < 2 && percent >= moments[next]) {
            QApplication::processEvents();
            save(++next);
        }
    });
    save(3);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::string screenshots;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--screenshots")
            screenshots = argv[i + 1];
    }

    bench::CScratchDir scratch;
    battsim::CBatteryModel model;
    if (!bench::EnterSampleFolder(BATTSIM_SAMPLE_DIR, scratch / "work", scratch / "private", &model))
        return 1;
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(scratch / "private"));
    CSimulatorDlg window;
    window.show();
    window.m_pSelectedModel = SampleEntry(window);
    if (!window.m_pSelectedModel) {
        std::fprintf(stderr, "the window's catalogue has no LIPO850 model\n");
        return 1;
    }
    QApplication::processEvents();

    if (!screenshots.empty()) {
        TakeScreenshots(window, model, screenshots);
        return 0;
    }

    const char* hours = std::getenv("BATTSIM_BENCH_HOURS");
    const battsim::AnalysisSettings settings =
        bench::ProposedConstantCurrent(model, hours && *hours ? std::atof(hours) : 5.0, 0.01);
    const LiveFigures live = RunLive(window, settings);
    std::printf("live run: %.1f s wall, %llu points read, %llu drawn in %d turns; note:\n%s\n", live.wallSeconds,
                static_cast<unsigned long long>(live.finalPoints), static_cast<unsigned long long>(live.drawnPoints),
                live.turns, live.note.toStdString().c_str());
    bench::PrintFigure(bench::Format("real time demo (%llu points): GUI thread busy %.1f %% of one core "
                                     "(%.2f s CPU over %.1f s; goal < 10 %%)",
                                     static_cast<unsigned long long>(live.finalPoints),
                                     100.0 * live.guiCpuSeconds / live.wallSeconds, live.guiCpuSeconds,
                                     live.wallSeconds));
    bench::PrintFigure(bench::Format("real time demo: longest pause of the event loop %.0f ms (goal < 50 ms), "
                                     "%.1f s after the start, %s",
                                     live.longestPauseMs, live.longestPauseAt,
                                     live.longestPauseLive ? "while the curve grew" : "as the final result was drawn"));
    return 0;
}
