#pragma once

#include "FileHandle.h"
#include "StepResult.h"

#include <cstddef>
#include <functional>
#include <string>

namespace battsim {

// Follows the stepper's log (kStepLogName) while the run goes on, so that
// a window can mark each step's end as it comes: each poll reads what was
// appended since the last one and tells every step end among the whole
// lines it finds (ReadStepEndLine), in order. The log is opened in the
// run's folder once it is there, never through a link nor when it is not a
// regular file; a line longer than any the stepper writes ends the
// following. What the run's report says of its steps is read from the
// whole log afterwards (ReadStepLog): this only tells them early.
class CStepLogFollower final
{
public:
    using StepEnded = std::function<void(std::size_t step, const StepResult& result)>;

    // `folder` the run's simulation folder (absolute).
    CStepLogFollower(std::string folder, StepEnded ended);

    void Poll();

    // No line is longer than this (the stepper writes some 60 bytes).
    static constexpr std::size_t kLongestLine = 4096;

private:
    bool Open();

    std::string m_strFolder;
    StepEnded m_fnEnded;
    CFileHandle m_log;
    std::string m_partial; // the line being written
    bool m_bGivenUp = false;
};

} // namespace battsim
