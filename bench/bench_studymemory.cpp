// The peak memory of a study with very long runs, in battsim-cli and in the
// program's study window: the sample Li-ion cell LIPO850 (the build's
// scrambled sample catalogue), constant currents low enough that every run
// lasts the whole duration, by default 4 runs of 6 h at a 1 ms output
// period (21.6 M points a run), 2 at a time.
//
//  - battsim-cli study, started as a program of its own: its resident size
//    (VmHWM of its /proc status, read every 5 ms while it runs) against
//    that of the same program doing nothing (`study --help`). The simulator
//    runs in processes of its own and is not counted; the largest resident
//    size of the program and all it started (wait4) is given beside it.
//  - the study window (CStudyWindow), in a process of its own with Qt on
//    the offscreen platform: its peak (VmHWM, reset after the window is
//    shown) against its size then, over the whole study, the cursor put on
//    a curve and the tables exported (summary.csv and curves.csv, which
//    reads every point back from disk). The window's curves.csv must be
//    byte for byte the command line's.
//
//   bench_studymemory [hours] [step] [runs] [battsim-cli]
//     (defaults 6, 0.001, 4 and the build's own battsim-cli)

#include "BatteryModel.h"
#include "BenchSupport.h"
#include "CStudyWindow.h"
#include "StudyPlan.h"
#include "StudySetup.h"

#include <QApplication>
#include <QTest>

#include <qcustomplot.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef BATTSIM_SAMPLE_DIR
#error "BATTSIM_SAMPLE_DIR must name the build's sample catalogue"
#endif
#ifndef BATTSIM_CLI
#error "BATTSIM_CLI must name the build's battsim-cli"
#endif

namespace {

using Clock = std::chrono::steady_clock;

using bench::Megabytes;

// What the study runs: a constant current per run, from 0.04 A up to 0.1 A
// (the 850 mAh cell lasts more than 8 h at 0.1 A).
struct StudyPlanText
{
    double hours = 6.0;
    double step = 0.001;
    int runs = 4;

    std::vector<double> Currents() const
    {
        std::vector<double> amps;
        for (int i = 0; i < runs; ++i)
            amps.push_back(runs == 1 ? 0.1 : 0.04 + 0.06 * i / (runs - 1));
        return amps;
    }
    std::string ValuesText() const
    {
        std::string text;
        for (const double amps : Currents())
            text += (text.empty() ? "" : ",") + bench::Format("%g", amps);
        return text;
    }
};

// A field of /proc/PID/status in KiB, 0 once the process has gone.
std::uint64_t ProcessStatusKiB(pid_t pid, const char* field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, key.size(), key) == 0)
            return std::strtoull(line.c_str() + key.size(), nullptr, 10);
    }
    return 0;
}

struct ProgramPeak
{
    std::uint64_t peakKiB = 0;        // the program's own VmHWM, last read
    std::uint64_t withChildrenKiB = 0; // wait4: the largest of it and all it started
    int status = -1;
    double seconds = 0.0;
};

// Runs `arguments` as a program of its own, its standard error to `log`.
ProgramPeak RunProgram(const std::vector<std::string>& arguments, const std::string& log)
{
    ProgramPeak peak;
    const auto start = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        const int errors = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (errors >= 0) {
            ::dup2(errors, 2);
            ::dup2(errors, 1);
        }
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        std::_Exit(127);
    }
    for (;;) {
        int status = 0;
        rusage usage {};
        const pid_t done = ::wait4(child, &status, WNOHANG, &usage);
        if (done == child) {
            peak.status = status;
            peak.withChildrenKiB = static_cast<std::uint64_t>(usage.ru_maxrss);
            break;
        }
        // VmHWM only grows: its last reading is the peak up to then.
        if (const std::uint64_t now = ProcessStatusKiB(child, "VmHWM"); now > 0)
            peak.peakKiB = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    peak.seconds = bench::SecondsSince(start);
    return peak;
}

bool SameFiles(const std::string& a, const std::string& b)
{
    return std::system(("cmp -s '" + a + "' '" + b + "'").c_str()) == 0;
}

