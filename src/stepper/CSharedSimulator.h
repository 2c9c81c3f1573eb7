#pragma once

#include <ngspice/sharedspice.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace battsim {

// One point of a run: simulated time, the terminal voltage v(aa) and the
// cell's current i(vsense).
struct SimPoint
{
    double seconds = 0.0;
    double volts = 0.0;
    double amps = 0.0;
};

// ngspice as a shared library (libngspice) in this process: one circuit
// whose transient runs in the library's background thread, halts at the
// breakpoints and `stop` conditions it is given, and goes on from where it
// halted, its state untouched. Every accepted point goes to the point sink,
// from the background thread, in time order. What the simulator writes to
// its standard error goes to this process's standard error, line by line.
// The library holds one simulator per process: make one of these only.
class CSharedSimulator final
{
public:
    using PointSink = std::function<void(const SimPoint&)>;

    explicit CSharedSimulator(PointSink sink);
    ~CSharedSimulator();
    CSharedSimulator(const CSharedSimulator&) = delete;
    CSharedSimulator& operator=(const CSharedSimulator&) = delete;

    // Reads the netlist (`source FILE`); false when the simulator found no
    // circuit in it.
    bool Load(const std::string& netlistPath);
    // A command of the simulator's own ("stop when v(aa) < 1.1"); false
    // when it refused it.
    bool Command(const std::string& command);
    // A breakpoint of the transient: it takes a point at exactly `seconds`.
    bool SetBreakpoint(double seconds);
    // Starts the transient (the first time) or resumes it, and waits until
    // it halts or ends. False when it did not run at all, with the reason.
    bool RunUntilHalted(std::string* error);
    // Whether the library has given up for good (it asked to be unloaded).
    bool Exited() const;

private:
    static int OnText(char* text, int id, void* self);
    static int OnExit(int status, NG_BOOL immediate, NG_BOOL quit, int id, void* self);
    static int OnData(pvecvaluesall values, int count, int id, void* self);
    static int OnInitData(pvecinfoall info, int id, void* self);
    static int OnThread(NG_BOOL ended, int id, void* self);

    void TakePoint(const vecvaluesall& values);

    PointSink m_sink;
    bool m_bStarted = false;
    // Where time, v(aa) and i(vsense) stand among a point's values; found
    // again after each start, when the library sends the vectors' list.
    int m_columns[3] = {-1, -1, -1};

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_nThreadStarts = 0;
    std::uint64_t m_nThreadEnds = 0;
    bool m_bExited = false;
};

} // namespace battsim
