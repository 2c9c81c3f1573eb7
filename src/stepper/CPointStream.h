#pragma once

#include "CSharedSimulator.h"
#include "RawFileWriter.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace battsim {

// Where the run's points go as the simulator accepts them: into the raw
// file the run's caller follows as it grows (written out at least every
// tenth of a second, so that a live curve keeps up), with the simulated
// time on standard error about once a second as ngspice's batch mode
// writes it (" Reference value : 1.23e+02", ended by a carriage return).
// Add is called from the simulator's thread while the transient runs, the
// rest from the stepper's thread once it has halted: never at once, and the
// halt (CSharedSimulator::RunUntilHalted) hands everything over.
class CPointStream final
{
public:
    explicit CPointStream(CRawFileWriter& writer);

    void Add(const SimPoint& point);
    // Writes what is buffered; false with the first write error met.
    bool Flush(std::string* error);

    // The points so far and the last of them.
    std::uint64_t Count() const;
    std::optional<SimPoint> Last() const;
    // The charge the cell has delivered so far (C; negative for charge it
    // took): the current integrated over time by the trapezoid rule from
    // point to point, as the run's tables integrate it.
    double DeliveredCoulombs() const { return m_dCoulombs; }

private:
    using Clock = std::chrono::steady_clock;

    void WriteProgress(double seconds);

    CRawFileWriter& m_writer;
    std::optional<SimPoint> m_last;
    double m_dCoulombs = 0.0;
    std::string m_strError;
    Clock::time_point m_lastFlush = Clock::now();
    Clock::time_point m_lastProgress = Clock::now();
};

} // namespace battsim
