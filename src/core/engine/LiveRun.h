#pragma once

#include "RawFile.h"
#include "RunFigures.h"
#include "SimulatorProgress.h"
#include "StepResult.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace battsim {

// What a run's caller hears while the simulator works. Both are optional
// and called from the thread that runs the simulator.
struct RunListener
{
    // The simulated time the simulator has reached (about once a second).
    std::function<void(double simulatedSeconds)> progress;
    // The points the simulator wrote since the last call, in time order;
    // none after the first point below the cut-off.
    std::function<void(const RunSeries& newPoints)> points;
    // A step of a load run through the stepper ended, as its log tells
    // while the run goes on (CStepLogFollower): the step (from 0) and how
    // it ended, its start left out. The report says it again at the end.
    std::function<void(std::size_t step, const StepResult& result)> stepEnded;
};

// Follows a run while the simulator works: reads its raw file as it grows
// into the run's series (time, v(aa), i(vsense)), a bounded piece at a
// time, reads its progress from standard error, tells the listener and
// sees the first point below the cut-off, after which the series takes no
// more points. Unless `keepSeries`, the points only go to the listener.
class CRunFollower final
{
public:
    CRunFollower(const std::string& rawPath, double cutoffVolts, const RunListener& listener, bool keepSeries = true);

    // Reads what the raw file gained; false with `error` when it is no raw
    // file of a run.
    bool Poll(std::string* error);
    // Takes a piece of the simulator's standard error; true when it held
    // progress (the simulated time moved on).
    bool HearError(std::string_view bytes);

    bool CutoffReached() const { return m_bCutoff; }
    // Whether the raw file's header has been read (the simulator got as far
    // as its transient).
    bool Started() const { return m_follower.Reader().HeaderRead(); }
    const RunSeries& Series() const { return m_series; }
    RunSeries TakeSeries() { return std::move(m_series); }

private:
    bool FindColumns(std::string* error);
    // Hands on the points of m_raw; false with `error` for a raw file
    // without the run's columns.
    bool TakePoints(std::string* error);

    CRawFileFollower m_follower;
    double m_dCutoff;
    const RunListener& m_listener;
    CSimulatorProgress m_progress;
    RawColumns m_raw;
    std::size_t m_columns[3] = {0, 0, 0};
    bool m_bColumnsFound = false;
    bool m_bCutoff = false;
    bool m_bKeepSeries;
    RunSeries m_series;
};

} // namespace battsim