std::uint64_t FileBytes(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

bool MeasureCli(const std::string& cli, const StudyPlanText& plan, const std::string& folder)
{
    const ProgramPeak idle = RunProgram({cli, "study", "--help"}, folder + "/help.log");
    const std::string out = folder + "/cli-study";
    const ProgramPeak study = RunProgram({cli, "study", "--catalog", "models.md", "--model", "0", "--kind",
                                          "constant-current", "--values", plan.ValuesText(), "--hours",
                                          bench::Format("%g", plan.hours), "--step", bench::Format("%g", plan.step),
                                          "--jobs", "2", "--out", out},
                                         folder + "/cli-study.log");
    if (!WIFEXITED(study.status) || WEXITSTATUS(study.status) != 0) {
        std::fprintf(stderr, "battsim-cli study failed; see %s/cli-study.log\n", folder.c_str());
        return false;
    }
    bench::PrintFigure(bench::Format(
        "study memory, battsim-cli, %d runs x %g h at %g s: %.1f MB above idle (idle %.1f MB: the peak of "
        "'study --help'; peak VmHWM %.1f MB; with the simulators it started, wait4 %.1f MB); curves.csv %.2f GB; "
        "%.0f s",
        plan.runs, plan.hours, plan.step, Megabytes(study.peakKiB - std::min(study.peakKiB, idle.withChildrenKiB)),
        Megabytes(idle.withChildrenKiB), Megabytes(study.peakKiB), Megabytes(study.withChildrenKiB),
        static_cast<double>(FileBytes(out + "/curves.csv")) / 1e9, study.seconds));
    return true;
}

struct WindowPeak
{
    std::uint64_t idleKiB = 0;
    std::uint64_t peakKiB = 0;
    int shownPoints = 0;
    double studySeconds = 0.0;
    double exportSeconds = 0.0;
    bool ok = false;
};

WindowPeak HandleStudyInWindow(const StudyPlanText& plan, const battsim::CBatteryModel& model,
                               const std::string& exportFolder)
{
    WindowPeak measured;
    battsim::lab::StudySetup setup;
    setup.kind = battsim::FindStudyKind("constant-current");
    setup.title = "Discharge";
    setup.model = model;
    setup.values = plan.Currents();
    setup.hours = plan.hours;
    setup.stepSeconds = plan.step;
    setup.cutoffVolts = model.m_dEmin;
    std::vector<battsim::PlannedRun> runs = battsim::lab::PlanSetupRuns(setup, ".");
    auto window = std::make_unique<CStudyWindow>(setup, std::move(runs));
    window->resize(1100, 760);
    window->show();
    QApplication::processEvents();
    measured.idleKiB = bench::StatusKiB("VmRSS");
    if (!bench::ResetPeakResident())
        std::printf("the peak cannot be reset here: it counts from the start\n");

    bool finished = false;
    QObject::connect(window.get(), &CStudyWindow::studyFinished, [&finished] { finished = true; });
    const auto start = Clock::now();
    QString error;
    if (!window->StartStudy(&error)) {
        std::fprintf(stderr, "the study could not start: %s\n", error.toLocal8Bit().constData());
        return measured;
    }
    while (!finished)
        QTest::qWait(100);
    measured.studySeconds = bench::SecondsSince(start);
    QTest::qWait(300); // the last replot
    QCustomPlot* plot = window->CurvesPlot();
    for (int i = 0; i < plot->graphCount(); ++i)
        measured.shownPoints += plot->graph(i)->data()->size();
    window->MoveCursorTo(QPoint(plot->width() / 2, plot->height() / 2));

    const auto exportStart = Clock::now();
    if (!window->ExportTables(QString::fromStdString(exportFolder), &error)) {
        std::fprintf(stderr, "the tables could not be exported: %s\n", error.toLocal8Bit().constData());
        return measured;
    }
    measured.exportSeconds = bench::SecondsSince(exportStart);
    measured.peakKiB = bench::StatusKiB("VmHWM");
    measured.ok = true;
    return measured;
}

bool MeasureWindow(const StudyPlanText& plan, const battsim::CBatteryModel& model, const std::string& folder,
                   int argc, char** argv)
{
    std::fflush(stdout);
    const std::string exportFolder = folder + "/window-export";
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        QApplication app(argc, argv);
        const WindowPeak m = HandleStudyInWindow(plan, model, exportFolder);
        if (!m.ok)
            std::_Exit(1);
        const std::string cliCurves = folder + "/cli-study/curves.csv";
        const char* same = FileBytes(cliCurves) == 0                                        ? "no command line study to compare"
            : SameFiles(exportFolder + "/curves.csv", cliCurves) ? "the same bytes as the command line's"
                                                                   : "NOT the command line's bytes";
        bench::PrintFigure(bench::Format(
            "study memory, window, %d runs x %g h at %g s: %.1f MB above idle (idle VmRSS %.1f MB, peak VmHWM %.1f MB);"
            " %d points drawn; study %.0f s, export %.0f s; exported curves.csv %s",
            plan.runs, plan.hours, plan.step, Megabytes(m.peakKiB - std::min(m.peakKiB, m.idleKiB)),
            Megabytes(m.idleKiB), Megabytes(m.peakKiB), m.shownPoints, m.studySeconds, m.exportSeconds, same));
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
    StudyPlanText plan;
    if (argc > 1)
        plan.hours = std::strtod(argv[1], nullptr);
    if (argc > 2)
        plan.step = std::strtod(argv[2], nullptr);
    if (argc > 3)
        plan.runs = std::max(1, std::atoi(argv[3]));
    const std::string cli = argc > 4 ? argv[4] : BATTSIM_CLI;

    bench::CScratchDir dir;
    // The runs' raw files in the scratch folder, on the disk.
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", dir.Path().c_str(), 1);
    battsim::CBatteryModel model;
    if (!bench::EnterSampleFolder(BATTSIM_SAMPLE_DIR, dir / "work", dir / "private", &model))
        return 1;
    std::printf("%d runs of %g h at %g s: %s A\n", plan.runs, plan.hours, plan.step, plan.ValuesText().c_str());
    bool ok = MeasureCli(cli, plan, dir.Path());
    ok = MeasureWindow(plan, model, dir.Path(), argc, argv) && ok;
    const int left = ::chdir("/"); // the scratch folder goes next
    static_cast<void>(left);
    return ok ? 0 : 1;
}
