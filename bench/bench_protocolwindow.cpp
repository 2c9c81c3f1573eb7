// The peak memory of the Load sequence window over a long protocol: the
// sample Li-ion cell LIPO850 (the build's scrambled sample catalogue), by
// default 10 cycles of a 1C discharge to 3.0 V, 10 minutes' rest, a C/2
// charge to 4.1 V and a hold to C/20 at a 0.05 s output step (some 2.6 M
// points), run by the window (CLoadSequenceWindow, Qt on the offscreen
// platform, the main window as its host) and exported. The window's peak
// (VmHWM, reset once it is shown) is set against its size then: the points
// wait in a scratch file and the curve drawn is a bounded copy, so the peak
// should not grow with the points.
//
//   bench_protocolwindow [cycles] [step]   (defaults 10 and 0.05)

#include "BatteryModel.h"
#include "BenchSupport.h"
#include "CLabAnalyses.h"
#include "CLoadSequenceWindow.h"
#include "CProtocolCurvePlot.h"
#include "CProtocolEditor.h"
#include "CSimulatorDlg.h"
#include "ModelCatalog.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#ifndef BATTSIM_SAMPLE_DIR
#error "BATTSIM_SAMPLE_DIR must name the build's sample catalogue"
#endif

namespace {

using Clock = std::chrono::steady_clock;

using bench::Megabytes;

QString CyclesText(int cycles)
{
    return QStringLiteral("Repeat %1 times:\n    Discharge at 1C until 3.0 V\n    Rest for 10 minutes\n"
                          "    Charge at C/2 until 4.1 V\n    Hold at 4.1 V until C/20\nEnd\n")
        .arg(cycles);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const int cycles = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const double step = argc > 2 ? std::strtod(argv[2], nullptr) : 0.05;
    bench::CScratchDir dir;
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", dir.Path().c_str(), 1);
    battsim::CBatteryModel model;
    if (!bench::EnterSampleFolder(BATTSIM_SAMPLE_DIR, dir / "work", dir / "private", &model))
        return 1;
    QApplication app(argc, argv);
    bool ok = false;
    {
        CSimulatorDlg window;
        window.show();
        window.m_pSelectedModel = window.m_pCatalog->GetAt(0);
        auto* lab = window.findChild<CLabAnalyses*>();
        lab->OnLoadSequence();
        CLoadSequenceWindow* sequence = lab->LoadSequence();
        sequence->Editor()->SetText(CyclesText(cycles));
        sequence->StepField()->setText(QString::number(step));
        QApplication::processEvents();
        const std::uint64_t idleKiB = bench::StatusKiB("VmRSS");
        if (!bench::ResetPeakResident())
            std::printf("the peak cannot be reset here: it counts from the start\n");
        const auto start = Clock::now();
        sequence->RunButton()->click();
        while (sequence->RunGoingOn())
            QTest::qWait(100);
        const double runSeconds = bench::SecondsSince(start);
        const std::string out = dir / "export";
        std::filesystem::create_directory(out);
        const auto exportStart = Clock::now();
        QString error;
        ok = sequence->Runner() && sequence->Runner()->Result() && sequence->ExportInto(QString::fromStdString(out), &error);
        const double exportSeconds = bench::SecondsSince(exportStart);
        const std::uint64_t peakKiB = bench::StatusKiB("VmHWM");
        if (!ok) {
            std::fprintf(stderr, "the protocol did not run or export: %s\n", error.toLocal8Bit().constData());
        } else {
            const battsim::RunReport& report = sequence->Runner()->Result()->report;
            bench::PrintFigure(bench::Format(
                "protocol window, %d cycles at %g s: %.1f MB above idle (idle VmRSS %.1f MB, peak VmHWM %.1f MB); "
                "%llu points, %d drawn per curve; run %.1f s, export %.1f s (curves.csv %.0f MB)",
                cycles, step, Megabytes(peakKiB - std::min(peakKiB, idleKiB)), Megabytes(idleKiB),
                Megabytes(peakKiB), static_cast<unsigned long long>(report.pointCount),
                sequence->Plot()->VoltageGraph()->dataCount(), runSeconds, exportSeconds,
                static_cast<double>(std::filesystem::file_size(out + "/curves.csv")) / 1e6));
        }
        sequence->Editor()->MarkSaved();
        sequence->close();
    }
    const int left = ::chdir("/"); // the scratch folder goes next
    static_cast<void>(left);
    return ok ? 0 : 1;
}
