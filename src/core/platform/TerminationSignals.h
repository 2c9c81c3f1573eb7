#pragma once

#include "ChildProcess.h"

namespace battsim {

// While an instance lives, SIGINT, SIGTERM and SIGHUP (Ctrl+C, a kill, a
// logout) no longer end the process on the spot: the handler notes the
// first of them and signals Wakeup(), a write to a pipe, which is all it
// does (safe in a signal handler). The program then ends its runs, removes
// their files and exits with ExitStatus(), the status a shell gives a
// process that such a signal ended. The previous handlers come back when
// the instance goes. One instance at a time.
class CTerminationSignals final
{
public:
    CTerminationSignals();
    ~CTerminationSignals();
    CTerminationSignals(const CTerminationSignals&) = delete;
    CTerminationSignals& operator=(const CTerminationSignals&) = delete;

    // Signalled once a signal has come; hand it to what must stop.
    CWakeup& Wakeup() { return m_wakeup; }

    // The first signal that came, or 0.
    int Received() const;

    // 128 + Received(), or 0 when none came.
    int ExitStatus() const;

private:
    CWakeup m_wakeup;
    bool m_bInstalled = false;
};

} // namespace battsim
