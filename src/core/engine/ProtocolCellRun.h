#pragma once

#include "ProtocolFiles.h"
#include "ProtocolRun.h"
#include "StudyRun.h"

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>

namespace battsim {

class CBatteryModel;
class CProtocolPoints;
class CStudyFileSet;
class CWakeup;

// A test protocol run on one catalogue cell from its text to its files,
// as battsim-cli protocol and the Load sequence window both do it: the
// same plan, the same run through the stepper, the same files.

// A protocol file of its most lines, each of its most bytes, fits.
inline constexpr std::uint64_t kMostProtocolFileBytes = std::uint64_t{16} << 20;
// The longest output step a protocol's run takes, in seconds (the
// shortest is ProtocolMinPeriodSeconds()).
inline constexpr double kLongestProtocolOutputStep = 3600.0;

// Plans `protocol` on `model` (its files named as the run opens them):
// refuses a model that no study can run (CBatteryModel::StudyRefusal),
// else PlanProtocolRun at the model's 1C (OneCAmps) with its EMIN as the
// floor of a power step. False with `refusal`; `plan` then left as it was.
bool PlanProtocolOnModel(const Protocol& protocol, const CBatteryModel& model, double stepSeconds,
                         ProtocolRunPlan* plan, std::string* refusal);

// What a protocol's run hears as it goes (each optional, called on the
// run's worker thread): every new point, after it went into the scratch
// file, the simulated time reached, and each expanded step's end as the
// stepper tells it (RunListener::stepEnded).
struct ProtocolRunListener
{
    std::function<void(const RunSeries& newPoints)> points;
    std::function<void(double simulatedSeconds)> progress;
    std::function<void(std::size_t step, const StepResult& result)> stepEnded;
};

// Runs the plan on `model` as one study run (RunStudyPool, in a private
// folder the pool removes afterwards), every point into `points` as it
// comes; `stop`, when signalled, ends it as stopped, with what it ran
// kept. False with `error` when the run could not be set up at all;
// true with `report` saying how it went otherwise.
bool RunProtocolPlan(const CBatteryModel& model, const ProtocolRunPlan& plan, const RunPrograms& programs,
                     const CWakeup& stop, CProtocolPoints& points, const ProtocolRunListener& listener,
                     RunReport* report, std::string* error);

// Draws a picture held as SVG text into PNG bytes; `name` says which in
// messages. Empty: no PNG is written (a build without the renderer).
using SvgToPng = std::function<bool(const std::string& svg, const std::string& name, std::string* png,
                                    std::string* error)>;

// Writes the run's files into `files` and puts them in place together
// (CStudyFileSet::Commit): steps.csv, cycles.csv, curves.csv,
// curves.bdf.csv and plot.svg (AddProtocolFiles, the plot titled
// ProtocolPlotTitle), and plot.png through `toPng`. A table may quote the
// model's files (a failed step's message quotes their lines), so no file
// gets more permission bits for the group and others than both model
// files give them. `outcome` gets the figures. False with `error` when a
// file could not be written; the folder then keeps its earlier files.
bool WriteProtocolRunFiles(CStudyFileSet& files, const Protocol& protocol, const ProtocolRunPlan& plan,
                           const RunReport& report, const CProtocolPoints& points, const CBatteryModel& model,
                           const SvgToPng& toPng, ProtocolOutcome* outcome, std::string* error);

// The title of a protocol run's plot: "Protocol on NAME".
std::string ProtocolPlotTitle(const CBatteryModel& model);

// The permission bits a file that may quote the model's files may have.
mode_t ModelQuotingBits(const CBatteryModel& model);

// Whether a step of the run failed (the run then failed too).
bool AnyProtocolStepFailed(const std::vector<ProtocolStepFigures>& steps);

// The names of the files WriteProtocolRunFiles writes, in its order.
std::vector<std::string> ProtocolRunFileNames();

} // namespace battsim
