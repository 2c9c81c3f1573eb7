/*
 * Writes a protocol run's files in one pass over the stored points. WriteCurves reads every point
 * back once; for each one it asks the tally which expanded step the point belongs to, writes its
 * lines to curves.csv and curves.bdf.csv, and hands it to the plot. Only after that pass are the
 * tally's step and cycle figures complete, so the step tables come next and plot.svg comes last.
 * Every file goes through the caller's CStudyFileSet with the same permission limit, and each
 * writer is flushed and checked before the next table starts.
 */
#include "ProtocolFiles.h"

#include "BufferedWriter.h"
#include "ProtocolPlot.h"
#include "ProtocolPoints.h"
#include "ProtocolTables.h"
#include "StudyFileSet.h"

#include <cstring>
#include <memory>

namespace battsim {

namespace {

constexpr double kHourSeconds = 3600.0;

// The writer of a new table in the set, its header written; none with
// `error` when the file could not be made.
std::unique_ptr<CBufferedWriter> NewTable(CStudyFileSet& files, const std::string& name, const char* header,
                                          mode_t allowedBits, std::string* error)
{
    // A negative descriptor means the set could not make the file; `error` keeps whatever
    // files.Add put there.
    const int fd = files.Add(name, error, allowedBits);
    if (fd < 0)
        return nullptr;
    auto writer = std::make_unique<CBufferedWriter>(fd);
    writer->Append(std::string(header) + "\n");
    return writer;
}

bool Finished(CBufferedWriter& writer, const CStudyFileSet& files, const std::string& name, std::string* error)
{
    // Failed writes show only when the buffer is flushed, and ErrorNumber gives the errno of the
    // failure.
    if (writer.Flush())
        return true;
    *error = files.FolderPath() + "/" + name + " could not be written: " + std::strerror(writer.ErrorNumber());
    return false;
}

// Where the steps that ran ended, the run's last step left out: all of
// them, or the last of each cycle.
std::vector<double> EndHours(const std::vector<ProtocolStepFigures>& steps, const std::vector<ExpandedStep>& expanded,
                             bool cyclesOnly)
{
    std::vector<double> hours;
    // The loop stops at the first step that did not run, and the last step that ran gives no mark.
    // For example, if steps 0 to 3 ran and step 4 did not, the ends of steps 0, 1 and 2 are kept.
    for (std::size_t i = 0; i + 1 < steps.size() && steps[i + 1].ran; ++i) {
        // In cycles-only mode, a step's end is kept when the next step belongs to a new cycle; for
        // example, with cycles 0, 0, 1, only step 1's end is kept.
        if (!cyclesOnly || expanded[i + 1].cycle != expanded[i].cycle)
            hours.push_back(steps[i].result.endSeconds / kHourSeconds);
    }
    return hours;
}

// curves.csv, curves.bdf.csv and the plot from the points, which the
// tally puts in their steps.
bool WriteCurves(CStudyFileSet& files, const ProtocolRunPlan& plan, const CProtocolPoints& points,
                 CProtocolTally* tally, CProtocolPlot* plot, mode_t allowedBits, std::string* error)
{
    const std::unique_ptr<CBufferedWriter> curves =
        NewTable(files, "curves.csv", kProtocolCurvesHeader, allowedBits, error);
    // The second table is attempted only when the first was made, so one null check covers both
    // and `error` holds the first failure.
    const std::unique_ptr<CBufferedWriter> bdf =
        curves ? NewTable(files, "curves.bdf.csv", kProtocolBdfHeader, allowedBits, error) : nullptr;
    if (!bdf)
        return false;
    const bool read = points.ForEach(
        [&](const CurveSample& point) {
            // The tally places the point first, because the step it returns decides both curve
            // lines.
            const std::size_t index = tally->Add(point);
            const ExpandedStep& step = plan.steps[index];
            curves->Append(ProtocolCurveLine(point, step) + "\n");
            bdf->Append(ProtocolBdfLine(point, step, index) + "\n");
            plot->Add(point);
        },
        error);
    // A failed read skips the flushes and returns the message that ForEach set.
    return read && Finished(*curves, files, "curves.csv", error) && Finished(*bdf, files, "curves.bdf.csv", error);
}

bool WriteStepTables(CStudyFileSet& files, const Protocol& protocol, const ProtocolRunPlan& plan,
                     const ProtocolOutcome& outcome, mode_t allowedBits, std::string* error)
{
    const std::unique_ptr<CBufferedWriter> steps =
        NewTable(files, "steps.csv", kProtocolStepsHeader, allowedBits, error);
    if (!steps)
        return false;
    for (std::size_t i = 0; i < plan.steps.size(); ++i) {
        const ExpandedStep& step = plan.steps[i];
        steps->Append(ProtocolStepLine(step, protocol.steps.at(step.writtenStep).text, outcome.steps[i]) + "\n");
    }
    if (!Finished(*steps, files, "steps.csv", error))
        return false;
    const std::unique_ptr<CBufferedWriter> cycles =
        NewTable(files, "cycles.csv", kProtocolCyclesHeader, allowedBits, error);
    if (!cycles)
        return false;
    for (const ProtocolCycleFigures& cycle : outcome.cycles)
        cycles->Append(ProtocolCycleLine(cycle) + "\n");
    return Finished(*cycles, files, "cycles.csv", error);
}

} // namespace

bool AddProtocolFiles(CStudyFileSet& files, const Protocol& protocol, const ProtocolRunPlan& plan,
                      const RunReport& report, const CProtocolPoints& points, const std::string& title,
                      ProtocolOutcome* outcome, std::string* error, mode_t allowedBits)
{
    CProtocolTally tally(plan.steps, report.steps);
    // With no points the range end is 0, and CProtocolPlot then widens it to a small positive
    // span.
    CProtocolPlot plot(points.Last() ? points.Last()->seconds / kHourSeconds : 0.0);
    if (!WriteCurves(files, plan, points, &tally, &plot, allowedBits, error))
        return false;
    // The figures are read only after WriteCurves has passed every point through the tally.
    outcome->steps = tally.Steps();
    outcome->cycles = tally.Cycles();
    if (!WriteStepTables(files, protocol, plan, *outcome, allowedBits, error))
        return false;
    // plot.svg is added last, marked from the step figures that just came out of the tally.
    outcome->plotSvg = plot.Svg(title, EndHours(outcome->steps, plan.steps, false),
                                EndHours(outcome->steps, plan.steps, true));
    return files.AddWhole("plot.svg", outcome->plotSvg, error, allowedBits);
}

} // namespace battsim
