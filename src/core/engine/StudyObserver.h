#pragma once

#include <cstddef>
#include <functional>

namespace battsim {

class CWakeup;
struct RunReport;
struct RunSeries;
struct StepResult;

// What the caller of a study hears while its runs go on, and how it ends
// them. Every callback is optional and is called from the worker thread of
// the run it names, one call at a time for the whole study (but `record`).
struct StudyObserver
{
    // Run `index` is about to start its simulator.
    std::function<void(std::size_t index)> started;
    // The simulator of run `index` has reached `simulatedSeconds` of the
    // run's duration (about once a second while it works).
    std::function<void(std::size_t index, double simulatedSeconds)> progress;
    // Points of run `index` that the simulator has written since the last
    // call, in time order, while the run goes on; the report at the end
    // holds them all again.
    std::function<void(std::size_t index, const RunSeries& newPoints)> points;
    // Every point of run `index`, as for `points`, but called without
    // waiting for the other runs' calls: at once for runs on different
    // workers, in order for one run (between its `started` and its
    // `finished`). When set, the reports hold no points (`record` has had
    // them all); a report's pointCount says how many of them make the
    // run's curve (none for a run that ended without one).
    std::function<void(std::size_t index, const RunSeries& newPoints)> record;
    // A step of run `index` (a load run through the stepper) ended: the
    // step (from 0) and how it ended, as the stepper's log tells it while
    // the run goes on (see RunListener::stepEnded).
    std::function<void(std::size_t index, std::size_t step, const StepResult& result)> stepEnded;
    // Run `index` ended, with what it gave.
    std::function<void(std::size_t index, const RunReport& report)> finished;
    // When signalled, the runs still going on end as stopped and the runs
    // not started yet do not start (they end as stopped too).
    const CWakeup* stop = nullptr;
};

} // namespace battsim
