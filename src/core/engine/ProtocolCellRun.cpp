/*
 * Carries a protocol run on one cell through three calls in order. PlanProtocolOnModel checks the
 * model and builds the plan. RunProtocolPlan runs that plan as a one-entry study pool, feeding
 * each fresh batch of points into CProtocolPoints and the listener. WriteProtocolRunFiles then
 * turns the report and the stored points into the run's files and commits them together, so the
 * same CProtocolPoints object has to be passed to both of the last two calls.
 */
#include "ProtocolCellRun.h"

#include "BatteryModel.h"
#include "ProtocolPoints.h"
#include "StudyFileSet.h"
#include "StudyPlan.h"
#include "StudyPool.h"

#include <sys/stat.h>

namespace battsim {

bool PlanProtocolOnModel(const Protocol& protocol, const CBatteryModel& model, double stepSeconds,
                         ProtocolRunPlan* plan, std::string* refusal)
{
    // A non-empty refusal from the model stops planning before PlanProtocolRun is reached, so
    // `plan` is left untouched.
    if (std::string why = model.StudyRefusal(); !why.empty()) {
        *refusal = std::move(why);
        return false;
    }
    return PlanProtocolRun(protocol, OneCAmps(model), stepSeconds, model.m_dEmin, plan, refusal);
}

bool RunProtocolPlan(const CBatteryModel& model, const ProtocolRunPlan& plan, const RunPrograms& programs,
                     const CWakeup& stop, CProtocolPoints& points, const ProtocolRunListener& listener,
                     RunReport* report, std::string* error)
{
    StudyObserver observer;
    observer.stop = &stop;
    // Points go into `points` before the listener hears of them; the step index that the pool
    // passes is ignored, since there is only one entry.
    observer.record = [&points, &listener](std::size_t, const RunSeries& fresh) {
        points.Add(fresh);
        if (listener.points)
            listener.points(fresh);
    };
    if (listener.progress)
        observer.progress = [&listener](std::size_t, double seconds) { listener.progress(seconds); };
    if (listener.stepEnded)
        observer.stepEnded = [&listener](std::size_t, std::size_t step, const StepResult& result) {
            listener.stepEnded(step, result);
        };
    std::vector<RunReport> reports;
    // The pool is given a single model with its settings, so the report kept is the first one in
    // `reports`.
    if (!RunStudyPool({{model, plan.settings}}, {0}, 1, programs, observer, &reports, error))
        return false;
    *report = std::move(reports.front());
    return true;
}

std::string ProtocolPlotTitle(const CBatteryModel& model)
{
    return "Protocol on " + model.m_strName;
}

mode_t ModelQuotingBits(const CBatteryModel& model)
{
    // The bits start as rwx for all and are narrowed by each model file that can be stat'ed; owner
    // read and write are then always added, and execute and special bits dropped. For example,
    // files of 0640 and 0604 give 0640 & 0604 = 0600, and 0600 | 0600 & 0666 = 0600.
    mode_t bits = 0777;
    for (const std::string& path : {model.m_strModelFile, model.m_strParamFile}) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0)
            bits &= info.st_mode;
    }
    return (bits | S_IRUSR | S_IWUSR) & 0666;
}

bool WriteProtocolRunFiles(CStudyFileSet& files, const Protocol& protocol, const ProtocolRunPlan& plan,
                           const RunReport& report, const CProtocolPoints& points, const CBatteryModel& model,
                           const SvgToPng& toPng, ProtocolOutcome* outcome, std::string* error)
{
    const mode_t bits = ModelQuotingBits(model);
    if (!AddProtocolFiles(files, protocol, plan, report, points, ProtocolPlotTitle(model), outcome, error, bits))
        return false;
    // The PNG is made only when a converter is given, after the other files are added; any failure
    // returns before Commit is reached.
    if (toPng) {
        std::string png;
        if (!toPng(outcome->plotSvg, files.FolderPath() + "/plot.svg", &png, error)
            || !files.AddWhole("plot.png", png, error))
            return false;
    }
    return files.Commit(error);
}

bool AnyProtocolStepFailed(const std::vector<ProtocolStepFigures>& steps)
{
    for (const ProtocolStepFigures& step : steps) {
        // Steps that never ran are not counted, whatever their result holds.
        if (step.ran && step.result.end == StepEnd::Failed)
            return true;
    }
    return false;
}

std::vector<std::string> ProtocolRunFileNames()
{
    // Listed in the order the writers add them: the two curve tables, the step and cycle tables,
    // plot.svg, then plot.png.
    return {"curves.csv", "curves.bdf.csv", "steps.csv", "cycles.csv", "plot.svg", "plot.png"};
}

} // namespace battsim
